/*
 * Gives out the contents of chosen zip entries block by block, each entry read in one of three
 * ways that its encryption, method and sizes decide. nextEntry() picks the way and checks the
 * local header, and readBlock() then follows that way until it gives nothing. Libarchive reads
 * through callbacks from a view put together here: the archive's data as it lies in the file,
 * followed by a table of contents built in memory. Blocks point into buffers that are used again,
 * so a block has to be used up before the next call of either method.
 */
#include "archive/EntryReader.h"

#include "archive/LocalHeader.h"
#include "archive/ZipFormat.h"

#include <QtEndian>

#include <archive.h>
#include <archive_entry.h>
#include <libdeflate.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <new>
#include <utility>

namespace {

// The entries of one reader lie apart: after a jump read little, then more while reading on.
constexpr qint64 FirstReadSize = 16 * 1024;
constexpr qint64 MaxReadSize = 256 * 1024;
// Entries per libarchive reader: each keeps about 170 bytes for every entry it was shown.
constexpr size_t BatchSize = 1024;
// What is read of the central directory at once: the records of a few hundred entries.
constexpr qint64 RecordWindow = 64 * 1024;
// How much longer a local header's extra field may be than the central record's and still
// come in the first read (Info-ZIP's times add 4 bytes, a ZIP64 field 20).
constexpr qint64 ExtraFieldSlack = 64;

// T sets the width of the field, which is why the calls name it: a bare 0 would be written as an
// int of four bytes.
template <typename T> void append(QByteArray &bytes, T value)
{
    char le[sizeof(T)];
    qToLittleEndian(value, le);
    bytes.append(le, sizeof(T));
}

// The end records for a table of contents of `count` records and `size` bytes at `offset`.
QByteArray endRecords(quint64 count, quint64 size, quint64 offset)
{
    QByteArray bytes;
    // The limits themselves already call for ZIP64, as 0xFFFF and 0xFFFFFFFF in the short record
    // mean that the long one has the true value. With at most BatchSize records it is the offset
    // that gets there, once the entries' data takes about 4 GiB.
    const bool zip64 = count >= 0xFFFF || size >= 0xFFFFFFFF || offset >= 0xFFFFFFFF;
    if (zip64) {
        append<quint32>(bytes, 0x06064b50);
        // The record has 56 bytes, and its signature and this field, 12 bytes together, are not
        // counted.
        append<quint64>(bytes, 44); // size of the rest of this record
        append<quint16>(bytes, 45); // made by and needed: version 4.5
        append<quint16>(bytes, 45);
        append<quint32>(bytes, 0); // this disk, disk of the table of contents
        append<quint32>(bytes, 0);
        append<quint64>(bytes, count);
        append<quint64>(bytes, count);
        append<quint64>(bytes, size);
        append<quint64>(bytes, offset);
        append<quint32>(bytes, 0x07064b50);
        append<quint32>(bytes, 0);
        append<quint64>(bytes, offset + size); // where the ZIP64 record starts
        append<quint32>(bytes, 1);             // number of disks
    }
    append<quint32>(bytes, 0x06054b50);
    append<quint16>(bytes, 0);
    append<quint16>(bytes, 0);
    // A value too large for its field is capped at the field's maximum, which sends the reader to
    // the ZIP64 record: an offset of 5 GiB is written as 0xFFFFFFFF.
    append<quint16>(bytes, quint16(std::min<quint64>(count, 0xFFFF)));
    append<quint16>(bytes, quint16(std::min<quint64>(count, 0xFFFF)));
    append<quint32>(bytes, quint32(std::min<quint64>(size, 0xFFFFFFFF)));
    append<quint32>(bytes, quint32(std::min<quint64>(offset, 0xFFFFFFFF)));
    append<quint16>(bytes, 0); // no comment
    return bytes;
}

EntryReader *readerOf(void *clientData)
{
    return static_cast<EntryReader *>(clientData);
}

// Libarchive knows only the pointer set as callback data, which is the reader itself. It takes a
// result of 0 for the end of the file and a negative one for a failure.
la_ssize_t readCallback(::archive *, void *clientData, const void **buffer)
{
    return la_ssize_t(readerOf(clientData)->readView(buffer));
}

la_int64_t seekCallback(::archive *, void *clientData, la_int64_t offset, int whence)
{
    return readerOf(clientData)->seekView(offset, whence);
}

la_int64_t skipCallback(::archive *, void *clientData, la_int64_t request)
{
    return readerOf(clientData)->skipView(request);
}

} // namespace

