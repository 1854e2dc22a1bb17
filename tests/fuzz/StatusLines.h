#pragma once

// Writes parsed status values back as lines, for round-trip checks.

#include "instrument/MPCLamps.h"
#include "instrument/MPCSequencePacket.h"

#include <QStringList>

#include <cstdlib>

namespace StatusLines {

inline void check(bool condition)
{
    if (!condition)
        std::abort();
}

inline QString input(const uint8_t *data, size_t size)
{
    return QString::fromUtf8(reinterpret_cast<const char *>(data), qsizetype(size));
}

inline qint64 meterCode(const std::optional<QString> &meter)
{
    if (!meter)
        return -1;
    const QStringList parts = meter->split(u'/');
    check(parts.size() == 2);
    return parts[0].toLongLong() * 100 + parts[1].toLongLong();
}

inline qint64 tempoCode(const std::optional<double> &tempo, qint64 unknown)
{
    return tempo ? qRound64(*tempo * 100) : unknown;
}

template <typename T> qint64 flag(const std::optional<T> &value)
{
    return value ? qint64(*value) : -1;
}

}
