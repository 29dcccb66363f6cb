#include "platform/WindowsPath.h"

#include <QTest>

class TestWindowsPath : public QObject
{
    Q_OBJECT

private slots:
    void mapsDriveC_data()
    {
        QTest::addColumn<QString>("drive");
        QTest::addColumn<QString>("windowsPath");
        QTest::addColumn<QString>("expected");

        const QString local = QStringLiteral("C:\\inetpub\\wwwroot\\lumeda_local\\");
        QTest::newRow("default root")
            << QString() << local << QStringLiteral("/inetpub/wwwroot/lumeda_local/");
        QTest::newRow("drive folder") << QStringLiteral("/tmp/drive") << local
                                      << QStringLiteral("/tmp/drive/inetpub/wwwroot/lumeda_local/");
        QTest::newRow("drive folder with slash")
            << QStringLiteral("/tmp/drive/") << QStringLiteral("C:\\a\\imagens\\")
            << QStringLiteral("/tmp/drive/a/imagens/");
        QTest::newRow("lower-case drive letter")
            << QStringLiteral("/d") << QStringLiteral("c:\\x") << QStringLiteral("/d/x");
        QTest::newRow("no drive") << QStringLiteral("/d") << QStringLiteral("/tmp/exe/LUMEDA.zip")
                                  << QStringLiteral("/tmp/exe/LUMEDA.zip");
        QTest::newRow("relative with backslashes")
            << QStringLiteral("/d") << QStringLiteral("a\\b") << QStringLiteral("a/b");
    }

    void mapsDriveC()
    {
        QFETCH(QString, drive);
        QFETCH(QString, windowsPath);
        QFETCH(QString, expected);
        if (drive.isEmpty())
            qunsetenv("LUMEDA_DRIVE_C");
        else
            qputenv("LUMEDA_DRIVE_C", drive.toLocal8Bit());
#ifdef Q_OS_WIN
        expected = windowsPath; // used as they stand
#endif
        QCOMPARE(toLocalPath(windowsPath), expected);
    }
};

QTEST_GUILESS_MAIN(TestWindowsPath)
#include "tst_windowspath.moc"
