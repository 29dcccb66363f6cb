#include "DatabaseErrorOf.h"
#include "DirectorySnapshot.h"
#include "RecordingOperatorWindow.h"
#include "TestServers.h"
#include "TestSession.h"
#include "UpdateFixture.h"
#include "ZipFixture.h"
#include "update/UpdateRun.h"

#include <QTest>

#include <optional>

using namespace Qt::StringLiterals;
using TestServers::StoppedServer;
using TestServers::VersionRow;
using namespace UpdateFixture;

namespace {

const QString Success = u"Atualizacao LUMEDA efetuada com sucesso!!!"_s;
const QString StampFailed = u"Ocorreu um erro atualizar a versao: "_s;
const QString Kept = u"A instalacao LUMEDA foi mantida como estava."_s;
const QString SqlError = u"SQL Error: "_s;
const QList<VersionRow> Installed{{1, u"3.1"_s, u"3100"_s}, {2, u"3.1"_s, u"3100"_s}};
const QList<VersionRow> Stamped{{1, u"3.2"_s, u"3250"_s}, {2, u"3.2"_s, u"3250"_s}};
const QList<VersionRow> Newer{{1, u"3.2"_s, u"3251"_s}};

// The files of the installed release, a day older than the packages' entries.
const qint64 Old = ZipFixture::defaultTime().toSecsSinceEpoch() - 86400;
const qint64 New = ZipFixture::defaultTime().toSecsSinceEpoch();

// What the packages replace and add, and the application's directory before and after.
const QStringList Before{
    u"imagens/"_s,
    snapshotLine(u"imagens/logo.gif"_s, "logo 3.1", Old),
    snapshotLine(u"index.php"_s, "index 3.1", Old),
};
const QStringList After{
    u"imagens/"_s,
    snapshotLine(u"imagens/logo.gif"_s, "logo 3.2", New),
    snapshotLine(u"index.php"_s, "index 3.2", New),
    snapshotLine(u"lumeda.js"_s, "lumeda 3.2", New),
};

// The packages of the new release.
QByteArray lumedaPackage()
{
    return ZipFixture().file("index.php", "index 3.2").file("lumeda.js", "lumeda 3.2").build();
}

QByteArray imagePackage()
{
    return ZipFixture().file("logo.gif", "logo 3.2").build();
}

// Drive C: holding the installed release.
bool seedInstalled(const Scene &scene)
{
    const QString directory = scene.profile().directory;
    return scene.seed({{directory + u"index.php"_s, "index 3.1", Old},
                       {directory + u"imagens/logo.gif"_s, "logo 3.1", Old}});
}

} // namespace

