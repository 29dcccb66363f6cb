/*
 * Reads entries through libarchive by way of a made-up view: the archive's own bytes up to its
 * central directory, then a table of contents built in memory for the current batch. nextEntry()
 * opens a new batch when the last one is used up, compares the local header with the central
 * record and then lets libarchive read it; readBlock() comes after that, until it gives nothing.
 * libarchive fetches its bytes through the callbacks, which work on m_position, an offset in the
 * view. The header check moves the same m_file, so readView() seeks before it reads.
 */
#include "archive/ArchiveShare.h"

#include "archive/LocalHeader.h"
#include "archive/ZipFormat.h"
#include "platform/FileSystem.h"

#include <QtEndian>

#include <archive.h>
#include <archive_entry.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>

using namespace Qt::StringLiterals;

namespace {

// Entries of one share lie apart: after a jump read little, then more while reading on.
constexpr qint64 FirstReadSize = 16 * 1024;
constexpr qint64 MaxReadSize = 256 * 1024;
// Entries per libarchive reader: each keeps about 170 bytes for every entry it was shown.
constexpr size_t BatchSize = 1024;

// T is named at each call, since it decides how many bytes are written: append<quint16>(bytes, 45)
// adds 2D 00.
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
    // A field at its maximum refers to the ZIP64 record, so the maximum itself already needs one.
    // A batch never has 0xFFFF entries; what calls for the record is an offset such as 5 GiB,
    // 5368709120, which is above 4294967295.
    const bool zip64 = count >= 0xFFFF || size >= 0xFFFFFFFF || offset >= 0xFFFFFFFF;
    if (zip64) {
        append<quint32>(bytes, 0x06064b50);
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
    append<quint16>(bytes, quint16(std::min<quint64>(count, 0xFFFF)));
    append<quint16>(bytes, quint16(std::min<quint64>(count, 0xFFFF)));
    append<quint32>(bytes, quint32(std::min<quint64>(size, 0xFFFFFFFF)));
    append<quint32>(bytes, quint32(std::min<quint64>(offset, 0xFFFFFFFF)));
    append<quint16>(bytes, 0); // no comment
    return bytes;
}

ArchiveShare *shareOf(void *clientData)
{
    return static_cast<ArchiveShare *>(clientData);
}

// The callbacks get the share back as clientData, which openBatch() sets to `this`, so the share
// must stay at its address while the reader is open.
la_ssize_t readCallback(::archive *, void *clientData, const void **buffer)
{
    return la_ssize_t(shareOf(clientData)->readView(buffer));
}

la_int64_t seekCallback(::archive *, void *clientData, la_int64_t offset, int whence)
{
    return shareOf(clientData)->seekView(offset, whence);
}

la_int64_t skipCallback(::archive *, void *clientData, la_int64_t request)
{
    return shareOf(clientData)->skipView(request);
}

} // namespace

// Keeps a reference to `directory`, which must outlive the share. The file is not opened before
// the first nextEntry().
ArchiveShare::ArchiveShare(const QString &localPath, const ZipDirectory &directory,
                           std::vector<int> entries, const QByteArray &passphrase)
    : m_directory(directory), m_entries(std::move(entries)), m_file(localPath),
      m_passphrase(passphrase)
{}

ArchiveShare::~ArchiveShare()
{
    if (m_archive)
        archive_read_free(m_archive);
}

