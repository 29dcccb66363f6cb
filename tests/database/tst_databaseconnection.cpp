/*
 * Runs DatabaseConnection and DatabaseQuery against running Firebird and PostgreSQL servers, from
 * opening and refused logins to statements, lost servers and translated errors. Data-driven tests
 * take the server from their row, fill a connection with setWorkingValues, change the values under
 * test and then connect; databaseErrorOf turns what is thrown into text and a flag for the error
 * type. Where a test needs known rows or passwords, an AdminSession prepares them through a
 * session of its own. The tests share the servers, the version table and one extra user, which
 * initTestCase creates and cleanupTestCase drops. Their order matters at the end, where the
 * language test restarts PostgreSQL.
 */
#include "DatabaseErrorOf.h"
#include "TestServers.h"
#include "database/DatabaseConnection.h"
#include "database/DatabaseQuery.h"

#include <QTest>

using namespace Qt::StringLiterals;
using TestServers::AdminSession;
using TestServers::Server;
using TestServers::VersionRow;

namespace {

// A user of each server whose password the tests change at will.
const QString PasswordUser = u"lumeda_senhas"_s;

// Assigns all six values and opens nothing. Tests that vary a value do so after this call, as one
// set earlier would be overwritten; for the same reason it repairs a connection left with bad
// values.
void setWorkingValues(DatabaseConnection &connection, Server server)
{
    if (server == Server::Firebird) {
        connection.setProtocol(u"firebird-2.0"_s);
        // The host stays empty because the Firebird database text already names it.
        connection.setHostName(QString());
        connection.setPort(3050);
        connection.setDatabase(TestServers::localDatabaseText());
        connection.setUser(u"SYSDBA"_s);
        connection.setPassword(TestServers::localPassword());
    } else {
        connection.setProtocol(u"postgresql-8"_s);
        connection.setHostName(u"127.0.0.1"_s);
        connection.setPort(5432);
        connection.setDatabase(u"pop11"_s);
        connection.setUser(u"lumedaweb"_s);
        connection.setPassword(TestServers::estadualPassword());
    }
}

// Asks the server for the number of the session running the statement. Equal numbers before and
// after a step show that the same session is still in use. Firebird needs a from clause, and
// rdb$database is its table with exactly one row.
QString sessionIdSql(Server server)
{
    return server == Server::Firebird ? u"select current_connection from rdb$database"_s
                                      : u"select pg_backend_pid()"_s;
}

// PostgreSQL gets the name with its schema, so the statement does not depend on the search path of
// the user; the Firebird name stands alone.
QString versionTable(Server server)
{
    return server == Server::Firebird ? u"TB_CONFIGURACAO_MICRO"_s
                                      : u"dblumeda.TB_CONFIGURACAO_MICRO"_s;
}

// A connection opened with the working values, and a select on the version table open on it.
struct OpenSelect
{
    // Both connect() and open() report failure by throwing, so a constructed OpenSelect always
    // holds an open connection and an open query.
    explicit OpenSelect(Server server)
    {
        setWorkingValues(connection, server);
        connection.connect();
        query.setSql(u"select * from "_s + versionTable(server));
        query.open();
    }
    // Must stay declared before query: members are built in this order and destroyed in reverse,
    // so the query is created on an existing connection and is gone before it.
    DatabaseConnection connection;
    DatabaseQuery query{connection};
};

// Fills the data table of the test being prepared, so it may be called only from a _data function.
// The tests that use it fetch just the column "server".
void addBothServers()
{
    QTest::addColumn<Server>("server");
    QTest::newRow("firebird") << Server::Firebird;
    QTest::newRow("postgresql") << Server::PostgreSql;
}

} // namespace

