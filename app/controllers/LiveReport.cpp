#include "LiveReport.h"

#include "ConnectionController.h"
#include "RemoteControls.h"
#include "VantlerApplication.h"
#include "core/SL.h"
#include "ui/MainWindow.h"

#include <QAbstractButton>
#include <QDir>
#include <QFileInfo>
#include <QSaveFile>
#include <QTextStream>

#include <cstdio>

LiveReport::LiveReport(VantlerApplication &application, QObject *parent) : QObject(parent), m_application(application)
{
    connect(&m_print, &QTimer::timeout, this, [this] {
        QString text = stateLine() + u'\n';
        if (m_printControls) {
            const QString controls = controlsText();
            if (controls != m_lastControls)
                text += controls;
            m_lastControls = controls;
        }
        std::fputs(text.toLocal8Bit().constData(), stdout);
        std::fflush(stdout);
    });
    connect(&m_screenshot, &QTimer::timeout, this, &LiveReport::saveScreenshot);
}

void LiveReport::printState()
{
    m_print.start(1000);
}

void LiveReport::printControls()
{
    m_printControls = true;
    m_print.start(1000);
}

QString LiveReport::controlsText() const
{
    MainWindow &window = m_application.window();
    QString text;
    const auto line = [&text](const QString &kind, const QRect &r) {
        text += QStringLiteral("%1 %2 %3 %4 %5\n").arg(kind).arg(r.x()).arg(r.y()).arg(r.width()).arg(r.height());
    };
    for (QAbstractButton *button : window.findChildren<QAbstractButton *>()) {
        if (!button->isVisible())
            continue;
        const QString name = button->accessibleName().isEmpty() ? button->text() : button->accessibleName();
        line(QStringLiteral("CONTROL ") + QString(name).replace(u' ', u'_'),
             QRect(button->mapToGlobal(QPoint(0, 0)), button->size()));
    }
    if (const std::optional<QRect> picture = window.pictureOnScreen())
        line(QStringLiteral("PICTURE"), *picture);
    return text;
}

void LiveReport::saveScreenshotsTo(const QString &path, int intervalMilliseconds)
{
    m_screenshotPath = path;
    QDir().mkpath(QFileInfo(path).absolutePath());
    m_screenshot.start(intervalMilliseconds);
}

QString LiveReport::stateLine() const
{
    MainWindow &window = m_application.window();
    const auto lamps = m_application.remote().latestLamps();
    const QString lampText = MPCLamps::report(lamps);
    return QStringList{window.stateText(), window.metricsText(), window.transportText(), lampText, window.message()}
        .join(QStringLiteral(" | "));
}

void LiveReport::saveScreenshot()
{
    const QImage picture = m_application.window().grab().toImage();
    QSaveFile file(m_screenshotPath);
    if (file.open(QIODevice::WriteOnly) && picture.save(&file, "PNG"))
        file.commit();
}
