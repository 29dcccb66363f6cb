#include "platform/FileSystem.h"

#include "platform/WindowsReplace.h"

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

// MinGW's headers declare these native calls and structures; the Windows SDK's leave them to
// the driver kit's. Declared here for a build with the SDK, as the driver kit has them.
#ifndef __MINGW32__
extern "C" {
typedef enum _FSINFOCLASS
{
    FileFsFullSizeInformation = 7,
} FS_INFORMATION_CLASS;
typedef struct _FILE_FS_FULL_SIZE_INFORMATION
{
    LARGE_INTEGER TotalAllocationUnits;
    LARGE_INTEGER CallerAvailableAllocationUnits;
    LARGE_INTEGER ActualAvailableAllocationUnits;
    ULONG SectorsPerAllocationUnit;
    ULONG BytesPerSector;
} FILE_FS_FULL_SIZE_INFORMATION;
NTSYSAPI NTSTATUS NTAPI NtQueryVolumeInformationFile(HANDLE file, PIO_STATUS_BLOCK io,
                                                     PVOID information, ULONG length,
                                                     FS_INFORMATION_CLASS kind);
}
#endif
#ifndef NT_SUCCESS
#define NT_SUCCESS(status) (NTSTATUS(status) >= 0)
#endif

namespace {

// The information classes of NtSetInformationFile that the code uses, by number: the SDK's
// FILE_INFORMATION_CLASS names only the first, and MinGW's ends before the newer ones.
enum class InformationClass : ULONG
{
    Rename = 10,        // FileRenameInformation
    Link = 11,          // FileLinkInformation
    DispositionEx = 64, // FileDispositionInformationEx
    RenameEx = 65,      // FileRenameInformationEx
};

// NtSetInformationFile, with the class as the number it is, which neither header's enumeration
// can hold: found in ntdll, always loaded, and called with that type.
NTSTATUS setInformation(HANDLE file, void *information, ULONG length, InformationClass kind)
{
    using Call = NTSTATUS(NTAPI *)(HANDLE, PIO_STATUS_BLOCK, PVOID, ULONG, ULONG);
    static const auto call = reinterpret_cast<Call>(reinterpret_cast<void *>(
        GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "NtSetInformationFile")));
    IO_STATUS_BLOCK io;
    return call(file, &io, information, length, ULONG(kind));
}

// FILE_RENAME_INFORMATION(_EX) and FILE_LINK_INFORMATION: the older classes read the flags'
// first byte as ReplaceIfExists.
struct NameInformation
{
    ULONG flags;
    HANDLE rootDirectory;
    ULONG fileNameLength;
    WCHAR fileName[1];
};
constexpr ULONG ReplaceIfExists = 0x1; // FILE_RENAME_FLAG_REPLACE_IF_EXISTS
constexpr ULONG PosixSemantics = 0x2;  // FILE_RENAME_FLAG_POSIX_SEMANTICS, and the disposition's

// FILE_DISPOSITION_INFORMATION(_EX): the older class reads the first byte as DeleteFile.
constexpr ULONG Delete = 0x1; // FILE_DISPOSITION_FLAG_DELETE

constexpr NTSTATUS SharingViolation = NTSTATUS(0xC0000043); // STATUS_SHARING_VIOLATION
constexpr NTSTATUS AccessDenied = NTSTATUS(0xC0000022);     // STATUS_ACCESS_DENIED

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

// The system's words for a Win32 error code: in English, as the boxes around them are, or where
// the system has no English words for it, in its own language.
QString messageOf(DWORD code)
{
    for (const DWORD language : {DWORD(MAKELANGID(LANG_ENGLISH, SUBLANG_ENGLISH_US)), DWORD(0)}) {
        wchar_t *text = nullptr;
        const DWORD length =
            FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM |
                               FORMAT_MESSAGE_IGNORE_INSERTS,
                           nullptr, code, language, reinterpret_cast<wchar_t *>(&text), 0, nullptr);
        if (length == 0)
            continue;
        const QString message = QString::fromWCharArray(text, int(length)).trimmed();
        LocalFree(text);
        return FileSystem::withoutFullStop(message);
    }
    return u"Unknown error 0x%1"_s.arg(code, 8, 16, QChar(u'0'));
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

