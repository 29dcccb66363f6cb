/*
 * Builds zip archives from queued entries in one forward pass: the stub, each entry's local header
 * and data, then the central directory gathered on the way, then the end records. A running offset
 * links these parts, so nothing may reach the device except through the function that advances it.
 * Two further builders stand apart from the queue: one lays out overlapping entries by hand, the
 * other has libarchive encrypt files. Archives returned as byte arrays also go to the corpus
 * folder when one is set; those written straight to a device do not.
 */
#include "ZipFixture.h"

#include <QBuffer>
#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QTimeZone>
#include <QtEndian>

#include <archive.h>
#include <archive_entry.h>
#include <zlib.h>

#include <stdexcept>

namespace {

class Bytes
{
public:
    QByteArray data;

    // The template argument fixes the width of the field, so calls name it: put<quint16>(5)
    // appends the bytes 05 00. Left to deduction, a literal would be written as a four-byte int.
    template <typename T> Bytes &put(T value)
    {
        char le[sizeof(T)];
        qToLittleEndian(value, le);
        data.append(le, sizeof(T));
        return *this;
    }
    Bytes &put(const QByteArray &bytes)
    {
        data.append(bytes);
        return *this;
    }
};

// Window bits of -15 give raw deflate, without zlib's header and checksum, which is the form a zip
// entry holds. Input must stay below 4 GiB, as zlib counts it in a uInt.
QByteArray deflated(const QByteArray &data, int level = Z_BEST_COMPRESSION)
{
    z_stream stream{};
    if (deflateInit2(&stream, level, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) != Z_OK)
        throw std::runtime_error("deflateInit2");
    // deflateBound makes room for the worst case, so a single deflate call with Z_FINISH can
    // complete; a result other than Z_STREAM_END is therefore an error.
    QByteArray out(qsizetype(deflateBound(&stream, uLong(data.size()))), Qt::Uninitialized);
    stream.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(data.constData()));
    stream.avail_in = uInt(data.size());
    stream.next_out = reinterpret_cast<Bytef *>(out.data());
    stream.avail_out = uInt(out.size());
    const int result = deflate(&stream, Z_FINISH);
    deflateEnd(&stream);
    if (result != Z_STREAM_END)
        throw std::runtime_error("deflate");
    out.resize(qsizetype(stream.total_out));
    return out;
}

// Packs local time in two-second steps, with the date in the upper half: 2024-03-01 10:00:00 local
// gives 44 << 9 | 3 << 5 | 1 = 0x5861 and 10 << 11 = 0x5000, so 0x58615000. The year has seven
// bits, counted from 1980. The result depends on the machine's time zone.
quint32 dosDateTime(const QDateTime &time)
{
    const QDateTime local = time.toLocalTime();
    const QDate d = local.date();
    const QTime t = local.time();
    const quint32 date = quint32((d.year() - 1980) << 9 | d.month() << 5 | d.day());
    const quint32 clock = quint32(t.hour() << 11 | t.minute() << 5 | t.second() / 2);
    return date << 16 | clock;
}

// An archive made twice overwrites its own file, so the corpus gathers no duplicates. The folder
// must exist already, since opening the file does not create it.
QByteArray saved(const QByteArray &archive)
{
    const QString folder = qEnvironmentVariable("LUMEDA_FIXTURE_CORPUS");
    if (folder.isEmpty())
        return archive;
    const QString name = QString::fromLatin1(
        QCryptographicHash::hash(archive, QCryptographicHash::Sha1).toHex() + ".zip");
    QFile file(QDir(folder).filePath(name));
    if (!file.open(QIODevice::WriteOnly) || file.write(archive) != archive.size())
        throw std::runtime_error("the fixture corpus cannot be written");
    return archive;
}

} // namespace

QDateTime ZipFixture::defaultTime()
{
    return QDateTime(QDate(2024, 3, 1), QTime(10, 0, 0), QTimeZone::utc());
}

ZipFixture &ZipFixture::add(FixtureEntry entry)
{
    // Folders and links arrive here without a time, and dosDateTime needs a valid one.
    if (!entry.modified.isValid())
        entry.modified = defaultTime();
    m_entries.append(std::move(entry));
    return *this;
}

