#pragma once

#include "core/Result.h"

#include <QString>
#include <QStringList>
#include <QStringView>
#include <QtGlobal>

#include <vector>

// One entry of a zip archive's central directory. Kept small: an archive may hold a million.
struct ZipEntry
{
    enum class Kind : quint8
    {
        File,
        Directory,
        Link,
        Other, // devices, pipes, sockets
    };
    enum class Method : quint8
    {
        Stored,
        Deflated,
        Other, // one that only libarchive may know
    };

    qint64 compressedSize = 0;
    qint64 size = 0;
    qint64 localHeaderOffset = 0; // from the start of the archive, as recorded
    // Where the next entry's local header or the central directory begins, from the start of
    // the archive: the entry's local header and data must end there.
    qint64 dataLimit = 0;
    qint64 recordPosition = 0; // of its central directory record, in the file
    qint64 modified = 0;       // seconds since 1970 UTC
    quint32 crc = 0;
    quint32 recordLength = 0;
    quint32 nameStart = 0; // of its name in ZipDirectory::names
    quint16 nameLength = 0;
    Kind kind = Kind::File;
    bool encrypted : 1 = false;
    Method method : 2 = Method::Other;
    bool nameReadable : 1 = true; // false when the stored name is not valid in its encoding
    bool crcRecorded : 1 = true;  // false for AES entries of the kind AE-2, which carry none
};

// The table of contents of a zip archive, read with our own checks of the end record and the
// central directory, so that every kind of unusable file can be told apart.
struct ZipDirectory
{
    enum class Status
    {
        Ok,
        Missing,
        Folder,      // a folder has the name
        Unreadable,  // exists but cannot be opened or read; see problem
        Empty,       // 0 bytes
        TooShort,    // fewer bytes than an end record
        NotZip,      // no end record
        Damaged,     // the end record and the central directory disagree; see problem
        MultiVolume, // one part of an archive split over several files
    };
    // What is damaged in a Damaged archive.
    enum class Damage
    {
        Zip64EndMissing, // its locator is there, the ZIP64 end record is not
        CutShort,        // its size or offset reach past what lies before the end record
        Misplaced,       // the table of contents is not where the end record says
        CountsDisagree,  // the end record counts other entries than the table of contents holds
        Records,         // a record of the table of contents is not one, or is malformed
        EntryOutside,    // an entry lies outside the archive
        TooLarge,        // the entries claim more bytes than any disk holds
        DataOverlap,     // the data of two entries overlap
    };
    // Why the file is not a usable archive, besides its status.
    struct Problem
    {
        Failure reason{};                // Unreadable: the system's, or the platform code's
        Damage damage = Damage::Records; // Damaged: what is
        QStringList entries{};           // the entries it is about, by name
        quint64 entriesCounted = 0;      // CountsDisagree: by the end record
        quint64 entriesHeld = 0;         // and in the table of contents
    };

    Status status = Status::Missing;
    Problem problem;
    qint64 fileSize = 0;
    qint64 fileModified = 0; // milliseconds since 1970 UTC

    // Where the archive's offset 0 lies in the file: bytes put in front of an archive whose
    // offsets were not adjusted shift everything.
    qint64 archiveStart = 0;
    qint64 centralDirectoryOffset = 0; // from the archive's start
    bool zip64 = false;

    qint64 bytesBefore = 0; // bytes in front of the first entry
    qint64 bytesAfter = 0;  // bytes after the end record when any of them is not zero

    std::vector<ZipEntry> entries; // in central directory order
    QString names;                 // every entry's name, decoded, one after another

    // As stored, decoded; both '/' and '\' may separate folders.
    QStringView nameOf(const ZipEntry &entry) const
    {
        return QStringView(names).mid(entry.nameStart, entry.nameLength);
    }

    static ZipDirectory read(const QString &localPath);

    // Whether this was read from the file at localPath as it is now.
    bool isCurrent(const QString &localPath) const;
};
