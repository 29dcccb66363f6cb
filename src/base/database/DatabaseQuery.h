#pragma once

#include <QString>
#include <QStringList>

#include <memory>

class DatabaseConnection;
class QSqlQuery;

// A statement bound to a connection, which it must not outlive. open() runs a select and
// keeps its rows, execSql() runs a statement that returns none and is committed at once; both
// throw DatabaseError whose text is "SQL Error: " followed by the database's own message, and
// ConnectionLost when the connection is gone after the failure (or was before it).
class DatabaseQuery
{
public:
    explicit DatabaseQuery(DatabaseConnection &connection);
    ~DatabaseQuery();
    DatabaseQuery(const DatabaseQuery &) = delete;
    DatabaseQuery &operator=(const DatabaseQuery &) = delete;

    void close();
    bool isActive() const;

    QString sql() const { return m_sql.join(u'\n'); }
    void clearSql() { m_sql.clear(); }
    void addSql(const QString &line) { m_sql.append(line); }
    void setSql(const QString &text) { m_sql = QStringList{text}; }

    void open();
    // Rows of the open select, 0 when none is open. Fetches them all first where the driver
    // cannot tell the size of a result.
    int recordCount();
    void execSql();

private:
    std::unique_ptr<QSqlQuery> run() const;
    [[noreturn]] void fail(std::unique_ptr<QSqlQuery> query) const;

    DatabaseConnection &m_connection;
    QStringList m_sql;
    std::unique_ptr<QSqlQuery> m_query;
    int m_recordCount = -1;
};
