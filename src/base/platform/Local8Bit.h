#pragma once

#include <QString>

// Qt's PostgreSQL driver hands the connection values (host, database, user, password) to libpq
// in the system's 8-bit encoding, which on Windows is the ANSI code page (Windows-1252 on a
// Portuguese system), while libpq and a UTF-8 server take them as UTF-8: an accented password
// would be refused, an accented database name would not be the one typed. This gives the text
// whose 8-bit form is the UTF-8 of `text`, so that libpq receives UTF-8 on every system. Where
// the 8-bit encoding is UTF-8 (Linux) that is `text` itself; where the code page cannot carry
// every byte of it (a multi-byte Asian code page), `text` is left as it is.
namespace Local8Bit {

QString carryingUtf8(const QString &text);

// The other way: the text that the 8-bit form of `carrier` holds as UTF-8, or `carrier` itself
// when that form is not UTF-8. It undoes carryingUtf8, and reads right what libpq wrote in
// UTF-8 and the driver read in the 8-bit encoding (its messages at a failed open).
QString carriedUtf8(const QString &carrier);

} // namespace Local8Bit
