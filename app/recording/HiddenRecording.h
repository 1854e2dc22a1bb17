#pragma once

#include <QString>
#include <QUuid>

#include <optional>

// The hidden file a recording is written into while it lasts, beside its
// final name: ".ZQ-MPC-<UUID>.mp4". Its writer holds an exclusive lock on it
// (flock) from creation until the file is settled, so another process, or
// another part of this one, can tell a recording still being written from
// one left behind by a crash.
namespace HiddenRecording {

// The hidden name for a new recording, in `folder`.
QString newPath(const QString &folder);
// The UUID in a hidden recording's name; nothing for any other name.
std::optional<QUuid> idOf(const QString &fileName);
// Where a hidden recording is rewritten as an ordinary MP4 before it takes
// its place: no recording's name, so a crash halfway leaves nothing that
// looks like one.
QString rewritePath(const QString &hiddenPath);

// Opens `path` with `flags` (O_CLOEXEC added) and takes the exclusive lock
// without waiting. -1 with errno set when it cannot; EWOULDBLOCK means
// someone else holds the lock. A file system without locks (ENOLCK, EINVAL,
// EOPNOTSUPP) counts as locked by someone else when `lockRequired`, else the
// descriptor is returned unlocked.
int openLocked(const QString &path, int flags, bool lockRequired);

// Makes a rename or a new file in `folder` survive a power cut.
void syncFolder(const QString &folder);

}
