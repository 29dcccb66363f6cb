/*
 * Checks WindowsPath::toLocalPath() against a table of drive settings and paths. For each row the
 * test sets or clears the environment variable that names the folder for drive C:, converts the
 * path and compares the result.
 */
#include "platform/WindowsPath.h"

#include <QTest>

using namespace Qt::StringLiterals;

class TestWindowsPath : public QObject
{
    Q_OBJECT

private slots:
    void mapsDriveC_data()
    {
        QTest::addColumn<QString>("drive");
        QTest::addColumn<QString>("windowsPath");
        QTest::addColumn<QString>("expected");

        const QString local = u"C:\\inetpub\\wwwroot\\lumeda_local\\"_s;
        QTest::newRow("default root") << QString() << local << u"/inetpub/wwwroot/lumeda_local/"_s;
        QTest::newRow("drive folder")
            << u"/tmp/drive"_s << local << u"/tmp/drive/inetpub/wwwroot/lumeda_local/"_s;
        QTest::newRow("drive folder with slash")
            << u"/tmp/drive/"_s << u"C:\\a\\imagens\\"_s << u"/tmp/drive/a/imagens/"_s;
        QTest::newRow("lower-case drive letter") << u"/d"_s << u"c:\\x"_s << u"/d/x"_s;
        QTest::newRow("no drive") << u"/d"_s << u"/tmp/exe/LUMEDA.zip"_s
                                  << u"/tmp/exe/LUMEDA.zip"_s;
        QTest::newRow("relative with backslashes") << u"/d"_s << u"a\\b"_s << u"a/b"_s;
    }

    void mapsDriveC()
    {
        QFETCH(QString, drive);
        QFETCH(QString, windowsPath);
        QFETCH(QString, expected);
        // The variable belongs to the whole process and outlasts a row, so a row without a drive
        // must unset it or it would inherit the folder of the row before.
        if (drive.isEmpty())
            qunsetenv("LUMEDA_DRIVE_C");
        else
            qputenv("LUMEDA_DRIVE_C", drive.toLocal8Bit());
#ifdef Q_OS_WIN
        expected = windowsPath; // used as they stand
#endif
        QCOMPARE(WindowsPath::toLocalPath(windowsPath), expected);
    }
};

QTEST_GUILESS_MAIN(TestWindowsPath)
#include "tst_windowspath.moc"
