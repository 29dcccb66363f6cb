#include "DatabaseErrorOf.h"
#include "database/DatabaseConnection.h"

#include <QElapsedTimer>
#include <QTcpServer>
#include <QTest>

using namespace Qt::StringLiterals;

// A PostgreSQL server that accepts the connection and never answers must not hold the tool
// forever: the open request gives up after 30 s.
class TestConnectTimeout : public QObject
{
    Q_OBJECT

private slots:
    void silentServerIsGivenUp()
    {
        // The system accepts connections on a listening socket without anyone answering.
        QTcpServer silent;
        QVERIFY(silent.listen(QHostAddress::LocalHost));

        DatabaseConnection connection;
        connection.setProtocol(u"postgresql-8"_s);
        connection.setHostName(u"127.0.0.1"_s);
        connection.setPort(silent.serverPort());
        connection.setDatabase(u"pop11"_s);
        connection.setUser(u"lumedaweb"_s);
        connection.setPassword(u"senha"_s);

        QElapsedTimer clock;
        clock.start();
        const QString text = databaseErrorOf([&] { connection.connect(); });
        QVERIFY2(text.startsWith(u"SQL Error: "_s), qPrintable(text));
        QVERIFY(!connection.isConnected());
        // Given up by the time-out, not refused.
        QVERIFY2(clock.elapsed() >= 29000, qPrintable(text));
    }
};

QTEST_GUILESS_MAIN(TestConnectTimeout)
#include "tst_connecttimeout.moc"
