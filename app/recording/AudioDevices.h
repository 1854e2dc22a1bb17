#pragma once

#include <QList>
#include <QString>

// The sound devices of the sound server. An output (a sink) and an input (a
// source) are separate devices there, each with its own stable name, which
// serves as the device UID; what a sink plays back (its monitor) is not
// offered as an input.
namespace AudioDevices {

struct Device
{
    QString uid;
    QString name;
    int inputChannels = 0;
    int outputChannels = 0;

    bool operator==(const Device &) const = default;
};

// Every device with a UID, a name and at least one channel, in display order.
// Empty when no server answers.
QList<Device> list();

// Drops the devices without a UID, a name or any channel, then sorts the rest
// by name (case ignored, in the user's language), equal names by UID.
QList<Device> arranged(QList<Device> devices);

}

// A device that can be recorded from, with its number of inputs.
struct AudioInputDevice
{
    QString uid;
    QString name;
    int channels = 0;

    bool operator==(const AudioInputDevice &) const = default;

    static QList<AudioInputDevice> list();
    static QList<AudioInputDevice> from(const QList<AudioDevices::Device> &devices);
};

// A device that can play, with its number of outputs.
struct AudioOutputDevice
{
    QString uid;
    QString name;
    int channels = 0;

    bool operator==(const AudioOutputDevice &) const = default;

    static QList<AudioOutputDevice> list();
    static QList<AudioOutputDevice> from(const QList<AudioDevices::Device> &devices);
};
