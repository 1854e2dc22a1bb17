#pragma once

#include <QByteArray>
#include <QString>

// The capture agent packaged beside the application, checked against the
// SHA-256 digest the build recorded with it: the file `vantler-capture` and
// the digest under "ZQHelperSHA256" in `Info.json` of the resources folder.
struct AgentPackage
{
    QByteArray bytes;
    // 64 lower-case hexadecimal digits, the same as the recorded digest.
    QString digest;

    // Throws ScreenError: "В приложении отсутствует помощник захвата" when the
    // file or the digest is missing; the file's error when it cannot be read;
    // a message of its own when it is larger than ssh's launch may carry;
    // mismatchMessage() when its digest differs from the recorded one.
    static AgentPackage load(const QString &resourcesDirectory);

    static QString mismatchMessage();
};
