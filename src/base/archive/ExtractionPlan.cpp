#include "archive/ExtractionPlan.h"

#include "archive/EntryNames.h"

#include <QDir>
#include <QFileInfo>
#include <QHash>

#include <algorithm>
#include <optional>

namespace {

// Zip times have a resolution of 2 seconds: a file within that of the entry is as new.
constexpr qint64 TimeResolution = 2;

// An entry, the folder its file lands in and the file's name there.
struct Candidate
{
    int folder;
    int entry;
    QStringView fileName;
};

// Candidates next to one another in a sorted list.
struct CandidateRange
{
    std::vector<Candidate>::const_iterator first;
    std::vector<Candidate>::const_iterator end;
};

// The folders of the plan below the target, each found by its parent and its name there, in
// the case that names it on this system. A lookup costs the length of one name, however deep.
class FolderIndex
{
public:
    std::optional<int> find(int parent, QStringView name) const
    {
        const auto known = m_children.constFind({parent, keyOf(name)});
        return known == m_children.cend() ? std::nullopt : std::optional<int>(*known);
    }
    void add(int parent, QStringView name, int folder)
    {
        m_children.insert({parent, keyOf(name)}, folder);
    }
    bool isEmpty() const { return m_children.isEmpty(); }
    Qt::CaseSensitivity sensitivity() const { return m_sensitivity; }

private:
    QString keyOf(QStringView name) const
    {
        return m_sensitivity == Qt::CaseSensitive ? name.toString()
                                                  : name.toString().toCaseFolded();
    }

