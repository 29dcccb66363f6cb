#pragma once

#include <QByteArray>
#include <QString>

#include <exception>

// Every failure the tool raises is one of these. What reaches the operator is text().
class LumedaError : public std::exception
{
public:
    explicit LumedaError(QString text) : m_text(std::move(text)), m_utf8(m_text.toUtf8()) {}

    const QString &text() const noexcept { return m_text; }
    const char *what() const noexcept override { return m_utf8.constData(); }

private:
    QString m_text;
    QByteArray m_utf8;
};

// A failure reported by the database server or its client library.
class DatabaseError : public LumedaError
{
public:
    using LumedaError::LumedaError;
};

// The server refused the login: the user name or the password is not the one it knows.
class LoginRefused : public DatabaseError
{
public:
    using DatabaseError::DatabaseError;
};

// A statement failed because the connection to the server was lost (a server restart, a
// broken network); nothing more can run on that connection.
class ConnectionLost : public DatabaseError
{
public:
    using DatabaseError::DatabaseError;
};

// Ends a handler without anything being shown to the operator.
class SilentAbort : public LumedaError
{
public:
    SilentAbort() : LumedaError(QString()) {}
};
