#include "archive/UnpackTransaction.h"

#include "archive/BackgroundWork.h"
#include "archive/PreparedArchive.h"
#include "core/ExtractorWindow.h"

#include <algorithm>

UnpackTransaction::UnpackTransaction(ExtractorWindow &window) : m_window(window) {}

UnpackTransaction::~UnpackTransaction()
{
    end();
}

void UnpackTransaction::add(std::shared_ptr<PreparedArchive> archive)
{
    m_archives.push_back(std::move(archive));
}

std::vector<const FolderHandle *> UnpackTransaction::heldFolders() const
{
    std::vector<const FolderHandle *> held;
    for (const std::shared_ptr<PreparedArchive> &archive : m_archives) {
        for (const PlannedFolder &folder : archive->plan().folders) {
            if (folder.handle.isOpen())
                held.push_back(&folder.handle);
        }
    }
    return held;
}

void UnpackTransaction::inBackground(const std::function<void()> &work)
{
    BackgroundWork::run(
        1, [&](int) { work(); }, [this] { m_window.processPendingInput(); });
}

bool UnpackTransaction::commit()
{
    if (m_stage != Stage::Open)
        return m_stage == Stage::Committed;
    // The folders are held from the plans on; moved or replaced meanwhile, they are refused.
    for (size_t i = 0; i < m_archives.size(); ++i) {
        if (const std::optional<QString> folder = m_archives[i]->staging().movedFolder())
            return fail(i, FolderMoved{*folder});
    }
    std::optional<ArchiveFailure> failed;
    inBackground([&] { failed = moveAll(); });
    if (failed)
        return fail(failed->first, failed->second);
    m_stage = Stage::Committed;
    return true;
}

std::optional<UnpackTransaction::ArchiveFailure> UnpackTransaction::moveAll()
{
    // Every new file on the disk before the first move: a power cut can then lose moves, never
    // leave half a file.
    for (size_t i = 0; i < m_archives.size(); ++i) {
        if (Result<void, CommitFailure> flushed = m_archives[i]->staging().flush(); !flushed)
            return ArchiveFailure{i, flushed.failure()};
    }
    for (size_t i = 0; i < m_archives.size(); ++i) {
        if (Result<void, CommitFailure> moved = m_archives[i]->staging().moveIntoPlace(); !moved)
            return ArchiveFailure{i, moved.failure()};
    }
    for (size_t i = 0; i < m_archives.size(); ++i) {
        if (Result<void, CommitFailure> flushed = m_archives[i]->staging().flush(); !flushed)
            return ArchiveFailure{i, flushed.failure()};
    }
    return std::nullopt;
}

bool UnpackTransaction::fail(size_t archive, RunFailure failure)
{
    // Before the box that says the folder is as it was.
    const std::vector<size_t> notPutBack = undo();
    const bool ownNotPutBack =
        std::find(notPutBack.cbegin(), notPutBack.cend(), archive) != notPutBack.cend();
    if (auto *commit = std::get_if<CommitFailure>(&failure)) {
        if (ownNotPutBack)
            commit->restored = false;
        commit->temporaryLeft = m_archives[archive]->staging().temporaryLeft();
    }
    m_archives[archive]->showFailure(failure);
    for (const size_t other : notPutBack) {
        if (other != archive)
            m_archives[other]->showNotPutBack();
    }
    end();
    return false;
}

void UnpackTransaction::finish()
{
    // Only moved files can be made final; anything else is undone when the transaction ends.
    if (m_stage != Stage::Committed)
        return end();
    inBackground([this] {
        for (const std::shared_ptr<PreparedArchive> &archive : m_archives)
            archive->staging().removeOldFiles();
    });
    for (const std::shared_ptr<PreparedArchive> &archive : m_archives)
        archive->showLeftOut();
    end();
}

bool UnpackTransaction::rollBack()
{
    if (m_stage == Stage::Ended)
        return true;
    const std::vector<size_t> notPutBack = undo();
    for (const size_t archive : notPutBack)
        m_archives[archive]->showNotPutBack();
    end();
    return notPutBack.empty();
}

std::vector<size_t> UnpackTransaction::undo()
{
    std::vector<size_t> notPutBack;
    inBackground([&] {
        for (size_t i = m_archives.size(); i-- > 0;) {
            Staging &staging = m_archives[i]->staging();
            if (!staging.discard())
                notPutBack.push_back(i);
            // What is put back stays so after a power cut. A flush that fails changes nothing
            // more: the files are whole either way.
            static_cast<void>(staging.flush());
            // On Windows a folder that an earlier archive made cannot be removed while a
            // later one holds it open.
            m_archives[i]->closeFolders();
        }
    });
    std::reverse(notPutBack.begin(), notPutBack.end());
    return notPutBack;
}

void UnpackTransaction::end()
{
    // Each archive's staging undoes what is not final; the last archive's folders may lie in
    // folders that an earlier one created.
    while (!m_archives.empty())
        m_archives.pop_back();
    m_stage = Stage::Ended;
}
