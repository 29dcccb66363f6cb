#pragma once

#include "archive/ArchiveFailures.h"

#include <functional>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

class ExtractorWindow;
class FolderHandle;
class PreparedArchive;

// The files of several archives as one change to the disk. Each archive is read, checked and
// written under temporary names first (ZipExtractor::prepare()); only when all of them are
// ready does commit() move the files of every one into place. Until finish() each replaced
// file keeps its old version under a second name, so that rollBack() can put the files of
// every archive back as they were. A transaction that ends otherwise is rolled back, without a
// box. Every folder its archives work in stays locked against other runs until it ends. It
// shows its boxes through the archive they are about; the window it is given handles input
// while the files are moved, and must outlive it.
class UnpackTransaction
{
public:
    explicit UnpackTransaction(ExtractorWindow &window);
    ~UnpackTransaction();
    UnpackTransaction(const UnpackTransaction &) = delete;
    UnpackTransaction &operator=(const UnpackTransaction &) = delete;

    // An archive whose files are written and checked, to be moved with the others.
    void add(std::shared_ptr<PreparedArchive> archive);
    // The folders that its archives hold locked, for the plan of the next one.
    std::vector<const FolderHandle *> heldFolders() const;

    // Moves the files of every archive into place, keeping each old file. False when they
    // could not all be moved: then the box of the archive whose files could not has been
    // shown, every file of every archive is as it was (or a box says which archive's files
    // are not) and the transaction has ended.
    bool commit();
    // After commit(): makes the change final. Removes the old files, shows each archive's box
    // about the entries it left out, and ends the transaction.
    void finish();
    // Puts every file of every archive back as it was, removing the new files and folders,
    // and ends the transaction. Whether every file is as it was; each archive whose files are
    // not has said so in a box.
    bool rollBack();

private:
    enum class Stage
    {
        Open,
        Committed,
        Ended,
    };
    // Of the archive at that index.
    using ArchiveFailure = std::pair<size_t, CommitFailure>;

    // Runs `work` on a thread of its own while the window handles its input.
    void inBackground(const std::function<void()> &work);
    // The flushes and the moves of every archive; on a worker thread.
    std::optional<ArchiveFailure> moveAll();
    // Shows why the files of one archive could not be moved, once everything is undone.
    bool fail(size_t archive, RunFailure failure);
    // Undoes every archive, last first, writes that to stable storage and lets its folders
    // go; the archives whose files could not all be put back, in order.
    std::vector<size_t> undo();
    // Lets the archives go, last first, with their locks.
    void end();

    ExtractorWindow &m_window;
    std::vector<std::shared_ptr<PreparedArchive>> m_archives;
    Stage m_stage = Stage::Open;
};
