#pragma once

#include <QString>

// The installation paths are fixed Windows paths such as "C:\inetpub\wwwroot\lumeda_local\".
// On Windows they are used as they stand. Elsewhere drive C: is the folder named by the
// environment variable LUMEDA_DRIVE_C (default "/") and backslashes become slashes, so the
// tool can be tried and tested on another system. This is the only place that knows drives.
namespace WindowsPath {

QString toLocalPath(const QString &windowsPath);

} // namespace WindowsPath
