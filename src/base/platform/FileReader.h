#pragma once

#include "core/Result.h"

#include <QString>
#include <QtGlobal>

// A file opened for reading, read at given positions. Each read names its position, so the
// file has no position of its own to move first, and reads on several threads do not disturb
// one another.
class FileReader
{
public:
    FileReader() = default;
    ~FileReader();
    FileReader(FileReader &&other) noexcept;
    FileReader &operator=(FileReader &&other) noexcept;

    // Opens a plain file; anything else is refused at once, a FIFO too, without waiting for a
    // program to write into it.
    static Result<FileReader> open(const QString &path);

    qint64 size() const { return m_size; }
    // Reads `length` bytes at `position`; a file that ends before is a failure.
    Result<void> readAt(qint64 position, char *buffer, qint64 length) const;

private:
    void close();
    // Reads at most `length` bytes at `position`: how many, 0 at the end of the file.
    Result<qint64> readSome(qint64 position, char *buffer, qint64 length) const;
#ifdef Q_OS_WIN
    void *m_handle = nullptr;
#else
    int m_fd = -1;
#endif
    qint64 m_size = 0;
};
