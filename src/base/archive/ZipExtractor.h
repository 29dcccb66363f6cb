#pragma once

#include "archive/ExtrOption.h"

#include <QString>

#include <functional>
#include <memory>

class ExtractorWindow;

struct ExtractResult
{
    bool complete = false; // every entry was unpacked or skipped as not newer
    int filesWritten = 0;
    int filesSkipped = 0;
};

// Unpacks one zip archive into a directory, all or nothing: after a failure the directory
// is as it was. Ordinary failures never throw: unless Unattended, each is reported in one
// box of the operator window, in English, naming the archive. The work is done on worker
// threads; every call on the operator window is made on the calling thread, which waits
// and lets the window handle its input meanwhile.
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

    ExtractResult Extract();

private:
    struct Private;
    std::unique_ptr<Private> d;
};