// Qt Test calls the private slots in the order they are declared, apart from initTestCase and
// cleanupTestCase, which it runs first and last. A function ending in _data supplies the rows of
// the test with the same name.
class TestDatabaseConnection : public QObject
{
    Q_OBJECT

private slots:
    // A QVERIFY that fails in here makes Qt Test skip all the tests of the class, so only what
    // they cannot do without is checked.
    void initTestCase()
    {
        QString why;
        QVERIFY2(TestServers::available(&why), qPrintable(why));
#ifndef Q_OS_WIN
        // Without a host libpq goes to the local socket, which the test server keeps in a
        // folder of its own rather than in libpq's built-in one.
        qputenv("PGHOST", TestServers::value(u"POSTGRESQL_SOCKET_DIR"_s).toLocal8Bit());
#endif
        // Without a loadable Firebird client the user is not created, and that is no failure of
        // the run. "create or alter" also accepts a user left behind by a run that was cut short.
        if (TestServers::clientLoads(Server::Firebird, &why)) {
            AdminSession firebird(Server::Firebird);
            QVERIFY(
                firebird.exec(u"create or alter user %1 password 'inicial' using plugin Srp"_s.arg(
                    PasswordUser)));
        }
        // PostgreSQL has no "create or alter" for roles, so a leftover role is dropped first. The
        // new one has no password; passwordsReachTheServerIntact assigns one for each row before
        // logging in.
        AdminSession postgresql(Server::PostgreSql, u"pop11"_s);
        QVERIFY(postgresql.exec(u"drop role if exists %1"_s.arg(PasswordUser)));
        QVERIFY(postgresql.exec(u"create role %1 login"_s.arg(PasswordUser)));
    }

    // The language is put back before the admin session opens, because changing it restarts the
    // server and would cut that session. If this QVERIFY fails the users are not dropped, which
    // the next initTestCase copes with; that is also why the results of the drops are not checked.
    void cleanupTestCase()
    {
        QVERIFY(TestServers::setPostgreSqlLanguage(QString()));
        QString why;
        if (TestServers::clientLoads(Server::Firebird, &why))
            AdminSession(Server::Firebird)
                .exec(u"drop user %1 using plugin Srp"_s.arg(PasswordUser));
        AdminSession postgresql(Server::PostgreSql, u"pop11"_s);
        postgresql.exec(u"drop role if exists %1"_s.arg(PasswordUser));
    }

    // Each statement makes the server itself say which database and user it sees, joined into one
    // text, so a connection that opened on the wrong database fails the comparison.
    void opensTheNamedDatabase_data()
    {
        QTest::addColumn<Server>("server");
        QTest::addColumn<QString>("hostName");
        QTest::addColumn<QString>("sql");
        QTest::addColumn<QString>("expected");

        QTest::newRow("firebird, host inside the database text")
            << Server::Firebird << QString()
            << u"select mon$database_name || ' ' || current_user from mon$database"_s
            << TestServers::firebirdDatabaseFile() + u" SYSDBA"_s;
        QTest::newRow("postgresql over TCP")
            << Server::PostgreSql << u"127.0.0.1"_s
            << u"select current_database() || ' ' || current_user || ' ' || inet_server_port()"_s
            << u"pop11 lumedaweb 5432"_s;
#ifdef Q_OS_WIN
        // libpq for Windows has no local socket to default to: it goes to localhost.
        const QString withoutHost = u"pop11 lumedaweb 5432"_s;
#else
        const QString withoutHost = u"pop11 lumedaweb socket"_s;
#endif
        // Over a local socket inet_server_port() is null, and joining null with || would make the
        // whole text null. coalesce puts the word 'socket' in its place, giving "pop11 lumedaweb
        // socket" where a TCP connection gives "pop11 lumedaweb 5432".
        QTest::newRow("postgresql, no host")
            << Server::PostgreSql << QString()
            << u"select current_database() || ' ' || current_user || ' ' || "
               "coalesce(inet_server_port()::text, 'socket')"_s
            << withoutHost;
    }

