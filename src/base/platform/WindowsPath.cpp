#include "WindowsPath.h"

#include <QDir>
#include <QtGlobal>

QString toLocalPath(const QString &windowsPath)
{
#ifdef Q_OS_WIN
    return windowsPath;
#else
    QString path = windowsPath;
    path.replace(QLatin1Char('\\'), QLatin1Char('/'));
    if (path.size() >= 2 && path.at(1) == QLatin1Char(':') &&
        path.at(0).toUpper() == QLatin1Char('C')) {
        QString drive = qEnvironmentVariable("LUMEDA_DRIVE_C", QStringLiteral("/"));
        if (!drive.endsWith(QLatin1Char('/')))
            drive += QLatin1Char('/');
        QString rest = path.mid(2);
        while (rest.startsWith(QLatin1Char('/')))
            rest.remove(0, 1);
        path = drive + rest;
    }
    return path;
#endif
}
