#include "StereoPCM.h"

#include "core/SL.h"
#include "core/ScreenError.h"

#include <cmath>
#include <cstdint>
#include <cstring>

QByteArray StereoPCM::select(const void *data, qint64 bytes, qint64 frames, int channels, int left, int right)
{
    if (!data || channels < 1 || channels > maxChannels || frames < 1 || frames > maxFrames || left < 0
        || left >= channels || right < 0 || right >= channels || bytes < frames * channels * 4)
        throw ScreenError::invalid(SL::tr("Выбранные каналы недоступны в аудиопотоке"));
    QByteArray stereo(frames * 8, Qt::Uninitialized);
    // Words, not floats: the samples pass unchanged, NaN payloads included.
    const auto *in = static_cast<const unsigned char *>(data);
    auto *out = reinterpret_cast<unsigned char *>(stereo.data());
    const qint64 stride = qint64(channels) * 4;
    for (qint64 i = 0; i < frames; ++i) {
        std::memcpy(out + i * 8, in + i * stride + left * 4, 4);
        std::memcpy(out + i * 8 + 4, in + i * stride + right * 4, 4);
    }
    return stereo;
}

QByteArray StereoPCM::select(const QByteArray &data, qint64 frames, int channels, int left, int right)
{
    return select(data.constData(), data.size(), frames, channels, left, right);
}

float StereoPCM::peak(const QByteArray &samples)
{
    float peak = 0;
    const qsizetype count = samples.size() / 4;
    for (qsizetype i = 0; i < count; ++i) {
        float value;
        std::memcpy(&value, samples.constData() + i * 4, 4);
        if (std::isfinite(value))
            peak = std::max(peak, std::fabs(value));
    }
    return peak;
}
