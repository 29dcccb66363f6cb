/*
 * Turns what the steps of an unpacking run found into sentences for the operator. The helpers in
 * the unnamed namespace build clauses without a closing full stop, and the functions of
 * ArchiveMessages set them into a sentence around the archive's name. For a stopped run,
 * notUnpacked() visits the RunFailure, outcomeOf() tells what became of the target folder, and the
 * matching reason() overload gives the cause, with because() wording a Failure inside it. No state
 * is kept between calls, but the entry numbers in a failure are only meaningful with the
 * ZipDirectory they were taken from.
 */
#include "archive/ArchiveMessages.h"

#include "archive/ZipDirectory.h"

#include <QLocale>
#include <QStringList>

#include <algorithm>

using namespace Qt::StringLiterals;

namespace {

// Every name and path goes into a box through shortened(): a long one would make the box as
// wide as the screen, and run off it.
QString shortened(QStringView name)
{
    constexpr qsizetype Kept = 60;
    // A name of up to 120 UTF-16 units stays whole. One of 200 becomes its first 60, the ellipsis
    // and its last 60, 121 in all, so the start of a path and the file name's ending both stay
    // visible.
    if (name.size() <= 2 * Kept)
        return name.toString();
    return name.first(Kept) + u"…" + name.last(Kept);
}

// The clauses, in the order of the steps that find what they say.

// What a folder that could not be opened is, when it is not one.
QString whatInstead(Failure::Kind kind)
{
    // Tells only these two cases apart: any kind other than ALink comes out as "not a folder", so
    // callers ask only for NotAFolder and ALink.
    return kind == Failure::Kind::ALink
               ? u"a link to another place (a symbolic link or a junction), not a folder"_s
               : u"not a folder"_s;
}

// Why the system refused a step, or what the platform code found in its way.
QString because(const Failure &failure)
{
    using enum Failure::Kind;
    // Kinds that break out of the switch have no wording of their own here and fall back on the
    // text carried in the failure. Most others ignore that text; InUse and AccessNotKept add it in
    // brackets.
    switch (failure.kind) {
    case Other:
    case NotFound:
    case SourceInUse:
    case AccessDenied:
    case NoSpace:
    case NotSupported:
        break;
    case InUse:
        return u"another program has it open (%1)"_s.arg(failure.reason);
    case NotAFolder:
    case ALink:
        return u"it is "_s + whatInstead(failure.kind);
    case AFolder:
        return u"it is a folder"_s;
    case NotAPlainFile:
        return u"it is not a plain file"_s;
    case EndsEarly:
        return u"the file ends before the data it should hold"_s;
    case ReadOnly:
        return u"it is read-only"_s;
    case Immutable:
        return u"it is marked immutable"_s;
    case AppendOnly:
        return u"it is marked append-only"_s;
    case FolderImmutable:
        return u"its folder is marked immutable"_s;
    case FolderAppendOnly:
        return u"its folder is marked append-only"_s;
    case AccessNotKept:
        return u"it cannot be given the owner and permissions of the file it replaces (%1)"_s.arg(
            failure.reason);
    }
    // Passed on as it stands, so an empty text here would leave the surrounding sentence ending in
    // a bare colon.
    return failure.reason;
}

// What follows the name of a folder that could not be opened.
QString notOpened(const Failure &failure)
{
    // Gives a predicate, not a clause with a subject: the caller has just written the folder's
    // name. So a link reads "is a link to..." here, where because() would say "it is a link
    // to...".
    switch (failure.kind) {
    case Failure::Kind::NotAFolder:
    case Failure::Kind::ALink:
        return u"is "_s + whatInstead(failure.kind);
    default:
        return u"cannot be opened: %1"_s.arg(because(failure));
    }
}

// The table of contents.

QString cannotBeRead(const QString &name, const QString &reason)
{
    // Adds the full stop itself, unlike the clauses around it; `reason` must come without one.
    return u"The file \"%1\" cannot be read: %2."_s.arg(shortened(name), reason);
}

// A clause to follow "The zip archive ... is damaged: ", which is why "its" refers to the archive.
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
        // The counts are numbers, so they are filled in by two chained arg() calls: the first
        // takes the lowest placeholder, %1, the second %2. Swapping the calls would swap the
        // counts.
        return u"its end record counts %1 entries, its table of contents "
               u"holds %2"_s.arg(problem.entriesCounted)
                   .arg(problem.entriesHeld);
    case Records:
        return u"its table of contents is damaged"_s;
    case EntryOutside:
        // value() gives an empty name where none was recorded, instead of reaching past the end of
        // the list.
        return u"the entry \"%1\" lies outside the archive"_s.arg(
            shortened(problem.entries.value(0)));
    case TooLarge:
        return u"its entries claim to hold more bytes than any disk"_s;
    case DataOverlap:
        return u"the data of its entries \"%1\" and \"%2\" overlap"_s.arg(
            shortened(problem.entries.value(0)), shortened(problem.entries.value(1)));
    }
    return {};
}

