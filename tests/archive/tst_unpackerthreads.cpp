// An exception on one of the archive component's worker threads, such as running out of memory
// while a text is built, must neither end the process nor be blamed on the wrong entry; the
// workers are as many as the processors the process may use, and share the entries as they
// come free.

#include "archive/ArchiveMessages.h"
#include "archive/BackgroundWork.h"
#include "archive/Unpacker.h"
#include "archive/ZipDirectory.h"
#include "platform/FileSystem.h"

#include "ZipFixture.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>

#include <atomic>
#include <condition_variable>
#include <map>
#include <mutex>
#include <new>
#include <optional>
#include <set>
#include <stdexcept>
#include <thread>

#ifdef Q_OS_LINUX
#include <sched.h>
#endif

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

namespace {

ZipFixture pagesOf(int count)
{
    ZipFixture zip;
    for (int i = 0; i < count; ++i)
        zip.file("page" + QByteArray::number(i) + ".html", "contents");
    return zip;
}

// An archive, the tasks that write each of its entries to a file of its own, and the folder
// that receives them.
struct Pages
{
    explicit Pages(int count) : Pages(pagesOf(count)) {}

    explicit Pages(const ZipFixture &zip)
    {
        QFile file(archive);
        if (!file.open(QIODevice::WriteOnly) || !file.write(zip.build()) || !file.flush())
            return;
        directory = ZipDirectory::read(archive);
        for (int i = 0; i < int(directory.entries.size()); ++i)
            tasks.push_back({i, i});
        Result<FolderLookup> opened = FolderHandle::open(root.path(), FolderHandle::Links::Refused);
        if (opened && opened.value().found())
            folder = std::move(opened).value().folder;
    }

    bool isValid() const { return directory.status == ZipDirectory::Status::Ok && folder.isOpen(); }
    Result<NewFile> create(int index) const { return folder.createFile(u"out%1"_s.arg(index), {}); }
    // The box that a run stopped by `failure` shows.
    QString box(const EntryFailure &failure) const
    {
        return ArchiveMessages::notUnpacked(archive, root.path(), directory, failure);
    }

    QTemporaryDir root;
    QString archive = root.filePath(u"LUMEDA.zip"_s);
    ZipDirectory directory;
    FolderHandle folder;
    std::vector<UnpackTask> tasks;
};

#ifdef Q_OS_LINUX
// The threads of this process, as the system lists them.
qsizetype threadsOfThisProcess()
{
    return QDir(u"/proc/self/task"_s).entryList(QDir::Dirs | QDir::NoDotAndDotDot).size();
}
#endif

} // namespace

class TestUnpackerThreads : public QObject
{
    Q_OBJECT

private slots:
    // It reaches the caller once every thread has ended.
    void exceptionReachesCaller()
    {
        std::atomic<int> ended{0};
        QVERIFY_THROWS_EXCEPTION(std::runtime_error, BackgroundWork::run(
                                                         4,
                                                         [&](int i) {
                                                             if (i == 2)
                                                                 throw std::runtime_error("x");
                                                             QThread::msleep(50);
                                                             ++ended;
                                                         },
                                                         [] {}));
        QCOMPARE(ended.load(), 3);
    }

    void exceptionNamesTheEntryBeingWritten_data()
    {
        QTest::addColumn<bool>("outOfMemory");
        QTest::addColumn<QString>("said");
        QTest::newRow("out of memory") << true << u"not enough memory to unpack the file"_s;
        QTest::newRow("another exception") << false << u"cannot be read"_s;
    }

    // The failure names the entry that was being written, not the first of the worker's share,
    // and running out of memory is said as such.
    void exceptionNamesTheEntryBeingWritten()
    {
        QFETCH(bool, outOfMemory);
        QFETCH(QString, said);
        Pages pages(5);
        QVERIFY(pages.isValid());
        Unpacker unpacker(pages.directory, {});
        unpacker.setWorkerCount(1);
        const auto failure = unpacker.run(
            pages.tasks,
            [&](int index) {
                if (index == 3 && outOfMemory)
                    throw std::bad_alloc();
                if (index == 3)
                    throw std::runtime_error("x");
                return pages.create(index);
            },
            [](qint64) {});
        QVERIFY(!failure);
        const QString shown = pages.box(failure.failure());
        QVERIFY2(shown.contains(u"\"page3.html\"") && shown.contains(said), qPrintable(shown));
    }

