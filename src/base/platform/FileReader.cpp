/*
 * Fills a buffer completely from a given position by repeating readSome(), which may stop short;
 * moving and closing are left to the system's own part.
 */
#include "platform/FileReader.h"

#include <algorithm>
#include <utility>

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
            return read.failure();
        // Without this the loop would never end: past the end of the file every further read gives
        // 0 too.
        if (read.value() == 0)
            return Failure{.kind = Failure::Kind::EndsEarly};
        buffer += read.value();
        position += read.value();
        length -= read.value();
    }
    return {};
}
