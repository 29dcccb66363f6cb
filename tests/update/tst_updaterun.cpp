/*
 * Runs the complete update against the test database servers and a scene on disk, then compares
 * what the operator window recorded, which files are on the drive and which rows the version table
 * holds. A typical case sets the table's rows, builds a Scene with two packages, perhaps puts an
 * older release or an obstacle in place, and calls runUpdate once. stepsOf reduces the recorded
 * events to a list that can be compared with the expected one, and nextRunProblem repeats the run
 * after an obstacle is gone. The order matters: rows and installed files have to be in place
 * before the run, and a lock or block has to be released before the repeated run. The servers are
 * shared between cases, so cleanupTestCase puts the initial rows back at the end.
 */
#include "DatabaseErrorOf.h"
#include "DirectorySnapshot.h"
#include "Privileges.h"
#include "RecordingOperatorWindow.h"
#include "TestServers.h"
#include "TestSession.h"
#include "Unreplaceable.h"
#include "UpdateFixture.h"
#include "ZipFixture.h"
#include "update/UpdateRun.h"

#include <QFileInfo>
#include <QTest>
#include <QTimeZone>

#include <memory>
#include <optional>

using namespace Qt::StringLiterals;
using TestServers::AdminSession;
using TestServers::Server;
using TestServers::VersionRow;
using namespace UpdateFixture;
using Lock = Unreplaceable::Lock;

