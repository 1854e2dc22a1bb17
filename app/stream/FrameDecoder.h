#pragma once

#include "FramePacket.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QList>

#include <optional>

// Turns the agent's standard output, in chunks of any size, into packets.
// The first violation throws ScreenError with a localised message; the
// decoder is not used after that. One reader thread owns it.
class FrameDecoder
{
public:
    static constexpr qsizetype limit = 8388608;              // largest PNG accepted
    static constexpr qsizetype chunkLimit = limit + 512;     // largest chunk accepted
    static constexpr qsizetype bufferLimit = 2 * limit + 1024;
    static constexpr qsizetype lineLimit = 256;              // record line without its newline

    // The packets the chunk completes, in stream order.
    QList<FramePacket> append(QByteArrayView data);
    // At end of file: throws unless the stream ended cleanly after an image.
    void finish() const;

private:
    struct Pending
    {
        quint64 sequence;
        quint64 microseconds;
        qsizetype size;
    };

    // Handles one record line; may add a packet or set m_pending.
    void take(QByteArrayView line, QList<FramePacket> &packets);

    // Bytes not yet consumed: an incomplete line, or the pending frame's PNG
    // received so far. The PNG goes straight into its own array, so each of
    // its bytes is copied once.
    QByteArray m_line;
    QByteArray m_png;
    bool m_magic = false;
    std::optional<Pending> m_pending;
    std::optional<quint64> m_last;
    quint64 m_lastTime = 0;
    bool m_hasImage = false;
};
