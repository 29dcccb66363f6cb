#include "DirectorySnapshot.h"
#include "ZipFixture.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QMap>
#include <QProcess>
#include <QRandomGenerator>
#include <QSet>
#include <QTemporaryDir>
#include <QTest>
#include <QTimeZone>

#include <numeric>

namespace {

const qint64 T0 = ZipFixture::defaultTime().toSecsSinceEpoch();
constexpr int Kills = 20;

// One file of the package, and what the folder held under its name before.
struct PackageFile
{
    QString name;
    QByteArray oldContents; // null: the package adds the file
    QByteArray newContents;
};

QByteArray randomBytes(qsizetype size, QRandomGenerator &generator)
{
    QByteArray bytes(size, '\0');
    generator.fillRange(reinterpret_cast<quint32 *>(bytes.data()), size / 4);
    return bytes;
}

// A release of a web application: thousands of pages and pictures, so that moving them into
// place takes a while, and a large video; most replace files of the installed release, some
// are new.
QList<PackageFile> makeRelease()
{
    QRandomGenerator generator(2024);
    QList<PackageFile> files;
    for (int i = 0; i < 3000; ++i) {
        const QByteArray number = QByteArray::number(i);
        PackageFile f;
        if (i % 10 == 9) {
            f.name = QStringLiteral("foto%1.jpg").arg(i);
            f.newContents = randomBytes(8 * 1024 + generator.bounded(16 * 1024), generator);
        } else {
            f.name = QStringLiteral("pagina%1.php").arg(i);
            f.newContents = "<?php // pagina " + number + ", versao 3.2.5.0\n" +
                            QByteArray("echo $linha;\n").repeated(50 + generator.bounded(300));
        }
        if (i % 7 != 3)
            f.oldContents = "versao 3.1 de " + number;
        files.append(f);
    }
    files.append({QStringLiteral("video.mp4"), "video antigo", randomBytes(4 << 20, generator)});
    return files;
}

QByteArray packageOf(const QList<PackageFile> &files)
{
    ZipFixture zip;
    for (const PackageFile &f : files) {
        const bool binary = !f.name.endsWith(QLatin1String(".php"));
        zip.add({.name = f.name.toLatin1(),
                 .data = f.newContents,
                 .method = binary ? FixtureEntry::Method::Stored : FixtureEntry::Method::Deflated});
    }
    return zip.build();
}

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

// A journaled file system of the test's own when it may mount one: a flush then waits for
// this test's files only, not for whatever else the machine is writing, so the kills fall
// where they are planned.
bool mountPrivateFileSystem(const QString &image, const QString &mountPoint)
{
    QFile file(image);
    return file.open(QIODevice::WriteOnly) && file.resize(qint64(512) << 20) &&
           QProcess::execute(QStringLiteral("mkfs.ext4"),
                             {QStringLiteral("-q"), QStringLiteral("-F"), image}) == 0 &&
           QProcess::execute(QStringLiteral("mount"), {QStringLiteral("-o"), QStringLiteral("loop"),
                                                       image, mountPoint}) == 0;
}

struct Scene
{
    QTemporaryDir root;
    QString drive = root.filePath(QStringLiteral("drive"));
    bool privateFileSystem =
        QDir().mkdir(drive) &&
        mountPrivateFileSystem(root.filePath(QStringLiteral("drive.img")), drive);
    QString archive = drive + QStringLiteral("/LUMEDA.zip");
    QString target = drive + QStringLiteral("/site");
    QList<PackageFile> files = makeRelease();
    const QString untouched = QStringLiteral("config.local.php");

    Scene() = default;
    ~Scene()
    {
        if (privateFileSystem)
            QProcess::execute(QStringLiteral("umount"), {drive});
    }
    Scene(const Scene &) = delete;
    Scene &operator=(const Scene &) = delete;

    bool writeArchive() const
    {
        QFile file(archive);
        const QByteArray bytes = packageOf(files);
        return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
    }

    qint64 bytes() const
    {
        return std::accumulate(
            files.cbegin(), files.cend(), qint64(0),
            [](qint64 sum, const PackageFile &f) { return sum + f.newContents.size(); });
    }

    bool writeFile(const QString &name, const QByteArray &contents, qint64 modified) const
    {
        QFile file(target + u'/' + name);
        return file.open(QIODevice::WriteOnly) && file.write(contents) == contents.size() &&
               file.flush() &&
               file.setFileTime(QDateTime::fromSecsSinceEpoch(modified, QTimeZone::utc()),
                                QFileDevice::FileModificationTime);
    }

    // The installed release, older than the package.
    bool install() const
    {
        if (!QDir(target).removeRecursively() || !QDir().mkpath(target))
            return false;
        for (const PackageFile &f : files) {
            if (!f.oldContents.isNull() && !writeFile(f.name, f.oldContents, T0 - 86400))
                return false;
        }
        return writeFile(untouched, "$banco = 'local';", T0 - 86400);
    }

    QStringList updated() const
    {
        QStringList lines{snapshotLine(untouched, "$banco = 'local';", T0 - 86400)};
        for (const PackageFile &f : files)
            lines.append(snapshotLine(f.name, f.newContents, T0));
        lines.sort();
        return lines;
    }

