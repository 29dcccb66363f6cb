#include "platform/FileSystem.h"

#include "platform/FileSystem_p.h"

#include <QCryptographicHash>
#include <QDir>
#include <QScopeGuard>

#include <windows.h>

#include <aclapi.h>

#include <algorithm>
#include <optional>
#include <utility>

using namespace Qt::StringLiterals;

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

// The access list of a plain file that another is to replace, for that one to take over.
class AccessList
{
public:
    explicit AccessList(const QString &path)
    {
        HANDLE file = CreateFileW(wide(path).c_str(), READ_CONTROL | FILE_READ_ATTRIBUTES,
                                  FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                  OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
        if (file == INVALID_HANDLE_VALUE)
            return;
        BY_HANDLE_FILE_INFORMATION info;
        if (GetFileInformationByHandle(file, &info) &&
            !(info.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT))) {
            m_attributes = info.dwFileAttributes & KeptAttributes;
            m_error = GetSecurityInfo(file, SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr,
                                      nullptr, &m_list, nullptr, &m_descriptor);
            SECURITY_DESCRIPTOR_CONTROL control = 0;
            DWORD revision = 0;
            if (m_descriptor && GetSecurityDescriptorControl(m_descriptor, &control, &revision))
                m_protected = control & SE_DACL_PROTECTED;
        }
        CloseHandle(file);
    }
    ~AccessList() { LocalFree(m_descriptor); }
    AccessList(const AccessList &) = delete;
    AccessList &operator=(const AccessList &) = delete;

    bool found() const { return m_descriptor || m_error != ERROR_SUCCESS; }
    DWORD error() const { return m_error; }
    DWORD attributes() const { return m_attributes ? m_attributes : FILE_ATTRIBUTE_NORMAL; }

    // The old file's explicit entries; the inherited ones come from the folder, the same for
    // both, unless the old file's list was protected from inheriting.
    DWORD giveTo(HANDLE file) const
    {
        return SetSecurityInfo(file, SE_FILE_OBJECT,
                               DACL_SECURITY_INFORMATION |
                                   (m_protected ? PROTECTED_DACL_SECURITY_INFORMATION
                                                : UNPROTECTED_DACL_SECURITY_INFORMATION),
                               nullptr, nullptr, m_list, nullptr);
    }

private:
    PACL m_list = nullptr;
    PSECURITY_DESCRIPTOR m_descriptor = nullptr;
    DWORD m_error = ERROR_SUCCESS;
    DWORD m_attributes = 0;
    bool m_protected = false;
};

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

Result<void> NewFile::write(const char *data, qint64 size)
{
    while (size > 0) {
        DWORD written = 0;
        const auto chunk = DWORD(std::min<qint64>(size, qint64(1) << 30));
        if (!WriteFile(m_handle, data, chunk, &written, nullptr))
            return FileSystem::systemFailure(GetLastError());
        data += written;
        size -= written;
    }
    return {};
}

Result<void> NewFile::setModified(qint64 secsSinceEpoch)
{
    constexpr qint64 TicksPerSecond = 10'000'000;
    constexpr qint64 SecondsFrom1601To1970 = 11'644'473'600;
    const auto ticks = quint64((secsSinceEpoch + SecondsFrom1601To1970) * TicksPerSecond);
    FILETIME time;
    time.dwLowDateTime = DWORD(ticks);
    time.dwHighDateTime = DWORD(ticks >> 32);
    if (!SetFileTime(m_handle, nullptr, nullptr, &time))
        return FileSystem::systemFailure(GetLastError());
    return {};
}

Result<void> NewFile::close(Writeback)
{
    const bool flushed = FlushFileBuffers(m_handle);
    const DWORD code = GetLastError();
    const bool closed = CloseHandle(m_handle);
    m_handle = nullptr;
    if (!flushed)
        return FileSystem::systemFailure(code);
    if (!closed)
        return FileSystem::systemFailure(GetLastError());
    return {};
}

