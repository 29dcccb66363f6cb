// A file that the plan found missing is moved into place in one step that refuses to replace
// anything. When another program has put something at its name meanwhile, the move goes the
// way of a replaced file: what was there is kept until the archive is in place, and put back
// when a later move fails.

#include "archive/ZipExtractor.h"

#include "DirectorySnapshot.h"
#include "RecordingOperatorWindow.h"
#include "ZipFixture.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

using namespace Qt::StringLiterals;

class TestStaging : public QObject
{
    Q_OBJECT

private slots:
    void namesTakenAfterThePlan_data()
    {
        QTest::addColumn<bool>("folderInTheWay"); // b.txt becomes a folder too
        QTest::newRow("a file, replaced") << false;
        QTest::newRow("a file, put back after a folder is in the way") << true;
    }

    void namesTakenAfterThePlan()
    {
        QFETCH(bool, folderInTheWay);
        QTemporaryDir root;
        const QString archive = root.filePath(u"LUMEDA.zip"_s);
        const QString target = root.filePath(u"site"_s);
        QVERIFY(QDir().mkpath(target));
        // Encrypted, for the prompt between the plan and the writing.
        const QByteArray bytes = ZipFixture::encrypted(
            {{"a.txt", "new a"}, {"b.txt", "new b"}}, ZipFixture::Encryption::ZipCrypto, "segredo");
        QFile file(archive);
        QVERIFY(file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size());
        file.close();

        // At the password prompt, after the plan found both names missing.
        RecordingOperatorWindow window;
        window.passwordAnswers = {PasswordAnswer{u"segredo"_s}};
        bool madeThem = false;
        window.onPasswordPrompt = [&](const PasswordRequest &) {
            QFile other(target + u"/a.txt"_s);
            madeThem = other.open(QIODevice::WriteOnly) && other.write("other a") == 7 &&
                       (!folderInTheWay || QDir().mkdir(target + u"/b.txt"_s));
        };
        ZipExtractor zip(window);
        zip.setExtrOptions(ExtrOption::ExtrOverWrite | ExtrOption::ExtrUpdate);
        zip.setZipFileName(archive);
        zip.setExtrBaseDir(target);
        const bool complete = zip.Extract().complete;
        QVERIFY(madeThem);
        QVERIFY2(workFilesBelow(target).isEmpty(), qPrintable(workFilesBelow(target).join(u' ')));
        QFile a(target + u"/a.txt"_s);
        QVERIFY(a.open(QIODevice::ReadOnly));
        if (!folderInTheWay) {
            QVERIFY2(complete, qPrintable(window.messages().join(u'\n')));
            QCOMPARE(a.readAll(), "new a");
            QCOMPARE(snapshotOf(target).size(), 2);
            return;
        }
        QVERIFY(!complete);
        QCOMPARE(window.messages().size(), 1);
        QVERIFY2(window.messages().constFirst().contains(u"Nothing in"_s),
                 qPrintable(window.messages().constFirst()));
        QCOMPARE(a.readAll(), "other a");
        QVERIFY(QFileInfo(target + u"/b.txt"_s).isDir());
        QCOMPARE(snapshotOf(target).size(), 2);
    }
};

QTEST_GUILESS_MAIN(TestStaging)
#include "tst_staging.moc"
