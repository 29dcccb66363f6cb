#pragma once

#include "core/Result.h"

#include <QString>
#include <QStringList>
#include <QStringView>
#include <Qt>

#include <atomic>
#include <functional>

// File operations whose safe form differs from one system to another: a folder held for a
// whole run and the files written through it. A step that can fail gives the system's reason.

// What a name in a folder stands for, without following a link at its end. On Windows only
// symbolic links and junctions are links; a file of Data Deduplication or a cloud placeholder,
// a reparse point too, is the file it stands for.
struct FileStatus
{
    enum class Type
    {
        Missing,
        File,
        Folder,
        Other, // a link, a junction, a device, ...
    };
    Type type = Type::Missing;
    qint64 modified = 0; // seconds since 1970 UTC, for a file
};

// The room on the volume that holds a folder.
struct VolumeSpace
{
    qint64 available = 0; // bytes that may still be written
    qint64 total = 0;
    qint64 blockSize = 4096; // what a file takes at least, and the unit its size is rounded up to
};

// A file that is being written. It was created new and is only ever reached through this
// object, never through its name.
class NewFile
{
public:
    NewFile() = default;
    ~NewFile();
    NewFile(NewFile &&other) noexcept;
    NewFile &operator=(NewFile &&other) noexcept;

    // On Linux, each 8 MiB written to a large file starts its writeback, so that the disk
    // writes the file while the rest of it is made, and the flush that follows waits less.
    Result<void> write(const char *data, qint64 size);
    Result<void> setModified(qint64 secsSinceEpoch);

    // When the system writes a closed file to disk on Linux: from the thread that closes it,
    // at once (Started), or when the flush asks for it, with the files merged into fewer,
    // larger writes (Later).
    enum class Writeback
    {
        Started,
        Later,
    };
    // Closes the file once everything is written. Together with FolderHandle::flushFileSystem()
    // afterwards it puts the file on stable storage. On Linux it does not wait for the disk;
    // the flush does. On Windows, where flushing a whole volume needs administrator rights, it
    // writes the file's own buffers to disk and waits, whatever `writeback` says.
    Result<void> close(Writeback writeback);

private:
    friend class FolderHandle;
    void release();
#ifdef Q_OS_WIN
    void *m_handle = nullptr;
#else
    int m_fd = -1;
    qint64 m_written = 0;
    qint64 m_writebackFrom = 0; // where the part whose writeback has not been started begins
#endif
};

struct FolderLookup;

// A folder held open for as long as a run works in it. Every operation on what it holds goes
// through the handle, so that the folder cannot be swapped for another one, or for a link to
// one, under the run: each is made relative to the folder's descriptor (Linux) or handle
// (Windows), and never follows a link at the end of a name. On Windows the folder is held
// without sharing its deletion too, so that neither it nor a folder above it can be renamed
// or replaced while it is open.
class FolderHandle
{
public:
    FolderHandle() = default;
    ~FolderHandle();
    FolderHandle(FolderHandle &&other) noexcept;
    FolderHandle &operator=(FolderHandle &&other) noexcept;

    enum class Links
    {
        Refused,  // a link or a junction at the end of the path is not opened
        Followed, // it is followed; links higher up in the path are followed either way
    };
    // The folder at `path`, found or missing. Anything else there, a file or a refused link,
    // is a failure.
    static Result<FolderLookup> open(const QString &path, Links links);
    // The folder `name` in this one; a link there is refused.
    Result<FolderLookup> openSubfolder(QStringView name) const;

    bool isOpen() const;
    // Closes the handle, and with it the lock.
    void close();

    // Whether `path`, or `name` in `parent`, still names this very folder.
    bool isAt(const QString &path) const;
    bool isAt(const FolderHandle &parent, QStringView name) const;
    // Whether both handles hold the same folder.
    bool isSameAs(const FolderHandle &other) const;

    enum class LockOutcome
    {
        Taken,
        HeldByAnother, // another process holds it
    };
    // Takes, without waiting, the lock that every unpacking run holds on each folder it works
    // in, for as long as the handle is open. It leaves nothing in the folder.
    Result<LockOutcome> tryLock();

    // What `name` is; Missing only when the system says there is nothing of that name, or
    // when this handle is not open (a folder not made yet holds nothing). When the system
    // cannot tell, a failure.
    Result<FileStatus> status(QStringView name) const;
    // Calls `visit` with the name of everything the folder holds that begins with `prefix`, in
    // any case.
    Result<void> visitNames(QStringView prefix,
                            const std::function<void(const QString &name)> &visit) const;
    // Their names in a list.
    Result<QStringList> entryNames(QStringView prefix) const;

    Result<void> createSubfolder(QStringView name) const;
    // Removes an empty folder, whose own handle must be closed first; whether it is gone.
    bool removeSubfolder(QStringView name) const;

