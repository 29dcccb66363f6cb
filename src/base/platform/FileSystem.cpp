#include "FileSystem.h"

#include <QDir>
#include <QFile>

#include <utility>

#ifdef Q_OS_WIN
#include <QCryptographicHash>

#include <windows.h>

#include <aclapi.h>
#else
#include <algorithm>
#include <cerrno>
#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>
#endif

namespace {

template <typename Code> bool failWith(QString *error, Code code)
{
    *error = qt_error_string(int(code));
    return false;
}

} // namespace

NewFile::~NewFile()
{
    release();
}

NewFile::NewFile(NewFile &&other) noexcept
{
    *this = std::move(other);
}

FolderHandle::~FolderHandle()
{
    close();
}

FolderHandle::FolderHandle(Failure failure, QString error)
    : m_failure(failure), m_error(std::move(error))
{}

FolderHandle::FolderHandle(FolderHandle &&other) noexcept
{
    *this = std::move(other);
}

#ifdef Q_OS_WIN

namespace {

// What a replacing file takes over of the attributes of the file it replaces. Read-only is
// left out: a read-only file cannot be replaced in the first place.
constexpr DWORD KeptAttributes = FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM |
                                 FILE_ATTRIBUTE_ARCHIVE | FILE_ATTRIBUTE_NOT_CONTENT_INDEXED;

std::wstring wide(const QString &text)
{
    return text.toStdWString();
}

bool sameFile(HANDLE a, HANDLE b)
{
    BY_HANDLE_FILE_INFORMATION x, y;
    return GetFileInformationByHandle(a, &x) && GetFileInformationByHandle(b, &y) &&
           x.dwVolumeSerialNumber == y.dwVolumeSerialNumber &&
           x.nFileIndexHigh == y.nFileIndexHigh && x.nFileIndexLow == y.nFileIndexLow;
}

// The final path of an open folder, the same however the folder was reached.
QString finalPathOf(HANDLE handle)
{
    for (const DWORD volumeName : {DWORD(VOLUME_NAME_GUID), DWORD(VOLUME_NAME_DOS)}) {
        const DWORD length =
            GetFinalPathNameByHandleW(handle, nullptr, 0, FILE_NAME_NORMALIZED | volumeName);
        if (length == 0)
            continue;
        std::wstring path(length, L'\0');
        const DWORD written = GetFinalPathNameByHandleW(handle, path.data(), length,
                                                        FILE_NAME_NORMALIZED | volumeName);
        if (written > 0 && written < length)
            return QString::fromWCharArray(path.data(), int(written));
    }
    return {};
}

} // namespace

void NewFile::release()
{
    if (m_handle)
        CloseHandle(m_handle);
    m_handle = nullptr;
}

NewFile &NewFile::operator=(NewFile &&other) noexcept
{
    if (this != &other) {
        release();
        m_handle = std::exchange(other.m_handle, nullptr);
    }
    return *this;
}

bool NewFile::isOpen() const
{
    return m_handle != nullptr;
}

bool NewFile::write(const char *data, qint64 size, QString *error)
{
    while (size > 0) {
        DWORD written = 0;
        const auto chunk = DWORD(std::min<qint64>(size, qint64(1) << 30));
        if (!WriteFile(m_handle, data, chunk, &written, nullptr))
            return failWith(error, GetLastError());
        data += written;
        size -= written;
    }
    return true;
}

bool NewFile::setModified(qint64 secsSinceEpoch, QString *error)
{
    constexpr qint64 TicksPerSecond = 10'000'000;
    constexpr qint64 SecondsFrom1601To1970 = 11'644'473'600;
    const auto ticks = quint64((secsSinceEpoch + SecondsFrom1601To1970) * TicksPerSecond);
    FILETIME time;
    time.dwLowDateTime = DWORD(ticks);
    time.dwHighDateTime = DWORD(ticks >> 32);
    if (!SetFileTime(m_handle, nullptr, nullptr, &time))
        return failWith(error, GetLastError());
    return true;
}