namespace {

const qint64 T0 = ZipFixture::defaultTime().toSecsSinceEpoch();
// One day is 86400 seconds. Files seeded with this time are older than index.php in the package,
// which carries T0 unless a case passes another time.
const qint64 DayBefore = T0 - 86400;

// These texts are compared character by character with what the window recorded, so accents and
// their absence must match the run's own wording exactly.
const QString UpToDate = u"LUMEDA encontra-se atualizado!"_s;
const QString Success = u"Atualizacao LUMEDA efetuada com sucesso!!!"_s;
const QString UnpackFailed = u"Erro ao extrair os arquivos!"_s;
// A prefix only: the database's error follows the colon, which is why stepsOf matches its own
// texts with startsWith and not by equality.
const QString StampFailed = u"Ocorreu um erro atualizar a versao: "_s;
const QString Kept = u"A instalacao LUMEDA foi mantida como estava."_s;
const QString Lumeda = u"LUMEDA.zip"_s;
const QString Image = u"Image.zip"_s;

// What the test servers start with.
const QList<VersionRow> InitialRows{{1, u"3.1"_s, u"3100"_s}};

// Gives the rows expected after a successful stamp. The list is taken by value, so the caller's
// rows stay as they were. Ids and the number of rows do not change: {7, "3.2", "3249"} becomes {7,
// "3.2", "3250"}, and an empty list stays empty, because a stamp updates rows and adds none.
QList<VersionRow> stamped(QList<VersionRow> rows)
{
    for (VersionRow &row : rows) {
        row.version = u"3.2"_s;
        row.patch = u"3250"_s;
    }
    return rows;
}

const QByteArray IndexPage = "<?php require 'config.php'; ?>\n";
const QByteArray Config = "<?php $versao = '3.2.5.0'; ?>\n";
// The length 13 is passed explicitly because the data holds zero bytes: read as a C string it
// would end after 7 bytes. Repeated 20 times it gives 260 bytes.
const QByteArray Logo = QByteArray("GIF89a\x01\x00\x01\x00\x80\x00\x00", 13).repeated(20);

// Its folder is not recreated: the run unpacks every file directly into the target.
QByteArray lumedaPackage(const QByteArray &index = IndexPage, qint64 indexTime = T0)
{
    ZipFixture zip;
    // Only index.php takes its contents and time from the parameters, so a case can deliver a
    // second package that differs in that one file. The time is built in UTC, so its date and hour
    // fields do not depend on the time zone of the machine.
    zip.file("index.php", index, QDateTime::fromSecsSinceEpoch(indexTime, QTimeZone::utc()))
        .folder("sistema/")
        .file("sistema/config.php", Config);
    return zip.build();
}

QByteArray imagePackage()
{
    ZipFixture zip;
    // Stored without compression, so the two packages together do not rely on a single compression
    // method.
    zip.add({.name = "logo.gif", .data = Logo, .method = FixtureEntry::Method::Stored});
    return zip.build();
}

QList<DriveFile> applicationFiles(const Profile &profile)
{
    // config.php is expected beside index.php although its entry is named "sistema/config.php".
    // Keep these contents in step with lumedaPackage, since the cases compare the whole drive with
    // them.
    return {{profile.directory + u"index.php"_s, IndexPage},
            {profile.directory + u"config.php"_s, Config}};
}

DriveFile pictureFile(const Profile &profile)
{
    // The entry is plain "logo.gif"; the folder "imagens" comes from the target of "Image.zip",
    // not from the archive.
    return {profile.directory + u"imagens/logo.gif"_s, Logo};
}

// An installation of the previous release, older than every file of the packages.
QList<DriveFile> previousRelease(const Profile &profile)
{
    return {{profile.directory + u"index.php"_s, "versao 3.1", DayBefore},
            {profile.directory + u"imagens/logo.gif"_s, "logo 3.1", DayBefore}};
}

// The recorded events in a form the cases can spell out.
const OperatorEvent Shown{OperatorEvent::BarShown};
const OperatorEvent Hidden{OperatorEvent::BarHidden};
const OperatorEvent Busy{OperatorEvent::BusyCursor};
const OperatorEvent Restored{OperatorEvent::CursorRestored};
// Distinct from Restored: the expected lists have a Restored directly after each Busy, while
// DefaultCursor ends a run that stopped before the bar was shown.
const OperatorEvent DefaultCursor{OperatorEvent::DefaultCursor};
const OperatorEvent Closed{OperatorEvent::Closed};

OperatorEvent at(int position)
{
    return OperatorEvent::progress(position);
}

OperatorEvent message(const QString &text)
{
    return OperatorEvent::message(text);
}

// A box of the archive component about that package: its wording is the component's own.
OperatorEvent box(const QString &package)
{
    // Expected lists and stepsOf both build the placeholder here, so two boxes about the same
    // package compare equal whatever they say. A case that cares about the wording has to read
    // window.messages() as well.
    return OperatorEvent::message(u"<a box of the archive component about %1>"_s.arg(package));
}

// "LUMEDA.zip" named and its target set, unpacked and "Image.zip" named, both unpacked and
// the version stamped.
const OperatorEvents SuccessEvents = OperatorEvents{Shown, at(10), Busy, Restored, at(20), at(30)} +
                                     OperatorEvents{at(40), Busy, Restored} +
                                     OperatorEvents{at(42), at(100), message(Success), Closed};

// The events of a run, with the archive component's boxes named by their package and the
// bar's moves while "LUMEDA.zip" is written left out: those must stay from 30 to 39 and never
// go back, which *fault tells otherwise.
OperatorEvents stepsOf(const RecordingOperatorWindow &window, const QString &exe, QString *fault)
{
    // The run's own texts are kept as they are even if they mention a package path. A new text of
    // the run that names a package belongs in this list, or it would be turned into a box.
    const QStringList ownTexts{UpToDate, Success, UnpackFailed, StampFailed, Kept};
    OperatorEvents steps;
    int writing = -1; // the bar's position while the application package is written
    for (const OperatorEvent &event : window.events) {
        if (event.kind == OperatorEvent::Progress) {
            const int position = event.position;
            // Moves from 30 to 39 are dropped only after a 30 has opened the range. For the
            // positions 30, 31, 34, 33, 40 the steps keep 30 and 40, and the fault says that the
            // bar went back from 34 to 33. How many moves there are depends on how the package is
            // written, so they cannot be spelled out in an expected list.
            if (writing >= 0 && position >= 30 && position < 40) {
                if (position < writing)
                    *fault = u"the bar went back from %1 to %2"_s.arg(writing).arg(position);
                // Set even after a step back, so the next move is measured from where the bar
                // really is. With several steps back the fault names the last one.
                writing = position;
                continue;
            }
            // The first 30 opens the range and is itself kept as a step. Any other position closes
            // it, so a fall from 35 to 20 is not reported as a fault but stays in the list, where
            // the comparison with the expected steps fails.
            writing = position == 30 ? position : -1;
        } else if (event.kind == OperatorEvent::Message) {
            const QString &text = event.text;
            const bool own = std::any_of(ownTexts.cbegin(), ownTexts.cend(),
                                         [&](const QString &t) { return text.startsWith(t); });
            // exe is joined to the package name with no separator added, so it has to end with its
            // own. A message that names neither package is kept with its full text and so shows up
            // in a failed comparison.
            if (!own && (text.contains(exe + Lumeda) || text.contains(exe + Image))) {
                steps.append(box(text.contains(exe + Lumeda) ? Lumeda : Image));
                continue;
            }
        }
        steps.append(event);
    }
    return steps;
}

// What went wrong in the run of a tool started again, once the fault is gone, which must do
// the whole update; nothing when it did.
QString nextRunProblem(const Scene &scene)
{
    // Needs a scene built with lumedaPackage and imagePackage and a table that still holds
    // InitialRows, because the results are compared with exactly those. The window is a new one,
    // so its events are those of this run alone.
    const Profile &profile = scene.profile();
    RecordingOperatorWindow again;
    scene.prepare(again);
    UpdateRun(again).runUpdate();
    QString fault;
    if (const OperatorEvents steps = stepsOf(again, scene.exe(), &fault); steps != SuccessEvents) {
        // toString of Qt Test returns an array made with new[] that the caller owns; the
        // unique_ptr for char[] frees it with the matching delete[].
        const std::unique_ptr<char[]> shown(toString(steps));
        return u"the next run showed %1"_s.arg(QString::fromUtf8(shown.get()));
    }
    if (scene.driveContents() != driveWith(applicationFiles(profile) << pictureFile(profile)))
        return u"the next run left %1"_s.arg(scene.driveContents().join(u", "_s));
    if (rowsOf(profile) != stamped(InitialRows))
        return u"the next run did not stamp the version"_s;
    // Steps, files and rows are right at this point, so the only thing left to report is a bar
    // that went back; the string is empty when it did not.
    return fault;
}

} // namespace

