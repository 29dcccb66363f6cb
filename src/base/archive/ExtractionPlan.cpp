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

ExtractionPlan refused(const QString &reason)
{
    ExtractionPlan plan;
    plan.refusal = reason;
    return plan;
}

QString openRefusal(const FolderHandle &folder, const QString &path)
{
    switch (folder.failure()) {
    case FolderHandle::Failure::NotFolder:
        return QStringLiteral("\"%1\" is not a folder").arg(path);
    case FolderHandle::Failure::Link:
        return QStringLiteral("\"%1\" is a link to another place (a symbolic link or a junction), "
                              "which this tool does not unpack into")
            .arg(path);
    default:
        return QStringLiteral("the folder \"%1\" cannot be opened: %2")
            .arg(path, folder.errorString());
    }
}

QString inTheWayOfFolder(const QString &path)
{
    return QStringLiteral("\"%1\" is in the way of a folder of the archive").arg(path);
}

} // namespace

QString lockForRun(FolderHandle &folder, const QString &path)
{
    QString error;
    switch (folder.lock(&error)) {
    case FolderHandle::LockResult::Locked:
        break;
    case FolderHandle::LockResult::Busy:
        return QStringLiteral("another run of this tool is unpacking into \"%1\" at this moment")
            .arg(path);
    case FolderHandle::LockResult::Failed:
        return QStringLiteral("\"%1\" cannot be locked against another run of this tool: %2")
            .arg(path, error);
    }
    return {};
}

QString ExtractionPlan::pathOf(int folder) const
{
    const PlannedFolder &planned = folders[size_t(folder)];
    if (planned.parent < 0)
        return QDir::toNativeSeparators(planned.name);
    return pathOf(planned.parent) + QDir::separator() + planned.name;
}

ExtractionPlan ExtractionPlan::make(const ZipDirectory &directory, const QString &targetFolder,
                                    ExtrOptionSet options)
{
    const bool keepFolders = options.testFlag(ExtrOption::ExtrDirNames);
    const Qt::CaseSensitivity sensitivity = fileNameCaseSensitivity();
    auto keyOf = [sensitivity](const QString &relative) {
        return sensitivity == Qt::CaseSensitive ? relative : relative.toCaseFolded();
    };

    // The target folder, or the nearest folder above it when it is missing, is opened here
    // once and for all. The target itself must not be a link.
    ExtractionPlan plan;
    QString existing = QDir::cleanPath(targetFolder);
    QStringList missing;
    FolderHandle found;
    for (;;) {
        found = FolderHandle::open(existing, missing.isEmpty());
        if (found.isOpen())
            break;
        const QString parent = QFileInfo(existing).path();
        if (found.failure() != FolderHandle::Failure::Missing || parent == existing)
            return refused(openRefusal(found, QDir::toNativeSeparators(existing)));
        missing.prepend(QFileInfo(existing).fileName());
        existing = parent;
    }
    if (const QString busy = lockForRun(found, QDir::toNativeSeparators(existing)); !busy.isEmpty())
        return refused(busy);
    plan.folders.push_back({-1, existing, std::move(found), missing.isEmpty()});
    for (const QString &name : std::as_const(missing))
        plan.folders.push_back({int(plan.folders.size()) - 1, name, {}, false});
    plan.folders.back().receivesFiles = true;
    plan.target = int(plan.folders.size()) - 1;

    std::vector<Candidate> candidates;
    QHash<QString, int> folderOfKey;   // the folders below the target, by their key
    std::vector<QString> relativeOf{}; // their paths below the target, ending in '/'
    relativeOf.resize(plan.folders.size());
    for (int i = 0; i < int(directory.entries.size()); ++i) {
        const ZipEntry &entry = directory.entries[size_t(i)];
        if (entry.kind == ZipEntry::Kind::Link || entry.kind == ZipEntry::Kind::Other)
            plan.leftOut.push_back(i);
        if (entry.kind != ZipEntry::Kind::File)
            continue;
        const QStringView name = directory.nameOf(entry);
        if (!entry.nameReadable)
            return refused(
                QStringLiteral("the name of the file \"%1\" in it is not valid UTF-8").arg(name));
        const EntryPath path = entryPath(name, keepFolders);
        if (!path.refusal.isEmpty())
            return refused(QStringLiteral("the file \"%1\" in it has a name that is not "
                                          "allowed: %2")
                               .arg(name, path.refusal));
        int folder = plan.target;
        QString relative;
        for (const QString &part : path.folders) {
            relative += part;
            const QString key = keyOf(relative);
            relative += u'/';
            auto known = folderOfKey.constFind(key);
            if (known == folderOfKey.cend()) {
                const FolderHandle &parent = plan.folders[size_t(folder)].handle;
                const QString where = plan.pathOf(folder) + QDir::separator() + part;
                PlannedFolder sub{folder, part, {}, true};
                const FileStatus::Type type = parent.status(part).type;
                if (type == FileStatus::Type::Folder) {
                    sub.handle = parent.openSubfolder(part);
                    if (!sub.handle.isOpen())
                        return refused(sub.handle.failure() == FolderHandle::Failure::Link
                                           ? inTheWayOfFolder(where)
                                           : openRefusal(sub.handle, where));
                    if (const QString busy = lockForRun(sub.handle, where); !busy.isEmpty())
                        return refused(busy);
                } else if (type != FileStatus::Type::Missing) {
                    return refused(inTheWayOfFolder(where));
                }
                known = folderOfKey.insert(key, int(plan.folders.size()));
                plan.folders.push_back(std::move(sub));
                relativeOf.push_back(relative);
            }
            folder = *known;
        }
        candidates.push_back({folder, i, lastNamePart(name)});
    }
    if (candidates.empty())
        return refused(QStringLiteral("it holds no files"));

    // The entries that end at one file, together and in archive order.
    std::sort(candidates.begin(), candidates.end(), [&](const Candidate &a, const Candidate &b) {
        if (a.folder != b.folder)
            return a.folder < b.folder;
        const int order = a.fileName.compare(b.fileName, sensitivity);
        return order != 0 ? order < 0 : a.entry < b.entry;
    });
    for (auto first = candidates.cbegin(); first != candidates.cend();) {
        const int folder = first->folder;
        const QStringView name = first->fileName;
        const auto end = std::find_if(first, candidates.cend(), [&](const Candidate &c) {
            return c.folder != folder || c.fileName.compare(name, sensitivity) != 0;
        });
        auto where = [&]() -> QString {
            return plan.pathOf(folder) + QDir::separator() + name;
        };
        if (keepFolders && folderOfKey.contains(keyOf(relativeOf[size_t(folder)] + name)))
            return refused(QStringLiteral("\"%1\" is both a file and a folder in it").arg(where()));
        const FileStatus status = plan.folders[size_t(folder)].handle.status(name);
        if (status.type != FileStatus::Type::Missing && status.type != FileStatus::Type::File)
            return refused(
                QStringLiteral("\"%1\" is in the way: it is not a plain file").arg(where()));
        std::optional<qint64> current;
        if (status.type == FileStatus::Type::File)
            current = status.modified;
        int winner = -1;
        for (auto candidate = first; candidate != end; ++candidate) {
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
        if (winner >= 0)
            plan.files.push_back({winner, folder, status.type == FileStatus::Type::File});
        first = end;
    }
    std::sort(plan.files.begin(), plan.files.end(),
              [](const PlannedFile &a, const PlannedFile &b) { return a.entry < b.entry; });
    std::sort(plan.overwritten.begin(), plan.overwritten.end());
    return plan;
}