// The names and the plan.

// A clause about the folder or file at `path`: its name, then what is said of it.
QString named(const QString &path, const QString &what)
{
    // Does not shorten `path`; callers pass it shortened already. Both placeholders are filled in
    // one call, so a file name that itself contains "%2" stays intact, whereas with chained calls
    // the second would replace it.
    return u"\"%1\" %2"_s.arg(path, what);
}

// Completes "has a name that is not allowed: ". Only some kinds quote `part`: for a device name it
// gives, say, "NUL" is the name of a device on Windows.
QString nameProblem(const NameProblem &problem)
{
    using enum NameProblem::Kind;
    const QString part = shortened(problem.part);
    switch (problem.kind) {
    case Empty:
        return u"its name is empty"_s;
    case LeadsOutside:
        return u"\"..\" would lead outside the target folder"_s;
    case NamesAFolder:
        return u"\"%1\" names a folder, not a file"_s.arg(part);
    case ForbiddenCharacter:
        return u"it holds the character \"%1\", which Windows does not allow"_s.arg(part);
    case ControlCharacter:
        // The character is not quoted, as it has no visible form and could break the line in the
        // box.
        return u"it holds a control character"_s;
    case DroppedEnding:
        return u"it ends in a dot or a blank, which Windows drops"_s;
    case DeviceName:
        return u"\"%1\" is the name of a device on Windows"_s.arg(part);
    case TooLong:
        return u"a part of it is longer than this system takes in a name"_s;
    case WorkFileName:
        return u"this tool uses such names for its temporary files"_s;
    }
    // Every enumerator returns above, so this is reached only for a value outside the enumeration.
    // The switch has no default, which lets a compiler warn when a new kind is added without a
    // text.
    return {};
}

// Words a failure of the plan. "It" and "in it" in these clauses mean the archive, the subject of
// the sentence that notUnpacked() begins.
QString reason(const PlanFailure &failure, const ZipDirectory &directory)
{
    using enum PlanFailure::Kind;
    const QString path = shortened(failure.path);
    // A lambda, so that the entry is looked up only in the cases about an entry. For the others
    // `entry` may still be -1, which as a size_t would index far past the end of the table.
    auto entryName = [&] {
        return shortened(directory.nameOf(directory.entries[size_t(failure.entry)]));
    };
    switch (failure.kind) {
    case NotOpened:
        return named(path, notOpened(failure.reason));
    case NotFound:
        return named(path, u"cannot be found"_s);
    case NotLocked:
        return named(path, u"cannot be locked against another run of this tool: %1"_s.arg(
                               because(failure.reason)));
    case LockedByAnotherRun:
        return u"another run of this tool is unpacking into \"%1\" at this moment"_s.arg(path);
    case NotExamined:
        return named(path, u"cannot be examined: %1"_s.arg(because(failure.reason)));
    case BlocksFolder:
        return named(path, u"is in the way of a folder of the archive"_s);
    case FileAndFolder:
        return named(path, u"is both a file and a folder in it"_s);
    case BlocksFile:
        return named(path, u"is in the way: it is not a plain file"_s);
    case NotReplaceable:
        return named(path, u"cannot be replaced: %1"_s.arg(because(failure.reason)));
    case FolderNotCreated:
        return u"the folder \"%1\" could not be created: %2"_s.arg(path, because(failure.reason));
    case CreatedNotFound:
        return u"the folder \"%1\" was created but cannot be found"_s.arg(path);
    case CreatedNotOpened:
        // notOpened() supplies the verb, giving "was created but is not a folder" or "was created
        // but cannot be opened: ...".
        return u"the folder \"%1\" was created but %2"_s.arg(path, notOpened(failure.reason));
    case TooDeep:
        return u"the file \"%1\" in it would lie deeper in folders, or at a longer path, "
               u"than this system can hold"_s.arg(entryName());
    case NameNotUtf8:
        return u"the name of the file \"%1\" in it is not valid UTF-8"_s.arg(entryName());
    case NameNotAllowed:
        return u"the file \"%1\" in it has a name that is not allowed: %2"_s.arg(
            entryName(), nameProblem(failure.name));
    case NoFiles:
        return u"it holds no files"_s;
    }
    return {};
}

