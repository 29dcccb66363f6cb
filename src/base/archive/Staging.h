#pragma once

#include "archive/ExtractionPlan.h"
#include "core/Result.h"
#include "platform/FileSystem.h"

#include <QString>

#include <optional>
#include <vector>

// The files of one unpacking run in its folders: each new file is first written under a
// temporary name beside its final name and moved over it only when every file of the
// archive is good. Whenever the process stops, every final name holds its old or its new
// contents in full; what a stopped run leaves behind carries names that the next run
// recognises and removes. Everything goes through the plan's folder handles.
class Staging
{
public:
    // `shownTarget` is the target folder as the operator's boxes name it.
    Staging(ExtractionPlan &plan, const ZipDirectory &directory, const QString &shownTarget);
    ~Staging();
    Staging(const Staging &) = delete;
    Staging &operator=(const Staging &) = delete;

    // The first folder of the plan that its path no longer names, because it was moved or
    // replaced since the plan was made; nothing while all are in place.
    std::optional<QString> movedFolder() const;

    // Removes what runs that were stopped left in the folders. Only once the run goes ahead:
    // the plan's locks keep every live run out.
    void removeLeftovers();

    // Fails when what the run writes does not fit on a volume with room to spare: on the
    // target's, or on one mounted below it.
    Result<void> checkSpace() const;

    // Creates the plan's missing folders.
    Result<void> createFolders();

    // Creates the temporary file that receives the contents of plan.files[index]; called on
    // the worker threads.
    Result<NewFile> createTemporary(size_t index) const;

    // Moves every temporary file over its final name, writing everything to stable storage
    // before and after, and removes the old files. On failure, an exception included, puts
    // back what it had moved; the failure says why and whether every file is as it was.
    Result<void> commit();

    // Removes the temporary files and the folders created, unless commit() has moved them.
    void discard();

private:
    const FolderHandle &folderOf(size_t index) const;
    QStringView fileNameOf(size_t index) const;
    QString workName(size_t index, bool oldFile) const;
    Result<void> moveIntoPlace(std::vector<bool> &hadOldFile);
    // Puts back what was moved; `failure` with whether everything is as it was.
    Failure putBack(const std::vector<bool> &hadOldFile, const QString &failure);

    ExtractionPlan &m_plan;
    const ZipDirectory &m_directory;
    QString m_shownTarget;
    QString m_token;
    std::vector<int> m_createdFolders;
    bool m_started = false; // temporary files may exist
    bool m_committed = false;
};
