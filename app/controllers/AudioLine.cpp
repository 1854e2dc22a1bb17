#include "AudioLine.h"

#include "core/SL.h"
#include "recording/AudioDeviceWatch.h"

#include <cmath>

QString AudioLine::text(const AudioDeviceWatch &devices, const QString &inputUID, int left, int right,
                        const std::optional<QString> &monitorOutputUID)
{
    // Before the watch's first answer a device is not called disconnected.
    const auto unknown = [&devices] {
        return devices.state() == AudioDeviceWatch::State::unavailable ? SL::tr("Звуковой сервер не отвечает")
                                                                        : QStringLiteral("…");
    };
    QString text;
    if (!inputUID.isEmpty()) {
        const QString name = devices.listed() ? devices.inputName(inputUID).value_or(SL::tr("Устройство отключено"))
                                              : unknown();
        text = name + QStringLiteral("  ·  %1 + %2").arg(left + 1).arg(right + 1);
    } else {
        text = SL::tr("MP4 — видео без звука");
    }
    if (monitorOutputUID) {
        QString output = SL::tr("Системный выход");
        if (!monitorOutputUID->isEmpty())
            output = devices.listed()
                         ? devices.outputName(*monitorOutputUID).value_or(SL::tr("Сохранённый выход отключён"))
                         : unknown();
        text += QStringLiteral(" → ") + output;
    }
    return text;
}

QString AudioLine::level(float peak)
{
    const double decibels = peak > 0 ? 20.0 * std::log10(double(peak)) : -120.0;
    if (decibels > -100.0)
        return QString::asprintf("  ·  %.1f dB", decibels);
    return QStringLiteral("  ·  −∞ dB");
}
