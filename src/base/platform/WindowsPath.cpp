/*
 * Maps paths by text substitution alone, without looking at the disk; off Windows, a path on
 * another drive only has its backslashes turned.
 */
#include "platform/WindowsPath.h"

#include <QtGlobal>

using namespace Qt::StringLiterals;

QString WindowsPath::toLocalPath(const QString &windowsPath)
{
#ifdef Q_OS_WIN
    return windowsPath;
#else
    QString path = windowsPath;
    path.replace(u'\\', u'/');
    if (path.size() >= 2 && path.at(1) == u':' && path.at(0).toUpper() == u'C') {
        QString drive = qEnvironmentVariable("LUMEDA_DRIVE_C", u"/"_s);
        if (!drive.endsWith(u'/'))
            drive += u'/';
        // The slashes after "C:" go because the drive folder already ends in one: "c:\a" under
        // "/srv" becomes "/srv/a".
        QString rest = path.mid(2);
        while (rest.startsWith(u'/'))
            rest.remove(0, 1);
        path = drive + rest;
    }
    return path;
#endif
}
