#pragma once

#include <QtEndian>
#include <QtGlobal>

// The parts of the zip format that both the central directory and the local headers use.
namespace ZipFormat {

constexpr qint64 CentralRecordSize = 46;
constexpr qint64 LocalHeaderSize = 30; // the fixed part, before the name and the extra field

constexpr quint16 FlagEncrypted = 0x0001;
constexpr quint16 FlagSizesAfterData = 0x0008;
constexpr quint16 FlagUtf8Name = 0x0800;

constexpr quint16 MethodStored = 0;
constexpr quint16 MethodDeflated = 8;
constexpr quint16 MethodAes = 99;

constexpr quint16 FieldZip64 = 0x0001;
constexpr quint16 FieldAes = 0x9901;

inline quint16 le16(const char *p)
{
    return qFromLittleEndian<quint16>(p);
}

inline quint32 le32(const char *p)
{
    return qFromLittleEndian<quint32>(p);
}

inline quint64 le64(const char *p)
{
    return qFromLittleEndian<quint64>(p);
}

} // namespace ZipFormat
