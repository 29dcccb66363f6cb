// What a held folder tells of the names in it, and how its operations fail.

#include "platform/FileSystem.h"

#include "Privileges.h"

#ifdef Q_OS_WIN
#include "HeldFile.h"

#include <windows.h>
#endif

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTest>
#include <QTimeZone>

#include <cerrno>
#include <optional>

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

// Which file of a rename another program holds open, and how.
enum class Holder
{
    Nobody,
    Source,          // sharing reading and writing, as IIS serves it
    Target,          // the same
    TargetDeletable, // sharing its deletion too, as IIS's cache or a backup agent does
};

Q_DECLARE_METATYPE(FileStatus::Type)
Q_DECLARE_METATYPE(Operation)
Q_DECLARE_METATYPE(Failure::Kind)
Q_DECLARE_METATYPE(Holder)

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
        if (!searchable)
            QVERIFY(QFile::setPermissions(folder, QFile::ReadOwner | QFile::WriteOwner));
        const auto restore = qScopeGuard([&] { QFile::setPermissions(folder, all); });
        const PermissionsEnforced enforced;
        QVERIFY(searchable || enforced.isValid());

        Result<FolderLookup> opened = FolderHandle::open(folder, FolderHandle::Links::Refused);
        QVERIFY(opened && opened.value().found());
        const Result<FileStatus> status = opened.value().folder.status(name);
        QCOMPARE(!status, fails);
        if (fails) {
            QVERIFY(!status.failure().reason.isEmpty());
            return;
        }
        QCOMPARE(status.value().type, type);
        if (type == FileStatus::Type::File)
            QCOMPARE(status.value().modified, Modified);
    }

    // A system's error code as a failure: the kind that callers tell apart, the code itself,
    // and the system's words in English, as the boxes around them are, whatever the system's
    // own language. test_folder_handle_pt runs this under Wine in Brazilian Portuguese
    // (LC_ALL=pt_BR.UTF-8), where Windows' own words are Portuguese.
    void systemFailure_data()
    {
        QTest::addColumn<int>("code");
        QTest::addColumn<Failure::Kind>("kind");
        QTest::addColumn<QStringList>("words"); // any of them, as Windows and Wine word them
        using enum Failure::Kind;
#ifdef Q_OS_WIN
        QTest::newRow("not found")
            << int(ERROR_FILE_NOT_FOUND) << NotFound
            << QStringList{u"The system cannot find the file specified"_s, u"File not found"_s};
        QTest::newRow("access denied") << int(ERROR_ACCESS_DENIED) << AccessDenied
                                       << QStringList{u"Access is denied"_s, u"Access denied"_s};
        QTest::newRow("in use") << int(ERROR_SHARING_VIOLATION) << InUse
                                << QStringList{u"The process cannot access the file because it is "
                                               u"being used by another process"_s,
                                               u"Sharing violation"_s};
        QTest::newRow("disk full")
            << int(ERROR_DISK_FULL) << NoSpace
            << QStringList{u"There is not enough space on the disk"_s, u"Disk full"_s};
        QTest::newRow("not supported")
            << int(ERROR_NOT_SUPPORTED) << NotSupported
            << QStringList{u"The request is not supported"_s, u"Request not supported"_s};
        QTest::newRow("another") << int(ERROR_INVALID_NAME) << Other
                                 << QStringList{u"The filename, directory name, or volume label "
                                                u"syntax is incorrect"_s,
                                                u"Invalid name"_s};
#else
        QTest::newRow("not found")
            << ENOENT << NotFound << QStringList{u"No such file or directory"_s};
        QTest::newRow("access denied")
            << EACCES << AccessDenied << QStringList{u"Permission denied"_s};
        QTest::newRow("not permitted")
            << EPERM << AccessDenied << QStringList{u"Operation not permitted"_s};
        QTest::newRow("in use") << ETXTBSY << InUse << QStringList{u"Text file busy"_s};
        QTest::newRow("disk full")
            << ENOSPC << NoSpace << QStringList{u"No space left on device"_s};
        QTest::newRow("quota") << EDQUOT << NoSpace << QStringList{u"Disk quota exceeded"_s};
        QTest::newRow("not supported")
            << EOPNOTSUPP << NotSupported << QStringList{u"Operation not supported"_s};
        QTest::newRow("another") << ENAMETOOLONG << Other << QStringList{u"File name too long"_s};
#endif
    }

    void systemFailure()
    {
        QFETCH(int, code);
        QFETCH(Failure::Kind, kind);
        QFETCH(QStringList, words);
        const Failure failure = FileSystem::systemFailure(code);
        QCOMPARE(failure.kind, kind);
        QCOMPARE(failure.code, qint64(code));
#ifdef Q_OS_WIN
        QCOMPARE(failure.scope, Failure::Scope::Win32);
        // Where the system's own language is Portuguese, its words as Qt asks for them are.
        if (PRIMARYLANGID(GetUserDefaultUILanguage()) == LANG_PORTUGUESE)
            QVERIFY2(!words.contains(FileSystem::withoutFullStop(qt_error_string(code))),
                     qPrintable(qt_error_string(code)));
#else
        QCOMPARE(failure.scope, Failure::Scope::Errno);
#endif
        QVERIFY2(words.contains(failure.reason), qPrintable(failure.reason));
    }

    // The check before anything is written: a missing file can be written, and one that cannot
    // be examined is no missing one; on Linux a file that is immutable or append-only cannot
    // be replaced, nor any in a folder that is (tst_zipextractor, as root).
    void checkReplaceable()
    {
        QTemporaryDir root;
        const QString folder = root.filePath(u"site"_s);
        QVERIFY(QDir().mkpath(folder));
        QVERIFY(writeFile(folder + u"/page.html"_s, "page"));
        Result<FolderLookup> opened = FolderHandle::open(folder, FolderHandle::Links::Refused);
        QVERIFY(opened && opened.value().found());
        const FolderHandle &handle = opened.value().folder;
        QVERIFY(handle.checkReplaceable(u"none.html"_s));
        QVERIFY(handle.checkReplaceable(u"page.html"_s));
#ifndef Q_OS_WIN
        const QFile::Permissions all = QFile(folder).permissions();
        QVERIFY(QFile::setPermissions(folder, QFile::ReadOwner | QFile::WriteOwner));
        const auto restore = qScopeGuard([&] { QFile::setPermissions(folder, all); });
        const PermissionsEnforced enforced;
        QVERIFY(enforced.isValid());
        for (const QString &name : {u"page.html"_s, u"none.html"_s}) {
            const Result<void> checked = handle.checkReplaceable(name);
            QVERIFY2(!checked, qPrintable(name));
            QCOMPARE(checked.failure().kind, Failure::Kind::AccessDenied);
        }
#endif
    }

    // A failed rename says which of its files another program holds, and where the system
    // cannot tell, what it said.
    void renameFailure_data()
    {
        QTest::addColumn<Holder>("holder");
        QTest::addColumn<bool>("sourceThere");
        QTest::addColumn<Failure::Kind>("kind");
        QTest::newRow("no file to rename") << Holder::Nobody << false << Failure::Kind::NotFound;
#ifdef Q_OS_WIN
        // Waited for, two seconds.
        QTest::newRow("the file to rename held")
            << Holder::Source << true << Failure::Kind::SourceInUse;
        QTest::newRow("the file it replaces held")
            << Holder::Target << true << Failure::Kind::InUse;
        // Wine has no POSIX semantics: then a rename over a file held open fails however it
        // is shared.
        QTest::newRow("the file it replaces held with delete sharing")
            << Holder::TargetDeletable << true << Failure::Kind::InUse;
#endif
    }

    void renameFailure()
    {
        QFETCH(Holder, holder);
        QFETCH(bool, sourceThere);
        QFETCH(Failure::Kind, kind);
        QTemporaryDir root;
        const QString folder = root.filePath(u"site"_s);
        QVERIFY(QDir().mkpath(folder));
        QVERIFY(!sourceThere || writeFile(folder + u"/new.html"_s, "new"));
        QVERIFY(writeFile(folder + u"/page.html"_s, "old"));
#ifdef Q_OS_WIN
        std::optional<HeldFile> held;
        if (holder != Holder::Nobody)
            held.emplace(folder + (holder == Holder::Source ? u"/new.html"_s : u"/page.html"_s),
                         holder == Holder::TargetDeletable ? HeldFile::Sharing::ReadWriteDelete
                                                           : HeldFile::Sharing::ReadWrite);
        QVERIFY(!held || held->isHeld());
#else
        QCOMPARE(holder, Holder::Nobody);
#endif
        Result<FolderLookup> opened = FolderHandle::open(folder, FolderHandle::Links::Refused);
        QVERIFY(opened && opened.value().found());
        const Result<void> renamed =
            opened.value().folder.renameFile(u"new.html"_s, u"page.html"_s);
        QVERIFY(!renamed);
        QCOMPARE(renamed.failure().kind, kind);
        QVERIFY(!renamed.failure().reason.isEmpty());
        QFile page(folder + u"/page.html"_s);
        QVERIFY(page.open(QIODevice::ReadOnly));
        QCOMPARE(page.readAll(), "old");
    }

    // A removed name is gone only once it has left its folder. On Windows without POSIX
    // semantics (under Wine) a file that another program holds open with delete sharing keeps
    // its name until that program closes it; elsewhere the name goes at once.
    void removeFile()
    {
        QTemporaryDir root;
        const QString folder = root.filePath(u"site"_s);
        QVERIFY(QDir().mkpath(folder));
        QVERIFY(writeFile(folder + u"/free.html"_s, "free"));
        QVERIFY(writeFile(folder + u"/held.html"_s, "held"));
        Result<FolderLookup> opened = FolderHandle::open(folder, FolderHandle::Links::Refused);
        QVERIFY(opened && opened.value().found());
        const FolderHandle &handle = opened.value().folder;
        QVERIFY(handle.removeFile(u"free.html"_s));
        QVERIFY(!holds(folder, u"free.html"_s));
        QVERIFY(handle.removeFile(u"free.html"_s));
#ifdef Q_OS_WIN
        {
            const HeldFile held(folder + u"/held.html"_s, HeldFile::Sharing::ReadWriteDelete);
            QVERIFY(held.isHeld());
            QVERIFY(!handle.removeFile(u"held.html"_s));
            QVERIFY(holds(folder, u"held.html"_s));
        }
        QVERIFY(!holds(folder, u"held.html"_s));
#else
        QFile held(folder + u"/held.html"_s);
        QVERIFY(held.open(QIODevice::ReadOnly));
        QVERIFY(handle.removeFile(u"held.html"_s));
        QVERIFY(!holds(folder, u"held.html"_s));
#endif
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
