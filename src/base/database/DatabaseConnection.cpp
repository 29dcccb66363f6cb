#include "database/DatabaseConnection.h"

#include "core/Errors.h"

DatabaseConnection::DatabaseConnection() = default;
DatabaseConnection::~DatabaseConnection() = default;

void DatabaseConnection::connect()
{
    throw DatabaseError(QStringLiteral("not built yet"));
}

void DatabaseConnection::disconnect() {}

bool DatabaseConnection::isConnected() const
{
    return false;
}

bool DatabaseConnection::isConnectedWithCurrentValues() const
{
    return false;
}
