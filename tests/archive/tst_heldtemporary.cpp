// A virus scanner, the search indexer or a backup agent opens a file that was just written for
// a moment, sharing reading and writing but not its deletion, and so keeps it from being moved.
// A temporary file held so when it is to be moved into place is waited for, about two seconds
// in all: a brief hold only delays the update; one that lasts fails the archive with nothing
// changed but for that temporary file, which the box names, and the next run goes ahead.
// Windows only: the sharing of a handle is Windows'.

#include "archive/ZipExtractor.h"

#include "DirectorySnapshot.h"
#include "HeldFile.h"
#include "RecordingOperatorWindow.h"
#include "ZipFixture.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <thread>

using namespace Qt::StringLiterals;

namespace {

constexpr int Files = 100;

// Holds the temporary file of the run's first file from the moment the run has written it
// until `holdFor` has passed, or, without it, until release().
class TemporaryHolder
{
public:
    TemporaryHolder(const QString &folder, std::optional<std::chrono::milliseconds> holdFor)
        : m_thread([this, folder, holdFor](std::stop_token stop) { hold(stop, folder, holdFor); })
    {}

    // Whether the file was held at all.
    bool held() const { return m_held; }
    void release()
    {
        {
            const std::lock_guard lock(m_mutex);
            m_released = true;
        }
        m_changed.notify_all();
        m_thread = {};
    }

private:
    void hold(std::stop_token stop, const QString &folder,
              std::optional<std::chrono::milliseconds> holdFor)
    {
        QString path;
        // Not by a name filter, whose regular expression's per-thread state a thread of the
        // standard library leaves behind badly with MinGW.
        while (path.isEmpty() && !stop.stop_requested()) {
            for (const QString &name : QDir(folder).entryList(QDir::Files | QDir::Hidden)) {
                if (name.startsWith(u"~lumeda-") && name.endsWith(u"-0.tmp"))
                    path = folder + u'/' + name;
            }
        }
        // The run has it open without sharing until it is written.
        std::optional<HeldFile> file;
        while (!stop.stop_requested() && !(file && file->isHeld()) && QFile::exists(path))
            file.emplace(path);
        if (!file || !file->isHeld())
            return;
        m_held = true;
        std::unique_lock lock(m_mutex);
        const auto released = [this] {
            return m_released;
        };
        if (holdFor)
            m_changed.wait_for(lock, *holdFor, released);
        else
            m_changed.wait(lock, released);
    }

    std::mutex m_mutex;
    std::condition_variable m_changed;
    bool m_released = false;
    std::atomic<bool> m_held = false;
    std::jthread m_thread; // last: started when the rest is ready
};

QStringList withoutWorkFiles(QStringList lines)
{
    lines.removeIf([](const QString &line) { return line.contains(u"~lumeda-"_s); });
    return lines;
}

} // namespace

class TestHeldTemporary : public QObject
{
    Q_OBJECT

private slots:
    void heldTemporary_data()
    {
        QTest::addColumn<bool>("replacing"); // the files are there already
        QTest::addColumn<int>("holdMs");     // 0: until the run has ended
        QTest::newRow("new files, let go after 300 ms") << false << 300;
        QTest::newRow("replacing files, let go after 300 ms") << true << 300;
        QTest::newRow("replacing files, never let go") << true << 0;
    }

    void heldTemporary()
    {
        QFETCH(bool, replacing);
        QFETCH(int, holdMs);
        QTemporaryDir root;
        const QString target = root.filePath(u"site"_s);
        const QString archive = root.filePath(u"LUMEDA.zip"_s);
        QVERIFY(QDir().mkpath(target));
        ZipFixture zip;
        for (int i = 0; i < Files; ++i) {
            const QByteArray name = "page" + QByteArray::number(i) + ".html";
            zip.file(name, QByteArray(16 * 1024, char('a' + i % 26)));
            QFile old(target + u'/' + QString::fromLatin1(name));
            QVERIFY(!replacing || (old.open(QIODevice::WriteOnly) && old.write("old") == 3));
        }
        QFile file(archive);
        const QByteArray bytes = zip.build();
        QVERIFY(file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size());
        file.close();
        const QStringList before = snapshotOf(target);

        RecordingOperatorWindow window;
        ZipExtractor extractor(window);
        extractor.setExtrOptions(ExtrOption::ExtrOverWrite);
        extractor.setZipFileName(QDir::toNativeSeparators(archive));
        extractor.setExtrBaseDir(QDir::toNativeSeparators(target));
        std::optional<std::chrono::milliseconds> holdFor;
        if (holdMs > 0)
            holdFor = std::chrono::milliseconds(holdMs);
        TemporaryHolder holder(target, holdFor);
        const bool complete = extractor.Extract().complete;
        QVERIFY(holder.held());
        holder.release();

        if (holdMs > 0) {
            QVERIFY2(complete, qPrintable(window.messages().join(u'\n')));
            QCOMPARE(snapshotOf(target).size(), Files);
            QCOMPARE(workFilesBelow(target), QStringList());
            return;
        }
        QVERIFY(!complete);
        QCOMPARE(window.messages().size(), 1);
        // It names the tool's own file, not the one it was to become, and says it stays.
        const QString box = window.messages().constFirst();
        QVERIFY2(box.contains(u"this tool's temporary file \""_s) && box.contains(u"-0.tmp\""_s) &&
                     !box.contains(u"page0.html"_s) && !box.contains(u"Nothing in"_s) &&
                     box.contains(u"the temporary file stays until that program lets it go or "
                                  u"the next run removes it"_s),
                 qPrintable(box));
        // Held, it could not be removed either; the next run does that.
        QCOMPARE(withoutWorkFiles(snapshotOf(target)), before);
        QVERIFY(extractor.Extract().complete);
        QCOMPARE(workFilesBelow(target), QStringList());
    }
};

QTEST_GUILESS_MAIN(TestHeldTemporary)
#include "tst_heldtemporary.moc"