ZipFixture &ZipFixture::file(const QByteArray &name, const QByteArray &data, QDateTime modified)
{
    return add({.name = name, .data = data, .modified = modified});
}

ZipFixture &ZipFixture::folder(const QByteArray &name)
{
    // The name is taken as given, with no slash added. Stored keeps the empty data at zero bytes,
    // where deflating nothing would still produce a block.
    return add({.name = name, .method = FixtureEntry::Method::Stored, .unixMode = 0040755});
}

ZipFixture &ZipFixture::symlink(const QByteArray &name, const QByteArray &target)
{
    // A link's target is the data of its entry.
    return add({.name = name,
                .data = target,
                .method = FixtureEntry::Method::Stored,
                .unixMode = 0120777});
}

// Appends an entry's local header and data to `local` and its record to `directory`.
void ZipFixture::encode(const FixtureEntry &e, quint64 offset, QByteArray &local,
                        QByteArray &directoryRecord) const
{
    Bytes out;
    Bytes directory;
    // The tail goes on after packing, so it counts in the compressed size but not in the checksum
    // or the uncompressed size.
    auto packed = [this, &e](const QByteArray &data, FixtureEntry::Method method) {
        QByteArray bytes =
            method == FixtureEntry::Method::Deflated ? deflated(data, compressionLevel) : data;
        return bytes.append(e.packedTail);
    };
    // recordedMethod changes only the number written in both headers; the data is still packed by
    // the entry's real method.
    auto methodCode = [&e](FixtureEntry::Method method) {
        return e.recordedMethod.value_or(method == FixtureEntry::Method::Deflated ? 8 : 0);
    };
    auto checksum = [](const QByteArray &data) {
        return quint32(
            crc32(0, reinterpret_cast<const Bytef *>(data.constData()), uInt(data.size())));
    };
    // What the central directory describes, and what the local header holds and is
    // followed by: the same unless the entry says otherwise.
    const QByteArray localData = e.local.data.value_or(e.data);
    const FixtureEntry::Method localMethod = e.local.method.value_or(e.method);
    const QByteArray payload = packed(localData, localMethod);
    const bool localDiffers = e.local.data || e.local.method;
    // When the local part differs, the directory gives the compressed size that the entry's own
    // data would have had, although those bytes are not in the archive. Otherwise the payload is
    // that data, and packing it again is spared.
    const quint64 compressedSize =
        localDiffers ? quint64(packed(e.data, e.method).size()) : quint64(payload.size());
    const quint16 method = methodCode(e.method);
    const quint16 localMethodCode = methodCode(localMethod);
    const quint32 localCrc = e.recordedCrc.value_or(checksum(localData));
    // recordedCrc replaces the checksum in both places; centralCrc outranks it here and leaves the
    // local one alone.
    const quint32 crc = e.centralCrc.value_or(e.recordedCrc.value_or(checksum(e.data)));
    const quint64 size = e.recordedSize.value_or(quint64(e.data.size()));
    const quint64 localSize =
        e.local.size.value_or(e.recordedSize.value_or(quint64(localData.size())));
    const quint16 flags = quint16((e.dataDescriptor ? 0x0008 : 0) | (e.utf8Name ? 0x0800 : 0));
    // Replaced flags change only the bits written: whether a descriptor follows the data still
    // depends on e.dataDescriptor.
    const quint16 localFlags = e.local.flags.value_or(flags);
    const QByteArray localName = e.local.name.value_or(e.name);
    const quint16 version = zip64 ? 45 : 20;
    const quint32 dos = dosDateTime(e.modified);

    Bytes timeExtra;
    // The length 5 covers one flag byte, where 1 means that a modification time is present, and
    // the four bytes of the time.
    if (e.unixTime)
        timeExtra.put<quint16>(0x5455).put<quint16>(5).put<quint8>(1).put<quint32>(
            quint32(e.modified.toSecsSinceEpoch()));

    Bytes localExtra = timeExtra;
    if (zip64) {
        // The 16 bytes are two 64-bit sizes, the uncompressed one first, the reverse of their
        // order in the header itself.
        localExtra.put<quint16>(0x0001).put<quint16>(16);
        localExtra.put<quint64>(e.dataDescriptor ? 0 : localSize);
        localExtra.put<quint64>(e.dataDescriptor ? 0 : quint64(payload.size()));
    }
    const quint32 localSize32 = zip64 ? 0xFFFFFFFF : 0;
    out.put<quint32>(0x04034b50).put<quint16>(version).put<quint16>(localFlags);
    out.put<quint16>(localMethodCode).put<quint32>(dos);
    // With a descriptor the checksum and sizes are left for after the data, so the header holds
    // zeros; under ZIP64 its size fields hold the 0xFFFFFFFF mark and the zeros stand in the extra
    // field.
    out.put<quint32>(e.dataDescriptor ? 0 : localCrc);
    out.put<quint32>(e.dataDescriptor ? localSize32 : zip64 ? 0xFFFFFFFF : quint32(payload.size()));
    out.put<quint32>(e.dataDescriptor ? localSize32 : zip64 ? 0xFFFFFFFF : quint32(localSize));
    out.put<quint16>(quint16(localName.size())).put<quint16>(quint16(localExtra.data.size()));
    out.put(localName).put(localExtra.data).put(payload);
    // The descriptor repeats the local values, not the directory's, and its sizes are eight bytes
    // wide under ZIP64.
    if (e.dataDescriptor) {
        out.put<quint32>(0x08074b50).put<quint32>(localCrc);
        if (zip64)
            out.put<quint64>(quint64(payload.size())).put<quint64>(localSize);
        else
            out.put<quint32>(quint32(payload.size())).put<quint32>(quint32(localSize));
    }

    Bytes centralExtra = timeExtra;
    if (zip64) {
        // Here the field holds 24 bytes, as the offset of the local header joins the two sizes.
        centralExtra.put<quint16>(0x0001).put<quint16>(24);
        centralExtra.put<quint64>(size).put<quint64>(compressedSize);
        centralExtra.put<quint64>(offset);
    }
    const bool isFolder = (e.unixMode & 0170000) == 0040000;
    // The 3 in the upper byte names Unix as the host, which tells readers to look for a Unix mode
    // in the external attributes.
    directory.put<quint32>(0x02014b50).put<quint16>(quint16(3 << 8 | 30));
    directory.put<quint16>(version).put<quint16>(e.centralFlags.value_or(flags));
    directory.put<quint16>(method).put<quint32>(dos);
    directory.put<quint32>(crc);
    directory.put<quint32>(zip64 ? 0xFFFFFFFF : quint32(compressedSize));
    directory.put<quint32>(zip64 ? 0xFFFFFFFF : quint32(size));
    directory.put<quint16>(quint16(e.name.size())).put<quint16>(quint16(centralExtra.data.size()));
    directory.put<quint16>(0).put<quint16>(0).put<quint16>(0);
    // The mode fills the upper half and the DOS folder bit the lower: 0040755 is 0x41ED, so a
    // folder gets 0x41ED0010.
    directory.put<quint32>(e.unixMode << 16 | (isFolder ? 0x10 : 0));
    // Without ZIP64 the casts keep only the low 32 bits, so sizes and offsets of 4 GiB or more
    // need zip64 set.
    directory.put<quint32>(zip64 ? 0xFFFFFFFF : quint32(offset));
    directory.put(e.name).put(centralExtra.data);
    local = std::move(out.data);
    directoryRecord = std::move(directory.data);
}

