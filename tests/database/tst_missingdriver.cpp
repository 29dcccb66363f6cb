/*
 * Points Qt's plugin search at an empty temporary folder and checks that opening a connection with
 * either protocol ends in the driver error. The search path belongs to the whole process, so it is
 * set once, before the first connection is made.
 */
#include "DatabaseErrorOf.h"
#include "database/DatabaseConnection.h"

#include <QCoreApplication>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

using namespace Qt::StringLiterals;

// With no plugin folder to load them from, neither driver nor its client library can load:
// the open request fails like any other.
class TestMissingDriver : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        QVERIFY(m_noPlugins.isValid());
        QCoreApplication::setLibraryPaths({m_noPlugins.path()});
    }

    void openFailsWithAnError_data()
    {
        QTest::addColumn<QString>("protocol");
        QTest::addColumn<QString>("driver");
        QTest::newRow("firebird") << u"firebird-2.0"_s << u"QIBASE"_s;
        QTest::newRow("postgresql") << u"postgresql-8"_s << u"QPSQL"_s;
    }

    void openFailsWithAnError()
    {
        QFETCH(QString, protocol);
        QFETCH(QString, driver);
        // A message announced here but never printed fails the test, so these calls also prove
        // which driver each protocol asks for.
        QTest::ignoreMessage(QtWarningMsg,
                             qPrintable(u"QSqlDatabase: %1 driver not loaded"_s.arg(driver)));
        QTest::ignoreMessage(QtWarningMsg,
                             QRegularExpression(u"^QSqlDatabase: available drivers:"_s));

        DatabaseConnection connection;
        connection.setProtocol(protocol);
        connection.setDatabase(u"pop11"_s);
        const QString text = databaseErrorOf([&] { connection.connect(); });
        QCOMPARE(text, u"SQL Error: Driver not loaded"_s);
        QVERIFY(!connection.isConnected());
    }

private:
    // A member because the folder is deleted with this object, and the search path must name it
    // during all the rows.
    QTemporaryDir m_noPlugins;
};

QTEST_GUILESS_MAIN(TestMissingDriver)
#include "tst_missingdriver.moc"
