#include "archive/ZipExtractor.h"

#include "DirectorySnapshot.h"
#include "Privileges.h"
#include "RecordingOperatorWindow.h"
#include "TestDrive.h"
#include "ZipFixture.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRandomGenerator>
#include <QScopeGuard>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>
#include <QtEndian>

#include <optional>

namespace {

const qint64 T0 = ZipFixture::defaultTime().toSecsSinceEpoch();
const QString TargetPrefix = QStringLiteral("app/site/");

struct SeedFile
{
    QString name{}; // below the target folder; ending in '/' a folder
    QByteArray contents{};
    qint64 modified = T0;
};

struct Case
{
    QByteArray archive{};
    bool archiveMissing = false;
    bool targetExists = true;
    QList<SeedFile> seed{};
    ExtrOptionSet options = ExtrOption::ExtrOverWrite | ExtrOption::ExtrUpdate;
    bool unattended = false;
    QList<std::optional<PasswordAnswer>> answers{};

    // What the operator sees: one word or phrase that each box holds, box by box.
    QStringList boxesOnSet{};
    bool nameCleared = false;
    QStringList boxesOnExtract{};
    int prompts = 0;

    bool complete = false;
    int written = 0;
    int skipped = 0;
    // Everything on drive C: afterwards; unset, it is exactly as before.
    std::optional<QStringList> drive{};
};

// A file below the target folder as the drive snapshot shows it.
QString file(const QString &name, const QByteArray &contents, qint64 modified = T0)
{
    return snapshotLine(TargetPrefix + name, contents, modified);
}

// The drive holding the target folder with these files and folders.
QStringList drive(QStringList lines)
{
    lines << QStringLiteral("app/") << QStringLiteral("app/site/");
    lines.sort();
    return lines;
}

QByteArray randomBytes(int size, quint32 seed)
{
    QRandomGenerator generator(seed);
    QByteArray bytes(size, Qt::Uninitialized);
    for (char &byte : bytes)
        byte = char(generator.bounded(256));
    return bytes;
}

const QByteArray PageText =
    QByteArray("<html><body>Bem-vindo ao LUMEDA</body></html>\n").repeated(80);
const QByteArray Picture = randomBytes(3000, 7);

ZipFixture validFixture()
{
    ZipFixture zip;
    zip.file("index.html", PageText);
    zip.add({.name = "logo.png", .data = Picture, .method = FixtureEntry::Method::Stored});
    zip.file("empty.txt", {});
    return zip;
}

QByteArray validArchive()
{
    return validFixture().build();
}

QStringList validFiles()
{
    return {file(QStringLiteral("index.html"), PageText), file(QStringLiteral("logo.png"), Picture),
            file(QStringLiteral("empty.txt"), {})};
}

// An archive that must not be unpacked, beside a good file that must not appear either.
QByteArray withGoodFile(FixtureEntry bad)
{
    ZipFixture zip;
    zip.file("ok.txt", "fine");
    zip.add(std::move(bad));
    return zip.build();
}

QByteArray firstEntryFlipped(QByteArray archive, int at)
{
    const int dataStart = 30 + qFromLittleEndian<quint16>(archive.constData() + 26) +
                          qFromLittleEndian<quint16>(archive.constData() + 28);
    archive[dataStart + at] = char(archive[dataStart + at] ^ 0x55);
    return archive;
}

void setModified(const QString &path, qint64 secs)
{
    QFile f(path);
    QVERIFY(f.open(QIODevice::ReadWrite));
    QVERIFY(f.setFileTime(QDateTime::fromSecsSinceEpoch(secs, Qt::UTC),
                          QFileDevice::FileModificationTime));
}

void writeFile(const QString &path, const QByteArray &contents, qint64 modified)
{
    QDir().mkpath(QFileInfo(path).path());
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write(contents);
    f.close();
    setModified(path, modified);
}

void checkBoxes(const QStringList &shown, const QStringList &expectedWords, const QString &archive)
{
    QCOMPARE(shown.size(), expectedWords.size());
    for (qsizetype i = 0; i < shown.size(); ++i) {
        QVERIFY2(shown[i].contains(expectedWords[i], Qt::CaseInsensitive), qPrintable(shown[i]));
        QVERIFY2(shown[i].contains(archive), qPrintable(shown[i]));
    }
}

} // namespace

Q_DECLARE_METATYPE(Case)

