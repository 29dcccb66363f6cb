// A file that the plan found missing is moved into place in one step that refuses to replace
// anything. When another program has put something at its name meanwhile, the move goes the
// way of a replaced file: what was there is kept until the archive is in place, and put back
// when a later move fails.

#include "archive/UnpackTransaction.h"
#include "archive/ZipExtractor.h"
#include "platform/FileSystem.h"

#include "DirectorySnapshot.h"
#include "Privileges.h"
#include "RecordingOperatorWindow.h"
#include "Unreplaceable.h"
#include "ZipFixture.h"

#include <QDir>
#include <QFile>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <optional>

#ifdef Q_OS_WIN
#include <windows.h>
#endif

using namespace Qt::StringLiterals;

namespace {

[[nodiscard]] bool writeFile(const QString &path, const QByteArray &contents)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(contents) == contents.size();
}

QStringList withoutWorkFiles(QStringList lines)
{
    lines.removeIf([](const QString &line) { return line.contains(u"~lumeda-"_s); });
    return lines;
}

// The contents of the files below a folder, by name, the tool's temporary files left out.
QString contentsOf(const QString &folder, const QString &name)
{
    QFile file(folder + u'/' + name);
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}

} // namespace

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

    // Replaced files renamed aside before the new ones are moved in, as on a volume that cannot
    // give a file a second name (FAT, exFAT, ReFS before 3.5), taken here on any volume: the
    // archive is unpacked, and no name of the tool's own is left.
    void oldFilesRenamedAside()
    {
        QTemporaryDir root;
        const QString archive = root.filePath(u"LUMEDA.zip"_s);
        const QString target = root.filePath(u"site"_s);
        QVERIFY(QDir().mkpath(target));
        QVERIFY(writeFile(archive, ZipFixture()
                                       .file("a.txt", "new a")
                                       .file("b.txt", "new b")
                                       .file("c.txt", "new c")
                                       .build()));
        QVERIFY(writeFile(target + u"/a.txt"_s, "old a"));
        QVERIFY(writeFile(target + u"/c.txt"_s, "old c"));
        RecordingOperatorWindow window;
        ZipExtractor zip(window);
        zip.setExtrOptions(ExtrOption::ExtrOverWrite);
        zip.setOldFilesRenamedAside(true);
        zip.setZipFileName(QDir::toNativeSeparators(archive));
        zip.setExtrBaseDir(QDir::toNativeSeparators(target));
        QVERIFY2(zip.Extract().complete, qPrintable(window.messages().join(u'\n')));
        for (const QString &name : {u"a.txt"_s, u"b.txt"_s, u"c.txt"_s})
            QCOMPARE(contentsOf(target, name), u"new "_s + name.first(1));
        QCOMPARE(workFilesBelow(target), QStringList());
        QCOMPARE(snapshotOf(target).size(), 3);
    }

    // A temporary file that cannot be moved when its turn comes, the second file's: on Windows
    // another program holds it open, on Linux it is immutable. The files moved before it go
    // back, an old file renamed aside at once. The box says that the temporary file stays,
    // and where another program holds it names it as the tool's own, not the file it was to
    // become; a new file is not said to be replaced. Let go, the next run removes it and
    // unpacks the archive.
    void lockedTemporary_data()
    {
        QTest::addColumn<bool>("replacing"); // the files are there already
        QTest::addColumn<bool>("aside");     // the old files renamed aside, not linked
        QTest::newRow("new files") << false << false;
        QTest::newRow("replaced files kept by a second name") << true << false;
        QTest::newRow("replaced files renamed aside") << true << true;
    }

    void lockedTemporary()
    {
        QFETCH(bool, replacing);
        QFETCH(bool, aside);
#ifndef Q_OS_WIN
        if (QStandardPaths::findExecutable(u"chattr"_s).isEmpty() || !runningAsRoot())
            QSKIP("needs root and chattr to make a file that cannot be moved");
#endif
        QTemporaryDir root;
        const QString archive = QDir::toNativeSeparators(root.filePath(u"LUMEDA.zip"_s));
        const QString target = QDir::toNativeSeparators(root.filePath(u"site"_s));
        QVERIFY(QDir().mkpath(target));
        QVERIFY(
            writeFile(archive, ZipFixture().file("a.txt", "new a").file("b.txt", "new b").build()));
        QVERIFY(!replacing || (writeFile(target + u"/a.txt"_s, "old a") &&
                               writeFile(target + u"/b.txt"_s, "old b")));
        const QStringList before = snapshotOf(target);
        RecordingOperatorWindow window;
        ZipExtractor zip(window);
        zip.setExtrOptions(ExtrOption::ExtrOverWrite);
        zip.setOldFilesRenamedAside(aside);
        zip.setZipFileName(archive);
        zip.setExtrBaseDir(target);
        {
            UnpackTransaction transaction(window);
            QVERIFY(zip.prepare(transaction).complete);
            const QStringList temporaries =
                QDir(target).entryList({u"~lumeda-*-1.tmp"_s}, QDir::Files | QDir::Hidden);
            QCOMPARE(temporaries.size(), 1);
            const QString temporary = target + QDir::separator() + temporaries.constFirst();
#ifdef Q_OS_WIN
            std::optional<HeldFile> locked(std::in_place, temporary);
            QVERIFY(locked->isHeld());
            const QString box =
                u"The zip archive \"%1\" was not unpacked: this tool's temporary file \"%2\" "
                u"is held open by another program (%3). Everything else in \"%4\" is as it "
                u"was; the temporary file stays until that program lets it go or the next run "
                u"removes it."_s.arg(archive, temporary,
                                     FileSystem::systemFailure(ERROR_SHARING_VIOLATION).reason,
                                     target);
#else
            std::optional<Unreplaceable> locked(std::in_place, Unreplaceable::Lock::ImmutableFile,
                                                temporary);
            QVERIFY(locked->isLocked());
            const QString file = target + u"/b.txt"_s;
            const QString why =
                replacing ? u"\"%1\" could not be replaced"_s.arg(file)
                          : u"the new file \"%1\" could not be moved into place"_s.arg(file);
            const QString box =
                u"The zip archive \"%1\" was not unpacked: %2: Operation not permitted. "
                u"Everything else in \"%3\" is as it was; this tool's temporary file \"%4\" "
                u"stays until the next run removes it."_s.arg(archive, why, target, temporary);
#endif
            QVERIFY(!transaction.commit());
            QCOMPARE(window.messages(), QStringList{box});
            QCOMPARE(withoutWorkFiles(snapshotOf(target)), before);
            QCOMPARE(workFilesBelow(target), QStringList{QDir::fromNativeSeparators(temporary)});
            locked.reset();
        }
        QVERIFY2(zip.Extract().complete, qPrintable(window.messages().join(u'\n')));
        QCOMPARE(contentsOf(target, u"a.txt"_s), u"new a"_s);
        QCOMPARE(contentsOf(target, u"b.txt"_s), u"new b"_s);
        QCOMPARE(workFilesBelow(target), QStringList());
    }
};

QTEST_GUILESS_MAIN(TestStaging)
#include "tst_staging.moc"
