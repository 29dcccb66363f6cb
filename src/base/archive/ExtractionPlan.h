#pragma once

#include "archive/ArchiveFailures.h"
#include "archive/ExtrOption.h"
#include "archive/ZipDirectory.h"
#include "core/Result.h"
#include "platform/FileSystem.h"

#include <QString>

#include <vector>

// A folder that a run works in: the target folder, a folder of the archive below it, or a
// missing folder above the target that the run creates on its way there.
struct PlannedFolder
{
    int parent = -1; // in ExtractionPlan::folders; -1 for the first, which is found by its path
    QString name;    // in the parent; for the first, its local path
    // Open, and locked, while the folder exists: from the plan on if it existed then.
    FolderHandle handle;
    bool receivesFiles = false; // the target folder and the folders below it
    // Locked by an earlier archive of the same run, through a handle of its own: the run's
    // already, and where that archive's temporary files may lie.
    bool heldByRun = false;
};

// A file that unpacking puts in place. Its name is the last part of its entry's name.
struct PlannedFile
{
    int entry;     // the entry whose contents end up there
    int folder;    // in ExtractionPlan::folders
    bool replaces; // a file of that name was there when the plan was made
};

// What unpacking an archive into a folder under the given options will do, decided from the
// table of contents and the files on disk before anything is written. The outcome is the
// same as writing the entries one after another in archive order. Every folder is reached
// through a handle that the plan opened, never through its path again; each is locked
// against another run for as long as the plan lives, unless an earlier archive of the same
// run holds it locked.
struct ExtractionPlan
{
    std::vector<PlannedFolder> folders; // parents before the folders in them
    int target = 0;                     // the target folder in folders
    std::vector<PlannedFile> files;     // in archive order
    // Entries with the same final name as a later entry that writing in archive order would
    // write first: they are read and checked like the others, and their contents dropped.
    std::vector<int> overwritten;
    std::vector<int> leftOut; // links and special files, which are not written
    int filesWritten = 0;     // entries written, counting those written over later
    int filesSkipped = 0;     // entries left unwritten because the file on disk is not older

    // A folder's path with the system's separators, for messages.
    QString pathOf(int folder) const;

    // The folders that the run's earlier archives hold locked; they outlive the plan.
    std::vector<const FolderHandle *> heldByRun;

    // The plan, or why nothing may be unpacked.
    static Result<ExtractionPlan, PlanFailure>
    make(const ZipDirectory &directory, const QString &targetFolder, ExtrOptionSet options,
         std::vector<const FolderHandle *> heldByRun = {});

    // Locks a folder whose handle is open against other runs, unless the run holds it already;
    // fails with why the run may not work in it.
    Result<void, PlanFailure> lockForRun(int folder);
};