// The readers.

QString mismatch(HeaderMismatch about)
{
    using enum HeaderMismatch;
    switch (about) {
    case Encryption:
        return u"whether it is encrypted"_s;
    case Storage:
        return u"how it is stored"_s;
    case Method:
        return u"its compression method"_s;
    case Name:
        return u"its name"_s;
    case Sizes:
        return u"its sizes"_s;
    case Checksum:
        return u"its checksum"_s;
    case CompressedSize:
        return u"its compressed size"_s;
    case Size:
        return u"its size"_s;
    case AesField:
        return u"its encryption"_s;
    }
    return {};
}

// The checksum travels in a qint64 like the sizes; only its low 32 bits are shown, as eight
// hexadecimal digits padded with zeros: 6699 becomes 00001a2b.
QString checksumText(qint64 checksum)
{
    return u"%1"_s.arg(quint32(checksum), 8, 16, QChar(u'0'));
}

QString reason(const EntryFailure &failure, const ZipDirectory &directory)
{
    using enum EntryFailure::Kind;
    // Looked up before the kind is known, so `entry` must be a valid index for every kind,
    // including those whose text names no file, such as WrongPassword.
    const ZipEntry &entry = directory.entries[size_t(failure.entry)];
    const QString name = shortened(directory.nameOf(entry));
    // Its data does not hold what the table of contents says.
    auto damaged = [&](const QString &detail) {
        // For an encrypted entry the text leaves both causes open, since decrypting with a wrong
        // password also yields data that does not fit. The detail found goes in brackets at the
        // end.
        return u"the file \"%1\" in it cannot be read, it is damaged%2 (%3)"_s.arg(
            name, entry.encrypted ? u" or the password is wrong"_s : QString(), detail);
    };
    // It is not where, or not what, the table of contents says.
    auto inconsistent = [&](const QString &detail) {
        // Offers no wrong password as a cause: these findings concern the local header and the
        // entry's place in the archive, not its decrypted contents.
        return u"the file \"%1\" in it is damaged: %2"_s.arg(name, detail);
    };
    switch (failure.kind) {
    case ArchiveUnreadable:
        return u"it cannot be read: %1"_s.arg(because(failure.reason));
    case WrongPassword:
        return u"the password is wrong"_s;
    case OutOfTurn:
        return u"an entry was read out of turn"_s;
    case OutOfMemory:
        return u"there was not enough memory to unpack the file \"%1\""_s.arg(name);
    case NotWritten:
        return u"the file \"%1\" could not be written: %2"_s.arg(name, because(failure.reason));
    case DataUnreadable:
        return u"the file \"%1\" in it cannot be read: %2"_s.arg(name, because(failure.reason));
    case Reported:
        // Goes through damaged(), unlike DataUnreadable above, which blames the reading and not
        // the data.
        return damaged(because(failure.reason));
    case HoldsMore:
        return damaged(u"it holds more than the %1 bytes recorded"_s.arg(failure.recorded));
    case SizeDiffers:
        // The bytes found come first and the recorded size second, in the order of the
        // placeholders.
        return damaged(u"it holds %1 bytes instead of the %2 recorded"_s.arg(failure.found)
                           .arg(failure.recorded));
    case ChecksumDiffers:
        return damaged(u"its checksum is %1, the table of contents records %2"_s.arg(
            checksumText(failure.found), checksumText(failure.recorded)));
    case TrailingBytes:
        return damaged(u"its deflated data is followed by other bytes"_s);
    case InvalidDeflate:
        return damaged(u"its deflated data is not valid"_s);
    case CutShort:
        return damaged(u"its deflated data is cut short"_s);
    case NotAsListed:
        return damaged(u"its entry does not match the table of contents"_s);
    case Gap:
        return damaged(u"its contents have a gap"_s);
    case HeaderUnreadable:
        return inconsistent(u"its local header cannot be read: %1"_s.arg(because(failure.reason)));
    case NoHeader:
        return inconsistent(u"it has no local header where the table of contents says"_s);
    case Overlaps:
        return inconsistent(u"its data overlaps what follows it in the archive"_s);
    case HeaderDisagrees:
        return inconsistent(u"its local header and the table of contents disagree about %1"_s.arg(
            mismatch(failure.mismatch)));
    }
    return {};
}