    void opensTheNamedDatabase()
    {
        QFETCH(Server, server);
        LUMEDA_REQUIRE_CLIENT(server);
        QFETCH(QString, hostName);
        QFETCH(QString, sql);
        QFETCH(QString, expected);

        DatabaseConnection connection;
        setWorkingValues(connection, server);
        // Replaces the host from setWorkingValues. In the PostgreSQL row without a host, libpq
        // falls back to PGHOST, which initTestCase sets on systems other than Windows.
        connection.setHostName(hostName);
        connection.connect();
        QVERIFY(connection.isConnected());
        QVERIFY(connection.isConnectedWithCurrentValues());
        QCOMPARE(TestServers::selectThrough(connection, sql).value(0).toString(), expected);
    }

    // refusedLogin is true just for the rows where the server turns down the password. Network
    // errors, unknown databases and unknown protocols must come as errors of another type.
    void failedOpenThrowsAndStaysClosed_data()
    {
        QTest::addColumn<Server>("server");
        QTest::addColumn<QString>("protocol");
        QTest::addColumn<QString>("hostName");
        QTest::addColumn<int>("port");
        QTest::addColumn<QString>("database");
        QTest::addColumn<QString>("password");
        QTest::addColumn<QString>("expectedText");
        QTest::addColumn<bool>("refusedLogin");

        const QString local = TestServers::localDatabaseText();
        const QString localPassword = TestServers::localPassword();
        const QString estadualPassword = TestServers::estadualPassword();
        QTest::newRow("firebird, wrong password")
            << Server::Firebird << u"firebird-2.0"_s << QString() << 3050 << local << u"errada"_s
            << u"Your user name and password are not defined"_s << true;
        QTest::newRow("firebird, empty password")
            << Server::Firebird << u"firebird-2.0"_s << QString() << 3050 << local << QString()
            << u"Your user name and password are not defined"_s << true;
        QTest::newRow("firebird, unknown database")
            << Server::Firebird << u"firebird-2.0"_s << QString() << 3050
            << u"127.0.0.1:C:\\inetpub\\NADA.DAT"_s << localPassword << u"unavailable database"_s
            << false;
        QTest::newRow("firebird, nobody listening")
            << Server::Firebird << u"firebird-2.0"_s << u"127.0.0.1"_s << 3999
            << u"C:\\inetpub\\wwwroot\\lumeda_local\\banco\\LUMEDALOCAL.DAT"_s << localPassword
            << u"Unable to complete network request"_s << false;
        QTest::newRow("postgresql, wrong password")
            << Server::PostgreSql << u"postgresql-8"_s << u"127.0.0.1"_s << 5432 << u"pop11"_s
            << u"errada"_s << u"password authentication failed for user \"lumedaweb\""_s << true;
        QTest::newRow("postgresql, empty password")
            << Server::PostgreSql << u"postgresql-8"_s << u"127.0.0.1"_s << 5432 << u"pop11"_s
            << QString() << u"no password supplied"_s << true;
        // The password is checked before the database is looked for.
        QTest::newRow("postgresql, unknown database and wrong password")
            << Server::PostgreSql << u"postgresql-8"_s << u"127.0.0.1"_s << 5432 << u"pop"_s
            << u"errada"_s << u"password authentication failed for user \"lumedaweb\""_s << true;
        // Same database name as the row above, but with the right password: the login now passes,
        // the server gets as far as looking for the database, and refusedLogin turns to false.
        QTest::newRow("postgresql, unknown database")
            << Server::PostgreSql << u"postgresql-8"_s << u"127.0.0.1"_s << 5432 << u"pop"_s
            << estadualPassword << u"database \"pop\" does not exist"_s << false;
        // The port is the one the working values use; only the loopback address differs. The row
        // therefore relies on the server not listening on that second address.
        QTest::newRow("postgresql, nobody listening")
            << Server::PostgreSql << u"postgresql-8"_s << u"127.0.0.2"_s << 5432 << u"pop11"_s
            << estadualPassword << u"Connection refused"_s << false;
        // The server column here only selects the client to require and the user name; the error
        // comes from the protocol text, and it must carry the same "SQL Error: " prefix as those
        // of the servers.
        QTest::newRow("unknown protocol")
            << Server::PostgreSql << u"mysql-5"_s << u"127.0.0.1"_s << 5432 << u"pop11"_s
            << estadualPassword << u"unknown protocol \"mysql-5\""_s << false;
    }

