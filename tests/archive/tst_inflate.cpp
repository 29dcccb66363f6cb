// Entries up to EntryReader::WholeEntryLimit are read in one piece and inflated at once, larger
// ones are streamed block by block: two paths, each with its own checks. On both sides of the
// boundary, stored and deflated, a good entry is unpacked as it is, and a wrong checksum, a
// recorded size other than the entry's or bytes after the end of the deflated data stop the
// archive with nothing changed. An archive cut short while an entry is streamed says so once.
// The limit between the two can be lowered, which only the fuzzer does.

#include "archive/ArchiveMessages.h"
#include "archive/EntryReader.h"
#include "archive/EntryStream.h"
#include "archive/Unpacker.h"
#include "archive/ZipDirectory.h"
#include "archive/ZipExtractor.h"
#include "platform/FileSystem.h"

#include "DirectorySnapshot.h"
#include "RecordingOperatorWindow.h"
#include "ZipFixture.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

using namespace Qt::StringLiterals;

namespace {

constexpr qint64 Limit = EntryReader::WholeEntryLimit;
const qint64 T0 = ZipFixture::defaultTime().toSecsSinceEpoch();

// Lines of text: deflated they stay small, so the archives serve the fuzzer as seeds too.
QByteArray contents(qint64 size)
{
    QByteArray text;
    for (int line = 0; text.size() < size; ++line)
        text += "<p class=\"row\">line " + QByteArray::number(line) + "</p>\n";
    text.truncate(size);
    return text;
}

bool writeFile(const QString &path, const QByteArray &data, qint64 modifiedSecs)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(data) == data.size() && file.flush() &&
           file.setFileTime(QDateTime::fromSecsSinceEpoch(modifiedSecs),
                            QFileDevice::FileModificationTime);
}

} // namespace

class TestInflate : public QObject
{
    Q_OBJECT

private slots:
    void boundary_data()
    {
        QTest::addColumn<FixtureEntry::Method>("method");
        QTest::addColumn<qint64>("dataSize");
        QTest::addColumn<qint64>("recordedSize"); // 0: the data's
        QTest::addColumn<bool>("wrongChecksum");
        QTest::addColumn<QByteArray>("packedTail"); // after the packed data, inside the entry
        QTest::addColumn<bool>("whole");            // read in one piece
        QTest::addColumn<QString>("fault");         // what the box says; empty: unpacked

        const struct
        {
            const char *label;
            qint64 dataSize;
            qint64 recordedSize;
            bool wrongChecksum;
            bool whole;
            QString fault;
        } rows[] = {
            {"good, whole", Limit, 0, false, true, {}},
            {"good, streamed", Limit + 1, 0, false, false, {}},
            {"wrong checksum, whole", Limit, 0, true, true, u"cannot be read"_s},
            {"wrong checksum, streamed", Limit + 1, 0, true, false, u"cannot be read"_s},
            {"holds more than recorded, whole", Limit, Limit - 1, false, true,
             u"more than the %1 bytes recorded"_s.arg(Limit - 1)},
            {"holds more than recorded, streamed", Limit + 2, Limit + 1, false, false,
             u"cannot be read"_s},
            {"holds less than recorded, whole", Limit - 1, Limit, false, true, u"cannot be read"_s},
            {"holds less than recorded, streamed", Limit, Limit + 1, false, false,
             u"cannot be read"_s},
        };
        for (const FixtureEntry::Method method :
             {FixtureEntry::Method::Stored, FixtureEntry::Method::Deflated}) {
            for (const auto &row : rows) {
                QTest::addRow("%s, %s",
                              method == FixtureEntry::Method::Stored ? "stored" : "deflated",
                              row.label)
                    << method << row.dataSize << row.recordedSize << row.wrongChecksum
                    << QByteArray() << row.whole << row.fault;
            }
        }
        // A deflate stream ends by itself: anything after it is no part of the entry's contents.
        for (const qint64 size : {Limit / 2, Limit + 1})
            QTest::addRow("deflated, bytes after the stream, %s",
                          size < Limit ? "whole" : "streamed")
                << FixtureEntry::Method::Deflated << size << qint64(0) << false
                << QByteArray(4, '\0') << (size < Limit) << u"followed by other bytes"_s;
    }

