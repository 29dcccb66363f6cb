#pragma once

#include "archive/ExtractionPlan.h"

#include <QString>
#include <QStringList>

#include <vector>

// The files of one unpacking run in its target folders: each new file is first written under
// a temporary name beside its final name and moved over it only when every file of the
// archive is good. Whenever the process stops, every final name holds its old or its new
// contents in full; what a stopped run leaves behind carries names that the next run
// recognises and removes.
class Staging
{
public:
    explicit Staging(const ExtractionPlan &plan);
    ~Staging();
    Staging(const Staging &) = delete;
    Staging &operator=(const Staging &) = delete;

    // Where the contents of plan.files[index] are written first.
    QString temporaryPath(size_t index) const;

    // Removes what earlier runs that were stopped left in these folders.
    static void removeLeftovers(const QStringList &folders);

    // Creates the plan's missing folders.
    bool createFolders(QString *error);

    struct CommitResult
    {
        bool done = false;
        bool restored = true; // after a failure: every file is back as it was
        QString error;
    };
    // Moves every temporary file over its final name, writing everything to stable storage
    // before and after, and removes the old files. On failure puts back what it had moved.
    CommitResult commit();

    // Removes the temporary files and the folders created, unless commit() has moved them.
    void discard();

private:
    QString workPath(size_t index, bool oldFile) const;
    bool putBack(size_t movedCount, const std::vector<bool> &hadOldFile);

    const ExtractionPlan &m_plan;
    QString m_token;
    QStringList m_createdFolders;
    bool m_committed = false;
};