// The directory and its open file are kept by reference and must outlive the reader.
EntryReader::EntryReader(const ZipDirectory &directory, std::vector<int> libarchiveEntries,
                         const QByteArray &passphrase, qint64 wholeEntryLimit)
    : m_directory(directory), m_file(*directory.file), m_wholeEntryLimit(wholeEntryLimit),
      m_streamed(std::move(libarchiveEntries)), m_passphrase(passphrase)
{}

EntryReader::~EntryReader()
{
    if (m_archive)
        archive_read_free(m_archive);
    if (m_decompressor)
        libdeflate_free_decompressor(m_decompressor);
}

EntryReader::Way EntryReader::wayOf(const ZipEntry &entry, qint64 wholeEntryLimit)
{
    if (entry.encrypted || entry.method == ZipEntry::Method::Other)
        return Way::Libarchive;
    // Both sizes count, as both buffers are held in full: 10 KB that unpack to 5 MB are streamed.
    // An entry of exactly the limit is still read whole.
    if (entry.compressedSize <= wholeEntryLimit && entry.size <= wholeEntryLimit)
        return Way::Whole;
    return Way::Stream;
}

// The view it gives points into m_records and holds until a call for a record outside the window
// moves it.
Result<QByteArrayView, EntryFailure> EntryReader::centralRecord(const ZipEntry &entry)
{
    const qint64 inWindow = entry.recordPosition - m_recordsAt;
    if (m_recordsAt < 0 || inWindow < 0 || inWindow + entry.recordLength > m_records.size()) {
        // The window ends with the file at the latest. A record may be longer than RecordWindow,
        // with its name, extra field and comment of up to 65535 bytes each, and is then read in
        // full.
        const qint64 length =
            std::max<qint64>(entry.recordLength,
                             std::min(RecordWindow, m_directory.fileSize - entry.recordPosition));
        // Marked as empty before the read, so that a buffer left half filled by a failure is not
        // taken for records later.
        m_recordsAt = -1;
        m_records.resize(length);
        if (Result<void> read = m_file.readAt(entry.recordPosition, m_records.data(), length);
            !read)
            return EntryFailure{.kind = EntryFailure::Kind::ArchiveUnreadable,
                                .reason = read.failure()};
        m_recordsAt = entry.recordPosition;
        return QByteArrayView(m_records).first(entry.recordLength);
    }
    return QByteArrayView(m_records).sliced(inWindow, entry.recordLength);
}

// Gives libarchive a new view that lists the next entries of m_streamed. The old reader is freed
// first, and with it what it kept for the entries of its batch.
Result<void, EntryFailure> EntryReader::openBatch()
{
    if (m_archive) {
        archive_read_free(m_archive);
        m_archive = nullptr;
    }
    m_batchBegin = m_nextStreamed;
    // 2500 entries make batches of 1024, 1024 and 452.
    m_batchEnd = std::min(m_nextStreamed + BatchSize, m_streamed.size());
    m_tableOfContents.clear();
    m_recordAt.clear();
    for (size_t i = m_batchBegin; i < m_batchEnd; ++i) {
        const Result<QByteArrayView, EntryFailure> record =
            centralRecord(m_directory.entries[size_t(m_streamed[i])]);
        if (!record)
            return record.failure();
        m_recordAt.push_back(m_tableOfContents.size());
        // The record is copied unchanged. The header offset in it stays right, because it counts
        // from archiveStart, just as positions in the view do. The copy is needed, as the next
        // centralRecord() may move the window.
        m_tableOfContents.append(record.value());
    }
    const qint64 dataSize = m_directory.centralDirectoryOffset;
    m_tableOfContents +=
        endRecords(m_batchEnd - m_batchBegin, quint64(m_tableOfContents.size()), quint64(dataSize));
    // The view has to be complete and its position reset before archive_read_open1(), which
    // already reads and seeks through the callbacks to recognise the format.
    m_viewSize = dataSize + m_tableOfContents.size();
    m_position = 0;
    m_readFailure.reset();
    m_readSize = FirstReadSize;

    m_archive = archive_read_new();
    archive_read_support_format_zip_seekable(m_archive);
    // A null value turns the option off. With it on, libarchive would fold an entry such as
    // `__MACOSX/._a` into the metadata of `a` instead of returning it, and the entries would no
    // longer come one for one as m_streamed lists them.
    archive_read_set_format_option(m_archive, "zip", "mac-ext", nullptr);
    if (!m_passphrase.isEmpty())
        archive_read_add_passphrase(m_archive, m_passphrase.constData());
    archive_read_set_read_callback(m_archive, readCallback);
    // The seekable zip format starts from the table of contents at the end of the view and jumps
    // to the entries from there.
    archive_read_set_seek_callback(m_archive, seekCallback);
    archive_read_set_skip_callback(m_archive, skipCallback);
    archive_read_set_callback_data(m_archive, this);
    if (archive_read_open1(m_archive) != ARCHIVE_OK)
        return EntryFailure{.kind = EntryFailure::Kind::ArchiveUnreadable,
                            .reason = m_readFailure.value_or(Failure{
                                .reason = QString::fromUtf8(archive_error_string(m_archive))})};
    return {};
}