// Qt Test runs the private slots in order, each one once for every row of the function with the
// same name and the suffix _data. Cases that expect the version check to succeed set the table's
// rows first, so none of them depends on what an earlier one left there.
class TestUpdateRun : public QObject
{
    Q_OBJECT

private slots:
    // Qt Test calls this before the first case and runs no case at all when it fails, so a session
    // that could not be prepared gives one clear failure.
    void initTestCase()
    {
        QString why;
        QVERIFY2(prepareTestSession(&why), qPrintable(why));
    }

    // The servers as the other tests expect them.
    void cleanupTestCase()
    {
        QString why;
        // EspiritoSanto is absent because its only case expects a database without the schema, so
        // there are no rows to put back.
        for (const Profile &profile : {Local, SaoPaulo, Acre}) {
            // A server whose client library does not load is passed over without a failure, so the
            // tests can also end well on a machine that has only some of the clients.
            if (TestServers::clientLoads(profile.server, &why))
                QVERIFY(resetRows(profile, InitialRows));
        }
    }

    // While "LUMEDA.zip" is written the bar moves on from 30, and reaches 40 only once the
    // package is complete.
    void barWhileThePackageIsWritten_data()
    {
        QTest::addColumn<qint64>("done");
        QTest::addColumn<qint64>("total");
        QTest::addColumn<int>("position");

        // Above what 32 bits can hold: 5 GiB is 5368709120 bytes. The two rows that use it would
        // give wrong positions if the sizes were narrowed to int.
        const qint64 fiveGiB = qint64(5) << 30;
        QTest::newRow("nothing written") << qint64(0) << qint64(900) << 30;
        // The positions follow 30 plus the whole part of 9 * done / total. Here 9 * 99 / 900 is
        // 0.99, which gives 30; one byte more gives exactly 1 and so 31.
        QTest::newRow("just short of a ninth") << qint64(99) << qint64(900) << 30;
        QTest::newRow("a ninth") << qint64(100) << qint64(900) << 31;
        QTest::newRow("half") << qint64(450) << qint64(900) << 34;
        QTest::newRow("eight ninths") << qint64(800) << qint64(900) << 38;
        // 9 * 899 / 900 is 8.99, so the bar stays at 38. 39 is kept for the last byte, and 40 is
        // never given by this function.
        QTest::newRow("one byte short") << qint64(899) << qint64(900) << 38;
        QTest::newRow("all written") << qint64(900) << qint64(900) << 39;
        QTest::newRow("one byte of one") << qint64(1) << qint64(1) << 39;
        QTest::newRow("5 GiB, half written") << fiveGiB / 2 << fiveGiB << 34;
        QTest::newRow("5 GiB, all written") << fiveGiB << fiveGiB << 39;
    }

    void barWhileThePackageIsWritten()
    {
        QFETCH(qint64, done);
        QFETCH(qint64, total);
        QFETCH(int, position);
        QCOMPARE(UpdateRun::positionWhileWriting(done, total), position);
    }

    void runEndingEarlyChangesNothing_data()
    {
        QTest::addColumn<Profile>("profile");
        QTest::addColumn<QList<VersionRow>>("rows");
        QTest::addColumn<OperatorEvents>("events");

        // Changed copies of the shared profiles, each lacking one thing the operator must choose
        // or fill in. The originals stay usable for the other rows.
        Profile noInstallType = Local;
        noInstallType.choice.installType = OperatorWindow::NoInstallType;
        Profile noAddress = SaoPaulo;
        noAddress.choice.serverAddress.clear();
        // No BarShown comes first: the version check is made before the bar appears, so an
        // installation that is up to date never shows it.
        const OperatorEvents upToDate{message(UpToDate), DefaultCursor};

        QTest::newRow("no install type")
            << noInstallType << InitialRows
            << OperatorEvents{message(u"Favor selecionar o tipo de Instalação!"_s), DefaultCursor};
        QTest::newRow("Estadual without a server address")
            << noAddress << InitialRows
            << OperatorEvents{message(u"Favor informar todos os dados da configuracao Estadual!"_s),
                              DefaultCursor};
        QTest::newRow("Local, patch 3251")
            << Local << QList<VersionRow>{{1, u"3.2"_s, u"3251"_s}} << upToDate;
        QTest::newRow("SP - 11, patch 3251")
            << SaoPaulo << QList<VersionRow>{{1, u"3.2"_s, u"3251"_s}} << upToDate;
        // One row above the patch is enough to end the run, and the older row 1 then stays at
        // 3100.
        QTest::newRow("AC - 68, one of two rows newer")
            << Acre << QList<VersionRow>{{1, u"3.1"_s, u"3100"_s}, {2, u"3.3"_s, u"3300"_s}}
            << upToDate;
        // The patch levels are compared as the database orders texts.
        QTest::newRow("Local, '999' is above '3250'")
            << Local << QList<VersionRow>{{1, u"9.9"_s, u"999"_s}} << upToDate;
        // Texts are compared from the first character, and '9' is above '3', so '999' counts as
        // newer than '3250' although the number is smaller.
        QTest::newRow("SP - 11, '999' is above '3250'")
            << SaoPaulo << QList<VersionRow>{{1, u"9.9"_s, u"999"_s}} << upToDate;
    }

