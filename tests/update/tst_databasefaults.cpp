#include "DatabaseErrorOf.h"
#include "DirectorySnapshot.h"
#include "RecordingOperatorWindow.h"
#include "TestServers.h"
#include "TestSession.h"
#include "ZipFixture.h"
#include "update/UpdateRun.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <optional>

using namespace Qt::StringLiterals;
using TestServers::AdminSession;
using TestServers::Server;
using TestServers::StoppedServer;
using TestServers::VersionRow;

namespace {

const QString Success = u"Atualizacao LUMEDA efetuada com sucesso!!!"_s;
const QString StampFailed = u"Ocorreu um erro atualizar a versao: "_s;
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

QString databaseOf(Server server)
{
    return server == Server::Firebird ? QString() : u"pop11"_s;
}

// The packages beside the executable and drive C: holding the installed application.
class Scene
{
public:
    explicit Scene(Server server)
        : m_server(server),
          m_application(m_root.filePath(server == Server::Firebird
                                            ? u"drive/inetpub/wwwroot/lumeda_local"_s
                                            : u"drive/inetpub/wwwroot/lumeda_estado"_s))
    {
        qputenv("LUMEDA_DRIVE_C", QFile::encodeName(m_root.filePath(u"drive"_s)));
        QDir().mkpath(m_application + u"/imagens"_s);
        QDir().mkpath(m_root.filePath(u"exe"_s));
        write(m_application + u"/index.php"_s, "index 3.1", Old);
        write(m_application + u"/imagens/logo.gif"_s, "logo 3.1", Old);
        write(m_root.filePath(u"exe/LUMEDA.zip"_s),
              ZipFixture().file("index.php", "index 3.2").file("lumeda.js", "lumeda 3.2").build());
        write(m_root.filePath(u"exe/Image.zip"_s),
              ZipFixture().file("logo.gif", "logo 3.2").build());
    }

    // The operator's choices for this installation, and the executable's directory.
    void prepare(RecordingOperatorWindow &window) const
    {
        window.exeDirectory = m_root.filePath(u"exe/"_s);
        if (m_server == Server::Firebird) {
            window.chosenInstallType = OperatorWindow::InstallLocal;
        } else {
            window.chosenInstallType = OperatorWindow::InstallEstadual;
            window.chosenStateIndex = 25;
            window.chosenStateText = u"SP - 11"_s;
            window.chosenServerAddress = u"127.0.0.1"_s;
        }
    }

    QStringList application() const { return snapshotOf(m_application); }

private:
    static void write(const QString &path, const QByteArray &contents, qint64 modified = New)
    {
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(contents);
        QVERIFY(file.flush());
        QVERIFY(file.setFileTime(QDateTime::fromSecsSinceEpoch(modified),
                                 QFileDevice::FileModificationTime));
    }