    // Checks that every file holds its old or its new contents in full and nothing else is
    // there but temporary files, and tells from what is there where the kill fell.
    Moment check(QString *fault) const
    {
        const QStringList names = QDir(target).entryList(QDir::Files | QDir::Hidden);
        QSet<QString> unexplained(names.cbegin(), names.cend());
        unexplained.remove(untouched);
        qsizetype replaced = 0;
        for (const PackageFile &f : files) {
            QFile file(target + u'/' + f.name);
            const bool exists = file.open(QIODevice::ReadOnly);
            const QByteArray contents = exists ? file.readAll() : QByteArray();
            unexplained.remove(f.name);
            if (exists && contents == f.newContents)
                ++replaced;
            else if (exists ? contents != f.oldContents : !f.oldContents.isNull())
                *fault = QStringLiteral("%1 holds neither its old nor its new contents (%2 bytes)")
                             .arg(f.name)
                             .arg(exists ? contents.size() : -1);
        }
        qsizetype written = 0;
        qsizetype oldCopies = 0;
        qint64 writtenBytes = 0;
        for (const QString &path : workFilesBelow(target)) {
            const QString name = QFileInfo(path).fileName();
            unexplained.remove(name);
            if (name.endsWith(QLatin1String(".old"))) {
                ++oldCopies;
            } else {
                ++written;
                writtenBytes += QFileInfo(path).size();
            }
        }
        if (!unexplained.isEmpty())
            *fault = QStringLiteral("unexpected files: ") + unexplained.values().join(u' ');

        const auto oldFiles = std::count_if(files.cbegin(), files.cend(),
                                            [](const auto &f) { return !f.oldContents.isNull(); });
        if (replaced == files.size())
            return oldCopies == 0          ? Moment::Finished
                   : oldCopies == oldFiles ? Moment::FlushAfter
                                           : Moment::RemovingOld;
        if (replaced > 0 || oldCopies > 0)
            return Moment::Moving;
        if (written == 0)
            return Moment::BeforeWriting;
        return written == files.size() && writtenBytes == bytes() ? Moment::FlushBefore
                                                                  : Moment::Writing;
    }
};

// When to kill the helper: once its progress passes a number of bytes, or a number of
// milliseconds after it reported every byte written. While it moves the files into place it
// reports the total every 20 ms.
struct Kill
{
    qint64 afterBytes = -1;
    qint64 msAfterAllWritten = -1;
};

struct HelperRun
{
    bool killed = false;
    int exitCode = -1;
    qint64 allWrittenAt = -1; // ms: the first progress line that reports the total
    qint64 endedAt = -1;      // ms
};

HelperRun runHelper(const Scene &scene, Kill kill = {})
{
    HelperRun run;
    QProcess helper;
    helper.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    QElapsedTimer clock;
    clock.start();
    helper.start(QStringLiteral(UNPACK_HELPER), {scene.archive, scene.target});
    if (!helper.waitForStarted())
        return run;
    qint64 bytesDone = 0;
    while (helper.state() == QProcess::Running) {
        while (helper.canReadLine()) {
            const QList<QByteArray> words = helper.readLine().trimmed().split(' ');
            bytesDone = words.value(1).toLongLong();
            if (run.allWrittenAt < 0 && words.size() == 3 && words[1] == words[2])
                run.allWrittenAt = clock.elapsed();
        }
        if ((kill.afterBytes >= 0 && bytesDone >= kill.afterBytes) ||
            (kill.msAfterAllWritten >= 0 && run.allWrittenAt >= 0 &&
             clock.elapsed() >= run.allWrittenAt + kill.msAfterAllWritten)) {
            helper.kill();
            run.killed = true;
            break;
        }
        helper.waitForReadyRead(1);
    }
    helper.waitForFinished();
    run.endedAt = clock.elapsed();
    run.exitCode = helper.exitStatus() == QProcess::NormalExit ? helper.exitCode() : -1;
    return run;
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
            const HelperRun whole = runHelper(scene);
            QCOMPARE(whole.exitCode, 0);
            QCOMPARE(snapshotOf(scene.target), scene.updated());
            QVERIFY(whole.allWrittenAt >= 0);
            rests.append(whole.endedAt - whole.allWrittenAt);
        }
        std::sort(rests.begin(), rests.end());
        const qint64 rest = rests[1];

        // Half of the kills while the files are written, on the helper's progress; the other
        // half spread over what follows.
        QMap<Moment, int> tally;
        for (int i = 0; i < Kills; ++i) {
            const int j = i - Kills / 2;
            const Kill kill = j < 0 ? Kill{.afterBytes = scene.bytes() * (i + 1) / (Kills / 2 + 1)}
                                    : Kill{.msAfterAllWritten = rest * j / (Kills / 2)};
            QVERIFY(scene.install());
            const HelperRun killed = runHelper(scene, kill);
            QString fault;
            const Moment found = scene.check(&fault);
            QVERIFY2(fault.isEmpty(), qPrintable(QStringLiteral("kill %1: %2").arg(i).arg(fault)));
            ++tally[killed.killed ? found : Moment::Finished];

            QCOMPARE(runHelper(scene).exitCode, 0);
            QCOMPARE(snapshotOf(scene.target), scene.updated());
            QCOMPARE(workFilesBelow(scene.target), QStringList());
        }
        QStringList spread;
        for (auto it = tally.cbegin(); it != tally.cend(); ++it)
            spread.append(
                QStringLiteral("%1 %2").arg(it.value()).arg(QLatin1String(nameOf(it.key()))));
        qInfo("%s: %lld ms from the last byte written to the end; killed %s",
              scene.privateFileSystem ? "private ext4" : "temporary folder", rest,
              qPrintable(spread.join(QStringLiteral(", "))));
    }
};

QTEST_GUILESS_MAIN(TestUnpackKill)
#include "tst_unpackkill.moc"
