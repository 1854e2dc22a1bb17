#pragma once

#include <QString>

// A folder as the user wrote it, with a leading "~" or "~/" meaning their home
// folder (as a shell reads it); anything else as written.
QString expandHome(const QString &path);
