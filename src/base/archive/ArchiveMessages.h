#pragma once

#include "core/ExtractorWindow.h"

#include <QString>

#include <vector>

struct ZipDirectory;

// The texts of the boxes that unpacking shows the operator, and the clauses of its own that
// they are made of. `name` is the archive as it was given.
namespace ArchiveMessages {

// Why the file is not a usable archive; for a directory whose status is not Ok.
QString unusable(const QString &name, const ZipDirectory &directory);
// The same, when a run was asked to unpack it.
QString unusableNotUnpacked(const QString &name, const ZipDirectory &directory);
// A warning about bytes around a usable archive.
QString extraBytes(const QString &name, const ZipDirectory &directory);
// Which entries, links and special files, the run has left out.
QString leftOut(const QString &name, const QString &targetFolder, const ZipDirectory &directory,
                const std::vector<int> &leftOut);

QString beingUnpackedAlready(const QString &name);
// `rejectedName` is the last name given that was not a usable archive, if any.
QString noArchive(const QString &rejectedName);
// A run that stopped for `reason`, a clause.
QString notUnpacked(const QString &name, const QString &reason);
// A reason for a failure that has left the target folder as it was.
QString nothingChanged(const QString &reason, const QString &targetFolder);

// The prompt for the password of an encrypted archive, its buttons in English like its text.
PasswordRequest passwordRequest(const QString &name);

// Reasons, as clauses.
QString noTargetFolder();
QString noPassword();
QString folderMoved(const QString &folder);

} // namespace ArchiveMessages
