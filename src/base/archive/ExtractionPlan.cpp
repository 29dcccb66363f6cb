#include "archive/ExtractionPlan.h"

#include "archive/EntryNames.h"
#include "platform/FileSystem.h"

#include <QDir>
#include <QFileInfo>
#include <QHash>

#include <optional>

namespace {

// Zip times have a resolution of 2 seconds: a file within that of the entry is as new.
constexpr qint64 TimeResolution = 2;

struct NameGroup
{
    QString path;
    std::vector<int> entries;
};

ExtractionPlan refused(const QString &reason)
{
    ExtractionPlan plan;
    plan.refusal = reason;
    return plan;
}

} // namespace

ExtractionPlan ExtractionPlan::make(const ZipDirectory &directory, const QString &targetFolder,
                                    ExtrOptionSet options)
{
    const bool keepFolders = options.testFlag(ExtrOption::ExtrDirNames);
    const Qt::CaseSensitivity sensitivity = fileNameCaseSensitivity();
    auto keyOf = [sensitivity](const QString &relative) {
        return sensitivity == Qt::CaseSensitive ? relative : relative.toCaseFolded();
    };

    ExtractionPlan plan;
    const QString target = QDir::cleanPath(targetFolder);
    for (QString folder = target; !QFileInfo::exists(folder);) {
        plan.newFolders.prepend(folder);
        const QString parent = QFileInfo(folder).path();
        if (parent == folder)
            break;
        folder = parent;
    }
    const QString existingAncestor =
        plan.newFolders.isEmpty() ? target : QFileInfo(plan.newFolders.first()).path();
    if (!QFileInfo(existingAncestor).isDir())
        return refused(QStringLiteral("\"%1\" is not a folder").arg(existingAncestor));
    plan.folders.append(target);

    std::vector<NameGroup> groups;
    QHash<QString, qsizetype> groupOfKey;
    groupOfKey.reserve(qsizetype(directory.entries.size()));
    groups.reserve(directory.entries.size());
    QHash<QString, bool> folderKeys;
    for (int i = 0; i < int(directory.entries.size()); ++i) {
        const ZipEntry &entry = directory.entries[size_t(i)];
        if (entry.kind != ZipEntry::Kind::File)
            continue;
        if (!entry.nameReadable)
            return refused(QStringLiteral("the name of the file \"%1\" in it is not valid UTF-8")
                               .arg(entry.name));
        const EntryPath path = entryPath(entry.name, keepFolders);
        if (!path.refusal.isEmpty())
            return refused(QStringLiteral("the file \"%1\" in it has a name that is not "
                                          "allowed: %2")
                               .arg(entry.name, path.refusal));
        QString relative;
        for (const QString &folder : path.folders) {
            relative += folder;
            const QString key = keyOf(relative);
            if (!folderKeys.contains(key)) {
                folderKeys.insert(key, true);
                const QString local = target + u'/' + relative;
                const FileStatus::Type type = fileStatus(local).type;
                if (type != FileStatus::Type::Missing && type != FileStatus::Type::Folder)
                    return refused(QStringLiteral("\"%1\" is in the way of a folder of the "
                                                  "archive")
                                       .arg(QDir::toNativeSeparators(local)));
                if (type == FileStatus::Type::Missing)
                    plan.newFolders.append(local);
                plan.folders.append(local);
            }
            relative += u'/';
        }
        relative += path.fileName;
        const QString key = keyOf(relative);
        auto group = groupOfKey.constFind(key);
        if (group == groupOfKey.cend()) {
            group = groupOfKey.insert(key, qsizetype(groups.size()));
            groups.push_back({target + u'/' + relative, {}});
        }
        groups[size_t(*group)].entries.push_back(i);
    }
    if (groups.empty())
        return refused(QStringLiteral("it holds no files"));

    for (const NameGroup &group : groups) {
        if (folderKeys.contains(keyOf(group.path.mid(target.size() + 1))))
            return refused(QStringLiteral("\"%1\" is both a file and a folder in it")
                               .arg(QDir::toNativeSeparators(group.path)));
        const FileStatus status = fileStatus(group.path);
        if (status.type != FileStatus::Type::Missing && status.type != FileStatus::Type::File)
            return refused(QStringLiteral("\"%1\" is in the way: it is not a plain file")
                               .arg(QDir::toNativeSeparators(group.path)));
        std::optional<qint64> current;
        if (status.type == FileStatus::Type::File)
            current = status.modified;
        std::vector<int> written;
        for (const int index : group.entries) {
            const qint64 modified = directory.entries[size_t(index)].modified;
            const bool write = !current || (options.testFlag(ExtrOption::ExtrUpdate)
                                                ? modified >= *current + TimeResolution
                                                : options.testFlag(ExtrOption::ExtrOverWrite));
            if (write) {
                written.push_back(index);
                current = modified;
                ++plan.filesWritten;
            } else {
                ++plan.filesSkipped;
            }
        }
        if (!written.empty()) {
            const int winner = written.back();
            written.pop_back();
            plan.files.push_back({group.path, winner, std::move(written)});
        }
    }
    return plan;
}
