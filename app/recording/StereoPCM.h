#pragma once

#include <QByteArray>
#include <QtGlobal>

// Interleaved 32-bit float PCM: two chosen channels of a multi-channel
// buffer as a stereo pair, and its level.
namespace StereoPCM {

inline constexpr int maxChannels = 256;
inline constexpr qint64 maxFrames = 65536;

// `frames` frames of `channels` interleaved 32-bit samples at `data` become
// frames × 8 bytes: per frame the word of channel `left` (0-based), then the
// word of channel `right`, copied bit for bit. Throws ScreenError "Выбранные
// каналы недоступны в аудиопотоке" when a channel is not in the buffer, the
// counts are out of range or `bytes` holds fewer than frames × channels words.
QByteArray select(const void *data, qint64 bytes, qint64 frames, int channels, int left, int right);
QByteArray select(const QByteArray &data, qint64 frames, int channels, int left, int right);

// The largest absolute value among the finite float samples; 0 without any.
float peak(const QByteArray &samples);

}