    Qt::CaseSensitivity m_sensitivity = FileSystem::fileNameCaseSensitivity();
    QHash<std::pair<int, QString>, int> m_children;
};

// What the files of an archive may add to the target's path: the system's limits less the
// target's own length.
struct PathRoom
{
    qsizetype folder; // for the stored folders, each with its separator in front
    qsizetype file;   // for those and the file's name, or its temporary name if longer
    qsizetype workName;
};

PlanFailure about(PlanFailure::Kind kind, const QString &path, const Failure &reason = {})
{
    return {.kind = kind, .path = path, .reason = reason};
}

// Opens the target folder, or the nearest folder above it when it is missing, once and for
// all; the target itself must not be a link. Plans the missing folders on the way.
Result<void, PlanFailure> openTarget(ExtractionPlan &plan, const QString &targetFolder)
{
    using enum PlanFailure::Kind;
    QString existing = QDir::cleanPath(targetFolder);
    QStringList missing;
    std::optional<FolderHandle> found;
    while (!found) {
        Result<FolderLookup> opened =
            FolderHandle::open(existing, missing.isEmpty() ? FolderHandle::Links::Refused
                                                           : FolderHandle::Links::Followed);
        if (!opened)
            return about(NotOpened, QDir::toNativeSeparators(existing), opened.failure());
        if (opened.value().found()) {
            found = std::move(opened).value().folder;
            break;
        }
        const QString parent = QFileInfo(existing).path();
        if (parent == existing)
            return about(NotFound, QDir::toNativeSeparators(existing));
        missing.prepend(QFileInfo(existing).fileName());
        existing = parent;
    }
    plan.folders.push_back({-1, existing, std::move(*found), missing.isEmpty()});
    if (Result<void, PlanFailure> locked = plan.lockForRun(0); !locked)
        return locked;
    for (const QString &name : std::as_const(missing))
        plan.folders.push_back({int(plan.folders.size()) - 1, name, {}, false});
    plan.folders.back().receivesFiles = true;
    plan.target = int(plan.folders.size()) - 1;
    return {};
}

// Plans the folder `name` in `parent` and, when it exists, opens and locks it.
Result<int, PlanFailure> planSubfolder(ExtractionPlan &plan, int parent, const QString &name)
{
    using enum PlanFailure::Kind;
    const int folder = int(plan.folders.size());
    plan.folders.push_back({parent, name, {}, true});
    const FolderHandle &parentHandle = plan.folders[size_t(parent)].handle;
    const Result<FileStatus> status = parentHandle.status(name);
    if (!status)
        return about(NotExamined, plan.pathOf(folder), status.failure());
    const FileStatus::Type type = status.value().type;
    if (type == FileStatus::Type::Missing)
        return folder;
    if (type != FileStatus::Type::Folder)
        return about(BlocksFolder, plan.pathOf(folder));
    Result<FolderLookup> opened = parentHandle.openSubfolder(name);
    if (!opened)
        return about(NotOpened, plan.pathOf(folder), opened.failure());
    if (!opened.value().found())
        return about(NotFound, plan.pathOf(folder));
    plan.folders.back().handle = std::move(opened).value().folder;
    if (Result<void, PlanFailure> locked = plan.lockForRun(folder); !locked)
        return locked.failure();
    return folder;
}

// The folder that stored folders `parts` below the target lead to, planned on the way.
Result<int, PlanFailure> folderOf(ExtractionPlan &plan, FolderIndex &index,
                                  const QStringList &parts)
{
    int folder = plan.target;
    for (const QString &part : parts) {
        if (const std::optional<int> known = index.find(folder, part)) {
            folder = *known;
            continue;
        }
        const Result<int, PlanFailure> planned = planSubfolder(plan, folder, part);
        if (!planned)
            return planned;
        index.add(folder, part, planned.value());
        folder = planned.value();
    }
    return folder;
}

// Whether the file of `path` lies no deeper and at no longer path than the system holds;
// asked before any of its folders is looked at.
bool fits(const EntryPath &path, const PathRoom &room)
{
    qsizetype length = 0;
    for (const QString &folder : path.folders)
        length += 1 + FileSystem::pathLength(folder);
    const qsizetype fileLength =
        length + 1 + std::max(FileSystem::pathLength(path.fileName), room.workName);
    return length <= room.folder && fileLength <= room.file;
}

// What the target's path leaves for the paths of the archive's files.
PathRoom roomBelow(const ExtractionPlan &plan, const ZipDirectory &directory)
{
    const qsizetype target = FileSystem::pathLength(plan.pathOf(plan.target));
    // Numbered below the count of entries.
    const QString longestWorkName = EntryNames::workFileName(
        QString(EntryNames::RunTokenLength, u'0'), int(directory.entries.size()), false);
    return {FileSystem::maxFolderPathLength() - target, FileSystem::maxFilePathLength() - target,
            FileSystem::pathLength(longestWorkName)};
}

// Every file entry with the folder its file lands in; the links and special files left out.
Result<std::vector<Candidate>, PlanFailure> placeEntries(ExtractionPlan &plan, FolderIndex &index,
                                                         const ZipDirectory &directory,
                                                         bool keepFolders)
{
    using enum PlanFailure::Kind;
    const PathRoom room = roomBelow(plan, directory);
    std::vector<Candidate> candidates;
    for (int i = 0; i < int(directory.entries.size()); ++i) {
        const ZipEntry &entry = directory.entries[size_t(i)];
        if (entry.kind == ZipEntry::Kind::Link || entry.kind == ZipEntry::Kind::Other)
            plan.leftOut.push_back(i);
        if (entry.kind != ZipEntry::Kind::File)
            continue;
        const QStringView name = directory.nameOf(entry);
        if (!entry.nameReadable)
            return PlanFailure{.kind = NameNotUtf8, .entry = i};
        const Result<EntryPath, NameProblem> path = EntryNames::entryPath(name, keepFolders);
        if (!path)
            return PlanFailure{.kind = NameNotAllowed, .entry = i, .name = path.failure()};
        if (!fits(path.value(), room))
            return PlanFailure{.kind = TooDeep, .entry = i};
        const Result<int, PlanFailure> folder = folderOf(plan, index, path.value().folders);
        if (!folder)
            return folder.failure();
        candidates.push_back({folder.value(), i, EntryNames::lastNamePart(name)});
    }
    if (candidates.empty())
        return PlanFailure{.kind = NoFiles};
    return candidates;
}

// Which names of the candidates, sorted by folder and name, something in their folder already
// has: each folder is listed once, so that only those are looked at and a name that is not
// there costs no lookup. Every name of a folder that cannot be listed counts as taken.
std::vector<bool> takenNames(const ExtractionPlan &plan, const std::vector<Candidate> &sorted,
                             Qt::CaseSensitivity sensitivity)
{
    std::vector<bool> taken(sorted.size(), false);
    for (auto first = sorted.cbegin(); first != sorted.cend();) {
        const int folder = first->folder;
        const auto end = std::find_if(first, sorted.cend(),
                                      [folder](const Candidate &c) { return c.folder != folder; });
        const FolderHandle &handle = plan.folders[size_t(folder)].handle;
        // A folder that is not there yet holds nothing.
        if (handle.isOpen()) {
            const Result<void> listed = handle.visitNames({}, [&](const QString &name) {
                const auto found =
                    std::lower_bound(first, end, name, [&](const Candidate &c, const QString &n) {
                        return c.fileName.compare(n, sensitivity) < 0;
                    });
                if (found != end && found->fileName.compare(name, sensitivity) == 0)
                    taken[size_t(found - sorted.cbegin())] = true;
            });
            if (!listed)
                std::fill(taken.begin() + (first - sorted.cbegin()),
                          taken.begin() + (end - sorted.cbegin()), true);
        }
        first = end;
    }
    return taken;
}

// Which of the candidates from `first` to `end`, which all end at one file, are written under
// the options, as if all were written one after another in archive order. `taken` when
// something in the folder may have the file's name.
Result<void, PlanFailure> decideFile(ExtractionPlan &plan, CandidateRange candidates, bool taken,
                                     const FolderIndex &index, const ZipDirectory &directory,
                                     ExtrOptionSet options)
{
    using enum PlanFailure::Kind;
    const int folder = candidates.first->folder;
    const QStringView name = candidates.first->fileName;
    auto where = [&]() -> QString {
        return plan.pathOf(folder) + QDir::separator() + name;
    };
    if (!index.isEmpty() && index.find(folder, name))
        return about(FileAndFolder, where());
    const Result<FileStatus> examined =
        taken ? plan.folders[size_t(folder)].handle.status(name) : FileStatus();
    if (!examined)
        return about(NotExamined, where(), examined.failure());
    const FileStatus status = examined.value();
    if (status.type != FileStatus::Type::Missing && status.type != FileStatus::Type::File)
        return about(BlocksFile, where());
    std::optional<qint64> current;
    if (status.type == FileStatus::Type::File)
        current = status.modified;
    int winner = -1;
    for (auto candidate = candidates.first; candidate != candidates.end; ++candidate) {
        const qint64 modified = directory.entries[size_t(candidate->entry)].modified;
        const bool write = !current || (options.testFlag(ExtrOption::ExtrUpdate)
                                            ? modified >= *current + TimeResolution
                                            : options.testFlag(ExtrOption::ExtrOverWrite));
        if (write) {
            if (winner >= 0)
                plan.overwritten.push_back(winner);
            winner = candidate->entry;
            current = modified;
            ++plan.filesWritten;
        } else {
            ++plan.filesSkipped;
        }
    }
    if (winner < 0)
        return {};
    const bool replaces = status.type == FileStatus::Type::File;
    // Found now, a file that cannot be replaced fails the archive before anything is written.
    if (replaces) {
        if (Result<void> replaceable = plan.folders[size_t(folder)].handle.checkReplaceable(name);
            !replaceable)
            return about(NotReplaceable, where(), replaceable.failure());
    }
    plan.files.push_back({winner, folder, replaces});
    return {};
}

// Decides every file of the candidates; the plan's files and overwritten entries end up in
// archive order.
Result<void, PlanFailure> decideFiles(ExtractionPlan &plan, std::vector<Candidate> candidates,
                                      const FolderIndex &index, const ZipDirectory &directory,
                                      ExtrOptionSet options)
{
    const Qt::CaseSensitivity sensitivity = index.sensitivity();
    std::sort(candidates.begin(), candidates.end(), [&](const Candidate &a, const Candidate &b) {
        if (a.folder != b.folder)
            return a.folder < b.folder;
        const int order = a.fileName.compare(b.fileName, sensitivity);
        return order != 0 ? order < 0 : a.entry < b.entry;
    });
    const std::vector<bool> taken = takenNames(plan, candidates, sensitivity);
    for (auto first = candidates.cbegin(); first != candidates.cend();) {
        const auto end = std::find_if(first, candidates.cend(), [&](const Candidate &c) {
            return c.folder != first->folder ||
                   c.fileName.compare(first->fileName, sensitivity) != 0;
        });
        if (Result<void, PlanFailure> decided =
                decideFile(plan, {first, end}, taken[size_t(first - candidates.cbegin())], index,
                           directory, options);
            !decided)
            return decided;
        first = end;
    }
    std::sort(plan.files.begin(), plan.files.end(),
              [](const PlannedFile &a, const PlannedFile &b) { return a.entry < b.entry; });
    std::sort(plan.overwritten.begin(), plan.overwritten.end());
    return {};
}

} // namespace

