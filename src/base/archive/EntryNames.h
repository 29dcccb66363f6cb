#pragma once

#include "archive/ArchiveFailures.h"
#include "core/Result.h"

#include <QString>
#include <QStringList>
#include <QStringView>

// Where an archive entry lands below the target directory.
struct EntryPath
{
    QStringList folders; // below the target directory; empty unless stored folders are kept
    QString fileName;
};

namespace EntryNames {

// The longest part of a name that every system takes, as it counts its length
// (FileSystem::pathLength): UTF-16 characters on Windows, bytes of UTF-8 on Linux.
constexpr int MaxPartLength = 255;

// Both '/' and '\' separate folders. Without keepFolders only the last part counts. A name
// that may not land anywhere fails with why.
Result<EntryPath, NameProblem> entryPath(QStringView storedName, bool keepFolders);

// The last part of a stored name, which is the name of its file either way.
QStringView lastNamePart(QStringView storedName);

// The names of the files this tool keeps in a target directory while it unpacks: a new
// file waiting to be moved into place, or the old file kept until the archive is in place.
constexpr QStringView WorkFilePrefix = u"~lumeda-";
constexpr int RunTokenLength = 16; // hexadecimal digits
QString workFileName(const QString &runToken, int number, bool oldFile);
bool isWorkFileName(const QString &fileName);

} // namespace EntryNames
