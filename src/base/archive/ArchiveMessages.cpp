#include "archive/ArchiveMessages.h"

#include "archive/ZipDirectory.h"

#include <QLocale>
#include <QStringList>

#include <algorithm>

using namespace Qt::StringLiterals;

namespace {

QString cannotBeRead(const QString &name, const QString &reason)
{
    return u"The file \"%1\" cannot be read: %2."_s.arg(name, reason);
}

QString damage(const ZipDirectory::Problem &problem)
{
    using enum ZipDirectory::Damage;
    switch (problem.damage) {
    case Zip64EndMissing:
        return u"its ZIP64 end record is missing"_s;
    case CutShort:
        return u"its table of contents is cut short"_s;
    case Misplaced:
        return u"its table of contents is not where the archive says"_s;
    case CountsDisagree:
        return u"its end record counts %1 entries, its table of contents "
               u"holds %2"_s.arg(problem.entriesCounted)
                   .arg(problem.entriesHeld);
    case Records:
        return u"its table of contents is damaged"_s;
    case EntryOutside:
        return u"the entry \"%1\" lies outside the archive"_s.arg(problem.entries.value(0));
    case TooLarge:
        return u"its entries claim to hold more bytes than any disk"_s;
    case DataOverlap:
        return u"the data of its entries \"%1\" and \"%2\" overlap"_s.arg(problem.entries.value(0),
                                                                          problem.entries.value(1));
    }
    return {};
}

QString sizeText(qint64 bytes)
{
    return QLocale::c().formattedDataSize(bytes, 1, QLocale::DataSizeTraditionalFormat);
}

QString reason(const NoPassword &, const ZipDirectory &)
{
    return u"no password was given"_s;
}

QString reason(const FolderMoved &moved, const ZipDirectory &)
{
    return u"the folder \"%1\" was moved or replaced by another program while the archive was "
           u"being unpacked"_s.arg(moved.folder);
}

QString reason(const NoRoom &room, const ZipDirectory &)
{
    return u"there is not enough free space on the disk of \"%1\": its files need "
           u"%2, and of the %3 free %4 are kept for the rest of the system"_s.arg(
               room.folder, sizeText(room.needed), sizeText(room.available),
               sizeText(room.keptFree));
}

QString reason(const CommitFailure &failure, const ZipDirectory &)
{
    using enum CommitFailure::Kind;
    switch (failure.kind) {
    case Interrupted:
        return u"the files could not be moved into place"_s;
    case NotSaved:
        return u"the files could not be saved to the disk: %1"_s.arg(failure.reason);
    case InUse:
        return u"\"%1\" could not be replaced (is it in use?): %2"_s.arg(failure.path,
                                                                         failure.reason);
    case NotReplaceable:
        return u"\"%1\" could not be replaced: %2"_s.arg(failure.path, failure.reason);
    case OldFileNotKept:
        return u"the old file \"%1\" could not be kept while it was replaced: %2"_s.arg(
            failure.path, failure.reason);
    }
    return {};
}

QString reason(const Failure &failure, const ZipDirectory &)
{
    return failure.reason;
}

// A reason for a failure that has left the target folder as it was.
QString nothingChanged(const QString &reason, const QString &targetFolder)
{
    return u"%1. Nothing in \"%2\" was changed"_s.arg(reason, targetFolder);
}

// Why the run stopped, and what that left of the target folder: as it was, unless the moves
// into place could not all be undone.
template <typename Found>
QString outcomeOf(const Found &found, const QString &targetFolder, const ZipDirectory &directory)
{
    return nothingChanged(reason(found, directory), targetFolder);
}

QString outcomeOf(const NoTargetFolder &, const QString &, const ZipDirectory &)
{
    return u"no folder was given to unpack it into"_s;
}

QString outcomeOf(const CommitFailure &failure, const QString &targetFolder,
                  const ZipDirectory &directory)
{
    QString outcome = failure.restored
                          ? nothingChanged(reason(failure, directory), targetFolder)
                          : u"%1. Some files in \"%2\" could not be put back as they were"_s.arg(
                                reason(failure, directory), targetFolder);
    if (failure.heldOldName)
        outcome += u"; only \"%1\", a second name of the old file that cannot be removed while "
                   u"it is in use, stays beside it until the next run removes it"_s.arg(
                       *failure.heldOldName);
    return outcome;
}

} // namespace

