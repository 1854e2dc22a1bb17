#include "PictureDecoder.h"

#include "SessionThreads.h"

#include <QBuffer>
#include <QImageReader>

namespace {

std::optional<QImage> decodePicture(const QByteArray &png)
{
    QByteArray bytes = png;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer, "png");
    const QSize size = reader.size();
    if (!size.isValid() || size.width() < 1 || size.width() > PictureDecoder::sizeLimit || size.height() < 1
        || size.height() > PictureDecoder::sizeLimit)
        return std::nullopt;
    QImage image = reader.read();
    if (image.isNull())
        return std::nullopt;
    return image;
}

} // namespace

PictureDecoder &PictureDecoder::shared()
{
    // Never destroyed: a session still decoding while the program exits must
    // not find the decoder gone.
    static PictureDecoder *decoder = new PictureDecoder;
    return *decoder;
}

PictureDecoder::PictureDecoder() : m_worker("vantler-decode", WorkerThread<Task>::Stop::drain, [](Task &task) { task(); })
{
    m_worker.start(SessionThreads::blockPipeSignal);
}

std::optional<QImage> PictureDecoder::decode(const QByteArray &png)
{
    Task task([&png] { return decodePicture(png); });
    std::future<std::optional<QImage>> picture = task.get_future();
    m_worker.post(std::move(task));
    return picture.get();
}
