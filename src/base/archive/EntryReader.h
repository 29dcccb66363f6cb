#pragma once

#include "archive/ArchiveFailures.h"
#include "archive/EntryStream.h"
#include "archive/ZipDirectory.h"
#include "core/Result.h"
#include "platform/FileReader.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QString>

#include <optional>
#include <vector>

struct archive;
struct libdeflate_decompressor;

// Reads the contents of some entries of a zip archive, those of one worker. Small entries, stored
// or deflated and not encrypted, are read in one piece with their local header and inflated at once
// with libdeflate; larger ones are read and inflated block by block (EntryStream). Encrypted
// entries, and those of other methods, are streamed through libarchive, which is shown the
// archive as it lies in the file, without anything in front of it or after it, and with a table
// of contents that lists only a batch of these entries, so that it reads nothing else, returns
// them in the order of their offsets and keeps no more than a batch in memory. Each entry's
// local header is checked against the central directory before its data is read. Failures say
// what went wrong, not which entry: the caller knows which one it asked for.
class EntryReader
{
public:
    // The largest entry, packed and unpacked, that is read in one piece; the buffers of one
    // reader grow to about twice this and no more.
    static constexpr qint64 WholeEntryLimit = 256 * 1024;

    // `libarchiveEntries`, those it reads through libarchive, in the order of their offsets.
    // It reads the file that the directory holds open, whose status is Ok. Only the fuzzer
    // lowers `wholeEntryLimit`, so that its small inputs are streamed too.
    EntryReader(const ZipDirectory &directory, std::vector<int> libarchiveEntries,
                const QByteArray &passphrase, qint64 wholeEntryLimit = WholeEntryLimit);
    ~EntryReader();
    EntryReader(const EntryReader &) = delete;
    EntryReader &operator=(const EntryReader &) = delete;

    // Moves to `entry` and checks that its local header, its place and what is found there
    // are what the table of contents says. Entries read through libarchive come in the order
    // given; the others in any.
    Result<void, EntryFailure> nextEntry(int entry);
    // The next block of the current entry's contents, nothing at its end.
    Result<std::optional<QByteArrayView>, EntryFailure> readBlock();

    // How an entry is read.
    enum class Way
    {
        Whole,      // in one piece, with libdeflate
        Stream,     // block by block, by EntryStream
        Libarchive, // through libarchive's stream
    };
    static Way wayOf(const ZipEntry &entry, qint64 wholeEntryLimit = WholeEntryLimit);

    // libarchive's view of the file.
    qint64 readView(const void **buffer);
    qint64 seekView(qint64 offset, int whence);
    qint64 skipView(qint64 request);

private:
    EntryFailure libarchiveFailure() const;
    Result<QByteArrayView, EntryFailure> centralRecord(const ZipEntry &entry);
    Result<qint64, EntryFailure> readLocalHeader(QByteArrayView centralRecord, qint64 readAhead);
    Result<void, EntryFailure> readWhole();
    Result<void, EntryFailure> startStream();
    Result<void, EntryFailure> startLibarchive();
    Result<void, EntryFailure> openBatch();

    const ZipDirectory &m_directory;
    const FileReader &m_file;
    qint64 m_wholeEntryLimit;
    const ZipEntry *m_current = nullptr;
    // A window on the central directory, where the records of one reader's entries lie close
    // together.
    QByteArray m_records;
    qint64 m_recordsAt = -1;
    QByteArray m_localHeader; // the current entry's, and for an entry read whole its data
    Way m_way = Way::Whole;
    // An entry read whole: its contents until readBlock() hands them on.
    std::optional<QByteArrayView> m_whole;
    QByteArray m_inflated;
    libdeflate_decompressor *m_decompressor = nullptr;
    EntryStream m_stream;

    // The entries streamed through libarchive, a batch at a time.
    std::vector<int> m_streamed;
    size_t m_nextStreamed = 0;
    size_t m_batchBegin = 0;
    size_t m_batchEnd = 0;
    qint64 m_expectedOffset = 0;
    QByteArray m_passphrase;
    QByteArray m_tableOfContents;      // what follows the entries' data in libarchive's view
    std::vector<qsizetype> m_recordAt; // where each record of the batch starts in it
    QByteArray m_buffer;
    qint64 m_position = 0;
    qint64 m_viewSize = 0;
    qint64 m_readSize = 16 * 1024; // grows while libarchive reads on
    // Why libarchive's last read of the file failed, which it passes on as text only.
    std::optional<Failure> m_readFailure;
    ::archive *m_archive = nullptr;
};
