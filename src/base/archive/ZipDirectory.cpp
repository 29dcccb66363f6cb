#include "archive/ZipDirectory.h"

#include "archive/ZipFormat.h"
#include "platform/FileReader.h"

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

using namespace Qt::StringLiterals;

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

// Parses one central directory record at `p`, whose fixed part and variable fields are all
// in memory, and appends its name to `names`. Returns false when its extra fields are
// malformed.
bool parseRecord(const char *p, CentralRecord *record, QString *names)
{
    ZipEntry &e = record->entry;
    const int host = p[5];
    const quint16 flags = le16(p + 8);
    const quint16 method = le16(p + 10);
    const quint16 dosTime = le16(p + 12);
    const quint16 dosDate = le16(p + 14);
    e.crc = le32(p + 16);
    quint64 compressedSize = le32(p + 20);
    quint64 size = le32(p + 24);
    const quint16 nameLength = le16(p + 28);
    const quint16 extraLength = le16(p + 30);
    quint64 diskStart = le16(p + 34);
    const quint32 attributes = le32(p + 38);
    quint64 offset = le32(p + 42);
    e.encrypted = flags & FlagEncrypted;
    e.method = method == MethodStored     ? ZipEntry::Method::Stored
               : method == MethodDeflated ? ZipEntry::Method::Deflated
                                          : ZipEntry::Method::Other;

    const QByteArrayView rawName(p + CentralRecordSize, nameLength);
    std::optional<QByteArrayView> unicodeName;
    std::optional<qint64> preciseTime;
    const char *extra = p + CentralRecordSize + nameLength;
    const char *extraEnd = extra + extraLength;
    while (extraEnd - extra >= 4) {
        const quint16 id = le16(extra);
        const quint16 length = le16(extra + 2);
        const char *field = extra + 4;
        if (extraEnd - field < length)
            return false;
        if (id == FieldZip64) { // ZIP64: only the fields that overflowed, in this order
            const char *value = field;
            auto take = [&](quint64 &target, quint64 overflowMark, int width) {
                if (target != overflowMark)
                    return true;
                if (field + length - value < width)
                    return false;
                target = width == 8 ? le64(value) : le32(value);
                value += width;
                return true;
            };
            if (!take(size, 0xFFFFFFFF, 8) || !take(compressedSize, 0xFFFFFFFF, 8) ||
                !take(offset, 0xFFFFFFFF, 8) || !take(diskStart, 0xFFFF, 4))
                return false;
        } else if (id == 0x5455 && length >= 5 && (field[0] & 1)) { // Info-ZIP Unix time
            preciseTime = le32(field + 1);
        } else if (id == 0x000A && length >= 32 && le16(field + 4) == 1 && le16(field + 6) >= 24 &&
                   !preciseTime) { // NTFS times
            preciseTime = fromFileTime(le64(field + 8));
        } else if (id == 0x7075 && length >= 5 && field[0] == 1 && !(flags & FlagUtf8Name)) {
            // Info-ZIP Unicode name, valid while it matches the name it was made for.
            const auto nameCrc =
                crc32(0, reinterpret_cast<const Bytef *>(rawName.data()), uInt(rawName.size()));
            if (nameCrc == le32(field + 1))
                unicodeName = QByteArrayView(field + 5, length - 5);
        } else if (id == FieldAes && length >= 7 && method == MethodAes &&
                   le16(field) == AesVersionWithoutCrc) {
            e.crcRecorded = false;
        }
        extra = field + length;
    }

    if (compressedSize > quint64(std::numeric_limits<qint64>::max()) ||
        size > quint64(std::numeric_limits<qint64>::max()) ||
        offset > quint64(std::numeric_limits<qint64>::max()))
        return false;
    e.compressedSize = qint64(compressedSize);
    e.size = qint64(size);
    e.localHeaderOffset = qint64(offset);
    record->diskStart = quint16(std::min<quint64>(diskStart, 0xFFFF));
    e.modified = preciseTime ? *preciseTime : fromDosTime(dosTime, dosDate);

    QString name;
    if (unicodeName)
        e.nameReadable = decodeUtf8(*unicodeName, &name);
    else if (flags & FlagUtf8Name)
        e.nameReadable = decodeUtf8(rawName, &name);
    else
        name = fromCp437(rawName);
    if (names->size() + name.size() > std::numeric_limits<quint32>::max())
        return false;
    e.nameStart = quint32(names->size());
    e.nameLength = quint16(name.size());
    names->append(name);

    const quint32 unixType = (attributes >> 16) & 0170000;
    if (name.endsWith(u'/') || name.endsWith(u'\\'))
        e.kind = ZipEntry::Kind::Directory;
    else if (host == HostUnix && unixType != 0)
        e.kind = unixType == 0100000   ? ZipEntry::Kind::File
                 : unixType == 0040000 ? ZipEntry::Kind::Directory
                 : unixType == 0120000 ? ZipEntry::Kind::Link
                                       : ZipEntry::Kind::Other;
    else if (attributes & DosDirectoryAttribute)
        e.kind = ZipEntry::Kind::Directory;
    return true;
}

