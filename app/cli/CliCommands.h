#pragma once

#include "devices/MPCDevice.h"

#include <QString>
#include <QStringList>

#include <optional>

class MPCDeviceStore;

// vantler-cli: the live connection, pairing and the stream decoder from a
// terminal, on the same settings, keyring and trust as the application.
namespace Cli {

enum Status { success = 0, failure = 1, usage = 2 };

int pair(const QStringList &arguments);
int devices(const QStringList &arguments);
int snapshot(const QStringList &arguments);
int watch(const QStringList &arguments);
int press(const QStringList &arguments);
int decode(const QStringList &arguments);
int record(const QStringList &arguments);
int audioDevices(const QStringList &arguments);
int discover(const QStringList &arguments);

// Output, always UTF-8.
void out(const QString &text);
void err(const QString &text);

// A usage error: the message, then where help is; returns Status::usage.
int usageError(const QString &message, const QString &command);

// True (having printed the help) when the arguments ask for it.
bool wantsHelp(const QStringList &arguments, const QString &help);

// Removes `name` and its value from `arguments` and returns the value; sets
// *bad when the value is missing.
std::optional<QString> takeOption(QStringList &arguments, const QString &name, bool *bad);

// A --seconds value: a whole number above zero, `fallback` when the option is
// absent; nothing (having reported the usage error of `command`) otherwise.
std::optional<int> secondsOption(const std::optional<QString> &value, int fallback, const QString &command);

// The instrument named by --device (name or id), or the selected one.
std::optional<MPCDevice> chooseDevice(const MPCDeviceStore &store, const std::optional<QString> &wanted,
                                      QString *error);

}
