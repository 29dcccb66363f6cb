// What other processes on the machine do to a folder while a run unpacks into it: another
// program swaps the folder, or a sub-folder, for a link to somewhere else while the password
// prompt is up or while the files are written; a second run starts on the same folder. The
// run is a real process (tests/archive/unpack_helper), stopped and resumed at the moment
// that matters.

#include "DirectorySnapshot.h"
#include "ZipFixture.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>
#include <QTimeZone>

#include <algorithm>
#include <csignal>
#include <functional>
#include <optional>

namespace {

const qint64 T0 = ZipFixture::defaultTime().toSecsSinceEpoch();
const QByteArray Password = "segredo";

QByteArray randomBytes(qsizetype size, QRandomGenerator &generator)
{
    QByteArray bytes(size, '\0');
    generator.fillRange(reinterpret_cast<quint32 *>(bytes.data()), size / 4);
    return bytes;
}

bool writeFile(const QString &path, const QByteArray &contents, qint64 modified)
{
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(contents) == contents.size() &&
           file.flush() &&
           file.setFileTime(QDateTime::fromSecsSinceEpoch(modified, QTimeZone::utc()),
                            QFileDevice::FileModificationTime);
}

// A release big enough that writing it on one thread takes a good part of a second.
QList<std::pair<QByteArray, QByteArray>> bigRelease()
{
    QRandomGenerator generator(11);
    QList<std::pair<QByteArray, QByteArray>> files;
    for (int i = 0; i < 500; ++i)
        files.append(
            {"pagina" + QByteArray::number(i) + ".php", randomBytes(128 * 1024, generator)});
    return files;
}

QByteArray packageOf(const QList<std::pair<QByteArray, QByteArray>> &files)
{
    ZipFixture zip;
    for (const auto &[name, data] : files)
        zip.add({.name = name, .data = data, .method = FixtureEntry::Method::Stored});
    return zip.build();
}

// A run of the helper, its output read line by line.
class HelperRun
{
public:
    explicit HelperRun(const QStringList &arguments)
    {
        m_process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        m_process.start(QStringLiteral(UNPACK_HELPER), arguments);
    }
    ~HelperRun()
    {
        if (m_process.state() != QProcess::NotRunning) {
            ::kill(pid_t(m_process.processId()), SIGCONT);
            m_process.kill();
            m_process.waitForFinished();
        }
    }
    HelperRun(const HelperRun &) = delete;
    HelperRun &operator=(const HelperRun &) = delete;

    // Reads lines until `wanted` accepts one; false when the helper ends first.
    bool waitForLine(const std::function<bool(const QByteArray &)> &wanted)
    {
        for (;;) {
            while (m_process.canReadLine()) {
                const QByteArray line = m_process.readLine().trimmed();
                m_lines.append(line);
                if (wanted(line))
                    return true;
            }
            if (m_process.state() == QProcess::NotRunning)
                return false;
            m_process.waitForReadyRead(20);
        }
    }

    // The first progress report with some bytes written and some still to write.
    bool waitWhileWriting()
    {
        return waitForLine([](const QByteArray &line) {
            const QList<QByteArray> words = line.split(' ');
            return words.size() == 3 && words[0] == "progress" && words[1].toLongLong() > 0 &&
                   words[1].toLongLong() < words[2].toLongLong();
        });
    }

    // Returns once every thread of the helper has stopped: the signal alone does not wait.
    void stop()
    {
        ::kill(pid_t(m_process.processId()), SIGSTOP);
        const QString tasks = QStringLiteral("/proc/%1/task").arg(m_process.processId());
        auto stopped = [&] {
            const QStringList threads = QDir(tasks).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
            return std::all_of(threads.cbegin(), threads.cend(), [&](const QString &thread) {
                QFile stat(tasks + u'/' + thread + QStringLiteral("/stat"));
                if (!stat.open(QIODevice::ReadOnly))
                    return true; // ended
                const QByteArray line = stat.readAll();
                return line.mid(line.lastIndexOf(')') + 2, 1) == "T";
            });
        };
        while (!stopped())
            QThread::msleep(1);
    }
    void resume() { ::kill(pid_t(m_process.processId()), SIGCONT); }

    // The exit code once it has ended, and the boxes it showed.
    int finish()
    {
        waitForLine([](const QByteArray &) { return false; });
        m_process.waitForFinished(120000);
        m_lines += m_process.readAll().split('\n');
        return m_process.exitStatus() == QProcess::NormalExit ? m_process.exitCode() : -1;
    }
    QStringList boxes() const
    {
        QStringList found;
        for (const QByteArray &line : m_lines) {
            if (line.startsWith("box: "))
                found.append(QString::fromUtf8(line.mid(5)));
        }
        return found;
    }

private:
    QProcess m_process;
    QList<QByteArray> m_lines;
};

// The helper ends having unpacked nothing, with one box that says why.
void expectRefusal(HelperRun &run, const QString &why)
{
    QCOMPARE(run.finish(), 1);
    const QStringList boxes = run.boxes();
    QCOMPARE(boxes.size(), 1);
    QVERIFY2(boxes.constFirst().contains(why), qPrintable(boxes.constFirst()));
}

struct Scene
{
    QTemporaryDir root;
    QString archive = root.filePath(QStringLiteral("LUMEDA.zip"));
    QString target = root.filePath(QStringLiteral("site"));
    QString outside = root.filePath(QStringLiteral("outside"));

    bool writeArchive(const QByteArray &bytes) const
    {
        QFile file(archive);
        return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
    }

