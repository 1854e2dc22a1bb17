#include "SimInstrument.h"

#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QProcessEnvironment>
#include <QThread>

CommandResult runProgram(const QString &program, const QStringList &arguments, const QByteArray &input,
                         int timeoutMs, const QStringList &environment) {
    QProcess process;
    if (!environment.isEmpty()) {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        for (const QString &entry : environment) env.insert(entry.section('=', 0, 0), entry.section('=', 1));
        process.setProcessEnvironment(env);
    }
    process.start(program, arguments);
    CommandResult result;
    if (!process.waitForStarted(10000)) return result;
    if (!input.isEmpty()) process.write(input);
    process.closeWriteChannel();
    if (!process.waitForFinished(timeoutMs)) {
        process.kill();
        process.waitForFinished(5000);
        result.out = process.readAllStandardOutput();
        result.err = process.readAllStandardError();
        return result;
    }
    result.exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    result.out = process.readAllStandardOutput();
    result.err = process.readAllStandardError();
    return result;
}

std::optional<SimInstrument> SimInstrument::parse(const QByteArray &lines) {
    SimInstrument sim;
    for (const QByteArray &line : lines.split('\n')) {
        int eq = line.indexOf('=');
        if (eq < 0) continue;
        QString key = QString::fromUtf8(line.left(eq));
        QString value = QString::fromUtf8(line.mid(eq + 1));
        if (value.size() >= 2 && value.startsWith('\'') && value.endsWith('\''))
            value = value.mid(1, value.size() - 2).replace("'\\''", "'");
        if (key == "SIM_HOST") sim.host = value;
        else if (key == "SIM_PORT") sim.port = value.toInt();
        else if (key == "SIM_ROOT_PASSWORD") sim.password = value;
        else if (key == "SIM_ROOT_KEY") sim.rootKey = value;
        else if (key == "SIM_FINGERPRINT") sim.fingerprint = value;
    }
    if (sim.host.isEmpty() || sim.port <= 0 || sim.password.isEmpty() || sim.rootKey.isEmpty() ||
        !sim.fingerprint.startsWith("SHA256:"))
        return std::nullopt;
    sim.state = QFileInfo(sim.rootKey).absolutePath();
    sim.knownHosts = sim.state + "/known_hosts";
    return sim;
}

std::optional<SimInstrument> SimInstrument::fromEnvironment() {
    QFile file(qEnvironmentVariable("VANTLER_SIM_ENV"));
    if (file.fileName().isEmpty() || !file.open(QIODevice::ReadOnly)) return std::nullopt;
    return parse(file.readAll());
}

QStringList SimInstrument::sshArguments(bool passwordLogin) const {
    QStringList a{"-F", "/dev/null", "-T", "-p", QString::number(port),
                  "-o", "StrictHostKeyChecking=yes", "-o", "UserKnownHostsFile=" + knownHosts,
                  "-o", "GlobalKnownHostsFile=/dev/null", "-o", "HostKeyAlias=vantler-sim",
                  "-o", "IdentitiesOnly=yes", "-o", "ConnectTimeout=8"};
    if (passwordLogin)
        a << "-i" << "/dev/null" << "-o" << "BatchMode=no" << "-o" << "PubkeyAuthentication=no" << "-o"
          << "PreferredAuthentications=password,keyboard-interactive" << "-o" << "NumberOfPasswordPrompts=1";
    else
        a << "-i" << rootKey << "-o" << "BatchMode=yes" << "-o" << "PasswordAuthentication=no";
    a << "root@" + host;
    return a;
}

CommandResult SimInstrument::run(const QString &command, const QByteArray &input, int timeoutMs) const {
    return runProgram("/usr/bin/ssh", sshArguments() << command, input, timeoutMs);
}

QString SimInstrument::instrumentScript() {
    return QStringLiteral(VANTLER_SIM_INSTRUMENT);
}

QStringList SimInstrument::controlArguments(const QStringList &arguments) const {
    return QStringList{"--state", state} + arguments;
}

CommandResult SimInstrument::control(const QStringList &arguments, int timeoutMs) const {
    return runProgram(instrumentScript(), controlArguments(arguments), {}, timeoutMs);
}

CaptureStream parseCaptureStream(const QByteArray &stream) {
    CaptureStream result;
    const QByteArray header = "VANTLER 1\n";
    if (!stream.startsWith(header)) return result;
    result.headerOk = true;
    qsizetype at = header.size();
    while (at < stream.size()) {
        qsizetype end = stream.indexOf('\n', at);
        if (end < 0) break;
        QList<QByteArray> fields = stream.mid(at, end - at).split(' ');
        if (fields.size() != 4) break;
        qsizetype size = fields[3].toLongLong();
        at = end + 1;
        if (fields[0] == "F") {
            if (at + size > stream.size()) break;
            QImage picture = QImage::fromData(stream.mid(at, size), "PNG");
            if (picture.isNull()) break;
            result.pictures.append(picture);
            at += size;
        }
        ++result.records;
    }
    return result;
}

bool SimInstrument::applicationReady() const {
    for (int i = 0; i < 60; ++i) {
        const CommandResult r = run(QStringLiteral("sim-probe touchscreen >/dev/null && sim-probe bridge 255"));
        if (r.exitCode == 0 && r.out.trimmed().split(' ').size() == 7)
            return true;
        QThread::msleep(500);
    }
    return false;
}
