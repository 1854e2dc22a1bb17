// Time from starting ssh to the first complete picture on the simulated
// instrument, through the real launch script and the packaged agent, with the
// agent uploaded two ways in the same run: one byte per read (the former
// launch script, the baseline) and one full-block read (the current one).
//
//   first_picture_timing RESOURCES_DIR [RUNS]   (VANTLER_SIM_ENV names the instrument)
#include "SimInstrument.h"

#include "devices/SSHConfiguration.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QUuid>

#include <algorithm>
#include <cstdio>
#include <optional>

namespace {

// The launch script with its upload lines replaced by the byte-wise read.
QString byteWise(const QString &script, qint64 bytes)
{
    QStringList lines = script.split(u'\n');
    const qsizetype first = lines.indexOf(QRegularExpression(QStringLiteral("^if dd .*")));
    const qsizetype last = lines.indexOf(QStringLiteral("fi"), first);
    if (first < 0 || last < 0)
        return {};
    lines.remove(first, last - first + 1);
    lines.insert(first, QStringLiteral("dd bs=1 count=%1 2>/dev/null > \"$WORK/capture\"").arg(bytes));
    return lines.join(u'\n');
}

// Milliseconds from starting ssh to the end of the first frame record; none when it never came.
std::optional<qint64> firstPicture(const QStringList &arguments, const QByteArray &agent)
{
    QProcess ssh;
    QElapsedTimer clock;
    clock.start();
    ssh.start(QStringLiteral("/usr/bin/ssh"), arguments);
    if (!ssh.waitForStarted())
        return std::nullopt;
    ssh.write(agent);
    QByteArray stream;
    std::optional<qint64> elapsed;
    while (!elapsed && clock.elapsed() < 60000) {
        if (!ssh.waitForReadyRead(1000) && ssh.state() == QProcess::NotRunning)
            break;
        stream += ssh.readAllStandardOutput();
        // "VANTLER 1", then "F 0 µs size" and size bytes of PNG.
        const qsizetype line = stream.indexOf('\n', 10);
        if (!stream.startsWith("VANTLER 1\nF ") || line < 0)
            continue;
        const QList<QByteArray> fields = stream.mid(10, line - 10).split(' ');
        if (fields.size() == 4 && stream.size() >= line + 1 + fields[3].toLongLong())
            elapsed = clock.elapsed();
    }
    ssh.closeWriteChannel(); // the agent ends at the end of its input
    if (!ssh.waitForFinished(30000))
        ssh.kill();
    ssh.waitForFinished();
    if (!elapsed)
        fprintf(stderr, "no picture: %s\n", ssh.readAllStandardError().constData());
    return elapsed;
}

qint64 median(QList<qint64> values)
{
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication application(argc, argv);
    const auto sim = SimInstrument::fromEnvironment();
    if (argc < 2 || !sim) {
        fprintf(stderr, "usage: VANTLER_SIM_ENV=FILE %s RESOURCES_DIR [RUNS]\n", argv[0]);
        return 2;
    }
    const int runs = argc > 2 ? std::max(1, atoi(argv[2])) : 5;
    QFile file(QString::fromLocal8Bit(argv[1]) + QStringLiteral("/vantler-capture"));
    if (!file.open(QIODevice::ReadOnly)) {
        fprintf(stderr, "%s: %s\n", qPrintable(file.fileName()), qPrintable(file.errorString()));
        return 2;
    }
    const QByteArray agent = file.readAll();
    const QString digest = QString::fromLatin1(QCryptographicHash::hash(agent, QCryptographicHash::Sha256).toHex());

    const SSHConfiguration configuration(sim->host, sim->port, 10, false);
    QStringList arguments = configuration.arguments(sim->rootKey, sim->knownHosts, false);
    arguments.insert(arguments.size() - 1, QStringLiteral("-o"));
    arguments.insert(arguments.size() - 1, QStringLiteral("HostKeyAlias=vantler-sim"));

    QList<qint64> before, after;
    for (int i = 0; i < runs; ++i) {
        // Alternating, so that a slow moment of the machine weighs on both alike.
        const QString script =
            *configuration.remoteScript(digest, QUuid::createUuid().toString(QUuid::Id128), agent.size(), 60);
        const auto old = firstPicture(QStringList(arguments) << byteWise(script, agent.size()), agent);
        const auto now = firstPicture(QStringList(arguments) << script, agent);
        if (!old || !now)
            return 1;
        before << *old;
        after << *now;
        printf("  run %d: byte-wise %lld ms, full block %lld ms\n", i + 1, static_cast<long long>(*old),
               static_cast<long long>(*now));
    }
    const qint64 b = median(before), a = median(after);
    printf("first picture after starting ssh (agent %lld bytes, median of %d runs):\n",
           static_cast<long long>(agent.size()), runs);
    printf("  byte-wise upload (baseline) %lld ms\n  full-block upload %lld ms = %.2f x the baseline\n",
           static_cast<long long>(b), static_cast<long long>(a), double(a) / double(b));
    return 0;
}
