#include "platform/FirebirdClient.h"

#include <QtGlobal>

#ifdef Q_OS_WIN
#include <QCoreApplication>
#include <QDir>

#include <windows.h>
#endif

namespace FirebirdClient {

void setRootBeforeLoading()
{
#ifdef Q_OS_WIN
    // The client reads the variable with GetEnvironmentVariable, so it is the process's own
    // environment that takes it, not the C runtime's copy.
    const QString executable = QDir::toNativeSeparators(QCoreApplication::applicationFilePath());
    SetEnvironmentVariableW(L"FIREBIRD", reinterpret_cast<const wchar_t *>(executable.utf16()));
#endif
}

} // namespace FirebirdClient
