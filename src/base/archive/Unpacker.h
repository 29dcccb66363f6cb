#pragma once

#include "archive/ArchiveFailures.h"
#include "archive/EntryReader.h"
#include "archive/ZipDirectory.h"
#include "core/Result.h"
#include "platform/FileSystem.h"

#include <QByteArray>
#include <QString>

#include <functional>
#include <vector>

// One entry to read: into the temporary file of a planned file, or only to check it.
struct UnpackTask
{
    int entry;
    int file = -1; // -1: read and check only
};

// Reads entries of an archive on worker threads and writes them to their temporary files,
// each with the entry's modification time, checking every entry's size and checksum against
// the table of contents. The workers take the entries from one queue as they come free, large
// ones first, so that they end together; those that libarchive reads are shared out beforehand.
// Each thread has its own reader, and all read the one file that the directory holds open.
class Unpacker
{
public:
    Unpacker(const ZipDirectory &directory, QByteArray passphrase);

    // 0 means as many as the processors the process may run on, at most 8.
    void setWorkerCount(int workers) { m_workers = workers; }
    // See EntryReader; only the fuzzer lowers it.
    void setWholeEntryLimit(qint64 bytes) { m_wholeEntryLimit = bytes; }

    // Creates the temporary file of a planned file; called on the worker threads.
    using TemporaryFactory = std::function<Result<NewFile>(int file)>;

    // Stops at the first failure, which names the entry; when several fail, the failure of
    // the first entry in archive order is given. The calling thread calls
    // whileWaiting(bytesDone) meanwhile.
    Result<void, EntryFailure> run(const std::vector<UnpackTask> &tasks,
                                   const TemporaryFactory &createTemporary,
                                   const std::function<void(qint64 bytesDone)> &whileWaiting);

private:
    const ZipDirectory &m_directory;
    QByteArray m_passphrase;
    int m_workers = 0;
    qint64 m_wholeEntryLimit = EntryReader::WholeEntryLimit;
};