// The failure of a native call, by its NTSTATUS: its kind and words are those of the Win32
// code it stands for.
Failure nativeFailure(NTSTATUS status)
{
    Failure failure = FileSystem::systemFailure(int(RtlNtStatusToDosError(status)));
    failure.code = qint64(quint32(status));
    failure.scope = Failure::Scope::NtStatus;
    return failure;
}

// A handle that is closed when it goes, or the system's status when it could not be opened.
class OpenedHandle
{
public:
    explicit OpenedHandle(HANDLE handle) : m_handle(handle) {}
    explicit OpenedHandle(NTSTATUS status) : m_status(status) {}
    ~OpenedHandle()
    {
        if (m_handle)
            CloseHandle(m_handle);
    }
    OpenedHandle(OpenedHandle &&other) noexcept
        : m_handle(std::exchange(other.m_handle, nullptr)), m_status(other.m_status)
    {}
    OpenedHandle(const OpenedHandle &) = delete;
    OpenedHandle &operator=(const OpenedHandle &) = delete;
    OpenedHandle &operator=(OpenedHandle &&) = delete;

    explicit operator bool() const { return m_handle != nullptr; }
    HANDLE get() const { return m_handle; }
    HANDLE release() { return std::exchange(m_handle, nullptr); }
    NTSTATUS status() const { return m_status; }
    // Only when it could not be opened.
    Failure failure() const { return nativeFailure(m_status); }
    bool missing() const { return isMissing(RtlNtStatusToDosError(m_status)); }

private:
    HANDLE m_handle = nullptr;
    NTSTATUS m_status = 0;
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
    constexpr NTSTATUS NameInvalid = NTSTATUS(0xC0000033); // STATUS_OBJECT_NAME_INVALID
    if (name.size() > 0x7fff)
        return OpenedHandle(NameInvalid);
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
        return OpenedHandle(status);
    return OpenedHandle(handle);
}

// Calls `attempt` again, with growing waits for about two seconds in all, for as long as it
// meets a sharing violation: a virus scanner, the search indexer or a backup agent opens a file
// just written for a moment without sharing it.
// `statusOf` tells the status of what an attempt gave.
template <typename Attempt, typename StatusOf>
auto waitingOutBriefHolds(const Attempt &attempt, const StatusOf &statusOf)
{
    constexpr DWORD MaxWaitMs = 2000;
    for (DWORD wait = 25, waited = 0;; wait *= 2) {
        auto answer = attempt();
        if (statusOf(answer) != SharingViolation || waited >= MaxWaitMs)
            return answer;
        const DWORD now = std::min(wait, MaxWaitMs - waited);
        Sleep(now);
        waited += now;
    }
}

// Gives the open file the name `name` in the folder held by `folder`: FileRenameInformation(Ex)
// as its new name, FileLinkInformation as a second one, with the class's flags. The status.
NTSTATUS giveName(HANDLE file, InformationClass kind, HANDLE folder, QStringView name, ULONG flags)
{
    const qsizetype bytes = name.size() * qsizetype(sizeof(WCHAR));
    // At least the size of the structure, which a short name ends inside of.
    std::vector<char> buffer(
        std::max(sizeof(NameInformation), offsetof(NameInformation, fileName) + size_t(bytes)));
    auto *info = reinterpret_cast<NameInformation *>(buffer.data());
    info->flags = flags;
    info->rootDirectory = folder;
    info->fileNameLength = ULONG(bytes);
    std::memcpy(info->fileName, name.utf16(), size_t(bytes));
    return setInformation(file, info, ULONG(buffer.size()), kind);
}

// What a rename answered: the status of opening the file to be renamed, or, once it was open,
// of the rename itself.
struct RenameAnswer
{
    NTSTATUS status;
    bool opened;
};

// Renames `from` to `to` in the folder held by `folder`, with the rename class and flags given.
RenameAnswer renameIn(HANDLE folder, QStringView from, QStringView to, InformationClass kind,
                      ULONG flags)
{
    return waitingOutBriefHolds(
        [&] {
            const OpenedHandle file = openIn(folder, from, {DELETE});
            if (!file)
                return RenameAnswer{file.status(), false};
            return RenameAnswer{giveName(file.get(), kind, folder, to, flags), true};
        },
        // Only the file to be renamed is waited for: a rename over a held file fails for good.
        [](const RenameAnswer &answer) { return answer.opened ? 0 : answer.status; });
}

