#pragma once

#include <QString>

class QFile;
#include <Qt>

// File operations whose safe form differs from one system to another. Each returns false on
// failure and then puts the system's reason into *error.

// Gives the existing file `existing` the second name `newName` (a hard link), so its
// contents stay reachable after `existing` is replaced.
bool createHardLink(const QString &existing, const QString &newName, QString *error);

// Renames `from` to `to` in one step, replacing a file already called `to`: at no moment is
// there no file called `to`. Both must lie in the same folder or at least on the same volume.
bool renameOver(const QString &from, const QString &to, QString *error);

// Called on a file opened for writing once everything is written, before it is closed;
// together with flushFileSystem() afterwards it puts the file on stable storage. On Linux it
// only starts writing the file to disk, without waiting, and the flush waits for it. On
// Windows, where flushing a whole volume needs administrator rights, it writes the file's own
// buffers to disk and waits.
bool flushWrittenFile(QFile &file, QString *error);

// Writes everything cached for the file system that holds `path` to stable storage. On
// Windows there is nothing left to write: every file was flushed on its own before it was
// closed, and NTFS journals renames in the order they were made.
bool flushFileSystem(const QString &path, QString *error);

// What a path names, without following a link at its end.
struct FileStatus
{
    enum class Type
    {
        Missing,
        File,
        Folder,
        Other, // a link, a device, ...
    };
    Type type = Type::Missing;
    qint64 modified = 0; // seconds since 1970 UTC, for a file
};
FileStatus fileStatus(const QString &path);

// Whether two file names that differ only in case name two files.
Qt::CaseSensitivity fileNameCaseSensitivity();
