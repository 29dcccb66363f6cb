/*
 * Runs a statement on the bound connection and either holds its result or discards it at once.
 * Each failure of a statement passes through one function that tells the connection first, then
 * picks the exception by whether the connection survived. The connection must outlive the query,
 * whose destructor unregisters from it.
 */
#include "database/DatabaseQuery.h"

#include "core/Errors.h"
#include "database/DatabaseConnection.h"
#include "database/SqlErrors.h"

#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>

using namespace Qt::StringLiterals;

DatabaseQuery::DatabaseQuery(DatabaseConnection &connection) : m_connection(connection)
{
    m_connection.m_queries.append(this);
}

DatabaseQuery::~DatabaseQuery()
{
    m_connection.m_queries.removeOne(this);
}

void DatabaseQuery::close()
{
    m_query.reset();
    m_recordCount = -1;
}

bool DatabaseQuery::isActive() const
{
    return m_query && m_query->isActive();
}

std::unique_ptr<QSqlQuery> DatabaseQuery::run() const
{
    if (!m_connection.isConnected())
        throw ConnectionLost(u"SQL Error: the connection to the database is not open"_s);
    auto query =
        std::make_unique<QSqlQuery>(QSqlDatabase::database(m_connection.connectionName(), false));
    if (!query->exec(sql()))
        fail(std::move(query));
    return query;
}

void DatabaseQuery::open()
{
    // Closing first means a failed run leaves no old result behind.
    close();
    m_query = run();
}

int DatabaseQuery::recordCount()
{
    if (!m_query)
        return 0;
    if (m_recordCount < 0) {
        int count = m_query->size();
        // A negative size means the driver cannot tell, so the rows are stepped through: three
        // rows give three true next() calls and a count of 3. The count is cached because the
        // cursor then stands past the end.
        if (count < 0) {
            count = 0;
            while (m_query->next())
                ++count;
            // next() also returns false on an error, not just after the last row.
            if (m_query->lastError().isValid())
                fail(std::move(m_query));
        }
        m_recordCount = count;
    }
    return m_recordCount;
}

void DatabaseQuery::fail(std::unique_ptr<QSqlQuery> query) const
{
    const QSqlError error = query->lastError();
    // The statement goes before the connection may be closed under it.
    query.reset();
    m_connection.noteStatementError(error);
    // Checked after the note above, which may itself have disconnected.
    if (!m_connection.isConnected())
        throw ConnectionLost(SqlErrors::text(error));
    throw DatabaseError(SqlErrors::text(error));
}

void DatabaseQuery::execSql()
{
    close();
    run();
}