// Opens `name` in the folder as asked, waiting out a brief hold of another program.
OpenedHandle openWaiting(HANDLE folder, QStringView name, const Opening &how)
{
    return waitingOutBriefHolds(
        [&] { return openIn(folder, name, how); },
        [](const OpenedHandle &opened) { return opened ? 0 : opened.status(); });
}

// Whether another program has `name` open, as a rename over it on the classic route would find.
bool heldByAnother(HANDLE folder, QStringView name)
{
    return openIn(folder, name, {DELETE, 0}).status() == SharingViolation;
}

// Marks the open file or empty folder for deletion when its last handle closes.
bool dispose(HANDLE file)
{
    FILE_DISPOSITION_INFO disposition{TRUE};
    return SetFileInformationByHandle(file, FileDispositionInfo, &disposition, sizeof disposition);
}

// Removes the name of the open file when this handle closes, whoever else has it open.
NTSTATUS disposeAtOnce(HANDLE file)
{
    ULONG flags = Delete | PosixSemantics;
    return setInformation(file, &flags, sizeof flags, InformationClass::DispositionEx);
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
            if (!file.missing())
                m_error = RtlNtStatusToDosError(file.status());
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
        m_posix = other.m_posix.exchange(0);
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
    m_posix = 0;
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
        return FileSystem::systemFailure(int(code));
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
        return FileSystem::systemFailure(int(GetLastError()));
    if (isLink(handle, *attributes))
        return Failure{.kind = Failure::Kind::ALink};
    if (!(*attributes & FILE_ATTRIBUTE_DIRECTORY))
        return Failure{.kind = Failure::Kind::NotAFolder};
    return lookup;
}

