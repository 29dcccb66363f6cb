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
        if (!folder.receivesFiles || !folder.handle.isOpen())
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
    m_started = true;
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

Result<void, CommitFailure> Staging::commit()
{
    std::vector<bool> hadOldFile;
    try {
        // Reserved, so that recording a move never fails after it was made.
        hadOldFile.reserve(m_plan.files.size());
        return moveIntoPlace(hadOldFile);
    } catch (const std::exception &) {
        // After the moves only some old files are left, which the next run removes.
        if (m_committed)
            return {};
        return putBack(hadOldFile, {.kind = CommitFailure::Kind::Interrupted});
    }
}

Result<void, CommitFailure> Staging::moveIntoPlace(std::vector<bool> &hadOldFile)
{
    using enum CommitFailure::Kind;
    const FolderHandle &anyFolder = m_plan.folders.front().handle;
    if (Result<void> flushed = anyFolder.flushFileSystem(); !flushed)
        return putBack(hadOldFile, {.kind = NotSaved, .reason = flushed.failure()});
    for (size_t i = 0; i < m_plan.files.size(); ++i) {
        const FolderHandle &folder = folderOf(i);
        const QStringView name = fileNameOf(i);
        const QString oldName = workName(i, true);
        auto path = [&]() -> QString {
            return m_plan.pathOf(m_plan.files[i].folder) + QDir::separator() + name;
        };
        // A new file has no old one to keep, unless another program has made one since.
        if (!m_plan.files[i].replaces) {
            const Result<FolderHandle::RenameOutcome> moved =
                folder.renameToFreeName(workName(i, false), name);
            if (!moved)
                return putBack(hadOldFile, {NotMoved, path(), moved.failure()});
            if (moved.value() == FolderHandle::RenameOutcome::Renamed) {
                hadOldFile.push_back(false);
                continue;
            }
        }
        if (Result<void> replaceable = folder.checkReplaceable(name); !replaceable)
            return putBack(hadOldFile, {NotReplaceable, path(), replaceable.failure()});
        const Result<FolderHandle::LinkOutcome> kept = folder.linkFile(name, oldName);
        if (!kept)
            return putBack(hadOldFile, {OldFileNotKept, path(), kept.failure()});
        const bool hasOldFile = kept.value() == FolderHandle::LinkOutcome::Linked;
        if (Result<void> moved = folder.renameFile(workName(i, false), name); !moved) {
            // Held open by another program, the old file keeps its second name meanwhile.
            const bool linkStays = hasOldFile && !folder.removeFile(oldName);
            CommitFailure failed = putBack(hadOldFile, {NotMoved, path(), moved.failure()});
            if (linkStays)
                failed.heldOldName = oldName;
            return failed;
        }
        hadOldFile.push_back(hasOldFile);
    }
    if (Result<void> flushed = anyFolder.flushFileSystem(); !flushed)
        return putBack(hadOldFile, {.kind = NotSaved, .reason = flushed.failure()});
    m_committed = true;
    for (size_t i = 0; i < m_plan.files.size(); ++i) {
        if (hadOldFile[i])
            folderOf(i).removeFile(workName(i, true));
    }
    return {};
}

CommitFailure Staging::putBack(const std::vector<bool> &hadOldFile, CommitFailure failure)
{
    bool restored = true;
    for (size_t i = hadOldFile.size(); i-- > 0;) {
        try {
            const FolderHandle &folder = folderOf(i);
            if (hadOldFile[i])
                restored &= folder.renameFile(workName(i, true), fileNameOf(i)).hasValue();
            else
                restored &= folder.removeFile(fileNameOf(i));
        } catch (const std::exception &) {
            restored = false;
        }
    }
    failure.restored = restored;
    return failure;
}

void Staging::discard()
{
    if (m_committed || !m_started)
        return;
    m_started = false;
    for (size_t i = 0; i < m_plan.files.size(); ++i)
        folderOf(i).removeFile(workName(i, false));
    // Deepest first. Not std::views::reverse: clang 14 cannot compile it with libstdc++ 12.
    for (auto index = m_createdFolders.crbegin(); index != m_createdFolders.crend(); ++index) {
        PlannedFolder &folder = m_plan.folders[size_t(*index)];
        folder.handle.close();
        m_plan.folders[size_t(folder.parent)].handle.removeSubfolder(folder.name);
    }
    m_createdFolders.clear();
}
