#pragma once

#include "archive/ArchiveFailures.h"
#include "archive/ZipDirectory.h"
#include "core/Result.h"

#include <QByteArrayView>

// Every entry's data follows a local header that repeats much of its record in the central
// directory. The tool goes by the central directory; a local header that tells another story
// is damage, or an attempt to have one thing checked and another unpacked.
namespace LocalHeader {

// The length of a whole local header, name and extra field included, from its fixed part;
// -1 when the bytes are no local header.
qint64 length(QByteArrayView fixedPart);

// Fails with what a whole local header and the entry's central directory record disagree
// about.
Result<void, HeaderMismatch> check(QByteArrayView header, QByteArrayView centralRecord,
                                   const ZipEntry &entry);

} // namespace LocalHeader
