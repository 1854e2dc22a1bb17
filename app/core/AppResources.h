#pragma once

#include <QString>

// The resources folder that ships beside the executables: the catalog, the
// instrument agent and the information file with its digest.
namespace AppResources {
// "resources" next to the executable, else ../share/vantler from it. The
// test programs' own copy (built with VANTLER_RESOURCES_FROM_ENVIRONMENT)
// takes VANTLER_RESOURCES first when it is set.
QString directory();
QString path(const QString &name);
QString executablePath();
}
