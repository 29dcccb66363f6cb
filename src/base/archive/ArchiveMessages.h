#pragma once

#include "archive/ArchiveFailures.h"
#include "core/ExtractorWindow.h"

#include <QString>

#include <vector>

struct ZipDirectory;

// Every text that unpacking shows the operator: each box, assembled here from what the steps
// of the run found, and every clause it is made of. `name` is the archive as it was given,
// `targetFolder` the folder to unpack into, as it was given. A long name or path is shown by
// its start and its end, in every box, so that the box fits on the screen.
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
// A run that stopped: why, and what that left of the target folder.
QString notUnpacked(const QString &name, const QString &targetFolder, const ZipDirectory &directory,
                    const RunFailure &failure);

// The files of a run undone after they were moved into place, of which some could not be put
// back.
QString notPutBack(const QString &name, const QString &targetFolder);

// The prompt for the password of an encrypted archive, its buttons in English like its text.
PasswordRequest passwordRequest(const QString &name);

} // namespace ArchiveMessages
