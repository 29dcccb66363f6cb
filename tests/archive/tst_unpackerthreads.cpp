// An exception on one of the archive component's worker threads, such as running out of memory
// while a text is built, must neither end the process nor be blamed on the wrong entry; and the
// workers are as many as the processors the process may use.

#include "archive/BackgroundWork.h"
#include "archive/Unpacker.h"
#include "archive/ZipDirectory.h"
#include "platform/FileSystem.h"

#include "ZipFixture.h"

#include <QFile>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>

#include <atomic>
#include <mutex>
#include <new>
#include <set>
#include <stdexcept>
#include <thread>

#ifdef Q_OS_LINUX
#include <sched.h>
#endif

using namespace Qt::StringLiterals;

namespace {

// An archive of `count` small pages, the tasks that write each to a file of its own, and the
// folder that receives them.
struct Pages
{
    explicit Pages(int count)
    {
        ZipFixture zip;
        for (int i = 0; i < count; ++i) {
            zip.file("page" + QByteArray::number(i) + ".html", "contents");
            tasks.push_back({i, i});
        }
        QFile file(archive);
        if (!file.open(QIODevice::WriteOnly) || !file.write(zip.build()) || !file.flush())
            return;
        directory = ZipDirectory::read(archive);
        Result<FolderLookup> opened = FolderHandle::open(root.path(), FolderHandle::Links::Refused);
        if (opened && opened.value().found())
            folder = std::move(opened).value().folder;
    }

    bool isValid() const { return directory.status == ZipDirectory::Status::Ok && folder.isOpen(); }
    Result<NewFile> create(int index) const { return folder.createFile(u"out%1"_s.arg(index), {}); }

    QTemporaryDir root;
    QString archive = root.filePath(u"LUMEDA.zip"_s);
    ZipDirectory directory;
    FolderHandle folder;
    std::vector<UnpackTask> tasks;
};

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
        Unpacker unpacker(pages.archive, pages.directory, {});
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
        QVERIFY2(failure.error().contains(u"\"page3.html\"") && failure.error().contains(said),
                 qPrintable(failure.error()));
    }

    // As many workers as the processors the process may run on: whoever started it may have
    // narrowed them to fewer than the machine has.
    void workersFollowTheAffinityMask()
    {
#ifdef Q_OS_LINUX
        cpu_set_t all;
        QVERIFY(sched_getaffinity(0, sizeof all, &all) == 0);
        cpu_set_t one;
        CPU_ZERO(&one);
        for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu) {
            if (CPU_ISSET(cpu, &all)) {
                CPU_SET(cpu, &one);
                break;
            }
        }
        Pages pages(16);
        QVERIFY(pages.isValid());
        std::mutex mutex;
        std::set<std::thread::id> workers;
        QVERIFY(sched_setaffinity(0, sizeof one, &one) == 0);
        Unpacker unpacker(pages.archive, pages.directory, {});
        const auto unpacked = unpacker.run(pages.tasks,
                                           [&](int index) {
                                               const std::lock_guard lock(mutex);
                                               workers.insert(std::this_thread::get_id());
                                               return pages.create(index);
                                           },
                                           [](qint64){});
        QVERIFY(sched_setaffinity(0, sizeof all, &all) == 0);
        QVERIFY2(unpacked, qPrintable(unpacked.hasValue() ? QString() : unpacked.error()));
        QCOMPARE(workers.size(), size_t(1));
#else
        QSKIP("the affinity mask is set here with Linux's call");
#endif
    }
};

QTEST_GUILESS_MAIN(TestUnpackerThreads)
#include "tst_unpackerthreads.moc"