// Sets every entry's data limit, the offset of the entry that follows it in the file, and
// finds entries whose data ranges overlap: several entries that point into the same data
// would inflate a small archive into far more than it holds. The local headers are measured
// only when the entries are read; here each counts with its fixed part alone.
QString markDataLimits(ZipDirectory *dir)
{
    std::vector<size_t> byOffset(dir->entries.size());
    std::iota(byOffset.begin(), byOffset.end(), size_t(0));
    std::sort(byOffset.begin(), byOffset.end(), [dir](size_t a, size_t b) {
        return dir->entries[a].localHeaderOffset < dir->entries[b].localHeaderOffset;
    });
    for (size_t k = 0; k < byOffset.size(); ++k) {
        ZipEntry &e = dir->entries[byOffset[k]];
        const bool last = k + 1 == byOffset.size();
        e.dataLimit =
            last ? dir->centralDirectoryOffset : dir->entries[byOffset[k + 1]].localHeaderOffset;
        if (!last && e.compressedSize > e.dataLimit - e.localHeaderOffset - LocalHeaderSize)
            return u"the data of its entries \"%1\" and \"%2\" overlap"_s.arg(
                dir->nameOf(e), dir->nameOf(dir->entries[byOffset[k + 1]]));
    }
    return {};
}

ZipDirectory failed(ZipDirectory &dir, ZipDirectory::Status status, const QString &detail = {})
{
    dir.status = status;
    dir.detail = detail;
    dir.entries = {};
    dir.names = QString();
    return std::move(dir);
}

} // namespace

