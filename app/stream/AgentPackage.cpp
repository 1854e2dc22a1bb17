#include "AgentPackage.h"

#include "core/ScreenError.h"
#include "core/SL.h"
#include "devices/SSHConfiguration.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>

AgentPackage AgentPackage::load(const QString &resourcesDirectory)
{
    const QDir resources(resourcesDirectory);
    QFile agentFile(resources.filePath(QStringLiteral("vantler-capture")));
    QString digest;
    QFile info(resources.filePath(QStringLiteral("Info.json")));
    if (info.open(QIODevice::ReadOnly))
        digest = QJsonDocument::fromJson(info.readAll()).object().value(QStringLiteral("ZQHelperSHA256")).toString();
    if (!agentFile.exists() || digest.isEmpty())
        throw ScreenError::invalid(SL::tr("В приложении отсутствует помощник захвата"));
    if (!agentFile.open(QIODevice::ReadOnly))
        throw ScreenError::invalid(agentFile.errorString());
    // One byte past the limit tells an oversized agent from one that fits.
    QByteArray bytes = agentFile.read(SSHConfiguration::maximumHelperBytes + 1);
    if (agentFile.error() != QFileDevice::NoError)
        throw ScreenError::invalid(agentFile.errorString());
    if (bytes.size() > SSHConfiguration::maximumHelperBytes)
        throw ScreenError::invalid(SL::tr("Помощник захвата больше допустимого размера. Переустанови приложение."));
    const QString actual = QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex());
    if (actual != digest)
        throw ScreenError::invalid(mismatchMessage());
    return {std::move(bytes), digest};
}

QString AgentPackage::mismatchMessage()
{
    return SL::tr("Контрольная сумма помощника не совпала. Переустанови приложение.");
}