    Server m_server;
    QTemporaryDir m_root;
    QString m_application;
};

bool resetVersionRows(Server server, const QList<VersionRow> &rows)
{
    return AdminSession(server, databaseOf(server)).resetVersionRows(rows);
}

QList<VersionRow> versionRows(Server server)
{
    return AdminSession(server, databaseOf(server)).versionRows();
}

// The tool, started again, finishes the update.
void expectRunToFinish(Server server, const Scene &scene)
{
    RecordingOperatorWindow window;
    scene.prepare(window);
    UpdateRun run(window);
    run.runUpdate();
    QCOMPARE(window.messages(), QStringList{Success});
    QVERIFY(window.closed);
    QCOMPARE(scene.application(), After);
    QCOMPARE(versionRows(server), Stamped);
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
    // time, it takes the stamp on a new connection; still down, the stamp is reported failed.
    void serverLostBeforeTheStamp_data()
    {
        QTest::addColumn<Server>("server");
        QTest::addColumn<bool>("backBeforeStamp");

        QTest::newRow("Local, server stays down") << Server::Firebird << false;
        QTest::newRow("Local, server back before the stamp") << Server::Firebird << true;
        QTest::newRow("Estadual, server stays down") << Server::PostgreSql << false;
        QTest::newRow("Estadual, server back before the stamp") << Server::PostgreSql << true;
    }

    void serverLostBeforeTheStamp()
    {
        QFETCH(Server, server);
        QFETCH(bool, backBeforeStamp);
        QVERIFY(resetVersionRows(server, Installed));

        const Scene scene(server);
        RecordingOperatorWindow window;
        scene.prepare(window);
        std::optional<StoppedServer> stopped;
        bool restarted = false;
        // The first call comes while "LUMEDA.zip" is unpacked, the ones at 40 or above while
        // "Image.zip" is.
        window.onPendingInput = [&] {
            if (!stopped && !restarted) {
                QVERIFY(window.progressPosition() < 40);
                stopped.emplace(server);
                QVERIFY(stopped->stopped());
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
        QVERIFY(stopped || restarted);
        QCOMPARE(restarted, backBeforeStamp);
        stopped.reset();
        QVERIFY(window.closed);
        QCOMPARE(scene.application(), After);

        if (backBeforeStamp) {
            QCOMPARE(window.messages(), QStringList{Success});
            QCOMPARE(window.progressPositions().mid(window.progressPositions().size() - 2),
                     (QList<int>{42, 100}));
            QCOMPARE(versionRows(server), Stamped);
            return;
        }
        // Reported as a failed stamp, and never as a success.
        const QStringList messages = window.messages();
        QCOMPARE(messages.size(), 1);
        QVERIFY2(messages[0].startsWith(StampFailed + SqlError) &&
                     messages[0].size() > StampFailed.size() + SqlError.size(),
                 qPrintable(messages[0]));
        QCOMPARE(window.events.mid(window.events.size() - 3),
                 (OperatorEvents{OperatorEvent::message(messages[0]),
                                 {OperatorEvent::BarHidden},
                                 {OperatorEvent::Closed}}));
        QVERIFY(!window.progressPositions().contains(42));
        QVERIFY(!window.progressPositions().contains(100));
        QVERIFY(!window.progressVisible);
        QCOMPARE(versionRows(server), Installed);
        expectRunToFinish(server, scene);
    }

    // An earlier click opened the connection; the server went away before this click. Back
    // again, it takes the check on a new connection in the same click; still down, the check
    // ends the click with the database's text.
    void serverLostBeforeTheCheck_data()
    {
        QTest::addColumn<Server>("server");
        QTest::addColumn<bool>("backBeforeClick");

        QTest::newRow("Local, server down") << Server::Firebird << false;
        QTest::newRow("Local, server restarted") << Server::Firebird << true;
        QTest::newRow("Estadual, server down") << Server::PostgreSql << false;
        QTest::newRow("Estadual, server restarted") << Server::PostgreSql << true;
    }

    void serverLostBeforeTheCheck()
    {
        QFETCH(Server, server);
        QFETCH(bool, backBeforeClick);
        QVERIFY(resetVersionRows(server, Newer));

        const Scene scene(server);
        RecordingOperatorWindow window;
        scene.prepare(window);
        UpdateRun run(window);
        run.runUpdate();
        QCOMPARE(window.messages(), QStringList{u"LUMEDA encontra-se atualizado!"_s});
        QVERIFY(run.connection().ZConnection1.isConnected());
        QVERIFY(resetVersionRows(server, Installed));
        window.events.clear();

        std::optional<StoppedServer> stopped(std::in_place, server);
        QVERIFY(stopped->stopped());
        if (backBeforeClick)
            stopped.reset();

        if (!backBeforeClick) {
            // The standard error path: nothing of the update has begun and the window stays.
            const QString text = databaseErrorOf([&] { run.runUpdate(); });
            QVERIFY2(text.startsWith(SqlError) && text.size() > SqlError.size(), qPrintable(text));
            QCOMPARE(window.events, OperatorEvents());
            QCOMPARE(scene.application(), Before);

            // The lost connection is given up: this click tries to connect again.
            QCOMPARE(databaseErrorOf([&] { run.runUpdate(); }), QString());
            QCOMPARE(
                window.events,
                (OperatorEvents{OperatorEvent::message(u"Erro ao conectar com o banco de dados"_s),
                                {OperatorEvent::DefaultCursor}}));
            QCOMPARE(scene.application(), Before);
            window.events.clear();
            stopped.reset();
            QCOMPARE(versionRows(server), Installed);
        }

        QCOMPARE(databaseErrorOf([&] { run.runUpdate(); }), QString());
        QCOMPARE(window.messages(), QStringList{Success});
        QVERIFY(window.closed);
        QCOMPARE(scene.application(), After);
        QCOMPARE(versionRows(server), Stamped);
    }
};

QTEST_GUILESS_MAIN(TestDatabaseFaults)
#include "tst_databasefaults.moc"