class TestDatabaseFaults : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        QString why;
        QVERIFY2(prepareTestSession(&why), qPrintable(why));
    }

    // The server goes away while the packages are unpacked, after the version check. Back in
    // time, it takes the stamp on a new connection; still down, the stamp is reported failed
    // and every file is put back.
    void serverLostBeforeTheStamp_data()
    {
        QTest::addColumn<Profile>("profile");
        QTest::addColumn<bool>("backBeforeStamp");

        QTest::newRow("Local, server stays down") << Local << false;
        QTest::newRow("Local, server back before the stamp") << Local << true;
        QTest::newRow("Estadual, server stays down") << SaoPaulo << false;
        QTest::newRow("Estadual, server back before the stamp") << SaoPaulo << true;
    }

    void serverLostBeforeTheStamp()
    {
        QFETCH(Profile, profile);
        LUMEDA_REQUIRE_CLIENT(profile.server);
        QFETCH(bool, backBeforeStamp);
        QVERIFY(resetRows(profile, Installed));

        Scene scene(profile, lumedaPackage(), imagePackage());
        QVERIFY(scene.isValid());
        QVERIFY(seedInstalled(scene));
        RecordingOperatorWindow &window = scene.window;
        std::optional<StoppedServer> stopped;
        bool restarted = false;
        QString fault; // what went wrong inside the callback, checked after the run
        // The first call comes while "LUMEDA.zip" is unpacked, the ones at 40 or above while
        // "Image.zip" is.
        window.onPendingInput = [&] {
            if (!stopped && !restarted) {
                if (window.progressPosition() >= 40)
                    fault = u"the first wait came after LUMEDA.zip was unpacked"_s;
                stopped.emplace(profile.server);
                if (!stopped->stopped())
                    fault = u"the server could not be stopped"_s;
            } else if (stopped && backBeforeStamp && window.progressPosition() >= 40) {
                stopped.reset();
                restarted = true;
            }
        };
        {
            UpdateRun run(window);
            run.runUpdate();
        }
        window.onPendingInput = nullptr;
        QVERIFY2(fault.isEmpty(), qPrintable(fault));
        QVERIFY(stopped || restarted);
        QCOMPARE(restarted, backBeforeStamp);
        stopped.reset();
        QVERIFY(window.closed);

        if (backBeforeStamp) {
            QCOMPARE(scene.installation(), After);
            QCOMPARE(window.messages(), QStringList{Success});
            QCOMPARE(window.progressPositions().mid(window.progressPositions().size() - 2),
                     (QList<int>{42, 100}));
            QCOMPARE(rowsOf(profile), Stamped);
            return;
        }
        // Reported as a failed stamp, and never as a success.
        QCOMPARE(scene.installation(), Before);
        const QStringList messages = window.messages();
        QCOMPARE(messages.size(), 2);
        QVERIFY2(messages[0].startsWith(StampFailed + SqlError) &&
                     messages[0].size() > StampFailed.size() + SqlError.size(),
                 qPrintable(messages[0]));
        QCOMPARE(window.events.mid(window.events.size() - 4),
                 (OperatorEvents{OperatorEvent::message(messages[0]),
                                 OperatorEvent::message(Kept),
                                 {OperatorEvent::BarHidden},
                                 {OperatorEvent::Closed}}));
        QVERIFY(!window.progressPositions().contains(42));
        QVERIFY(!window.progressPositions().contains(100));
        QVERIFY(!window.progressVisible);
        QCOMPARE(rowsOf(profile), Installed);

        // The tool, started again, finishes the update.
        RecordingOperatorWindow again;
        scene.prepare(again);
        UpdateRun startedAgain(again);
        startedAgain.runUpdate();
        QCOMPARE(again.messages(), QStringList{Success});
        QVERIFY(again.closed);
        QCOMPARE(scene.installation(), After);
        QCOMPARE(rowsOf(profile), Stamped);
    }

    // An earlier click opened the connection; the server went away before this click. Back
    // again, it takes the check on a new connection in the same click; still down, the check
    // ends the click with the database's text.
    void serverLostBeforeTheCheck_data()
    {
        QTest::addColumn<Profile>("profile");
        QTest::addColumn<bool>("backBeforeClick");

        QTest::newRow("Local, server down") << Local << false;
        QTest::newRow("Local, server restarted") << Local << true;
        QTest::newRow("Estadual, server down") << SaoPaulo << false;
        QTest::newRow("Estadual, server restarted") << SaoPaulo << true;
    }

    void serverLostBeforeTheCheck()
    {
        QFETCH(Profile, profile);
        LUMEDA_REQUIRE_CLIENT(profile.server);
        QFETCH(bool, backBeforeClick);
        QVERIFY(resetRows(profile, Newer));

        Scene scene(profile, lumedaPackage(), imagePackage());
        QVERIFY(scene.isValid());
        QVERIFY(seedInstalled(scene));
        RecordingOperatorWindow &window = scene.window;
        UpdateRun run(window);
        run.runUpdate();
        QCOMPARE(window.messages(), QStringList{u"LUMEDA encontra-se atualizado!"_s});
        QVERIFY(run.connection().ZConnection1.isConnected());
        QVERIFY(resetRows(profile, Installed));
        window.events.clear();

        std::optional<StoppedServer> stopped(std::in_place, profile.server);
        QVERIFY(stopped->stopped());
        if (backBeforeClick)
            stopped.reset();

        if (!backBeforeClick) {
            // The standard error path: nothing of the update has begun and the window stays.
            const QString text = databaseErrorOf([&] { run.runUpdate(); });
            QVERIFY2(text.startsWith(SqlError) && text.size() > SqlError.size(), qPrintable(text));
            QCOMPARE(window.events, OperatorEvents());
            QCOMPARE(scene.installation(), Before);

            // The lost connection is given up: this click tries to connect again.
            QCOMPARE(databaseErrorOf([&] { run.runUpdate(); }), QString());
            QCOMPARE(
                window.events,
                (OperatorEvents{OperatorEvent::message(u"Erro ao conectar com o banco de dados"_s),
                                {OperatorEvent::DefaultCursor}}));
            QCOMPARE(scene.installation(), Before);
            window.events.clear();
            stopped.reset();
            QCOMPARE(rowsOf(profile), Installed);
        }

        QCOMPARE(databaseErrorOf([&] { run.runUpdate(); }), QString());
        QCOMPARE(window.messages(), QStringList{Success});
        QVERIFY(window.closed);
        QCOMPARE(scene.installation(), After);
        QCOMPARE(rowsOf(profile), Stamped);
    }
};

QTEST_GUILESS_MAIN(TestDatabaseFaults)
#include "tst_databasefaults.moc"