namespace ArchiveMessages {

QString unusable(const QString &name, const ZipDirectory &directory)
{
    using enum ZipDirectory::Status;
    switch (directory.status) {
    case Missing:
        return u"The zip archive \"%1\" does not exist."_s.arg(name);
    case Folder:
        return cannotBeRead(name, u"it is a folder"_s);
    case Unreadable:
        return cannotBeRead(name, directory.problem.reason);
    case Empty:
        return u"The file \"%1\" is empty, so it is not a zip archive."_s.arg(name);
    case TooShort:
        return u"The file \"%1\" is only %2 bytes long, too short to be a zip "
               u"archive."_s.arg(name)
                   .arg(directory.fileSize);
    case NotZip:
        return u"The file \"%1\" is not a zip archive, or the end of it is "
               u"missing."_s.arg(name);
    case Damaged:
        return u"The zip archive \"%1\" is damaged: %2."_s.arg(name, damage(directory.problem));
    case MultiVolume:
        return u"The zip archive \"%1\" is one part of an archive split over "
               u"several files, which cannot be unpacked."_s.arg(name);
    case Ok:
        break;
    }
    return {};
}

QString unusableNotUnpacked(const QString &name, const ZipDirectory &directory)
{
    return unusable(name, directory) + u" Nothing was unpacked."_s;
}

QString extraBytes(const QString &name, const ZipDirectory &directory)
{
    QStringList where;
    if (directory.bytesBefore > 0)
        where.append(u"%1 extra bytes in front of it"_s.arg(directory.bytesBefore));
    if (directory.bytesAfter > 0)
        where.append(u"%1 extra bytes after its end"_s.arg(directory.bytesAfter));
    return u"Warning: the zip archive \"%1\" has %2. Its files will be unpacked "
           u"all the same."_s.arg(name, where.join(u" and "_s));
}

QString leftOut(const QString &name, const QString &targetFolder, const ZipDirectory &directory,
                const std::vector<int> &leftOut)
{
    constexpr size_t MaxNamed = 10;
    QStringList named;
    for (size_t i = 0; i < std::min(leftOut.size(), MaxNamed); ++i)
        named.append(u'"' + directory.nameOf(directory.entries[size_t(leftOut[i])]) + u'"');
    if (leftOut.size() > MaxNamed)
        named.append(u"and %1 more"_s.arg(leftOut.size() - MaxNamed));
    return u"The zip archive \"%1\" was unpacked into \"%2\" without "
           u"%3 of its entries, which are links or special files that "
           u"this tool does not write: %4."_s.arg(name, targetFolder)
               .arg(leftOut.size())
               .arg(named.join(u", "_s));
}

QString beingUnpackedAlready(const QString &name)
{
    return u"The zip archive \"%1\" is being unpacked already."_s.arg(name);
}

QString noArchive(const QString &rejectedName)
{
    return rejectedName.isEmpty() ? u"No zip archive was given to unpack."_s
                                  : u"Nothing was unpacked from \"%1\": it is not a zip archive "
                                    u"that can be used."_s.arg(rejectedName);
}

QString notUnpacked(const QString &name, const QString &targetFolder, const ZipDirectory &directory,
                    const RunFailure &failure)
{
    const QString outcome = std::visit(
        [&](const auto &found) { return outcomeOf(found, targetFolder, directory); }, failure);
    return u"The zip archive \"%1\" was not unpacked: %2."_s.arg(name, outcome);
}

PasswordRequest passwordRequest(const QString &name)
{
    return {.prompt = u"The zip archive \"%1\" is protected by a password. Enter the "
                      u"password to unpack it:"_s.arg(name),
            .cancelText = u"Cancel"_s};
}

} // namespace ArchiveMessages
