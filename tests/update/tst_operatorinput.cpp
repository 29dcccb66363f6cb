/*
 * Feeds awkward state texts and server addresses to an update run and checks, in PostgreSQL's own
 * log, what reached the server. The set-up turns on session logging for the whole server and
 * creates the trap databases; the clean-up undoes both. Each row notes the end of the log, runs
 * the update, then compares the operator's events, the new log lines and the version rows. The
 * installed version is newer than the update's, so even a row that connects stops at the version
 * check and changes nothing.
 */
#include "DatabaseErrorOf.h"
#include "RecordingOperatorWindow.h"
#include "TestServers.h"
#include "TestSession.h"
#include "update/UpdateRun.h"

#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

using namespace Qt::StringLiterals;
using TestServers::AdminSession;
using TestServers::Server;
using TestServers::VersionRow;

namespace {

// What the server logs of every client session, in a form the tests read line by line:
// "<user|database|host> message".
const QStringList SessionLogging{
    u"log_connections = on"_s,
    u"log_statement = 'all'"_s,
    u"log_line_prefix = '%q<%u|%d|%h> '"_s,
};

// Databases that an operator's text would reach if it were cut, trimmed or read as part of
// the connection's parameters instead of travelling as the database name.
const QStringList TrapDatabases{u"pop"_s, u"pop1"_s};

// What the PostgreSQL server logs from now on for client sessions.
class SessionLog
{
public:
    // Starts at the end of the file, so what the server wrote earlier is skipped. Build it after
    // the row's preparation and before the run.
    SessionLog() : m_file(TestServers::value(u"POSTGRESQL_LOG"_s))
    {
        if (!m_file.open(QIODevice::ReadOnly | QIODevice::Text))
            qWarning("%s: %s", qPrintable(m_file.fileName()), qPrintable(m_file.errorString()));
        m_file.seek(m_file.size());
    }

    // False, with a warning, when the log cannot be read: no line would then be seen at all.
    bool isOpen() const { return m_file.isOpen(); }

    // Lines of client sessions only, without what changes from run to run: ports and the
    // place of the server's files.
    QStringList lines()
    {
        static const QRegularExpression varying(u" port=\\d+| \\(\\S*pg_hba\\.conf:\\d+\\)"_s);
        QStringList result;
        // Reading goes on from where the last call stopped, so a second call returns only newer
        // lines. The %q in the prefix ends it for processes without a session, so their lines lack
        // the "<" and are dropped, as are continuation lines of a longer entry.
        while (!m_file.atEnd()) {
            QString line = QString::fromUtf8(m_file.readLine()).chopped(1);
            if (line.startsWith(u'<'))
                result.append(line.remove(varying));
        }
        return result;
    }

private:
    QFile m_file;
};

// A session of the tool that reached the server at 127.0.0.1 and logged in as lumedaweb,
// asking for this database.
QStringList loggedIn(const QString &database)
{
    // The first line says [unknown] because the server logs the connection before it has read the
    // user and database names from the client.
    const QString session = u"<lumedaweb|%1|127.0.0.1> LOG:  "_s.arg(database);
    return {u"<[unknown]|[unknown]|127.0.0.1> LOG:  connection received: host=127.0.0.1"_s,
            session + u"connection authenticated: identity=\"lumedaweb\" method=scram-sha-256"_s,
            session + u"connection authorized: user=lumedaweb database="_s + database};
}

// PostgreSQL checks the password before it looks for the database, so the refusal follows a
// complete login. The name in it is the one the server received, blanks and quotes included.
QStringList refused(const QString &database)
{
    return loggedIn(database)
           << u"<lumedaweb|%1|127.0.0.1> FATAL:  database \"%1\" does not exist"_s.arg(database);
}

// A session on pop11 that ran what the driver runs at connect, the version check and
// nothing else.
QStringList checkedPop11()
{
    // The order matters, as the whole list is compared: one statement more, fewer or elsewhere
    // fails the row.
    QStringList lines = loggedIn(u"pop11"_s);
    for (const QString &statement :
         {u"SELECT version()"_s, u"SELECT '\\\\' x"_s, u"SET CLIENT_ENCODING TO 'UNICODE'"_s,
          u"SET DATESTYLE TO 'ISO'"_s, u"SET bytea_output TO escape"_s,
          u"select * from dblumeda.TB_CONFIGURACAO_MICRO where NU_VERSAO_PATCH > '3250'"_s})
        lines.append(u"<lumedaweb|pop11|127.0.0.1> LOG:  statement: "_s + statement);
    return lines;
}

// Fills up with "x" to the given length: "SP - 11" has 7 characters, so 200 adds 193. A text
// already that long comes back unchanged.
QString padded(const QString &text, int length)
{
    return text + QString(length - text.size(), u'x');
}

} // namespace

