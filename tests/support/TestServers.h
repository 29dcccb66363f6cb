#pragma once

#include <QList>
#include <QString>
#include <QVariant>

class DatabaseConnection;

// The test database servers that scripts/test-servers.sh runs, and what the tests need of
// them. Functions that can fail return false or an invalid value and say why in a warning,
// so that a QVERIFY on the result shows it.
namespace TestServers {

enum class Server
{
    Firebird,   // the "Local" database
    PostgreSql, // the "Estadual" databases
};

// False, with the reason, when the script's env file cannot be read; call it first.
bool available(QString *why);

// Whether the tool's driver for the server loads with its client library here; false, with the
// reason, when it does not. Only Firebird's can be missing: the QIBASE driver loads the
// Firebird client (on Windows fbclient.dll, beside the program or on the DLL search path).
bool clientLoads(Server server, QString *why);

// Values the script wrote to its env file.
QString value(const QString &key);
QString localPassword();    // SYSDBA on the Firebird server
QString estadualPassword(); // lumedaweb on the PostgreSQL server
QString firebirdDatabaseFile();

// The Local database text that the Firebird server maps to its test database.
QString localDatabaseText();

// Stops or starts one server; its data stays.
bool stop(Server server);
bool start(Server server);

// How the Firebird server is set up: as Firebird 3 is by default (Srp authentication, the wire
// encrypted), or as an older server would be (the legacy authentication only, the wire not
// encrypted). The test run starts it as Firebird 3 is.
enum class FirebirdSetUp
{
    Current,
    Legacy,
};

// Restarts the Firebird server with that set-up when it runs with another; its data stays.
bool setUpFirebird(FirebirdSetUp setUp);

// Restarts the PostgreSQL server, when it runs otherwise, answering in the language of `locale`
// (its lc_messages, such as de_DE.UTF-8) and run in the locale `environment` (`locale` when
// empty; C for an environment that names none), as a server set up in that language would be.
// An empty `locale` is English, as the test run starts it. Its data stays.
bool setPostgreSqlLanguage(const QString &locale, const QString &environment = QString());

// Stops a server for the life of the object and starts it again at the end, whatever happens.
class StoppedServer
{
public:
    explicit StoppedServer(Server server);
    ~StoppedServer();
    StoppedServer(const StoppedServer &) = delete;
    StoppedServer &operator=(const StoppedServer &) = delete;
    bool stopped() const { return m_stopped; }

private:
    Server m_server;
    bool m_stopped;
};

struct VersionRow
{
    int id = 0;
    QString version; // NU_VERSAO
    QString patch;   // NU_VERSAO_PATCH
    bool operator==(const VersionRow &) const = default;
};
char *toString(const VersionRow &row); // for QCOMPARE

// An administrator's session on one database: SYSDBA on the Local database, the superuser
// lumeda_admin on a PostgreSQL database such as "pop11".
class AdminSession
{
public:
    explicit AdminSession(Server server, const QString &database = QString());
    ~AdminSession();
    AdminSession(const AdminSession &) = delete;
    AdminSession &operator=(const AdminSession &) = delete;

    bool isOpen() const;
    bool exec(const QString &sql);
    QVariant value(const QString &sql); // first column of the first row
    // The database's own text of the error the statement gives; null when it runs.
    QString errorOf(const QString &sql);

    // TB_CONFIGURACAO_MICRO (in schema dblumeda on PostgreSQL), replaced by / read as rows.
    bool resetVersionRows(const QList<VersionRow> &rows);
    QList<VersionRow> versionRows();

    // A text as an SQL string literal.
    static QString literal(const QString &text);

private:
    QString table() const;

    Server m_server;
    QString m_connectionName;
};

// Gives the user of a profile (SYSDBA on the Firebird server, lumedaweb on the PostgreSQL one)
// other passwords for the life of the object, and the tests' own again at the end. The change
// goes through an administrator's session opened before it, which stays valid after it.
class ChangedPassword
{
public:
    explicit ChangedPassword(Server server);
    ~ChangedPassword();
    ChangedPassword(const ChangedPassword &) = delete;
    ChangedPassword &operator=(const ChangedPassword &) = delete;

    // False, with a warning, when the server did not take it.
    bool set(const QString &password);

private:
    Server m_server;
    AdminSession m_admin;
    bool m_changed = false;
};

// The first row of a select run through a connection the tool opened, so that the server
// tells what that session is (current_user, current_database(), ...). Empty on failure.
QVariantList selectThrough(const DatabaseConnection &connection, const QString &sql);

} // namespace TestServers

// Fails the test function, or its current row, when the client library of `server` cannot be
// loaded (TestServers::clientLoads): on Windows fbclient.dll comes with the build, elsewhere the
// client is installed with the driver.
#define LUMEDA_REQUIRE_CLIENT(server)                                                              \
    do {                                                                                           \
        QString whyNot;                                                                            \
        QVERIFY2(TestServers::clientLoads(server, &whyNot), qPrintable(whyNot));                   \
    } while (false)

Q_DECLARE_METATYPE(TestServers::Server)
Q_DECLARE_METATYPE(TestServers::FirebirdSetUp)
Q_DECLARE_METATYPE(TestServers::VersionRow)
