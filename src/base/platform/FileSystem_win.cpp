#include "platform/FileSystem.h"

#include "platform/FileSystem_p.h"

#include <QCryptographicHash>
#include <QDir>

#include <windows.h>

#include <aclapi.h>
#include <winternl.h>

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <optional>
#include <utility>
#include <vector>

using namespace Qt::StringLiterals;

namespace {

// What a replacing file takes over of the attributes of the file it replaces. Read-only is
// left out: a read-only file cannot be replaced in the first place.
constexpr DWORD KeptAttributes = FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM |
                                 FILE_ATTRIBUTE_ARCHIVE | FILE_ATTRIBUTE_NOT_CONTENT_INDEXED;

constexpr ULONG ShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

// File times count 100 ns from 1601 UTC.
constexpr qint64 TicksPerSecond = 10'000'000;
constexpr qint64 SecondsFrom1601To1970 = 11'644'473'600;

std::wstring wide(const QString &text)
{
    return text.toStdWString();
}

bool isMissing(DWORD code)
{
    return code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND;
}

bool sameFile(HANDLE a, HANDLE b)
{
    FILE_ID_INFO x, y;
    return GetFileInformationByHandleEx(a, FileIdInfo, &x, sizeof x) &&
           GetFileInformationByHandleEx(b, FileIdInfo, &y, sizeof y) &&
           x.VolumeSerialNumber == y.VolumeSerialNumber &&
           std::memcmp(&x.FileId, &y.FileId, sizeof x.FileId) == 0;
}

// The attributes of an open file or folder.
std::optional<DWORD> attributesOf(HANDLE file)
{
    FILE_BASIC_INFO info;
    if (!GetFileInformationByHandleEx(file, FileBasicInfo, &info, sizeof info))
        return std::nullopt;
    return info.FileAttributes;
}

// Whether an open file or folder with these attributes leads to another place: a symbolic link
// (Windows' own or WSL's) or a junction, told by its reparse tag. Other reparse points, a file
// of Data Deduplication or a cloud placeholder, are the files and folders they stand for. One
// whose tag cannot be read counts as a link.
bool isLink(HANDLE file, DWORD attributes)
{
    constexpr DWORD WslSymbolicLinkTag = 0xA000001D; // IO_REPARSE_TAG_LX_SYMLINK
    if (!(attributes & FILE_ATTRIBUTE_REPARSE_POINT))
        return false;
    FILE_ATTRIBUTE_TAG_INFO info;
    if (!GetFileInformationByHandleEx(file, FileAttributeTagInfo, &info, sizeof info))
        return true;
    return info.ReparseTag == IO_REPARSE_TAG_SYMLINK ||
           info.ReparseTag == IO_REPARSE_TAG_MOUNT_POINT || info.ReparseTag == WslSymbolicLinkTag;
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

// A handle that is closed when it goes, or the system's error code (as GetLastError() gives
// it) when it could not be opened.
class OpenedHandle
{
public:
    explicit OpenedHandle(HANDLE handle) : m_handle(handle) {}
    explicit OpenedHandle(DWORD error) : m_error(error) {}
    ~OpenedHandle()
    {
        if (m_handle)
            CloseHandle(m_handle);
    }
    OpenedHandle(OpenedHandle &&other) noexcept
        : m_handle(std::exchange(other.m_handle, nullptr)), m_error(other.m_error)
    {}
    OpenedHandle(const OpenedHandle &) = delete;
    OpenedHandle &operator=(const OpenedHandle &) = delete;
    OpenedHandle &operator=(OpenedHandle &&) = delete;

    explicit operator bool() const { return m_handle != nullptr; }
    HANDLE get() const { return m_handle; }
    HANDLE release() { return std::exchange(m_handle, nullptr); }
    DWORD error() const { return m_error; }

private:
    HANDLE m_handle = nullptr;
    DWORD m_error = ERROR_SUCCESS;
};

// How openIn() opens a name: NtCreateFile's access, sharing, disposition and options.
struct Opening
{
    ACCESS_MASK access;
    ULONG share = ShareAll;
    ULONG disposition = FILE_OPEN;
    ULONG options = 0;
    ULONG attributes = FILE_ATTRIBUTE_NORMAL;
};

// Opens or creates `name` in the folder held by `folder`, relative to its handle, whatever the
// case of its letters, as Windows looks names up; the name itself, never where a link or a
// junction there leads. An empty name opens the folder again.
OpenedHandle openIn(HANDLE folder, QStringView name, const Opening &how)
{
    if (name.size() > 0x7fff)
        return OpenedHandle(DWORD(ERROR_FILENAME_EXCED_RANGE));
    UNICODE_STRING text;
    text.Buffer = reinterpret_cast<PWSTR>(const_cast<char16_t *>(name.utf16()));
    text.Length = text.MaximumLength = USHORT(name.size() * 2);
    OBJECT_ATTRIBUTES object;
    InitializeObjectAttributes(&object, &text, OBJ_CASE_INSENSITIVE, folder, nullptr);
    IO_STATUS_BLOCK io;
    HANDLE handle = nullptr;
    const NTSTATUS status = NtCreateFile(
        &handle, how.access | SYNCHRONIZE, &object, &io, nullptr, how.attributes, how.share,
        how.disposition, how.options | FILE_OPEN_REPARSE_POINT | FILE_SYNCHRONOUS_IO_NONALERT,
        nullptr, 0);
    if (!NT_SUCCESS(status))
        return OpenedHandle(DWORD(RtlNtStatusToDosError(status)));
    return OpenedHandle(handle);
}

// Gives the open file the name `name` in the folder held by `folder`, replacing a file of that
// name or not: FileRenameInformation as its new name, FileLinkInformation as a second one. The
// system's error code.
DWORD giveName(HANDLE file, FILE_INFORMATION_CLASS kind, HANDLE folder, QStringView name,
               bool replace)
{
    // FILE_LINK_INFORMATION has the same layout.
    const qsizetype bytes = name.size() * qsizetype(sizeof(WCHAR));
    // At least the size of the structure, which a short name ends inside of.
    std::vector<char> buffer(std::max(sizeof(FILE_RENAME_INFORMATION),
                                      offsetof(FILE_RENAME_INFORMATION, FileName) + size_t(bytes)));
    auto *info = reinterpret_cast<FILE_RENAME_INFORMATION *>(buffer.data());
    info->ReplaceIfExists = replace;
    info->RootDirectory = folder;
    info->FileNameLength = ULONG(bytes);
    std::memcpy(info->FileName, name.utf16(), size_t(bytes));
    IO_STATUS_BLOCK io;
    const NTSTATUS status = NtSetInformationFile(file, &io, info, ULONG(buffer.size()), kind);
    return NT_SUCCESS(status) ? ERROR_SUCCESS : DWORD(RtlNtStatusToDosError(status));
}

DWORD renameOnce(HANDLE folder, QStringView from, QStringView to, bool replace)
{
    const OpenedHandle file = openIn(folder, from, {DELETE});
    if (!file)
        return file.error();
    return giveName(file.get(), FileRenameInformation, folder, to, replace);
}

// Renames `from` to `to` in the folder held by `folder`, replacing what is called `to` or not.
// The system's error code. A virus scanner, the search indexer or a backup agent opens a file
// just written for a moment without sharing its deletion: a rename that meets such a hold is
// tried again, with growing waits, for about two seconds in all.
DWORD renameIn(HANDLE folder, QStringView from, QStringView to, bool replace)
{
    constexpr DWORD MaxWaitMs = 2000;
    DWORD code = renameOnce(folder, from, to, replace);
    for (DWORD wait = 25, waited = 0; code == ERROR_SHARING_VIOLATION && waited < MaxWaitMs;
         wait *= 2) {
        const DWORD now = std::min(wait, MaxWaitMs - waited);
        Sleep(now);
        waited += now;
        code = renameOnce(folder, from, to, replace);
    }
    return code;
}

// Marks the open file or empty folder for deletion when its last handle closes.
bool dispose(HANDLE file)
{
    FILE_DISPOSITION_INFO disposition{TRUE};
    return SetFileInformationByHandle(file, FileDispositionInfo, &disposition, sizeof disposition);
}

// The access list of a plain file that another is to replace, for that one to take over.
class AccessList
{
public:
    AccessList(HANDLE folder, QStringView name)
    {
        const OpenedHandle file = openIn(folder, name, {READ_CONTROL | FILE_READ_ATTRIBUTES});
        if (!file) {
            // A file that cannot be opened is not a missing one: its list would be lost.
            if (!isMissing(file.error()))
                m_error = file.error();
            return;
        }
        const std::optional<DWORD> attributes = attributesOf(file.get());
        if (attributes && !(*attributes & FILE_ATTRIBUTE_DIRECTORY) &&
            !isLink(file.get(), *attributes)) {
            m_attributes = *attributes & KeptAttributes;
            m_error = GetSecurityInfo(file.get(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION,
                                      nullptr, nullptr, &m_list, nullptr, &m_descriptor);
            SECURITY_DESCRIPTOR_CONTROL control = 0;
            DWORD revision = 0;
            if (m_descriptor && GetSecurityDescriptorControl(m_descriptor, &control, &revision))
                m_protected = control & SE_DACL_PROTECTED;
        }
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

Result<FolderLookup> FolderHandle::open(const QString &path, Links links)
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
        if (isMissing(code))
            return FolderLookup();
        return FileSystem::cannotOpen(int(code));
    }
    return adopt(handle);
}

// The folder of a handle just opened: refused when it is a link or no folder.
Result<FolderLookup> FolderHandle::adopt(void *handle)
{
    FolderLookup lookup;
    lookup.folder.m_handle = handle;
    const std::optional<DWORD> attributes = attributesOf(handle);
    if (!attributes)
        return FileSystem::cannotOpen(int(GetLastError()));
    if (isLink(handle, *attributes))
        return FileSystem::aLink();
    if (!(*attributes & FILE_ATTRIBUTE_DIRECTORY))
        return FileSystem::notAFolder();
    return lookup;
}

Result<FolderLookup> FolderHandle::openSubfolder(QStringView name) const
{
    OpenedHandle sub = openIn(m_handle, name,
                              {FILE_LIST_DIRECTORY | FILE_TRAVERSE | FILE_READ_ATTRIBUTES,
                               FILE_SHARE_READ | FILE_SHARE_WRITE});
    if (!sub) {
        if (isMissing(sub.error()))
            return FolderLookup();
        return FileSystem::cannotOpen(int(sub.error()));
    }
    return adopt(sub.release());
}

bool FolderHandle::isOpen() const
{
    return m_handle != nullptr;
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
    const OpenedHandle there = openIn(parent.m_handle, name, {FILE_READ_ATTRIBUTES});
    return there && sameFile(m_handle, there.get());
}

Result<FolderHandle::LockOutcome> FolderHandle::tryLock()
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
            return LockOutcome::HeldByAnother;
        return FileSystem::systemFailure(code);
    }
    if (code == ERROR_ALREADY_EXISTS) {
        CloseHandle(mutex);
        return LockOutcome::HeldByAnother;
    }
    m_lock = mutex;
    return LockOutcome::Taken;
}

Result<FileStatus> FolderHandle::status(QStringView name) const
{
    if (!isOpen())
        return FileStatus();
    const OpenedHandle file = openIn(m_handle, name, {FILE_READ_ATTRIBUTES});
    if (!file) {
        if (isMissing(file.error()))
            return FileStatus();
        return FileSystem::systemFailure(int(file.error()));
    }
    FILE_BASIC_INFO info;
    if (!GetFileInformationByHandleEx(file.get(), FileBasicInfo, &info, sizeof info))
        return FileSystem::systemFailure(int(GetLastError()));
    if (isLink(file.get(), info.FileAttributes))
        return FileStatus{FileStatus::Type::Other};
    if (info.FileAttributes & FILE_ATTRIBUTE_DIRECTORY)
        return FileStatus{FileStatus::Type::Folder};
    return FileStatus{FileStatus::Type::File,
                      info.LastWriteTime.QuadPart / TicksPerSecond - SecondsFrom1601To1970};
}

Result<void> FolderHandle::visitNames(QStringView prefix,
                                      const std::function<void(const QString &)> &visit) const
{
    // A handle of its own, whose place in the listing nothing else moves.
    const OpenedHandle folder =
        openIn(m_handle, {}, {FILE_LIST_DIRECTORY, ShareAll, FILE_OPEN, FILE_DIRECTORY_FILE});
    if (!folder)
        return FileSystem::systemFailure(int(folder.error()));
    std::vector<quint64> buffer(64 * 1024 / sizeof(quint64)); // aligned as the entries need
    for (FILE_INFO_BY_HANDLE_CLASS kind = FileFullDirectoryRestartInfo;;
         kind = FileFullDirectoryInfo) {
        if (!GetFileInformationByHandleEx(folder.get(), kind, buffer.data(),
                                          DWORD(buffer.size() * sizeof(quint64)))) {
            const DWORD code = GetLastError();
            // The latter for a folder with no entry at all, as the root of a volume can be.
            if (code == ERROR_NO_MORE_FILES || code == ERROR_FILE_NOT_FOUND)
                return {};
            return FileSystem::systemFailure(int(code));
        }
        for (const char *at = reinterpret_cast<const char *>(buffer.data());;) {
            const auto *entry = reinterpret_cast<const FILE_FULL_DIR_INFO *>(at);
            const QStringView name(reinterpret_cast<const char16_t *>(entry->FileName),
                                   qsizetype(entry->FileNameLength / sizeof(WCHAR)));
            if (name != u"." && name != u".." && name.startsWith(prefix, Qt::CaseInsensitive))
                visit(name.toString());
            if (entry->NextEntryOffset == 0)
                break;
            at += entry->NextEntryOffset;
        }
    }
}

Result<void> FolderHandle::createSubfolder(QStringView name) const
{
    const OpenedHandle made = openIn(m_handle, name,
                                     {FILE_LIST_DIRECTORY, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                      FILE_CREATE, FILE_DIRECTORY_FILE});
    if (!made)
        return FileSystem::systemFailure(int(made.error()));
    return {};
}

bool FolderHandle::removeSubfolder(QStringView name) const
{
    const OpenedHandle folder =
        openIn(m_handle, name, {DELETE, ShareAll, FILE_OPEN, FILE_DIRECTORY_FILE});
    return folder && dispose(folder.get());
}

Result<NewFile> FolderHandle::createFile(QStringView name, QStringView replaced) const
{
    std::optional<AccessList> old;
    if (!replaced.isEmpty()) {
        old.emplace(m_handle, replaced);
        if (old->error() != ERROR_SUCCESS)
            return FileSystem::systemFailure(int(old->error()));
        if (!old->found())
            old.reset();
    }
    // DELETE too, to take it back when it cannot have the old file's access list.
    OpenedHandle created =
        openIn(m_handle, name,
               {GENERIC_WRITE | WRITE_DAC | DELETE, 0, FILE_CREATE, FILE_NON_DIRECTORY_FILE,
                old ? old->attributes() : DWORD(FILE_ATTRIBUTE_NORMAL)});
    if (!created)
        return FileSystem::systemFailure(int(created.error()));
    if (old) {
        if (const DWORD code = old->giveTo(created.get()); code != ERROR_SUCCESS) {
            dispose(created.get());
            return FileSystem::systemFailure(int(code));
        }
    }
    NewFile file;
    file.m_handle = created.release();
    return file;
}

Result<void> FolderHandle::checkReplaceable(QStringView name) const
{
    const OpenedHandle file = openIn(m_handle, name, {FILE_READ_ATTRIBUTES});
    if (!file)
        return {};
    // Windows refuses to replace it; a link made to it could not be removed either.
    if (attributesOf(file.get()).value_or(0) & FILE_ATTRIBUTE_READONLY)
        return Failure{u"it is read-only"_s};
    // Replacing it needs what this asks for: the right to delete it, shared with everyone.
    const OpenedHandle deletable = openIn(m_handle, name, {DELETE});
    if (!deletable) {
        const DWORD code = deletable.error();
        if (code == ERROR_SHARING_VIOLATION)
            return Failure{u"another program has it open (%1)"_s.arg(
                FileSystem::systemFailure(int(code)).reason)};
        return FileSystem::systemFailure(int(code));
    }
    return {};
}

Result<FolderHandle::LinkOutcome> FolderHandle::linkFile(QStringView name,
                                                         QStringView newName) const
{
    const OpenedHandle file = openIn(m_handle, name, {FILE_WRITE_ATTRIBUTES});
    if (!file) {
        if (isMissing(file.error()))
            return LinkOutcome::NoFile;
        return FileSystem::systemFailure(int(file.error()));
    }
    if (const DWORD code = giveName(file.get(), FileLinkInformation, m_handle, newName, false);
        code != ERROR_SUCCESS)
        return FileSystem::systemFailure(int(code));
    return LinkOutcome::Linked;
}

Result<void> FolderHandle::renameFile(QStringView from, QStringView to) const
{
    if (const DWORD code = renameIn(m_handle, from, to, true); code != ERROR_SUCCESS)
        return FileSystem::systemFailure(int(code));
    return {};
}

Result<FolderHandle::RenameOutcome> FolderHandle::renameToFreeName(QStringView from,
                                                                   QStringView to) const
{
    const DWORD code = renameIn(m_handle, from, to, false);
    if (code == ERROR_SUCCESS)
        return RenameOutcome::Renamed;
    if (code == ERROR_ALREADY_EXISTS || code == ERROR_FILE_EXISTS)
        return RenameOutcome::NameTaken;
    return FileSystem::systemFailure(int(code));
}

bool FolderHandle::removeFile(QStringView name) const
{
    const OpenedHandle file =
        openIn(m_handle, name, {DELETE, ShareAll, FILE_OPEN, FILE_NON_DIRECTORY_FILE});
    return file && dispose(file.get());
}

Result<void> FolderHandle::flushFileSystem() const
{
    return {};
}

Result<VolumeSpace> FolderHandle::space() const
{
    FILE_FS_FULL_SIZE_INFORMATION info;
    IO_STATUS_BLOCK io;
    const NTSTATUS status =
        NtQueryVolumeInformationFile(m_handle, &io, &info, sizeof info, FileFsFullSizeInformation);
    if (!NT_SUCCESS(status))
        return FileSystem::systemFailure(int(RtlNtStatusToDosError(status)));
    const qint64 unit = qint64(info.SectorsPerAllocationUnit) * qint64(info.BytesPerSector);
    VolumeSpace space;
    space.available = info.CallerAvailableAllocationUnits.QuadPart * unit;
    space.total = info.TotalAllocationUnits.QuadPart * unit;
    space.blockSize = unit;
    return space;
}

Result<quint64> FolderHandle::volume() const
{
    BY_HANDLE_FILE_INFORMATION info;
    if (!GetFileInformationByHandle(m_handle, &info))
        return FileSystem::systemFailure(GetLastError());
    return quint64(info.dwVolumeSerialNumber);
}

Result<FileStatus> FileSystem::statusOf(const QString &path)
{
    WIN32_FILE_ATTRIBUTE_DATA info;
    if (!GetFileAttributesExW(wide(QDir::toNativeSeparators(path)).c_str(), GetFileExInfoStandard,
                              &info)) {
        const DWORD code = GetLastError();
        if (isMissing(code))
            return FileStatus();
        return systemFailure(int(code));
    }
    if (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)
        return FileStatus{FileStatus::Type::Folder};
    const qint64 ticks = qint64(quint64(info.ftLastWriteTime.dwHighDateTime) << 32 |
                                info.ftLastWriteTime.dwLowDateTime);
    return FileStatus{FileStatus::Type::File, ticks / TicksPerSecond - SecondsFrom1601To1970};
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
    // Not a limit of the tool's own calls, which make folders through their parent's handle,
    // but of other programs': theirs keep room for a file name of 8 and 3 characters with its dot.
    return MAX_PATH - 12 - 1;
}