void ZipFixture::write(QIODevice &device) const
{
    quint64 offset = 0;
    auto put = [&](const QByteArray &bytes) {
        if (device.write(bytes) != bytes.size())
            throw std::runtime_error("the fixture cannot be written");
        offset += quint64(bytes.size());
    };
    // Going through put, the stub moves the offset on, so all later offsets count it.
    put(stub);
    QByteArray directory;
    for (const FixtureEntry &e : m_entries) {
        QByteArray local;
        QByteArray record;
        // The offset at this point is where the entry's local header will start, so each entry
        // must be written before the next is encoded.
        encode(e, offset, local, record);
        put(local);
        directory += record;
    }
    const quint64 directoryOffset = offset;
    const quint64 directorySize = quint64(directory.size());
    const quint64 count = quint64(m_entries.size());
    // Past 65,534 entries the end record cannot count them: a ZIP64 one does.
    const bool zip64End = zip64 || count >= 0xFFFF;
    Bytes out;
    if (zip64End) {
        const quint64 recordOffset = directoryOffset + directorySize;
        // 44 is the length of the record after its own size field: two 2-byte versions, two 4-byte
        // disk numbers and four 8-byte values.
        out.put<quint32>(0x06064b50).put<quint64>(44).put<quint16>(45).put<quint16>(45);
        out.put<quint32>(0).put<quint32>(0).put<quint64>(count).put<quint64>(count);
        out.put<quint64>(directorySize).put<quint64>(directoryOffset);
        // The locator gives the start of the ZIP64 record, which directly follows the directory.
        out.put<quint32>(0x07064b50).put<quint32>(0).put<quint64>(recordOffset).put<quint32>(1);
    }
    out.put<quint32>(0x06054b50).put<quint16>(0).put<quint16>(0);
    out.put<quint16>(zip64End ? 0xFFFF : quint16(count));
    out.put<quint16>(zip64End ? 0xFFFF : quint16(count));
    // When only the number of entries calls for the ZIP64 record, size and offset keep their real
    // values here and just the counts carry the 0xFFFF mark.
    out.put<quint32>(zip64 ? 0xFFFFFFFF : quint32(directorySize));
    out.put<quint32>(zip64 ? 0xFFFFFFFF : quint32(directoryOffset));
    out.put<quint16>(quint16(comment.size())).put(comment);
    put(directory);
    put(out.data);
}

