#pragma once

#include "core/Result.h"

#include <QString>
#include <QtGlobal>

#include <optional>
#include <variant>

// What the steps of an unpacking run find when they cannot go on: a kind and the facts it is
// about (a folder, a file, sizes, why the system refused), never text for the operator.
// ArchiveMessages words every one of them and assembles the box.

// Why an entry's stored name may not land anywhere.
struct NameProblem
{
    enum class Kind : quint8
    {
        Empty,              // nothing after its last separator
        LeadsOutside,       // ".." among its folders
        NamesAFolder,       // the file's name is "." or ".."
        ForbiddenCharacter, // one that Windows does not allow in a name
        ControlCharacter,   // below 0x20, or DEL
        DroppedEnding,      // a dot or a blank at the end, which Windows drops
        DeviceName,         // CON, NUL, COM1...
        TooLong,            // longer than EntryNames::MaxPartLength
        WorkFileName,       // a name of the tool's own temporary files
    };
    Kind kind = Kind::Empty;
    QString part{}; // the part of the name it is about; for a character, that character
};

// Why the plan could not be made, or its folders made.
struct PlanFailure
{
    enum class Kind : quint8
    {
        // About the folder or file at `path`.
        NotOpened,          // `reason`, what follows its name
        NotFound,           // no folder there (for the target, nor above it)
        NotLocked,          // `reason`
        LockedByAnotherRun, // another run of the tool holds its lock
        NotExamined,        // `reason`
        BlocksFolder,       // it is no folder, where the archive has one
        FileAndFolder,      // the archive has both a file and a folder there
        BlocksFile,         // it is no plain file, where the archive has a file
        NotReplaceable,     // `reason`
        FolderNotCreated,   // `reason`
        CreatedNotFound,    // created, then not found
        CreatedNotOpened,   // created, then not opened: `reason`

        // About the entry `entry`.
        TooDeep,        // its file would lie deeper, or at a longer path, than the system holds
        NameNotUtf8,    // its name is not valid in its encoding
        NameNotAllowed, // `name` says why

        // About the archive.
        NoFiles,
    };
    Kind kind = Kind::NoFiles;
    QString path{};   // with the system's separators
    int entry = -1;   // in the table of contents
    Failure reason{}; // the system's, or the platform code's
    NameProblem name{};
};

// What an entry's local header and its record in the table of contents disagree about.
enum class HeaderMismatch : quint8
{
    Encryption,     // whether it is encrypted
    Storage,        // the other flags that change how it is read
    Method,         // its compression method
    Name,           // its name
    Sizes,          // marked as too large for the header, and missing from its ZIP64 field
    Checksum,       // its checksum
    CompressedSize, // its compressed size
    Size,           // its size
    AesField,       // how it is encrypted
};

// Why an entry could not be read, checked or written.
struct EntryFailure
{
    enum class Kind : quint8
    {
        // The archive cannot be read on.
        ArchiveUnreadable, // `reason`
        WrongPassword,     // the password given does not decrypt it
        OutOfTurn,         // its entries were asked for in another order than given

        // The entry's file.
        OutOfMemory,    // while it was unpacked
        NotWritten,     // `reason`
        DataUnreadable, // its data could not be read: `reason`

        // The entry's data is damaged, or for an encrypted entry the password is wrong.
        Reported,        // as libarchive, or the exception that stopped it, says: `reason`
        HoldsMore,       // more than the `recorded` size
        SizeDiffers,     // `found` bytes against the `recorded` size
        ChecksumDiffers, // the `found` checksum against the `recorded` one
        TrailingBytes,   // after the end of its deflated data
        InvalidDeflate,  // its deflated data is no deflate stream
        CutShort,        // its data ends before its deflate stream does
        NotAsListed,     // libarchive finds another kind or size of entry there
        Gap,             // libarchive hands its contents on with a gap

        // The entry is not where, or not what, the table of contents says.
        HeaderUnreadable, // `reason`
        NoHeader,         // none where the table of contents says
        Overlaps,         // its local header and data run into what follows
        HeaderDisagrees,  // about `mismatch`
    };
    Kind kind = Kind::Reported;
    int entry = -1;   // in the table of contents
    Failure reason{}; // the system's or the platform code's; or libarchive's words
    qint64 found = 0;
    qint64 recorded = 0;
    HeaderMismatch mismatch = HeaderMismatch::Name;
};

// What the run writes does not fit on a volume, with the room kept free beside it.
struct NoRoom
{
    QString folder{}; // the first folder on that volume that receives files
    qint64 needed = 0;
    qint64 available = 0;
    qint64 keptFree = 0;
};

// Why the files could not all be moved into place, and what that left.
struct CommitFailure
{
    enum class Kind : quint8
    {
        Interrupted,    // the moves stopped half-way, on an exception
        NotSaved,       // the file system could not be written to stable storage
        NotPlaced,      // a new file could not be moved to its final name
        NotMoved,       // a file could not be moved over its final name
        NotReplaceable, // a file may not be replaced now
        OldFileNotKept, // the old file could not be given a second name, nor renamed aside
        TemporaryHeld,  // another program holds the temporary file at `path` open
    };
    Kind kind = Kind::Interrupted;
    QString path{};       // the file, with the system's separators
    Failure reason{};     // the system's, or the platform code's
    bool restored = true; // every file moved before is as it was
    // A second name of an old file that another program holds open, left until the next run.
    std::optional<QString> heldOldName{};
    // A temporary file that could not be removed, left until the next run, with its path.
    std::optional<QString> temporaryLeft{};
};

// Facts of the run's own.
struct NoTargetFolder
{};
struct NoPassword
{};
struct FolderMoved
{
    QString folder{}; // moved or replaced by another program meanwhile
};

// Whatever stopped a run.
using RunFailure = std::variant<NoTargetFolder, NoPassword, FolderMoved, PlanFailure, NoRoom,
                                EntryFailure, CommitFailure>;
