/*
 * Opens a disk file with the Windows API and reads it at explicit offsets. A null handle marks a
 * reader that holds nothing, while CreateFileW reports failure with INVALID_HANDLE_VALUE, so
 * open() stores the handle only after that check; from then on the FileReader closes it on each
 * early return.
 */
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
    HANDLE handle = CreateFileW(QDir::toNativeSeparators(path).toStdWString().c_str(), GENERIC_READ,
                                FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                                FILE_ATTRIBUTE_NORMAL, nullptr);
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
    // On a handle opened for synchronous reads the offset in OVERLAPPED is where it reads.
    OVERLAPPED at{};
    // The 64-bit position goes in as two halves: for 5368709120 (5 GiB), Offset is 1073741824 and
    // OffsetHigh is 1.
    at.Offset = DWORD(quint64(position));
    at.OffsetHigh = DWORD(quint64(position) >> 32);
    DWORD read = 0;
    if (ReadFile(m_handle, buffer, DWORD(length), &read, &at))
        return qint64(read);
    const DWORD code = GetLastError();
    // From an offset at or past the end ReadFile fails with this code; it becomes the 0 that
    // readAt() takes for the end.
    if (code == ERROR_HANDLE_EOF)
        return 0;
    return FileSystem::systemFailure(int(code));
}
