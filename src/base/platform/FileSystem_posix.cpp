/*
 * Works on files and folders through descriptors, with POSIX calls such as openat() that take a
 * name relative to an open folder. A FolderHandle opens the folder, then looks up, creates, links,
 * renames and removes names in it, and hands out a NewFile for a file it creates. That file is
 * written, dated and closed, in this order, and flushFileSystem() then puts the result on the
 * disk. A descriptor has one owner, with -1 standing for none, and changes hands with
 * std::exchange. errno is read before any other call can change it.
 */
#include "platform/FileSystem.h"

#include <QFile>
#include <QScopeGuard>

#include <algorithm>
#include <utility>

#include <cerrno>
#include <climits>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

using namespace Qt::StringLiterals;

namespace {

// The bytes live only as long as the returned array: constData() on the temporary is good until
// the end of the full expression, so a name needed for longer is kept in a variable, as in
// createFile().
QByteArray nativeName(QStringView name)
{
    return name.toLocal8Bit();
}

// An inode number is unique only within its device, so both must agree.
bool sameFile(const struct stat &a, const struct stat &b)
{
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// Whether a link is seen as such depends on how the caller filled `info`: without following it, a
// link is Other; after stat(), it is whatever the link leads to.
FileStatus statusFrom(const struct stat &info)
{
    if (S_ISDIR(info.st_mode))
        return FileStatus{FileStatus::Type::Folder};
    if (!S_ISREG(info.st_mode))
        return FileStatus{FileStatus::Type::Other};
    return FileStatus{FileStatus::Type::File, qint64(info.st_mtime)};
}

} // namespace

void NewFile::release()
{
    if (m_fd >= 0)
        ::close(m_fd);
    m_fd = -1;
}

NewFile &NewFile::operator=(NewFile &&other) noexcept
{
    if (this != &other) {
        release();
        m_fd = std::exchange(other.m_fd, -1);
        m_written = std::exchange(other.m_written, 0);
        m_writebackFrom = std::exchange(other.m_writebackFrom, 0);
    }
    return *this;
}

Result<void> NewFile::write(const char *data, qint64 size)
{
    while (size > 0) {
        // A write may take fewer bytes than offered, so the loop goes on with what is left; one
        // call is offered at most 1 GiB.
        const ssize_t written = ::write(m_fd, data, size_t(std::min<qint64>(size, 1 << 30)));
        if (written < 0) {
            if (errno == EINTR)
                continue;
            return FileSystem::systemFailure(errno);
        }
        data += written;
        size -= written;
        m_written += written;
    }
#ifdef Q_OS_LINUX
    // Small files are left to the flush, which merges them into fewer writes.
    constexpr qint64 WritebackStep = 8 << 20;
    // With writes of 3 MiB, nothing is started at 3 and 6 MiB; at 9 MiB the whole range from 0 is,
    // and the next one begins at 9 MiB. A single write of 20 MiB starts one range of 20 MiB.
    if (m_written - m_writebackFrom >= WritebackStep) {
        ::sync_file_range(m_fd, m_writebackFrom, m_written - m_writebackFrom,
                          SYNC_FILE_RANGE_WRITE);
        m_writebackFrom = m_written;
    }
#endif
    return {};
}

Result<void> NewFile::setModified(qint64 secsSinceEpoch)
{
    // UTIME_OMIT leaves the access time alone. A later write would set the modification time anew,
    // so this belongs after the last write, and before close(), which gives up the descriptor.
    const timespec times[2] = {{0, UTIME_OMIT}, {time_t(secsSinceEpoch), 0}};
    if (::futimens(m_fd, times))
        return FileSystem::systemFailure(errno);
    return {};
}

Result<void> NewFile::close(Writeback writeback)
{
#ifdef Q_OS_LINUX
    // A length of 0 means up to the end of the file, so this covers everything still cached,
    // including a tail shorter than the step in write().
    if (writeback == Writeback::Started)
        ::sync_file_range(m_fd, 0, 0, SYNC_FILE_RANGE_WRITE);
#else
    Q_UNUSED(writeback);
#endif
    const int result = ::close(m_fd);
    // Forgotten even when closing failed: Linux has released the number by then, and closing it
    // again in release() could hit a file that another thread has opened since.
    m_fd = -1;
    if (result)
        return FileSystem::systemFailure(errno);
    return {};
}

FolderHandle &FolderHandle::operator=(FolderHandle &&other) noexcept
{
    if (this != &other) {
        close();
        // The lock of tryLock() belongs to the open descriptor, so it moves along with it.
        m_fd = std::exchange(other.m_fd, -1);
        m_throughLink = other.m_throughLink;
    }
    return *this;
}

void FolderHandle::close()
{
    if (m_fd >= 0)
        ::close(m_fd);
    m_fd = -1;
}

// Opens a folder relative to `base`, a descriptor or AT_FDCWD.
Result<FolderLookup> FolderHandle::openAt(int base, const QByteArray &name, Links links)
{
    const bool refuseLink = links == Links::Refused;
    const int fd = ::openat(base, name.constData(),
                            O_RDONLY | O_DIRECTORY | O_CLOEXEC | (refuseLink ? O_NOFOLLOW : 0));
    if (fd >= 0) {
        FolderLookup lookup;
        lookup.folder.m_fd = fd;
        lookup.folder.m_throughLink = links == Links::Followed;
        return lookup;
    }
    // Kept, as the fstatat() below may change errno.
    const int code = errno;
    struct stat info;
    switch (code) {
    // A followed link that leads nowhere ends here too and counts as missing.
    case ENOENT:
        return FolderLookup();
    case ENOTDIR:
        // No folder, a link refused as one, or a folder above it is none: then it is missing.
        if (::fstatat(base, name.constData(), &info, AT_SYMLINK_NOFOLLOW))
            return FolderLookup();
        // A followed link that leads to a file is NotAFolder; only a refused one is ALink.
        return Failure{.kind = S_ISLNK(info.st_mode) && refuseLink ? Failure::Kind::ALink
                                                                   : Failure::Kind::NotAFolder};
    // Systems differ in whether they answer ENOTDIR or ELOOP to a refused link, so both are
    // handled. When links are followed, ELOOP means too many of them on the way, and the system's
    // own words are given.
    case ELOOP:
        if (refuseLink)
            return Failure{.kind = Failure::Kind::ALink};
        break;
    default:
        break;
    }
    return FileSystem::systemFailure(code);
}

Result<FolderLookup> FolderHandle::open(const QString &path, Links links)
{
    return openAt(AT_FDCWD, QFile::encodeName(path), links);
}

Result<FolderLookup> FolderHandle::openSubfolder(QStringView name) const
{
    return openAt(m_fd, nativeName(name), Links::Refused);
}

bool FolderHandle::isOpen() const
{
    return m_fd >= 0;
}

bool FolderHandle::isAt(const QString &path) const
{
    struct stat mine, there;
    const QByteArray native = QFile::encodeName(path);
    // A folder opened with links followed is looked up the same way again. Otherwise lstat() is
    // used, so that a link put in the folder's place does not pass for it: the link has an inode
    // of its own. If either lookup fails, the answer is false.
    return ::fstat(m_fd, &mine) == 0 &&
           (m_throughLink ? ::stat(native.constData(), &there)
                          : ::lstat(native.constData(), &there)) == 0 &&
           sameFile(mine, there);
}

bool FolderHandle::isAt(const FolderHandle &parent, QStringView name) const
{
    struct stat mine, there;
    return ::fstat(m_fd, &mine) == 0 &&
           ::fstatat(parent.m_fd, nativeName(name).constData(), &there, AT_SYMLINK_NOFOLLOW) == 0 &&
           sameFile(mine, there);
}

bool FolderHandle::isSameAs(const FolderHandle &other) const
{
    struct stat mine, theirs;
    return ::fstat(m_fd, &mine) == 0 && ::fstat(other.m_fd, &theirs) == 0 && sameFile(mine, theirs);
}

Result<FolderHandle::LockOutcome> FolderHandle::tryLock()
{
    // A lock on the folder's own descriptor, not a file: the folder is left as it is.
    for (;;) {
        // LOCK_NB answers at once instead of waiting. flock() ties the lock to the open
        // descriptor, not to the process, so a second handle opened on the same folder is refused
        // as well, while asking again through this one succeeds.
        if (::flock(m_fd, LOCK_EX | LOCK_NB) == 0)
            return LockOutcome::Taken;
        if (errno == EWOULDBLOCK)
            return LockOutcome::HeldByAnother;
        if (errno != EINTR)
            return FileSystem::systemFailure(errno);
    }
}

Result<FileStatus> FolderHandle::status(QStringView name) const
{
    struct stat info;
    // Without this, fstatat() on -1 would fail with EBADF, and a folder not made yet would look
    // like an error.
    if (!isOpen())
        return FileStatus();
    if (::fstatat(m_fd, nativeName(name).constData(), &info, AT_SYMLINK_NOFOLLOW)) {
        if (errno == ENOENT)
            return FileStatus();
        return FileSystem::systemFailure(errno);
    }
    return statusFrom(info);
}

Result<void> FolderHandle::visitNames(QStringView prefix,
                                      const std::function<void(const QString &)> &visit) const
{
    // A descriptor of its own, since closedir() closes the one it was given and m_fd must stay
    // open. A duplicate of m_fd would share its reading position, so a second visit would begin
    // where the first one ended.
    const int fd = ::openat(m_fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    DIR *folder = fd >= 0 ? ::fdopendir(fd) : nullptr;
    if (!folder) {
        const int code = errno;
        // When fdopendir() fails, the descriptor has not been taken over and is still to be closed
        // here.
        if (fd >= 0)
            ::close(fd);
        return FileSystem::systemFailure(code);
    }
    const auto closeFolder = qScopeGuard([folder] { ::closedir(folder); });
    // Compared as bytes first, so that a folder of a million files costs no million texts.
    const QByteArray start = nativeName(prefix);
    // readdir() returns null both at the end and on a failure, and only errno tells them apart. It
    // is cleared before each call, as `visit` may have left a value in it.
    errno = 0;
    while (const dirent *entry = ::readdir(folder)) {
        // The size is compared before first(), which must not ask for more bytes than there are.
        // The prefix "ab" lets "ABC.txt" through but not "a"; an empty prefix lets through
        // everything but "." and "..".
        const QByteArrayView name(entry->d_name);
        if (name != "." && name != ".." && name.size() >= start.size() &&
            name.first(start.size()).compare(start, Qt::CaseInsensitive) == 0)
            visit(QFile::decodeName(entry->d_name));
        errno = 0;
    }
    if (errno)
        return FileSystem::systemFailure(errno);
    return {};
}

Result<void> FolderHandle::createSubfolder(QStringView name) const
{
    // The process's umask narrows these permissions: with 022, 0777 becomes 0755.
    if (::mkdirat(m_fd, nativeName(name).constData(), 0777))
        return FileSystem::systemFailure(errno);
    return {};
}

bool FolderHandle::removeSubfolder(QStringView name) const
{
    return ::unlinkat(m_fd, nativeName(name).constData(), AT_REMOVEDIR) == 0;
}

Result<NewFile> FolderHandle::createFile(QStringView name, QStringView replaced) const
{
    struct stat old;
    // `old` is filled only when fstatat() succeeds, so it may be read only when `keep` is true. A
    // link or a folder called `replaced` has no permissions to pass on, and the new file is then
    // made as if nothing were replaced.
    const bool keep =
        !replaced.isEmpty() &&
        ::fstatat(m_fd, nativeName(replaced).constData(), &old, AT_SYMLINK_NOFOLLOW) == 0 &&
        S_ISREG(old.st_mode);
    // A file that replaces another is readable by nobody else until it has that file's
    // permissions.
    const QByteArray native = nativeName(name);
    // O_EXCL makes this fail when the name exists in any form, even as a link that leads nowhere,
    // so an existing file is never opened or emptied.
    const int fd =
        ::openat(m_fd, native.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                 keep ? 0600 : 0666);
    if (fd < 0)
        return FileSystem::systemFailure(errno);
    NewFile file;
    file.m_fd = fd;
    if (!keep)
        return file;
    // Only an id that differs is set, as -1 leaves the other alone: a new file of 1000:1000 that
    // replaces one of 1000:33 gets fchown(fd, -1, 33). The mask 07777 keeps the set-user,
    // set-group and sticky bits along with the permissions.
    struct stat mine;
    // The owner first: changing it clears the set-user and set-group bits.
    if (::fstat(fd, &mine) ||
        ((mine.st_uid != old.st_uid || mine.st_gid != old.st_gid) &&
         ::fchown(fd, mine.st_uid != old.st_uid ? old.st_uid : uid_t(-1),
                  mine.st_gid != old.st_gid ? old.st_gid : gid_t(-1))) ||
        ::fchmod(fd, old.st_mode & 07777)) {
        // Made first, as release() and unlinkat() may change errno. The kind becomes AccessNotKept
        // whatever went wrong; the code and the words still tell the cause.
        Failure failure = FileSystem::systemFailure(errno);
        failure.kind = Failure::Kind::AccessNotKept;
        // The unfinished file is closed and removed, so the name is free for another attempt.
        file.release();
        ::unlinkat(m_fd, native.constData(), 0);
        return failure;
    }
    return file;
}

// Whether the flags that chattr sets keep a file or a folder from being changed, as statx
// tells them: a rename cannot replace a file that is immutable or append-only, nor replace
// anything in a folder that is.
Result<void> FolderHandle::checkReplaceable(QStringView name) const
{
    struct statx file, folder;
    if (::statx(m_fd, nativeName(name).constData(), AT_SYMLINK_NOFOLLOW, 0, &file)) {
        // With no file there is nothing to replace, and the folder's flags are not asked for.
        if (errno == ENOENT)
            return {};
        return FileSystem::systemFailure(errno);
    }
    // A file system that does not know an attribute leaves it out of the mask. It then counts as
    // not set, so the check does not refuse files merely because nothing is known about them.
    auto has = [](const struct statx &info, quint64 attribute) {
        return (info.stx_attributes_mask & attribute) && (info.stx_attributes & attribute);
    };
    using enum Failure::Kind;
    if (has(file, STATX_ATTR_IMMUTABLE))
        return Failure{.kind = Immutable};
    if (has(file, STATX_ATTR_APPEND))
        return Failure{.kind = AppendOnly};
    // An empty name with AT_EMPTY_PATH asks about the descriptor itself, here the folder.
    if (::statx(m_fd, "", AT_EMPTY_PATH, 0, &folder))
        return FileSystem::systemFailure(errno);
    if (has(folder, STATX_ATTR_IMMUTABLE))
        return Failure{.kind = FolderImmutable};
    if (has(folder, STATX_ATTR_APPEND))
        return Failure{.kind = FolderAppendOnly};
    return {};
}

Result<FolderHandle::LinkOutcome> FolderHandle::linkFile(QStringView name,
                                                         QStringView newName) const
{
    // Flag 0 does not follow a link called `name`: the link itself gets the second name.
    if (::linkat(m_fd, nativeName(name).constData(), m_fd, nativeName(newName).constData(), 0) == 0)
        return LinkOutcome::Linked;
    switch (errno) {
    case ENOENT:
        return LinkOutcome::NoFile;
    // FAT and exFAT answer EPERM, and so does a file that protected_hardlinks keeps from being
    // linked by another user; a file with as many links as its file system allows, EMLINK.
    case EPERM:
    case EOPNOTSUPP:
    case EMLINK:
        return LinkOutcome::Unsupported;
    // A `newName` that exists already ends here with EEXIST, as linkat() replaces nothing.
    default:
        return FileSystem::systemFailure(errno);
    }
}

Result<void> FolderHandle::renameFile(QStringView from, QStringView to) const
{
    // A file that is open can still be replaced here, so nothing is waited for; programs that have
    // the old `to` open go on reading its old contents.
    if (::renameat(m_fd, nativeName(from).constData(), m_fd, nativeName(to).constData()))
        return FileSystem::systemFailure(errno);
    return {};
}

Result<FolderHandle::RenameOutcome> FolderHandle::renameToFreeName(QStringView from,
                                                                   QStringView to) const
{
#ifdef Q_OS_LINUX
    // The kernel checks the name and renames in one step. Asking status() first and then calling
    // renameFile() would leave a gap in which a file that appears as `to` would be overwritten.
    if (::renameat2(m_fd, nativeName(from).constData(), m_fd, nativeName(to).constData(),
                    RENAME_NOREPLACE) == 0)
        return RenameOutcome::Renamed;
    // EINVAL: a file system that cannot rename so.
    if (errno == EEXIST || errno == EINVAL)
        return RenameOutcome::NameTaken;
    return FileSystem::systemFailure(errno);
#else
    Q_UNUSED(from);
    Q_UNUSED(to);
    // Nothing is attempted here, so the caller always gets the answer for a name that is not free.
    return RenameOutcome::NameTaken;
#endif
}

bool FolderHandle::removeFile(QStringView name) const
{
    // A name that was already gone counts as removed, so removing it twice gives true both times.
    return ::unlinkat(m_fd, nativeName(name).constData(), 0) == 0 || errno == ENOENT;
}

Result<void> FolderHandle::flushFileSystem() const
{
#ifdef Q_OS_LINUX
    // syncfs() writes out only the file system that holds this folder, while sync() takes in all
    // of them.
    if (::syncfs(m_fd))
        return FileSystem::systemFailure(errno);
#else
    ::sync();
#endif
    return {};
}

Result<VolumeSpace> FolderHandle::space() const
{
    struct statvfs info;
    if (::fstatvfs(m_fd, &info))
        return FileSystem::systemFailure(errno);
    VolumeSpace space;
    // f_bavail leaves out the blocks reserved for the superuser, and the counts are in units of
    // f_frsize: 1000 blocks of 4096 bytes are 4096000 bytes. Both factors are widened before they
    // are multiplied.
    space.available = qint64(info.f_bavail) * qint64(info.f_frsize);
    space.total = qint64(info.f_blocks) * qint64(info.f_frsize);
    space.blockSize = qint64(info.f_frsize);
    return space;
}

Result<quint64> FolderHandle::volume() const
{
    struct stat info;
    if (::fstat(m_fd, &info))
        return FileSystem::systemFailure(errno);
    return quint64(info.st_dev);
}

Result<FileStatus> FileSystem::statusOf(const QString &path)
{
    struct stat info;
    if (::stat(nativeName(path).constData(), &info)) {
        // The latter when a folder on the way is a file.
        if (errno == ENOENT || errno == ENOTDIR)
            return FileStatus();
        return systemFailure(errno);
    }
    // Links have been followed, so Other is left for devices, FIFOs and sockets.
    return statusFrom(info);
}

Qt::CaseSensitivity FileSystem::fileNameCaseSensitivity()
{
#ifdef Q_OS_MACOS
    return Qt::CaseInsensitive;
#else
    return Qt::CaseSensitive;
#endif
}

qsizetype FileSystem::pathLength(QStringView path)
{
    // In a UTF-8 locale "ação" has 4 characters but counts as 6, since ç and ã take two bytes
    // each.
    return nativeName(path).size();
}

qsizetype FileSystem::maxFilePathLength()
{
    return PATH_MAX - 1; // and its terminating zero
}

qsizetype FileSystem::maxFolderPathLength()
{
    return maxFilePathLength();
}

Failure FileSystem::systemFailure(int code)
{
    using enum Failure::Kind;
    // Not strerror(), which answers in the language of the process's locale.
    const char *words = ::strerrordesc_np(code);
    Failure failure{.reason =
                        words ? QString::fromLocal8Bit(words) : u"Unknown error %1"_s.arg(code),
                    .code = code,
                    .scope = Failure::Scope::Errno};
    // Codes that call for the same reaction share a kind, so callers need not know errno values.
    switch (code) {
    case ENOENT:
        failure.kind = NotFound;
        break;
    case EBUSY:
    case ETXTBSY:
        failure.kind = InUse;
        break;
    case EACCES:
    case EPERM:
        failure.kind = AccessDenied;
        break;
    case ENOSPC:
    case EDQUOT:
        failure.kind = NoSpace;
        break;
    case EOPNOTSUPP:
    case ENOSYS:
        failure.kind = NotSupported;
        break;
    // Any other code keeps the kind a Failure starts with; its number and words are still there.
    default:
        break;
    }
    return failure;
}
