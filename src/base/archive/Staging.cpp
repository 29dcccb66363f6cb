#include "archive/Staging.h"

#include "archive/EntryNames.h"

#include <QDir>
#include <QRandomGenerator>

namespace {

// Room left free on the target's volume besides the files: a twentieth of it, at most
// 64 MiB. The application's database often lives on the same disk.
constexpr qint64 MaxKeptFree = qint64(64) << 20;

// A volume that the run writes to, and what it writes there.
struct VolumeUse
{
    quint64 volume;
    VolumeSpace space;
    int shownFolder = -1; // in the plan: the first folder there that receives files
    qint64 needed = 0;    // in whole blocks

    void add(qint64 bytes)
    {
        // An empty file or a new folder takes a block too, in the table of its folder.
        const qint64 block = std::max<qint64>(space.blockSize, 1);
        needed += std::max<qint64>((bytes + block - 1) / block, 1) * block;
    }
};

// The volumes that the plan's folders lie on, each asked for its space once, with what the run
// adds to each: every new folder and every file written. A folder whose volume the system
// cannot tell counts on none, and so do the folders the run creates in it: the writes will.
std::vector<VolumeUse> volumesUsed(const ExtractionPlan &plan, const ZipDirectory &directory)
{
    std::vector<VolumeUse> volumes;
    std::vector<int> volumeOf(plan.folders.size(), -1);
    for (size_t i = 0; i < plan.folders.size(); ++i) {
        const PlannedFolder &folder = plan.folders[i];
        int &volume = volumeOf[i];
        if (!folder.handle.isOpen()) {
            volume = volumeOf[size_t(folder.parent)];
            if (volume >= 0)
                volumes[size_t(volume)].add(0);
        } else if (const Result<quint64> id = folder.handle.volume()) {
            const auto same =
                std::find_if(volumes.cbegin(), volumes.cend(),
                             [&](const VolumeUse &v) { return v.volume == id.value(); });
            if (same != volumes.cend()) {
                volume = int(same - volumes.cbegin());
            } else if (const Result<VolumeSpace> space = folder.handle.space()) {
                volume = int(volumes.size());
                volumes.push_back({id.value(), space.value()});
            }
        }
        if (volume >= 0 && folder.receivesFiles && volumes[size_t(volume)].shownFolder < 0)
            volumes[size_t(volume)].shownFolder = int(i);
    }
    for (const PlannedFile &file : plan.files) {
        if (const int volume = volumeOf[size_t(file.folder)]; volume >= 0)
            volumes[size_t(volume)].add(directory.entries[size_t(file.entry)].size);
    }
    return volumes;
}

} // namespace

Staging::Staging(ExtractionPlan &plan, const ZipDirectory &directory)
    : m_plan(plan), m_directory(directory),
      m_token(QString::number(QRandomGenerator::system()->generate64(), 16)
                  .rightJustified(EntryNames::RunTokenLength, u'0'))
{}

void Staging::setOldFiles(OldFiles way)
{
    m_oldFiles = way;
}

Staging::~Staging()
{
    discard();
}

const FolderHandle &Staging::folderOf(size_t index) const
{
    return m_plan.folders[size_t(m_plan.files[index].folder)].handle;
}

QStringView Staging::fileNameOf(size_t index) const
{
    return EntryNames::lastNamePart(
        m_directory.nameOf(m_directory.entries[size_t(m_plan.files[index].entry)]));
}

QString Staging::workName(size_t index, bool oldFile) const
{
    return EntryNames::workFileName(m_token, int(index), oldFile);
}

std::optional<QString> Staging::movedFolder() const
{
    for (size_t i = 0; i < m_plan.folders.size(); ++i) {
        const PlannedFolder &folder = m_plan.folders[i];
        if (!folder.handle.isOpen())
            continue;
        const bool inPlace =
            folder.parent < 0
                ? folder.handle.isAt(folder.name)
                : folder.handle.isAt(m_plan.folders[size_t(folder.parent)].handle, folder.name);
        if (!inPlace)
            return m_plan.pathOf(int(i));
    }
    return std::nullopt;
}

