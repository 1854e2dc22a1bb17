#pragma once

#include <QByteArray>
#include <QImage>

#include <mutex>
#include <optional>

// The one decoded picture that waits for a busy owner. The reader puts each
// new picture here, replacing one the owner has not taken yet; the owner takes
// a picture with its record's sequence number, and finds nothing when a newer
// picture overtook it. So pictures never pile up behind a slow owner, while
// every record still reaches it with its time.
class NewestPicture
{
public:
    struct Picture
    {
        QImage image;
        QByteArray png;
    };

    void put(quint64 sequence, QImage image, QByteArray png);
    // The picture of record `sequence` if it is still the newest; it leaves the slot.
    std::optional<Picture> take(quint64 sequence);
    void clear();

private:
    std::mutex m_lock;
    std::optional<quint64> m_sequence;
    Picture m_picture;
};
