// Writes the fuzzers' seed corpus from the test cases: one folder per fuzzer
// under the folder named on the command line.
#include "HandoffRequests.h"
#include "LampCases.h"
#include "LineCases.h"
#include "StreamCases.h"

#include <QDir>
#include <QFile>

#include <cstdio>

namespace {

bool write(const QString &folder, const QString &name, const QByteArray &bytes)
{
    if (!QDir().mkpath(folder))
        return false;
    QFile file(QDir(folder).filePath(name));
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

// A TXT record: each "key=value" string after its length byte.
QByteArray txtRecord(const QList<QByteArray> &strings)
{
    QByteArray record;
    for (const QByteArray &string : strings)
        record += char(string.size()) + string;
    return record;
}

// A found service as discovery_name reads it: type flag, name, host, TXT record.
QByteArray service(bool instrument, const QByteArray &name, const QByteArray &host, const QByteArray &txt)
{
    return QByteArray(1, instrument ? '\x01' : '\x00') + name + '\0' + host + '\0' + txt;
}

} // namespace

int main(int argc, char **argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s FOLDER\n", argv[0]);
        return 2;
    }
    const QDir root(QString::fromLocal8Bit(argv[1]));
    bool ok = true;
    int i = 0;
    // The first byte picks the chunking: one chunk, single bytes, and a mix.
    for (const StreamCases::Case &c : StreamCases::cases()) {
        for (const char chunking : {'\x0c', '\x00', '\x05'})
            ok &= write(root.filePath("frame_decoder"), QStringLiteral("%1-%2").arg(c.name).arg(int(chunking)),
                        chunking + c.stream);
    }
    for (const LampCases::Case &c : LampCases::cases())
        ok &= write(root.filePath("lamp_line"), QString::number(i++), c.line);
    for (const LineCases::Case &c : LineCases::sequenceCases())
        ok &= write(root.filePath("sequence_line"), QString::number(i++), c.line);
    for (const LineCases::Case &c : LineCases::timelineCases())
        ok &= write(root.filePath("timeline_line"), QString::number(i++), c.line);
    const QByteArray services[] = {
        service(true, "MPC Key 61", "mpc-key61.local.", txtRecord({"device-name=MPC Key 61 A123456789"})),
        service(false, "Studio MPC", "mpc-one.local.", {}),
        service(false, "Living room", "living-room.local.", txtRecord({"path=/", "device-name=Living room"})),
        service(true, "Inmusic", "mpc-live.local.", txtRecord({"device-name=\xff\xfeMPC", "serial=123"})),
        service(true, "MPC", "mpc.local.", txtRecord({"DEVICE-NAME", "device-name=", "device-name=MPC X"})),
    };
    for (const QByteArray &bytes : services)
        ok &= write(root.filePath("discovery_name"), QString::number(i++), bytes);
    for (const QByteArray &bytes : HandoffRequests::seeds())
        ok &= write(root.filePath("handoff_request"), QString::number(i++), bytes);
    return ok ? 0 : 1;
}
