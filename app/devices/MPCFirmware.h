#pragma once

#include <QStringList>

// The builds of the instrument's application (/usr/bin/MPC) this release
// supports. The digests are build settings (cmake/Firmware.cmake).
namespace MPCFirmware {
// SHA-256 of each supported build, 64 lower-case hexadecimal digits.
QStringList supportedDigests();
}