    void runEndingEarlyChangesNothing()
    {
        QFETCH(Profile, profile);
        LUMEDA_REQUIRE_CLIENT(profile.server);
        QFETCH(QList<VersionRow>, rows);
        QFETCH(OperatorEvents, events);

        QVERIFY(resetRows(profile, rows));
        Scene scene(profile, lumedaPackage(), imagePackage());
        QVERIFY(scene.isValid());
        UpdateRun run(scene.window);
        run.runUpdate();

        QCOMPARE(scene.window.events, events);
        // The window stays open, so the operator can correct the input and click again. After a
        // finished or failed unpacking the expected events end with Closed instead.
        QVERIFY(!scene.window.closed);
        QCOMPARE(scene.driveContents(), QStringList());
        QCOMPARE(rowsOf(profile), rows);
    }

    void updateStampsEveryRow_data()
    {
        QTest::addColumn<Profile>("profile");
        QTest::addColumn<QList<VersionRow>>("rows");

        // The check asks for patches above '3250', and an equal one is not above it, so an
        // installation that is already stamped is updated again.
        const QList<VersionRow> atThisPatch{{1, u"3.2"_s, u"3250"_s}};
        const QList<VersionRow> twoRows{{1, u"3.1"_s, u"3100"_s}, {7, u"3.2"_s, u"3249"_s}};
        QTest::newRow("Local, an older row") << Local << InitialRows;
        QTest::newRow("SP - 11, an older row") << SaoPaulo << InitialRows;
        QTest::newRow("Local, stamped 3250 before") << Local << atThisPatch;
        QTest::newRow("AC - 68, stamped 3250 before") << Acre << atThisPatch;
        // With no rows, nothing is newer and the update goes ahead. The success is shown and the
        // table is still empty afterwards.
        QTest::newRow("Local, empty table") << Local << QList<VersionRow>();
        QTest::newRow("SP - 11, empty table") << SaoPaulo << QList<VersionRow>();
        QTest::newRow("Local, two rows") << Local << twoRows;
        QTest::newRow("AC - 68, two rows") << Acre << twoRows;
        // The reverse of the '999' rows: '1' is below '3', so '10000' does not stop the update,
        // and the row is stamped down to 3.2 and 3250.
        QTest::newRow("SP - 11, '10000' is below '3250'")
            << SaoPaulo << QList<VersionRow>{{1, u"10.0"_s, u"10000"_s}};
    }

    void updateStampsEveryRow()
    {
        QFETCH(Profile, profile);
        LUMEDA_REQUIRE_CLIENT(profile.server);
        QFETCH(QList<VersionRow>, rows);

        QVERIFY(resetRows(profile, rows));
        Scene scene(profile, lumedaPackage(), imagePackage());
        QVERIFY(scene.isValid());
        UpdateRun run(scene.window);
        run.runUpdate();

        QString fault;
        // Compared before the fault is looked at, because stepsOf fills the fault while it builds
        // the list.
        QCOMPARE(stepsOf(scene.window, scene.exe(), &fault), SuccessEvents);
        QVERIFY2(fault.isEmpty(), qPrintable(fault));
        // Each busy cursor must have been taken back; a depth above 0 would leave the operator
        // with a waiting cursor after the run.
        QCOMPARE(scene.window.cursorDepth, 0);
        QCOMPARE(scene.driveContents(),
                 driveWith(applicationFiles(profile) << pictureFile(profile)));
        QCOMPARE(rowsOf(profile), stamped(rows));
    }

    void stampedInstallationIsUpdatedAgain_data()
    {
        QTest::addColumn<Profile>("profile");
        QTest::newRow("Local") << Local;
        QTest::newRow("SP - 11") << SaoPaulo;
    }

    // A corrected "LUMEDA.zip" delivered after a first run: what changed is written again,
    // what did not is kept.
    void stampedInstallationIsUpdatedAgain()
    {
        QFETCH(Profile, profile);
        LUMEDA_REQUIRE_CLIENT(profile.server);

        QVERIFY(resetRows(profile, InitialRows));
        Scene scene(profile, lumedaPackage(), imagePackage());
        QVERIFY(scene.isValid());
        {
            // The braces end the first run's object before the package is replaced and the second
            // run begins, as when the tool is closed and started again.
            UpdateRun first(scene.window);
            first.runUpdate();
        }
        QVERIFY(scene.window.closed);
        QCOMPARE(rowsOf(profile), stamped(InitialRows));

        const QByteArray corrected = "<?php require 'config.php'; /* corrigido */ ?>\n";
        // Same config.php, but an index.php with other contents and a time one hour later, so that
        // one file has a reason to be written.
        QVERIFY(scene.writePackage(Lumeda, lumedaPackage(corrected, T0 + 3600)));
        // The first window is closed and already holds a full list of events, so the second run
        // gets its own.
        RecordingOperatorWindow window;
        scene.prepare(window);
        UpdateRun second(window);
        second.runUpdate();

        QString fault;
        QCOMPARE(stepsOf(window, scene.exe(), &fault), SuccessEvents);
        QVERIFY2(fault.isEmpty(), qPrintable(fault));
        QCOMPARE(scene.driveContents(),
                 driveWith({{profile.directory + u"index.php"_s, corrected, T0 + 3600},
                            {profile.directory + u"config.php"_s, Config},
                            pictureFile(profile)}));
        QCOMPARE(rowsOf(profile), stamped(InitialRows));
    }