bool NewFile::close(QString *error)
{
    const bool flushed = FlushFileBuffers(m_handle);
    const DWORD code = GetLastError();
    const bool closed = CloseHandle(m_handle);
    m_handle = nullptr;
    if (!flushed)
        return failWith(error, code);
    if (!closed)
        return failWith(error, GetLastError());
    return true;
}

FolderHandle &FolderHandle::operator=(FolderHandle &&other) noexcept
{
    if (this != &other) {
        close();
        m_handle = std::exchange(other.m_handle, nullptr);
        m_lock = std::exchange(other.m_lock, nullptr);
        m_path = std::move(other.m_path);
        m_failure = std::exchange(other.m_failure, Failure::Missing);
        m_error = std::move(other.m_error);
    }
    return *this;
}

void FolderHandle::close()
{
    if (m_lock)
        CloseHandle(m_lock);
    if (m_handle)
        CloseHandle(m_handle);
    m_lock = nullptr;
    m_handle = nullptr;
}

FolderHandle FolderHandle::open(const QString &path, bool refuseLink)
{
    QString native = QDir::toNativeSeparators(QDir::cleanPath(path));
    if (native.endsWith(u'\\'))
        native.chop(1);
    // "C:" alone would be the current folder of drive C:.
    const QString opened = native.endsWith(u':') ? native + u'\\' : native;
    // Without FILE_SHARE_DELETE nobody can rename or delete the folder while it is open.
    const DWORD flags =
        FILE_FLAG_BACKUP_SEMANTICS | (refuseLink ? FILE_FLAG_OPEN_REPARSE_POINT : 0);
    HANDLE handle =
        CreateFileW(wide(opened).c_str(),
                    FILE_LIST_DIRECTORY | FILE_TRAVERSE | FILE_READ_ATTRIBUTES | SYNCHRONIZE,
                    FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, flags, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        const DWORD code = GetLastError();
        const bool missing = code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND;
        return {missing ? Failure::Missing : Failure::Other, qt_error_string(int(code))};
    }
    BY_HANDLE_FILE_INFORMATION info;
    if (!GetFileInformationByHandle(handle, &info)) {
        const DWORD code = GetLastError();
        CloseHandle(handle);
        return {Failure::Other, qt_error_string(int(code))};
    }
    if (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) {
        CloseHandle(handle);
        return {Failure::Link, {}};
    }
    if (!(info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) {
        CloseHandle(handle);
        return {Failure::NotFolder, {}};
    }
    FolderHandle folder(Failure::None, {});
    folder.m_handle = handle;
    folder.m_path = native;
    return folder;
}

FolderHandle FolderHandle::openSubfolder(QStringView name) const
{
    return open(pathOf(name), true);
}

bool FolderHandle::isOpen() const
{
    return m_handle != nullptr;
}

QString FolderHandle::pathOf(QStringView name) const
{
    return m_path + u'\\' + name;
}

bool FolderHandle::isAt(const QString &path) const
{
    HANDLE other = CreateFileW(wide(QDir::toNativeSeparators(path)).c_str(), FILE_READ_ATTRIBUTES,
                               FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                               OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (other == INVALID_HANDLE_VALUE)
        return false;
    const bool same = sameFile(m_handle, other);
    CloseHandle(other);
    return same;
}

bool FolderHandle::isAt(const FolderHandle &parent, QStringView name) const
{
    return isAt(parent.pathOf(name));
}

FolderHandle::LockResult FolderHandle::lock(QString *error)
{
    const QString finalPath = finalPathOf(m_handle);
    if (finalPath.isEmpty()) {
        failWith(error, GetLastError());
        return LockResult::Failed;
    }
    // A named object, not a file: the folder is left as it is. Global, so that runs in two
    // sessions of one machine see each other.
    const QByteArray digest =
        QCryptographicHash::hash(finalPath.toCaseFolded().toUtf8(), QCryptographicHash::Sha256)
            .toHex();
    const QString name = QStringLiteral("Global\\AtualizadorLUMEDA-") + QString::fromLatin1(digest);
    HANDLE mutex = CreateMutexW(nullptr, FALSE, wide(name).c_str());
    const DWORD code = GetLastError();
    if (!mutex) {
        // Made by a run of another user, whose object this user may not open.
        if (code == ERROR_ACCESS_DENIED)
            return LockResult::Busy;
        failWith(error, code);
        return LockResult::Failed;
    }
    if (code == ERROR_ALREADY_EXISTS) {
        CloseHandle(mutex);
        return LockResult::Busy;
    }
    m_lock = mutex;
    return LockResult::Locked;
}

FileStatus FolderHandle::status(QStringView name) const
{
    if (!isOpen())
        return {};
    WIN32_FILE_ATTRIBUTE_DATA data;
    if (!GetFileAttributesExW(wide(pathOf(name)).c_str(), GetFileExInfoStandard, &data))
        return {};
    if (data.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT)
        return {FileStatus::Type::Other};
    if (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)
        return {FileStatus::Type::Folder};
    const quint64 ticks =
        quint64(data.ftLastWriteTime.dwHighDateTime) << 32 | data.ftLastWriteTime.dwLowDateTime;
    constexpr qint64 TicksPerSecond = 10'000'000;
    constexpr qint64 SecondsFrom1601To1970 = 11'644'473'600;
    return {FileStatus::Type::File, qint64(ticks / TicksPerSecond) - SecondsFrom1601To1970};
}

QStringList FolderHandle::entryNames(QStringView prefix, QString *error) const
{
    QStringList names;
    WIN32_FIND_DATAW data;
    const QString pattern = prefix + u'*';
    HANDLE search = FindFirstFileExW(wide(pathOf(pattern)).c_str(), FindExInfoBasic, &data,
                                     FindExSearchNameMatch, nullptr, 0);
    if (search == INVALID_HANDLE_VALUE) {
        failWith(error, GetLastError());
        return names;
    }
    do {
        const QString name = QString::fromWCharArray(data.cFileName);
        if (name != u"." && name != u".." && name.startsWith(prefix, Qt::CaseInsensitive))
            names.append(name);
    } while (FindNextFileW(search, &data));
    FindClose(search);
    return names;
}

bool FolderHandle::createSubfolder(QStringView name, QString *error) const
{
    if (!CreateDirectoryW(wide(pathOf(name)).c_str(), nullptr))
        return failWith(error, GetLastError());
    return true;
}

bool FolderHandle::removeSubfolder(QStringView name) const
{
    return RemoveDirectoryW(wide(pathOf(name)).c_str());
}

NewFile FolderHandle::createFile(QStringView name, QStringView replaced, QString *error) const
{
    DWORD attributes = FILE_ATTRIBUTE_NORMAL;
    PACL accessList = nullptr;
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    bool protectedList = false;
    if (!replaced.isEmpty()) {
        HANDLE old =
            CreateFileW(wide(pathOf(replaced)).c_str(), READ_CONTROL | FILE_READ_ATTRIBUTES,
                        FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                        OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
        BY_HANDLE_FILE_INFORMATION info;
        if (old != INVALID_HANDLE_VALUE && GetFileInformationByHandle(old, &info) &&
            !(info.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT))) {
            if (info.dwFileAttributes & KeptAttributes)
                attributes = info.dwFileAttributes & KeptAttributes;
            const DWORD code = GetSecurityInfo(old, SE_FILE_OBJECT, DACL_SECURITY_INFORMATION,
                                               nullptr, nullptr, &accessList, nullptr, &descriptor);
            if (code != ERROR_SUCCESS) {
                CloseHandle(old);
                failWith(error, code);
                return {};
            }
            SECURITY_DESCRIPTOR_CONTROL control = 0;
            DWORD revision = 0;
            GetSecurityDescriptorControl(descriptor, &control, &revision);
            protectedList = control & SE_DACL_PROTECTED;
        }
        if (old != INVALID_HANDLE_VALUE)
            CloseHandle(old);
    }
    const std::wstring path = wide(pathOf(name));
    HANDLE handle = CreateFileW(path.c_str(), GENERIC_WRITE | WRITE_DAC, 0, nullptr, CREATE_NEW,
                                attributes, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        failWith(error, GetLastError());
        LocalFree(descriptor);
        return {};
    }
    NewFile file;
    file.m_handle = handle;
    if (descriptor) {
        // The explicit entries of the old file's list; the inherited ones come from the folder,
        // the same for both, unless the old file's list was protected from inheriting.
        const DWORD code = SetSecurityInfo(
            handle, SE_FILE_OBJECT,
            DACL_SECURITY_INFORMATION | (protectedList ? PROTECTED_DACL_SECURITY_INFORMATION
                                                       : UNPROTECTED_DACL_SECURITY_INFORMATION),
            nullptr, nullptr, accessList, nullptr);
        LocalFree(descriptor);
        if (code != ERROR_SUCCESS) {
            file.release();
            DeleteFileW(path.c_str());
            failWith(error, code);
            return {};
        }
    }
    return file;
}

bool FolderHandle::linkFile(QStringView name, QStringView newName, bool *missing,
                            QString *error) const
{
    if (CreateHardLinkW(wide(pathOf(newName)).c_str(), wide(pathOf(name)).c_str(), nullptr))
        return true;
    const DWORD code = GetLastError();
    *missing = code == ERROR_FILE_NOT_FOUND;
    return failWith(error, code);
}

bool FolderHandle::renameFile(QStringView from, QStringView to, QString *error) const
{
    if (!MoveFileExW(wide(pathOf(from)).c_str(), wide(pathOf(to)).c_str(),
                     MOVEFILE_REPLACE_EXISTING))
        return failWith(error, GetLastError());
    return true;
}

bool FolderHandle::removeFile(QStringView name) const
{
    return DeleteFileW(wide(pathOf(name)).c_str());
}

bool FolderHandle::flushFileSystem(QString *) const
{
    return true;
}

bool FolderHandle::space(VolumeSpace *space, QString *error) const
{
    ULARGE_INTEGER available, total;
    if (!GetDiskFreeSpaceExW(wide(m_path + u'\\').c_str(), &available, &total, nullptr))
        return failWith(error, GetLastError());
    space->available = qint64(available.QuadPart);
    space->total = qint64(total.QuadPart);
    return true;
}

Qt::CaseSensitivity fileNameCaseSensitivity()
{
    return Qt::CaseInsensitive;
}

#else

namespace {

QByteArray nativeName(QStringView name)
{
    return name.toLocal8Bit();
}

bool sameFile(const struct stat &a, const struct stat &b)
{
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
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
    }
    return *this;
}

bool NewFile::isOpen() const
{
    return m_fd >= 0;
}

bool NewFile::write(const char *data, qint64 size, QString *error)
{
    while (size > 0) {
        const ssize_t written = ::write(m_fd, data, size_t(std::min<qint64>(size, 1 << 30)));
        if (written < 0) {
            if (errno == EINTR)
                continue;
            return failWith(error, errno);
        }
        data += written;
        size -= written;
    }
    return true;
}

bool NewFile::setModified(qint64 secsSinceEpoch, QString *error)
{
    const timespec times[2] = {{0, UTIME_OMIT}, {time_t(secsSinceEpoch), 0}};
    if (::futimens(m_fd, times))
        return failWith(error, errno);
    return true;
}

bool NewFile::close(QString *error)
{
#ifdef Q_OS_LINUX
    ::sync_file_range(m_fd, 0, 0, SYNC_FILE_RANGE_WRITE);
#endif
    const int result = ::close(m_fd);
    m_fd = -1;
    if (result)
        return failWith(error, errno);
    return true;
}

FolderHandle &FolderHandle::operator=(FolderHandle &&other) noexcept
{
    if (this != &other) {
        close();
        m_fd = std::exchange(other.m_fd, -1);
        m_throughLink = other.m_throughLink;
        m_failure = std::exchange(other.m_failure, Failure::Missing);
        m_error = std::move(other.m_error);
    }
    return *this;
}

void FolderHandle::close()
{
    if (m_fd >= 0)
        ::close(m_fd);
    m_fd = -1;
}

namespace {

// Opens a folder relative to `base`, a descriptor or AT_FDCWD; -1 on failure.
int openFolderAt(int base, const QByteArray &name, bool refuseLink, FolderHandle::Failure *failure,
                 int *code)
{
    using Failure = FolderHandle::Failure;
    const int fd = ::openat(base, name.constData(),
                            O_RDONLY | O_DIRECTORY | O_CLOEXEC | (refuseLink ? O_NOFOLLOW : 0));
    if (fd >= 0)
        return fd;
    *code = errno;
    struct stat info;
    switch (*code) {
    case ENOENT:
        *failure = Failure::Missing;
        break;
    case ENOTDIR:
        // No folder, a link refused as one, or a folder above it is none: then it is missing.
        if (::fstatat(base, name.constData(), &info, AT_SYMLINK_NOFOLLOW))
            *failure = Failure::Missing;
        else
            *failure = S_ISLNK(info.st_mode) && refuseLink ? Failure::Link : Failure::NotFolder;
        break;
    case ELOOP:
        *failure = refuseLink ? Failure::Link : Failure::Other;
        break;
    default:
        *failure = Failure::Other;
    }
    return -1;
}

} // namespace

FolderHandle FolderHandle::open(const QString &path, bool refuseLink)
{
    Failure failure = Failure::None;
    int code = 0;
    const int fd = openFolderAt(AT_FDCWD, QFile::encodeName(path), refuseLink, &failure, &code);
    if (fd < 0)
        return {failure, qt_error_string(code)};
    FolderHandle folder(Failure::None, {});
    folder.m_fd = fd;
    folder.m_throughLink = !refuseLink;
    return folder;
}

FolderHandle FolderHandle::openSubfolder(QStringView name) const
{
    Failure failure = Failure::None;
    int code = 0;
    const int fd = openFolderAt(m_fd, nativeName(name), true, &failure, &code);
    if (fd < 0)
        return {failure, qt_error_string(code)};
    FolderHandle folder(Failure::None, {});
    folder.m_fd = fd;
    return folder;
}

bool FolderHandle::isOpen() const
{
    return m_fd >= 0;
}

bool FolderHandle::isAt(const QString &path) const
{
    struct stat mine, there;
    const QByteArray native = QFile::encodeName(path);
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

FolderHandle::LockResult FolderHandle::lock(QString *error)
{
    // A lock on the folder's own descriptor, not a file: the folder is left as it is.
    for (;;) {
        if (::flock(m_fd, LOCK_EX | LOCK_NB) == 0)
            return LockResult::Locked;
        if (errno == EWOULDBLOCK)
            return LockResult::Busy;
        if (errno != EINTR) {
            failWith(error, errno);
            return LockResult::Failed;
        }
    }
}

FileStatus FolderHandle::status(QStringView name) const
{
    struct stat info;
    if (!isOpen() || ::fstatat(m_fd, nativeName(name).constData(), &info, AT_SYMLINK_NOFOLLOW))
        return {};
    if (S_ISDIR(info.st_mode))
        return {FileStatus::Type::Folder};
    if (!S_ISREG(info.st_mode))
        return {FileStatus::Type::Other};
    return {FileStatus::Type::File, qint64(info.st_mtime)};
}

QStringList FolderHandle::entryNames(QStringView prefix, QString *error) const
{
    QStringList names;
    const int fd = ::openat(m_fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    DIR *folder = fd >= 0 ? ::fdopendir(fd) : nullptr;
    if (!folder) {
        failWith(error, errno);
        if (fd >= 0)
            ::close(fd);
        return names;
    }
    // Compared as bytes first, so that a folder of a million files costs no million texts.
    const QByteArray start = nativeName(prefix).toLower();
    errno = 0;
    while (const dirent *entry = ::readdir(folder)) {
        const QByteArrayView name(entry->d_name);
        if (name.size() >= start.size() &&
            name.first(start.size()).compare(start, Qt::CaseInsensitive) == 0 && name != "." &&
            name != "..")
            names.append(QFile::decodeName(entry->d_name));
        errno = 0;
    }
    if (errno)
        failWith(error, errno);
    ::closedir(folder);
    return names;
}

bool FolderHandle::createSubfolder(QStringView name, QString *error) const
{
    if (::mkdirat(m_fd, nativeName(name).constData(), 0777))
        return failWith(error, errno);
    return true;
}

bool FolderHandle::removeSubfolder(QStringView name) const
{
    return ::unlinkat(m_fd, nativeName(name).constData(), AT_REMOVEDIR) == 0;
}

NewFile FolderHandle::createFile(QStringView name, QStringView replaced, QString *error) const
{
    struct stat old;
    const bool keep =
        !replaced.isEmpty() &&
        ::fstatat(m_fd, nativeName(replaced).constData(), &old, AT_SYMLINK_NOFOLLOW) == 0 &&
        S_ISREG(old.st_mode);
    // A file that replaces another is readable by nobody else until it has that file's
    // permissions.
    const QByteArray native = nativeName(name);
    const int fd =
        ::openat(m_fd, native.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                 keep ? 0600 : 0666);
    if (fd < 0) {
        failWith(error, errno);
        return {};
    }
    NewFile file;
    file.m_fd = fd;
    if (!keep)
        return file;
    struct stat mine;
    // The owner first: changing it clears the set-user and set-group bits.
    if (::fstat(fd, &mine) ||
        ((mine.st_uid != old.st_uid || mine.st_gid != old.st_gid) &&
         ::fchown(fd, mine.st_uid != old.st_uid ? old.st_uid : uid_t(-1),
                  mine.st_gid != old.st_gid ? old.st_gid : gid_t(-1))) ||
        ::fchmod(fd, old.st_mode & 07777)) {
        *error = QStringLiteral("it cannot be given the owner and permissions of the file it "
                                "replaces (%1)")
                     .arg(qt_error_string(errno));
        file.release();
        ::unlinkat(m_fd, native.constData(), 0);
        return {};
    }
    return file;
}

bool FolderHandle::linkFile(QStringView name, QStringView newName, bool *missing,
                            QString *error) const
{
    if (::linkat(m_fd, nativeName(name).constData(), m_fd, nativeName(newName).constData(), 0) == 0)
        return true;
    *missing = errno == ENOENT;
    return failWith(error, errno);
}

bool FolderHandle::renameFile(QStringView from, QStringView to, QString *error) const
{
    if (::renameat(m_fd, nativeName(from).constData(), m_fd, nativeName(to).constData()))
        return failWith(error, errno);
    return true;
}

bool FolderHandle::removeFile(QStringView name) const
{
    return ::unlinkat(m_fd, nativeName(name).constData(), 0) == 0;
}

bool FolderHandle::flushFileSystem(QString *error) const
{
#ifdef Q_OS_LINUX
    if (::syncfs(m_fd))
        return failWith(error, errno);
#else
    Q_UNUSED(error);
    ::sync();
#endif
    return true;
}

bool FolderHandle::space(VolumeSpace *space, QString *error) const
{
    struct statvfs info;
    if (::fstatvfs(m_fd, &info))
        return failWith(error, errno);
    space->available = qint64(info.f_bavail) * qint64(info.f_frsize);
    space->total = qint64(info.f_blocks) * qint64(info.f_frsize);
    space->blockSize = qint64(info.f_frsize);
    return true;
}

Qt::CaseSensitivity fileNameCaseSensitivity()
{
#ifdef Q_OS_MACOS
    return Qt::CaseInsensitive;
#else
    return Qt::CaseSensitive;
#endif
}

#endif