EntryFailure EntryReader::libarchiveFailure() const
{
    // Asked first, as the text libarchive has for a failed read would otherwise be reported as a
    // fault in the entry.
    if (m_readFailure)
        return {.kind = EntryFailure::Kind::DataUnreadable, .reason = *m_readFailure};
    const QString text = QString::fromUtf8(archive_error_string(m_archive));
    // Libarchive has no error code of its own for a wrong password; only its message tells.
    if (text.contains(u"passphrase", Qt::CaseInsensitive))
        return {.kind = EntryFailure::Kind::WrongPassword};
    return {.kind = EntryFailure::Kind::Reported, .reason = {.reason = text}};
}

// Reads the current entry's local header into m_localHeader, followed by `readAhead` bytes of
// what comes after it, and checks it against the entry's record; gives the header's length.
Result<qint64, EntryFailure> EntryReader::readLocalHeader(QByteArrayView centralRecord,
                                                          qint64 readAhead)
{
    using namespace ZipFormat;
    using enum EntryFailure::Kind;
    const ZipEntry &entry = *m_current;
    auto unreadable = [](const Failure &reason) {
        return EntryFailure{.kind = HeaderUnreadable, .reason = reason};
    };
    // Where the entry's header and data must fit; never less than a fixed part and the data,
    // as the table of contents was checked.
    const qint64 room = entry.dataLimit - entry.localHeaderOffset;
    const qint64 position = m_directory.archiveStart + entry.localHeaderOffset;
    // A local header mostly has the name and nearly the extra field of the central record.
    const qint64 likely = LocalHeaderSize + le16(centralRecord.data() + 28) +
                          le16(centralRecord.data() + 30) + ExtraFieldSlack;
    // One read mostly brings all. With a name of 10 bytes, no extra field in the central record
    // and 1000 bytes of data it takes 30 + 10 + 64 + 1000 = 1104 bytes. If the local header has an
    // extra field of 20 bytes, the data ends at 1060, still inside.
    const qint64 first = std::min(room, likely + readAhead);
    m_localHeader.resize(first);
    if (Result<void> read = m_file.readAt(position, m_localHeader.data(), first); !read)
        return unreadable(read.failure());
    const qint64 length = LocalHeader::length(m_localHeader);
    if (length < 0)
        return EntryFailure{.kind = NoHeader};
    // The check of the table of contents counted the fixed part alone.
    if (length > room - entry.compressedSize)
        return EntryFailure{.kind = Overlaps};
    // Reached when the local header is longer than the slack allowed for. `wanted` stays within
    // `room` after the check above, as readAhead is either 0 or the compressed size. Only the
    // bytes still lacking are read.
    if (const qint64 wanted = length + readAhead; wanted > first) {
        m_localHeader.resize(wanted);
        if (Result<void> read =
                m_file.readAt(position + first, m_localHeader.data() + first, wanted - first);
            !read)
            return unreadable(read.failure());
    }
    if (Result<void, HeaderMismatch> agreed =
            LocalHeader::check(QByteArrayView(m_localHeader).first(length), centralRecord, entry);
        !agreed)
        return EntryFailure{.kind = HeaderDisagrees, .mismatch = agreed.failure()};
    return length;
}

