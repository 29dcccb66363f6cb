#pragma once

#include <QString>

class QSqlError;

// What the tool makes of the errors of Qt's SQL drivers.
namespace SqlErrors {

// "SQL Error: " followed by the database's own message, or the driver's when the database
// gave none. Never empty.
QString text(const QSqlError &error);

// Whether a failed open was the server refusing the user name or the password, rather than a
// server that could not be reached or a database that is not there.
bool isRefusedLogin(const QSqlError &error);

} // namespace SqlErrors