// The run itself, and the staging.

QString sizeText(qint64 bytes)
{
    // The C locale keeps the number format the same on every system, matching the English text.
    // The traditional format counts in steps of 1024 with the familiar units: 1536 bytes become
    // "1.5 kB".
    return QLocale::c().formattedDataSize(bytes, 1, QLocale::DataSizeTraditionalFormat);
}

// The unused directory parameter gives all reason() overloads the same shape, so that the
// outcomeOf() template can call any of them alike.
QString reason(const NoPassword &, const ZipDirectory &)
{
    return u"no password was given"_s;
}

QString reason(const FolderMoved &moved, const ZipDirectory &)
{
    return u"the folder \"%1\" was moved or replaced by another program while the archive was "
           u"being unpacked"_s.arg(shortened(moved.folder));
}

QString reason(const NoRoom &room, const ZipDirectory &)
{
    // Names all three figures because the free space alone may look sufficient: with 3 GB needed,
    // 4 GB free and 2 GB kept, only 2 GB can be used. Each is rounded to one decimal.
    return u"there is not enough free space on the disk of \"%1\": its files need "
           u"%2, and of the %3 free %4 are kept for the rest of the system"_s.arg(
               shortened(room.folder), sizeText(room.needed), sizeText(room.available),
               sizeText(room.keptFree));
}

// Tells only why the moves failed. What was restored or left behind is added by outcomeOf().
QString reason(const CommitFailure &failure, const ZipDirectory &)
{
    using enum CommitFailure::Kind;
    const QString path = shortened(failure.path);
    switch (failure.kind) {
    case Interrupted:
        return u"the files could not be moved into place"_s;
    case NotSaved:
        return u"the files could not be saved to the disk: %1"_s.arg(because(failure.reason));
    case NotPlaced:
        return u"the new file \"%1\" could not be moved into place: %2"_s.arg(
            path, because(failure.reason));
    case NotMoved:
    case NotReplaceable:
        return u"\"%1\" could not be replaced: %2"_s.arg(path, because(failure.reason));
    case TemporaryHeld:
        // Takes the failure's text directly, because the clause already says that another program
        // holds the file; for InUse, because() would say so a second time.
        return u"this tool's temporary file \"%1\" is held open by another program (%2)"_s.arg(
            path, failure.reason.reason);
    case OldFileNotKept:
        return u"the old file \"%1\" could not be kept while it was replaced: %2"_s.arg(
            path, because(failure.reason));
    }
    return {};
}

// The box of a run that stopped.

// A reason for a failure that has left the target folder as it was.
QString nothingChanged(const QString &reason, const QString &targetFolder)
{
    // Ends without a full stop, which notUnpacked() adds.
    return u"%1. Nothing in \"%2\" was changed"_s.arg(reason, shortened(targetFolder));
}