    void boundary()
    {
        QFETCH(FixtureEntry::Method, method);
        QFETCH(qint64, dataSize);
        QFETCH(qint64, recordedSize);
        QFETCH(bool, wrongChecksum);
        QFETCH(QByteArray, packedTail);
        QFETCH(bool, whole);
        QFETCH(QString, fault);

        QTemporaryDir root;
        const QString archive = root.filePath(u"LUMEDA.zip"_s);
        const QString target = root.filePath(u"site"_s);
        QVERIFY(QDir().mkpath(target));
        QVERIFY(writeFile(target + u"/entry.html"_s, "old page", T0 - 3600));
        QVERIFY(writeFile(target + u"/other.txt"_s, "old other", T0 - 3600));

        const QByteArray data = contents(dataSize);
        FixtureEntry entry{.name = "entry.html", .data = data, .method = method};
        entry.packedTail = packedTail;
        if (recordedSize > 0)
            entry.recordedSize = quint64(recordedSize);
        if (wrongChecksum)
            entry.recordedCrc = 0x12345678;
        const QByteArray bytes = ZipFixture().add(entry).file("other.txt", "new other").build();
        QVERIFY(writeFile(archive, bytes, T0));
        const ZipDirectory directory = ZipDirectory::read(archive);
        QCOMPARE(directory.status, ZipDirectory::Status::Ok);
        QCOMPARE(EntryReader::wayOf(directory.entries.front()),
                 whole ? EntryReader::Way::Whole : EntryReader::Way::Stream);

        const QStringList before = snapshotOf(target);
        RecordingOperatorWindow window;
        ZipExtractor zip(window);
        zip.setExtrOptions(ExtrOption::ExtrOverWrite | ExtrOption::ExtrUpdate);
        zip.setZipFileName(archive);
        zip.setExtrBaseDir(target);
        const bool complete = zip.Extract().complete;
        if (fault.isEmpty()) {
            QVERIFY2(complete, qPrintable(window.messages().join(u'\n')));
            QVERIFY(window.messages().isEmpty());
            QCOMPARE(snapshotOf(target),
                     QStringList({snapshotLine(u"entry.html"_s, data, T0),
                                  snapshotLine(u"other.txt"_s, "new other", T0)}));
            return;
        }
        QVERIFY(!complete);
        QCOMPARE(window.messages().size(), 1);
        const QString box = window.messages().constFirst();
        QVERIFY2(box.contains(u"\"entry.html\" in it"_s) && box.contains(fault) &&
                     box.contains(u"Nothing in"_s),
                 qPrintable(box));
        QCOMPARE(snapshotOf(target), before);
    }

    // The streamed entries are inflated by ISA-L wherever the build was told to use it, the
    // Windows program included: zlib would take more than twice as long over them.
    void streamedByIsal()
    {
        if (!LUMEDA_WITH_ISAL)
            QSKIP("built with LUMEDA_WITH_ISAL off");
        QCOMPARE(EntryStream::inflaterName(), "ISA-L");
    }

    // Another program cuts the archive short while an entry is streamed from it: the entry
    // cannot be read, for the reason the system gives, and the box says so once. With the
    // limit lowered, as the fuzzer does, a small entry is streamed too.
    void cutShortWhileStreamed_data()
    {
        QTest::addColumn<qint64>("size");
        QTest::addColumn<qint64>("wholeEntryLimit");
        QTest::newRow("a large entry") << 3 * Limit << Limit;
        QTest::newRow("a small entry, the limit lowered") << qint64(3000) << qint64(1000);
    }

    void cutShortWhileStreamed()
    {
        QFETCH(qint64, size);
        QFETCH(qint64, wholeEntryLimit);
        QTemporaryDir root;
        const QString archive = root.filePath(u"LUMEDA.zip"_s);
        const QByteArray bytes = ZipFixture()
                                     .add({.name = "entry.html",
                                           .data = contents(size),
                                           .method = FixtureEntry::Method::Stored})
                                     .build();
        QVERIFY(writeFile(archive, bytes, T0));
        const ZipDirectory directory = ZipDirectory::read(archive);
        QCOMPARE(directory.status, ZipDirectory::Status::Ok);
        QCOMPARE(EntryReader::wayOf(directory.entries.front(), wholeEntryLimit),
                 EntryReader::Way::Stream);
        Result<FolderLookup> opened = FolderHandle::open(root.path(), FolderHandle::Links::Refused);
        QVERIFY(opened && opened.value().found());
        const FolderHandle folder = std::move(opened).value().folder;

        // By then its local header is read, and none of its data.
        bool cut = false;
        auto createTemporary = [&](int) {
            cut = QFile::resize(archive, size / 3);
            return folder.createFile(u"entry.tmp"_s, {});
        };
        Unpacker unpacker(directory, {});
        unpacker.setWorkerCount(1);
        unpacker.setWholeEntryLimit(wholeEntryLimit);
        const Result<void, EntryFailure> read =
            unpacker.run({{0, 0}}, createTemporary, [](qint64) {});
        QVERIFY(cut);
        QVERIFY(!read);
        const QString box =
            ArchiveMessages::notUnpacked(archive, root.path(), directory, read.failure());
        QVERIFY2(box.contains(u"the file \"entry.html\" in it cannot be read: the file ends "
                              u"before the data it should hold. Nothing in"_s) &&
                     box.count(u"cannot be read"_s) == 1,
                 qPrintable(box));
    }
};

QTEST_GUILESS_MAIN(TestInflate)
#include "tst_inflate.moc"
