#pragma once

#include "archive/ArchiveFailures.h"
#include "archive/ExtractionPlan.h"
#include "core/Result.h"
#include "platform/FileSystem.h"

#include <QString>

#include <optional>
#include <vector>

// The files of one archive in its folders: each new file is first written under a temporary
// name beside its final name and moved over it only when every file is good, the old file kept
// under a second name until the change is final or undone. Whenever the process stops, every
// final name holds its old or its new contents in full; what a stopped run leaves behind
// carries names that the next run recognises and removes. On a volume that cannot give a
// file a second name (a hard link) the old file is renamed aside instead, and for the moment
// between that and the move of the new one its name holds no file. Everything goes through the
// plan's folder handles.
class Staging
{
public:
    Staging(ExtractionPlan &plan, const ZipDirectory &directory);
    // Undoes whatever is not final (see discard()).
    ~Staging();
    Staging(const Staging &) = delete;
    Staging &operator=(const Staging &) = delete;

    // How an old file is kept while its replacement is moved in: by a second name where the
    // volume gives one (the default), or renamed aside first, as on a volume that does not.
    enum class OldFiles
    {
        Linked,
        RenamedAside,
    };
    void setOldFiles(OldFiles way);

    // The first folder of the plan that its path no longer names, because it was moved or
    // replaced since the plan was made; nothing while all are in place.
    std::optional<QString> movedFolder() const;

    // Removes what runs that were stopped left in the folders. Only once the run goes ahead:
    // the plan's locks keep every live run out. Folders that an earlier archive of the run
    // holds are left to it.
    void removeLeftovers();

    // Fails when what the run writes does not fit on a volume with room to spare: on the
    // target's, or on one mounted below it.
    Result<void, NoRoom> checkSpace() const;

    // Creates the plan's missing folders.
    Result<void, PlanFailure> createFolders();

    // Creates the temporary file that receives the contents of plan.files[index]; called on
    // the worker threads.
    Result<NewFile> createTemporary(size_t index) const;

    // Writes everything cached for the file system of the target to stable storage: before the
    // moves, so that a power cut can lose moves but never leave half a file, and after them.
    Result<void, CommitFailure> flush() const;

    // Moves every temporary file over its final name, the old file kept under a second name.
    // On failure, an exception included, puts back what it had moved; the failure says why and
    // whether every file is as it was.
    Result<void, CommitFailure> moveIntoPlace();

    // After moveIntoPlace(): removes the old files, which makes the change final.
    void removeOldFiles();

    // Undoes what is not final: puts every old file back under its name and removes the new
    // files, the temporary files and the folders created. Whether every file is as it was.
    bool discard();
    // After discard(): the first temporary file that another program kept it from removing.
    const std::optional<QString> &temporaryLeft() const { return m_temporaryLeft; }

private:
    // What one move into place did.
    enum class Move
    {
        Added,    // nothing had the name
        Replaced, // the old file is kept under its work name
    };
    // What stage the files are at.
    enum class Stage
    {
        Planned, // nothing written
        Written, // temporary files and new folders may exist
        Moved,   // moved into place, the old files kept
        Final,
    };

    const FolderHandle &folderOf(size_t index) const;
    QStringView fileNameOf(size_t index) const;
    QString workName(size_t index, bool oldFile) const;
    // The steps of one file: its temporary file over its final name, and back.
    Result<Move, CommitFailure> moveOne(size_t index) const;
    Result<Move, CommitFailure> moveAside(size_t index) const;
    // Why the temporary file of plan.files[index] could not be moved: `kind`, unless another
    // program holds it.
    CommitFailure notMoved(size_t index, CommitFailure::Kind kind, const Failure &reason) const;
    QString pathOf(size_t index, QStringView name) const;
    bool putOneBack(size_t index, Move move) const;
    // Puts back the moves made, last first; whether every file is as it was.
    bool putBack();
    CommitFailure failedMove(CommitFailure failure);

    ExtractionPlan &m_plan;
    const ZipDirectory &m_directory;
    QString m_token;
    std::vector<int> m_createdFolders;
    std::vector<Move> m_moves; // of plan.files, in order, as far as they went
    OldFiles m_oldFiles = OldFiles::Linked;
    std::optional<QString> m_temporaryLeft;
    Stage m_stage = Stage::Planned;
};
