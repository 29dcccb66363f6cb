#pragma once

#include "core/Result.h"

#include <QString>
#include <QtGlobal>

#include <optional>
#include <variant>

// What the steps of an unpacking run find when they cannot go on: a kind and the facts it is
// about (a folder, a file, sizes, the system's own reason), never text for the operator.
// ArchiveMessages words every one of them and assembles the box.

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
        InUse,          // a file could not be moved over its final name
        NotReplaceable, // a file may not be replaced now
        OldFileNotKept, // the old file could not be given a second name
    };
    Kind kind = Kind::Interrupted;
    QString path{};       // the file, with the system's separators
    QString reason{};     // the system's own
    bool restored = true; // every file moved before is as it was
    // A second name of an old file that another program holds open, left until the next run.
    std::optional<QString> heldOldName{};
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

// Whatever stopped a run. A Failure is a reason worded where it was found.
using RunFailure =
    std::variant<NoTargetFolder, NoPassword, FolderMoved, NoRoom, CommitFailure, Failure>;