    // Makes one failing attempt with the values of the row, checks text, error type and state,
    // then connects the same object with working values.
    void failedOpenThrowsAndStaysClosed()
    {
        QFETCH(Server, server);
        LUMEDA_REQUIRE_CLIENT(server);
        QFETCH(QString, protocol);
        QFETCH(QString, hostName);
        QFETCH(int, port);
        QFETCH(QString, database);
        QFETCH(QString, password);
        QFETCH(QString, expectedText);
        QFETCH(bool, refusedLogin);

        DatabaseConnection connection;
        connection.setProtocol(protocol);
        connection.setHostName(hostName);
        connection.setPort(port);
        connection.setDatabase(database);
        connection.setUser(server == Server::Firebird ? u"SYSDBA"_s : u"lumedaweb"_s);
        connection.setPassword(password);

        bool refused = false;
        // refused tells whether the error thrown was a LoginRefused, so the type is checked apart
        // from the wording.
        const QString text = databaseErrorOf<LoginRefused>([&] { connection.connect(); }, &refused);
        QVERIFY2(text.startsWith(u"SQL Error: "_s) && text.contains(expectedText),
                 qPrintable(text));
        QCOMPARE(refused, refusedLogin);
        // Rows with an empty password are left out because contains() is true for an empty string
        // in every text, and the check would fail whatever the error said.
        if (!password.isEmpty())
            QVERIFY2(!text.contains(password), "the error text holds the password");
        QVERIFY(!connection.isConnected());
        QVERIFY(!connection.isConnectedWithCurrentValues());

        // Nothing of the failed attempt is left in the way of the next one.
        setWorkingValues(connection, server);
        connection.connect();
        QVERIFY(connection.isConnected());
    }

    void openOnAnOpenConnectionDoesNothing_data()
    {
        addBothServers();
    }

    // Notes the session number, assigns values that could not connect, calls connect() again and
    // compares the number.
    void openOnAnOpenConnectionDoesNothing()
    {
        QFETCH(Server, server);
        LUMEDA_REQUIRE_CLIENT(server);
        DatabaseConnection connection;
        setWorkingValues(connection, server);
        connection.connect();
        const QVariant session =
            TestServers::selectThrough(connection, sessionIdSql(server)).value(0);
        // Without this check two failed selects would give two invalid values, which compare
        // equal, and the last line of the test would prove nothing.
        QVERIFY(session.isValid());

        // Assigning never closes the connection, and the values read back as assigned.
        connection.setProtocol(u"outro"_s);
        connection.setHostName(u"10.0.0.1"_s);
        connection.setPort(1);
        connection.setDatabase(u"outro"_s);
        connection.setUser(u"outro"_s);
        connection.setPassword(u"outra"_s);
        QCOMPARE(connection.Protocol(), u"outro"_s);
        QCOMPARE(connection.HostName(), u"10.0.0.1"_s);
        QCOMPARE(connection.Port(), 1);
        QCOMPARE(connection.Database(), u"outro"_s);
        QCOMPARE(connection.User(), u"outro"_s);
        QCOMPARE(connection.Password(), u"outra"_s);
        QVERIFY(connection.isConnected());
        // The two questions differ here: a connection is open, but it was opened with values other
        // than those now assigned.
        QVERIFY(!connection.isConnectedWithCurrentValues());

        // An attempt with the new values would throw on the protocol "outro", and a silent
        // reconnect with the old ones would show as a different session number below.
        connection.connect();
        QVERIFY(connection.isConnected());
        QCOMPARE(TestServers::selectThrough(connection, sessionIdSql(server)).value(0), session);
    }