QByteArray ZipFixture::build() const
{
    QBuffer buffer;
    buffer.open(QIODevice::WriteOnly);
    write(buffer);
    return saved(buffer.data());
}

// A name such as bomb000 makes a header of 30 + 7 = 37 bytes, and quoting it costs 5 more. With
// three entries and a kernel of K bytes packed to P, the last has sizes K and P, the middle one 37
// + K and 42 + P, the first 74 + K and 84 + P. There are no ZIP64 fields, so the count must stay
// below 65,535 and sizes below 4 GiB.
QByteArray ZipFixture::overlapping(int count, const QByteArray &kernel)
{
    const QByteArray packedKernel = deflated(kernel);
    auto nameOf = [](int i) -> QByteArray {
        return QByteArray("bomb") + QByteArray::number(i).rightJustified(3, '0');
    };
    auto localHeader = [](const QByteArray &name, quint32 crc, quint64 compressedSize,
                          quint64 size) {
        Bytes header;
        header.put<quint32>(0x04034b50).put<quint16>(20).put<quint16>(0).put<quint16>(8);
        header.put<quint32>(dosDateTime(defaultTime())).put<quint32>(crc);
        header.put<quint32>(quint32(compressedSize)).put<quint32>(quint32(size));
        header.put<quint16>(quint16(name.size())).put<quint16>(0).put(name);
        return header.data;
    };
    // From the last entry back: each one's data is the next one's local header, quoted in a
    // stored block, followed by the next one's data.
    QList<QByteArray> headers(count);
    QList<quint32> crcs(count);
    QList<quint64> compressedSizes(count);
    QList<quint64> sizes(count);
    // A header holds the checksum and sizes of its data, and that data includes the next header,
    // so the next one must be finished first.
    for (int i = count - 1; i >= 0; --i) {
        if (i == count - 1) {
            crcs[i] = quint32(
                crc32(0, reinterpret_cast<const Bytef *>(kernel.constData()), uInt(kernel.size())));
            compressedSizes[i] = quint64(packedKernel.size());
            sizes[i] = quint64(kernel.size());
        } else {
            const QByteArray &next = headers[i + 1];
            const auto nextCrc =
                crc32(0, reinterpret_cast<const Bytef *>(next.constData()), uInt(next.size()));
            // Joins the checksum of the next header to that of the data behind it, using the
            // length of the second part, so the nested data never has to be assembled.
            crcs[i] = quint32(crc32_combine(nextCrc, crcs[i + 1], z_off_t(sizes[i + 1])));
            compressedSizes[i] = 5 + quint64(next.size()) + compressedSizes[i + 1];
            sizes[i] = quint64(next.size()) + sizes[i + 1];
        }
        headers[i] = localHeader(nameOf(i), crcs[i], compressedSizes[i], sizes[i]);
    }
    Bytes out;
    QList<quint64> offsets;
    // Each header is written once and serves twice: as the entry's own header at the recorded
    // offset, and as quoted data for the entries before it.
    for (int i = 0; i < count; ++i) {
        offsets.append(quint64(out.data.size()));
        out.put(headers[i]);
        if (i + 1 < count) {
            const auto length = quint16(headers[i + 1].size());
            // The zero byte opens a stored block that is not the last, followed by its length and
            // the complement. Inflating therefore runs on through the later headers until the
            // kernel's final block ends it.
            out.put<quint8>(0).put<quint16>(length).put<quint16>(quint16(~length));
        }
    }
    out.put(packedKernel);
    Bytes directory;
    for (int i = 0; i < count; ++i) {
        const QByteArray name = nameOf(i);
        directory.put<quint32>(0x02014b50).put<quint16>(quint16(3 << 8 | 20)).put<quint16>(20);
        directory.put<quint16>(0).put<quint16>(8).put<quint32>(dosDateTime(defaultTime()));
        directory.put<quint32>(crcs[i]).put<quint32>(quint32(compressedSizes[i]));
        directory.put<quint32>(quint32(sizes[i])).put<quint16>(quint16(name.size()));
        directory.put<quint16>(0).put<quint16>(0).put<quint16>(0).put<quint16>(0);
        directory.put<quint32>(0100644u << 16).put<quint32>(quint32(offsets[i])).put(name);
    }
    const quint64 directoryOffset = quint64(out.data.size());
    out.put(directory.data);
    out.put<quint32>(0x06054b50).put<quint16>(0).put<quint16>(0);
    out.put<quint16>(quint16(count)).put<quint16>(quint16(count));
    out.put<quint32>(quint32(directory.data.size())).put<quint32>(quint32(directoryOffset));
    out.put<quint16>(0);
    return saved(out.data);
}

