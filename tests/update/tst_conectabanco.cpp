/*
 * Tests what one click on connect does, through ConectaBanco() of InstallationConnection, against
 * the Firebird and PostgreSQL test servers and a private password store. A RecordingOperatorWindow
 * plays the operator: a test sets the choice and queues password answers, clicks, and compares the
 * recorded messages, prompts and events. A second InstallationConnection on the same window stands
 * for the tool started again. The helpers before the class ask the server about the session, so
 * that a reused connection can be told from a new one with the same values.
 */
#include "RecordingOperatorWindow.h"
#include "TestKeyring.h"
#include "TestServers.h"
#include "update/InstallationConnection.h"

#include <QTest>

using namespace Qt::StringLiterals;
using TestServers::AdminSession;
using TestServers::Server;

namespace {

const QString ConnectionFailed = u"Erro ao conectar com o banco de dados"_s;
// The path as the tool hands it over, to compare with Database(). The file the server really opens
// is TestServers::firebirdDatabaseFile(), which is what serverView() reports.
const QString LocalDatabase =
    u"127.0.0.1:C:\\inetpub\\wwwroot\\lumeda_local\\banco\\LUMEDALOCAL.DAT"_s;
const QString LocalDirectory = u"C:\\inetpub\\wwwroot\\lumeda_local\\"_s;
const QString EstadualDirectory = u"C:\\inetpub\\wwwroot\\lumeda_estado\\"_s;
const QString LocalPrompt = u"Informe a senha do banco de dados da instalação Local:"_s;
const QString EstadualPrompt = u"Informe a senha do banco de dados da instalação Estadual:"_s;
// Stands before the usual prompt once a password was refused; the line break at its end belongs to
// the compared text.
const QString Refused = u"A senha usada na última tentativa foi recusada pelo banco de dados.\n"_s;

const OperatorChoice Local{OperatorWindow::InstallLocal, -1, QString(), QString()};
const OperatorChoice SaoPaulo{OperatorWindow::InstallEstadual, 25, u"SP - 11"_s, u"127.0.0.1"_s};
const OperatorChoice Acre{OperatorWindow::InstallEstadual, 0, u"AC - 68"_s, u"127.0.0.1"_s};

// Whatever is not "firebird-2.0" counts as PostgreSQL, also the empty protocol of a connection
// that was never set up. Ask only after a click has set the values.
Server serverOf(const DatabaseConnection &connection)
{
    return connection.Protocol() == u"firebird-2.0" ? Server::Firebird : Server::PostgreSql;
}

// The same question before a connection exists, so that a test can name the client library it
// needs. A choice without an install type would count as PostgreSQL.
Server serverOf(const OperatorChoice &choice)
{
    return choice.installType == OperatorWindow::InstallLocal ? Server::Firebird
                                                              : Server::PostgreSql;
}

// The server's id of the session the tool holds.
QVariant sessionId(const DatabaseConnection &connection)
{
    // The query runs through the tool's own connection, so the id changes exactly when the tool
    // has opened another session. Firebird wants a from clause, and rdb$database is its table of a
    // single row.
    return TestServers::selectThrough(connection,
                                      serverOf(connection) == Server::Firebird
                                          ? u"select current_connection from rdb$database"_s
                                          : u"select pg_backend_pid()"_s)
        .value(0);
}

// Whether the server still has the session with that id.
bool sessionAlive(Server server, const QVariant &id)
{
    // Asks from a session of its own, because the one in question may be closed. pg_stat_activity
    // covers the databases of the whole server, so from pop11 a session in pop68 would be found
    // too.
    AdminSession admin(server, u"pop11"_s);
    const QString sql = server == Server::Firebird
                            ? u"select count(*) from mon$attachments where mon$attachment_id = %1"_s
                            : u"select count(*) from pg_stat_activity where pid = %1"_s;
    return admin.value(sql.arg(id.toString())).toInt() > 0;
}

// What the open connection is, as the server tells it.
QString serverView(const DatabaseConnection &connection)
{
    if (serverOf(connection) == Server::Firebird) {
        return TestServers::selectThrough(
                   connection,
                   u"select d.mon$database_name || ' ' || current_user || ' ' || "
                   "a.mon$remote_protocol || ' ' || substring(a.mon$remote_address from 1 for "
                   "position('/' in a.mon$remote_address) - 1) from mon$database d, "
                   "mon$attachments a where a.mon$attachment_id = current_connection"_s)
            .value(0)
            .toString();
    }
    // In SQL a null makes the whole concatenation null. Through a local socket inet_server_addr()
    // is null, so the view would come out empty and match no expected text.
    return TestServers::selectThrough(connection,
                                      u"select current_database() || ' ' || current_user || ' ' || "
                                      "host(inet_server_addr()) || ' ' || inet_server_port()"_s)
        .value(0)
        .toString();
}

} // namespace

