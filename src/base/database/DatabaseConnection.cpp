#include "database/DatabaseConnection.h"

#include "core/Errors.h"
#include "database/DatabaseQuery.h"
#include "database/SqlErrors.h"
#include "platform/FirebirdClient.h"
#include "platform/Local8Bit.h"

#include <QSqlDatabase>
#include <QSqlError>

#include <atomic>

using namespace Qt::StringLiterals;

namespace {

QString driverFor(const QString &protocol)
{
    if (protocol == u"firebird-2.0")
        return u"QIBASE"_s;
    if (protocol == u"postgresql-8")
        return u"QPSQL"_s;
    return {};
}

QString nextConnectionName()
{
    // Two objects sharing a name would replace each other's registry entry, so numbers are not
    // reused: lumeda-connection-0, then lumeda-connection-1.
    static std::atomic<int> counter = 0;
    return u"lumeda-connection-%1"_s.arg(counter++);
}

} // namespace

DatabaseConnection::DatabaseConnection() : m_connectionName(nextConnectionName()) {}

DatabaseConnection::~DatabaseConnection()
{
    disconnect();
}

void DatabaseConnection::connect()
{
    if (isConnected())
        return;
    // What is left of a connection the server dropped goes before a new one is made.
    disconnect();

    const QString driver = driverFor(m_values.protocol);
    if (driver.isEmpty())
        throw DatabaseError(u"SQL Error: unknown protocol \"%1\""_s.arg(m_values.protocol));

    QSqlError error;
    {
        const bool postgresql = driver == u"QPSQL";
        if (!postgresql)
            FirebirdClient::setRootBeforeLoading();
        const auto value = [postgresql](const QString &text) {
            return postgresql ? Local8Bit::carryingUtf8(text) : text;
        };
        QSqlDatabase db = QSqlDatabase::addDatabase(driver, m_connectionName);
        db.setHostName(value(m_values.hostName));
        if (m_values.port > 0)
            db.setPort(m_values.port);
        db.setDatabaseName(value(m_values.database));
        db.setUserName(value(m_values.user));
        db.setPassword(value(m_values.password));
        // libpq otherwise waits forever for a server that accepts and never answers.
        if (postgresql)
            db.setConnectOptions(u"connect_timeout=30"_s);
        if (db.open()) {
            m_openedWith = m_values;
            return;
        }
        error = db.lastError();
    }
    QSqlDatabase::removeDatabase(m_connectionName);
    if (SqlErrors::isRefusedLogin(error))
        throw LoginRefused(SqlErrors::text(error));
    throw DatabaseError(SqlErrors::text(error));
}

void DatabaseConnection::disconnect()
{
    // The queries stay registered after this, so they can be opened again on a later connection.
    for (DatabaseQuery *query : std::as_const(m_queries))
        query->close();
    if (!QSqlDatabase::contains(m_connectionName))
        return;
    // Passing false fetches the handle without opening it; the temporary is gone before the entry
    // is removed.
    QSqlDatabase::database(m_connectionName, false).close();
    QSqlDatabase::removeDatabase(m_connectionName);
    m_openedWith = {};
}

void DatabaseConnection::noteStatementError(const QSqlError &error)
{
    // Firebird's SQLCODE -902 (lost connection, server shut down) leaves an attachment on
    // which nothing can run; QPSQL closes such a connection by itself.
    if (m_openedWith.protocol == u"firebird-2.0" && error.nativeErrorCode() == u"-902")
        disconnect();
}

bool DatabaseConnection::isConnected() const
{
    return QSqlDatabase::contains(m_connectionName) &&
           QSqlDatabase::database(m_connectionName, false).isOpen();
}

bool DatabaseConnection::isConnectedWithCurrentValues() const
{
    // Setting a value after connecting makes this false until the old value is restored or a new
    // connection is made.
    return isConnected() && m_openedWith == m_values;
}
