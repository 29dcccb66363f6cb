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

#include <optional>

using namespace Qt::StringLiterals;
using TestServers::AdminSession;
using TestServers::Server;
using TestServers::VersionRow;
using namespace UpdateFixture;
using Lock = Unreplaceable::Lock;

namespace {

const qint64 T0 = ZipFixture::defaultTime().toSecsSinceEpoch();
const qint64 DayBefore = T0 - 86400;

const QString UpToDate = u"LUMEDA encontra-se atualizado!"_s;
const QString Success = u"Atualizacao LUMEDA efetuada com sucesso!!!"_s;
const QString UnpackFailed = u"Erro ao extrair os arquivos!"_s;
const QString StampFailed = u"Ocorreu um erro atualizar a versao: "_s;
const QString Lumeda = u"LUMEDA.zip"_s;
const QString Image = u"Image.zip"_s;

// What the test servers start with.
const QList<VersionRow> InitialRows{{1, u"3.1"_s, u"3100"_s}};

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
const QByteArray Logo = QByteArray("GIF89a\x01\x00\x01\x00\x80\x00\x00", 13).repeated(20);

// Its folder is not recreated: the run unpacks every file directly into the target.
QByteArray lumedaPackage(const QByteArray &index = IndexPage, qint64 indexTime = T0)
{
    ZipFixture zip;
    zip.file("index.php", index, QDateTime::fromSecsSinceEpoch(indexTime, QTimeZone::utc()))
        .folder("sistema/")
        .file("sistema/config.php", Config);
    return zip.build();
}

QByteArray imagePackage()
{
    ZipFixture zip;
    zip.add({.name = "logo.gif", .data = Logo, .method = FixtureEntry::Method::Stored});
    return zip.build();
}

QList<DriveFile> applicationFiles(const Profile &profile)
{
    return {{profile.directory + u"index.php"_s, IndexPage},
            {profile.directory + u"config.php"_s, Config}};
}

DriveFile pictureFile(const Profile &profile)
{
    return {profile.directory + u"imagens/logo.gif"_s, Logo};
}

// An installation of the previous release, older than every file of the packages.
QList<DriveFile> previousRelease(const Profile &profile)
{
    return {{profile.directory + u"index.php"_s, "versao 3.1", DayBefore},
            {profile.directory + u"imagens/logo.gif"_s, "logo 3.1", DayBefore}};
}

// The previous release after a run that failed on a package: each package is unpacked all or
// nothing, so the pictures stay those of before, and the application's files are new only when
// its package was unpacked.
QList<DriveFile> afterFailedRun(const Profile &profile, bool applicationUnpacked)
{
    QList<DriveFile> files = previousRelease(profile);
    if (applicationUnpacked)
        files = applicationFiles(profile) << files.last();
    return files;
}

// The recorded events in a form the cases can spell out.
const OperatorEvent Shown{OperatorEvent::BarShown};
const OperatorEvent Hidden{OperatorEvent::BarHidden};
const OperatorEvent Busy{OperatorEvent::BusyCursor};
const OperatorEvent Restored{OperatorEvent::CursorRestored};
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
    const QStringList ownTexts{UpToDate, Success, UnpackFailed, StampFailed};
    OperatorEvents steps;
    int writing = -1; // the bar's position while the application package is written
    for (const OperatorEvent &event : window.events) {
        if (event.kind == OperatorEvent::Progress) {
            const int position = event.position;
            if (writing >= 0 && position >= 30 && position < 40) {
                if (position < writing)
                    *fault = u"the bar went back from %1 to %2"_s.arg(writing).arg(position);
                writing = position;
                continue;
            }
            writing = position == 30 ? position : -1;
        } else if (event.kind == OperatorEvent::Message) {
            const QString &text = event.text;
            const bool own = std::any_of(ownTexts.cbegin(), ownTexts.cend(),
                                         [&](const QString &t) { return text.startsWith(t); });
            if (!own && (text.contains(exe + Lumeda) || text.contains(exe + Image))) {
                steps.append(box(text.contains(exe + Lumeda) ? Lumeda : Image));
                continue;
            }
        }
        steps.append(event);
    }
    return steps;
}

} // namespace