class TestConectaBanco : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        // A failure here keeps the tests from running. That matters for the second check: init()
        // overwrites passwords, which must not happen in a store that is not private to the tests.
        QString why;
        QVERIFY2(TestServers::available(&why), qPrintable(why));
        QVERIFY2(TestKeyring::isPrivate(&why), qPrintable(why));
        // The passwords of the test servers hold what breaks a naive connection string.
        for (const QString &password :
             {TestServers::localPassword(), TestServers::estadualPassword()}) {
            // Each password must hold all five characters: the semicolon, the question mark, the
            // blank, the quote and the backslash. A new test password without one of them stops
            // the run here instead of weakening the tests unnoticed.
            for (QChar c : u";? '\\"_s)
                QVERIFY2(password.contains(c), qPrintable(u"no '%1' in a password"_s.arg(c)));
        }
    }

    // As deployed: both passwords in the store.
    void init()
    {
        // Runs before each data row as well, since the store outlives a test: a key that one row
        // cleared or overwrote is right again for the next.
        QVERIFY(TestKeyring::store(u"SenhaLocal"_s, TestServers::localPassword()));
        QVERIFY(TestKeyring::store(u"SenhaEstadual"_s, TestServers::estadualPassword()));
    }

    void failedCheckChangesNothing_data()
    {
        QTest::addColumn<OperatorChoice>("choice");
        QTest::addColumn<QString>("message");

        const QString incomplete = u"Favor informar todos os dados da configuracao Estadual!"_s;
        // The data for Estadual is complete here, so the missing install type alone can be the
        // cause of the message.
        QTest::newRow("no install type")
            << OperatorChoice{OperatorWindow::NoInstallType, 25, u"SP - 11"_s, u"127.0.0.1"_s}
            << u"Favor selecionar o tipo de Instalação!"_s;
        // The text still names a state while the index is -1, so the row fails unless the check
        // goes by the selected entry.
        QTest::newRow("Estadual without a state")
            << OperatorChoice{OperatorWindow::InstallEstadual, -1, u"SP - 11"_s, u"127.0.0.1"_s}
            << incomplete;
        QTest::newRow("Estadual with an empty address")
            << OperatorChoice{OperatorWindow::InstallEstadual, 25, u"SP - 11"_s, QString()}
            << incomplete;
    }

    // On a new object, the empty values at the end show that the check comes before anything is
    // set. A failed open differs: it leaves the values of the attempt behind, as
    // failedOpenReportsAndKeepsTheValues() shows.
    void failedCheckChangesNothing()
    {
        QFETCH(OperatorChoice, choice);
        QFETCH(QString, message);

        RecordingOperatorWindow window;
        InstallationConnection installation(window);
        window.choose(choice);
        QVERIFY(!installation.ConectaBanco());
        // Comparing the whole list also rules out a second message, such as that of a failed
        // connection.
        QCOMPARE(window.messages(), QStringList{message});
        QVERIFY(window.passwordRequests.isEmpty());
        QVERIFY(!installation.ZConnection1.isConnected());
        QCOMPARE(installation.ZConnection1.Protocol(), QString());
        QCOMPARE(installation.ZConnection1.Database(), QString());
        QCOMPARE(installation.ZConnection1.Password(), QString());
        QCOMPARE(installation.PrefixoTabela(), QString());
        QCOMPARE(installation.DiretorioDestino(), QString());
    }

    void clickEndingEarlyKeepsTheOpenConnection_data()
    {
        QTest::addColumn<OperatorChoice>("choice");
        QTest::addColumn<QString>("clearedKey");
        QTest::addColumn<OperatorEvents>("events");

        QTest::newRow("failed check")
            << OperatorChoice{OperatorWindow::InstallEstadual, -1, u"SP - 11"_s, u"127.0.0.1"_s}
            << QString()
            << OperatorEvents{OperatorEvent::message(
                   u"Favor informar todos os dados da configuracao Estadual!"_s)};
        // No answer is queued in this test, and the window then acts as if the operator had
        // cancelled the prompt.
        QTest::newRow("cancelled prompt")
            << SaoPaulo << u"SenhaEstadual"_s << OperatorEvents{{OperatorEvent::PasswordPrompt}};
    }

    // A first click opens Local; the second, for Estadual, ends at the check or at the prompt.
    // Neither may touch the open connection or the values that go with it.
    void clickEndingEarlyKeepsTheOpenConnection()
    {
        LUMEDA_REQUIRE_CLIENT(Server::Firebird);
        QFETCH(OperatorChoice, choice);
        QFETCH(QString, clearedKey);
        QFETCH(OperatorEvents, events);

        RecordingOperatorWindow window;
        InstallationConnection installation(window);
        window.choose(Local);
        QVERIFY(installation.ConectaBanco());
        const QVariant session = sessionId(installation.ZConnection1);
        // Drops what the first click recorded, so that the comparison below sees the second click
        // alone.
        window.events.clear();
        if (!clearedKey.isEmpty())
            QVERIFY(TestKeyring::clear(clearedKey));

        window.choose(choice);
        QVERIFY(!installation.ConectaBanco());
        QCOMPARE(window.events, events);
        // The same id means that the connection was not closed and opened again, which equal
        // properties alone would not show.
        QCOMPARE(sessionId(installation.ZConnection1), session);
        QCOMPARE(installation.ZConnection1.Database(), LocalDatabase);
        // An empty prefix and the Local directory show that the values of Estadual were not taken
        // over halfway, which would aim the tool at one installation's files and the other's
        // tables.
        QCOMPARE(installation.PrefixoTabela(), QString());
        QCOMPARE(installation.DiretorioDestino(), LocalDirectory);
    }

    void estadualOpensTheStateDatabase_data()
    {
        QTest::addColumn<OperatorChoice>("choice");
        QTest::addColumn<QString>("database");

        QTest::newRow("SP - 11 at 127.0.0.1") << SaoPaulo << u"pop11"_s;
        // Index 0 is the lowest that counts as a selected state, so a check for values above zero
        // would fail here.
        QTest::newRow("AC - 68 at localhost")
            << OperatorChoice{OperatorWindow::InstallEstadual, 0, u"AC - 68"_s, u"localhost"_s}
            << u"pop68"_s;
    }

    void estadualOpensTheStateDatabase()
    {
        QFETCH(OperatorChoice, choice);
        QFETCH(QString, database);

        RecordingOperatorWindow window;
        InstallationConnection installation(window);
        window.choose(choice);
        QVERIFY(installation.ConectaBanco());
        QVERIFY(window.messages().isEmpty());
        QVERIFY(window.passwordRequests.isEmpty());

        const DatabaseConnection &connection = installation.ZConnection1;
        QCOMPARE(connection.Protocol(), u"postgresql-8"_s);
        QCOMPARE(connection.HostName(), choice.serverAddress);
        QCOMPARE(connection.Port(), 5432);
        QCOMPARE(connection.Database(), database);
        QCOMPARE(connection.User(), u"lumedaweb"_s);
        QCOMPARE(installation.PrefixoTabela(), u"dblumeda."_s);
        QCOMPARE(installation.DiretorioDestino(), EstadualDirectory);
        // Over TCP to the typed host: through the local socket the server has no address.
        QCOMPARE(serverView(connection), database + u" lumedaweb 127.0.0.1 5432"_s);
    }

    // Local takes nothing from the state or the address, and its values are fixed.
    void localOpensTheFixedDatabase()
    {
        LUMEDA_REQUIRE_CLIENT(Server::Firebird);
        RecordingOperatorWindow window;
        InstallationConnection installation(window);
        // The state and the address are deliberately useless: if either found its way into the
        // connection, the open or the comparisons below would fail.
        window.choose({OperatorWindow::InstallLocal, 3, u"xx"_s, u"10.9.8.7"_s});
        QVERIFY(installation.ConectaBanco());
        QVERIFY(window.messages().isEmpty());
        QCOMPARE(window.readsOfChoices, 0);

        const DatabaseConnection &connection = installation.ZConnection1;
        QCOMPARE(connection.Protocol(), u"firebird-2.0"_s);
        // The host is empty because the address is already part of the database text, before the
        // first colon.
        QCOMPARE(connection.HostName(), QString());
        QCOMPARE(connection.Port(), 3050);
        QCOMPARE(connection.Database(), LocalDatabase);
        QCOMPARE(connection.User(), u"SYSDBA"_s);
        QCOMPARE(installation.PrefixoTabela(), QString());
        QCOMPARE(installation.DiretorioDestino(), LocalDirectory);
        QCOMPARE(serverView(connection),
                 TestServers::firebirdDatabaseFile() + u" SYSDBA TCPv4 127.0.0.1"_s);
    }

    void failedOpenReportsAndKeepsTheValues_data()
    {
        QTest::addColumn<OperatorChoice>("choice");
        QTest::addColumn<QString>("wrongPasswordKey"); // stored with a wrong password
        QTest::addColumn<int>("stoppedServer");        // a Server, or -1
        QTest::addColumn<QString>("database");

        // The column is an int and not a Server because it also has to express that no server is
        // stopped.
        const int none = -1;
        // The expected names are "pop" and whatever stands from the sixth character of the state
        // text on: "SP - 11" gives pop11, "SP - 1" gives pop1, and "SP" or an empty text gives
        // plain pop. Index 27 passes the check although its text is empty, so the failure comes
        // from the open.
        QTest::newRow("empty 28th state entry: database pop")
            << OperatorChoice{OperatorWindow::InstallEstadual, 27, QString(), u"127.0.0.1"_s}
            << QString() << none << u"pop"_s;
        // The check uses the selected entry, the database name the box's text.
        QTest::newRow("typed state text of 6 characters")
            << OperatorChoice{OperatorWindow::InstallEstadual, 25, u"SP - 1"_s, u"127.0.0.1"_s}
            << QString() << none << u"pop1"_s;
        QTest::newRow("typed state text shorter than 6")
            << OperatorChoice{OperatorWindow::InstallEstadual, 25, u"SP"_s, u"127.0.0.1"_s}
            << QString() << none << u"pop"_s;
        // Blanks are not an empty address: the check lets them pass, and the failure is reported
        // by the open instead.
        QTest::newRow("address of blanks only")
            << OperatorChoice{OperatorWindow::InstallEstadual, 25, u"SP - 11"_s, u"   "_s}
            << QString() << none << u"pop11"_s;
        QTest::newRow("no server at the address")
            << OperatorChoice{OperatorWindow::InstallEstadual, 25, u"SP - 11"_s, u"127.0.0.2"_s}
            << QString() << none << u"pop11"_s;
        QTest::newRow("Estadual, wrong password")
            << SaoPaulo << u"SenhaEstadual"_s << none << u"pop11"_s;
        QTest::newRow("Local, wrong password") << Local << u"SenhaLocal"_s << none << LocalDatabase;
        // The password in the store is the right one here, so the stopped server is the sole
        // cause.
        QTest::newRow("Estadual, server stopped")
            << SaoPaulo << QString() << int(Server::PostgreSql) << u"pop11"_s;
        QTest::newRow("Local, server stopped")
            << Local << QString() << int(Server::Firebird) << LocalDatabase;
    }

    // Whatever the cause, the operator sees one and the same message, and the object keeps the
    // database, prefix and directory of the attempt.
    void failedOpenReportsAndKeepsTheValues()
    {
        QFETCH(OperatorChoice, choice);
        QFETCH(QString, wrongPasswordKey);
        QFETCH(int, stoppedServer);
        QFETCH(QString, database);
        LUMEDA_REQUIRE_CLIENT(serverOf(choice));

        if (!wrongPasswordKey.isEmpty())
            QVERIFY(TestKeyring::store(wrongPasswordKey, u"errada"_s));
        // The optional lets the stop last to the end of the function and leaves it out for rows
        // with -1. A failing QVERIFY returns, so the destructor runs then as well.
        std::optional<TestServers::StoppedServer> stopped;
        if (stoppedServer >= 0) {
            stopped.emplace(Server(stoppedServer));
            QVERIFY(stopped->stopped());
        }

        RecordingOperatorWindow window;
        InstallationConnection installation(window);
        window.choose(choice);
        QVERIFY(!installation.ConectaBanco());
        QCOMPARE(window.messages(), QStringList{ConnectionFailed});
        QVERIFY(!installation.ZConnection1.isConnected());
        QCOMPARE(installation.ZConnection1.Database(), database);
        const bool local = choice.installType == OperatorWindow::InstallLocal;
        QCOMPARE(installation.PrefixoTabela(), local ? QString() : u"dblumeda."_s);
        QCOMPARE(installation.DiretorioDestino(), local ? LocalDirectory : EstadualDirectory);
    }

    // The failed click leaves the prefix "dblumeda." and the Estadual directory behind. The Local
    // click has to replace both, the prefix by an empty one, or statements for Local would name a
    // schema that Firebird does not have.
    void failedEstadualThenLocal()
    {
        LUMEDA_REQUIRE_CLIENT(Server::Firebird);
        RecordingOperatorWindow window;
        InstallationConnection installation(window);
        window.choose({OperatorWindow::InstallEstadual, 27, QString(), u"127.0.0.1"_s});
        QVERIFY(!installation.ConectaBanco());
        window.choose(Local);
        QVERIFY(installation.ConectaBanco());
        // The list spans both clicks, so a single message means that the second one reported
        // nothing.
        QCOMPARE(window.messages(), QStringList{ConnectionFailed});
        QCOMPARE(installation.PrefixoTabela(), QString());
        QCOMPARE(installation.DiretorioDestino(), LocalDirectory);
        QCOMPARE(serverView(installation.ZConnection1),
                 TestServers::firebirdDatabaseFile() + u" SYSDBA TCPv4 127.0.0.1"_s);
    }

    void secondClickReconnectsOnlyForOtherValues_data()
    {
        QTest::addColumn<OperatorChoice>("first");
        QTest::addColumn<OperatorChoice>("second");
        QTest::addColumn<bool>("reused");
        QTest::addColumn<QString>("view"); // the second click's session, as the server tells it

        const QString localView =
            TestServers::firebirdDatabaseFile() + u" SYSDBA TCPv4 127.0.0.1"_s;
        const QString pop11View = u"pop11 lumedaweb 127.0.0.1 5432"_s;
        // A session is reused when the values of both clicks agree; a difference in the
        // installation, the state or the address calls for a new one.
        QTest::newRow("Local twice") << Local << Local << true << localView;
        QTest::newRow("SP - 11 twice") << SaoPaulo << SaoPaulo << true << pop11View;
        QTest::newRow("Local, then Estadual") << Local << SaoPaulo << false << pop11View;
        QTest::newRow("Estadual, then Local") << SaoPaulo << Local << false << localView;
        QTest::newRow("another state")
            << SaoPaulo << Acre << false << u"pop68 lumedaweb 127.0.0.1 5432"_s;
        // Both addresses lead to the same server and database, so the view is the same as before
        // and the session id alone tells that the tool reconnected.
        QTest::newRow("another server address")
            << SaoPaulo
            << OperatorChoice{OperatorWindow::InstallEstadual, 25, u"SP - 11"_s, u"localhost"_s}
            << false << pop11View;
    }

    void secondClickReconnectsOnlyForOtherValues()
    {
        QFETCH(OperatorChoice, first);
        QFETCH(OperatorChoice, second);
        QFETCH(bool, reused);
        QFETCH(QString, view);
        LUMEDA_REQUIRE_CLIENT(serverOf(first));
        LUMEDA_REQUIRE_CLIENT(serverOf(second));

        RecordingOperatorWindow window;
        InstallationConnection installation(window);
        window.choose(first);
        QVERIFY(installation.ConectaBanco());
        // Server and id are noted now, because after the second click the connection object
        // describes the second session.
        const Server firstServer = serverOf(installation.ZConnection1);
        const QVariant firstSession = sessionId(installation.ZConnection1);
        // Without this check two invalid ids would compare as equal and pass for a reused session.
        QVERIFY(firstSession.isValid());

        window.choose(second);
        QVERIFY(installation.ConectaBanco());
        QVERIFY(window.messages().isEmpty());
        QCOMPARE(serverView(installation.ZConnection1), view);
        // The other branch polls instead of asking once, because a server may list a session for a
        // moment after its client has closed it.
        if (reused) {
            QCOMPARE(sessionId(installation.ZConnection1), firstSession);
        } else {
            // The first session was closed, not left behind.
            QTRY_VERIFY(!sessionAlive(firstServer, firstSession));
        }
    }

    // Both passwords come from init(). The change from one installation to the other makes the
    // tool look up the second key as well, again without a prompt.
    void storedPasswordIsNotAskedFor()
    {
        LUMEDA_REQUIRE_CLIENT(Server::Firebird);
        RecordingOperatorWindow window;
        InstallationConnection installation(window);
        window.choose(SaoPaulo);
        QVERIFY(installation.ConectaBanco());
        window.choose(Local);
        QVERIFY(installation.ConectaBanco());
        QVERIFY(window.passwordRequests.isEmpty());
    }

    void promptWhenNothingIsStored_data()
    {
        QTest::addColumn<OperatorChoice>("choice");
        QTest::addColumn<QString>("key");
        QTest::addColumn<QString>("prompt");
        QTest::addColumn<QString>("password");

        QTest::newRow("Local") << Local << u"SenhaLocal"_s << LocalPrompt
                               << TestServers::localPassword();
        QTest::newRow("Estadual") << SaoPaulo << u"SenhaEstadual"_s << EstadualPrompt
                                  << TestServers::estadualPassword();
    }

    void promptWhenNothingIsStored()
    {
        QFETCH(OperatorChoice, choice);
        QFETCH(QString, key);
        QFETCH(QString, prompt);
        QFETCH(QString, password);
        LUMEDA_REQUIRE_CLIENT(serverOf(choice));
        // init() has just stored the password, so the key has to be cleared again for the tool to
        // ask.
        QVERIFY(TestKeyring::clear(key));

        RecordingOperatorWindow window;
        // One answer is queued, with the box to remember it ticked. A second prompt would find
        // none left and count as cancelled, which would make the later click fail.
        window.passwordAnswers = {PasswordAnswer{password, true}};
        {
            // The block ends this object before the next one is made, so that the restarted tool
            // can have the password from the store alone.
            InstallationConnection installation(window);
            window.choose(choice);
            QVERIFY(installation.ConectaBanco());
            QVERIFY(window.messages().isEmpty());
            QCOMPARE(window.passwordRequests.size(), 1);
            QCOMPARE(window.passwordRequests[0].prompt, prompt);
            QCOMPARE(window.passwordRequests[0].cancelText, u"Cancelar"_s);
            QVERIFY(window.passwordRequests[0].offerRemember);
            QCOMPARE(TestKeyring::lookup(key), std::optional<QString>(password));
        }
        // Remembered: the next start of the tool does not ask.
        InstallationConnection restarted(window);
        QVERIFY(restarted.ConectaBanco());
        // The window's record runs on across the restart, so the count of 1 includes the click of
        // the restarted tool.
        QCOMPARE(window.passwordRequests.size(), 1);
    }

    // A password that is not to be remembered lives in the InstallationConnection: it serves later
    // clicks there, never reaches the store, and is gone with the object.
    void passwordNotToRememberLastsTheWindowsLife()
    {
        QVERIFY(TestKeyring::clear(u"SenhaEstadual"_s));
        RecordingOperatorWindow window;
        window.passwordAnswers = {PasswordAnswer{TestServers::estadualPassword(), false}};
        window.choose(SaoPaulo);
        {
            InstallationConnection installation(window);
            QVERIFY(installation.ConectaBanco());
            QCOMPARE(TestKeyring::lookup(u"SenhaEstadual"_s), std::nullopt);
            // Asked once per window, also across a reconnection to another state.
            window.choose(Acre);
            QVERIFY(installation.ConectaBanco());
            QCOMPARE(window.passwordRequests.size(), 1);
        }
        InstallationConnection restarted(window);
        QVERIFY(!restarted.ConectaBanco()); // asked again, and cancelled
        // The second request proves that the new object did not inherit the password, although
        // both use the same window.
        QCOMPARE(window.passwordRequests.size(), 2);
    }

    void mistypedPasswordIsNotKept()
    {
        LUMEDA_REQUIRE_CLIENT(Server::Firebird);
        QVERIFY(TestKeyring::clear(u"SenhaLocal"_s));
        RecordingOperatorWindow window;
        // The prompts take the answers in this order: the first click gets the wrong password, the
        // tool started again is cancelled, and the last click gets the right one.
        window.passwordAnswers = {PasswordAnswer{u"errada"_s, true}, std::nullopt,
                                  PasswordAnswer{TestServers::localPassword(), true}};
        InstallationConnection installation(window);
        window.choose(Local);
        QVERIFY(!installation.ConectaBanco());
        QCOMPARE(window.messages(), QStringList{ConnectionFailed});
        // The operator asked for the password to be remembered, yet it is absent: it may reach the
        // store only after the database has accepted it.
        QCOMPARE(TestKeyring::lookup(u"SenhaLocal"_s), std::nullopt);
        // Nor does the tool started again find it anywhere: it asks, as on a first start.
        {
            InstallationConnection startedAgain(window);
            QVERIFY(!startedAgain.ConectaBanco());
            QCOMPARE(window.passwordRequests.size(), 2);
            // The prompt comes without the sentence about the refusal, which is known to the
            // object that met it and not to a new one.
            QCOMPARE(window.passwordRequests[1].prompt, LocalPrompt);
        }

        // Back to the first object, which still knows of the refusal: it asks with the longer
        // prompt instead of trying the wrong password again, and stores the answer once the open
        // succeeds.
        QVERIFY(installation.ConectaBanco());
        QCOMPARE(window.passwordRequests.size(), 3);
        QCOMPARE(window.passwordRequests[2].prompt, Refused + LocalPrompt);
        QCOMPARE(TestKeyring::lookup(u"SenhaLocal"_s),
                 std::optional<QString>(TestServers::localPassword()));
    }

    void outOfDateStoredPasswordIsAskedFor_data()
    {
        QTest::addColumn<OperatorChoice>("choice");
        QTest::addColumn<QString>("key");
        QTest::addColumn<QString>("prompt");
        QTest::addColumn<QString>("password");
        QTest::addColumn<bool>("remember");

        // Two installations times two answers to the offer to remember give four rows.
        for (bool remember : {true, false}) {
            const char *how = remember ? "remembered" : "not remembered";
            QTest::addRow("Local, %s", how) << Local << u"SenhaLocal"_s << LocalPrompt
                                            << TestServers::localPassword() << remember;
            QTest::addRow("Estadual, %s", how) << SaoPaulo << u"SenhaEstadual"_s << EstadualPrompt
                                               << TestServers::estadualPassword() << remember;
        }
    }

    // Four clicks in a row: the outdated password from the store is refused, the prompt is
    // cancelled, the prompt is answered, and the open connection is used again. A restart then
    // shows what was left in the store.
    void outOfDateStoredPasswordIsAskedFor()
    {
        QFETCH(OperatorChoice, choice);
        QFETCH(QString, key);
        QFETCH(QString, prompt);
        QFETCH(QString, password);
        QFETCH(bool, remember);
        LUMEDA_REQUIRE_CLIENT(serverOf(choice));
        QVERIFY(TestKeyring::store(key, u"desatualizada"_s));

        RecordingOperatorWindow window;
        window.choose(choice);
        // Answers are taken by prompts, not by clicks. The first click asks nothing, so the
        // cancellation falls to the second click and the password to the third.
        window.passwordAnswers = {std::nullopt, PasswordAnswer{password, remember}};
        {
            InstallationConnection installation(window);
            // The stored password is tried, and its refusal ends the click like any failed
            // open; each later click asks once, also after a cancelled prompt.
            QVERIFY(!installation.ConectaBanco());
            QCOMPARE(window.events, OperatorEvents{OperatorEvent::message(ConnectionFailed)});
            QVERIFY(!installation.ConectaBanco());
            QVERIFY(installation.ConectaBanco());
            QVERIFY(installation.ConectaBanco());
            // Three events for four clicks: the fourth finds the connection open and leaves no
            // trace. The cancelled click adds a prompt but no message.
            QCOMPARE(window.events, (OperatorEvents{OperatorEvent::message(ConnectionFailed),
                                                    {OperatorEvent::PasswordPrompt},
                                                    {OperatorEvent::PasswordPrompt}}));
            // Both prompts mention the refusal, so cancelling the first did not make the tool
            // forget it.
            for (const PasswordRequest &request : std::as_const(window.passwordRequests)) {
                QCOMPARE(request.prompt, Refused + prompt);
                QVERIFY(request.offerRemember);
            }
            // When the answer is not to be remembered, the outdated password stays in the store:
            // it is neither replaced nor deleted.
            QCOMPARE(TestKeyring::lookup(key),
                     std::optional<QString>(remember ? password : u"desatualizada"_s));
        }

        // At the next start the store's password is tried again.
        window.events.clear();
        InstallationConnection restarted(window);
        // The outcome follows from the store: the remembered password opens the database, while
        // the outdated one is refused once more and ends in the message without a prompt.
        QCOMPARE(restarted.ConectaBanco(), remember);
        QCOMPARE(window.messages(), remember ? QStringList() : QStringList{ConnectionFailed});
    }

    void passwordChangedOnTheServerIsAskedFor_data()
    {
        QTest::addColumn<OperatorChoice>("choice");
        QTest::addColumn<OperatorChoice>("other");
        QTest::addColumn<Server>("server");
        QTest::addColumn<QString>("key");
        QTest::addColumn<QString>("prompt");

        // The second choice is the other installation; opening it in between is what closes the
        // session of the first.
        QTest::newRow("Local") << Local << SaoPaulo << Server::Firebird << u"SenhaLocal"_s
                               << LocalPrompt;
        QTest::newRow("Estadual") << SaoPaulo << Local << Server::PostgreSql << u"SenhaEstadual"_s
                                  << EstadualPrompt;
    }

    // The password changes on the server while the tool holds an open session, so the password the
    // tool knows is outdated without its having been refused yet.
    void passwordChangedOnTheServerIsAskedFor()
    {
        QFETCH(OperatorChoice, choice);
        QFETCH(OperatorChoice, other);
        QFETCH(Server, server);
        QFETCH(QString, key);
        QFETCH(QString, prompt);
        // Both rows open the Local database too.
        LUMEDA_REQUIRE_CLIENT(Server::Firebird);

        RecordingOperatorWindow window;
        InstallationConnection installation(window);
        window.choose(choice);
        QVERIFY(installation.ConectaBanco());
        TestServers::ChangedPassword changed(server);
        // The new password again holds a semicolon, a blank, a question mark and a quote, so it
        // also tests the quoting on the way from the prompt to the server.
        const QString newPassword = u"nova; senha?'%1"_s.arg(key);
        QVERIFY(changed.set(newPassword));

        // The open session outlives the change.
        QVERIFY(installation.ConectaBanco());
        // Once it was closed, the server refuses the password this window knows.
        window.choose(other);
        QVERIFY(installation.ConectaBanco());
        window.choose(choice);
        QVERIFY(!installation.ConectaBanco());
        // One message and no prompt: the known password is tried first, and only its refusal makes
        // the next click ask.
        QCOMPARE(window.events, OperatorEvents{OperatorEvent::message(ConnectionFailed)});

        // The answer is queued this late on purpose: had an earlier click asked, its prompt would
        // have been cancelled and shown up in the events.
        window.passwordAnswers = {PasswordAnswer{newPassword, true}};
        QVERIFY(installation.ConectaBanco());
        QCOMPARE(window.passwordRequests.size(), 1);
        QCOMPARE(window.passwordRequests[0].prompt, Refused + prompt);
        QCOMPARE(TestKeyring::lookup(key), std::optional<QString>(newPassword));
        // Still the one message of the refused click, so the successful one added none.
        QCOMPARE(window.messages(), QStringList{ConnectionFailed});
    }

    // One PostgreSQL server stands in for the servers of two states: before every click the
    // role gets the password of the state clicked. A change of state always opens another
    // connection, so every open meets the password of its state, as it would on two servers.
    void twoStatesWithDifferentPasswords()
    {
        TestServers::ChangedPassword serverPassword(Server::PostgreSql);
        const QString saoPaulo = TestServers::estadualPassword();
        const QString acre = u"senha do Acre"_s;
        RecordingOperatorWindow window;
        // Neither answer is to be remembered, so the store keeps the password of SP - 11 from
        // init() throughout, and the changes happen within the object.
        window.passwordAnswers = {PasswordAnswer{acre, false}, PasswordAnswer{saoPaulo, false}};
        InstallationConnection installation(window);
        // False can mean that the password could not be set on the server or that the click
        // failed. The comparison of the events further down tells them apart, since a click that
        // was refused leaves a message.
        const auto click = [&](const OperatorChoice &state, const QString &password) {
            if (!serverPassword.set(password))
                return false;
            window.choose(state);
            return installation.ConectaBanco();
        };

        QVERIFY(click(SaoPaulo, saoPaulo));  // from the store
        QVERIFY(!click(Acre, acre));         // the password of SP - 11, refused
        QVERIFY(click(Acre, acre));          // asked
        QVERIFY(!click(SaoPaulo, saoPaulo)); // the password of AC - 68, refused
        QVERIFY(click(SaoPaulo, saoPaulo));  // asked
        QCOMPARE(serverView(installation.ZConnection1), u"pop11 lumedaweb 127.0.0.1 5432"_s);
        // Five clicks leave four events: the first is silent, and after it a refusal and a prompt
        // alternate. A refused password is thus never followed by a prompt within the same click.
        QCOMPARE(window.events, (OperatorEvents{OperatorEvent::message(ConnectionFailed),
                                                {OperatorEvent::PasswordPrompt},
                                                OperatorEvent::message(ConnectionFailed),
                                                {OperatorEvent::PasswordPrompt}}));
        // value() gives an empty request when there is no second one, so the comparison fails
        // instead of reading past the end of the list.
        QCOMPARE(window.passwordRequests.value(1).prompt, Refused + EstadualPrompt);
        // The password of AC - 68 must not have replaced the stored one, although it opened a
        // database in between.
        QCOMPARE(TestKeyring::lookup(u"SenhaEstadual"_s), std::optional<QString>(saoPaulo));
    }

    // The password is obtained before any value is set: after a cancelled prompt the database and
    // the directory of a new object are still empty, and no message follows, as the operator ended
    // the click himself.
    void cancelledPromptOpensNothing()
    {
        QVERIFY(TestKeyring::clear(u"SenhaLocal"_s));
        RecordingOperatorWindow window;
        InstallationConnection installation(window);
        window.choose(Local);
        QVERIFY(!installation.ConectaBanco());
        QCOMPARE(window.events, OperatorEvents{{OperatorEvent::PasswordPrompt}});
        QCOMPARE(window.passwordRequests[0].prompt, LocalPrompt);
        QVERIFY(!installation.ZConnection1.isConnected());
        QCOMPARE(installation.ZConnection1.Database(), QString());
        QCOMPARE(installation.DiretorioDestino(), QString());
    }
};

// The window is a recording one without a screen, so an application object without the GUI is
// enough. The include after it is needed because the class with Q_OBJECT is defined in a source
// file.
QTEST_GUILESS_MAIN(TestConectaBanco)
#include "tst_conectabanco.moc"