class TestZipExtractor : public QObject
{
    Q_OBJECT

private:
    // A fresh folder holding the executable's folder and drive C: for one case.
    struct Scene
    {
        QTemporaryDir root;
        QString drive = root.filePath(QStringLiteral("drive"));
        TestDrive driveC{drive};
        QString target = drive + u'/' + TargetPrefix;
        QString targetFolder = driveC.windowsPath(TargetPrefix); // as the tool is given it
        QString archive = root.filePath(QStringLiteral("exe/LUMEDA.zip"));
        RecordingOperatorWindow window;
        ZipExtractor zip{window};

        explicit Scene(int workers)
        {
            QDir().mkpath(root.filePath(QStringLiteral("exe")));
            QDir().mkpath(drive);
            zip.setWorkerCount(workers);
            zip.setExtrOptions(ExtrOption::ExtrOverWrite | ExtrOption::ExtrUpdate);
        }

        void writeArchive(const QByteArray &bytes) const
        {
            QFile f(archive);
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write(bytes);
        }

        ExtractResult extract()
        {
            zip.setZipFileName(archive);
            zip.setExtrBaseDir(targetFolder);
            return zip.Extract();
        }

        // Extracting fails with one box that holds `word`, and leaves the drive as it was.
        void expectFailureChangingNothing(const QString &word)
        {
            const QStringList before = snapshotOf(drive);
            QVERIFY(!extract().complete);
            checkBoxes(window.messages(), {word}, QDir::toNativeSeparators(archive));
            QVERIFY(window.messages().constFirst().contains(QStringLiteral("Nothing in")));
            QCOMPARE(snapshotOf(drive), before);
        }
    };

    static int workers()
    {
        QFETCH_GLOBAL(int, workers);
        return workers;
    }

private slots:
    // DOS times are local times: a zone away from UTC shows whether they are read as such.
    void initTestCase() { qputenv("TZ", "America/Sao_Paulo"); }

    // Every case runs with one worker thread and with many.
    void initTestCase_data()
    {
        QTest::addColumn<int>("workers");
        QTest::newRow("1 worker") << 1;
        QTest::newRow("8 workers") << 8;
    }

