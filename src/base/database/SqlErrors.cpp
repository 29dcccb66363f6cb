#include "database/SqlErrors.h"

#include <QSqlError>

using namespace Qt::StringLiterals;

QString SqlErrors::text(const QSqlError &error)
{
    QString message = error.databaseText().trimmed();
    if (message.isEmpty())
        message = error.driverText().trimmed();
    // After the server went away mid-session the drivers may report nothing at all.
    if (message.isEmpty())
        message = u"the database server did not answer the request"_s;
    return u"SQL Error: "_s + message;
}

bool SqlErrors::isRefusedLogin(const QSqlError &error)
{
    // Neither driver hands on the server's own code for a failed open: QIBASE gives the
    // SQLCODE, -902 for a refused login and for a lost network alike, and QPSQL no SQLSTATE.
    // What tells them apart is the message: Firebird's of isc_login (335544472), PostgreSQL's
    // of SQLSTATE 28P01, and libpq's when the server asked for a password and was given none.
    // Firebird's messages are English only; PostgreSQL's are too unless its lc_messages names
    // a language it has a translation for, and it has none for Portuguese.
    const QString text = error.databaseText();
    if (error.nativeErrorCode() == u"-902")
        return text.contains(u"Your user name and password are not defined"_s);
    return text.contains(u"password authentication failed for user"_s) ||
           text.contains(u"no password supplied"_s);
}
