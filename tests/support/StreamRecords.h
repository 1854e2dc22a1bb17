#pragma once

// The agent's stream records as the tests write them: the header line, a
// picture record with its PNG bytes, and a heartbeat.

#include <QByteArray>
#include <QtGlobal>

namespace StreamRecords {

inline const QByteArray header = "VANTLER 1\n";

inline QByteArray frame(quint64 sequence, quint64 microseconds, const QByteArray &png)
{
    return "F " + QByteArray::number(sequence) + ' ' + QByteArray::number(microseconds) + ' '
        + QByteArray::number(png.size()) + '\n' + png;
}

inline QByteArray heartbeat(quint64 sequence, quint64 microseconds)
{
    return "H " + QByteArray::number(sequence) + ' ' + QByteArray::number(microseconds) + " 0\n";
}

}