ZipDirectory ZipDirectory::read(const QString &localPath)
{
    using enum Status;
    ZipDirectory dir;
    const QFileInfo info(localPath);
    if (!info.exists())
        return failed(dir, Missing);
    if (info.isDir())
        return failed(dir, Unreadable, u"it is a folder"_s);
    Result<FileReader> opened = FileReader::open(localPath);
    if (!opened)
        return failed(dir, Unreadable, opened.error());
    const FileReader file = std::move(opened).value();
    dir.fileSize = file.size();
    dir.fileModified = info.lastModified().toMSecsSinceEpoch();
    if (dir.fileSize == 0)
        return failed(dir, Empty);
    if (dir.fileSize < EndRecordSize)
        return failed(dir, TooShort);

    // The end record sits in the last 64 KiB, before a comment of at most that size.
    const qint64 tailStart = std::max<qint64>(0, dir.fileSize - MaxCommentSize - EndRecordSize);
    QByteArray tail(dir.fileSize - tailStart, Qt::Uninitialized);
    if (Result<void> read = file.readAt(tailStart, tail.data(), tail.size()); !read)
        return failed(dir, Unreadable, read.error());
    qint64 endInTail = -1;
    for (qint64 p = tail.size() - EndRecordSize; p >= 0 && endInTail < 0; --p) {
        if (le32(tail.constData() + p) == EndSignature &&
            p + EndRecordSize + le16(tail.constData() + p + 20) <= tail.size())
            endInTail = p;
    }
    if (endInTail < 0)
        return failed(dir, NotZip);

    const char *end = tail.constData() + endInTail;
    const qint64 endPosition = tailStart + endInTail;
    quint64 disk = le16(end + 4);
    quint64 directoryDisk = le16(end + 6);
    quint64 entriesOnDisk = le16(end + 8);
    quint64 entryCount = le16(end + 10);
    quint64 directorySize = le32(end + 12);
    quint64 directoryOffset = le32(end + 16);
    qint64 directoryEnd = endPosition;
    bool split = false;

    char locator[Zip64LocatorSize];
    if (endPosition >= Zip64LocatorSize &&
        file.readAt(endPosition - Zip64LocatorSize, locator, Zip64LocatorSize) &&
        le32(locator) == Zip64LocatorSignature) {
        // The ZIP64 end record normally lies just before its locator; else where recorded.
        const qint64 locatorPosition = endPosition - Zip64LocatorSize;
        char record[Zip64EndRecordSize];
        qint64 recordPosition = -1;
        for (const quint64 candidate :
             {quint64(locatorPosition - Zip64EndRecordSize), quint64(le64(locator + 8))}) {
            if (candidate <= quint64(locatorPosition - Zip64EndRecordSize) &&
                file.readAt(qint64(candidate), record, Zip64EndRecordSize) &&
                le32(record) == Zip64EndSignature) {
                recordPosition = qint64(candidate);
                break;
            }
        }
        if (recordPosition < 0)
            return failed(dir, Damaged, u"its ZIP64 end record is missing"_s);
        dir.zip64 = true;
        disk = le32(record + 16);
        directoryDisk = le32(record + 20);
        entriesOnDisk = le64(record + 24);
        entryCount = le64(record + 32);
        directorySize = le64(record + 40);
        directoryOffset = le64(record + 48);
        directoryEnd = recordPosition;
        split = le32(locator + 16) > 1;
    }
    if (split || disk != 0 || directoryDisk != 0 || entriesOnDisk != entryCount)
        return failed(dir, MultiVolume);

    if (directorySize > quint64(directoryEnd) || directoryOffset > quint64(directoryEnd))
        return failed(dir, Damaged, u"its table of contents is cut short"_s);
    const qint64 directoryStart = directoryEnd - qint64(directorySize);
    dir.archiveStart = directoryStart - qint64(directoryOffset);
    dir.centralDirectoryOffset = qint64(directoryOffset);
    if (dir.archiveStart < 0)
        return failed(dir, Damaged, u"its table of contents is not where the archive says"_s);

    qint64 totalSize = 0;
    RangeReader reader(file, directoryStart, directoryEnd);
    dir.entries.reserve(std::min<quint64>(entryCount, directorySize / CentralRecordSize));
    while (reader.position() < directoryEnd) {
        if (!reader.need(CentralRecordSize) || le32(reader.data()) != CentralSignature)
            return failed(dir, Damaged, u"its table of contents is damaged"_s);
        const qint64 recordLength = CentralRecordSize + le16(reader.data() + 28) +
                                    le16(reader.data() + 30) + le16(reader.data() + 32);
        CentralRecord record;
        if (!reader.need(recordLength) || !parseRecord(reader.data(), &record, &dir.names))
            return failed(dir, Damaged, u"its table of contents is damaged"_s);
        if (record.diskStart != 0)
            return failed(dir, MultiVolume);
        record.entry.recordPosition = reader.position();
        record.entry.recordLength = quint32(recordLength);
        reader.consume(recordLength);
        const ZipEntry &e = record.entry;
        if (e.localHeaderOffset > dir.centralDirectoryOffset - LocalHeaderSize ||
            e.compressedSize > dir.centralDirectoryOffset - LocalHeaderSize - e.localHeaderOffset)
            return failed(dir, Damaged,
                          u"the entry \"%1\" lies outside the archive"_s.arg(dir.nameOf(e)));
        if (e.size > MaxTotalSize - totalSize)
            return failed(dir, Damaged, u"its entries claim to hold more bytes than any disk"_s);
        totalSize += e.size;
        dir.entries.push_back(std::move(record.entry));
    }
    if (dir.entries.size() != entryCount)
        return failed(dir, Damaged,
                      u"its end record counts %1 entries, its table of contents "
                      u"holds %2"_s.arg(entryCount)
                          .arg(dir.entries.size()));

    dir.names.squeeze();
    if (const QString overlap = markDataLimits(&dir); !overlap.isEmpty())
        return failed(dir, Damaged, overlap);

    dir.bytesBefore = dir.archiveStart +
                      (dir.entries.empty()
                           ? dir.centralDirectoryOffset
                           : std::min_element(dir.entries.cbegin(), dir.entries.cend(),
                                              [](const ZipEntry &a, const ZipEntry &b) {
                                                  return a.localHeaderOffset < b.localHeaderOffset;
                                              })
                                 ->localHeaderOffset);
    const qint64 afterEnd = endInTail + EndRecordSize + le16(end + 20);
    if (std::any_of(tail.cbegin() + afterEnd, tail.cend(), [](char c) { return c != 0; }))
        dir.bytesAfter = tail.size() - afterEnd;
    dir.status = Ok;
    return dir;
}

bool ZipDirectory::isCurrent(const QString &localPath) const
{
    const QFileInfo info(localPath);
    return status == Status::Ok && info.size() == fileSize &&
           info.lastModified().toMSecsSinceEpoch() == fileModified;
}
