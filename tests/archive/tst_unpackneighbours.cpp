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

using namespace Qt::StringLiterals;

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
        m_process.start(QString::fromUtf8(UNPACK_HELPER), arguments);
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
        const QString tasks = u"/proc/%1/task"_s.arg(m_process.processId());
        auto stopped = [&] {
            const QStringList threads = QDir(tasks).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
            return std::all_of(threads.cbegin(), threads.cend(), [&](const QString &thread) {
                QFile stat(tasks + u'/' + thread + u"/stat"_s);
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

// What is wrong when the helper does not end having unpacked nothing, with one box that says
// `why`; empty when it does.
QString refusalProblem(HelperRun &run, const QString &why)
{
    const int exitCode = run.finish();
    const QStringList boxes = run.boxes();
    if (exitCode == 1 && boxes.size() == 1 && boxes.constFirst().contains(why))
        return {};
    return u"exit code %1, boxes: %2"_s.arg(exitCode).arg(boxes.join(u" | "_s));
}

struct Scene
{
    QTemporaryDir root;
    QString archive = root.filePath(u"LUMEDA.zip"_s);
    QString target = root.filePath(u"site"_s);
    QString outside = root.filePath(u"outside"_s);

    bool writeArchive(const QByteArray &bytes) const
    {
        QFile file(archive);
        return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
    }

    // What is wrong when the run did not refuse the swapped folder, or when something reached
    // the outside folder through the link, the real folder, now at `moved`, is not as it was,
    // or a temporary file is left; empty when all is well.
    QString swapRefusalProblem(HelperRun &run, const QString &moved,
                               const QStringList &outsideBefore,
                               const QStringList &movedBefore) const
    {
        if (const QString problem = refusalProblem(run, u"was moved or replaced"_s);
            !problem.isEmpty())
            return problem;
        if (snapshotOf(outside) != outsideBefore)
            return u"written outside: "_s + snapshotOf(outside).join(u", "_s);
        if (snapshotOf(moved) != movedBefore)
            return u"the real folder changed: "_s + snapshotOf(moved).join(u", "_s);
        return workFilesBelow(root.path()).join(u", "_s);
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
        const QString moved = folder + u".moved"_s;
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
        const QString folder = subFolder ? scene.target + u"/css"_s : scene.target;
        const QByteArray stored = subFolder ? "css/site.css" : "site.css";
        QVERIFY(writeFile(folder + u"/site.css"_s, "old", T0 - 3600));
        QVERIFY(writeFile(scene.outside + u"/site.css"_s, "newer, outside", T0 + 3600));
        QVERIFY(
            scene.writeArchive(ZipFixture::encrypted({{stored, "new"}, {"index.html", "new"}},
                                                     ZipFixture::Encryption::ZipCrypto, Password)));
        const QStringList outsideBefore = snapshotOf(scene.outside);
        const QStringList folderBefore = snapshotOf(folder);

        const QString marker = scene.root.filePath(u"prompt"_s);
        QStringList arguments{u"--attended"_s, u"--password"_s, QString::fromLatin1(Password),
                              u"--pause-at-prompt"_s, marker};
        if (subFolder)
            arguments.append(u"--folders"_s);
        HelperRun run(arguments << scene.archive << scene.target);
        QElapsedTimer waited;
        waited.start();
        while (!QFile::exists(marker) && waited.elapsed() < 60000)
            QTest::qWait(5);
        QVERIFY(QFile::exists(marker));
        const QString moved = scene.swapForLink(folder);
        QVERIFY(!moved.isEmpty());
        QVERIFY(QFile::remove(marker));

        const QString problem = scene.swapRefusalProblem(run, moved, outsideBefore, folderBefore);
        QVERIFY2(problem.isEmpty(), qPrintable(problem));
    }

    // The folder becomes a link to a folder outside while the files are written: the run
    // refuses before it moves anything into place, and removes its temporary files from the
    // real folder, wherever it is now.
    void swapWhileFilesAreWritten()
    {
        Scene scene;
        const auto files = bigRelease();
        QVERIFY(scene.installOlder(files));
        QVERIFY(writeFile(scene.outside + u"/pagina0.php"_s, "newer, outside", T0 + 3600));
        QVERIFY(scene.writeArchive(packageOf(files)));
        const QStringList outsideBefore = snapshotOf(scene.outside);
        const QStringList targetBefore = snapshotOf(scene.target);

        HelperRun run({u"--attended"_s, u"--workers"_s, u"1"_s, scene.archive, scene.target});
        QVERIFY2(run.waitWhileWriting(), "the helper wrote everything before it could be stopped");
        run.stop();
        const QString moved = scene.swapForLink(scene.target);
        run.resume();
        QVERIFY(!moved.isEmpty());

        const QString problem = scene.swapRefusalProblem(run, moved, outsideBefore, targetBefore);
        QVERIFY2(problem.isEmpty(), qPrintable(problem));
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

        HelperRun first({u"--attended"_s, u"--workers"_s, u"1"_s, scene.archive, scene.target});
        QVERIFY2(first.waitWhileWriting(),
                 "the helper wrote everything before it could be stopped");
        first.stop();
        const QStringList temporaries = workFilesBelow(scene.target);
        QVERIFY(!temporaries.isEmpty());

        HelperRun second({u"--attended"_s, scene.archive, scene.target});
        const QString problem = refusalProblem(second, u"another run"_s);
        QVERIFY2(problem.isEmpty(), qPrintable(problem));
        QCOMPARE(workFilesBelow(scene.target), temporaries);

        first.resume();
        QCOMPARE(first.finish(), 0);
        QCOMPARE(first.boxes(), QStringList());
        QCOMPARE(snapshotOf(scene.target), updated);
    }
};

QTEST_GUILESS_MAIN(TestUnpackNeighbours)
#include "tst_unpackneighbours.moc"
