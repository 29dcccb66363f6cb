/*
 * Makes a folder serve as drive C: and spells paths below it as the tool expects them. Off Windows
 * the root travels through a process-wide environment variable, so the TestDrive constructed last
 * decides where paths lead.
 */
#include "TestDrive.h"

#include <QDir>
#include <QFile>

using namespace Qt::StringLiterals;

TestDrive::TestDrive(const QString &root) : m_root(root)
{
#ifndef Q_OS_WIN
    qputenv("LUMEDA_DRIVE_C", QFile::encodeName(root));
#endif
}

QString TestDrive::windowsPath(const QString &below) const
{
#ifdef Q_OS_WIN
    return QDir::toNativeSeparators(m_root + u'/' + below);
#else
    // The root is left out here, since the variable set by the constructor supplies it.
    return QString(u"C:/"_s + below).replace(u'/', u'\\');
#endif
}

bool TestDrive::fixedPathsArePrivate(QString *why)
{
#ifdef Q_OS_WIN
    if (qEnvironmentVariableIsEmpty("LUMEDA_TEST_WINE_PREFIX")) {
        *why = u"the tool would write into the real C:\\inetpub: run the tests through "
               "scripts/wine-tests.sh, in a Wine prefix of their own"_s;
        return false;
    }
#else
    Q_UNUSED(why);
#endif
    return true;
}