class TestUpdateRun : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        QString why;
        QVERIFY2(prepareTestSession(&why), qPrintable(why));
    }

    // The servers as the other tests expect them.
    void cleanupTestCase()
    {
        QString why;
        for (const Profile &profile : {Local, SaoPaulo, Acre}) {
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

        const qint64 fiveGiB = qint64(5) << 30;
        QTest::newRow("nothing written") << qint64(0) << qint64(900) << 30;
        QTest::newRow("just short of a ninth") << qint64(99) << qint64(900) << 30;
        QTest::newRow("a ninth") << qint64(100) << qint64(900) << 31;
        QTest::newRow("half") << qint64(450) << qint64(900) << 34;
        QTest::newRow("eight ninths") << qint64(800) << qint64(900) << 38;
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

        Profile noInstallType = Local;
        noInstallType.choice.installType = OperatorWindow::NoInstallType;
        Profile noAddress = SaoPaulo;
        noAddress.choice.serverAddress.clear();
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
        QTest::newRow("AC - 68, one of two rows newer")
            << Acre << QList<VersionRow>{{1, u"3.1"_s, u"3100"_s}, {2, u"3.3"_s, u"3300"_s}}
            << upToDate;
        // The patch levels are compared as the database orders texts.
        QTest::newRow("Local, '999' is above '3250'")
            << Local << QList<VersionRow>{{1, u"9.9"_s, u"999"_s}} << upToDate;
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
        QVERIFY(!scene.window.closed);
        QCOMPARE(scene.driveContents(), QStringList());
        QCOMPARE(rowsOf(profile), rows);
    }

    void updateStampsEveryRow_data()
    {
        QTest::addColumn<Profile>("profile");
        QTest::addColumn<QList<VersionRow>>("rows");

        const QList<VersionRow> atThisPatch{{1, u"3.2"_s, u"3250"_s}};
        const QList<VersionRow> twoRows{{1, u"3.1"_s, u"3100"_s}, {7, u"3.2"_s, u"3249"_s}};
        QTest::newRow("Local, an older row") << Local << InitialRows;
        QTest::newRow("SP - 11, an older row") << SaoPaulo << InitialRows;
        QTest::newRow("Local, stamped 3250 before") << Local << atThisPatch;
        QTest::newRow("AC - 68, stamped 3250 before") << Acre << atThisPatch;
        QTest::newRow("Local, empty table") << Local << QList<VersionRow>();
        QTest::newRow("SP - 11, empty table") << SaoPaulo << QList<VersionRow>();
        QTest::newRow("Local, two rows") << Local << twoRows;
        QTest::newRow("AC - 68, two rows") << Acre << twoRows;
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
        QCOMPARE(stepsOf(scene.window, scene.exe(), &fault), SuccessEvents);
        QVERIFY2(fault.isEmpty(), qPrintable(fault));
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
            UpdateRun first(scene.window);
            first.runUpdate();
        }
        QVERIFY(scene.window.closed);
        QCOMPARE(rowsOf(profile), stamped(InitialRows));

        const QByteArray corrected = "<?php require 'config.php'; /* corrigido */ ?>\n";
        QVERIFY(scene.writePackage(Lumeda, lumedaPackage(corrected, T0 + 3600)));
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

        std::optional<MissingVersionTable> missing;
        if (tableMissing) {
            missing.emplace(profile);
            QVERIFY(missing->missing());
        }
        Scene scene(profile, lumedaPackage(), imagePackage());
        QVERIFY(scene.isValid());
        UpdateRun run(scene.window);
        const QString error = databaseErrorOf([&] { run.runUpdate(); });

        // What the database says of the check statement, asked by an administrator.
        const QString prefix = profile.server == Server::Firebird ? QString() : u"dblumeda."_s;
        const QString databaseText =
            AdminSession(profile.server, profile.database)
                .errorOf(u"select * from "_s + prefix +
                         u"TB_CONFIGURACAO_MICRO where NU_VERSAO_PATCH > '3250'"_s);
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
        QTest::addColumn<bool>("applicationUnpacked");

        const QByteArray notZip = "LUMEDA 3.2.5.0\r\n";
        ZipFixture damaged;
        damaged.file("config.php", Config)
            .add({.name = "index.php", .data = IndexPage, .recordedCrc = 0x1234});
        // Long enough to be written while the bar moves, far longer than it says.
        ZipFixture oversized;
        oversized.file("config.php", Config)
            .add({.name = "index.php", .data = QByteArray(32 << 20, ' '), .recordedSize = 1});
        ZipFixture onlyFolders;
        onlyFolders.folder("fotos/").folder("fotos/2024/");
        const OperatorEvents named{Shown, at(10), Busy, Restored};
        const OperatorEvents end{message(UnpackFailed), Hidden, Closed};
        const OperatorEvents lumedaFails =
            named + OperatorEvents{at(20), at(30), box(Lumeda)} + end;
        const OperatorEvents imageNamed =
            named + OperatorEvents{at(20), at(30), at(40), Busy, Restored};
        const OperatorEvents imageFails = imageNamed + OperatorEvents{box(Image)} + end;

        QTest::newRow("Local, LUMEDA.zip missing")
            << Local << Lumeda << QByteArray() << lumedaFails << false;
        QTest::newRow("SP - 11, LUMEDA.zip missing")
            << SaoPaulo << Lumeda << QByteArray() << lumedaFails << false;
        QTest::newRow("AC - 68, LUMEDA.zip not a zip archive")
            << Acre << Lumeda << notZip
            << named + OperatorEvents{box(Lumeda), at(20), at(30), box(Lumeda)} + end << false;
        QTest::newRow("Local, LUMEDA.zip with a damaged entry")
            << Local << Lumeda << damaged.build() << lumedaFails << false;
        QTest::newRow("SP - 11, LUMEDA.zip with an entry longer than recorded")
            << SaoPaulo << Lumeda << oversized.build() << lumedaFails << false;
        QTest::newRow("Local, Image.zip missing")
            << Local << Image << QByteArray() << imageFails << true;
        QTest::newRow("SP - 11, Image.zip not a zip archive")
            << SaoPaulo << Image << notZip
            << imageNamed + OperatorEvents{box(Image), box(Image)} + end << true;
        QTest::newRow("AC - 68, Image.zip with only folders")
            << Acre << Image << onlyFolders.build() << imageFails << true;
        QTest::newRow("Local, Image.zip with a damaged entry")
            << Local << Image << damaged.build() << imageFails << true;
    }

    void incompletePackageEndsTheRun()
    {
        QFETCH(Profile, profile);
        LUMEDA_REQUIRE_CLIENT(profile.server);
        QFETCH(QString, package);
        QFETCH(QByteArray, bytes);
        QFETCH(OperatorEvents, events);
        QFETCH(bool, applicationUnpacked);

        QVERIFY(resetRows(profile, InitialRows));
        Scene scene(profile, lumedaPackage(), imagePackage());
        QVERIFY(scene.isValid());
        QVERIFY(bytes.isNull() ? scene.removePackage(package) : scene.writePackage(package, bytes));
        QVERIFY(scene.seed(previousRelease(profile)));
        UpdateRun run(scene.window);
        run.runUpdate();

        QString fault;
        QCOMPARE(stepsOf(scene.window, scene.exe(), &fault), events);
        QVERIFY2(fault.isEmpty(), qPrintable(fault));
        QCOMPARE(scene.driveContents(), driveWith(afterFailedRun(profile, applicationUnpacked)));
        QCOMPARE(rowsOf(profile), InitialRows);
    }

    void unreplaceableFileEndsTheRun_data()
    {
        QTest::addColumn<Profile>("profile");
        QTest::addColumn<Lock>("lock");
        QTest::addColumn<QString>("path"); // below the installation's directory
        QTest::addColumn<QString>("package");
        QTest::addColumn<QString>("reason"); // in the archive component's box
        QTest::addColumn<bool>("applicationUnpacked");

#ifdef Q_OS_WIN
        QTest::newRow("SP - 11, index.php held open by the web server")
            << SaoPaulo << Lock::HeldOpen << u"index.php"_s << Lumeda
            << u"another program has it open"_s << false;
        QTest::newRow("Local, index.php held open with delete sharing")
            << Local << Lock::HeldOpenDeletable << u"index.php"_s << Lumeda
            << u"another program has it open"_s << false;
        QTest::newRow("AC - 68, logo.gif read-only")
            << Acre << Lock::ReadOnlyFile << u"imagens/logo.gif"_s << Image << u"it is read-only"_s
            << true;
#else
        QTest::newRow("Local, index.php immutable")
            << Local << Lock::ImmutableFile << u"index.php"_s << Lumeda
            << u"it is marked immutable"_s << false;
        QTest::newRow("SP - 11, index.php immutable")
            << SaoPaulo << Lock::ImmutableFile << u"index.php"_s << Lumeda
            << u"it is marked immutable"_s << false;
        QTest::newRow("AC - 68, the pictures folder immutable")
            << Acre << Lock::ImmutableFolder << u"imagens"_s << Image
            << u"its folder is marked immutable"_s << true;
        QTest::newRow("Local, the application folder read-only")
            << Local << Lock::ReadOnlyMount << QString() << Lumeda << u"Read-only file system"_s
            << false;
#endif
    }

    // A file that cannot be replaced fails its package: what it would have replaced stays as
    // it was, nothing of the run stays behind, and the version is not stamped. Once it can be
    // replaced, the next run does the whole update.
    void unreplaceableFileEndsTheRun()
    {
        QFETCH(Profile, profile);
        LUMEDA_REQUIRE_CLIENT(profile.server);
        QFETCH(Lock, lock);
        QFETCH(QString, path);
        QFETCH(QString, package);
        QFETCH(QString, reason);
        QFETCH(bool, applicationUnpacked);
#ifndef Q_OS_WIN
        if (!runningAsRoot())
            QSKIP("needs root to make a file that cannot be replaced");
#endif

        QVERIFY(resetRows(profile, InitialRows));
        Scene scene(profile, lumedaPackage(), imagePackage());
        QVERIFY(scene.isValid());
        QVERIFY(scene.seed(previousRelease(profile)));
        std::optional<Unreplaceable> locked(std::in_place, lock,
                                            scene.drive() + u'/' + profile.directory + path);
        if (!locked->isLocked())
            QSKIP("this file system cannot lock a file or folder here");
        UpdateRun run(scene.window);
        run.runUpdate();

        const QString shown = scene.window.messages().value(0);
        QVERIFY2(shown.contains(scene.exe() + package) && shown.contains(reason) &&
                     shown.contains(QFileInfo(path).fileName()) && !shown.contains(u".."_s),
                 qPrintable(shown));
        const OperatorEvents named{Shown, at(10), Busy, Restored, at(20), at(30)};
        const OperatorEvents end{message(UnpackFailed), Hidden, Closed};
        const OperatorEvents unpacking = applicationUnpacked
                                             ? OperatorEvents{at(40), Busy, Restored, box(Image)}
                                             : OperatorEvents{box(Lumeda)};
        QString fault;
        QCOMPARE(stepsOf(scene.window, scene.exe(), &fault), named + unpacking + end);
        QVERIFY2(fault.isEmpty(), qPrintable(fault));
        QCOMPARE(scene.driveContents(), driveWith(afterFailedRun(profile, applicationUnpacked)));
        QCOMPARE(rowsOf(profile), InitialRows);

        locked.reset();
        RecordingOperatorWindow again;
        scene.prepare(again);
        UpdateRun(again).runUpdate();
        QCOMPARE(stepsOf(again, scene.exe(), &fault), SuccessEvents);
        QCOMPARE(scene.driveContents(),
                 driveWith(applicationFiles(profile) << pictureFile(profile)));
        QCOMPARE(rowsOf(profile), stamped(InitialRows));
    }

    // A move into place that fails after another was made: the file already replaced gets
    // its old contents back and no temporary file of the run is left. The one that cannot be
    // replaced is in the middle, whether the files are moved in archive or in name order, and
    // locked after the plan (the package is encrypted; it is locked at the password prompt),
    // so that it is found only when the moves have begun. On Windows it is held open as a web
    // server holds it.
    void failedMoveLeavesEveryOldFile()
    {
#ifdef Q_OS_WIN
        const Lock lock = Lock::HeldOpen;
#else
        if (!runningAsRoot())
            QSKIP("needs root to make a file that cannot be replaced");
        const Lock lock = Lock::ImmutableFile;
#endif
        const Profile &profile = SaoPaulo;
        LUMEDA_REQUIRE_CLIENT(profile.server);
        QList<DriveFile> installed;
        QList<std::pair<QByteArray, QByteArray>> package;
        for (const char *name : {"config.php", "index.php", "rodape.php"}) {
            const QString path = profile.directory + QString::fromLatin1(name);
            installed.append({path, "versao 3.1 de " + QByteArray(name), DayBefore});
            package.append({name, "versao 3.2 de " + QByteArray(name)});
        }

        QVERIFY(resetRows(profile, InitialRows));
        Scene scene(profile,
                    ZipFixture::encrypted(package, ZipFixture::Encryption::ZipCrypto, "segredo"),
                    imagePackage());
        QVERIFY(scene.isValid());
        QVERIFY(scene.seed(installed));
        std::optional<Unreplaceable> locked;
        scene.window.passwordAnswers = {PasswordAnswer{u"segredo"_s}};
        scene.window.onPasswordPrompt = [&](const PasswordRequest &) {
            locked.emplace(lock, scene.drive() + u'/' + profile.directory + u"index.php"_s);
        };
        UpdateRun run(scene.window);
        run.runUpdate();
        QVERIFY(locked);
        if (!locked->isLocked())
            QSKIP("this file system cannot lock a file here");

        const QString shown = scene.window.messages().value(0);
        QVERIFY2(shown.contains(scene.exe() + Lumeda) && shown.contains(u"index.php"_s),
                 qPrintable(shown));
        QString fault;
        QCOMPARE(stepsOf(scene.window, scene.exe(), &fault),
                 (OperatorEvents{Shown, at(10), Busy, Restored, at(20), at(30),
                                 OperatorEvent{OperatorEvent::PasswordPrompt}, box(Lumeda),
                                 message(UnpackFailed), Hidden, Closed}));
        QVERIFY2(fault.isEmpty(), qPrintable(fault));
        const QStringList left = workFilesBelow(scene.drive() + u'/' + profile.directory);
        QVERIFY2(left.isEmpty(), qPrintable(left.join(u", "_s)));
        QCOMPARE(scene.driveContents(), driveWith(installed));
        QCOMPARE(rowsOf(profile), InitialRows);
    }

    void failedStampShowsOnlyTheError_data()
    {
        QTest::addColumn<Profile>("profile");
        QTest::addColumn<Block>("block");
        QTest::addColumn<QString>("databaseSays");

        QTest::newRow("Local, a trigger raises")
            << Local << Block::Trigger << u"the version record is locked"_s;
        QTest::newRow("SP - 11, a trigger raises")
            << SaoPaulo << Block::Trigger << u"the version record is locked"_s;
        QTest::newRow("AC - 68, UPDATE revoked from lumedaweb")
            << Acre << Block::RevokedUpdate
            << u"permission denied for table tb_configuracao_micro"_s;
    }

    void failedStampShowsOnlyTheError()
    {
        QFETCH(Profile, profile);
        LUMEDA_REQUIRE_CLIENT(profile.server);
        QFETCH(Block, block);
        QFETCH(QString, databaseSays);

        QVERIFY(resetRows(profile, InitialRows));
        const BlockedStamp blocked(profile, block);
        QVERIFY(blocked.blocked());
        Scene scene(profile, lumedaPackage(), imagePackage());
        QVERIFY(scene.isValid());
        UpdateRun run(scene.window);
        run.runUpdate();

        const QString error = scene.window.messages().value(0);
        QVERIFY2(error.startsWith(StampFailed + u"SQL Error: "_s), qPrintable(error));
        QVERIFY2(error.contains(databaseSays), qPrintable(error));
        QString fault;
        QCOMPARE(stepsOf(scene.window, scene.exe(), &fault),
                 (OperatorEvents{Shown, at(10), Busy, Restored, at(20), at(30), at(40), Busy,
                                 Restored, message(error), Hidden, Closed}));
        QVERIFY2(fault.isEmpty(), qPrintable(fault));
        QCOMPARE(scene.driveContents(),
                 driveWith(applicationFiles(profile) << pictureFile(profile)));
        QCOMPARE(rowsOf(profile), InitialRows);
    }
};

QTEST_GUILESS_MAIN(TestUpdateRun)
#include "tst_updaterun.moc"