    // The passwords hold characters that mean something in SQL or in a connection string
    // (separators, quotes, escapes, placeholders, blanks) and letters outside ASCII.
    void passwordsReachTheServerIntact_data()
    {
        QTest::addColumn<Server>("server");
        QTest::addColumn<QString>("password");

        const QList<std::pair<const char *, QString>> passwords = {
            {"semicolon", u"abc;def"_s},
            {"question mark", u"abc?def"_s},
            {"blank", u"abc def"_s},
            {"leading and trailing blanks", u" abcdef "_s},
            {"quote", u"abc'def"_s},
            {"double quote", u"abc\"def"_s},
            {"backslash", u"abc\\def"_s},
            {"trailing backslash", u"abcdef\\"_s},
            {"connection string syntax", u"a=b; host=x {c} d='e'"_s},
            {"all at once", u"; ?' \\\" x"_s},
            {"accented letters", u"senha ção à mão"_s},
        };
        // One row per server and password, so the 11 entries give 22 rows.
        for (const auto &[name, password] : passwords) {
            QTest::addRow("firebird, %s", name) << Server::Firebird << password;
            QTest::addRow("postgresql, %s", name) << Server::PostgreSql << password;
        }
    }

    // The password travels two ways: as SQL text through the admin session that sets it, and
    // through setPassword when logging in. The login works only if both deliver the same
    // characters.
    void passwordsReachTheServerIntact()
    {
        QFETCH(Server, server);
        LUMEDA_REQUIRE_CLIENT(server);
        QFETCH(QString, password);

        // The statements below put no quotes around the password, so the literal has to bring its
        // own, with quotes inside the password escaped.
        const QString literal = AdminSession::literal(password);
        if (server == Server::Firebird) {
            AdminSession admin(Server::Firebird);
            // arg() with two arguments fills both markers in one pass, so a password containing
            // something like %1 would not be substituted again.
            QVERIFY(admin.exec(
                u"alter user %1 password %2 using plugin Srp"_s.arg(PasswordUser, literal)));
        } else {
            AdminSession admin(Server::PostgreSql, u"pop11"_s);
            QVERIFY(admin.exec(u"alter role %1 password %2"_s.arg(PasswordUser, literal)));
        }

        DatabaseConnection connection;
        setWorkingValues(connection, server);
        connection.setUser(PasswordUser);
        connection.setPassword(password);
        connection.connect();
        QVERIFY(connection.isConnected());

        // A near miss fails: the server checked the password it was given.
        DatabaseConnection nearMiss;
        setWorkingValues(nearMiss, server);
        nearMiss.setUser(PasswordUser);
        // Drops the last character only. In the row with blanks at both ends that is the trailing
        // blank, so the row also shows that this blank counts.
        nearMiss.setPassword(password.chopped(1));
        QVERIFY(!databaseErrorOf([&] { nearMiss.connect(); }).isNull());
    }

    // The test counts the patches above '3250', a strict comparison. In notAbove, 3100 and 3250
    // both fall short, giving 0; in mixed, 3251, 3300 and 4000 pass, giving 3. All the values have
    // four digits, so comparing them as text or as numbers gives the same order.
    void recordCountCountsTheRows_data()
    {
        QTest::addColumn<Server>("server");
        QTest::addColumn<QList<VersionRow>>("rows");
        QTest::addColumn<int>("expected");

        const QList<VersionRow> none;
        const QList<VersionRow> notAbove = {{1, u"3.1"_s, u"3100"_s}, {2, u"3.2"_s, u"3250"_s}};
        const QList<VersionRow> mixed = {{1, u"3.1"_s, u"3100"_s},
                                         {2, u"3.2"_s, u"3251"_s},
                                         {3, u"3.2"_s, u"3250"_s},
                                         {4, u"3.3"_s, u"3300"_s},
                                         {5, u"4.0"_s, u"4000"_s}};
        for (Server server : {Server::Firebird, Server::PostgreSql}) {
            const char *name = server == Server::Firebird ? "firebird" : "postgresql";
            QTest::addRow("%s, empty table", name) << server << none << 0;
            QTest::addRow("%s, no row above", name) << server << notAbove << 0;
            QTest::addRow("%s, three rows above", name) << server << mixed << 3;
        }
    }

