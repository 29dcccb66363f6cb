/*
 * Opens a plain file with POSIX calls and reads it with pread(), which takes its position as an
 * argument and leaves the descriptor's own offset alone. open() puts the descriptor into a
 * FileReader before it examines the file, so that each refusal after that closes it.
 */
#include "platform/FileReader.h"

#include "platform/FileSystem.h"

#include <QFile>

#include <utility>

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

FileReader &FileReader::operator=(FileReader &&other) noexcept
{
    if (this != &other) {
        close();
        // The source is left with -1, so its destructor does not close the descriptor owned here
        // now.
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
    // Without O_NONBLOCK, opening a FIFO waits for a writer.
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0)
        return FileSystem::systemFailure(errno);
    FileReader file;
    file.m_fd = fd;
    struct stat info;
    if (::fstat(fd, &info))
        return FileSystem::systemFailure(errno);
    if (S_ISDIR(info.st_mode))
        return Failure{.kind = Failure::Kind::AFolder};
    if (!S_ISREG(info.st_mode))
        return Failure{.kind = Failure::Kind::NotAPlainFile};
    if (::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK))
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
        // A signal that arrives before anything is read gives EINTR; the same read is made again.
        if (errno != EINTR)
            return FileSystem::systemFailure(errno);
    }
}
