#pragma once

#include <QList>
#include <QString>

// Recordings left behind: hidden recordings (HiddenRecording) in a folder
// that nobody is writing any more, because the program writing them crashed,
// was killed or lost its power. Each becomes an ordinary MP4 named like a
// recording and marked as recovered, "MPC-<start>-<tag>-recovered.mp4" (the
// start in local time as the file says, the tag from its UUID), and the
// hidden file goes once its recording is safely in place. A hidden file
// whose writer still holds its lock is left alone, and so is one that holds
// nothing playable or cannot be rewritten now: nothing is removed that was
// not recovered.
//
// It reads and writes whole files: run it off the user interface's thread.
namespace RecordingRecovery {

struct Recovered
{
    QString hidden; // the file that was left
    QString path;   // the recording made from it
    double seconds = 0;
};

struct Failed
{
    QString hidden;
    QString reason;
};

struct Report
{
    QList<Recovered> recovered;
    QList<Failed> failed;
};

Report recover(const QString &folder);

// "MPC-<stamp>-<tag>-recovered.mp4"
QString recoveredName(const QString &stamp, const QString &tag, int attempt = 1);

}
