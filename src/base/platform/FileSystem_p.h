#pragma once

#include "core/Result.h"

// What the POSIX and Windows parts of FileSystem share.
namespace FileSystem {

// Why a folder could not be opened, as what follows its name in a sentence.
Failure notAFolder();
Failure aLink();
Failure cannotOpen(int code);
// Why a file to be read is refused.
Failure notAPlainFile();

} // namespace FileSystem