Result<void> ArchiveShare::openBatch()
{
    // The old reader goes first: readView() has handed it pointers into m_tableOfContents, which
    // is rebuilt below.
    if (m_archive) {
        archive_read_free(m_archive);
        m_archive = nullptr;
    }
    auto unreadable = [this] {
        return Failure{
            u"it cannot be read: %1"_s.arg(FileSystem::withoutFullStop(m_file.errorString()))};
    };
    if (!m_file.isOpen() && !m_file.open(QIODevice::ReadOnly | QIODevice::Unbuffered))
        return unreadable();
    m_batchBegin = m_next;
    m_batchEnd = std::min(m_next + BatchSize, m_entries.size());
    m_tableOfContents.clear();
    m_recordAt.clear();
    for (size_t i = m_batchBegin; i < m_batchEnd; ++i) {
        const ZipEntry &entry = m_directory.entries[size_t(m_entries[i])];
        const qsizetype at = m_tableOfContents.size();
        m_recordAt.push_back(at);
        m_tableOfContents.resize(at + entry.recordLength);
        if (!m_file.seek(entry.recordPosition) ||
            m_file.read(m_tableOfContents.data() + at, entry.recordLength) != entry.recordLength)
            return unreadable();
    }
    // The new table stands where the real one starts, right behind the data, so the offsets inside
    // the copied records hold in the view unchanged.
    const qint64 dataSize = m_directory.centralDirectoryOffset;
    m_tableOfContents +=
        endRecords(m_batchEnd - m_batchBegin, quint64(m_tableOfContents.size()), quint64(dataSize));
    m_viewSize = dataSize + m_tableOfContents.size();
    m_position = 0;
    m_readSize = FirstReadSize;

    m_archive = archive_read_new();
    archive_read_support_format_zip_seekable(m_archive);
    // Turns off the pairing of Mac metadata entries with their files, so that libarchive returns
    // one entry for each record, as nextEntry() counts on.
    archive_read_set_format_option(m_archive, "zip", "mac-ext", nullptr);
    if (!m_passphrase.isEmpty())
        archive_read_add_passphrase(m_archive, m_passphrase.constData());
    archive_read_set_read_callback(m_archive, readCallback);
    archive_read_set_seek_callback(m_archive, seekCallback);
    archive_read_set_skip_callback(m_archive, skipCallback);
    archive_read_set_callback_data(m_archive, this);
    if (archive_read_open1(m_archive) != ARCHIVE_OK)
        return Failure{
            u"it cannot be read: %1"_s.arg(QString::fromUtf8(archive_error_string(m_archive)))};
    return {};
}

// The three texts go in with one arg() call, so a file name that itself holds "%2" is left as it
// is.
Failure ArchiveShare::damaged(const ZipDirectory &directory, const ZipEntry &entry,
                              const QString &detail)
{
    return {u"the file \"%1\" in it cannot be read, it is damaged%2 (%3)"_s.arg(
        directory.nameOf(entry), entry.encrypted ? u" or the password is wrong"_s : QString(),
        detail)};
}

Failure ArchiveShare::inconsistent(const QString &detail) const
{
    return {u"the file \"%1\" in it is damaged: %2"_s.arg(m_directory.nameOf(*m_current), detail)};
}

// A wrong password is told from damage by a word in libarchive's message. m_current must be set,
// as the other failures name its file.
Failure ArchiveShare::libarchiveFailure() const
{
    const QString text = QString::fromUtf8(archive_error_string(m_archive));
    if (text.contains(u"passphrase", Qt::CaseInsensitive))
        return {u"the password is wrong"_s};
    return damaged(m_directory, *m_current, text);
}

// Reads the fixed part first, because the length of the whole header follows from it, then the
// rest into the same buffer. The data is not touched.
Result<void> ArchiveShare::checkLocalHeader(QByteArrayView centralRecord)
{
    const ZipEntry &entry = *m_current;
    auto unreadable = [this] {
        return inconsistent(u"its local header cannot be read: %1"_s.arg(
            FileSystem::withoutFullStop(m_file.errorString())));
    };
    m_localHeader.resize(ZipFormat::LocalHeaderSize);
    if (!m_file.seek(m_directory.archiveStart + entry.localHeaderOffset) ||
        m_file.read(m_localHeader.data(), ZipFormat::LocalHeaderSize) != ZipFormat::LocalHeaderSize)
        return unreadable();
    // With the header at 1000, a dataLimit of 1500 and 400 bytes of data, 100 bytes are left for
    // the header; a length of 110 is refused.
    const qint64 length = LocalHeader::length(m_localHeader);
    if (length < 0)
        return inconsistent(u"it has no local header where the table of contents says"_s);
    // The check of the table of contents counted the fixed part alone.
    if (length > entry.dataLimit - entry.localHeaderOffset - entry.compressedSize)
        return inconsistent(u"its data overlaps what follows it in the archive"_s);
    m_localHeader.resize(length);
    const qint64 rest = length - ZipFormat::LocalHeaderSize;
    // No seek is needed: the file still stands right behind the fixed part.
    if (m_file.read(m_localHeader.data() + ZipFormat::LocalHeaderSize, rest) != rest)
        return unreadable();
    if (const auto mismatch = LocalHeader::mismatch(m_localHeader, centralRecord, entry))
        return inconsistent(
            u"its local header and the table of contents disagree about %1"_s.arg(*mismatch));
    return {};
}

