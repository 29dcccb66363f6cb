#pragma once

#include <QString>

class QSqlError;

// "SQL Error: " followed by the database's own message, or the driver's when the database
// gave none. Never empty.
QString sqlErrorText(const QSqlError &error);
