#pragma once

#include <QList>
#include <QString>

class DatabaseQuery;
class QSqlError;

// A connection to the application's database. The values are plain and can be assigned at
// any time; assigning never opens or closes anything. Protocol "firebird-2.0" is served by
// Qt's QIBASE driver, "postgresql-8" by QPSQL.
class DatabaseConnection
{
public:
    DatabaseConnection();
    ~DatabaseConnection();
    DatabaseConnection(const DatabaseConnection &) = delete;
    DatabaseConnection &operator=(const DatabaseConnection &) = delete;

    QString Protocol() const { return m_values.protocol; }
    void setProtocol(const QString &protocol) { m_values.protocol = protocol; }
    QString HostName() const { return m_values.hostName; }
    void setHostName(const QString &hostName) { m_values.hostName = hostName; }
    int Port() const { return m_values.port; }
    void setPort(int port) { m_values.port = port; }
    QString Database() const { return m_values.database; }
    void setDatabase(const QString &database) { m_values.database = database; }
    QString User() const { return m_values.user; }
    void setUser(const QString &user) { m_values.user = user; }
    QString Password() const { return m_values.password; }
    void setPassword(const QString &password) { m_values.password = password; }

    // Opens the connection with the current values, or throws DatabaseError and stays closed;
    // LoginRefused when the server refused the user name or the password. Does nothing when
    // the connection is already open. The driver and its client library are
    // loaded here, at the first open, not before.
    void connect();
    // Closes the queries bound to this connection, then the connection.
    void disconnect();
    bool isConnected() const;

    // Whether the open connection was made with exactly the current values.
    bool isConnectedWithCurrentValues() const;

    // Name of the underlying QSqlDatabase connection, for the queries bound to this one.
    QString connectionName() const { return m_connectionName; }

private:
    friend class DatabaseQuery;
    // Called by the queries with every error of a statement.
    void noteStatementError(const QSqlError &error);

    struct Values
    {
        QString protocol;
        QString hostName;
        int port = 0;
        QString database;
        QString user;
        QString password;
        bool operator==(const Values &) const = default;
    };

    Values m_values;
    Values m_openedWith;
    QString m_connectionName;
    QList<DatabaseQuery *> m_queries;
};