    void failedVersionCheckReachesTheErrorBox_data()
    {
        QTest::addColumn<Profile>("profile");
        QTest::addColumn<bool>("tableMissing");
        QTest::addColumn<QString>("databaseSays");

        QTest::newRow("Local, no table") << Local << true << u"Table unknown"_s;
        QTest::newRow("AC - 68, no table")
            << Acre << true << u"relation \"dblumeda.tb_configuracao_micro\" does not exist"_s;
        QTest::newRow("ES - 27, no schema dblumeda")
            << EspiritoSanto << false
            << u"relation \"dblumeda.tb_configuracao_micro\" does not exist"_s;
    }

    void failedVersionCheckReachesTheErrorBox()
    {
        QFETCH(Profile, profile);
        LUMEDA_REQUIRE_CLIENT(profile.server);
        QFETCH(bool, tableMissing);
        QFETCH(QString, databaseSays);

        // Declared before the scene and the run, so it is destroyed after both. The table must
        // still be missing when the administrator repeats the statement below.
        std::optional<MissingVersionTable> missing;
        if (tableMissing) {
            missing.emplace(profile);
            QVERIFY(missing->missing());
        }
        Scene scene(profile, lumedaPackage(), imagePackage());
        QVERIFY(scene.isValid());
        UpdateRun run(scene.window);
        // The error is collected around the call and not from the window: a failed check leaves
        // runUpdate as a database error, and the window records no event at all.
        const QString error = databaseErrorOf([&] { run.runUpdate(); });

        // What the database says of the check statement, asked by an administrator.
        const QString prefix = profile.server == Server::Firebird ? QString() : u"dblumeda."_s;
        const QString databaseText =
            AdminSession(profile.server, profile.database)
                .errorOf(u"select * from "_s + prefix +
                         u"TB_CONFIGURACAO_MICRO where NU_VERSAO_PATCH > '3250'"_s);
        // Makes sure that the administrator met the intended error. Without it, two equal but
        // unrelated failures, such as a refused connection, would satisfy the comparison that
        // follows.
        QVERIFY2(databaseText.contains(databaseSays), qPrintable(databaseText));
        QCOMPARE(error, u"SQL Error: "_s + databaseText.trimmed());
        QCOMPARE(scene.window.events, OperatorEvents());
        QCOMPARE(scene.driveContents(), QStringList());
    }

    void incompletePackageEndsTheRun_data()
    {
        QTest::addColumn<Profile>("profile");
        QTest::addColumn<QString>("package");
        QTest::addColumn<QByteArray>("bytes"); // null: the package is missing
        QTest::addColumn<OperatorEvents>("events");

        const QByteArray notZip = "LUMEDA 3.2.5.0\r\n";
        // The sound config.php comes first and the entry with the wrong checksum second, so the
        // failure arises after one file of the package could already be read.
        ZipFixture damaged;
        damaged.file("config.php", Config)
            .add({.name = "index.php", .data = IndexPage, .recordedCrc = 0x1234});
        // Long enough to be written while the bar moves, far longer than it says.
        ZipFixture oversized;
        // 32 << 20 is 33554432 bytes of spaces, recorded as a single byte. The run must trust
        // neither the recorded size nor a partly written file.
        oversized.file("config.php", Config)
            .add({.name = "index.php", .data = QByteArray(32 << 20, ' '), .recordedSize = 1});
        ZipFixture onlyFolders;
        // A valid archive that yields no file counts as a failed package, just like a missing one.
        onlyFolders.folder("fotos/").folder("fotos/2024/");
        const OperatorEvents named{Shown, at(10), Busy, Restored};
        const OperatorEvents end{message(UnpackFailed), Hidden, Closed};
        const OperatorEvents lumedaFails =
            named + OperatorEvents{at(20), at(30), box(Lumeda)} + end;
        const OperatorEvents imageNamed =
            named + OperatorEvents{at(20), at(30), at(40), Busy, Restored};
        // By this point "LUMEDA.zip" has been written and the bar stands at 40, so these rows show
        // that a failure in the second package also undoes the first.
        const OperatorEvents imageFails = imageNamed + OperatorEvents{box(Image)} + end;

        QTest::newRow("Local, LUMEDA.zip missing")
            << Local << Lumeda << QByteArray() << lumedaFails;
        QTest::newRow("SP - 11, LUMEDA.zip missing")
            << SaoPaulo << Lumeda << QByteArray() << lumedaFails;
        // A file that is not an archive gives two boxes, one when the package is named, before the
        // bar reaches 20, and one when it is unpacked. A missing package gives only the second.
        QTest::newRow("AC - 68, LUMEDA.zip not a zip archive")
            << Acre << Lumeda << notZip
            << named + OperatorEvents{box(Lumeda), at(20), at(30), box(Lumeda)} + end;
        QTest::newRow("Local, LUMEDA.zip with a damaged entry")
            << Local << Lumeda << damaged.build() << lumedaFails;
        QTest::newRow("SP - 11, LUMEDA.zip with an entry longer than recorded")
            << SaoPaulo << Lumeda << oversized.build() << lumedaFails;
        QTest::newRow("Local, Image.zip missing") << Local << Image << QByteArray() << imageFails;
        QTest::newRow("SP - 11, Image.zip not a zip archive")
            << SaoPaulo << Image << notZip
            << imageNamed + OperatorEvents{box(Image), box(Image)} + end;
        QTest::newRow("AC - 68, Image.zip with only folders")
            << Acre << Image << onlyFolders.build() << imageFails;
        QTest::newRow("Local, Image.zip with a damaged entry")
            << Local << Image << damaged.build() << imageFails;
    }