    // As many workers as the processors the process may run on: whoever started it may have
    // narrowed them to fewer than the machine has. Every worker is held at its first file
    // until the threads of the process are counted, so that none can have taken every entry
    // before the others start, nor ended before it is counted.
    void workersFollowTheAffinityMask_data()
    {
        QTest::addColumn<int>("processors");
        QTest::newRow("one processor") << 1;
        QTest::newRow("two processors") << 2;
    }

    void workersFollowTheAffinityMask()
    {
#ifdef Q_OS_LINUX
        QFETCH(int, processors);
        cpu_set_t all;
        QVERIFY(sched_getaffinity(0, sizeof all, &all) == 0);
        if (CPU_COUNT(&all) < processors)
            QSKIP("this process may not run on that many processors");
        cpu_set_t narrowed;
        CPU_ZERO(&narrowed);
        for (int cpu = 0, taken = 0; cpu < CPU_SETSIZE && taken < processors; ++cpu) {
            if (CPU_ISSET(cpu, &all)) {
                CPU_SET(cpu, &narrowed);
                ++taken;
            }
        }
        Pages pages(16);
        QVERIFY(pages.isValid());
        const qsizetype threadsBefore = threadsOfThisProcess();
        std::mutex mutex;
        std::condition_variable counted;
        std::optional<qsizetype> threadsDuring;
        QVERIFY(sched_setaffinity(0, sizeof narrowed, &narrowed) == 0);
        Unpacker unpacker(pages.directory, {});
        const auto unpacked = unpacker.run(
            pages.tasks,
            [&](int index) {
                std::unique_lock lock(mutex);
                counted.wait_for(lock, 10s, [&] { return threadsDuring.has_value(); });
                return pages.create(index);
            },
            [&](qint64) {
                const std::lock_guard lock(mutex);
                if (!threadsDuring) {
                    threadsDuring = threadsOfThisProcess();
                    counted.notify_all();
                }
            });
        QVERIFY(sched_setaffinity(0, sizeof all, &all) == 0);
        QVERIFY2(unpacked, qPrintable(unpacked ? QString() : pages.box(unpacked.failure())));
        QVERIFY(threadsDuring);
        QCOMPARE(*threadsDuring - threadsBefore, processors);
#else
        QSKIP("the affinity mask is set here with Linux's call");
#endif
    }

    // The workers take the entries from one queue as they come free: while one is held up by
    // a slow large entry, the other writes every small one, however many there are.
    void idleWorkerTakesTheRest()
    {
        ZipFixture zip;
        zip.add({.name = "video.mp4",
                 .data = QByteArray(1 << 20, 'v'),
                 .method = FixtureEntry::Method::Stored});
        constexpr int Small = 20;
        for (int i = 0; i < Small; ++i)
            zip.file("page" + QByteArray::number(i) + ".html", "contents");
        Pages pages(zip);
        QVERIFY(pages.isValid());
        std::mutex mutex;
        std::condition_variable smallWritten;
        std::map<int, std::thread::id> writer; // of each file
        Unpacker unpacker(pages.directory, {});
        unpacker.setWorkerCount(2);
        const auto unpacked = unpacker.run(
            pages.tasks,
            [&](int index) {
                std::unique_lock lock(mutex);
                writer[index] = std::this_thread::get_id();
                if (index == 0)
                    smallWritten.wait_for(lock, 10s, [&] { return writer.size() == Small + 1; });
                else
                    smallWritten.notify_all();
                return pages.create(index);
            },
            [](qint64) {});
        QVERIFY2(unpacked, qPrintable(unpacked ? QString() : pages.box(unpacked.failure())));
        QCOMPARE(writer.size(), size_t(Small + 1));
        std::set<std::thread::id> smallWriters;
        for (int i = 1; i <= Small; ++i)
            smallWriters.insert(writer[i]);
        QCOMPARE(smallWriters.size(), size_t(1));
        QVERIFY(*smallWriters.begin() != writer[0]);
    }
};

QTEST_GUILESS_MAIN(TestUnpackerThreads)
#include "tst_unpackerthreads.moc"
