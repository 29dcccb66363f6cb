// What a held folder tells of the names in it, and how its operations fail.

#include "platform/FileSystem.h"

#include "Privileges.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTest>
#include <QTimeZone>

using namespace Qt::StringLiterals;

namespace {

// Seconds since 1970 in UTC, stamped on each file by writeFile(). A fixed past time cannot be
// confused with the moment the file was created, so status() can compare it exactly.
constexpr qint64 Modified = 1'700'000'000;

// True only if each step works, as the chain stops at the first failure. The flush has to come
// before the time is set: buffered data written later would give the file a new modification time.
[[nodiscard]] bool writeFile(const QString &path, const QByteArray &contents)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(contents) == contents.size() &&
           file.flush() &&
           file.setFileTime(QDateTime::fromSecsSinceEpoch(Modified, QTimeZone::utc()),
                            QFileDevice::FileModificationTime);
}

// Looks by path and not through the handle, so it checks a handle's work independently.
[[nodiscard]] bool holds(const QString &folder, const QString &name)
{
    return QFileInfo::exists(folder + u'/' + name);
}

// What is done to the held folder once its path names another folder.
enum class Operation
{
    CreateFile,
    Examine,
    List,
    CreateFolder,
    OpenFolder,
    Link,
    Rename,
    RenameToFreeName,
    RemoveFile,
    RemoveFolder,
};

} // namespace

Q_DECLARE_METATYPE(FileStatus::Type)
Q_DECLARE_METATYPE(Operation)

