#include "DirectorySnapshot.h"
#include "KilledRelease.h"

#include <QFile>
#include <QMap>
#include <QTemporaryDir>
#include <QTest>

namespace {

using namespace KilledRelease;

constexpr int Kills = 20;

// Where a kill fell, told by what it left in the folder.
enum class Moment
{
    BeforeWriting, // reading the table of contents, planning
    Writing,       // the new files under temporary names
    FlushBefore,   // every new file written, none moved yet
    Moving,        // some files replaced, others not yet
    FlushAfter,    // every file replaced, the old copies still kept
    RemovingOld,   // some of the old copies removed
    Finished,      // nothing left to do, or the helper had ended
};

const char *nameOf(Moment moment)
{
    switch (moment) {
    case Moment::BeforeWriting:
        return "before writing";
    case Moment::Writing:
        return "while writing";
    case Moment::FlushBefore:
        return "in the flush before the moves";
    case Moment::Moving:
        return "during the moves";
    case Moment::FlushAfter:
        return "in the flush after the moves";
    case Moment::RemovingOld:
        return "while removing the old copies";
    case Moment::Finished:
        return "after the end";
    }
    return "";
}

// A release of 3,000 pages and pictures and a 4 MB video.
struct Scene
{
    QTemporaryDir root;
    QString drive = root.filePath(QStringLiteral("drive"));
    PrivateFileSystem fileSystem{drive};
    QString archive = drive + QStringLiteral("/LUMEDA.zip");
    QString target = drive + QStringLiteral("/site");
    QList<ReleaseFile> files = make(3000, 2024, 4 << 20);
    const QString untouched = QStringLiteral("config.local.php");
    const QByteArray untouchedContents = "$banco = 'local';";

    bool writeArchive() const
    {
        QFile file(archive);
        const QByteArray bytes = packageOf(files);
        return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
    }

    // The installed release, older than the package.
    bool install() const
    {
        return installOld(target, files) &&
               writeInstalled(target + u'/' + untouched, untouchedContents);
    }

    QStringList updated() const
    {
        QStringList lines = updatedSnapshot(files);
        lines.append(snapshotLine(untouched, untouchedContents, packageTime() - 86400));
        lines.sort();
        return lines;
    }

    // Checks that every file holds its old or its new contents in full and nothing else is
    // there but temporary files, and tells from what is there where the kill fell.
    Moment check(QString *fault) const
    {
        const Left left = examine(target, files, {untouched}, fault);
        const auto oldFiles = std::count_if(files.cbegin(), files.cend(),
                                            [](const auto &f) { return !f.oldContents.isNull(); });
        if (left.replaced == files.size())
            return left.oldCopies == 0          ? Moment::Finished
                   : left.oldCopies == oldFiles ? Moment::FlushAfter
                                                : Moment::RemovingOld;
        if (left.replaced > 0 || left.oldCopies > 0)
            return Moment::Moving;
        if (left.temporaries == 0)
            return Moment::BeforeWriting;
        return left.temporaries == files.size() && left.temporaryBytes == bytesOf(files)
                   ? Moment::FlushBefore
                   : Moment::Writing;
    }
};

// When to kill the helper: once its progress passes a number of bytes, or a number of
// milliseconds after it reported every byte written.
struct Kill
{
    qint64 afterBytes = -1;
    qint64 msAfterAllWritten = -1;
};

struct UnpackRun
{
    HelperRun run;
    qint64 allWrittenAt = -1; // ms: the first progress line that reports the total
};

UnpackRun runHelper(const Scene &scene, Kill kill = {})
{
    UnpackRun unpack;
    qint64 bytesDone = 0;
    unpack.run = runKillable(QStringLiteral(UNPACK_HELPER), {scene.archive, scene.target},
                             [&](const QByteArray &line, qint64 ms) {
                                 const QList<QByteArray> words = line.split(' ');
                                 if (words.size() == 3) {
                                     bytesDone = words[1].toLongLong();
                                     if (unpack.allWrittenAt < 0 && words[1] == words[2])
                                         unpack.allWrittenAt = ms;
                                 }
                                 return (kill.afterBytes >= 0 && bytesDone >= kill.afterBytes) ||
                                        (kill.msAfterAllWritten >= 0 && unpack.allWrittenAt >= 0 &&
                                         ms >= unpack.allWrittenAt + kill.msAfterAllWritten);
                             });
    return unpack;
}

} // namespace

class TestUnpackKill : public QObject
{
    Q_OBJECT

private slots:
    // The helper unpacks a release over the installed one and is killed at moments spread over
    // its unpacking: each time every file holds its old or its new contents in full, and the
    // next run completes the update and leaves nothing of its own behind.
    void killedUnpackingLeavesOldOrNewFiles()
    {
#ifdef Q_OS_WIN
        QSKIP("kills with SIGKILL");
#endif
        Scene scene;
        QVERIFY(scene.writeArchive());

        // Whole runs tell how long the helper goes on after it has written everything.
        QList<qint64> rests;
        for (int i = 0; i < 3; ++i) {
            QVERIFY(scene.install());
            const UnpackRun whole = runHelper(scene);
            QCOMPARE(whole.run.exitCode, 0);
            QCOMPARE(snapshotOf(scene.target), scene.updated());
            QVERIFY(whole.allWrittenAt >= 0);
            rests.append(whole.run.endedAt - whole.allWrittenAt);
        }
        std::sort(rests.begin(), rests.end());
        const qint64 rest = rests[1];

        // Half of the kills while the files are written, on the helper's progress; the other
        // half spread over what follows.
        QMap<Moment, int> tally;
        for (int i = 0; i < Kills; ++i) {
            const int j = i - Kills / 2;
            const Kill kill =
                j < 0 ? Kill{.afterBytes = bytesOf(scene.files) * (i + 1) / (Kills / 2 + 1)}
                      : Kill{.msAfterAllWritten = rest * j / (Kills / 2)};
            QVERIFY(scene.install());
            const HelperRun killed = runHelper(scene, kill).run;
            QString fault;
            const Moment found = scene.check(&fault);
            QVERIFY2(fault.isEmpty(), qPrintable(QStringLiteral("kill %1: %2").arg(i).arg(fault)));
            ++tally[killed.killed ? found : Moment::Finished];

            QCOMPARE(runHelper(scene).run.exitCode, 0);
            QCOMPARE(snapshotOf(scene.target), scene.updated());
            QCOMPARE(workFilesBelow(scene.target), QStringList());
        }
        QStringList spread;
        for (auto it = tally.cbegin(); it != tally.cend(); ++it)
            spread.append(
                QStringLiteral("%1 %2").arg(it.value()).arg(QLatin1String(nameOf(it.key()))));
        qInfo("%s: %lld ms from the last byte written to the end; killed %s",
              qPrintable(scene.fileSystem.description()), rest,
              qPrintable(spread.join(QStringLiteral(", "))));
    }
};

QTEST_GUILESS_MAIN(TestUnpackKill)
#include "tst_unpackkill.moc"