Result<FolderLookup> FolderHandle::openSubfolder(QStringView name) const
{
    OpenedHandle sub = openIn(m_handle, name,
                              {FILE_LIST_DIRECTORY | FILE_TRAVERSE | FILE_READ_ATTRIBUTES,
                               FILE_SHARE_READ | FILE_SHARE_WRITE});
    if (!sub) {
        if (sub.missing())
            return FolderLookup();
        return sub.failure();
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

bool FolderHandle::isSameAs(const FolderHandle &other) const
{
    return isOpen() && other.isOpen() && sameFile(m_handle, other.m_handle);
}

Result<FolderHandle::LockOutcome> FolderHandle::tryLock()
{
    const QString finalPath = finalPathOf(m_handle);
    if (finalPath.isEmpty())
        return FileSystem::systemFailure(int(GetLastError()));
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
        return FileSystem::systemFailure(int(code));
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
        if (file.missing())
            return FileStatus();
        return file.failure();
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
        return folder.failure();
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
        return made.failure();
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
        return created.failure();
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

bool FolderHandle::posixSemantics() const
{
    if (const quint8 known = m_posix.load(); known != 0)
        return known == 2;
    DWORD flags = 0;
    const bool read =
        GetVolumeInformationByHandleW(m_handle, nullptr, 0, nullptr, nullptr, &flags, nullptr, 0);
    const bool posix = WindowsReplace::routeOf(read ? std::optional<quint32>(flags)
                                                    : std::nullopt) == WindowsReplace::Route::Posix;
    m_posix = posix ? 2 : 1;
    return posix;
}

Result<void> FolderHandle::checkReplaceable(QStringView name) const
{
    const OpenedHandle file = openIn(m_handle, name, {FILE_READ_ATTRIBUTES});
    if (!file) {
        if (file.missing())
            return {};
        return file.failure();
    }
    const std::optional<DWORD> attributes = attributesOf(file.get());
    if (!attributes)
        return FileSystem::systemFailure(int(GetLastError()));
    // Windows refuses to replace it; a link made to it could not be removed either.
    if (*attributes & FILE_ATTRIBUTE_READONLY)
        return Failure{.kind = Failure::Kind::ReadOnly};
    // Replacing it takes what this asks for: the right to delete it, and of every handle that
    // another program has of it, the sharing that the rename's route needs.
    const WindowsReplace::Route route =
        posixSemantics() ? WindowsReplace::Route::Posix : WindowsReplace::Route::Classic;
    const OpenedHandle deletable =
        openWaiting(m_handle, name, {DELETE, ULONG(WindowsReplace::sharingNeeded(route))});
    if (!deletable)
        return deletable.failure();
    return {};
}

Result<FolderHandle::LinkOutcome> FolderHandle::linkFile(QStringView name,
                                                         QStringView newName) const
{
    const OpenedHandle file = openIn(m_handle, name, {FILE_WRITE_ATTRIBUTES});
    if (!file) {
        if (file.missing())
            return LinkOutcome::NoFile;
        return file.failure();
    }
    const NTSTATUS status = giveName(file.get(), InformationClass::Link, m_handle, newName, 0);
    if (NT_SUCCESS(status))
        return LinkOutcome::Linked;
    if (WindowsReplace::cannotLink(quint32(status)))
        return LinkOutcome::Unsupported;
    return nativeFailure(status);
}

Result<void> FolderHandle::renameFile(QStringView from, QStringView to) const
{
    RenameAnswer answer{};
    const bool posix = posixSemantics();
    if (posix)
        answer = renameIn(m_handle, from, to, InformationClass::RenameEx,
                          ReplaceIfExists | PosixSemantics);
    if (!posix || (answer.opened && WindowsReplace::isUnsupported(quint32(answer.status))))
        answer = renameIn(m_handle, from, to, InformationClass::Rename, ReplaceIfExists);
    if (NT_SUCCESS(answer.status))
        return {};
    Failure failure = nativeFailure(answer.status);
    if (!answer.opened && answer.status == SharingViolation)
        failure.kind = Failure::Kind::SourceInUse;
    // A rename over a file that another program has open is refused as access denied.
    else if (answer.opened &&
             (answer.status == AccessDenied || answer.status == SharingViolation) &&
             heldByAnother(m_handle, to))
        failure.kind = Failure::Kind::InUse;
    return failure;
}

Result<FolderHandle::RenameOutcome> FolderHandle::renameToFreeName(QStringView from,
                                                                   QStringView to) const
{
    const RenameAnswer answer = renameIn(m_handle, from, to, InformationClass::Rename, 0);
    if (NT_SUCCESS(answer.status))
        return RenameOutcome::Renamed;
    const DWORD code = RtlNtStatusToDosError(answer.status);
    if (answer.opened && (code == ERROR_ALREADY_EXISTS || code == ERROR_FILE_EXISTS))
        return RenameOutcome::NameTaken;
    Failure failure = nativeFailure(answer.status);
    if (!answer.opened && answer.status == SharingViolation)
        failure.kind = Failure::Kind::SourceInUse;
    return failure;
}

bool FolderHandle::removeFile(QStringView name) const
{
    {
        const OpenedHandle file =
            openIn(m_handle, name, {DELETE, ShareAll, FILE_OPEN, FILE_NON_DIRECTORY_FILE});
        if (!file)
            return file.missing();
        if (posixSemantics()) {
            const NTSTATUS status = disposeAtOnce(file.get());
            if (NT_SUCCESS(status))
                return true;
            if (!WindowsReplace::isUnsupported(quint32(status)))
                return false;
        }
        if (!dispose(file.get()))
            return false;
    }
    // Marked for deletion, it keeps its name while another program has it open: opening it
    // then fails on Windows and succeeds under Wine, and finds nothing only once it is gone.
    const Result<FileStatus> left = status(name);
    return left && left.value().type == FileStatus::Type::Missing;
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
        return nativeFailure(status);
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
        return FileSystem::systemFailure(int(GetLastError()));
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

Failure FileSystem::systemFailure(int code)
{
    using enum Failure::Kind;
    constexpr DWORD DiskQuotaExceeded = 1295; // ERROR_DISK_QUOTA_EXCEEDED, which MinGW lacks
    Failure failure{.reason = messageOf(DWORD(code)), .code = code, .scope = Failure::Scope::Win32};
    switch (DWORD(code)) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
        failure.kind = NotFound;
        break;
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION:
    case ERROR_USER_MAPPED_FILE:
        failure.kind = InUse;
        break;
    case ERROR_ACCESS_DENIED:
        failure.kind = AccessDenied;
        break;
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL:
    case DiskQuotaExceeded:
        failure.kind = NoSpace;
        break;
    case ERROR_NOT_SUPPORTED:
    case ERROR_INVALID_FUNCTION:
    case ERROR_CALL_NOT_IMPLEMENTED:
        failure.kind = NotSupported;
        break;
    default:
        break;
    }
    return failure;
}
