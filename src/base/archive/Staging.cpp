#include "archive/Staging.h"

#include "archive/EntryNames.h"

#include <QDir>
#include <QLocale>
#include <QRandomGenerator>

namespace {

// Room left free on the target's volume besides the files: a twentieth of it, at most
// 64 MiB. The application's database often lives on the same disk.
constexpr qint64 MaxKeptFree = qint64(64) << 20;

QString sizeText(qint64 bytes)
{
    return QLocale::c().formattedDataSize(bytes, 1, QLocale::DataSizeTraditionalFormat);
}

} // namespace

Staging::Staging(ExtractionPlan &plan, const ZipDirectory &directory)
    : m_plan(plan), m_directory(directory),
      m_token(
          QString::number(QRandomGenerator::system()->generate64(), 16).rightJustified(16, u'0'))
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
    return lastNamePart(m_directory.nameOf(m_directory.entries[size_t(m_plan.files[index].entry)]));
}

QString Staging::workName(size_t index, bool oldFile) const
{
    return workFileName(m_token, int(index), oldFile);
}

QString Staging::movedFolder() const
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
    return {};
}

void Staging::removeLeftovers()
{
    for (const PlannedFolder &folder : m_plan.folders) {
        if (!folder.receivesFiles || !folder.handle.isOpen())
            continue;
        QString error;
        for (const QString &name : folder.handle.entryNames(WorkFilePrefix, &error)) {
            if (isWorkFileName(name))
                folder.handle.removeFile(name);
        }
    }
}

QString Staging::lackOfSpace() const
{
    VolumeSpace space;
    QString error;
    // When the system cannot tell, the writes will.
    if (!m_plan.folders.front().handle.space(&space, &error))
        return {};
    const qint64 block = std::max<qint64>(space.blockSize, 1);
    qint64 needed = 0;
    for (const PlannedFile &file : m_plan.files)
        needed += (m_directory.entries[size_t(file.entry)].size + block - 1) / block * block;
    const qint64 keptFree = std::min(space.total / 20, MaxKeptFree);
    if (needed <= space.available - keptFree)
        return {};
    return QStringLiteral("there is not enough free space on the disk of \"%1\": its files need "
                          "%2, and of the %3 free %4 are kept for the rest of the system")
        .arg(m_plan.pathOf(m_plan.target), sizeText(needed), sizeText(space.available),
             sizeText(keptFree));
}

bool Staging::createFolders(QString *error)
{
    m_started = true;
    for (size_t i = 0; i < m_plan.folders.size(); ++i) {
        PlannedFolder &folder = m_plan.folders[i];
        if (folder.handle.isOpen())
            continue;
        const FolderHandle &parent = m_plan.folders[size_t(folder.parent)].handle;
        const QString path = m_plan.pathOf(int(i));
        QString reason;
        if (!parent.createSubfolder(folder.name, &reason)) {
            *error = QStringLiteral("the folder \"%1\" could not be created: %2").arg(path, reason);
            return false;
        }
        m_createdFolders.push_back(int(i));
        folder.handle = parent.openSubfolder(folder.name);
        if (!folder.handle.isOpen()) {
            *error = QStringLiteral("the folder \"%1\" was created but cannot be opened: %2")
                         .arg(path, folder.handle.errorString());
            return false;
        }
        *error = lockForRun(folder.handle, path);
        if (!error->isEmpty())
            return false;
    }
    return true;
}

NewFile Staging::createTemporary(size_t index, QString *error) const
{
    return folderOf(index).createFile(
        workName(index, false), m_plan.files[index].replaces ? fileNameOf(index) : QStringView(),
        error);
}

Staging::CommitResult Staging::commit()
{
    std::vector<bool> hadOldFile;
    try {
        // Reserved, so that recording a move never fails after it was made.
        hadOldFile.reserve(m_plan.files.size());
        return moveIntoPlace(hadOldFile);
    } catch (const std::exception &) {
        CommitResult result;
        if (m_committed) {
            // Only some old files are left, which the next run removes.
            result.done = true;
            return result;
        }
        result.error = QStringLiteral("the files could not be moved into place");
        result.restored = putBack(hadOldFile);
        return result;
    }
}

Staging::CommitResult Staging::moveIntoPlace(std::vector<bool> &hadOldFile)
{
    CommitResult result;
    const FolderHandle &anyFolder = m_plan.folders.front().handle;
    QString reason;
    if (!anyFolder.flushFileSystem(&reason)) {
        result.error = QStringLiteral("the files could not be saved to the disk: %1").arg(reason);
        return result;
    }
    for (size_t i = 0; i < m_plan.files.size(); ++i) {
        const FolderHandle &folder = folderOf(i);
        const QStringView name = fileNameOf(i);
        const QString oldName = workName(i, true);
        auto path = [&]() -> QString {
            return m_plan.pathOf(m_plan.files[i].folder) + QDir::separator() + name;
        };
        bool missing = false;
        const bool exists = folder.linkFile(name, oldName, &missing, &reason);
        if (!exists && !missing) {
            result.error = QStringLiteral("the old file \"%1\" could not be kept while it was "
                                          "replaced: %2")
                               .arg(path(), reason);
        } else if (!folder.renameFile(workName(i, false), name, &reason)) {
            if (exists)
                folder.removeFile(oldName);
            result.error = QStringLiteral("\"%1\" could not be replaced (is it in use?): %2")
                               .arg(path(), reason);
        }
        if (!result.error.isEmpty()) {
            result.restored = putBack(hadOldFile);
            return result;
        }
        hadOldFile.push_back(exists);
    }
    if (!anyFolder.flushFileSystem(&reason)) {
        result.error = QStringLiteral("the files could not be saved to the disk: %1").arg(reason);
        result.restored = putBack(hadOldFile);
        return result;
    }
    m_committed = true;
    for (size_t i = 0; i < m_plan.files.size(); ++i) {
        if (hadOldFile[i])
            folderOf(i).removeFile(workName(i, true));
    }
    result.done = true;
    return result;
}

bool Staging::putBack(const std::vector<bool> &hadOldFile)
{
    bool restored = true;
    for (size_t i = hadOldFile.size(); i-- > 0;) {
        try {
            const FolderHandle &folder = folderOf(i);
            QString reason;
            if (hadOldFile[i])
                restored &= folder.renameFile(workName(i, true), fileNameOf(i), &reason);
            else
                restored &= folder.removeFile(fileNameOf(i));
        } catch (const std::exception &) {
            restored = false;
        }
    }
    return restored;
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
