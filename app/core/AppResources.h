#pragma once

#include <QString>

// The resources folder that ships beside the executables: the catalog, the
// instrument agent and the information file with its digest.
namespace AppResources {
// VANTLER_RESOURCES when set (development and tests), else "resources" next
// to the executable, else ../share/vantler from it.
QString directory();
QString path(const QString &name);
QString executablePath();
}
