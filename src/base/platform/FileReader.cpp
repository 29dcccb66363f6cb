#include "platform/FileReader.h"

#include "platform/FileSystem.h"

#include <QDir>
#include <QFile>

#include <algorithm>
#include <utility>

#ifdef Q_OS_WIN
#include <windows.h>
#else
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

using namespace Qt::StringLiterals;

namespace {

// One system call reads at most this much.
constexpr qint64 MaxChunk = qint64(1) << 30;

} // namespace

FileReader::~FileReader()
{
    close();
}

FileReader::FileReader(FileReader &&other) noexcept
{
    *this = std::move(other);
}

Result<void> FileReader::readAt(qint64 position, char *buffer, qint64 length) const
{
    while (length > 0) {
        const Result<qint64> read = readSome(position, buffer, std::min(length, MaxChunk));
        if (!read)
            return Failure{read.error()};
        if (read.value() == 0)
            return Failure{u"the file ends before the data it should hold"_s};
        buffer += read.value();
        position += read.value();
        length -= read.value();
    }
    return {};
}

#ifdef Q_OS_WIN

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
        return FileSystem::systemFailure(GetLastError());
    FileReader file;
    file.m_handle = handle;
    LARGE_INTEGER size;
    if (!GetFileSizeEx(handle, &size))
        return FileSystem::systemFailure(GetLastError());
    file.m_size = qint64(size.QuadPart);
    return file;
}

Result<qint64> FileReader::readSome(qint64 position, char *buffer, qint64 length) const
{
    // On a handle opened for synchronous reads the offset in OVERLAPPED is where it reads.
    OVERLAPPED at{};
    at.Offset = DWORD(quint64(position));
    at.OffsetHigh = DWORD(quint64(position) >> 32);
    DWORD read = 0;
    if (ReadFile(m_handle, buffer, DWORD(length), &read, &at))
        return qint64(read);
    const DWORD code = GetLastError();
    if (code == ERROR_HANDLE_EOF)
        return 0;
    return FileSystem::systemFailure(code);
}

#else

FileReader &FileReader::operator=(FileReader &&other) noexcept
{
    if (this != &other) {
        close();
        m_fd = std::exchange(other.m_fd, -1);
        m_size = other.m_size;
    }
    return *this;
}

void FileReader::close()
{
    if (m_fd >= 0)
        ::close(m_fd);
    m_fd = -1;
}

Result<FileReader> FileReader::open(const QString &path)
{
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return FileSystem::systemFailure(errno);
    FileReader file;
    file.m_fd = fd;
    struct stat info;
    if (::fstat(fd, &info))
        return FileSystem::systemFailure(errno);
    file.m_size = qint64(info.st_size);
    return file;
}

Result<qint64> FileReader::readSome(qint64 position, char *buffer, qint64 length) const
{
    for (;;) {
        const ssize_t read = ::pread(m_fd, buffer, size_t(length), off_t(position));
        if (read >= 0)
            return qint64(read);
        if (errno != EINTR)
            return FileSystem::systemFailure(errno);
    }
}

#endif
