// An exception on one of the archive component's worker threads, such as running out of memory
// while a text is built, must neither end the process nor be blamed on the wrong entry.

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
#include <new>
#include <stdexcept>

using namespace Qt::StringLiterals;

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

    // The failure names the entry that was being written, not the first of the worker's share.
    void exceptionNamesTheEntryBeingWritten()
    {
        QTemporaryDir root;
        const QString archive = root.filePath(u"LUMEDA.zip"_s);
        ZipFixture zip;
        for (int i = 0; i < 5; ++i)
            zip.file("page" + QByteArray::number(i) + ".html", "contents");
        QFile file(archive);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(zip.build());
        file.close();
        const ZipDirectory directory = ZipDirectory::read(archive);
        QCOMPARE(directory.status, ZipDirectory::Status::Ok);
        Result<FolderLookup> opened = FolderHandle::open(root.path(), FolderHandle::Links::Refused);
        QVERIFY(opened && opened.value().found());
        const FolderHandle folder = std::move(opened).value().folder;

        std::vector<UnpackTask> tasks;
        for (int i = 0; i < 5; ++i)
            tasks.push_back({i, i});
        Unpacker unpacker(archive, directory, {});
        unpacker.setWorkerCount(1);
        const auto failure = unpacker.run(
            tasks,
            [&](int index) {
                if (index == 3)
                    throw std::bad_alloc();
                return folder.createFile(u"out%1"_s.arg(index), {});
            },
            [](qint64) {});
        QVERIFY(!failure);
        QVERIFY2(failure.error().contains(u"\"page3.html\""), qPrintable(failure.error()));
    }
};

QTEST_GUILESS_MAIN(TestUnpackerThreads)
#include "tst_unpackerthreads.moc"
