// The whole update of a Local installation runs in a helper process, which is killed at moments
// spread over the preparing of "Image.zip", the moves of both packages into place, the stamp
// and what follows it. After every kill each file of both packages holds its old or its new
// contents in full, and the next run completes the update.

#include "DirectorySnapshot.h"
#include "KilledRelease.h"
#include "TestServers.h"
#include "TestSession.h"
#include "UpdateFixture.h"

#include <QMap>
#include <QTest>

#include <optional>

using namespace Qt::StringLiterals;
using namespace KilledRelease;
using namespace UpdateFixture;
using TestServers::VersionRow;

namespace {

constexpr int Kills = 16;
const QList<VersionRow> Installed{{1, u"3.1"_s, u"3100"_s}};
const QList<VersionRow> Stamped{{1, u"3.2"_s, u"3250"_s}};

// Where a kill fell, told by what it left.
enum class Moment
{
    BeforeTheMoves, // "Image.zip" written, or flushed before the moves
    MovingApplication,
    MovingPictures,
    BeforeTheStamp, // every file moved, the version not recorded yet
    AfterTheStamp,  // the version recorded, old copies left
    Finished,       // nothing left to do, or the helper had ended
};

const char *nameOf(Moment moment)
{
    switch (moment) {
    case Moment::BeforeTheMoves:
        return "before the moves";
    case Moment::MovingApplication:
        return "during the moves of LUMEDA.zip";
    case Moment::MovingPictures:
        return "during the moves of Image.zip";
    case Moment::BeforeTheStamp:
        return "before the stamp was recorded";
    case Moment::AfterTheStamp:
        return "after the stamp, old copies left";
    case Moment::Finished:
        return "after the end";
    }
    return "";
}

// The application, 3,000 pages and pictures and a 4 MB video, and 1,000 pictures, over their
// previous release, on a file system of the test's own.
struct KillScene
{
    QList<ReleaseFile> application = make(3000, 2024, 4 << 20);
    QList<ReleaseFile> pictures = make(1000, 2025);
    Scene scene{Local, packageOf(application), packageOf(pictures)};
    PrivateFileSystem fileSystem{scene.drive()};
    QString site = scene.drive() + u'/' + Local.directory;
    QString picturesFolder = site + u"imagens"_s;

    bool isValid() const { return scene.isValid(); }

    // The previous release installed and recorded.
    bool install() const
    {
        return resetRows(Local, Installed) && installOld(site, application) &&
               installOld(picturesFolder, pictures);
    }

    QStringList updated() const
    {
        QStringList lines = updatedSnapshot(application);
        lines.append(u"imagens/"_s);
        for (const QString &line : updatedSnapshot(pictures))
            lines.append(u"imagens/"_s + line);
        lines.sort();
        return lines;
    }

    // Checks that every file holds its old or its new contents in full, and that no file
    // moved before both packages were written, and tells from what is there and in the
    // database where the kill fell.
    Moment check(QString *fault) const
    {
        const Left application_ = examine(site, application, {}, fault);
        const Left pictures_ = examine(picturesFolder, pictures, {}, fault);
        const bool applicationMoving = application_.replaced > 0 || application_.oldCopies > 0;
        const bool picturesWritten = pictures_.temporaries == pictures.size() &&
                                     pictures_.temporaryBytes == bytesOf(pictures);
        const bool picturesMoving = pictures_.replaced > 0 || pictures_.oldCopies > 0;
        if (applicationMoving && !picturesWritten && !picturesMoving)
            *fault = u"files of LUMEDA.zip were moved before Image.zip was written"_s;
        const qsizetype oldCopies = application_.oldCopies + pictures_.oldCopies;
        if (rowsOf(Local) == Stamped)
            return oldCopies > 0 ? Moment::AfterTheStamp : Moment::Finished;
        if (application_.replaced < application.size())
            return application_.replaced > 0 || application_.oldCopies > 0
                       ? Moment::MovingApplication
                       : Moment::BeforeTheMoves;
        return pictures_.replaced < pictures.size() ? Moment::MovingPictures
                                                    : Moment::BeforeTheStamp;
    }
};

struct HelperUpdate
{
    HelperRun run;
    qint64 picturesAt = -1; // ms: when the bar reached 40, "LUMEDA.zip" written
};

// Killed `kill` ms after the bar reached 40, if at all.
HelperUpdate runHelper(const KillScene &scene, std::optional<qint64> kill = std::nullopt)
{
    HelperUpdate update;
    update.run = runKillable(
        QStringLiteral(UPDATE_HELPER), {scene.scene.exe()}, [&](const QByteArray &line, qint64 ms) {
            if (update.picturesAt < 0 && line == "bar 40")
                update.picturesAt = ms;
            return kill && update.picturesAt >= 0 && ms >= update.picturesAt + *kill;
        });
    return update;
}

} // namespace

class TestUpdateKill : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        QString why;
        QVERIFY2(prepareTestSession(&why), qPrintable(why));
        LUMEDA_REQUIRE_CLIENT(TestServers::Server::Firebird);
    }

    void cleanupTestCase() { QVERIFY(resetRows(Local, Installed)); }

    void killedUpdateLeavesOldOrNewFiles()
    {
        KillScene scene;
        QVERIFY(scene.isValid());

        // Whole runs tell how long the helper goes on once "LUMEDA.zip" is written.
        QList<qint64> rests;
        for (int i = 0; i < 3; ++i) {
            QVERIFY(scene.install());
            const HelperUpdate whole = runHelper(scene);
            QCOMPARE(whole.run.exitCode, 0);
            QCOMPARE(snapshotOf(scene.site), scene.updated());
            QCOMPARE(rowsOf(Local), Stamped);
            QVERIFY(whole.picturesAt >= 0);
            rests.append(whole.run.endedAt - whole.picturesAt);
        }
        std::sort(rests.begin(), rests.end());
        const qint64 rest = rests[1];

        QMap<Moment, int> tally;
        for (int i = 0; i < Kills; ++i) {
            QVERIFY(scene.install());
            const HelperRun killed = runHelper(scene, rest * i / Kills).run;
            QString fault;
            const Moment found = scene.check(&fault);
            QVERIFY2(fault.isEmpty(), qPrintable(u"kill %1: %2"_s.arg(i).arg(fault)));
            ++tally[killed.killed ? found : Moment::Finished];

            QCOMPARE(runHelper(scene).run.exitCode, 0);
            QCOMPARE(snapshotOf(scene.site), scene.updated());
            QCOMPARE(rowsOf(Local), Stamped);
        }
        QStringList spread;
        for (auto it = tally.cbegin(); it != tally.cend(); ++it)
            spread.append(u"%1 %2"_s.arg(it.value()).arg(QLatin1String(nameOf(it.key()))));
        qInfo("%s: %lld ms from LUMEDA.zip written to the end; killed %s",
              qPrintable(scene.fileSystem.description()), rest, qPrintable(spread.join(u", "_s)));
    }
};

QTEST_GUILESS_MAIN(TestUpdateKill)
#include "tst_updatekill.moc"