    void recordCountCountsTheRows()
    {
        QFETCH(Server, server);
        LUMEDA_REQUIRE_CLIENT(server);
        QFETCH(QList<VersionRow>, rows);
        QFETCH(int, expected);

        AdminSession admin(server, u"pop11"_s);
        QVERIFY(admin.resetVersionRows(rows));

        DatabaseConnection connection;
        setWorkingValues(connection, server);
        connection.connect();
        DatabaseQuery query(connection);
        // A query that has not been opened counts 0 rather than throwing; the same is expected
        // again after close().
        QCOMPARE(query.recordCount(), 0);
        query.clearSql();
        query.addSql(
            u"select * from %1 where NU_VERSAO_PATCH > '3250'"_s.arg(versionTable(server)));
        query.open();
        QVERIFY(query.isActive());
        QCOMPARE(query.recordCount(), expected);
        // The second call must give the same number, so counting may not use up the rows.
        QCOMPARE(query.recordCount(), expected);
        query.close();
        QVERIFY(!query.isActive());
        QCOMPARE(query.recordCount(), 0);
    }

    // The empty table is a case of its own: an update that touches no row must pass without an
    // error.
    void execSqlIsCommittedAtOnce_data()
    {
        QTest::addColumn<Server>("server");
        QTest::addColumn<QList<VersionRow>>("rows");

        const QList<VersionRow> two = {{1, u"3.1"_s, u"3100"_s}, {7, u"2.0"_s, u"2000"_s}};
        for (Server server : {Server::Firebird, Server::PostgreSql}) {
            const char *name = server == Server::Firebird ? "firebird" : "postgresql";
            QTest::addRow("%s, two rows", name) << server << two;
            QTest::addRow("%s, empty table", name) << server << QList<VersionRow>();
        }
    }

    void execSqlIsCommittedAtOnce()
    {
        QFETCH(Server, server);
        LUMEDA_REQUIRE_CLIENT(server);
        QFETCH(QList<VersionRow>, rows);

        AdminSession admin(server, u"pop11"_s);
        QVERIFY(admin.resetVersionRows(rows));

        DatabaseConnection connection;
        setWorkingValues(connection, server);
        connection.connect();
        DatabaseQuery query(connection);
        query.setSql(u"update %1 set NU_VERSAO_PATCH = '3250', NU_VERSAO = '3.2'"_s.arg(
            versionTable(server)));
        // The connection and the query are still open when the rows are read below, so the commit
        // cannot come from closing either of them.
        query.execSql();

        // The update has no where clause, so each row keeps its id and takes the new version: {1,
        // 3.1, 3100} and {7, 2.0, 2000} become {1, 3.2, 3250} and {7, 3.2, 3250}. An empty list
        // stays empty.
        QList<VersionRow> expected = rows;
        for (VersionRow &row : expected)
            row = {row.id, u"3.2"_s, u"3250"_s};
        // Seen from another session, so committed.
        QCOMPARE(admin.versionRows(), expected);
    }