Result<void, EntryFailure> EntryReader::readWhole()
{
    using enum EntryFailure::Kind;
    const ZipEntry &entry = *m_current;
    const Result<QByteArrayView, EntryFailure> record = centralRecord(entry);
    if (!record)
        return record.failure();
    const Result<qint64, EntryFailure> header =
        readLocalHeader(record.value(), entry.compressedSize);
    if (!header)
        return header.failure();
    // The data follows the header in the same buffer, so the slice starts at the header's length.
    const QByteArrayView data =
        QByteArrayView(m_localHeader).sliced(header.value(), entry.compressedSize);
    if (entry.method == ZipEntry::Method::Stored) {
        // Handed on without a copy: the view holds until the next local header is read into
        // m_localHeader.
        m_whole = data;
        return {};
    }
    // Made for the first deflated entry and kept for those that follow.
    if (!m_decompressor && !(m_decompressor = libdeflate_alloc_decompressor()))
        throw std::bad_alloc();
    // The buffer gets just the recorded size, so a stream that unpacks to more ends in
    // LIBDEFLATE_INSUFFICIENT_SPACE instead of taking more memory.
    m_inflated.resize(entry.size);
    size_t taken = 0;
    size_t inflated = 0;
    switch (libdeflate_deflate_decompress_ex(m_decompressor, data.data(), size_t(data.size()),
                                             m_inflated.data(), size_t(m_inflated.size()), &taken,
                                             &inflated)) {
    case LIBDEFLATE_SUCCESS:
        // As EntryStream: what follows the stream inside the entry is no part of its contents.
        if (taken != size_t(data.size()))
            return EntryFailure{.kind = TrailingBytes};
        // As libdeflate is given a place for the count, it also reports success when the stream
        // ends before the buffer is full. The view is therefore cut to what was written.
        m_whole = QByteArrayView(m_inflated).first(qsizetype(inflated));
        return {};
    case LIBDEFLATE_INSUFFICIENT_SPACE:
        return EntryFailure{.kind = HoldsMore, .recorded = entry.size};
    default:
        return EntryFailure{.kind = InvalidDeflate};
    }
}

Result<void, EntryFailure> EntryReader::startStream()
{
    const Result<QByteArrayView, EntryFailure> record = centralRecord(*m_current);
    if (!record)
        return record.failure();
    // Nothing is read ahead, as EntryStream reads the data itself from the position after the
    // header.
    const Result<qint64, EntryFailure> header = readLocalHeader(record.value(), 0);
    if (!header)
        return header.failure();
    m_stream.start(m_file, m_directory.archiveStart + m_current->localHeaderOffset + header.value(),
                   *m_current);
    return {};
}

Result<void, EntryFailure> EntryReader::startLibarchive()
{
    // Both start at 0, so the first entry opens the first batch in the same way as a later one
    // opens the next.
    if (m_nextStreamed == m_batchEnd) {
        if (Result<void, EntryFailure> opened = openBatch(); !opened)
            return opened;
    }
    // Taken from the table built for the batch, which spares another read of the central
    // directory.
    const QByteArrayView record(m_tableOfContents.constData() +
                                    m_recordAt[m_nextStreamed - m_batchBegin],
                                m_current->recordLength);
    ++m_nextStreamed;
    if (const Result<qint64, EntryFailure> header = readLocalHeader(record, 0); !header)
        return header.failure();
    archive_entry *entry = nullptr;
    // Its warnings are about sizes and checksums that do not match: failures all the same.
    if (archive_read_next_header(m_archive, &entry) != ARCHIVE_OK)
        return libarchiveFailure();
    // Libarchive may not know the size before it has read the data; then the type alone is
    // compared.
    if (archive_entry_filetype(entry) != AE_IFREG ||
        (archive_entry_size_is_set(entry) && archive_entry_size(entry) != m_current->size))
        return EntryFailure{.kind = EntryFailure::Kind::NotAsListed};
    m_expectedOffset = 0;
    return {};
}