Result<void> ArchiveShare::nextEntry()
{
    if (m_next >= m_entries.size())
        return Failure{u"an entry was read past the last one"_s};
    // Both are 0 at first, so the first call opens a batch as well.
    if (m_next == m_batchEnd) {
        if (Result<void> opened = openBatch(); !opened)
            return opened;
    }
    m_current = &m_directory.entries[size_t(m_entries[m_next])];
    const QByteArrayView record(m_tableOfContents.constData() + m_recordAt[m_next - m_batchBegin],
                                m_current->recordLength);
    ++m_next;
    if (Result<void> checked = checkLocalHeader(record); !checked)
        return checked;
    archive_entry *header = nullptr;
    // Its warnings are about sizes and checksums that do not match: failures all the same.
    if (archive_read_next_header(m_archive, &header) != ARCHIVE_OK)
        return libarchiveFailure();
    if (archive_entry_filetype(header) != AE_IFREG ||
        (archive_entry_size_is_set(header) && archive_entry_size(header) != m_current->size))
        return damaged(m_directory, *m_current,
                       u"its entry does not match the table of contents"_s);
    m_expectedOffset = 0;
    return {};
}

// The view points into libarchive's memory and holds until the next call on this share.
Result<std::optional<QByteArrayView>> ArchiveShare::readBlock()
{
    const void *block = nullptr;
    size_t length = 0;
    la_int64_t offset = 0;
    // A bad checksum or a wrong size comes back as a warning: it is a failure all the same.
    const int result = archive_read_data_block(m_archive, &block, &length, &offset);
    if (result == ARCHIVE_EOF)
        return std::optional<QByteArrayView>();
    if (result != ARCHIVE_OK)
        return libarchiveFailure();
    // The caller gets no offset, so a hole would shift all that follows it. After 4096 bytes from
    // 0, the next block has to start at 4096.
    if (offset != m_expectedOffset)
        return damaged(m_directory, *m_current, u"its contents have a gap"_s);
    m_expectedOffset += qint64(length);
    return std::optional<QByteArrayView>(
        QByteArrayView(static_cast<const char *>(block), qsizetype(length)));
}

// Gives 0 at the end of the view and -1 on failure, as libarchive expects. A read stops at the
// border between data and table: at 90000 of 100000 data bytes it gives 10000, not 16384.
qint64 ArchiveShare::readView(const void **buffer)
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
    const qint64 length = std::min(m_readSize, dataSize - m_position);
    m_readSize = std::min(m_readSize * 2, MaxReadSize);
    m_buffer.resize(length);
    if (!m_file.seek(m_directory.archiveStart + m_position) ||
        m_file.read(m_buffer.data(), length) != length) {
        // Passed through "%s" because the text may hold percent signs.
        archive_set_error(m_archive, EIO, "%s", qPrintable(m_file.errorString()));
        return -1;
    }
    *buffer = m_buffer.constData();
    m_position += length;
    return length;
}

// SEEK_END counts from the end of the view, not of the file: offset -22 lands on the end record,
// which has no comment and so takes 22 bytes. A target past the end is pulled back to it.
qint64 ArchiveShare::seekView(qint64 offset, int whence)
{
    const qint64 base = whence == SEEK_CUR ? m_position : whence == SEEK_END ? m_viewSize : 0;
    const qint64 target = base + offset;
    if (target < 0)
        return ARCHIVE_FATAL;
    m_position = std::min(target, m_viewSize);
    m_readSize = FirstReadSize;
    return m_position;
}

qint64 ArchiveShare::skipView(qint64 request)
{
    const qint64 skipped = std::min(request, m_viewSize - m_position);
    m_position += skipped;
    m_readSize = FirstReadSize;
    return skipped;
}
