/*
 * Holds the parts that need no system call of their own: destruction and moving, which rest on
 * each system's closing and assignment, and small helpers for names and messages.
 */
#include "platform/FileSystem.h"

#include <utility>

using namespace Qt::StringLiterals;

NewFile::~NewFile()
{
    release();
}

NewFile::NewFile(NewFile &&other) noexcept
{
    *this = std::move(other);
}

FolderHandle::~FolderHandle()
{
    close();
}

FolderHandle::FolderHandle(FolderHandle &&other) noexcept
{
    *this = std::move(other);
}

Result<QStringList> FolderHandle::entryNames(QStringView prefix) const
{
    QStringList names;
    // A failure part-way drops the names gathered so far.
    if (Result<void> listed = visitNames(prefix, [&](const QString &name) { names.append(name); });
        !listed)
        return listed.failure();
    return names;
}

QString FileSystem::withoutFullStop(const QString &systemText)
{
    return systemText.endsWith(u'.') ? systemText.chopped(1) : systemText;
}
