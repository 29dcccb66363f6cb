#include "archive/Staging.h"

#include "archive/EntryNames.h"
#include "platform/FileSystem.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>

Staging::Staging(const ExtractionPlan &plan)
    : m_plan(plan),
      m_token(
          QString::number(QRandomGenerator::system()->generate64(), 16).rightJustified(16, u'0'))
{}

Staging::~Staging()
{
    discard();
}

QString Staging::workPath(size_t index, bool oldFile) const
{
    return QFileInfo(m_plan.files[index].path).path() + u'/' +
           workFileName(m_token, int(index), oldFile);
}

QString Staging::temporaryPath(size_t index) const
{
    return workPath(index, false);
}

void Staging::removeLeftovers(const QStringList &folders)
{
    for (const QString &folder : folders) {
        QDir dir(folder);
        const QStringList names =
            dir.entryList({QStringLiteral("~lumeda-*")}, QDir::Files | QDir::Hidden | QDir::System);
        for (const QString &name : names) {
            if (isWorkFileName(name))
                dir.remove(name);
        }
    }
}

bool Staging::createFolders(QString *error)
{
    for (const QString &folder : m_plan.newFolders) {
        if (!QDir().mkdir(folder)) {
            *error = QStringLiteral("the folder \"%1\" could not be created")
                         .arg(QDir::toNativeSeparators(folder));
            return false;
        }
        m_createdFolders.append(folder);
    }
    return true;
}

Staging::CommitResult Staging::commit()
{
    CommitResult result;
    const QString &target = m_plan.folders.first();
    if (!flushFileSystem(target, &result.error)) {
        result.error =
            QStringLiteral("the files could not be saved to the disk: %1").arg(result.error);
        return result;
    }
    std::vector<bool> hadOldFile;
    hadOldFile.reserve(m_plan.files.size());
    for (size_t i = 0; i < m_plan.files.size(); ++i) {
        const QString &path = m_plan.files[i].path;
        QString reason;
        const bool exists = fileStatus(path).type == FileStatus::Type::File;
        if (exists && !createHardLink(path, workPath(i, true), &reason)) {
            result.error = QStringLiteral("the old file \"%1\" could not be kept while it was "
                                          "replaced: %2")
                               .arg(QDir::toNativeSeparators(path), reason);
        } else if (!renameOver(temporaryPath(i), path, &reason)) {
            if (exists)
                QFile::remove(workPath(i, true));
            result.error = QStringLiteral("\"%1\" could not be replaced (is it in use?): %2")
                               .arg(QDir::toNativeSeparators(path), reason);
        }
        if (!result.error.isEmpty()) {
            result.restored = putBack(i, hadOldFile);
            return result;
        }
        hadOldFile.push_back(exists);
    }
    QString reason;
    if (!flushFileSystem(target, &reason)) {
        result.error = QStringLiteral("the files could not be saved to the disk: %1").arg(reason);
        result.restored = putBack(m_plan.files.size(), hadOldFile);
        return result;
    }
    m_committed = true;
    for (size_t i = 0; i < m_plan.files.size(); ++i) {
        if (hadOldFile[i])
            QFile::remove(workPath(i, true));
    }
    result.done = true;
    return result;
}

bool Staging::putBack(size_t movedCount, const std::vector<bool> &hadOldFile)
{
    bool restored = true;
    for (size_t i = movedCount; i-- > 0;) {
        const QString &path = m_plan.files[i].path;
        QString reason;
        if (hadOldFile[i])
            restored &= renameOver(workPath(i, true), path, &reason);
        else
            restored &= QFile::remove(path);
    }
    return restored;
}

void Staging::discard()
{
    if (m_committed)
        return;
    for (size_t i = 0; i < m_plan.files.size(); ++i)
        QFile::remove(temporaryPath(i));
    // Deepest first. Not std::views::reverse: clang 14 cannot compile it with libstdc++ 12.
    for (auto folder = m_createdFolders.crbegin(); folder != m_createdFolders.crend(); ++folder)
        QDir().rmdir(*folder);
    m_createdFolders.clear();
}