Result<void, PlanFailure> ExtractionPlan::lockForRun(int folder)
{
    PlannedFolder &planned = folders[size_t(folder)];
    // Locked again through this handle, it would seem held by another run.
    if (std::any_of(heldByRun.cbegin(), heldByRun.cend(),
                    [&](const FolderHandle *held) { return held->isSameAs(planned.handle); })) {
        planned.heldByRun = true;
        return {};
    }
    const Result<FolderHandle::LockOutcome> locked = planned.handle.tryLock();
    if (!locked)
        return about(PlanFailure::Kind::NotLocked, pathOf(folder), locked.failure());
    if (locked.value() == FolderHandle::LockOutcome::HeldByAnother)
        return about(PlanFailure::Kind::LockedByAnotherRun, pathOf(folder));
    return {};
}

QString ExtractionPlan::pathOf(int folder) const
{
    // In one pass, not one copy of the path for each folder above it.
    std::vector<int> chain;
    for (int at = folder; at >= 0; at = folders[size_t(at)].parent)
        chain.push_back(at);
    QString path = QDir::toNativeSeparators(folders[size_t(chain.back())].name);
    for (auto at = chain.crbegin() + 1; at != chain.crend(); ++at)
        path += QDir::separator() + folders[size_t(*at)].name;
    return path;
}

Result<ExtractionPlan, PlanFailure>
ExtractionPlan::make(const ZipDirectory &directory, const QString &targetFolder,
                     ExtrOptionSet options, std::vector<const FolderHandle *> heldByRun)
{
    ExtractionPlan plan;
    plan.heldByRun = std::move(heldByRun);
    if (Result<void, PlanFailure> opened = openTarget(plan, targetFolder); !opened)
        return opened.failure();
    FolderIndex index;
    Result<std::vector<Candidate>, PlanFailure> candidates =
        placeEntries(plan, index, directory, options.testFlag(ExtrOption::ExtrDirNames));
    if (!candidates)
        return candidates.failure();
    if (Result<void, PlanFailure> decided =
            decideFiles(plan, std::move(candidates).value(), index, directory, options);
        !decided)
        return decided.failure();
    return plan;
}
