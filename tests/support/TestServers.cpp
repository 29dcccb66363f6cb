#include "TestServers.h"

#include "database/DatabaseConnection.h"
#include "platform/FirebirdClient.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QFile>
#include <QHash>
#include <QProcess>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QSqlRecord>
#include <QTest>
#include <QThread>

#include <atomic>

using namespace Qt::StringLiterals;

namespace TestServers {

namespace {

struct EnvFile
{
    QHash<QString, QString> values;
    QString error; // why it could not be read
};

const EnvFile &envFile()
{
    // Initialised on the first call and kept, so a file written later in the same process is not
    // noticed, nor is a failed read repeated.
    static const EnvFile file = [] {
        EnvFile result;
        const QString dir = qEnvironmentVariable("LUMEDA_TEST_SERVERS_DIR",
                                                 QString::fromUtf8(LUMEDA_TEST_SERVERS_DIR));
        QFile env(dir + u"/env"_s);
        if (!env.open(QIODevice::ReadOnly | QIODevice::Text)) {
            result.error = u"%1: %2. Start the servers first: scripts/test-servers.sh start"_s.arg(
                env.fileName(), env.errorString());
            return result;
        }
        while (!env.atEnd()) {
            // The last character is dropped as the line break, so each line, the final one
            // included, must end with one.
            const QString line = QString::fromUtf8(env.readLine()).chopped(1);
            const qsizetype equals = line.indexOf(u'=');
            // The first equals sign splits the line, so A=b=c gives A the value b=c. Blank lines,
            // lines without the sign and lines starting with it are skipped; a repeated key keeps
            // its last value.
            if (equals > 0)
                result.values.insert(line.left(equals), line.mid(equals + 1));
        }
        return result;
    }();
    return file;
}

QString serverName(Server server)
{
    return server == Server::Firebird ? u"firebird"_s : u"postgresql"_s;
}

#ifdef Q_OS_WIN
// Under Wine the script is run on the Linux side, by scripts/wine-tests.sh, on request.
bool scriptSucceeds(const QStringList &arguments)
{
    const QString folder = qEnvironmentVariable("LUMEDA_TEST_SERVER_REQUESTS");
    if (folder.isEmpty()) {
        qWarning("no way to reach test-servers.sh: run the tests through scripts/wine-tests.sh");
        return false;
    }
    static std::atomic<int> counter = 0;
    // The process id and the counter keep requests apart when several test programs share the
    // folder.
    const QString name =
        u"%1/%2-%3"_s.arg(folder).arg(QCoreApplication::applicationPid()).arg(counter++);
    // Written under another name and renamed when complete, so that whoever watches for .request
    // files never reads half of one.
    QFile request(name + u".part"_s);
    if (!request.open(QIODevice::WriteOnly) ||
        request.write(arguments.join(u'\n').toUtf8() + '\n') < 0 || !request.flush())
        return false;
    request.close();
    if (!request.rename(name + u".request"_s))
        return false;
    QFile status(name + u".status"_s);
    // Polls every 50 ms for up to 60 seconds. A status that never appears fails to open below and
    // so counts as failure.
    QDeadlineTimer deadline(60000);
    while (!status.exists() && !deadline.hasExpired())
        QThread::msleep(50);
    const bool done = status.open(QIODevice::ReadOnly) && status.readAll().trimmed() == "0";
    status.remove();
    return done;
}
#else
bool scriptSucceeds(const QStringList &arguments)
{
    QProcess script;
    // Passes the script's own output on to the test's, where its error messages can be seen.
    script.setProcessChannelMode(QProcess::ForwardedChannels);
    script.start(value(u"LUMEDA_TEST_SERVERS_SCRIPT"_s), arguments);
    return script.waitForFinished(60000) && script.exitStatus() == QProcess::NormalExit &&
           script.exitCode() == 0;
}
#endif

bool runScript(const QStringList &arguments)
{
    if (!scriptSucceeds(arguments)) {
        qWarning("test-servers.sh %s failed", qPrintable(arguments.join(u' ')));
        return false;
    }
    return true;
}

QString nextConnectionName()
{
    // addDatabase() replaces a connection of the same name, so two sessions alive together need
    // different names.
    static std::atomic<int> counter = 0;
    return u"test-admin-%1"_s.arg(counter++);
}

void warn(const QSqlError &error, const QString &sql)
{
    qWarning("%s: %s", qPrintable(sql), qPrintable(error.text()));
}

} // namespace

bool available(QString *why)
{
    *why = envFile().error;
    // An empty reason means the env file was read; it does not tell whether the servers answer.
    return why->isEmpty();
}

bool clientLoads(Server server, QString *why)
{
    if (server != Server::Firebird)
        return true;
    static const bool loads = [] {
        // The client as the tool loads it, whichever loads it first.
        FirebirdClient::setRootBeforeLoading();
        const QString name = u"test-client-check"_s;
        const bool valid = QSqlDatabase::addDatabase(u"QIBASE"_s, name).isValid();
        QSqlDatabase::removeDatabase(name);
        return valid;
    }();
    if (!loads)
        *why = u"the QIBASE driver cannot load the Firebird client library (on Windows "
               "fbclient.dll)"_s;
    return loads;
}

// A missing key and an empty value look alike: both warn and give an empty string, and the caller
// carries on.
QString value(const QString &key)
{
    const QString result = envFile().values.value(key);
    if (result.isEmpty())
        qWarning("the test servers' env file has no %s", qPrintable(key));
    return result;
}

QString localPassword()
{
    return value(u"LOCAL_PASSWORD"_s);
}

QString estadualPassword()
{
    return value(u"ESTADUAL_PASSWORD"_s);
}

QString firebirdDatabaseFile()
{
    return value(u"FIREBIRD_DATABASE_FILE"_s);
}

QString localDatabaseText()
{
    return u"127.0.0.1:C:\\inetpub\\wwwroot\\lumeda_local\\banco\\LUMEDALOCAL.DAT"_s;
}

bool stop(Server server)
{
    return runScript({u"stop"_s, serverName(server)});
}

bool start(Server server)
{
    return runScript({u"start"_s, serverName(server)});
}

bool setUpFirebird(FirebirdSetUp setUp)
{
    return runScript({u"start"_s, serverName(Server::Firebird),
                      setUp == FirebirdSetUp::Legacy ? u"legacy"_s : u"current"_s});
}

bool setPostgreSqlLanguage(const QString &locale, const QString &environment)
{
    QStringList arguments{u"start"_s, serverName(Server::PostgreSql)};
    if (!locale.isEmpty())
        arguments << locale;
    if (!environment.isEmpty())
        arguments << environment;
    return runScript(arguments);
}

// m_stopped is filled by running the stop script, so constructing the object waits for that
// script.
StoppedServer::StoppedServer(Server server) : m_server(server), m_stopped(stop(server)) {}

StoppedServer::~StoppedServer()
{
    // A destructor cannot return a failure, so it is logged as critical: later tests would find
    // the server down.
    if (!start(m_server))
        qCritical("the %s test server did not start again", qPrintable(serverName(m_server)));
}

char *toString(const VersionRow &row)
{
    return QTest::toString(u"(%1, %2, %3)"_s.arg(QString::number(row.id), row.version, row.patch));
}

AdminSession::AdminSession(Server server, const QString &database)
    : m_server(server), m_connectionName(nextConnectionName())
{
    QSqlDatabase db;
    if (server == Server::Firebird) {
        FirebirdClient::setRootBeforeLoading();
        db = QSqlDatabase::addDatabase(u"QIBASE"_s, m_connectionName);
        db.setDatabaseName(localDatabaseText());
        db.setUserName(u"SYSDBA"_s);
        db.setPassword(localPassword());
    } else {
        db = QSqlDatabase::addDatabase(u"QPSQL"_s, m_connectionName);
        db.setHostName(u"127.0.0.1"_s);
        db.setPort(5432);
        db.setDatabaseName(database);
        db.setUserName(TestServers::value(u"PG_ADMIN_USER"_s));
        db.setPassword(TestServers::value(u"PG_ADMIN_PASSWORD"_s));
    }
    if (!db.open())
        warn(db.lastError(), u"admin connection"_s);
}

AdminSession::~AdminSession()
{
    // The false keeps database() from opening the connection again. No handle is kept as a member,
    // just the name, so none is left when the connection is removed.
    QSqlDatabase::database(m_connectionName, false).close();
    QSqlDatabase::removeDatabase(m_connectionName);
}

bool AdminSession::isOpen() const
{
    return QSqlDatabase::database(m_connectionName, false).isOpen();
}

bool AdminSession::exec(const QString &sql)
{
    QSqlQuery query(QSqlDatabase::database(m_connectionName, false));
    if (!query.exec(sql)) {
        warn(query.lastError(), sql);
        return false;
    }
    return true;
}

QVariant AdminSession::value(const QString &sql)
{
    QSqlQuery query(QSqlDatabase::database(m_connectionName, false));
    // A query without rows is treated like a failed one: a warning and an invalid QVariant.
    if (!query.exec(sql) || !query.next()) {
        warn(query.lastError(), sql);
        return {};
    }
    return query.value(0);
}

// For statements expected to fail, hence no warning. A null string means the statement succeeded.
QString AdminSession::errorOf(const QString &sql)
{
    QSqlQuery query(QSqlDatabase::database(m_connectionName, false));
    if (query.exec(sql))
        return QString();
    return query.lastError().databaseText();
}

QString AdminSession::table() const
{
    return m_server == Server::Firebird ? u"TB_CONFIGURACAO_MICRO"_s
                                        : u"dblumeda.TB_CONFIGURACAO_MICRO"_s;
}

QString AdminSession::literal(const QString &text)
{
    QString quoted = text;
    // Doubling is SQL's way to write a quote inside a literal: d'agua becomes 'd''agua'.
    quoted.replace(u'\'', u"''"_s);
    return u'\'' + quoted + u'\'';
}

// Stops at the first failing statement and returns false; rows inserted before it are not taken
// back here.
bool AdminSession::resetVersionRows(const QList<VersionRow> &rows)
{
    if (!exec(u"delete from "_s + table()))
        return false;
    for (const VersionRow &row : rows) {
        // All four values go into one arg() call, so a %1 inside a version text is not taken for a
        // placeholder.
        if (!exec(u"insert into %1 (ID, NU_VERSAO, NU_VERSAO_PATCH) values (%2, %3, %4)"_s.arg(
                table(), QString::number(row.id), literal(row.version), literal(row.patch))))
            return false;
    }
    return true;
}

QList<VersionRow> AdminSession::versionRows()
{
    QList<VersionRow> rows;
    QSqlQuery query(QSqlDatabase::database(m_connectionName, false));
    // Ordered by ID so that a comparison does not depend on the order in which the server returns
    // rows.
    const QString sql = u"select ID, NU_VERSAO, NU_VERSAO_PATCH from %1 order by ID"_s.arg(table());
    if (!query.exec(sql)) {
        warn(query.lastError(), sql);
        return rows;
    }
    while (query.next())
        rows.append({query.value(0).toInt(), query.value(1).toString(), query.value(2).toString()});
    return rows;
}

// The admin session logs in before any password changes, and a session already open is not asked
// for it again, so it can still set the old one back.
ChangedPassword::ChangedPassword(Server server) : m_server(server), m_admin(server, u"postgres"_s)
{}

ChangedPassword::~ChangedPassword()
{
    if (m_changed && !set(m_server == Server::Firebird ? localPassword() : estadualPassword()))
        qCritical("the test password of the %s test server could not be set again",
                  qPrintable(serverName(m_server)));
}

bool ChangedPassword::set(const QString &password)
{
    // Set before the statement runs, so that even a failed attempt makes the destructor set the
    // usual password.
    m_changed = true;
    const QString literal = AdminSession::literal(password);
    return m_admin.exec(m_server == Server::Firebird
                            ? u"alter user SYSDBA password %1 using plugin Srp"_s.arg(literal)
                            : u"alter role lumedaweb password %1"_s.arg(literal));
}

// Uses the tested connection itself, looked up by name and not opened if closed. Returns the first
// row's columns, or an empty list on an error or when no row comes back.
QVariantList selectThrough(const DatabaseConnection &connection, const QString &sql)
{
    QSqlQuery query(QSqlDatabase::database(connection.connectionName(), false));
    if (!query.exec(sql) || !query.next()) {
        warn(query.lastError(), sql);
        return {};
    }
    QVariantList row;
    for (int column = 0; column < query.record().count(); ++column)
        row.append(query.value(column));
    return row;
}

} // namespace TestServers