// Why the run stopped, and what that left of the target folder: as it was, unless the moves
// into place could not all be undone.
template <typename Found>
QString outcomeOf(const Found &found, const QString &targetFolder, const ZipDirectory &directory)
{
    // Serves each failure type without an outcomeOf() of its own; an exact non-template overload
    // is preferred over this one. A type added to RunFailure needs either such an overload or a
    // reason() declared above this template, and may use this path only if its failure leaves the
    // folder unchanged.
    return nothingChanged(reason(found, directory), targetFolder);
}

QString outcomeOf(const NoTargetFolder &, const QString &, const ZipDirectory &)
{
    // There is no folder to report on, so nothing is said about its contents. This type has no
    // reason() either, so the template could not handle it.
    return u"no folder was given to unpack it into"_s;
}

QString outcomeOf(const CommitFailure &failure, const QString &targetFolder,
                  const ZipDirectory &directory)
{
    // Then the folder is not as it was: it holds the temporary file, which is named.
    if (failure.temporaryLeft) {
        // For TemporaryHeld, reason() has already named the file, so this clause just refers to
        // it. Any other kind is about something else, and the temporary file has to be named here.
        const QString stays =
            failure.kind == CommitFailure::Kind::TemporaryHeld
                ? u"the temporary file stays until that program lets it go or the next run "
                  u"removes it"_s
                : u"this tool's temporary file \"%1\" stays until the next run removes it"_s.arg(
                      shortened(*failure.temporaryLeft));
        // `stays` is joined with a semicolon when all else was restored, and with "and" when it is
        // the second thing left wrong.
        return failure.restored
                   ? u"%1. Everything else in \"%2\" is as it was; %3"_s.arg(
                         reason(failure, directory), shortened(targetFolder), stays)
                   : u"%1. Some files in \"%2\" could not be put back as they were, and %3"_s.arg(
                         reason(failure, directory), shortened(targetFolder), stays);
    }
    QString outcome = failure.restored
                          ? nothingChanged(reason(failure, directory), targetFolder)
                          : u"%1. Some files in \"%2\" could not be put back as they were"_s.arg(
                                reason(failure, directory), shortened(targetFolder));
    // Appended after either outcome, which works because both still lack their full stop.
    if (failure.heldOldName)
        outcome += u"; only \"%1\", a second name of the old file that cannot be removed while "
                   u"it is in use, stays beside it until the next run removes it"_s.arg(
                       shortened(*failure.heldOldName));
    return outcome;
}

} // namespace

