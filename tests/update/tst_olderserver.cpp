/*
 * Runs one whole Local update against Firebird for each of two server set-ups. Each row switches
 * the server, puts the version row back to 3.1, builds both packages and lets an update run work
 * on them. The outcome is then read from the messages, the version row and the files on disk.
 * Last, the update's own connection is asked how it logged in, which shows that the set-up really
 * was in force.
 */
#include "DirectorySnapshot.h"
#include "RecordingOperatorWindow.h"
#include "TestServers.h"
#include "TestSession.h"
#include "UpdateFixture.h"
#include "ZipFixture.h"
#include "update/UpdateRun.h"

#include <QTest>

using namespace Qt::StringLiterals;
using TestServers::FirebirdSetUp;
using TestServers::VersionRow;
using namespace UpdateFixture;

// A Local update against a Firebird server set up as an installation may still have it: the
// Firebird 3 client speaks the legacy authentication and an unencrypted wire too.
class TestOlderServer : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        QString why;
        QVERIFY2(prepareTestSession(&why), qPrintable(why));
    }

    // Runs after each row, a failed one included, so the legacy set-up does not outlive its row.
    void cleanup() { QVERIFY(TestServers::setUpFirebird(FirebirdSetUp::Current)); }

    void localUpdate_data()
    {
        QTest::addColumn<FirebirdSetUp>("setUp");
        QTest::addColumn<QVariantList>("session"); // authentication, wire encrypted

        QTest::newRow("Firebird 3's own: Srp, the wire encrypted")
            << FirebirdSetUp::Current << QVariantList{u"Srp"_s, u"TRUE"_s};
        QTest::newRow("an older server's: legacy authentication, the wire in the clear")
            << FirebirdSetUp::Legacy << QVariantList{u"Legacy_Auth"_s, u"FALSE"_s};
    }

    void localUpdate()
    {
        QFETCH(FirebirdSetUp, setUp);
        QFETCH(QVariantList, session);
        LUMEDA_REQUIRE_CLIENT(TestServers::Server::Firebird);
        // Must come before the update connects: authentication and encryption are settled when a
        // connection opens.
        QVERIFY(TestServers::setUpFirebird(setUp));
        QVERIFY(resetRows(Local, {{1, u"3.1"_s, u"3100"_s}}));

        Scene scene(Local, ZipFixture().file("index.php", "index 3.2").build(),
                    ZipFixture().file("logo.gif", "logo 3.2").build());
        QVERIFY(scene.isValid());
        UpdateRun run(scene.window);
        run.runUpdate();

        QCOMPARE(scene.window.messages(),
                 QStringList{u"Atualizacao LUMEDA efetuada com sucesso!!!"_s});
        QCOMPARE(rowsOf(Local), (QList<VersionRow>{{1, u"3.2"_s, u"3250"_s}}));
        // Unpacked files carry the time of their package entry, not the time of the run.
        const qint64 packed = ZipFixture::defaultTime().toSecsSinceEpoch();
        QCOMPARE(
            scene.installation(),
            (QStringList{u"imagens/"_s, snapshotLine(u"imagens/logo.gif"_s, "logo 3.2", packed),
                         snapshotLine(u"index.php"_s, "index 3.2", packed)}));
        // Needs the run still alive with its connection open. The filter on current_connection
        // leaves one row, that of the session that did the update.
        QCOMPARE(TestServers::selectThrough(
                     run.connection().ZConnection1,
                     u"select trim(mon$auth_method), "
                     "rdb$get_context('SYSTEM', 'WIRE_ENCRYPTED') from mon$attachments "
                     "where mon$attachment_id = current_connection"_s),
                 session);
    }
};

QTEST_GUILESS_MAIN(TestOlderServer)
#include "tst_olderserver.moc"