    // An empty database means the one from the working values. select chooses how the statement is
    // run: open() when true, execSql() when false.
    void statementErrorsCarryTheDatabaseText_data()
    {
        QTest::addColumn<Server>("server");
        QTest::addColumn<QString>("database");
        QTest::addColumn<QString>("sql");
        QTest::addColumn<bool>("select");
        QTest::addColumn<QString>("expectedText");

        QTest::newRow("firebird, unknown table")
            << Server::Firebird << QString() << u"select * from TB_NADA"_s << true
            << u"Table unknown"_s;
        QTest::newRow("firebird, syntax error")
            << Server::Firebird << QString() << u"update set x"_s << false << u"Token unknown"_s;
        // PostgreSQL folds unquoted names to lower case, which is why the expected text spells the
        // table differently from the statement.
        QTest::newRow("postgresql, no schema dblumeda")
            << Server::PostgreSql << u"pop27"_s
            << u"select * from dblumeda.TB_CONFIGURACAO_MICRO where NU_VERSAO_PATCH > '3250'"_s
            << true << u"relation \"dblumeda.tb_configuracao_micro\" does not exist"_s;
        QTest::newRow("postgresql, syntax error")
            << Server::PostgreSql << u"pop11"_s << u"update set x"_s << false << u"syntax error"_s;
    }

    void statementErrorsCarryTheDatabaseText()
    {
        QFETCH(Server, server);
        LUMEDA_REQUIRE_CLIENT(server);
        QFETCH(QString, database);
        QFETCH(QString, sql);
        QFETCH(bool, select);
        QFETCH(QString, expectedText);

        DatabaseConnection connection;
        setWorkingValues(connection, server);
        if (!database.isEmpty())
            connection.setDatabase(database);
        connection.connect();
        DatabaseQuery query(connection);
        query.setSql(sql);
        // Starts as true so that the check below passes only if databaseErrorOf writes false for
        // an error that is not a ConnectionLost.
        bool lost = true;
        const QString text = databaseErrorOf<ConnectionLost>(
            [&] { select ? query.open() : query.execSql(); }, &lost);
        QVERIFY2(text.startsWith(u"SQL Error: "_s) && text.contains(expectedText),
                 qPrintable(text));
        QVERIFY(!lost);
        QVERIFY(!query.isActive());
        // A faulty statement costs only the statement: the connection stays open, unlike in
        // lostServerGivesAnErrorText.
        QVERIFY(connection.isConnected());
    }

    // Connects to nothing, so it needs neither a server nor a client. The whole text is compared,
    // as no server has a part in its wording.
    void statementOnAClosedConnectionFails()
    {
        DatabaseConnection connection;
        DatabaseQuery query(connection);
        query.setSql(u"select 1"_s);
        QCOMPARE(databaseErrorOf([&] { query.open(); }),
                 u"SQL Error: the connection to the database is not open"_s);
    }

    void disconnectClosesTheQueries_data()
    {
        addBothServers();
    }

    void disconnectClosesTheQueries()
    {
        QFETCH(Server, server);
        LUMEDA_REQUIRE_CLIENT(server);
        OpenSelect open(server);
        QVERIFY(open.query.isActive());

        open.connection.disconnect();
        QVERIFY(!open.query.isActive());
        QVERIFY(!open.connection.isConnected());
        open.connection.connect();
        // The query is opened again without a new setSql(), so its statement has to survive the
        // disconnect. Reconnecting alone does not reopen it.
        open.query.open();
        QVERIFY(open.query.isActive());
    }

    void lostServerGivesAnErrorText_data()
    {
        addBothServers();
    }

    // The query is already open when the server goes away, so the loss is noticed by a statement
    // and not by connect().
    void lostServerGivesAnErrorText()
    {
        QFETCH(Server, server);
        LUMEDA_REQUIRE_CLIENT(server);
        OpenSelect open(server);
        {
            // Lives only as long as this block: the server is down inside it and has to be running
            // again after the closing brace, where the test reconnects.
            TestServers::StoppedServer stopped(server);
            QVERIFY(stopped.stopped());
            bool lost = false;
            const QString text = databaseErrorOf<ConnectionLost>([&] { open.query.open(); }, &lost);
            // The prefix "SQL Error: " takes 11 characters, so a size above 20 asks for at least
            // 10 characters of actual message.
            QVERIFY2(text.startsWith(u"SQL Error: "_s) && text.size() > 20, qPrintable(text));
            // Nothing can run on it any more, so it no longer counts as open.
            QVERIFY(lost);
            // This matters for the reconnect below: connect() does nothing on a connection that
            // still counts as open.
            QVERIFY(!open.connection.isConnected());
        }
        // Once the server is back, the next open request connects again.
        open.connection.connect();
        open.query.open();
        QVERIFY(open.query.isActive());
    }