    void incompletePackageEndsTheRun()
    {
        QFETCH(Profile, profile);
        LUMEDA_REQUIRE_CLIENT(profile.server);
        QFETCH(QString, package);
        QFETCH(QByteArray, bytes);
        QFETCH(OperatorEvents, events);

        QVERIFY(resetRows(profile, InitialRows));
        Scene scene(profile, lumedaPackage(), imagePackage());
        QVERIFY(scene.isValid());
        // isNull and not isEmpty: an empty array that is not null would be written as a package of
        // zero bytes, which is a different case from a missing one.
        QVERIFY(bytes.isNull() ? scene.removePackage(package) : scene.writePackage(package, bytes));
        QVERIFY(scene.seed(previousRelease(profile)));
        UpdateRun run(scene.window);
        run.runUpdate();

        QString fault;
        QCOMPARE(stepsOf(scene.window, scene.exe(), &fault), events);
        QVERIFY2(fault.isEmpty(), qPrintable(fault));
        // Both packages are unpacked together or not at all: when the pictures cannot be, the
        // application's files keep their contents and times too, and nothing of the run stays.
        QCOMPARE(scene.driveContents(), driveWith(previousRelease(profile)));
        QCOMPARE(rowsOf(profile), InitialRows);
    }

    void unreplaceableFileEndsTheRun_data()
    {
        QTest::addColumn<Profile>("profile");
        QTest::addColumn<Lock>("lock");
        QTest::addColumn<QString>("path"); // below the installation's directory
        QTest::addColumn<QString>("package");
        QTest::addColumn<QString>("reason"); // in the archive component's box

#ifdef Q_OS_WIN
        QTest::newRow("SP - 11, index.php held open by the web server")
            << SaoPaulo << Lock::HeldOpen << u"index.php"_s << Lumeda
            << u"another program has it open"_s;
        QTest::newRow("Local, index.php held open with delete sharing")
            << Local << Lock::HeldOpenDeletable << u"index.php"_s << Lumeda
            << u"another program has it open"_s;
        QTest::newRow("AC - 68, logo.gif read-only")
            << Acre << Lock::ReadOnlyFile << u"imagens/logo.gif"_s << Image << u"it is read-only"_s;
#else
        QTest::newRow("Local, index.php immutable")
            << Local << Lock::ImmutableFile << u"index.php"_s << Lumeda
            << u"it is marked immutable"_s;
        QTest::newRow("SP - 11, index.php immutable")
            << SaoPaulo << Lock::ImmutableFile << u"index.php"_s << Lumeda
            << u"it is marked immutable"_s;
        QTest::newRow("AC - 68, the pictures folder immutable")
            << Acre << Lock::ImmutableFolder << u"imagens"_s << Image
            << u"its folder is marked immutable"_s;
        // The path is empty, so the lock is put on the installation's directory itself.
        QTest::newRow("Local, the application folder read-only")
            << Local << Lock::ReadOnlyMount << QString() << Lumeda << u"Read-only file system"_s;
#endif
    }

