#pragma once

#include "archive/ExtrOption.h"

#include <QString>

#include <functional>
#include <memory>

class ExtractorWindow;
class UnpackTransaction;

struct ExtractResult
{
    // Every entry was unpacked, or skipped as not newer; of prepare(), every entry is written
    // and checked, waiting to be moved into place.
    bool complete = false;
    int filesWritten = 0;
    int filesSkipped = 0;
};

// Unpacks one zip archive into a directory, all or nothing: after a failure the directory
// is as it was. Extract() does it on its own; prepare() leaves the moves into place to a
// transaction that moves the files of several archives together, or none. Ordinary failures never
// throw: unless Unattended, each is reported in one box of the operator window, in English, naming
// the archive. The work is done on worker threads; every call on the operator window is made on the
// calling thread, which waits and lets the window handle its input meanwhile.
//
// Under the options, an entry whose file exists is written when ExtrUpdate is on and the
// entry is newer than the file (by 2 seconds or more, the resolution of zip times), or when
// ExtrUpdate is off and ExtrOverWrite on; otherwise the file is kept.
class ZipExtractor
{
public:
    explicit ZipExtractor(ExtractorWindow &window);
    ~ZipExtractor();
    ZipExtractor(const ZipExtractor &) = delete;
    ZipExtractor &operator=(const ZipExtractor &) = delete;

    // Reads the table of contents at once; a file that is not a usable archive is reported
    // and the name cleared.
    QString ZipFileName() const;
    void setZipFileName(const QString &fileName);

    // A Windows path on every system (see WindowsPath::toLocalPath).
    QString ExtrBaseDir() const;
    void setExtrBaseDir(const QString &directory);

    ExtrOptionSet ExtrOptions() const;
    void setExtrOptions(ExtrOptionSet options);

    bool Unattended() const;
    void setUnattended(bool unattended);

    // Called on the window's thread while Extract() writes, with the bytes written so far.
    using ProgressHandler = std::function<void(qint64 bytesDone, qint64 bytesTotal)>;
    void setProgressHandler(ProgressHandler handler);

    // How many threads unpack; 0, the default, means as many as the processors the process
    // may run on, at most 8.
    void setWorkerCount(int workers);
    // Entries larger than this, packed or unpacked, are read block by block; the tool keeps
    // EntryReader::WholeEntryLimit. The fuzzer lowers it, so that its inputs of 64 KiB at
    // most take that way too.
    void setWholeEntryLimit(qint64 bytes);

    // Whether a replaced file is renamed aside before its replacement is moved in, as on a
    // volume that cannot give it a second name (a hard link), whatever the volume. Off by
    // default; the tests take that way on every volume with it.
    void setOldFilesRenamedAside(bool aside);

    ExtractResult Extract();

    // Extract() but for the moves: reads the archive, plans, writes every file under a
    // temporary name and checks it, then hands it to `transaction`, which moves the files into
    // place with those of its other archives, or puts everything back. The component is at
    // work until the transaction has ended, and the transaction must end before it. When the
    // result is not complete, the box has been shown and nothing of the archive stays.
    ExtractResult prepare(UnpackTransaction &transaction);

private:
    struct Private;
    std::unique_ptr<Private> d;
};
