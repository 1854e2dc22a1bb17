#pragma once

#include <QMap>
#include <QString>
#include <QStringList>

#include <sys/types.h>

// Starting an outside program: by absolute path, no shell, its standard
// streams on the given descriptors, this process's environment with
// `environment` set over it, default handling for the signals the
// application may ignore, and nothing blocked.
namespace ChildProcess {

struct Streams
{
    int input = -1; // -1: /dev/null
    int output = -1;
    int error = -1;
};

// The child's pid, or -1 with the spawn error number in *error.
pid_t spawn(const QString &executable, const QStringList &arguments, const QMap<QString, QString> &environment,
            const Streams &streams, bool ownProcessGroup, int *error);

}