    // A file that cannot be replaced fails the update: every file of both packages stays as it
    // was, nothing of the run stays behind, and the version is not stamped. Once it can be
    // replaced, the next run does the whole update.
    void unreplaceableFileEndsTheRun()
    {
        QFETCH(Profile, profile);
        LUMEDA_REQUIRE_CLIENT(profile.server);
        QFETCH(Lock, lock);
        QFETCH(QString, path);
        QFETCH(QString, package);
        QFETCH(QString, reason);
#ifndef Q_OS_WIN
        // Setting the immutable flag and mounting need root, and for root plain permission bits
        // would not stop a file from being replaced. The check comes first, so a skipped case does
        // not touch the database.
        if (!runningAsRoot())
            QSKIP("needs root to make a file that cannot be replaced");
#endif

        QVERIFY(resetRows(profile, InitialRows));
        Scene scene(profile, lumedaPackage(), imagePackage());
        QVERIFY(scene.isValid());
        QVERIFY(scene.seed(previousRelease(profile)));
        // Locked after the old release was seeded, which would otherwise fail on the locked file.
        // Declared after the scene, it is also released before the scene is destroyed, even when a
        // check returns early.
        std::optional<Unreplaceable> locked(std::in_place, lock,
                                            scene.drive() + u'/' + profile.directory + path);
        if (!locked->isLocked())
            QSKIP("this file system cannot lock a file or folder here");
        UpdateRun run(scene.window);
        run.runUpdate();

        // value(0) gives an empty string when no message was shown, so the check below fails with
        // a readable result where an index would be out of range.
        const QString shown = scene.window.messages().value(0);
        // With an empty path the file name is empty too, and every text contains an empty string,
        // so for the read-only folder only the package and the reason are really checked. The last
        // condition rejects two dots in a row, in a path or at the end of a sentence.
        QVERIFY2(shown.contains(scene.exe() + package) && shown.contains(reason) &&
                     shown.contains(QFileInfo(path).fileName()) && !shown.contains(u".."_s),
                 qPrintable(shown));
        // Found when its package is planned, "Image.zip" once "LUMEDA.zip" is written.
        const OperatorEvents named{Shown, at(10), Busy, Restored, at(20), at(30)};
        const OperatorEvents unpacking = package == Lumeda
                                             ? OperatorEvents{box(Lumeda)}
                                             : OperatorEvents{at(40), Busy, Restored, box(Image)};
        const OperatorEvents end{message(UnpackFailed), Hidden, Closed};
        QString fault;
        QCOMPARE(stepsOf(scene.window, scene.exe(), &fault), named + unpacking + end);
        QVERIFY2(fault.isEmpty(), qPrintable(fault));
        QCOMPARE(scene.driveContents(), driveWith(previousRelease(profile)));
        QCOMPARE(rowsOf(profile), InitialRows);

        // The lock has to go before the next run, which is expected to replace this very file.
        locked.reset();
        const QString problem = nextRunProblem(scene);
        QVERIFY2(problem.isEmpty(), qPrintable(problem));
    }

    void failedMoveLeavesEveryOldFile_data()
    {
        QTest::addColumn<QString>("package"); // whose file is locked at its password prompt
        QTest::addColumn<QString>("path");    // below the installation's directory
        QTest::addColumn<OperatorEvents>("unpacking"); // from the bar at 30 to the box
        const OperatorEvent prompt{OperatorEvent::PasswordPrompt};
        // The box about "LUMEDA.zip" comes after "Image.zip" was named and the bar reached 40:
        // files are moved into place only once both packages are written, so a lock set at the
        // prompt is met that late.
        QTest::newRow("LUMEDA.zip") << Lumeda << u"index.php"_s
                                    << OperatorEvents{prompt, at(40), Busy, Restored, box(Lumeda)};
        QTest::newRow("Image.zip, after the files of LUMEDA.zip were moved")
            << Image << u"imagens/logo.gif"_s
            << OperatorEvents{at(40), Busy, Restored, prompt, box(Image)};
    }

    // A move into place that fails after others were made: every file already replaced, of
    // both packages, gets its old contents back and no temporary file of the run is left. The
    // one that cannot be replaced is in the middle of its package, whether the files are moved
    // in archive or in name order, and locked after the plan (its package is encrypted; it is
    // locked at the password prompt), so that it is found only when the moves have begun. On
    // Windows it is held open as a web server holds it.
    void failedMoveLeavesEveryOldFile()
    {
        QFETCH(QString, package);
        QFETCH(QString, path);
        QFETCH(OperatorEvents, unpacking);
#ifdef Q_OS_WIN
        const Lock lock = Lock::HeldOpen;
#else
        if (!runningAsRoot())
            QSKIP("needs root to make a file that cannot be replaced");
        const Lock lock = Lock::ImmutableFile;
#endif
        const Profile &profile = SaoPaulo;
        LUMEDA_REQUIRE_CLIENT(profile.server);
        // Three files in each package, a day newer than the installed ones.
        QList<DriveFile> installed;
        // Does two things: it returns the package and adds the matching old files to installed.
        // Both calls must therefore come before the scene is seeded. For "index.php" the old file
        // reads "versao 3.1 de index.php" and the packaged one "versao 3.2 de index.php".
        auto packageOf = [&](const QString &folder, const QList<QByteArray> &names,
                             bool encrypted) {
            QList<std::pair<QByteArray, QByteArray>> files;
            for (const QByteArray &name : names) {
                installed.append({profile.directory + folder + QString::fromLatin1(name),
                                  "versao 3.1 de " + name, DayBefore});
                files.append({name, "versao 3.2 de " + name});
            }
            ZipFixture plain;
            for (const auto &[name, data] : std::as_const(files))
                plain.file(name, data);
            return encrypted
                       ? ZipFixture::encrypted(files, ZipFixture::Encryption::ZipCrypto, "segredo")
                       : plain.build();
        };
        // The names are already in alphabetical order, so archive order and name order agree and
        // the locked file is the second of three in both. A new name has to keep it away from
        // either end.
        const QByteArray lumeda =
            packageOf({}, {"config.php", "index.php", "rodape.php"}, package == Lumeda);
        const QByteArray image =
            packageOf(u"imagens/"_s, {"fundo.gif", "logo.gif", "topo.gif"}, package == Image);

        QVERIFY(resetRows(profile, InitialRows));
        Scene scene(profile, lumeda, image);
        QVERIFY(scene.isValid());
        QVERIFY(scene.seed(installed));
        std::optional<Unreplaceable> locked;
        // One answer for one prompt: in each row only the package whose file gets locked is
        // encrypted.
        scene.window.passwordAnswers = {PasswordAnswer{u"segredo"_s}};
        // Runs inside runUpdate and reaches locked by reference, so locked must outlive the run. A
        // second prompt would replace the first lock with a new one.
        scene.window.onPasswordPrompt = [&](const PasswordRequest &) {
            locked.emplace(lock, scene.drive() + u'/' + profile.directory + path);
        };
        UpdateRun run(scene.window);
        run.runUpdate();
        // Shows that the prompt really appeared. Without it an empty optional would be
        // dereferenced on the next line.
        QVERIFY(locked);
        if (!locked->isLocked())
            QSKIP("this file system cannot lock a file here");

        const QString shown = scene.window.messages().value(0);
        QVERIFY2(shown.contains(scene.exe() + package) &&
                     shown.contains(QFileInfo(path).fileName()),
                 qPrintable(shown));
        QString fault;
        QCOMPARE(stepsOf(scene.window, scene.exe(), &fault),
                 OperatorEvents({Shown, at(10), Busy, Restored, at(20), at(30)}) + unpacking +
                     OperatorEvents({message(UnpackFailed), Hidden, Closed}));
        QVERIFY2(fault.isEmpty(), qPrintable(fault));
        // Looked for while the lock is still held, so the run itself has to have cleaned up and no
        // later access could have done it.
        const QStringList left = workFilesBelow(scene.drive() + u'/' + profile.directory);
        QVERIFY2(left.isEmpty(), qPrintable(left.join(u", "_s)));
        QCOMPARE(scene.driveContents(), driveWith(installed));
        QCOMPARE(rowsOf(profile), InitialRows);
    }

