#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QString>

#include <functional>
#include <optional>

// Rewrites an MP4 as an ordinary one: one index (moov) after the media, no
// fragments, every packet copied as it is, without encoding again. The source
// may be fragmented, as the recorder writes it while recording, and may be
// cut short by a crash: what its index describes and the file still holds is
// kept, a packet the file cuts short is left out.
namespace Mp4Rewrite {

enum class Outcome {
    written,
    // The source holds no playable track or no whole packet: nothing was written.
    nothingToRead,
    // Reading or writing failed; `reason` says why.
    failed,
};

struct Result
{
    Outcome outcome = Outcome::failed;
    // The library's or the system's reason, without a path.
    QString reason;
    // Packets copied, and where the longest track ends (seconds).
    qint64 packets = 0;
    double seconds = 0;
    // When the recording began, as the source says; invalid when it does not.
    QDateTime created;
};

// Called with the share of the source read so far, 0 to 1, each time it
// grows by a percent, and with 1 before the index is written.
using Progress = std::function<void(double)>;

// The note (the file's "comment") of a recording whose sound track is
// written `samples` (at 48 kHz) late, so that its encoder's priming does not
// start before time zero where a fragmented file has no edit list to skip
// it. The rewrite moves such a track back, and the ordinary file's edit list
// skips the priming.
QByteArray primingNote(int samples);

// What the writer of a fragmented file knows about it that the file cannot
// say: how many packets it wrote (a file finished normally must come
// through whole), and where its video starts (a fragmented file without an
// edit list starts every track at zero).
struct Known
{
    qint64 packets = 0;
    qint64 videoStartMicroseconds = 0;
};

// Writes `destination` (created or truncated) from `source`.
Result toOrdinary(const QString &source, const QString &destination, const Progress &progress = {},
                  const std::optional<Known> &known = std::nullopt);

}
