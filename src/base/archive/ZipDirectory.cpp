#include "archive/ZipDirectory.h"

#include "archive/ZipFormat.h"
#include "platform/FileReader.h"
#include "platform/FileSystem.h"

#include <QDateTime>
#include <QFileInfo>
#include <QStringDecoder>
#include <QTimeZone>
#include <QtEndian>

#include <zlib.h>

#include <algorithm>
#include <limits>
#include <numeric>
#include <optional>

namespace {

using namespace ZipFormat;

constexpr qint64 EndRecordSize = 22;
constexpr qint64 MaxCommentSize = 0xFFFF;
constexpr qint64 Zip64LocatorSize = 20;
constexpr qint64 Zip64EndRecordSize = 56;
// The sizes of all entries are added up while unpacking; together they must stay far from
// what a qint64 holds. No disk holds this much.
constexpr qint64 MaxTotalSize = qint64(1) << 62;

constexpr quint32 EndSignature = 0x06054b50;
constexpr quint32 Zip64EndSignature = 0x06064b50;
constexpr quint32 Zip64LocatorSignature = 0x07064b50;
constexpr quint32 CentralSignature = 0x02014b50;

constexpr quint16 AesVersionWithoutCrc = 2; // AE-2
constexpr int HostUnix = 3;
constexpr quint32 DosDirectoryAttribute = 0x10;

// Reads a range of a file front to back through a buffer that holds one record at a time.
class RangeReader
{
public:
    RangeReader(const FileReader &file, qint64 begin, qint64 end)
        : m_file(file), m_next(begin), m_end(end)
    {}

    // Makes `length` bytes available at data(); false when the range ends first.
    bool need(qint64 length)
    {
        const qint64 available = m_buffer.size() - m_offset;
        if (available >= length)
            return true;
        m_buffer.remove(0, m_offset);
        m_offset = 0;
        const qint64 wanted = std::min(std::max(length - available, ChunkSize), m_end - m_next);
        if (wanted < length - available)
            return false;
        const qsizetype oldSize = m_buffer.size();
        m_buffer.resize(oldSize + wanted);
        if (!m_file.readAt(m_next, m_buffer.data() + oldSize, wanted))
            return false;
        m_next += wanted;
        return true;
    }