// The log covers each client session of the server, so another client working on it during a run
// would add lines and fail the row.
class TestOperatorInput : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        QString why;
        QVERIFY2(prepareTestSession(&why), qPrintable(why));

        AdminSession admin(Server::PostgreSql, u"postgres"_s);
        // One statement per call, since PostgreSQL refuses "alter system" inside a transaction
        // block; the same holds for creating and dropping databases.
        for (const QString &setting : SessionLogging)
            QVERIFY(admin.exec(u"alter system set "_s + setting));
        // The call only signals the server and returns before the settings are in force, hence the
        // polling with new sessions at the end.
        QVERIFY(admin.exec(u"select pg_reload_conf()"_s));
        for (const QString &database : TrapDatabases) {
            // Clears what an interrupted run may have left. With lumedaweb as owner, a text cut
            // down to "pop1" would open a session there instead of being refused.
            QVERIFY(admin.exec(u"drop database if exists \"%1\""_s.arg(database)));
            QVERIFY(admin.exec(u"create database \"%1\" owner lumedaweb"_s.arg(database)));
        }
        // Sessions started after the reload follow the new settings.
        QTRY_COMPARE(AdminSession(Server::PostgreSql, u"postgres"_s)
                         .value(u"select current_setting('log_connections')"_s)
                         .toString(),
                     u"on"_s);
    }

    void cleanupTestCase()
    {
        // Results are not checked here, so a failed step does not keep the later ones from being
        // tried.
        AdminSession admin(Server::PostgreSql, u"postgres"_s);
        for (const QString &database : TrapDatabases)
            admin.exec(u"drop database if exists \"%1\" with (force)"_s.arg(database));
        // Takes the name before the first blank: "log_statement = 'all'" gives "log_statement".
        for (const QString &setting : SessionLogging)
            admin.exec(u"alter system reset "_s + setting.section(u' ', 0, 0));
        admin.exec(u"select pg_reload_conf()"_s);
    }

    void typedTextsTravelAsValues_data()
    {
        QTest::addColumn<int>("stateIndex");
        QTest::addColumn<QString>("stateText");
        QTest::addColumn<QString>("serverAddress");
        QTest::addColumn<QString>("message");
        QTest::addColumn<QStringList>("serverLog");

        const QString notConnected = u"Erro ao conectar com o banco de dados"_s;
        const QString current = u"LUMEDA encontra-se atualizado!"_s;
        const QString address = u"127.0.0.1"_s;
        // An empty list expects that no client session reached the server at all.
        const QStringList nothing;

        // The state text: its characters 6 and 7 name the database, whatever they are.
        QTest::newRow("state, quote")
            << 25 << u"SP - '1"_s << address << notConnected << refused(u"pop'1"_s);
        QTest::newRow("state, backslash and quote")
            << 25 << u"SP - \\'"_s << address << notConnected << refused(u"pop\\'"_s);
        QTest::newRow("state, semicolon")
            << 25 << u"SP - 1;"_s << address << notConnected << refused(u"pop1;"_s);
        QTest::newRow("state, trailing blank")
            << 25 << u"SP - 1 "_s << address << notConnected << refused(u"pop1 "_s);
        // Characters 6 and 7 are blanks too, so the name keeps both of them after "pop".
        QTest::newRow("state, only blanks")
            << 25 << u"       "_s << address << notConnected << refused(u"pop  "_s);
        QTest::newRow("state, non-ASCII")
            << 25 << u"SP - çã"_s << address << notConnected << refused(u"popçã"_s);
        // A QString counts UTF-16 units, so character 7 is the first half of a surrogate pair.
        // Alone it has no UTF-8 form and is sent as U+FFFD.
        QTest::newRow("state, half of a character outside the BMP")
            << 25 << u"SP - 1\U0001F600"_s << address << notConnected << refused(u"pop1\uFFFD"_s);
        QTest::newRow("state, 200 characters")
            << 25 << padded(u"SP - 11"_s, 200) << address << current << checkedPop11();
        // Only the "11" is taken from the text, so the session is the same as for a plain "SP -
        // 11" and the rest shows up in no statement.
        QTest::newRow("state, SQL after the number")
            << 25 << padded(u"SP - 11'; drop table dblumeda.TB_CONFIGURACAO_MICRO; --"_s, 200)
            << address << current << checkedPop11();
        QTest::newRow("state, non-ASCII around the number")
            << 25 << u"ÇÃ - 11 ção"_s << address << current << checkedPop11();
        // The text alone would lead to pop11; the missing index ends the run before any
        // connection.
        QTest::newRow("state typed, none picked")
            << -1 << u"SP - 11"_s << address
            << u"Favor informar todos os dados da configuracao Estadual!"_s << nothing;

        // The server address is the host, and nothing but the host.
        const QString sp = u"SP - 11"_s;
        const QList<std::pair<const char *, QString>> addresses = {
            {"address, blanks", u"   "_s},
            {"address, a name that does not resolve", u"servidor-lumeda.invalid"_s},
            {"address with a port", u"127.0.0.1:5432"_s},
            {"address, 200 characters", padded(u"127.0.0.1"_s, 200)},
            {"address, non-ASCII", u"servidor-ção"_s},
            {"address, quotes around a parameter", u"127.0.0.1' dbname='pop68"_s},
            {"address, escaped quote", u"127.0.0.1\\' dbname=\\'pop68"_s},
            {"address, parameter after a blank", u"127.0.0.1 dbname=pop68"_s},
            {"address, parameter after a semicolon", u"127.0.0.1;application_name=trap"_s},
            {"address, host= before it", u"host=127.0.0.1"_s},
            {"address, server options", u"127.0.0.1 options='-c search_path=public'"_s},
            {"address, a connection URI", u"postgresql://lumeda_admin@127.0.0.1:5432/pop68"_s},
        };
        for (const auto &[name, text] : addresses)
            QTest::newRow(name) << 25 << sp << text << notConnected << nothing;
    }

    void typedTextsTravelAsValues()
    {
        QFETCH(int, stateIndex);
        QFETCH(QString, stateText);
        QFETCH(QString, serverAddress);
        QFETCH(QString, message);
        QFETCH(QStringList, serverLog);

        // The check looks for a patch above '3250', so 3251 makes a connected run report that it
        // is up to date.
        const QList<VersionRow> newer{{1, u"3.2"_s, u"3251"_s}};
        QVERIFY(AdminSession(Server::PostgreSql, u"pop11"_s).resetVersionRows(newer));
        QTemporaryDir drive;
        qputenv("LUMEDA_DRIVE_C", QFile::encodeName(drive.path()));

        RecordingOperatorWindow window;
        window.exeDirectory = drive.filePath(u"exe/"_s);
        window.chosenInstallType = OperatorWindow::InstallEstadual;
        window.chosenStateIndex = stateIndex;
        window.chosenStateText = stateText;
        window.chosenServerAddress = serverAddress;
        // Opened after the version rows are reset, because that session's statements are logged as
        // well.
        SessionLog log;
        QVERIFY(log.isOpen());
        {
            UpdateRun run(window);
            // An empty text means that no database error escaped: a failed connection has to end
            // as a message to the operator.
            QCOMPARE(databaseErrorOf([&] { run.runUpdate(); }), QString());
        }
        // The whole event list is compared, so a password prompt, a progress step or a closed
        // window would fail the row.
        QCOMPARE(window.events,
                 (OperatorEvents{OperatorEvent::message(message), {OperatorEvent::DefaultCursor}}));
        // Read before the next admin session opens, whose own lines would otherwise be counted as
        // the tool's.
        QCOMPARE(log.lines(), serverLog);
        QCOMPARE(AdminSession(Server::PostgreSql, u"pop11"_s).versionRows(), newer);
    }
};

QTEST_GUILESS_MAIN(TestOperatorInput)
#include "tst_operatorinput.moc"
