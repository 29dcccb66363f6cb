#pragma once

#include <QString>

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

    QString Protocol() const { return m_protocol; }
    void setProtocol(const QString &protocol) { m_protocol = protocol; }
    QString HostName() const { return m_hostName; }
    void setHostName(const QString &hostName) { m_hostName = hostName; }
    int Port() const { return m_port; }
    void setPort(int port) { m_port = port; }
    QString Database() const { return m_database; }
    void setDatabase(const QString &database) { m_database = database; }
    QString User() const { return m_user; }
    void setUser(const QString &user) { m_user = user; }
    QString Password() const { return m_password; }
    void setPassword(const QString &password) { m_password = password; }

    // Opens the connection with the current values, or throws DatabaseError and stays closed.
    // Does nothing when the connection is already open.
    void connect();
    void disconnect();
    bool isConnected() const;

    // Whether the open connection was made with exactly the current values.
    bool isConnectedWithCurrentValues() const;

    // Name of the underlying QSqlDatabase connection, for the queries bound to this one.
    QString connectionName() const { return m_connectionName; }

private:
    QString m_protocol;
    QString m_hostName;
    int m_port = 0;
    QString m_database;
    QString m_user;
    QString m_password;
    QString m_connectionName;
    QString m_openedWith; // fingerprint of the values the open connection used
};
