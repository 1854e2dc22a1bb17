// Writes the fuzzers' seed corpus from the test cases: one folder per fuzzer
// under the folder named on the command line.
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
    return ok ? 0 : 1;
}