    const char *data() const { return m_buffer.constData() + m_offset; }
    void consume(qint64 length) { m_offset += length; }
    qint64 position() const { return m_next - (m_buffer.size() - m_offset); }

private:
    static constexpr qint64 ChunkSize = 64 * 1024;
    const FileReader &m_file;
    qint64 m_next;
    qint64 m_end;
    QByteArray m_buffer;
    qsizetype m_offset = 0;
};

// The original IBM PC character set, which zip names use unless flagged as UTF-8.
constexpr char16_t Cp437High[128] = {
    u'Ç', u'ü', u'é', u'â', u'ä', u'à', u'å', u'ç',     u'ê', u'ë', u'è', u'ï', u'î', u'ì', u'Ä',
    u'Å', u'É', u'æ', u'Æ', u'ô', u'ö', u'ò', u'û',     u'ù', u'ÿ', u'Ö', u'Ü', u'¢', u'£', u'¥',
    u'₧', u'ƒ', u'á', u'í', u'ó', u'ú', u'ñ', u'Ñ',     u'ª', u'º', u'¿', u'⌐', u'¬', u'½', u'¼',
    u'¡', u'«', u'»', u'░', u'▒', u'▓', u'│', u'┤',     u'╡', u'╢', u'╖', u'╕', u'╣', u'║', u'╗',
    u'╝', u'╜', u'╛', u'┐', u'└', u'┴', u'┬', u'├',     u'─', u'┼', u'╞', u'╟', u'╚', u'╔', u'╩',
    u'╦', u'╠', u'═', u'╬', u'╧', u'╨', u'╤', u'╥',     u'╙', u'╘', u'╒', u'╓', u'╫', u'╪', u'┘',
    u'┌', u'█', u'▄', u'▌', u'▐', u'▀', u'α', u'ß',     u'Γ', u'π', u'Σ', u'σ', u'µ', u'τ', u'Φ',
    u'Θ', u'Ω', u'δ', u'∞', u'φ', u'ε', u'∩', u'≡',     u'±', u'≥', u'≤', u'⌠', u'⌡', u'÷', u'≈',
    u'°', u'∙', u'·', u'√', u'ⁿ', u'²', u'■', u'\u00A0'};

QString fromCp437(QByteArrayView bytes)
{
    QString result(bytes.size(), Qt::Uninitialized);
    QChar *out = result.data();
    for (const char c : bytes) {
        const auto byte = static_cast<unsigned char>(c);
        *out++ = byte < 0x80 ? QChar(char16_t(byte)) : QChar(Cp437High[byte - 0x80]);
    }
    return result;
}

bool decodeUtf8(QByteArrayView bytes, QString *name)
{
    QStringDecoder decoder(QStringDecoder::Utf8);
    *name = decoder(bytes);
    return !decoder.hasError();
}

qint64 fromDosTime(quint16 time, quint16 date)
{
    QDate day(1980 + (date >> 9), (date >> 5) & 0x0F, date & 0x1F);
    QTime clock(time >> 11, (time >> 5) & 0x3F, (time & 0x1F) * 2);
    if (!day.isValid())
        day = QDate(1980, 1, 1);
    if (!clock.isValid())
        clock = QTime(0, 0);
    // DOS times are local times. A zone object converts them without asking the C library,
    // which looks at the system's zone file on every call.
    static const QTimeZone zone = QTimeZone::systemTimeZone();
    return QDateTime(day, clock, zone).toSecsSinceEpoch();
}

qint64 fromFileTime(quint64 ticks)
{
    constexpr qint64 TicksPerSecond = 10'000'000;
    constexpr qint64 SecondsFrom1601To1970 = 11'644'473'600;
    return qint64(ticks / TicksPerSecond) - SecondsFrom1601To1970;
}

struct CentralRecord
{
    ZipEntry entry;
    quint16 diskStart = 0;
};

// The values of a central directory record that a ZIP64 field may replace, in full width.
struct WideValues
{
    quint64 size = 0;
    quint64 compressedSize = 0;
    quint64 offset = 0;
    quint64 diskStart = 0;
};

// What the extra fields of a record add to its fixed part.
struct ExtraFields
{
    std::optional<QByteArrayView> unicodeName;
    std::optional<qint64> preciseTime;
    bool crcRecorded = true;
};

// A ZIP64 field holds only the values that overflowed the fixed part, in this order.
bool readZip64Field(QByteArrayView field, WideValues &values)
{
    qsizetype at = 0;
    auto take = [&](quint64 &target, quint64 overflowMark, qsizetype width) {
        if (target != overflowMark)
            return true;
        if (field.size() - at < width)
            return false;
        target = width == 8 ? le64(field.data() + at) : le32(field.data() + at);
        at += width;
        return true;
    };
    return take(values.size, 0xFFFFFFFF, 8) && take(values.compressedSize, 0xFFFFFFFF, 8) &&
           take(values.offset, 0xFFFFFFFF, 8) && take(values.diskStart, 0xFFFF, 4);
}

// Reads the extra fields of a record whose name is `rawName`; false when they are malformed.
bool readExtraFields(QByteArrayView extra, QByteArrayView rawName, quint16 flags, quint16 method,
                     WideValues &values, ExtraFields &fields)
{
    while (extra.size() >= 4) {
        const quint16 id = le16(extra.data());
        const quint16 length = le16(extra.data() + 2);
        if (extra.size() - 4 < length)
            return false;
        const QByteArrayView field = extra.sliced(4, length);
        const char *data = field.data();
        if (id == FieldZip64) {
            if (!readZip64Field(field, values))
                return false;
        } else if (id == 0x5455 && length >= 5 && (data[0] & 1)) { // Info-ZIP Unix time
            fields.preciseTime = le32(data + 1);
        } else if (id == 0x000A && length >= 32 && le16(data + 4) == 1 && le16(data + 6) >= 24 &&
                   !fields.preciseTime) { // NTFS times
            fields.preciseTime = fromFileTime(le64(data + 8));
        } else if (id == 0x7075 && length >= 5 && data[0] == 1 && !(flags & FlagUtf8Name)) {
            // Info-ZIP Unicode name, valid while it matches the name it was made for.
            const auto nameCrc =
                crc32(0, reinterpret_cast<const Bytef *>(rawName.data()), uInt(rawName.size()));
            if (nameCrc == le32(data + 1))
                fields.unicodeName = field.sliced(5);
        } else if (id == FieldAes && length >= 7 && method == MethodAes &&
                   le16(data) == AesVersionWithoutCrc) {
            fields.crcRecorded = false;
        }
        extra = extra.sliced(4 + length);
    }
    return true;
}

// The entry's sizes and place; false when one does not fit in a qint64.
bool setWideValues(const WideValues &values, CentralRecord *record)
{
    constexpr auto Max = quint64(std::numeric_limits<qint64>::max());
    if (values.compressedSize > Max || values.size > Max || values.offset > Max)
        return false;
    record->entry.compressedSize = qint64(values.compressedSize);
    record->entry.size = qint64(values.size);
    record->entry.localHeaderOffset = qint64(values.offset);
    record->diskStart = quint16(std::min<quint64>(values.diskStart, 0xFFFF));
    return true;
}

// Decodes the entry's name and appends it to `names`; false when they would grow too long.
bool appendName(QByteArrayView rawName, quint16 flags, const ExtraFields &fields, ZipEntry &entry,
                QString *names)
{
    QString name;
    if (fields.unicodeName)
        entry.nameReadable = decodeUtf8(*fields.unicodeName, &name);
    else if (flags & FlagUtf8Name)
        entry.nameReadable = decodeUtf8(rawName, &name);
    else
        name = fromCp437(rawName);
    if (names->size() + name.size() > std::numeric_limits<quint32>::max())
        return false;
    entry.nameStart = quint32(names->size());
    entry.nameLength = quint16(name.size());
    names->append(name);
    return true;
}

ZipEntry::Kind kindOf(QStringView name, int host, quint32 attributes)
{
    const quint32 unixType = (attributes >> 16) & 0170000;
    if (name.endsWith(u'/') || name.endsWith(u'\\'))
        return ZipEntry::Kind::Directory;
    if (host == HostUnix && unixType != 0)
        return unixType == 0100000   ? ZipEntry::Kind::File
               : unixType == 0040000 ? ZipEntry::Kind::Directory
               : unixType == 0120000 ? ZipEntry::Kind::Link
                                     : ZipEntry::Kind::Other;
    if (attributes & DosDirectoryAttribute)
        return ZipEntry::Kind::Directory;
    return ZipEntry::Kind::File;
}

// Parses one central directory record at `p`, whose fixed part and variable fields are all
// in memory, and appends its name to `names`. Returns false when its extra fields are
// malformed.
bool parseRecord(const char *p, CentralRecord *record, QString *names)
{
    ZipEntry &e = record->entry;
    const quint16 flags = le16(p + 8);
    const quint16 method = le16(p + 10);
    const quint16 nameLength = le16(p + 28);
    const QByteArrayView rawName(p + CentralRecordSize, nameLength);
    const QByteArrayView extra(p + CentralRecordSize + nameLength, le16(p + 30));
    WideValues values{le32(p + 24), le32(p + 20), le32(p + 42), le16(p + 34)};
    ExtraFields fields;
    if (!readExtraFields(extra, rawName, flags, method, values, fields) ||
        !setWideValues(values, record) || !appendName(rawName, flags, fields, e, names))
        return false;
    e.crc = le32(p + 16);
    e.encrypted = flags & FlagEncrypted;
    e.method = method == MethodStored     ? ZipEntry::Method::Stored
               : method == MethodDeflated ? ZipEntry::Method::Deflated
                                          : ZipEntry::Method::Other;
    e.crcRecorded = fields.crcRecorded;
    e.modified = fields.preciseTime ? *fields.preciseTime : fromDosTime(le16(p + 12), le16(p + 14));
    e.kind = kindOf(QStringView(*names).sliced(e.nameStart, e.nameLength), p[5], le32(p + 38));
    return true;
}

// What the end records say about the central directory.
struct EndValues
{
    quint64 disk = 0;
    quint64 directoryDisk = 0;
    quint64 entriesOnDisk = 0;
    quint64 entryCount = 0;
    quint64 directorySize = 0;
    quint64 directoryOffset = 0;
    qint64 directoryEnd = 0; // in the file, where the central directory must end
    bool split = false;      // over several files
};

// The steps of ZipDirectory::read. Each fills in its part of the directory and says whether
// reading goes on; one that stops sets the status and its detail.
class DirectoryReader
{
public:
    explicit DirectoryReader(ZipDirectory &dir) : m_dir(dir) {}