    // A server set up in another language refuses a password in its own words, which reach
    // the tool in the character set the server writes: UTF-8, a single-byte one, or ASCII
    // alone when its environment names no locale. Last, as it restarts the server; rows of
    // one language go together.
    void refusalInTheServersLanguage_data()
    {
        // locale is the language the server is set to, and environment the locale named in its
        // surroundings. The test changes both before it connects, since the server has to be
        // running in that language when it writes the refusal.
        QTest::addColumn<QString>("locale");
        QTest::addColumn<QString>("environment");
        QTest::addColumn<QString>("database");
        QTest::addColumn<bool>("wrongPassword");

        QTest::newRow("German, wrong password")
            << u"de_DE.UTF-8"_s << QString() << u"pop11"_s << true;
        QTest::newRow("German, unknown database")
            << u"de_DE.UTF-8"_s << QString() << u"pop"_s << false;
        QTest::newRow("German, an environment without a locale, wrong password")
            << u"de_DE.UTF-8"_s << u"C"_s << u"pop11"_s << true;
        QTest::newRow("German in ISO-8859-1, wrong password")
            << u"de_DE"_s << QString() << u"pop11"_s << true;
        QTest::newRow("Russian, wrong password")
            << u"ru_RU.UTF-8"_s << QString() << u"pop11"_s << true;
        QTest::newRow("Russian, unknown database")
            << u"ru_RU.UTF-8"_s << QString() << u"pop"_s << false;
        QTest::newRow("Russian, an environment without a locale, wrong password")
            << u"ru_RU.UTF-8"_s << u"C"_s << u"pop11"_s << true;
        QTest::newRow("Japanese, wrong password")
            << u"ja_JP.UTF-8"_s << QString() << u"pop11"_s << true;
        QTest::newRow("Japanese, unknown database")
            << u"ja_JP.UTF-8"_s << QString() << u"pop"_s << false;
    }

    void refusalInTheServersLanguage()
    {
        QFETCH(QString, locale);
        QFETCH(QString, environment);
        QFETCH(QString, database);
        QFETCH(bool, wrongPassword);
        QVERIFY(TestServers::setPostgreSqlLanguage(locale, environment));

        DatabaseConnection connection;
        setWorkingValues(connection, Server::PostgreSql);
        connection.setDatabase(database);
        // In the other rows the working password stays, so the login passes and the refusal is
        // about the unknown database.
        if (wrongPassword)
            connection.setPassword(u"errada"_s);
        bool refused = false;
        const QString text = databaseErrorOf<LoginRefused>([&] { connection.connect(); }, &refused);
        QVERIFY2(text.startsWith(u"SQL Error: "_s), qPrintable(text));
        // The server's words, not English.
        QVERIFY2(!text.contains(u"password authentication failed"_s) &&
                     !text.contains(u"does not exist"_s),
                 qPrintable(text));
        // With no English wording to go by, a refused password must still arrive as LoginRefused,
        // and an unknown database must not.
        QCOMPARE(refused, wrongPassword);
        QVERIFY(!connection.isConnected());
    }
};

// Runs the tests under a QCoreApplication, so no display is needed. The .moc file is included
// because the class with Q_OBJECT is defined in this source file and not in a header.
QTEST_GUILESS_MAIN(TestDatabaseConnection)
#include "tst_databaseconnection.moc"