QByteArray ZipFixture::encrypted(const QList<std::pair<QByteArray, QByteArray>> &files,
                                 Encryption encryption, const QByteArray &password, bool stored)
{
    QByteArray bytes;
    archive *writer = archive_write_new();
    archive_write_set_format_zip(writer);
    // Without this libarchive pads the end of the archive to a full block.
    archive_write_set_bytes_in_last_block(writer, 1);
    const char *method = encryption == Encryption::ZipCrypto ? "zipcrypt" : "aes256";
    // The format options and the passphrase must be set before the archive is opened and its first
    // header written.
    if (archive_write_set_format_option(writer, "zip", "encryption", method) != ARCHIVE_OK ||
        archive_write_set_passphrase(writer, password.constData()) != ARCHIVE_OK ||
        (stored &&
         archive_write_set_format_option(writer, "zip", "compression", "store") != ARCHIVE_OK))
        throw std::runtime_error(archive_error_string(writer));
    // Returning the full length tells libarchive that the whole buffer was taken.
    auto append = [](archive *, void *target, const void *buffer, size_t length) -> la_ssize_t {
        static_cast<QByteArray *>(target)->append(static_cast<const char *>(buffer),
                                                  qsizetype(length));
        return la_ssize_t(length);
    };
    archive_write_open(writer, &bytes, nullptr, append, nullptr);
    for (const auto &[name, data] : files) {
        archive_entry *entry = archive_entry_new();
        archive_entry_set_pathname(entry, name.constData());
        archive_entry_set_filetype(entry, AE_IFREG);
        archive_entry_set_perm(entry, 0644);
        // The size must be known before the header is written, as libarchive accepts no more data
        // than it announces.
        archive_entry_set_size(entry, data.size());
        archive_entry_set_mtime(entry, defaultTime().toSecsSinceEpoch(), 0);
        archive_write_header(writer, entry);
        archive_write_data(writer, data.constData(), size_t(data.size()));
        archive_entry_free(entry);
    }
    // Closing writes the central directory into the byte array, so the array is complete only
    // after it.
    archive_write_close(writer);
    archive_write_free(writer);
    return saved(bytes);
}