    bool openFile(const QString &localPath);
    bool findEndRecord();
    bool readZip64End();
    bool locateCentralDirectory();
    bool readCentralDirectory();
    bool markDataLimits();
    void measureExtraBytes();

private:
    bool stop(ZipDirectory::Status status, ZipDirectory::Problem problem = {});
    bool damaged(ZipDirectory::Damage damage, QStringList entries = {});
    bool readRecord(RangeReader &reader, CentralRecord &record);
    bool checkEntry(const CentralRecord &record, qint64 &totalSize);

    ZipDirectory &m_dir;
    FileReader m_file;
    QByteArray m_tail;        // the end of the file, where the end record is
    qint64 m_endInTail = -1;  // where the end record starts in m_tail
    qint64 m_endPosition = 0; // in the file
    EndValues m_end;
    qint64 m_directoryStart = 0; // in the file
};

bool DirectoryReader::stop(ZipDirectory::Status status, ZipDirectory::Problem problem)
{
    m_dir.status = status;
    m_dir.problem = std::move(problem);
    m_dir.entries = {};
    m_dir.names = QString();
    return false;
}

bool DirectoryReader::damaged(ZipDirectory::Damage damage, QStringList entries)
{
    return stop(ZipDirectory::Status::Damaged, {.damage = damage, .entries = std::move(entries)});
}

bool DirectoryReader::openFile(const QString &localPath)
{
    using enum ZipDirectory::Status;
    const Result<FileStatus> status = FileSystem::statusOf(localPath);
    if (!status)
        return stop(Unreadable, {.reason = status.failure()});
    if (status.value().type == FileStatus::Type::Missing)
        return stop(Missing);
    if (status.value().type == FileStatus::Type::Folder)
        return stop(Folder);
    Result<FileReader> opened = FileReader::open(localPath);
    if (!opened)
        return stop(Unreadable, {.reason = opened.failure()});
    m_file = std::move(opened).value();
    m_dir.fileSize = m_file.size();
    m_dir.fileModified = QFileInfo(localPath).lastModified().toMSecsSinceEpoch();
    if (m_dir.fileSize == 0)
        return stop(Empty);
    if (m_dir.fileSize < EndRecordSize)
        return stop(TooShort);
    return true;
}

// The end record sits in the last 64 KiB, before a comment of at most that size.
bool DirectoryReader::findEndRecord()
{
    const qint64 tailStart = std::max<qint64>(0, m_dir.fileSize - MaxCommentSize - EndRecordSize);
    m_tail = QByteArray(m_dir.fileSize - tailStart, Qt::Uninitialized);
    if (Result<void> read = m_file.readAt(tailStart, m_tail.data(), m_tail.size()); !read)
        return stop(ZipDirectory::Status::Unreadable, {.reason = read.failure()});
    for (qint64 p = m_tail.size() - EndRecordSize; p >= 0 && m_endInTail < 0; --p) {
        if (le32(m_tail.constData() + p) == EndSignature &&
            p + EndRecordSize + le16(m_tail.constData() + p + 20) <= m_tail.size())
            m_endInTail = p;
    }
    if (m_endInTail < 0)
        return stop(ZipDirectory::Status::NotZip);
    const char *end = m_tail.constData() + m_endInTail;
    m_endPosition = tailStart + m_endInTail;
    m_end = {le16(end + 4),  le16(end + 6),  le16(end + 8), le16(end + 10),
             le32(end + 12), le32(end + 16), m_endPosition, false};
    return true;
}

// A ZIP64 end record, announced by a locator just before the end record, replaces its values.
bool DirectoryReader::readZip64End()
{
    char locator[Zip64LocatorSize];
    if (m_endPosition < Zip64LocatorSize ||
        !m_file.readAt(m_endPosition - Zip64LocatorSize, locator, Zip64LocatorSize) ||
        le32(locator) != Zip64LocatorSignature)
        return true;
    // The ZIP64 end record normally lies just before its locator; else where recorded.
    const qint64 locatorPosition = m_endPosition - Zip64LocatorSize;
    char record[Zip64EndRecordSize];
    qint64 recordPosition = -1;
    for (const quint64 candidate :
         {quint64(locatorPosition - Zip64EndRecordSize), quint64(le64(locator + 8))}) {
        if (candidate <= quint64(locatorPosition - Zip64EndRecordSize) &&
            m_file.readAt(qint64(candidate), record, Zip64EndRecordSize) &&
            le32(record) == Zip64EndSignature) {
            recordPosition = qint64(candidate);
            break;
        }
    }
    if (recordPosition < 0)
        return damaged(ZipDirectory::Damage::Zip64EndMissing);
    m_dir.zip64 = true;
    m_end = {le32(record + 16), le32(record + 20), le64(record + 24), le64(record + 32),
             le64(record + 40), le64(record + 48), recordPosition,    le32(locator + 16) > 1};
    return true;
}

bool DirectoryReader::locateCentralDirectory()
{
    using enum ZipDirectory::Status;
    if (m_end.split || m_end.disk != 0 || m_end.directoryDisk != 0 ||
        m_end.entriesOnDisk != m_end.entryCount)
        return stop(MultiVolume);
    if (m_end.directorySize > quint64(m_end.directoryEnd) ||
        m_end.directoryOffset > quint64(m_end.directoryEnd))
        return damaged(ZipDirectory::Damage::CutShort);
    m_directoryStart = m_end.directoryEnd - qint64(m_end.directorySize);
    m_dir.archiveStart = m_directoryStart - qint64(m_end.directoryOffset);
    m_dir.centralDirectoryOffset = qint64(m_end.directoryOffset);
    if (m_dir.archiveStart < 0)
        return damaged(ZipDirectory::Damage::Misplaced);
    return true;
}

bool DirectoryReader::readCentralDirectory()
{
    qint64 totalSize = 0;
    RangeReader reader(m_file, m_directoryStart, m_end.directoryEnd);
    m_dir.entries.reserve(
        std::min<quint64>(m_end.entryCount, m_end.directorySize / CentralRecordSize));
    while (reader.position() < m_end.directoryEnd) {
        CentralRecord record;
        if (!readRecord(reader, record) || !checkEntry(record, totalSize))
            return false;
        m_dir.entries.push_back(std::move(record.entry));
    }
    if (m_dir.entries.size() != m_end.entryCount)
        return stop(ZipDirectory::Status::Damaged, {.damage = ZipDirectory::Damage::CountsDisagree,
                                                    .entriesCounted = m_end.entryCount,
                                                    .entriesHeld = m_dir.entries.size()});
    m_dir.names.squeeze();
    return true;
}

bool DirectoryReader::readRecord(RangeReader &reader, CentralRecord &record)
{
    if (!reader.need(CentralRecordSize) || le32(reader.data()) != CentralSignature)
        return damaged(ZipDirectory::Damage::Records);
    const qint64 recordLength = CentralRecordSize + le16(reader.data() + 28) +
                                le16(reader.data() + 30) + le16(reader.data() + 32);
    if (!reader.need(recordLength) || !parseRecord(reader.data(), &record, &m_dir.names))
        return damaged(ZipDirectory::Damage::Records);
    record.entry.recordPosition = reader.position();
    record.entry.recordLength = quint32(recordLength);
    reader.consume(recordLength);
    return true;
}

// An entry lies on this disk, in front of the central directory, and the sizes of all add
// up to what a disk can hold.
bool DirectoryReader::checkEntry(const CentralRecord &record, qint64 &totalSize)
{
    using enum ZipDirectory::Status;
    if (record.diskStart != 0)
        return stop(MultiVolume);
    const ZipEntry &e = record.entry;
    if (e.localHeaderOffset > m_dir.centralDirectoryOffset - LocalHeaderSize ||
        e.compressedSize > m_dir.centralDirectoryOffset - LocalHeaderSize - e.localHeaderOffset)
        return damaged(ZipDirectory::Damage::EntryOutside, {m_dir.nameOf(e).toString()});
    if (e.size > MaxTotalSize - totalSize)
        return damaged(ZipDirectory::Damage::TooLarge);
    totalSize += e.size;
    return true;
}

// Sets every entry's data limit, the offset of the entry that follows it in the file, and
// finds entries whose data ranges overlap: several entries that point into the same data
// would inflate a small archive into far more than it holds. The local headers are measured
// only when the entries are read; here each counts with its fixed part alone.
bool DirectoryReader::markDataLimits()
{
    std::vector<ZipEntry> &entries = m_dir.entries;
    std::vector<size_t> byOffset(entries.size());
    std::iota(byOffset.begin(), byOffset.end(), size_t(0));
    std::sort(byOffset.begin(), byOffset.end(), [&entries](size_t a, size_t b) {
        return entries[a].localHeaderOffset < entries[b].localHeaderOffset;
    });
    for (size_t k = 0; k < byOffset.size(); ++k) {
        ZipEntry &e = entries[byOffset[k]];
        const bool last = k + 1 == byOffset.size();
        e.dataLimit =
            last ? m_dir.centralDirectoryOffset : entries[byOffset[k + 1]].localHeaderOffset;
        if (!last && e.compressedSize > e.dataLimit - e.localHeaderOffset - LocalHeaderSize)
            return damaged(
                ZipDirectory::Damage::DataOverlap,
                {m_dir.nameOf(e).toString(), m_dir.nameOf(entries[byOffset[k + 1]]).toString()});
    }
    return true;
}

void DirectoryReader::measureExtraBytes()
{
    const std::vector<ZipEntry> &entries = m_dir.entries;
    m_dir.bytesBefore =
        m_dir.archiveStart +
        (entries.empty() ? m_dir.centralDirectoryOffset
                         : std::min_element(entries.cbegin(), entries.cend(),
                                            [](const ZipEntry &a, const ZipEntry &b) {
                                                return a.localHeaderOffset < b.localHeaderOffset;
                                            })
                               ->localHeaderOffset);
    const qint64 afterEnd =
        m_endInTail + EndRecordSize + le16(m_tail.constData() + m_endInTail + 20);
    if (std::any_of(m_tail.cbegin() + afterEnd, m_tail.cend(), [](char c) { return c != 0; }))
        m_dir.bytesAfter = m_tail.size() - afterEnd;
}

} // namespace

ZipDirectory ZipDirectory::read(const QString &localPath)
{
    ZipDirectory dir;
    DirectoryReader reader(dir);
    if (reader.openFile(localPath) && reader.findEndRecord() && reader.readZip64End() &&
        reader.locateCentralDirectory() && reader.readCentralDirectory() &&
        reader.markDataLimits()) {
        reader.measureExtraBytes();
        dir.status = Status::Ok;
    }
    return dir;
}

bool ZipDirectory::isCurrent(const QString &localPath) const
{
    const QFileInfo info(localPath);
    return status == Status::Ok && info.size() == fileSize &&
           info.lastModified().toMSecsSinceEpoch() == fileModified;
}
