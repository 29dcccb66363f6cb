/*
 * Checks an entry's local header against its central directory record before the entry's data is
 * relied on. length() turns the fixed part into the number of bytes to fetch, and check() takes
 * that whole header and stops at the first disagreement. The central record supplies flags,
 * method, name and AES field for the comparison; the parsed ZipEntry supplies checksum and sizes.
 */
#include "archive/LocalHeader.h"

#include "archive/ZipFormat.h"

#include <optional>

namespace {

using namespace ZipFormat;

constexpr quint32 LocalSignature = 0x04034b50;
// The bits that change how an entry is read: encrypted, sizes after the data, strong
// encryption, UTF-8 name, masked local header.
constexpr quint16 ComparedFlags =
    FlagEncrypted | FlagSizesAfterData | 0x0040 | FlagUtf8Name | 0x2000;

// Walks records of a two-byte id, a two-byte length and the data, and returns the data of the
// first match as a view into `extra`. A length of 8 moves the walk on by 12 bytes.
std::optional<QByteArrayView> extraField(QByteArrayView extra, quint16 id)
{
    while (extra.size() >= 4) {
        const quint16 length = le16(extra.data() + 2);
        // Without this, a length running past the end would make sliced() go out of range.
        if (length > extra.size() - 4)
            return std::nullopt;
        if (le16(extra.data()) == id)
            return extra.sliced(4, length);
        extra = extra.sliced(4 + length);
    }
    return std::nullopt;
}

// The sizes that a ZIP64 field holds for those marked as too large for the fixed part, in
// the order size, compressed size.
bool readZip64Sizes(QByteArrayView extra, quint64 *size, quint64 *compressedSize)
{
    const std::optional<QByteArrayView> field = extraField(extra, FieldZip64);
    if (!field)
        return false;
    qsizetype at = 0;
    for (quint64 *value : {size, compressedSize}) {
        // An unmarked value has no place in the field, so `at` stays put: with only the compressed
        // size marked, it is read from offset 0.
        if (*value != 0xFFFFFFFF)
            continue;
        if (field->size() - at < 8)
            return false;
        *value = le64(field->data() + at);
        at += 8;
    }
    return true;
}

} // namespace

qint64 LocalHeader::length(QByteArrayView fixedPart)
{
    if (fixedPart.size() < LocalHeaderSize || le32(fixedPart.data()) != LocalSignature)
        return -1;
    return LocalHeaderSize + le16(fixedPart.data() + 26) + le16(fixedPart.data() + 28);
}

// Both views must be complete, name and extra field included, since nothing here checks their
// lengths.
Result<void, HeaderMismatch> LocalHeader::check(QByteArrayView header, QByteArrayView centralRecord,
                                                const ZipEntry &entry)
{
    using enum HeaderMismatch;
    const char *local = header.data();
    const char *central = centralRecord.data();
    const quint16 localFlags = le16(local + 6);
    // XOR leaves the bits that differ, and the mask drops those that don't matter here: 0x0002
    // against 0 passes.
    const quint16 differing = (localFlags ^ le16(central + 8)) & ComparedFlags;
    if (differing & FlagEncrypted)
        return Encryption;
    if (differing)
        return Storage;
    const quint16 method = le16(local + 8);
    if (method != le16(central + 10))
        return Method;

    const quint16 nameLength = le16(local + 26);
    const quint16 centralNameLength = le16(central + 28);
    if (header.sliced(LocalHeaderSize, nameLength) !=
        centralRecord.sliced(CentralRecordSize, centralNameLength))
        return Name;
    const QByteArrayView extra = header.sliced(LocalHeaderSize + nameLength, le16(local + 28));
    const QByteArrayView centralExtra =
        centralRecord.sliced(CentralRecordSize + centralNameLength, le16(central + 30));

    const quint64 crc = le32(local + 14);
    quint64 compressedSize = le32(local + 18);
    quint64 size = le32(local + 22);
    if ((size == 0xFFFFFFFF || compressedSize == 0xFFFFFFFF) &&
        !readZip64Sizes(extra, &size, &compressedSize))
        return Sizes;
    // With the sizes after the data, the local header may leave them and the checksum at zero.
    const bool sizesAfterData = localFlags & FlagSizesAfterData;
    // With a recorded 500, a local 0 passes only if the flag is set, and 499 fails either way.
    auto agrees = [sizesAfterData](quint64 value, quint64 recorded) {
        return value == recorded || (sizesAfterData && value == 0);
    };
    if (!agrees(crc, entry.crc))
        return Checksum;
    if (!agrees(compressedSize, quint64(entry.compressedSize)))
        return CompressedSize;
    if (!agrees(size, quint64(entry.size)))
        return Size;
    // A field present on one side only also counts as a mismatch.
    if (method == MethodAes && extraField(extra, FieldAes) != extraField(centralExtra, FieldAes))
        return AesField;
    return {};
}
