#include "CliCommands.h"

#include "devices/MPCDeviceStore.h"
#include "devices/MPCPairing.h"
#include "core/PlatformTexts.h"
#include "core/SL.h"
#include "core/ScreenError.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QTimer>

#include <cstdio>
#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

namespace {

QString pairHelp()
{
    return SL::tr(
        "Использование: vantler-cli pair ХОСТ[:ПОРТ] [--name ИМЯ] [--key ФАЙЛ] [--accept-fingerprint SHA256:…] "
        "[--password-stdin]\n"
        "\n"
        "Показывает отпечаток ключа MPC и спрашивает, доверять ли ему, запоминает ключ, проверяет вход\n"
        "и сохраняет MPC как выбранный. Пароль хранится в системной связке ключей.\n"
        "  --name ИМЯ                     имя MPC в списке (по умолчанию — адрес)\n"
        "  --key ФАЙЛ                     входить по закрытому ключу вместо пароля\n"
        "  --accept-fingerprint SHA256:…  доверять ключу с этим отпечатком, не спрашивая\n"
        "  --password-stdin               прочитать пароль из стандартного ввода");
}

// One line typed on the terminal, optionally without echo; nothing without a terminal.
std::optional<QString> askTerminal(const QString &prompt, bool secret)
{
    const int tty = ::open("/dev/tty", O_RDWR | O_CLOEXEC);
    if (tty < 0)
        return std::nullopt;
    const QByteArray promptBytes = prompt.toUtf8();
    if (::write(tty, promptBytes.constData(), size_t(promptBytes.size())) < 0) {
        ::close(tty);
        return std::nullopt;
    }
    termios saved{};
    const bool hide = secret && tcgetattr(tty, &saved) == 0;
    if (hide) {
        termios quiet = saved;
        quiet.c_lflag &= tcflag_t(~ECHO);
        tcsetattr(tty, TCSAFLUSH, &quiet);
    }
    QByteArray line;
    char c;
    while (::read(tty, &c, 1) == 1 && c != '\n')
        line.append(c);
    if (hide) {
        tcsetattr(tty, TCSAFLUSH, &saved);
        (void)::write(tty, "\n", 1);
    }
    ::close(tty);
    return QString::fromUtf8(line);
}

// HOST, HOST:PORT, [IPv6]:PORT or a bare IPv6 address.
bool splitEndpoint(const QString &text, QString *host, QString *port)
{
    *port = QStringLiteral("22");
    if (text.startsWith(u'[')) {
        const qsizetype close = text.indexOf(u']');
        if (close < 0)
            return false;
        *host = text.mid(1, close - 1);
        const QString rest = text.mid(close + 1);
        if (rest.isEmpty())
            return true;
        if (!rest.startsWith(u':'))
            return false;
        *port = rest.mid(1);
        return true;
    }
    if (text.count(u':') == 1) {
        *host = text.section(u':', 0, 0);
        *port = text.section(u':', 1);
        return true;
    }
    *host = text;
    return true;
}

} // namespace

int Cli::pair(const QStringList &arguments)
{
    if (wantsHelp(arguments, pairHelp()))
        return success;
    const QString command = QStringLiteral("pair");
    QString endpoint;
    std::optional<QString> name, keyPath, acceptFingerprint;
    bool passwordFromStdin = false;
    for (qsizetype i = 0; i < arguments.size(); ++i) {
        const QString &a = arguments[i];
        auto value = [&](std::optional<QString> &target) {
            if (i + 1 >= arguments.size())
                return false;
            target = arguments[++i];
            return true;
        };
        if (a == u"--name") {
            if (!value(name))
                return usageError(SL::tr("После {0} нужно значение.", a), command);
        } else if (a == u"--key") {
            if (!value(keyPath))
                return usageError(SL::tr("После {0} нужно значение.", a), command);
        } else if (a == u"--accept-fingerprint") {
            if (!value(acceptFingerprint))
                return usageError(SL::tr("После {0} нужно значение.", a), command);
        } else if (a == u"--password-stdin") {
            passwordFromStdin = true;
        } else if (a.startsWith(u'-') || !endpoint.isEmpty()) {
            return usageError(SL::tr("Неизвестный параметр: {0}", a), command);
        } else {
            endpoint = a;
        }
    }
    if (endpoint.isEmpty())
        return usageError(SL::tr("Укажи адрес MPC."), command);

    MPCDeviceStore store;
    MPCLoginForm form;
    QString host, port;
    if (!splitEndpoint(endpoint, &host, &port))
        return usageError(SL::tr("Проверь адрес MPC, порт и частоту кадров"), command);
    std::optional<MPCDevice> existing;
    for (const MPCDevice &device : store.devices())
        if (device.host == host && QString::number(device.port) == port)
            existing = device;
    form.name = name.value_or(existing ? existing->name : host);
    form.host = host;
    form.port = port;
    form.remembersPassword = true;
    if (keyPath) {
        if (!QFileInfo(*keyPath).isFile()) {
            err(SL::tr("Файл ключа не найден: {0}", *keyPath) + u'\n');
            return failure;
        }
        form.keyPath = QFileInfo(*keyPath).absoluteFilePath();
    } else if (passwordFromStdin) {
        QFile in;
        in.open(stdin, QIODevice::ReadOnly);
        QString text = QString::fromUtf8(in.readAll());
        if (text.endsWith(u'\n'))
            text.chop(1);
        if (text.endsWith(u'\r'))
            text.chop(1);
        form.password = text;
    } else {
        const auto typed = askTerminal(SL::tr(PlatformTexts::passwordPrompt) + u'\n' + SL::tr("Пароль: "), true);
        if (!typed) {
            err(SL::tr("Нет терминала для ввода пароля: передай его через --password-stdin.") + u'\n');
            return failure;
        }
        form.password = *typed;
    }

    MPCDevice device;
    QString password;
    try {
        std::tie(device, password) = MPCPairing::recordFromLogin(form, existing, std::nullopt);
    } catch (const ScreenError &error) {
        err(error.message() + u'\n');
        return failure;
    }

    MPCPairing pairing(store);
    int status = failure;
    pairing.confirmFingerprint = [&](const MPCDevice &record, const QString &fingerprint,
                                     std::function<void(bool)> reply) {
        out(SL::tr("Отпечаток ключа MPC «{0}» ({1}): {2}", record.name, record.endpoint(), fingerprint) + u'\n');
        bool trust = false;
        if (acceptFingerprint) {
            trust = *acceptFingerprint == fingerprint;
            if (!trust)
                err(SL::tr("Отпечаток не совпадает с --accept-fingerprint. MPC не сохранён.") + u'\n');
        } else {
            const auto answer = askTerminal(SL::tr("Доверять этому ключу? [y/N] "), false);
            trust = answer && (answer->trimmed().toLower() == u"y" || answer->trimmed().toLower() == u"yes");
            if (!trust)
                err(SL::tr("Ключ не принят. MPC не сохранён.") + u'\n');
        }
        reply(trust);
        if (!trust)
            QCoreApplication::exit(failure);
    };
    pairing.onConnect = [&](const MPCDevice &record) {
        out(SL::tr("MPC «{0}» сохранён и выбран.", record.name) + u'\n');
        status = success;
        QCoreApplication::exit(success);
    };
    pairing.onError = [&](const QString &message) {
        err(message + u'\n');
        QCoreApplication::exit(failure);
    };
    QTimer::singleShot(0, [&] { pairing.pair(device, password); });
    QCoreApplication::exec();
    pairing.stop();
    return status;
}
