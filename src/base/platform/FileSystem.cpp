/*
 * Holds the part of the file operations that is the same on each system: the wording of failures,
 * and the destructors and moves of NewFile and FolderHandle, which rest on each system's own
 * release(), close() and assignment.
 */
#include "platform/FileSystem.h"

#include "platform/FileSystem_p.h"

#include <utility>

using namespace Qt::StringLiterals;

Failure FileSystem::notAFolder()
{
    return {u"is not a folder"_s};
}

Failure FileSystem::aLink()
{
    return {u"is a link to another place (a symbolic link or a junction), not a folder"_s};
}

Failure FileSystem::cannotOpen(int code)
{
    return {u"cannot be opened: %1"_s.arg(systemFailure(code).reason)};
}

Failure FileSystem::notAPlainFile()
{
    return {u"it is not a plain file"_s};
}

NewFile::~NewFile()
{
    release();
}

// The members already have their default values here, so the assignment finds nothing open to
// release.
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
    if (Result<void> listed = visitNames(prefix, [&](const QString &name) { names.append(name); });
        !listed)
        return Failure{listed.error()};
    // Reached only after a complete listing; names gathered before a failure are dropped.
    return names;
}

QString FileSystem::withoutFullStop(const QString &systemText)
{
    return systemText.endsWith(u'.') ? systemText.chopped(1) : systemText;
}

Failure FileSystem::systemFailure(int code)
{
    return {withoutFullStop(qt_error_string(code))};
}
