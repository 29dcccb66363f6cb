#pragma once

#include "archive/ZipDirectory.h"
#include "archive/ZipExtractor.h"

#include <QString>
#include <QStringList>

#include <vector>

// A file that unpacking puts in place.
struct PlannedFile
{
    QString path; // the final name, a local path
    int entry;    // the entry whose contents end up there
    // Earlier entries with the same final name that writing in archive order would write
    // first: they are read and checked like the others, and their contents dropped.
    std::vector<int> overwritten;
};

// What unpacking an archive into a folder under the given options will do, decided from the
// table of contents and the files on disk before anything is written. The outcome is the
// same as writing the entries one after another in archive order.
struct ExtractionPlan
{
    QString refusal; // why nothing may be unpacked; empty when the plan can be carried out
    std::vector<PlannedFile> files;
    QStringList newFolders; // missing folders to create, parents first
    QStringList folders;    // every folder that receives files, the target first
    int filesWritten = 0;   // entries written, counting those written over later
    int filesSkipped = 0;   // entries left unwritten because the file on disk is not older

    static ExtractionPlan make(const ZipDirectory &directory, const QString &targetFolder,
                               ExtrOptionSet options);
};
