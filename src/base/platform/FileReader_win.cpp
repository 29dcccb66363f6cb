#include "platform/FileReader.h"

#include "platform/FileSystem.h"

#include <QDir>

#include <utility>

#include <windows.h>

FileReader &FileReader::operator=(FileReader &&other) noexcept
{
    if (this != &other) {
        close();
        m_handle = std::exchange(other.m_handle, nullptr);
        m_size = other.m_size;
    }
    return *this;
}

void FileReader::close()
{
    if (m_handle)
        CloseHandle(m_handle);
    m_handle = nullptr;
}

Result<FileReader> FileReader::open(const QString &path)
{
    // Held open as long as its archive is named, it may be renamed or deleted meanwhile, as on
    // Linux: the reads go on through this handle, never to a file put in its place. Opened for
    // overlapped reads, so that the reads of several threads at their own positions go on side
    // by side; Windows takes those on a handle for synchronous reads one at a time.
    HANDLE handle =
        CreateFileW(QDir::toNativeSeparators(path).toStdWString().c_str(), GENERIC_READ,
                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                    FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OVERLAPPED, nullptr);
    if (handle == INVALID_HANDLE_VALUE)
        return FileSystem::systemFailure(int(GetLastError()));
    FileReader file;
    file.m_handle = handle;
    // A pipe or a device opens without waiting, but reading it would.
    if (GetFileType(handle) != FILE_TYPE_DISK)
        return Failure{.kind = Failure::Kind::NotAPlainFile};
    LARGE_INTEGER size;
    if (!GetFileSizeEx(handle, &size))
        return FileSystem::systemFailure(int(GetLastError()));
    file.m_size = qint64(size.QuadPart);
    return file;
}

Result<qint64> FileReader::readSome(qint64 position, char *buffer, qint64 length) const
{
    // Each thread waits on an event of its own, not on the handle, which any read ending
    // would signal.
    struct Event
    {
        HANDLE handle = CreateEventW(nullptr, TRUE, FALSE, nullptr);
        ~Event()
        {
            if (handle)
                CloseHandle(handle);
        }
    };
    thread_local const Event done;
    if (!done.handle)
        return FileSystem::systemFailure(int(GetLastError()));
    OVERLAPPED at{};
    at.Offset = DWORD(quint64(position));
    at.OffsetHigh = DWORD(quint64(position) >> 32);
    at.hEvent = done.handle;
    DWORD read = 0;
    const bool started = ReadFile(m_handle, buffer, DWORD(length), nullptr, &at) ||
                         GetLastError() == ERROR_IO_PENDING;
    if (started && GetOverlappedResult(m_handle, &at, &read, TRUE))
        return qint64(read);
    const DWORD code = GetLastError();
    if (code == ERROR_HANDLE_EOF)
        return 0;
    return FileSystem::systemFailure(int(code));
}
