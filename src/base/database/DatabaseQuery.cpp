#include "database/DatabaseQuery.h"

#include "core/Errors.h"

#include <QSqlQuery>

DatabaseQuery::DatabaseQuery(DatabaseConnection &connection) : m_connection(connection) {}
DatabaseQuery::~DatabaseQuery() = default;

void DatabaseQuery::close() {}

bool DatabaseQuery::isActive() const
{
    return false;
}

void DatabaseQuery::open()
{
    throw DatabaseError(QStringLiteral("not built yet"));
}

int DatabaseQuery::recordCount()
{
    return 0;
}

void DatabaseQuery::execSql()
{
    throw DatabaseError(QStringLiteral("not built yet"));
}
