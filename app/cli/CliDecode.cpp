#include "CliCommands.h"

#include "core/SL.h"
#include "stream/FrameDecoder.h"
#include "core/ScreenError.h"

#include <QFile>

namespace {

// Width and height from a PNG's IHDR chunk, when the bytes have one.
QString pictureSize(const QByteArray &png)
{
    if (png.size() < 24 || png.mid(12, 4) != "IHDR")
        return QStringLiteral("?");
    auto be32 = [&](int at) {
        return quint32(quint8(png[at])) << 24 | quint32(quint8(png[at + 1])) << 16 | quint32(quint8(png[at + 2])) << 8
               | quint32(quint8(png[at + 3]));
    };
    return QStringLiteral("%1x%2").arg(be32(16)).arg(be32(20));
}

} // namespace

int Cli::decode(const QStringList &arguments)
{
    if (wantsHelp(arguments, SL::tr("Использование: vantler-cli decode ФАЙЛ\n"
                                    "\n"
                                    "Читает поток, который помощник захвата записал в стандартный вывод, и печатает каждую запись:\n"
                                    "  F номер микросекунды байты_PNG ширинаxвысота — кадр\n"
                                    "  H номер микросекунды — повтор кадра\n"
                                    "Испорченный поток завершается сообщением декодера и кодом 1.")))
        return success;
    if (arguments.size() != 1 || arguments.first().startsWith(u'-'))
        return usageError(SL::tr("Укажи один файл с потоком."), QStringLiteral("decode"));

    QFile file(arguments.first());
    if (!file.open(QIODevice::ReadOnly)) {
        err(SL::tr("Не удалось открыть {0}: {1}", arguments.first(), file.errorString()) + u'\n');
        return failure;
    }
    FrameDecoder decoder;
    try {
        for (;;) {
            const QByteArray chunk = file.read(65536);
            if (chunk.isEmpty())
                break;
            for (const FramePacket &packet : decoder.append(chunk)) {
                if (packet.png)
                    out(QStringLiteral("F %1 %2 %3 %4\n")
                            .arg(packet.sequence)
                            .arg(packet.microseconds)
                            .arg(packet.png->size())
                            .arg(pictureSize(*packet.png)));
                else
                    out(QStringLiteral("H %1 %2\n").arg(packet.sequence).arg(packet.microseconds));
            }
        }
        if (file.error() != QFileDevice::NoError) {
            err(SL::tr("Не удалось прочитать {0}: {1}", arguments.first(), file.errorString()) + u'\n');
            return failure;
        }
        decoder.finish();
    } catch (const ScreenError &error) {
        err(error.message() + u'\n');
        return failure;
    }
    return success;
}