void Staging::removeLeftovers()
{
    for (const PlannedFolder &folder : m_plan.folders) {
        if (!folder.receivesFiles || !folder.handle.isOpen() || folder.heldByRun)
            continue;
        // A folder that cannot be listed keeps its leftovers; the run does not need them gone.
        const Result<QStringList> names = folder.handle.entryNames(EntryNames::WorkFilePrefix);
        if (!names)
            continue;
        for (const QString &name : names.value()) {
            if (EntryNames::isWorkFileName(name))
                folder.handle.removeFile(name);
        }
    }
}

Result<void, NoRoom> Staging::checkSpace() const
{
    for (const VolumeUse &volume : volumesUsed(m_plan, m_directory)) {
        const VolumeSpace &space = volume.space;
        const qint64 keptFree = std::min(space.total / 20, MaxKeptFree);
        if (volume.needed == 0 || volume.needed <= space.available - keptFree)
            continue;
        return NoRoom{m_plan.pathOf(volume.shownFolder >= 0 ? volume.shownFolder : m_plan.target),
                      volume.needed, space.available, keptFree};
    }
    return {};
}

Result<void, PlanFailure> Staging::createFolders()
{
    using enum PlanFailure::Kind;
    m_stage = Stage::Written;
    for (size_t i = 0; i < m_plan.folders.size(); ++i) {
        PlannedFolder &folder = m_plan.folders[i];
        if (folder.handle.isOpen())
            continue;
        const FolderHandle &parent = m_plan.folders[size_t(folder.parent)].handle;
        if (Result<void> created = parent.createSubfolder(folder.name); !created)
            return PlanFailure{.kind = FolderNotCreated,
                               .path = m_plan.pathOf(int(i)),
                               .reason = created.failure()};
        m_createdFolders.push_back(int(i));
        Result<FolderLookup> opened = parent.openSubfolder(folder.name);
        if (!opened)
            return PlanFailure{.kind = CreatedNotOpened,
                               .path = m_plan.pathOf(int(i)),
                               .reason = opened.failure()};
        if (!opened.value().found())
            return PlanFailure{.kind = CreatedNotFound, .path = m_plan.pathOf(int(i))};
        folder.handle = std::move(opened).value().folder;
        if (Result<void, PlanFailure> locked = m_plan.lockForRun(int(i)); !locked)
            return locked;
    }
    return {};
}

Result<NewFile> Staging::createTemporary(size_t index) const
{
    return folderOf(index).createFile(
        workName(index, false), m_plan.files[index].replaces ? fileNameOf(index) : QStringView());
}

Result<void, CommitFailure> Staging::flush() const
{
    if (Result<void> flushed = m_plan.folders.front().handle.flushFileSystem(); !flushed)
        return CommitFailure{.kind = CommitFailure::Kind::NotSaved, .reason = flushed.failure()};
    return {};
}

Result<void, CommitFailure> Staging::moveIntoPlace()
{
    try {
        // Reserved, so that recording a move never fails after it was made.
        m_moves.reserve(m_plan.files.size());
        for (size_t i = 0; i < m_plan.files.size(); ++i) {
            const Result<Move, CommitFailure> moved = moveOne(i);
            if (!moved)
                return failedMove(moved.failure());
            m_moves.push_back(moved.value());
        }
    } catch (const std::exception &) {
        return failedMove({.kind = CommitFailure::Kind::Interrupted});
    }
    m_stage = Stage::Moved;
    return {};
}

QString Staging::pathOf(size_t index, QStringView name) const
{
    return m_plan.pathOf(m_plan.files[index].folder) + QDir::separator() + name;
}

CommitFailure Staging::notMoved(size_t index, CommitFailure::Kind kind, const Failure &reason) const
{
    // The tool's own file is named, not the file it was to become.
    if (reason.kind == Failure::Kind::SourceInUse)
        return {CommitFailure::Kind::TemporaryHeld, pathOf(index, workName(index, false)), reason};
    return {kind, pathOf(index, fileNameOf(index)), reason};
}