Result<void, EntryFailure> EntryReader::nextEntry(int entry)
{
    using enum EntryFailure::Kind;
    m_current = &m_directory.entries[size_t(entry)];
    m_way = wayOf(*m_current, m_wholeEntryLimit);
    // Libarchive goes forward only, so the entry must be the next in m_streamed. With 3, 8 and 9
    // listed, asking for 8 first fails, while entries read in the other ways may come in between.
    if (m_way == Way::Libarchive &&
        (m_nextStreamed >= m_streamed.size() || m_streamed[m_nextStreamed] != entry))
        return EntryFailure{.kind = OutOfTurn};
    // Contents not fetched are dropped here, since their buffer is about to be used for another
    // entry.
    m_whole.reset();
    switch (m_way) {
    case Way::Whole:
        return readWhole();
    case Way::Stream:
        return startStream();
    case Way::Libarchive:
        break;
    }
    return startLibarchive();
}

Result<std::optional<QByteArrayView>, EntryFailure> EntryReader::readBlock()
{
    // The exchange leaves nothing behind, so the second call reports the end. An empty entry still
    // gives one block of no bytes first.
    if (m_way == Way::Whole)
        return std::exchange(m_whole, std::nullopt);
    if (m_way == Way::Stream)
        return m_stream.next();
    const void *block = nullptr;
    size_t length = 0;
    la_int64_t offset = 0;
    // A bad checksum or a wrong size comes back as a warning: it is a failure all the same.
    const int result = archive_read_data_block(m_archive, &block, &length, &offset);
    if (result == ARCHIVE_EOF)
        return std::optional<QByteArrayView>();
    if (result != ARCHIVE_OK)
        return libarchiveFailure();
    // Libarchive reports holes only through the offset. After blocks of 4096 and 1000 bytes the
    // next must start at 5096, or the contents would be joined up wrongly.
    if (offset != m_expectedOffset)
        return EntryFailure{.kind = EntryFailure::Kind::Gap};
    m_expectedOffset += qint64(length);
    return std::optional<QByteArrayView>(
        QByteArrayView(static_cast<const char *>(block), qsizetype(length)));
}

// Serves the view from two places. With archiveStart at 100 and 1000 bytes of data, position 0 is
// byte 100 of the file, and position 1000 is the first byte of m_tableOfContents, which is handed
// out from memory in one piece.
qint64 EntryReader::readView(const void **buffer)
{
    const qint64 dataSize = m_directory.centralDirectoryOffset;
    if (m_position >= m_viewSize)
        return 0;
    if (m_position >= dataSize) {
        *buffer = m_tableOfContents.constData() + (m_position - dataSize);
        const qint64 length = m_viewSize - m_position;
        m_position = m_viewSize;
        return length;
    }
    // Reads grow from 16 KB to 32, 64, 128 and then 256 KB while libarchive reads on. A read stops
    // where the data ends, so that what follows in the file is never shown.
    const qint64 length = std::min(m_readSize, dataSize - m_position);
    m_readSize = std::min(m_readSize * 2, MaxReadSize);
    m_buffer.resize(length);
    if (Result<void> read =
            m_file.readAt(m_directory.archiveStart + m_position, m_buffer.data(), length);
        !read) {
        m_readFailure = read.failure();
        archive_set_error(m_archive, EIO, "%s", qPrintable(m_readFailure->reason));
        return -1;
    }
    *buffer = m_buffer.constData();
    m_position += length;
    return length;
}

qint64 EntryReader::seekView(qint64 offset, int whence)
{
    // From SEEK_END, an offset of -22 leads to the start of the short end record, which has 22
    // bytes without a comment.
    const qint64 base = whence == SEEK_CUR ? m_position : whence == SEEK_END ? m_viewSize : 0;
    const qint64 target = base + offset;
    // A target before the start fails and leaves the position as it was; one past the end is moved
    // back to the end.
    if (target < 0)
        return ARCHIVE_FATAL;
    m_position = std::min(target, m_viewSize);
    m_readSize = FirstReadSize;
    return m_position;
}

// Gives the bytes really skipped, fewer than asked for near the end of the view, as libarchive
// keeps its own count of the position by them.
qint64 EntryReader::skipView(qint64 request)
{
    const qint64 skipped = std::min(request, m_viewSize - m_position);
    m_position += skipped;
    m_readSize = FirstReadSize;
    return skipped;
}