class TestFolderHandle : public QObject
{
    Q_OBJECT

private slots:
    // A name is missing only when the system says there is nothing of that name; when it
    // cannot tell, the status fails with the system's reason.
    void status_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<bool>("searchable");
        // Compared only in rows that do not fail; in the failing ones Missing just fills the
        // column.
        QTest::addColumn<FileStatus::Type>("type");
        QTest::addColumn<bool>("fails");
        QTest::newRow("a file") << u"page.html"_s << true << FileStatus::Type::File << false;
        QTest::newRow("a folder") << u"img"_s << true << FileStatus::Type::Folder << false;
        QTest::newRow("nothing") << u"none.html"_s << true << FileStatus::Type::Missing << false;
#ifndef Q_OS_WIN
        // Listed, but not searched: nothing in it can be examined, not even whether it is there.
        QTest::newRow("a file, the folder not searchable")
            << u"page.html"_s << false << FileStatus::Type::Missing << true;
        QTest::newRow("nothing, the folder not searchable")
            << u"none.html"_s << false << FileStatus::Type::Missing << true;
#endif
    }

    void status()
    {
        QFETCH(QString, name);
        QFETCH(bool, searchable);
        QFETCH(FileStatus::Type, type);
        QFETCH(bool, fails);
        QTemporaryDir root;
        const QString folder = root.filePath(u"site"_s);
        QVERIFY(QDir().mkpath(folder + u"/img"_s));
        QVERIFY(writeFile(folder + u"/page.html"_s, "page"));
        const QFile::Permissions all = QFile(folder).permissions();
        // Read and write without the execute permission: on Unix the names in such a folder can be
        // listed, but none of them looked up.
        if (!searchable)
            QVERIFY(QFile::setPermissions(folder, QFile::ReadOwner | QFile::WriteOwner));
        // Runs however the function is left, also when a failed check returns early. Being
        // declared after root, it runs before the temporary folder is deleted, which needs the
        // permissions back.
        const auto restore = qScopeGuard([&] { QFile::setPermissions(folder, all); });
        const PermissionsEnforced enforced;
        // The rows without search permission prove something only where permissions bind this
        // process; a Unix superuser, for one, may search any folder.
        QVERIFY(searchable || enforced.isValid());

        Result<FolderLookup> opened = FolderHandle::open(folder, FolderHandle::Links::Refused);
        // Opening must succeed even when the folder cannot be searched; the error is expected from
        // status() alone. Success and found() are separate answers, so both are checked.
        QVERIFY(opened && opened.value().found());
        const Result<FileStatus> status = opened.value().folder.status(name);
        QCOMPARE(!status, fails);
        if (fails) {
            QVERIFY(!status.error().isEmpty());
            return;
        }
        QCOMPARE(status.value().type, type);
        // The test sets no time on the folder img, so there is nothing to compare for it.
        if (type == FileStatus::Type::File)
            QCOMPARE(status.value().modified, Modified);
    }

    // Every operation reaches the folder the handle holds, never what its path names now:
    // here its parent is renamed and another folder made at the old path. Windows keeps the
    // parent of a held folder from being renamed; Wine does not, but makes a rename, a link
    // and a removal through the held folder by its old path, so under Wine only the others
    // are tried.
    void operationsFollowTheHandle_data()
    {
        QTest::addColumn<Operation>("operation");
        QTest::newRow("create a file") << Operation::CreateFile;
        QTest::newRow("examine a file") << Operation::Examine;
        QTest::newRow("list the names") << Operation::List;
        QTest::newRow("create a folder") << Operation::CreateFolder;
        QTest::newRow("open a folder") << Operation::OpenFolder;
#ifndef Q_OS_WIN
        QTest::newRow("link a file") << Operation::Link;
        QTest::newRow("rename a file") << Operation::Rename;
        QTest::newRow("rename a file to a free name") << Operation::RenameToFreeName;
        QTest::newRow("remove a file") << Operation::RemoveFile;
        QTest::newRow("remove a folder") << Operation::RemoveFolder;
#endif
    }

    void operationsFollowTheHandle()
    {
        QFETCH(Operation, operation);
        QTemporaryDir root;
        // Both paths stand for the same folder at different times: it is opened as app/site, and
        // once app is renamed to moved it lies at moved/site, while a new folder takes the old
        // path.
        const QString held = root.filePath(u"moved/site"_s);
        const QString impostor = root.filePath(u"app/site"_s);
        QVERIFY(QDir().mkpath(root.filePath(u"app/site/sub"_s)));
        QVERIFY(writeFile(root.filePath(u"app/site/page.html"_s), "page"));
        QVERIFY(writeFile(root.filePath(u"app/site/sub/inner.html"_s), "inner"));
        Result<FolderLookup> opened = FolderHandle::open(impostor, FolderHandle::Links::Refused);
        QVERIFY(opened && opened.value().found());
        const FolderHandle &folder = opened.value().folder;
        // Where the system refuses the rename, the situation cannot be set up, so the row is
        // skipped rather than failed.
        if (!QDir(root.path()).rename(u"app"_s, u"moved"_s))
            QSKIP("this system keeps the parent of a held folder from being renamed");
        // The new folder at the old path gets other.html and nothing else, so an operation that
        // went by path would either miss page.html and sub or leave a trace here.
        QVERIFY(QDir().mkpath(impostor));
        QVERIFY(writeFile(impostor + u"/other.html"_s, "other"));

        switch (operation) {
        case Operation::CreateFile: {
            Result<NewFile> created = folder.createFile(u"new.html"_s, {});
            QVERIFY(created);
            NewFile file = std::move(created).value();
            // The length is given apart from the text: 3 bytes, without the terminating zero.
            QVERIFY(file.write("new", 3));
            QVERIFY(file.close(NewFile::Writeback::Started));
            QVERIFY(holds(held, u"new.html"_s));
            break;
        }
        case Operation::Examine: {
            const Result<FileStatus> status = folder.status(u"page.html"_s);
            QVERIFY(status);
            // The folder now at the old path has no page.html, so a lookup by path could not find
            // a file.
            QCOMPARE(status.value().type, FileStatus::Type::File);
            break;
        }
        case Operation::List: {
            const Result<QStringList> names = folder.entryNames({});
            QVERIFY(names);
            QStringList sorted = names.value();
            // Sorted so that the order in which the system lists names does not matter.
            sorted.sort();
            QCOMPARE(sorted, (QStringList{u"page.html"_s, u"sub"_s}));
            break;
        }
        case Operation::CreateFolder:
            QVERIFY(folder.createSubfolder(u"made"_s));
            QVERIFY(holds(held, u"made"_s));
            break;
        case Operation::OpenFolder: {
            // Goes two levels down from the handle: sub exists only in the held folder, and
            // inner.html only in sub.
            const Result<FolderLookup> sub = folder.openSubfolder(u"sub"_s);
            QVERIFY(sub && sub.value().found());
            const Result<FileStatus> inner = sub.value().folder.status(u"inner.html"_s);
            QVERIFY(inner);
            QCOMPARE(inner.value().type, FileStatus::Type::File);
            break;
        }
        case Operation::Link:
            QVERIFY(folder.linkFile(u"page.html"_s, u"second.html"_s));
            QVERIFY(holds(held, u"second.html"_s));
            break;
        case Operation::Rename:
            QVERIFY(folder.renameFile(u"page.html"_s, u"renamed.html"_s));
            QVERIFY(holds(held, u"renamed.html"_s));
            break;
        case Operation::RenameToFreeName: {
            const Result<FolderHandle::RenameOutcome> renamed =
                folder.renameToFreeName(u"page.html"_s, u"free.html"_s);
            QVERIFY(renamed);
            // The call can succeed and still report an outcome, so the result and the outcome are
            // checked separately.
            QCOMPARE(renamed.value(), FolderHandle::RenameOutcome::Renamed);
            QVERIFY(holds(held, u"free.html"_s));
            break;
        }
        case Operation::RemoveFile:
            QVERIFY(folder.removeFile(u"page.html"_s));
            QVERIFY(!holds(held, u"page.html"_s));
            break;
        case Operation::RemoveFolder:
            // The setup put inner.html into sub; it is removed by its present path, so that
            // removeSubfolder() meets an empty folder.
            QVERIFY(QFile::remove(held + u"/sub/inner.html"_s));
            QVERIFY(folder.removeSubfolder(u"sub"_s));
            QVERIFY(!holds(held, u"sub"_s));
            break;
        }
        // Reached after each operation that passed its own checks: the folder at the old path must
        // be unchanged. A file created by path, for example, would appear here as new.html beside
        // other.html.
        QCOMPARE(QDir(impostor).entryList(QDir::AllEntries | QDir::NoDotAndDotDot),
                 QStringList{u"other.html"_s});
    }
};

// Runs the tests with a QCoreApplication, so no display is needed.
QTEST_GUILESS_MAIN(TestFolderHandle)
#include "tst_folderhandle.moc"
