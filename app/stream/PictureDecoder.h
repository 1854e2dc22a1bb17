#pragma once

#include "core/WorkerThread.h"

#include <QByteArray>
#include <QImage>

#include <future>
#include <optional>

// Decodes the PNG pictures of frame records on one thread that lives as long
// as the program ("vantler-decode").
//
// So their memory always comes from that thread's malloc arena, where the
// next session finds what the last one freed. Decoded on each session's own
// thread, they would come from whichever arena that new thread happens to
// get, and glibc keeps several MiB in every arena a session leaves behind: a
// step in resident memory at reconnects. Sessions take their turn; each waits
// for its own picture, as when it decoded itself.
class PictureDecoder
{
public:
    // Pictures are 1 to this many pixels wide and high.
    static constexpr int sizeLimit = 2048;

    static PictureDecoder &shared();

    // The picture, or nothing when the bytes are no PNG or its size is
    // outside the limit. Blocks until it is decoded.
    std::optional<QImage> decode(const QByteArray &png);

private:
    using Task = std::packaged_task<std::optional<QImage>()>;
    PictureDecoder();

    WorkerThread<Task> m_worker;
};