    // The run refused the swapped folder: nothing reached the outside folder through the
    // link, the real folder, now at `moved`, is as it was, and no temporary file is left.
    void expectSwapRefused(HelperRun &run, const QString &moved, const QStringList &outsideBefore,
                           const QStringList &movedBefore) const
    {
        expectRefusal(run, QStringLiteral("was moved or replaced"));
        QCOMPARE(snapshotOf(outside), outsideBefore);
        QCOMPARE(snapshotOf(moved), movedBefore);
        QCOMPARE(workFilesBelow(root.path()), QStringList());
    }

    // The files of the release, older.
    bool installOlder(const QList<std::pair<QByteArray, QByteArray>> &files) const
    {
        return std::all_of(files.cbegin(), files.cend(), [this](const auto &file) {
            return writeFile(target + u'/' + QString::fromLatin1(file.first), "old", T0 - 3600);
        });
    }

    // Renames `folder` away and puts a link to the outside folder in its place; returns where
    // the folder is now.
    QString swapForLink(const QString &folder) const
    {
        const QString moved = folder + QStringLiteral(".moved");
        if (!QDir().rename(folder, moved) || !QFile::link(outside, folder))
            return {};
        return moved;
    }
};

} // namespace

class TestUnpackNeighbours : public QObject
{
    Q_OBJECT

private slots:
    // The folder, or with stored folders kept a sub-folder, becomes a link to a folder
    // outside, whose newer files the update rule protects, while the prompt waits. The run
    // refuses, writes nothing there and leaves nothing in the real folder.
    void swapWhilePasswordIsAsked_data()
    {
        QTest::addColumn<bool>("subFolder");
        QTest::newRow("target folder") << false;
        QTest::newRow("stored sub-folder") << true;
    }

    void swapWhilePasswordIsAsked()
    {
        QFETCH(bool, subFolder);
        Scene scene;
        const QString folder = subFolder ? scene.target + QStringLiteral("/css") : scene.target;
        const QByteArray stored = subFolder ? "css/site.css" : "site.css";
        QVERIFY(writeFile(folder + QStringLiteral("/site.css"), "old", T0 - 3600));
        QVERIFY(
            writeFile(scene.outside + QStringLiteral("/site.css"), "newer, outside", T0 + 3600));
        QVERIFY(
            scene.writeArchive(ZipFixture::encrypted({{stored, "new"}, {"index.html", "new"}},
                                                     ZipFixture::Encryption::ZipCrypto, Password)));
        const QStringList outsideBefore = snapshotOf(scene.outside);
        const QStringList folderBefore = snapshotOf(folder);

        const QString marker = scene.root.filePath(QStringLiteral("prompt"));
        QStringList arguments{QStringLiteral("--attended"), QStringLiteral("--password"),
                              QString::fromLatin1(Password), QStringLiteral("--pause-at-prompt"),
                              marker};
        if (subFolder)
            arguments.append(QStringLiteral("--folders"));
        HelperRun run(arguments << scene.archive << scene.target);
        QElapsedTimer waited;
        waited.start();
        while (!QFile::exists(marker) && waited.elapsed() < 60000)
            QTest::qWait(5);
        QVERIFY(QFile::exists(marker));
        const QString moved = scene.swapForLink(folder);
        QVERIFY(!moved.isEmpty());
        QVERIFY(QFile::remove(marker));

        scene.expectSwapRefused(run, moved, outsideBefore, folderBefore);
    }

    // The folder becomes a link to a folder outside while the files are written: the run
    // refuses before it moves anything into place, and removes its temporary files from the
    // real folder, wherever it is now.
    void swapWhileFilesAreWritten()
    {
        Scene scene;
        const auto files = bigRelease();
        QVERIFY(scene.installOlder(files));
        QVERIFY(
            writeFile(scene.outside + QStringLiteral("/pagina0.php"), "newer, outside", T0 + 3600));
        QVERIFY(scene.writeArchive(packageOf(files)));
        const QStringList outsideBefore = snapshotOf(scene.outside);
        const QStringList targetBefore = snapshotOf(scene.target);

        HelperRun run({QStringLiteral("--attended"), QStringLiteral("--workers"),
                       QStringLiteral("1"), scene.archive, scene.target});
        QVERIFY2(run.waitWhileWriting(), "the helper wrote everything before it could be stopped");
        run.stop();
        const QString moved = scene.swapForLink(scene.target);
        run.resume();
        QVERIFY(!moved.isEmpty());

        scene.expectSwapRefused(run, moved, outsideBefore, targetBefore);
    }

    // A second run on the folder of a run that is writing (two operators, or a double start)
    // is refused at once and deletes nothing of the first run's; the first then completes.
    void secondRunIsRefused()
    {
        Scene scene;
        const auto files = bigRelease();
        QStringList updated;
        QVERIFY(scene.installOlder(files));
        for (const auto &[name, data] : files)
            updated.append(snapshotLine(QString::fromLatin1(name), data, T0));
        updated.sort();
        QVERIFY(scene.writeArchive(packageOf(files)));

        HelperRun first({QStringLiteral("--attended"), QStringLiteral("--workers"),
                         QStringLiteral("1"), scene.archive, scene.target});
        QVERIFY2(first.waitWhileWriting(),
                 "the helper wrote everything before it could be stopped");
        first.stop();
        const QStringList temporaries = workFilesBelow(scene.target);
        QVERIFY(!temporaries.isEmpty());

        HelperRun second({QStringLiteral("--attended"), scene.archive, scene.target});
        expectRefusal(second, QStringLiteral("another run"));
        QCOMPARE(workFilesBelow(scene.target), temporaries);

        first.resume();
        QCOMPARE(first.finish(), 0);
        QCOMPARE(first.boxes(), QStringList());
        QCOMPARE(snapshotOf(scene.target), updated);
    }
};

QTEST_GUILESS_MAIN(TestUnpackNeighbours)
#include "tst_unpackneighbours.moc"