FolderHandle &FolderHandle::operator=(FolderHandle &&other) noexcept
{
    if (this != &other) {
        close();
        m_handle = std::exchange(other.m_handle, nullptr);
        m_lock = std::exchange(other.m_lock, nullptr);
        m_path = std::move(other.m_path);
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

Result<std::optional<FolderHandle>> FolderHandle::open(const QString &path, Links links)
{
    QString native = QDir::toNativeSeparators(QDir::cleanPath(path));
    if (native.endsWith(u'\\'))
        native.chop(1);
    // "C:" alone would be the current folder of drive C:.
    const QString opened = native.endsWith(u':') ? native + u'\\' : native;
    // Without FILE_SHARE_DELETE nobody can rename or delete the folder while it is open.
    const DWORD flags =
        FILE_FLAG_BACKUP_SEMANTICS | (links == Links::Refused ? FILE_FLAG_OPEN_REPARSE_POINT : 0);
    HANDLE handle =
        CreateFileW(wide(opened).c_str(),
                    FILE_LIST_DIRECTORY | FILE_TRAVERSE | FILE_READ_ATTRIBUTES | SYNCHRONIZE,
                    FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, flags, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        const DWORD code = GetLastError();
        if (code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND)
            return std::optional<FolderHandle>();
        return FileSystem::cannotOpen(code);
    }
    FolderHandle folder;
    folder.m_handle = handle;
    folder.m_path = native;
    BY_HANDLE_FILE_INFORMATION info;
    if (!GetFileInformationByHandle(handle, &info))
        return FileSystem::cannotOpen(GetLastError());
    if (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT)
        return FileSystem::aLink();
    if (!(info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY))
        return FileSystem::notAFolder();
    return std::optional<FolderHandle>(std::move(folder));
}

Result<std::optional<FolderHandle>> FolderHandle::openSubfolder(QStringView name) const
{
    return open(pathOf(name), Links::Refused);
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

Result<bool> FolderHandle::tryLock()
{
    const QString finalPath = finalPathOf(m_handle);
    if (finalPath.isEmpty())
        return FileSystem::systemFailure(GetLastError());
    // A named object, not a file: the folder is left as it is. Global, so that runs in two
    // sessions of one machine see each other.
    const QByteArray digest =
        QCryptographicHash::hash(finalPath.toCaseFolded().toUtf8(), QCryptographicHash::Sha256)
            .toHex();
    const QString name = u"Global\\AtualizadorLUMEDA-"_s + QString::fromLatin1(digest);
    HANDLE mutex = CreateMutexW(nullptr, FALSE, wide(name).c_str());
    const DWORD code = GetLastError();
    if (!mutex) {
        // Made by a run of another user, whose object this user may not open.
        if (code == ERROR_ACCESS_DENIED)
            return false;
        return FileSystem::systemFailure(code);
    }
    if (code == ERROR_ALREADY_EXISTS) {
        CloseHandle(mutex);
        return false;
    }
    m_lock = mutex;
    return true;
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

Result<void> FolderHandle::visitNames(QStringView prefix,
                                      const std::function<void(const QString &)> &visit) const
{
    WIN32_FIND_DATAW data;
    const QString pattern = prefix + u'*';
    HANDLE search = FindFirstFileExW(wide(pathOf(pattern)).c_str(), FindExInfoBasic, &data,
                                     FindExSearchNameMatch, nullptr, 0);
    if (search == INVALID_HANDLE_VALUE) {
        const DWORD code = GetLastError();
        if (code == ERROR_FILE_NOT_FOUND)
            return {};
        return FileSystem::systemFailure(code);
    }
    const auto closeSearch = qScopeGuard([search] { FindClose(search); });
    do {
        const QString name = QString::fromWCharArray(data.cFileName);
        if (name != u"." && name != u".." && name.startsWith(prefix, Qt::CaseInsensitive))
            visit(name);
    } while (FindNextFileW(search, &data));
    return {};
}

Result<void> FolderHandle::createSubfolder(QStringView name) const
{
    if (!CreateDirectoryW(wide(pathOf(name)).c_str(), nullptr))
        return FileSystem::systemFailure(GetLastError());
    return {};
}

bool FolderHandle::removeSubfolder(QStringView name) const
{
    return RemoveDirectoryW(wide(pathOf(name)).c_str());
}

Result<NewFile> FolderHandle::createFile(QStringView name, QStringView replaced) const
{
    std::optional<AccessList> old;
    if (!replaced.isEmpty()) {
        old.emplace(pathOf(replaced));
        if (old->error() != ERROR_SUCCESS)
            return FileSystem::systemFailure(old->error());
        if (!old->found())
            old.reset();
    }
    const std::wstring path = wide(pathOf(name));
    HANDLE handle = CreateFileW(path.c_str(), GENERIC_WRITE | WRITE_DAC, 0, nullptr, CREATE_NEW,
                                old ? old->attributes() : DWORD(FILE_ATTRIBUTE_NORMAL), nullptr);
    if (handle == INVALID_HANDLE_VALUE)
        return FileSystem::systemFailure(GetLastError());
    NewFile file;
    file.m_handle = handle;
    if (old) {
        if (const DWORD code = old->giveTo(handle); code != ERROR_SUCCESS) {
            file.release();
            DeleteFileW(path.c_str());
            return FileSystem::systemFailure(code);
        }
    }
    return file;
}

Result<void> FolderHandle::checkReplaceable(QStringView name) const
{
    const std::wstring path = wide(pathOf(name));
    const DWORD attributes = GetFileAttributesW(path.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES)
        return {};
    // Windows refuses to replace it; a link made to it could not be removed either.
    if (attributes & FILE_ATTRIBUTE_READONLY)
        return Failure{u"it is read-only"_s};
    // Replacing it needs what this asks for: the right to delete it, shared with everyone.
    HANDLE file =
        CreateFileW(path.c_str(), DELETE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                    nullptr, OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        const DWORD code = GetLastError();
        if (code == ERROR_SHARING_VIOLATION)
            return Failure{
                u"another program has it open (%1)"_s.arg(FileSystem::systemFailure(code).reason)};
        return FileSystem::systemFailure(code);
    }
    CloseHandle(file);
    return {};
}

Result<bool> FolderHandle::linkFile(QStringView name, QStringView newName) const
{
    if (CreateHardLinkW(wide(pathOf(newName)).c_str(), wide(pathOf(name)).c_str(), nullptr))
        return true;
    const DWORD code = GetLastError();
    if (code == ERROR_FILE_NOT_FOUND)
        return false;
    return FileSystem::systemFailure(code);
}

Result<void> FolderHandle::renameFile(QStringView from, QStringView to) const
{
    if (!MoveFileExW(wide(pathOf(from)).c_str(), wide(pathOf(to)).c_str(),
                     MOVEFILE_REPLACE_EXISTING))
        return FileSystem::systemFailure(GetLastError());
    return {};
}

Result<bool> FolderHandle::renameToFreeName(QStringView from, QStringView to) const
{
    if (MoveFileExW(wide(pathOf(from)).c_str(), wide(pathOf(to)).c_str(), 0))
        return true;
    const DWORD code = GetLastError();
    if (code == ERROR_ALREADY_EXISTS || code == ERROR_FILE_EXISTS)
        return false;
    return FileSystem::systemFailure(code);
}

bool FolderHandle::removeFile(QStringView name) const
{
    return DeleteFileW(wide(pathOf(name)).c_str());
}

Result<void> FolderHandle::flushFileSystem() const
{
    return {};
}

Result<VolumeSpace> FolderHandle::space() const
{
    ULARGE_INTEGER available, total;
    if (!GetDiskFreeSpaceExW(wide(m_path + u'\\').c_str(), &available, &total, nullptr))
        return FileSystem::systemFailure(GetLastError());
    VolumeSpace space;
    space.available = qint64(available.QuadPart);
    space.total = qint64(total.QuadPart);
    return space;
}

Result<quint64> FolderHandle::volume() const
{
    BY_HANDLE_FILE_INFORMATION info;
    if (!GetFileInformationByHandle(m_handle, &info))
        return FileSystem::systemFailure(GetLastError());
    return quint64(info.dwVolumeSerialNumber);
}

Qt::CaseSensitivity FileSystem::fileNameCaseSensitivity()
{
    return Qt::CaseInsensitive;
}

qsizetype FileSystem::pathLength(QStringView path)
{
    return path.size();
}

qsizetype FileSystem::maxFilePathLength()
{
    return MAX_PATH - 1; // and its terminating zero
}

qsizetype FileSystem::maxFolderPathLength()
{
    // CreateDirectoryW keeps room for a file name of 8 and 3 characters with its dot.
    return MAX_PATH - 12 - 1;
}
