#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <functional>

// What the tests that kill an unpacking share: a release of a web application over its
// installed predecessor, the check of what a kill left, a file system of the test's own, and
// a helper process killed at the moment the test chooses.

// One file of a package, and what the installation held under its name before.
struct ReleaseFile
{
    QString name;
    QByteArray oldContents; // null: the package adds the file
    QByteArray newContents;
};

namespace KilledRelease {

// When the package's files were made; the installed ones are a day older.
qint64 packageTime();

// `count` pages and pictures (every tenth), enough that moving them into place takes a while;
// most replace a file of the installed release, some are new. With `largeBytes`, a video of
// that size besides.
QList<ReleaseFile> make(int count, quint32 seed, qint64 largeBytes = 0);
QByteArray packageOf(const QList<ReleaseFile> &files);
qint64 bytesOf(const QList<ReleaseFile> &files);

// Empties `folder` and writes the old version of the files into it.
bool installOld(const QString &folder, const QList<ReleaseFile> &files);
// Writes a file of the installed release, a day older than the package.
bool writeInstalled(const QString &path, const QByteArray &contents);
// What snapshotOf() shows of the folder once the files are updated.
QStringList updatedSnapshot(const QList<ReleaseFile> &files);

// What a kill left in a folder.
struct Left
{
    qsizetype replaced = 0;    // files with their new contents
    qsizetype oldCopies = 0;   // old files kept under a second name
    qsizetype temporaries = 0; // new files not moved yet
    qint64 temporaryBytes = 0;
};
// Checks that every file holds its old or its new contents in full, and that the folder holds
// nothing else but temporary files, folders and `others`; says what is wrong in *fault.
Left examine(const QString &folder, const QList<ReleaseFile> &files, const QStringList &others,
             QString *fault);

// A journaled file system of the test's own on `mountPoint` when it may mount one (as root): a
// flush then waits for the test's files only, not for whatever else the machine is writing,
// so that the kills fall where they are planned. Otherwise the folder alone.
class PrivateFileSystem
{
public:
    explicit PrivateFileSystem(const QString &mountPoint);
    ~PrivateFileSystem();
    PrivateFileSystem(const PrivateFileSystem &) = delete;
    PrivateFileSystem &operator=(const PrivateFileSystem &) = delete;

    bool isMounted() const { return m_mounted; }
    QString description() const;

private:
    QTemporaryDir m_image;
    QString m_mountPoint;
    bool m_mounted = false;
};

struct HelperRun
{
    bool killed = false;
    int exitCode = -1;   // -1 when it did not exit normally
    qint64 endedAt = -1; // ms after the start
};
// Runs the helper and kills it with SIGKILL as soon as `killNow` says so. `killNow` is called
// with every line the helper prints, and with an empty one at least every millisecond, with
// the milliseconds since the start.
HelperRun runKillable(const QString &program, const QStringList &arguments,
                      const std::function<bool(const QByteArray &line, qint64 ms)> &killNow);

} // namespace KilledRelease