    void extract_data()
    {
        QTest::addColumn<Case>("c");
        const QByteArray valid = validArchive();
        const QStringList seedLines{file(QStringLiteral("old.txt"), "kept")};
        const QList<SeedFile> seed{{QStringLiteral("old.txt"), "kept"}};
        const std::optional<PasswordAnswer> right = PasswordAnswer{QStringLiteral("segredo")};
        const std::optional<PasswordAnswer> wrong = PasswordAnswer{QStringLiteral("errado")};

        QTest::newRow("valid") << Case{.archive = valid,
                                       .seed = seed,
                                       .complete = true,
                                       .written = 3,
                                       .drive = drive(validFiles() + seedLines)};
        QTest::newRow("missing") << Case{.archiveMissing = true,
                                         .seed = seed,
                                         .boxesOnExtract = {QStringLiteral("does not exist")}};
        QTest::newRow("empty") << Case{.archive = {},
                                       .seed = seed,
                                       .boxesOnSet = {QStringLiteral("is empty")},
                                       .nameCleared = true,
                                       .boxesOnExtract = {QStringLiteral("Nothing was unpacked")}};
        QTest::newRow("10 bytes") << Case{
            .archive = "PK\x03\x04zzzzzz",
            .seed = seed,
            .boxesOnSet = {QStringLiteral("only 10 bytes long")},
            .nameCleared = true,
            .boxesOnExtract = {QStringLiteral("Nothing was unpacked")}};
        QTest::newRow("random bytes")
            << Case{.archive = randomBytes(4096, 1),
                    .seed = seed,
                    .boxesOnSet = {QStringLiteral("not a zip archive")},
                    .nameCleared = true,
                    .boxesOnExtract = {QStringLiteral("Nothing was unpacked")}};
        QTest::newRow("text file")
            << Case{.archive = "Este arquivo e um texto, nao um zip.\n",
                    .seed = seed,
                    .boxesOnSet = {QStringLiteral("not a zip archive")},
                    .nameCleared = true,
                    .boxesOnExtract = {QStringLiteral("Nothing was unpacked")}};
        QTest::newRow("truncated")
            << Case{.archive = valid.left(valid.size() * 3 / 5),
                    .seed = seed,
                    .boxesOnSet = {QStringLiteral("not a zip archive")},
                    .nameCleared = true,
                    .boxesOnExtract = {QStringLiteral("Nothing was unpacked")}};
        QTest::newRow("table of contents count wrong")
            << Case{.archive =
                        [&] {
                            QByteArray bytes = valid;
                            bytes[bytes.size() - 12] = 5; // entries in the end record
                            bytes[bytes.size() - 14] = 5;
                            return bytes;
                        }(),
                    .boxesOnSet = {QStringLiteral("is damaged")},
                    .nameCleared = true,
                    .boxesOnExtract = {QStringLiteral("Nothing was unpacked")}};
        QTest::newRow("4 KB prepended")
            << Case{.archive = randomBytes(4096, 2) + valid,
                    .boxesOnSet = {QStringLiteral("4096 extra bytes in front")},
                    .complete = true,
                    .written = 3,
                    .drive = drive(validFiles())};
        QTest::newRow("stub in front, offsets adjusted")
            << Case{.archive =
                        [] {
                            ZipFixture zip = validFixture();
                            zip.stub = randomBytes(2048, 3);
                            return zip.build();
                        }(),
                    .boxesOnSet = {QStringLiteral("2048 extra bytes in front")},
                    .complete = true,
                    .written = 3,
                    .drive = drive(validFiles())};
        QTest::newRow("junk appended")
            << Case{.archive = valid + "trailing junk",
                    .boxesOnSet = {QStringLiteral("13 extra bytes after its end")},
                    .complete = true,
                    .written = 3,
                    .drive = drive(validFiles())};
        QTest::newRow("junk before and after")
            << Case{.archive = QByteArray(100, 'x') + valid + "junk",
                    .boxesOnSet = {QStringLiteral("100 extra bytes in front of it and 4 extra")},
                    .complete = true,
                    .written = 3,
                    .drive = drive(validFiles())};
        QTest::newRow("zeros appended") << Case{.archive = valid + QByteArray(5000, '\0'),
                                                .complete = true,
                                                .written = 3,
                                                .drive = drive(validFiles())};
        QTest::newRow("long comment") << Case{.archive =
                                                  [] {
                                                      ZipFixture zip = validFixture();
                                                      zip.comment = QByteArray(20000, 'c');
                                                      return zip.build();
                                                  }(),
                                              .complete = true,
                                              .written = 3,
                                              .drive = drive(validFiles())};
        QTest::newRow("only folders")
            << Case{.archive = ZipFixture().folder("css/").folder("img/").build(),
                    .seed = seed,
                    .boxesOnExtract = {QStringLiteral("holds no files")}};
        QTest::newRow("no entries") << Case{.archive = ZipFixture().build(),
                                            .seed = seed,
                                            .boxesOnExtract = {QStringLiteral("holds no files")}};
        QTest::newRow("ZIP64") << Case{
            .archive =
                [] {
                    ZipFixture zip = validFixture();
                    zip.zip64 = true;
                    zip.add({.name = "later.txt", .data = "descriptor", .dataDescriptor = true});
                    return zip.build();
                }(),
            .complete = true,
            .written = 4,
            .drive = drive(validFiles() << file(QStringLiteral("later.txt"), "descriptor"))};
        // Sizes that no disk holds, adding up to more than a 64-bit count.
        QTest::newRow("ZIP64 sizes beyond any disk") << Case{
            .archive =
                [] {
                    ZipFixture zip;
                    zip.zip64 = true;
                    for (const char *name : {"a.bin", "b.bin", "c.bin"})
                        zip.add({.name = name, .data = "x", .recordedSize = 0x3000'0000'0000'0000});
                    return zip.build();
                }(),
            .seed = seed,
            .boxesOnSet = {QStringLiteral("more bytes than any disk")},
            .nameCleared = true,
            .boxesOnExtract = {QStringLiteral("Nothing was unpacked")}};
        QTest::newRow("DOS time only") << Case{
            .archive =
                ZipFixture().add({.name = "a.txt", .data = "dos", .unixTime = false}).build(),
            .complete = true,
            .written = 1,
            .drive = drive({file(QStringLiteral("a.txt"), "dos")})};
        QTest::newRow("DOS time only, odd second")
            << Case{.archive = ZipFixture()
                                   .add({.name = "a.txt",
                                         .data = "dos",
                                         .modified = ZipFixture::defaultTime().addSecs(1),
                                         .unixTime = false})
                                   .build(),
                    .complete = true,
                    .written = 1,
                    .drive = drive({file(QStringLiteral("a.txt"), "dos")})};
        QTest::newRow("data descriptors")
            << Case{.archive = ZipFixture()
                                   .add({.name = "a.txt", .data = PageText, .dataDescriptor = true})
                                   .add({.name = "b.txt",
                                         .data = "stored",
                                         .method = FixtureEntry::Method::Stored,
                                         .dataDescriptor = true})
                                   .build(),
                    .complete = true,
                    .written = 2,
                    .drive = drive({file(QStringLiteral("a.txt"), PageText),
                                    file(QStringLiteral("b.txt"), "stored")})};

        using Encryption = ZipFixture::Encryption;
        for (const auto &[kind, label] : {std::pair{Encryption::ZipCrypto, "ZipCrypto"},
                                          std::pair{Encryption::Aes256, "AES-256"}}) {
            const QByteArray locked = ZipFixture::encrypted(
                {{"secret.txt", PageText}, {"notes.txt", "confidential"}}, kind, "segredo");
            QTest::addRow("%s, right password", label) << Case{
                .archive = locked,
                .seed = seed,
                .answers = {right},
                .prompts = 1,
                .complete = true,
                .written = 2,
                .drive = drive(seedLines +
                               QStringList{file(QStringLiteral("secret.txt"), PageText),
                                           file(QStringLiteral("notes.txt"), "confidential")})};
            QTest::addRow("%s, wrong password", label)
                << Case{.archive = locked,
                        .seed = seed,
                        .answers = {wrong},
                        .boxesOnExtract = {QStringLiteral("password is wrong")},
                        .prompts = 1};
            QTest::addRow("%s, password cancelled", label)
                << Case{.archive = locked,
                        .seed = seed,
                        .answers = {std::nullopt},
                        .boxesOnExtract = {QStringLiteral("no password was given")},
                        .prompts = 1};
            QTest::addRow("%s, unattended", label)
                << Case{.archive = locked, .seed = seed, .unattended = true};
        }

        // Without stored folders a name is its last part, whatever came before it.
        for (const auto &[stored, landed] :
             {std::pair{"../../evil", "evil"}, std::pair{"/abs", "abs"},
              std::pair{"a\\..\\..\\x", "x"}, std::pair{"C:\\Windows\\win.ini", "win.ini"}}) {
            QTest::addRow("name %s", stored)
                << Case{.archive = ZipFixture().file(stored, "payload").build(),
                        .complete = true,
                        .written = 1,
                        .drive = drive({file(QString::fromLatin1(landed), "payload")})};
        }
        for (const char *name : {"con.txt", "CON", "Aux.tar.gz", "nul", "lpt1", "com9.log", "x:y",
                                 "trailing.", "trailing ", "a/..", "tab\there", "what?", "a\"b",
                                 "~lumeda-0123456789abcdef-0.tmp"}) {
            QTest::addRow("name %s refused", name)
                << Case{.archive = withGoodFile({.name = name, .data = "bad"}),
                        .seed = seed,
                        .boxesOnExtract = {QStringLiteral("not allowed")}};
        }
        QTest::newRow("name ending in a separator is a folder") << Case{
            .archive =
                ZipFixture().file("ok.txt", "fine").add({.name = "dir\\", .data = {}}).build(),
            .complete = true,
            .written = 1,
            .drive = drive({file(QStringLiteral("ok.txt"), "fine")})};
        QTest::newRow("UTF-8 name") << Case{
            .archive =
                ZipFixture().add({.name = "ação.txt", .data = "utf8", .utf8Name = true}).build(),
            .complete = true,
            .written = 1,
            .drive = drive({file(QStringLiteral("ação.txt"), "utf8")})};
        QTest::newRow("CP437 name")
            << Case{.archive = ZipFixture().file("a\x87\xa0o.txt", "cp437").build(),
                    .complete = true,
                    .written = 1,
                    .drive = drive({file(QStringLiteral("açáo.txt"), "cp437")})};
        QTest::newRow("invalid UTF-8 name refused")
            << Case{.archive = withGoodFile({.name = "bad\xff.txt", .data = "x", .utf8Name = true}),
                    .boxesOnExtract = {QStringLiteral("not valid UTF-8")}};

        QTest::newRow("symbolic link skipped") << Case{
            .archive = ZipFixture().symlink("passwd", "/etc/passwd").file("ok.txt", "fine").build(),
            .complete = true,
            .written = 1,
            .drive = drive({file(QStringLiteral("ok.txt"), "fine")})};
        QTest::newRow("wrong checksum")
            << Case{.archive = withGoodFile(
                        {.name = "bad.txt", .data = PageText, .recordedCrc = 0x12345678}),
                    .seed = seed,
                    .boxesOnExtract = {QStringLiteral("\"bad.txt\" in it cannot be read")}};
        QTest::newRow("stored data damaged")
            << Case{.archive = firstEntryFlipped(ZipFixture()
                                                     .add({.name = "bad.png",
                                                           .data = Picture,
                                                           .method = FixtureEntry::Method::Stored})
                                                     .file("ok.txt", "fine")
                                                     .build(),
                                                 100),
                    .seed = seed,
                    .boxesOnExtract = {QStringLiteral("\"bad.png\" in it cannot be read")}};
        QTest::newRow("deflated data damaged")
            << Case{.archive = firstEntryFlipped(
                        ZipFixture().file("bad.html", PageText).file("ok.txt", "fine").build(), 3),
                    .seed = seed,
                    .boxesOnExtract = {QStringLiteral("\"bad.html\" in it cannot be read")}};
        QTest::newRow("unsupported method")
            << Case{.archive = withGoodFile({.name = "big.bin",
                                             .data = randomBytes(500, 4),
                                             .method = FixtureEntry::Method::Stored,
                                             .recordedMethod = 9}),
                    .seed = seed,
                    .boxesOnExtract = {QStringLiteral("\"big.bin\" in it cannot be read")}};
        QTest::newRow("damaged into a missing folder") << Case{
            .archive = withGoodFile({.name = "bad.txt", .data = PageText, .recordedCrc = 1}),
            .targetExists = false,
            .boxesOnExtract = {QStringLiteral("cannot be read")}};
        QTest::newRow("missing folders created") << Case{.archive = valid,
                                                         .targetExists = false,
                                                         .complete = true,
                                                         .written = 3,
                                                         .drive = drive(validFiles())};
        QTest::newRow("unattended failure") << Case{
            .archive = withGoodFile({.name = "bad.txt", .data = PageText, .recordedCrc = 1}),
            .seed = seed,
            .unattended = true};
        QTest::newRow("unattended, not a zip archive")
            << Case{.archive = "text", .unattended = true, .nameCleared = true};

        // Entries that end at the same name: as if written one after another in archive order.
        const QDateTime later = ZipFixture::defaultTime().addSecs(60);
        QTest::newRow("same last name, later entry newer") << Case{
            .archive =
                ZipFixture().file("one/a.txt", "first").file("two/a.txt", "second", later).build(),
            .complete = true,
            .written = 2,
            .drive = drive({file(QStringLiteral("a.txt"), "second", T0 + 60)})};
        QTest::newRow("same last name, same time") << Case{
            .archive = ZipFixture().file("one/a.txt", "first").file("two/a.txt", "second").build(),
            .complete = true,
            .written = 1,
            .skipped = 1,
            .drive = drive({file(QStringLiteral("a.txt"), "first")})};
        QTest::newRow("same last name, later entry older") << Case{
            .archive =
                ZipFixture().file("one/a.txt", "first", later).file("two/a.txt", "second").build(),
            .complete = true,
            .written = 1,
            .skipped = 1,
            .drive = drive({file(QStringLiteral("a.txt"), "first", T0 + 60)})};
        QTest::newRow("same last name, overwrite only") << Case{
            .archive =
                ZipFixture().file("one/a.txt", "first", later).file("two/a.txt", "second").build(),
            .options = ExtrOption::ExtrOverWrite,
            .complete = true,
            .written = 2,
            .drive = drive({file(QStringLiteral("a.txt"), "second")})};
        QTest::newRow("same last name, three entries, the middle one wins")
            << Case{.archive = ZipFixture()
                                   .file("a.txt", "first")
                                   .file("x/a.txt", "second", later)
                                   .file("y/a.txt", "third", later)
                                   .build(),
                    .seed = {{QStringLiteral("a.txt"), "on disk", T0 - 3600}},
                    .complete = true,
                    .written = 2,
                    .skipped = 1,
                    .drive = drive({file(QStringLiteral("a.txt"), "second", T0 + 60)})};
        QTest::newRow("same last name, earlier entry damaged")
            << Case{.archive = ZipFixture()
                                   .add({.name = "one/a.txt", .data = "first", .recordedCrc = 7})
                                   .file("two/a.txt", "second", later)
                                   .build(),
                    .seed = seed,
                    .boxesOnExtract = {QStringLiteral("\"one/a.txt\" in it cannot be read")}};

        // The update rule against the file on disk.
        const QByteArray newer = ZipFixture().file("a.txt", "new").build();
        struct Update
        {
            const char *label;
            qint64 onDisk;
            ExtrOptionSet options;
            bool replaced;
        };
        const ExtrOptionSet update = ExtrOption::ExtrOverWrite | ExtrOption::ExtrUpdate;
        for (const Update &u : {
                 Update{"older file replaced", T0 - 3600, update, true},
                 Update{"equal file kept", T0, update, false},
                 Update{"newer file kept", T0 + 3600, update, false},
                 Update{"file 1 s older kept", T0 - 1, update, false},
                 Update{"file 2 s older replaced", T0 - 2, update, true},
                 Update{"overwrite only: newer file replaced", T0 + 3600, ExtrOption::ExtrOverWrite,
                        true},
                 Update{"update only: older file replaced", T0 - 3600, ExtrOption::ExtrUpdate,
                        true},
                 Update{"no options: older file kept", T0 - 3600, {}, false},
             }) {
            QTest::newRow(u.label) << Case{
                .archive = newer,
                .seed = {{QStringLiteral("a.txt"), "old", u.onDisk}},
                .options = u.options,
                .complete = true,
                .written = u.replaced ? 1 : 0,
                .skipped = u.replaced ? 0 : 1,
                .drive = drive({u.replaced ? file(QStringLiteral("a.txt"), "new")
                                           : file(QStringLiteral("a.txt"), "old", u.onDisk)})};
        }
        QTest::newRow("folder in the way")
            << Case{.archive = newer,
                    .seed = {{QStringLiteral("a.txt/"), {}}},
                    .boxesOnExtract = {QStringLiteral("in the way")}};
        QTest::newRow("leftovers of a stopped run removed")
            << Case{.archive = valid,
                    .seed = {{QStringLiteral("~lumeda-0123456789abcdef-0.tmp"), "half"},
                             {QStringLiteral("~lumeda-0123456789abcdef-1.old"), "old"},
                             {QStringLiteral("~lumeda-notours.tmp"), "someone else's"}},
                    .complete = true,
                    .written = 3,
                    .drive = drive(validFiles() << file(QStringLiteral("~lumeda-notours.tmp"),
                                                        "someone else's"))};

        QTest::newRow("leftovers removed when nothing is newer")
            << Case{.archive = newer,
                    .seed = {{QStringLiteral("a.txt"), "new"},
                             {QStringLiteral("~lumeda-0123456789abcdef-0.old"), "old"}},
                    .complete = true,
                    .skipped = 1,
                    .drive = drive({file(QStringLiteral("a.txt"), "new")})};

        // With stored folders kept: below the target folder, never above it.
        const ExtrOptionSet folders = ExtrOption::ExtrDirNames | ExtrOption::ExtrOverWrite;
        QTest::newRow("folders kept") << Case{
            .archive = ZipFixture()
                           .folder("css/")
                           .file("css/site.css", "body{}")
                           .file("/img/a/b.png", "png")
                           .file("./x\\y.txt", "xy")
                           .build(),
            .options = folders,
            .complete = true,
            .written = 3,
            .drive = drive(
                {TargetPrefix + QStringLiteral("css/"),
                 file(QStringLiteral("css/site.css"), "body{}"),
                 TargetPrefix + QStringLiteral("img/"), TargetPrefix + QStringLiteral("img/a/"),
                 file(QStringLiteral("img/a/b.png"), "png"), TargetPrefix + QStringLiteral("x/"),
                 file(QStringLiteral("x/y.txt"), "xy")})};
        QTest::newRow("folders kept: parent refused")
            << Case{.archive = withGoodFile({.name = "css/../../evil", .data = "bad"}),
                    .options = folders,
                    .boxesOnExtract = {QStringLiteral("outside the target folder")}};
        QTest::newRow("folders kept: device folder refused")
            << Case{.archive = withGoodFile({.name = "aux/a.txt", .data = "bad"}),
                    .options = folders,
                    .boxesOnExtract = {QStringLiteral("device")}};
        QTest::newRow("folders kept: file and folder of one name")
            << Case{.archive = ZipFixture().file("a", "file").file("a/b", "below").build(),
                    .options = folders,
                    .boxesOnExtract = {QStringLiteral("both a file and a folder")}};
    }

    void extract()
    {
        QFETCH(Case, c);
        Scene scene(workers());
        if (c.targetExists)
            QDir().mkpath(scene.target);
        for (const SeedFile &s : std::as_const(c.seed)) {
            if (s.name.endsWith(u'/'))
                QDir().mkpath(scene.target + s.name);
            else
                writeFile(scene.target + s.name, s.contents, s.modified);
        }
        if (!c.archiveMissing)
            scene.writeArchive(c.archive);
        const QStringList before = snapshotOf(scene.drive);
        RecordingOperatorWindow &window = scene.window;
        window.passwordAnswers = c.answers;
        scene.zip.setExtrOptions(c.options);
        scene.zip.setUnattended(c.unattended);

        const QString archiveName = QDir::toNativeSeparators(scene.archive);
        scene.zip.setZipFileName(archiveName);
        QCOMPARE(window.events.mid(0, 2),
                 QStringList({QStringLiteral("cursor: busy"), QStringLiteral("cursor: restored")}));
        QCOMPARE(window.cursorDepth, 0);
        checkBoxes(window.messages(), c.boxesOnSet, archiveName);
        QCOMPARE(scene.zip.ZipFileName(), c.nameCleared ? QString() : archiveName);

        window.events.clear();
        scene.zip.setExtrBaseDir(scene.targetFolder);
        const ExtractResult result = scene.zip.Extract();
        checkBoxes(window.messages(), c.boxesOnExtract, archiveName);
        QCOMPARE(window.passwordRequests.size(), c.prompts);
        for (const PasswordRequest &request : std::as_const(window.passwordRequests)) {
            QVERIFY(request.prompt.contains(archiveName));
            QVERIFY(!request.offerRemember);
        }
        QCOMPARE(result.complete, c.complete);
        QCOMPARE(result.filesWritten, c.written);
        QCOMPARE(result.filesSkipped, c.skipped);
        QCOMPARE(snapshotOf(scene.drive), c.drive.value_or(before));
    }

    // Written files carry their entries' times, so a second run finds nothing newer.
    void rerunWritesNothing()
    {
        Scene scene(workers());
        scene.writeArchive(validArchive());
        QCOMPARE(scene.extract().filesWritten, 3);
        const QStringList first = snapshotOf(scene.drive);
        const ExtractResult again = scene.zip.Extract();
        QVERIFY(again.complete);
        QCOMPARE(again.filesWritten, 0);
        QCOMPARE(again.filesSkipped, 3);
        QCOMPARE(snapshotOf(scene.drive), first);
        QVERIFY(scene.window.messages().isEmpty());
    }

    // An archive made by Info-ZIP's zip, with its DOS times, Unix time fields and folders.
    void infoZipArchive()
    {
        const QString zipTool = QStandardPaths::findExecutable(QStringLiteral("zip"));
        if (zipTool.isEmpty())
            QSKIP("Info-ZIP zip is not installed");
        Scene scene(workers());
        const QString source = scene.root.filePath(QStringLiteral("source"));
        writeFile(source + QStringLiteral("/css/site.css"), PageText, T0 - 86400);
        writeFile(source + QStringLiteral("/img/logo.png"), Picture, T0 - 7200);
        writeFile(source + QStringLiteral("/index.html"), "<html></html>", T0 - 3);
        QProcess zip;
        zip.setWorkingDirectory(source);
        zip.start(zipTool,
                  {QStringLiteral("-q"), QStringLiteral("-r"), scene.archive, QStringLiteral(".")});
        QVERIFY(zip.waitForFinished());
        QCOMPARE(zip.exitCode(), 0);

        const ExtractResult result = scene.extract();
        QVERIFY(scene.window.messages().isEmpty());
        QVERIFY(result.complete);
        QCOMPARE(result.filesWritten, 3);
        QCOMPARE(snapshotOf(scene.drive),
                 drive({file(QStringLiteral("site.css"), PageText, T0 - 86400),
                        file(QStringLiteral("logo.png"), Picture, T0 - 7200),
                        file(QStringLiteral("index.html"), "<html></html>", T0 - 3)}));
    }

    // Progress reaches the handler on the calling thread, by bytes, up to the whole.
    void reportsProgress()
    {
        Scene scene(workers());
        ZipFixture fixture;
        qint64 total = 0;
        for (int i = 0; i < 40; ++i) {
            const QByteArray data = randomBytes(64 * 1024 + i, quint32(100 + i));
            fixture.add({.name = "file" + QByteArray::number(i),
                         .data = data,
                         .method = FixtureEntry::Method::Stored});
            total += data.size();
        }
        scene.writeArchive(fixture.build());
        QList<std::pair<qint64, qint64>> calls;
        QThread *const caller = QThread::currentThread();
        bool otherThread = false;
        scene.zip.setProgressHandler([&](qint64 done, qint64 all) {
            otherThread |= QThread::currentThread() != caller;
            calls.append({done, all});
        });
        QVERIFY(scene.extract().complete);
        QVERIFY(!otherThread);
        QVERIFY(!calls.isEmpty());
        QCOMPARE(calls.last(), std::pair(total, total));
        for (qsizetype i = 1; i < calls.size(); ++i)
            QVERIFY(calls[i].first >= calls[i - 1].first);
        QVERIFY(scene.window.pendingInputCalls > 0);
    }

    // A file that cannot be replaced, found only when the files are moved into place: those
    // already moved go back.
    void replacementFailureRollsBack()
    {
        const QString chattr = QStandardPaths::findExecutable(QStringLiteral("chattr"));
        if (chattr.isEmpty() || !runningAsRoot())
            QSKIP("needs root and chattr to make a file that cannot be replaced");
        Scene scene(workers());
        for (const char *name : {"a.txt", "b.txt", "c.txt"})
            writeFile(scene.target + QLatin1String(name), "old", T0 - 3600);
        const QString locked = scene.target + QStringLiteral("c.txt");
        if (QProcess::execute(chattr, {QStringLiteral("+i"), locked}) != 0)
            QSKIP("this file system cannot make a file immutable");
        const auto unlock = qScopeGuard([&] {
            QProcess::execute(chattr, {QStringLiteral("-i"), locked});
        });
        scene.writeArchive(
            ZipFixture().file("a.txt", "new").file("b.txt", "new").file("c.txt", "new").build());
        scene.expectFailureChangingNothing(QStringLiteral("c.txt"));
    }

    // A disk that fills up while the files are written; and an entry that inflates far
    // beyond its recorded size, which must be stopped as damaged before it fills the disk.
    void fullDisk_data()
    {
        QTest::addColumn<QByteArray>("archive");
        QTest::addColumn<QString>("word");

        ZipFixture tooBig;
        tooBig.file("index.html", "new page");
        for (int i = 0; i < 6; ++i)
            tooBig.add({.name = "big" + QByteArray::number(i),
                        .data = randomBytes(60000, quint32(i)),
                        .method = FixtureEntry::Method::Stored});
        QTest::newRow("files larger than the disk")
            << tooBig.build() << QStringLiteral("No space left on device");

        QTest::newRow("entry inflating beyond its size")
            << ZipFixture()
                   .add(
                       {.name = "index.html", .data = QByteArray(4 << 20, 'x'), .recordedSize = 10})
                   .build()
            << QStringLiteral("more than the 10 bytes recorded");
    }

    void fullDisk()
    {
        QFETCH(QByteArray, archive);
        QFETCH(QString, word);
        if (!runningAsRoot())
            QSKIP("needs root to mount a small file system");
        Scene scene(workers());
        QDir().mkpath(scene.drive + QStringLiteral("/app"));
        const QString mountPoint = scene.drive + QStringLiteral("/app/site");
        QDir().mkpath(mountPoint);
        if (QProcess::execute(QStringLiteral("mount"),
                              {QStringLiteral("-t"), QStringLiteral("tmpfs"), QStringLiteral("-o"),
                               QStringLiteral("size=256k"), QStringLiteral("tmpfs"), mountPoint}) !=
            0)
            QSKIP("cannot mount a tmpfs here");
        const auto unmount =
            qScopeGuard([&] { QProcess::execute(QStringLiteral("umount"), {mountPoint}); });
        writeFile(mountPoint + QStringLiteral("/index.html"), "old page", T0 - 3600);
        writeFile(mountPoint + QStringLiteral("/keep.txt"), "untouched", T0 - 3600);
        scene.writeArchive(archive);
        scene.expectFailureChangingNothing(word);
    }
};

QTEST_GUILESS_MAIN(TestZipExtractor)
#include "tst_zipextractor.moc"
