#include "AudioDevices.h"

#include "PulseConnection.h"

#include <QCollator>
#include <QLocale>

#include <algorithm>

namespace {

constexpr int answerMilliseconds = 3000;

QString text(const char *value)
{
    return value ? QString::fromUtf8(value) : QString();
}

void addSink(pa_context *, const pa_sink_info *info, int eol, void *userdata)
{
    if (eol || !info)
        return;
    static_cast<QList<AudioDevices::Device> *>(userdata)->append(
        {text(info->name), text(info->description), 0, int(info->sample_spec.channels)});
}

void addSource(pa_context *, const pa_source_info *info, int eol, void *userdata)
{
    if (eol || !info || info->monitor_of_sink != PA_INVALID_INDEX)
        return;
    static_cast<QList<AudioDevices::Device> *>(userdata)->append(
        {text(info->name), text(info->description), int(info->sample_spec.channels), 0});
}

}

QList<AudioDevices::Device> AudioDevices::list()
{
    PulseConnection connection("vantler-devices");
    if (!connection.connect(answerMilliseconds))
        return {};
    QList<Device> devices;
    {
        PulseConnection::Lock lock(connection);
        // A list that does not arrive complete is not used: a partial one
        // would show a device as gone.
        if (!connection.finish(pa_context_get_sink_info_list(connection.context(), addSink, &devices),
                               answerMilliseconds)
            || !connection.finish(pa_context_get_source_info_list(connection.context(), addSource, &devices),
                                  answerMilliseconds))
            return {};
    }
    return arranged(std::move(devices));
}

QList<AudioDevices::Device> AudioDevices::arranged(QList<Device> devices)
{
    devices.removeIf([](const Device &device) {
        return device.uid.isEmpty() || device.name.isEmpty() || (device.inputChannels < 1 && device.outputChannels < 1);
    });
    QCollator collator{QLocale()};
    collator.setCaseSensitivity(Qt::CaseInsensitive);
    std::stable_sort(devices.begin(), devices.end(), [&collator](const Device &a, const Device &b) {
        const int order = collator.compare(a.name, b.name);
        return order != 0 ? order < 0 : a.uid < b.uid;
    });
    return devices;
}

QList<AudioInputDevice> AudioInputDevice::list()
{
    return from(AudioDevices::list());
}

QList<AudioInputDevice> AudioInputDevice::from(const QList<AudioDevices::Device> &devices)
{
    QList<AudioInputDevice> inputs;
    for (const auto &device : devices) {
        if (device.inputChannels > 0)
            inputs.append({device.uid, device.name, device.inputChannels});
    }
    return inputs;
}

QList<AudioOutputDevice> AudioOutputDevice::list()
{
    return from(AudioDevices::list());
}

QList<AudioOutputDevice> AudioOutputDevice::from(const QList<AudioDevices::Device> &devices)
{
    QList<AudioOutputDevice> outputs;
    for (const auto &device : devices) {
        if (device.outputChannels > 0)
            outputs.append({device.uid, device.name, device.outputChannels});
    }
    return outputs;
}
