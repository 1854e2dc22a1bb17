#pragma once

#include <QByteArray>
#include <QString>

#include <optional>

// The files a recording session leaves in the output folder: where the
// folder is, what a new snapshot or recording is called, and how each is
// written without ever replacing a file.
namespace RecordingFiles {
// The folder as typed, a leading ~ expanded, nothing created; throws
// ScreenError for a relative path.
QString folderPath(const QString &typed);
// folderPath(), created with its parents; throws ScreenError when it cannot be.
QString createdFolder(const QString &typed);
// "yyyy-MM-dd_HH-mm-ss" in local time.
QString stamp();
// The first 6 characters of a new random UUID, upper case.
QString tag();
// A new file's path in `folder`: "MPC-<stamp>-<tag>.<extension>".
QString newPath(const QString &folder, const char *extension);
// Where the recording of `final` is written until it is finished: a hidden
// file in the same folder.
QString hiddenPath(const QString &final);
// Writes `png` as a new snapshot in `folder` and returns its path; throws
// ScreenError, leaving nothing behind.
QString writeSnapshot(const QString &folder, const QByteArray &png);
// Moves a finished recording from `temporary` to `final` in one step;
// the user's message when it could not be moved.
std::optional<QString> settle(const QString &temporary, const QString &final);
// The status line of a recording under way: "Запись 01:05 · <file>", or "Пауза …".
QString progressText(bool paused, qint64 seconds, const QString &fileName);
}
