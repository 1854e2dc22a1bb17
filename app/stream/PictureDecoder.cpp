#include "PictureDecoder.h"

#include "SessionThreads.h"

#include <QBuffer>
#include <QImageReader>

#include <thread>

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

PictureDecoder::PictureDecoder()
{
    std::thread([this] { run(); }).detach();
}

std::optional<QImage> PictureDecoder::decode(const QByteArray &png)
{
    std::packaged_task<std::optional<QImage>()> task([&png] { return decodePicture(png); });
    std::future<std::optional<QImage>> picture = task.get_future();
    {
        std::lock_guard guard(m_lock);
        m_tasks.push_back(std::move(task));
    }
    m_wake.notify_one();
    return picture.get();
}

void PictureDecoder::run()
{
    SessionThreads::enter("vantler-decode");
    std::unique_lock guard(m_lock);
    for (;;) {
        m_wake.wait(guard, [this] { return !m_tasks.empty(); });
        std::packaged_task<std::optional<QImage>()> task = std::move(m_tasks.front());
        m_tasks.pop_front();
        guard.unlock();
        task();
        guard.lock();
    }
}
