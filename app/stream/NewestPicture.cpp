#include "NewestPicture.h"

#include <utility>

void NewestPicture::put(quint64 sequence, QImage image, QByteArray png)
{
    Picture replaced;
    std::lock_guard guard(m_lock);
    m_sequence = sequence;
    // The overtaken picture is freed after the lock is released.
    replaced = std::exchange(m_picture, Picture{std::move(image), std::move(png)});
}

std::optional<NewestPicture::Picture> NewestPicture::take(quint64 sequence)
{
    std::lock_guard guard(m_lock);
    if (m_sequence != sequence)
        return std::nullopt;
    m_sequence.reset();
    return std::exchange(m_picture, Picture{});
}

void NewestPicture::clear()
{
    Picture dropped;
    std::lock_guard guard(m_lock);
    m_sequence.reset();
    dropped = std::exchange(m_picture, Picture{});
}
