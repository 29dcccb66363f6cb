#pragma once

#include <QFlags>

// How ZipExtractor unpacks; see ZipExtractor for the rule they make together.
enum class ExtrOption
{
    ExtrDirNames = 0x1,  // recreate the stored folders below the target directory
    ExtrOverWrite = 0x2, // replace existing files without asking
    ExtrUpdate = 0x4,    // write an entry only when its file is missing or older
};
Q_DECLARE_FLAGS(ExtrOptionSet, ExtrOption)
Q_DECLARE_OPERATORS_FOR_FLAGS(ExtrOptionSet)