    // Creates the file `name`, which must not exist yet. When `replaced` names a plain file in
    // this folder, the new file has that file's permissions and owner (on Windows its access
    // list and attributes) from the start; otherwise what the folder gives a new file.
    Result<NewFile> createFile(QStringView name, QStringView replaced) const;
    // Fails when the file `name`, if there is one, cannot be replaced now, before anything is
    // done to it: exactly when renameFile() over it would fail for what can be known of it
    // beforehand. On Windows a read-only file cannot be replaced; nor one that another program
    // holds open without sharing its deletion, as IIS holds the files it serves; nor, on a
    // volume without POSIX semantics, one that another program holds open at all. On Linux
    // an immutable or append-only file cannot be, nor any file in such a folder. A file that
    // is held only for a moment is waited for, as renameFile() waits.
    Result<void> checkReplaceable(QStringView name) const;
    enum class LinkOutcome
    {
        Linked,
        NoFile,      // there is no file `name`
        Unsupported, // this file cannot be given another name here: the volume has no hard
                     // links (FAT, exFAT, ReFS before 3.5), or the file has all it may have
    };
    // Gives the file `name` the second name `newName` (a hard link), so its contents stay
    // reachable after `name` is replaced.
    Result<LinkOutcome> linkFile(QStringView name, QStringView newName) const;
    // Renames `from` to `to` in one step, replacing a file already called `to`: at no moment is
    // there no file called `to`. A file `from` that a virus scanner or a backup agent holds
    // for a moment is waited for, about two seconds in all. Fails with Failure::Kind::InUse
    // when another program holds `to` open so that it cannot be replaced, SourceInUse when one
    // holds `from` so that it cannot be moved. On Windows, where the system and the volume
    // have them, the rename takes POSIX semantics: a file that others hold open with delete
    // sharing is replaced, and their handles stay valid.
    Result<void> renameFile(QStringView from, QStringView to) const;
    enum class RenameOutcome
    {
        Renamed,
        NameTaken, // something is called `to`, or the file system cannot rename on that condition
    };
    // Renames `from` to `to` in one step when nothing is called `to`; when it cannot, it
    // changes nothing.
    Result<RenameOutcome> renameToFreeName(QStringView from, QStringView to) const;
    // Whether the name is gone, or was not there. On Windows a file that another program holds
    // open keeps its name until that program closes it ("delete pending"), unless the system
    // and the volume remove it with POSIX semantics; then this says it is not gone.
    bool removeFile(QStringView name) const;

    // Writes everything cached for the file system that holds the folder to stable storage. On
    // Windows there is nothing left to write: every file was flushed on its own when it was
    // closed, and NTFS journals renames in the order they were made.
    Result<void> flushFileSystem() const;
    // Of the volume that holds the folder, which may be another than its parent's.
    Result<VolumeSpace> space() const;
    // Which volume that is: the same number for the folders of one volume, and only for them.
    Result<quint64> volume() const;

private:
#ifdef Q_OS_WIN
    static Result<FolderLookup> adopt(void *handle);
    // What the volume answered about POSIX semantics, asked for once.
    bool posixSemantics() const;
    void *m_handle = nullptr;
    void *m_lock = nullptr;
    mutable std::atomic<quint8> m_posix{0}; // 0: not asked yet; 1: without; 2: with
#else
    static Result<FolderLookup> openAt(int base, const QByteArray &name, Links links);
    int m_fd = -1;
    bool m_throughLink = false; // opened through a link at the end of its path
#endif
};

// A folder looked for by its name: held open when it was found.
struct FolderLookup
{
    FolderHandle folder;
    bool found() const { return folder.isOpen(); }
};

namespace FileSystem {

// What `path` names, a link at its end followed. Missing only when the system says there is
// nothing there; when it cannot tell, as for a file in a folder that may not be searched, a
// failure.
Result<FileStatus> statusOf(const QString &path);

// Whether two file names that differ only in case name two files.
Qt::CaseSensitivity fileNameCaseSensitivity();

// The length of a path or a name as the system measures it against its limits: in UTF-16
// characters on Windows, in bytes of the file names' encoding elsewhere.
qsizetype pathLength(QStringView path);
// The longest path of a file, and of a folder, that the system and its programs take. On
// Windows that is MAX_PATH, as few programs take longer paths, and a folder's path keeps
// room for a short file name below it; elsewhere PATH_MAX for both.
qsizetype maxFilePathLength();
qsizetype maxFolderPathLength();

// A system's message about a failure as part of a longer text: Windows ends its messages with
// a full stop ("Access denied."), which the text around it puts where it belongs.
QString withoutFullStop(const QString &systemText);
// A system's error code (errno, GetLastError()) as a failure: its kind, its code, and its words,
// in English where the system has them, as the boxes around them are.
Failure systemFailure(int code);

} // namespace FileSystem
