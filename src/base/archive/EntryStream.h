#pragma once

#include "archive/ArchiveFailures.h"
#include "archive/ZipDirectory.h"
#include "core/Result.h"
#include "platform/FileReader.h"

#include <QByteArray>
#include <QByteArrayView>

#include <memory>
#include <optional>

// The contents of a stored or deflated entry that is not encrypted, read block by block at its
// known place in the archive and inflated on the way: without libarchive, whose stream reads in
// small pieces and checks a second checksum of its own. Deflated data is inflated by ISA-L
// where the build has it, otherwise by zlib. Failures are about the entry's data.
class EntryStream
{
public:
    // What is read and handed on at a time: a block of each fits in the processor's cache.
    static constexpr qint64 BlockSize = 256 * 1024;

    EntryStream();
    ~EntryStream();
    EntryStream(const EntryStream &) = delete;
    EntryStream &operator=(const EntryStream &) = delete;

    // What inflates the deflated entries streamed: "ISA-L", or "zlib" in a build without it.
    static const char *inflaterName();

    // Starts on `entry`, whose data begins at `position` in `file`.
    void start(const FileReader &file, qint64 position, const ZipEntry &entry);
    // The next block of contents, nothing at their end. Deflated data must end exactly where
    // the entry's recorded compressed size does.
    Result<std::optional<QByteArrayView>, EntryFailure> next();

private:
    class Inflater;

    Result<void, EntryFailure> readInput();
    Result<std::optional<QByteArrayView>, EntryFailure> nextInflated();

    const FileReader *m_file = nullptr;
    qint64 m_position = 0; // of the next byte to read
    qint64 m_left = 0;     // bytes of data not read yet
    bool m_deflated = false;
    bool m_ended = false;
    QByteArray m_input;
    QByteArray m_output;
    std::unique_ptr<Inflater> m_inflater;
};