namespace ArchiveMessages {

// Returns a whole sentence, unlike the clause helpers. With status Ok there is nothing to report
// and the result is empty, so callers check the status first.
QString unusable(const QString &name, const ZipDirectory &directory)
{
    using enum ZipDirectory::Status;
    switch (directory.status) {
    case Missing:
        return u"The zip archive \"%1\" does not exist."_s.arg(shortened(name));
    case Folder:
        // No system error is involved, so a Failure holding just its kind is built to reuse the
        // wording of because(): the file "x" cannot be read: it is a folder.
        return cannotBeRead(name, because({.kind = Failure::Kind::AFolder}));
    case Unreadable:
        return cannotBeRead(name, because(directory.problem.reason));
    case Empty:
        return u"The file \"%1\" is empty, so it is not a zip archive."_s.arg(shortened(name));
    case TooShort:
        // The size is turned into a string first: as the second argument of arg(), a bare number
        // would be taken for a field width, not for the value of %2.
        return u"The file \"%1\" is only %2 bytes long, too short to be a zip "
               u"archive."_s.arg(shortened(name), QString::number(directory.fileSize));
    case NotZip:
        return u"The file \"%1\" is not a zip archive, or the end of it is "
               u"missing."_s.arg(shortened(name));
    case Damaged:
        return u"The zip archive \"%1\" is damaged: %2."_s.arg(shortened(name),
                                                               damage(directory.problem));
    case MultiVolume:
        return u"The zip archive \"%1\" is one part of an archive split over "
               u"several files, which cannot be unpacked."_s.arg(shortened(name));
    case Ok:
        break;
    }
    return {};
}

QString unusableNotUnpacked(const QString &name, const ZipDirectory &directory)
{
    // The appended sentence starts with its own blank, and relies on a status other than Ok for
    // the sentence before it.
    return unusable(name, directory) + u" Nothing was unpacked."_s;
}

QString extraBytes(const QString &name, const ZipDirectory &directory)
{
    // Needs at least one of the two counts above zero, or the warning has nothing to name. With
    // 512 bytes in front and 20 behind it reads "has 512 extra bytes in front of it and 20 extra
    // bytes after its end".
    QStringList where;
    if (directory.bytesBefore > 0)
        where.append(u"%1 extra bytes in front of it"_s.arg(directory.bytesBefore));
    if (directory.bytesAfter > 0)
        where.append(u"%1 extra bytes after its end"_s.arg(directory.bytesAfter));
    return u"Warning: the zip archive \"%1\" has %2. Its files will be unpacked "
           u"all the same."_s.arg(shortened(name), where.join(u" and "_s));
}

QString leftOut(const QString &name, const QString &targetFolder, const ZipDirectory &directory,
                const std::vector<int> &leftOut)
{
    // Limits the length of the box. With 13 entries left out, ten are named, then "and 3 more"
    // follows, while the sentence still gives the total of 13; with exactly ten there is no such
    // tail.
    constexpr size_t MaxNamed = 10;
    QStringList named;
    // Each number must be a valid index into directory.entries; it is not checked here.
    for (size_t i = 0; i < std::min(leftOut.size(), MaxNamed); ++i)
        named.append(u'"' + shortened(directory.nameOf(directory.entries[size_t(leftOut[i])])) +
                     u'"');
    if (leftOut.size() > MaxNamed)
        named.append(u"and %1 more"_s.arg(leftOut.size() - MaxNamed));
    return u"The zip archive \"%1\" was unpacked into \"%2\" without "
           u"%3 of its entries, which are links or special files that "
           u"this tool does not write: %4."_s.arg(shortened(name), shortened(targetFolder),
                                                  QString::number(leftOut.size()),
                                                  named.join(u", "_s));
}

QString beingUnpackedAlready(const QString &name)
{
    return u"The zip archive \"%1\" is being unpacked already."_s.arg(shortened(name));
}

QString noArchive(const QString &rejectedName)
{
    // An empty name means that no candidate was given at all, which calls for a different sentence
    // from one that was rejected.
    return rejectedName.isEmpty() ? u"No zip archive was given to unpack."_s
                                  : u"Nothing was unpacked from \"%1\": it is not a zip archive "
                                    u"that can be used."_s.arg(shortened(rejectedName));
}

QString notUnpacked(const QString &name, const QString &targetFolder, const ZipDirectory &directory,
                    const RunFailure &failure)
{
    // The generic lambda is instantiated for each alternative of the variant, so overload
    // resolution picks the wording and an alternative without one does not compile. For NoPassword
    // the result is "no password was given. Nothing in "out" was changed".
    const QString outcome = std::visit(
        [&](const auto &found) { return outcomeOf(found, targetFolder, directory); }, failure);
    return u"The zip archive \"%1\" was not unpacked: %2."_s.arg(shortened(name), outcome);
}

QString notPutBack(const QString &name, const QString &targetFolder)
{
    // Carries no cause and names no single file: it takes no failure, only the two names.
    return u"Some files that the zip archive \"%1\" had unpacked into \"%2\" could not be put "
           u"back as they were."_s.arg(shortened(name), shortened(targetFolder));
}

PasswordRequest passwordRequest(const QString &name)
{
    // Members of PasswordRequest not named here keep their default values.
    return {.prompt = u"The zip archive \"%1\" is protected by a password. Enter the "
                      u"password to unpack it:"_s.arg(shortened(name)),
            .cancelText = u"Cancel"_s};
}

} // namespace ArchiveMessages
