#include "database/SqlErrorText.h"

#include <QSqlError>

using namespace Qt::StringLiterals;

QString sqlErrorText(const QSqlError &error)
{
    QString message = error.databaseText().trimmed();
    if (message.isEmpty())
        message = error.driverText().trimmed();
    // After the server went away mid-session the drivers may report nothing at all.
    if (message.isEmpty())
        message = u"the database server did not answer the request"_s;
    return u"SQL Error: "_s + message;
}