    void refusedStampLeavesEveryFileAsItWas_data()
    {
        QTest::addColumn<Profile>("profile");
        QTest::addColumn<Block>("block");
        QTest::addColumn<QString>("databaseSays");
        QTest::addColumn<QList<DriveFile>>("installed"); // before the click

        const QString locked = u"the version record is locked"_s;
        QTest::newRow("Local, a trigger raises")
            << Local << Block::Trigger << locked << previousRelease(Local);
        QTest::newRow("SP - 11, a trigger raises")
            << SaoPaulo << Block::Trigger << locked << previousRelease(SaoPaulo);
        QTest::newRow("AC - 68, UPDATE revoked from lumedaweb")
            << Acre << Block::RevokedUpdate
            << u"permission denied for table tb_configuracao_micro"_s << previousRelease(Acre);
        // Every folder that the packages made goes too.
        QTest::newRow("Local, nothing installed, a trigger raises")
            << Local << Block::Trigger << locked << QList<DriveFile>();
    }

    // A stamp that the database refuses, after its one reconnect, shows the database's error
    // and never the success: every file of both packages is put back as it was before the
    // click, which a box says. Once the stamp can be made, the next run does the update.
    void refusedStampLeavesEveryFileAsItWas()
    {
        QFETCH(Profile, profile);
        LUMEDA_REQUIRE_CLIENT(profile.server);
        QFETCH(Block, block);
        QFETCH(QString, databaseSays);
        QFETCH(QList<DriveFile>, installed);

        QVERIFY(resetRows(profile, InitialRows));
        // In place before the run starts and kept until the reset below, so the run's reconnect
        // meets the same refusal as its first attempt.
        std::optional<BlockedStamp> blocked(std::in_place, profile, block);
        QVERIFY(blocked->blocked());
        Scene scene(profile, lumedaPackage(), imagePackage());
        QVERIFY(scene.isValid());
        QVERIFY(scene.seed(installed));
        // Taken from the drive itself and not built from the list, so folders are compared as they
        // really were before the click.
        const QStringList before = scene.driveContents();
        UpdateRun run(scene.window);
        run.runUpdate();

        const QString error = scene.window.messages().value(0);
        QVERIFY2(error.startsWith(StampFailed + u"SQL Error: "_s), qPrintable(error));
        QVERIFY2(error.contains(databaseSays), qPrintable(error));
        QString fault;
        // The error's wording was checked above, so here it only has to stand in the right place,
        // before the message that the installation was kept. The bar ends at 40: 42 and 100 belong
        // to a stamp that succeeded.
        QCOMPARE(stepsOf(scene.window, scene.exe(), &fault),
                 (OperatorEvents{Shown, at(10), Busy, Restored, at(20), at(30), at(40), Busy,
                                 Restored, message(error), message(Kept), Hidden, Closed}));
        QVERIFY2(fault.isEmpty(), qPrintable(fault));
        QCOMPARE(scene.driveContents(), before);
        QCOMPARE(rowsOf(profile), InitialRows);

        // Lifts the trigger or gives the right back; the table still holds InitialRows, as
        // nextRunProblem needs.
        blocked.reset();
        const QString problem = nextRunProblem(scene);
        QVERIFY2(problem.isEmpty(), qPrintable(problem));
    }
};

// Starts the cases with a QCoreApplication, so no display is needed; the operator's window is a
// recording one. The moc file is included below because the class with Q_OBJECT is declared in a
// source file and not in a header.
QTEST_GUILESS_MAIN(TestUpdateRun)
#include "tst_updaterun.moc"