Result<Staging::Move, CommitFailure> Staging::moveOne(size_t index) const
{
    using enum CommitFailure::Kind;
    const FolderHandle &folder = folderOf(index);
    const QStringView name = fileNameOf(index);
    const QString oldName = workName(index, true);
    // A new file has no old one to keep, unless another program has made one since.
    if (!m_plan.files[index].replaces) {
        const Result<FolderHandle::RenameOutcome> moved =
            folder.renameToFreeName(workName(index, false), name);
        if (!moved)
            return notMoved(index, NotPlaced, moved.failure());
        if (moved.value() == FolderHandle::RenameOutcome::Renamed)
            return Move::Added;
    }
    if (Result<void> replaceable = folder.checkReplaceable(name); !replaceable)
        return CommitFailure{NotReplaceable, pathOf(index, name), replaceable.failure()};
    const Result<FolderHandle::LinkOutcome> kept = m_oldFiles == OldFiles::Linked
                                                       ? folder.linkFile(name, oldName)
                                                       : FolderHandle::LinkOutcome::Unsupported;
    if (!kept)
        return CommitFailure{OldFileNotKept, pathOf(index, name), kept.failure()};
    if (kept.value() == FolderHandle::LinkOutcome::Unsupported)
        return moveAside(index);
    const bool hasOldFile = kept.value() == FolderHandle::LinkOutcome::Linked;
    if (Result<void> moved = folder.renameFile(workName(index, false), name); !moved) {
        CommitFailure failed = notMoved(index, NotMoved, moved.failure());
        // Held open by another program, the old file keeps its second name meanwhile.
        if (hasOldFile && !folder.removeFile(oldName))
            failed.heldOldName = oldName;
        return failed;
    }
    return hasOldFile ? Move::Replaced : Move::Added;
}

// The old file is renamed aside, so that it keeps its contents under its work name as it does
// under a second one, and the new file is moved in; on failure it is renamed back at once.
Result<Staging::Move, CommitFailure> Staging::moveAside(size_t index) const
{
    using enum CommitFailure::Kind;
    const FolderHandle &folder = folderOf(index);
    const QStringView name = fileNameOf(index);
    const QString oldName = workName(index, true);
    // Only a plain file: a folder renamed aside would not be removed with the old files.
    const Result<FileStatus> status = folder.status(name);
    if (!status)
        return CommitFailure{NotReplaceable, pathOf(index, name), status.failure()};
    if (status.value().type != FileStatus::Type::File)
        return CommitFailure{
            NotReplaceable, pathOf(index, name), {.kind = Failure::Kind::NotAPlainFile}};
    if (Result<void> aside = folder.renameFile(name, oldName); !aside)
        return CommitFailure{OldFileNotKept, pathOf(index, name), aside.failure()};
    if (Result<void> moved = folder.renameFile(workName(index, false), name); !moved) {
        CommitFailure failed = notMoved(index, NotMoved, moved.failure());
        failed.restored = folder.renameFile(oldName, name).hasValue();
        return failed;
    }
    return Move::Replaced;
}

bool Staging::putOneBack(size_t index, Move move) const
{
    const FolderHandle &folder = folderOf(index);
    if (move == Move::Replaced)
        return folder.renameFile(workName(index, true), fileNameOf(index)).hasValue();
    return folder.removeFile(fileNameOf(index));
}

bool Staging::putBack()
{
    bool restored = true;
    for (size_t i = m_moves.size(); i-- > 0;) {
        try {
            restored &= putOneBack(i, m_moves[i]);
        } catch (const std::exception &) {
            restored = false;
        }
    }
    m_moves.clear();
    return restored;
}

CommitFailure Staging::failedMove(CommitFailure failure)
{
    failure.restored = putBack() && failure.restored;
    return failure;
}

void Staging::removeOldFiles()
{
    // Final first: an old file that stays is one of the leftovers the next run removes.
    m_stage = Stage::Final;
    for (size_t i = 0; i < m_moves.size(); ++i) {
        if (m_moves[i] == Move::Replaced)
            folderOf(i).removeFile(workName(i, true));
    }
}

bool Staging::discard()
{
    if (m_stage == Stage::Final || m_stage == Stage::Planned)
        return true;
    const bool restored = putBack();
    m_stage = Stage::Planned;
    for (size_t i = 0; i < m_plan.files.size(); ++i) {
        if (!folderOf(i).removeFile(workName(i, false)) && !m_temporaryLeft)
            m_temporaryLeft = pathOf(i, workName(i, false));
    }
    // Deepest first. Not std::views::reverse: clang 14 cannot compile it with libstdc++ 12.
    for (auto index = m_createdFolders.crbegin(); index != m_createdFolders.crend(); ++index) {
        PlannedFolder &folder = m_plan.folders[size_t(*index)];
        folder.handle.close();
        m_plan.folders[size_t(folder.parent)].handle.removeSubfolder(folder.name);
    }
    m_createdFolders.clear();
    return restored;
}
