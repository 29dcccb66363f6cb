#pragma once

#include <QString>

class QSqlError;

// "SQL Error: " followed by the database's own message, or the driver's when the database
// gave none. Never empty.
QString sqlErrorText(const QSqlError &error);

// Whether a failed open was the server refusing the user name or the password, rather than a
// server that could not be reached or a database that is not there.
bool isRefusedLogin(const QSqlError &error);
