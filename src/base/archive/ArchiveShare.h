#pragma once

#include "archive/ZipDirectory.h"
#include "core/Result.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QFile>
#include <QString>

#include <optional>
#include <vector>

struct archive;

// Reads the contents of some entries of a zip archive through libarchive. libarchive is shown
// the archive as it lies in the file, without anything in front of it or after it, and with
// a table of contents that lists only a batch of these entries, so that it reads nothing else,
// returns them in the order of their offsets and keeps no more than a batch in memory. Each
// entry's local header is checked against the central directory before libarchive reads it.
// Failures are worded for the box that follows "The zip archive ... was not unpacked: ".
class ArchiveShare
{
public:
    // `entries` in the order of their offsets.
    ArchiveShare(const QString &localPath, const ZipDirectory &directory, std::vector<int> entries,
                 const QByteArray &passphrase);
    ~ArchiveShare();
    ArchiveShare(const ArchiveShare &) = delete;
    ArchiveShare &operator=(const ArchiveShare &) = delete;

    // Moves to the next entry and checks that its local header, its place and what libarchive
    // finds there are what the table of contents says.
    Result<void> nextEntry();
    // The next block of the current entry's contents, nothing at its end.
    Result<std::optional<QByteArrayView>> readBlock();

    // An entry whose data is damaged, or cannot be decrypted with the password given.
    static Failure damaged(const ZipDirectory &directory, const ZipEntry &entry,
                           const QString &detail);

    // libarchive's view of the file.
    qint64 readView(const void **buffer);
    qint64 seekView(qint64 offset, int whence);
    qint64 skipView(qint64 request);

private:
    Failure libarchiveFailure() const;
    Failure inconsistent(const QString &detail) const;
    Result<void> openBatch();
    Result<void> checkLocalHeader(QByteArrayView centralRecord);

    const ZipDirectory &m_directory;
    std::vector<int> m_entries;
    size_t m_next = 0;
    const ZipEntry *m_current = nullptr;
    size_t m_batchBegin = 0;
    size_t m_batchEnd = 0;
    qint64 m_expectedOffset = 0;
    QFile m_file;
    QByteArray m_passphrase;
    QByteArray m_tableOfContents;      // what follows the entries' data in libarchive's view
    std::vector<qsizetype> m_recordAt; // where each record of the batch starts in it
    QByteArray m_localHeader;
    QByteArray m_buffer;
    qint64 m_position = 0;
    qint64 m_viewSize = 0;
    qint64 m_readSize = 16 * 1024; // grows while libarchive reads on
    ::archive *m_archive = nullptr;
};
