#include "archive/EntryNames.h"
#include "archive/UnpackTransaction.h"
#include "archive/ZipExtractor.h"
#include "platform/FileSystem.h"
#include "platform/WindowsPath.h"

#include "DirectorySnapshot.h"
#include "Privileges.h"
#include "RecordingOperatorWindow.h"
#include "TestDrive.h"
#include "Unreplaceable.h"
#include "ZipFixture.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRandomGenerator>
#include <QScopeGuard>
#include <QStandardPaths>
#include <QStorageInfo>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>
#include <QTimeZone>
#include <QtEndian>

#include <optional>

#ifdef Q_OS_WIN
#include <windows.h>
#else
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

using namespace Qt::StringLiterals;

namespace {

const qint64 T0 = ZipFixture::defaultTime().toSecsSinceEpoch();
#ifdef Q_OS_WIN
constexpr bool NamesHoldNewlines = false;
constexpr bool NamesInBytes = false; // their lengths, counted in UTF-16 characters
#else
constexpr bool NamesHoldNewlines = true;
constexpr bool NamesInBytes = true;
#endif
const QString TargetPrefix = u"app/site/"_s;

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
    lines << u"app/"_s << u"app/site/"_s;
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
    return {file(u"index.html"_s, PageText), file(u"logo.png"_s, Picture),
            file(u"empty.txt"_s, {})};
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

// An archive of one file, "a.txt", at the default time.
QByteArray oneNewFile()
{
    return ZipFixture().file("a.txt", "new").build();
}

// A file of the target folder that no archive holds: it must stay as it was.
const SeedFile Kept{u"old.txt"_s, "kept"};

QString file(const SeedFile &seed)
{
    return file(seed.name, seed.contents, seed.modified);
}

const std::optional<PasswordAnswer> RightPassword = PasswordAnswer{u"segredo"_s};
const std::optional<PasswordAnswer> WrongPassword = PasswordAnswer{u"errado"_s};

[[nodiscard]] bool writeFile(const QString &path, const QByteArray &contents, qint64 modified)
{
    QFile f(path);
    return QDir().mkpath(QFileInfo(path).path()) && f.open(QIODevice::WriteOnly) &&
           f.write(contents) == contents.size() && f.flush() &&
           f.setFileTime(QDateTime::fromSecsSinceEpoch(modified, QTimeZone::utc()),
                         QFileDevice::FileModificationTime);
}

// What is wrong with the boxes shown when they are not one for each word, each holding its
// word and the archive's name; empty when they are.
QString boxesProblem(const QStringList &shown, const QStringList &words, const QString &archive)
{
    if (shown.size() != words.size())
        return u"%1 boxes where %2 were expected: %3"_s.arg(shown.size())
            .arg(words.size())
            .arg(shown.join(u'|'));
    for (qsizetype i = 0; i < shown.size(); ++i) {
        if (!shown[i].contains(words[i], Qt::CaseInsensitive))
            return u"the box \"%1\" does not hold \"%2\""_s.arg(shown[i], words[i]);
        if (!shown[i].contains(archive))
            return u"the box \"%1\" does not name the archive"_s.arg(shown[i]);
    }
    return {};
}

using Lock = Unreplaceable::Lock;

// Stored folders that take `length` characters with their separators, at most 200 each.
QByteArray foldersOfLength(qsizetype length)
{
    QByteArray folders;
    while (length > 0) {
        // A part of 200 that would leave a separator alone takes 199.
        const qsizetype part = length <= 201 ? length - 1 : length == 202 ? 199 : 200;
        folders += QByteArray(part, 'd') + '/';
        length -= part + 1;
    }
    return folders;
}

// A small file system of its own, mounted on a folder for as long as it lives; as root.
class SmallVolume
{
public:
    SmallVolume(const QString &folder, const QString &options) : m_folder(folder)
    {
        m_mounted = QDir().mkpath(folder) &&
                    QProcess::execute(u"mount"_s, {u"-t"_s, u"tmpfs"_s, u"-o"_s, options,
                                                   u"tmpfs"_s, folder}) == 0;
    }
    ~SmallVolume()
    {
        if (m_mounted)
            QProcess::execute(u"umount"_s, {m_folder});
    }
    SmallVolume(const SmallVolume &) = delete;
    SmallVolume &operator=(const SmallVolume &) = delete;

    bool isMounted() const { return m_mounted; }

private:
    QString m_folder;
    bool m_mounted = false;
};

// Two entries, of which the table of contents makes the first run `overlap` bytes into the
// second's local header, counting the fixed 30 bytes of its own local header and no more.
QByteArray runningIntoNextHeader(int overlap)
{
    QByteArray bytes =
        ZipFixture()
            .add({.name = "a.txt", .data = "first", .method = FixtureEntry::Method::Stored})
            .file("b.txt", "second")
            .build();
    const qsizetype second = bytes.indexOf("PK\x03\x04", 4);
    const qsizetype firstRecord = bytes.indexOf("PK\x01\x02");
    qToLittleEndian<quint32>(quint32(second - 30 + overlap), bytes.data() + firstRecord + 20);
    return bytes;
}

// What the operator meets, for the boxes whose whole text is checked.
enum class Situation
{
    Missing,
    NotZip,
    DamagedEntry,
    HeldFile,       // Windows
    ReadOnlyFile,   // Windows
    ImmutableFile,  // Linux
    ReadOnlyFolder, // Linux
    NoRoom,         // Linux
    SecondRun,
    LinksLeftOut,
};

// The system's words for a file held open without sharing, where they are Windows'.
QString sharingViolation()
{
#ifdef Q_OS_WIN
    return FileSystem::systemFailure(ERROR_SHARING_VIOLATION).reason;
#else
    return {};
#endif
}

Unreplaceable::Lock lockOf(Situation situation)
{
#ifdef Q_OS_WIN
    return situation == Situation::HeldFile ? Unreplaceable::Lock::HeldOpen
                                            : Unreplaceable::Lock::ReadOnlyFile;
#else
    return situation == Situation::ImmutableFile ? Unreplaceable::Lock::ImmutableFile
                                                 : Unreplaceable::Lock::ReadOnlyMount;
#endif
}

} // namespace

Q_DECLARE_METATYPE(Case)
Q_DECLARE_METATYPE(Situation)

class TestZipExtractor : public QObject
{
    Q_OBJECT

private:
    // A fresh folder holding the executable's folder and drive C: for one case.
    struct Scene
    {
        QTemporaryDir root;
        QString drive = root.filePath(u"drive"_s);
        TestDrive driveC{drive};
        QString target = drive + u'/' + TargetPrefix;
        QString targetFolder = driveC.windowsPath(TargetPrefix); // as the tool is given it
        QString archive = root.filePath(u"exe/LUMEDA.zip"_s);
        RecordingOperatorWindow window;
        ZipExtractor zip{window};

        explicit Scene(int workers)
        {
            m_valid =
                root.isValid() && QDir().mkpath(root.filePath(u"exe"_s)) && QDir().mkpath(drive);
            zip.setWorkerCount(workers);
            zip.setExtrOptions(ExtrOption::ExtrOverWrite | ExtrOption::ExtrUpdate);
        }

        // False when the folders could not be made.
        bool isValid() const { return m_valid; }

        [[nodiscard]] bool writeArchive(const QByteArray &bytes) const
        {
            QFile f(archive);
            return f.open(QIODevice::WriteOnly) && f.write(bytes) == bytes.size();
        }

        ExtractResult extract()
        {
            zip.setZipFileName(QDir::toNativeSeparators(archive)); // as the tool names it
            zip.setExtrBaseDir(targetFolder);
            return zip.Extract();
        }

        // What is wrong when extracting does not fail with one box that holds `word` and
        // says nothing was changed, the drive as it was by the time the box shows; empty when
        // it does.
        QString failureChangingNothingProblem(const QString &word)
        {
            const QStringList before = snapshotOf(drive);
            QStringList atTheBox;
            window.onMessage = [&](const QString &) {
                atTheBox = snapshotOf(drive);
            };
            if (extract().complete)
                return u"the archive was unpacked"_s;
            const QStringList shown = window.messages();
            if (QString problem = boxesProblem(shown, {word}, QDir::toNativeSeparators(archive));
                !problem.isEmpty())
                return problem;
            if (!shown.constFirst().contains(u"Nothing in"_s))
                return u"the box does not say that nothing was changed: "_s + shown.constFirst();
            for (const QStringList &after : {atTheBox, snapshotOf(drive)}) {
                if (after != before)
                    return u"the drive changed from (%1) to (%2)"_s.arg(before.join(u", "_s),
                                                                        after.join(u", "_s));
            }
            return {};
        }

    private:
        bool m_valid = false;
    };

    static int workers()
    {
        QFETCH_GLOBAL(int, workers);
        return workers;
    }

    // The runner of every table of cases: names the case's archive and unpacks it into its
    // drive, and checks the boxes of each step, the prompts, the counts and the drive.
    // Each test of a table calls it last, so that a failed check ends the test.
    static void runCase()
    {
        QFETCH(Case, c);
        Scene scene(workers());
        QVERIFY(scene.isValid());
        if (c.targetExists)
            QVERIFY(QDir().mkpath(scene.target));
        for (const SeedFile &s : std::as_const(c.seed)) {
            if (s.name.endsWith(u'/'))
                QVERIFY(QDir().mkpath(scene.target + s.name));
            else
                QVERIFY(writeFile(scene.target + s.name, s.contents, s.modified));
        }
        if (!c.archiveMissing)
            QVERIFY(scene.writeArchive(c.archive));
        const QStringList before = snapshotOf(scene.drive);
        RecordingOperatorWindow &window = scene.window;
        window.passwordAnswers = c.answers;
        scene.zip.setExtrOptions(c.options);
        scene.zip.setUnattended(c.unattended);

        const QString archiveName = QDir::toNativeSeparators(scene.archive);
        scene.zip.setZipFileName(archiveName);
        QCOMPARE(window.events.mid(0, 2),
                 (OperatorEvents{{OperatorEvent::BusyCursor}, {OperatorEvent::CursorRestored}}));
        QCOMPARE(window.cursorDepth, 0);
        const QString onSet = boxesProblem(window.messages(), c.boxesOnSet, archiveName);
        QVERIFY2(onSet.isEmpty(), qPrintable(onSet));
        QCOMPARE(scene.zip.ZipFileName(), c.nameCleared ? QString() : archiveName);

        window.events.clear();
        scene.zip.setExtrBaseDir(scene.targetFolder);
        const ExtractResult result = scene.zip.Extract();
        const QString onExtract = boxesProblem(window.messages(), c.boxesOnExtract, archiveName);
        QVERIFY2(onExtract.isEmpty(), qPrintable(onExtract));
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

    // An archive that cannot be used at all: nothing is written, and a box says why.
    void unusableArchives_data()
    {
        QTest::addColumn<Case>("c");
        const QByteArray valid = validArchive();
        QTest::newRow("missing") << Case{
            .archiveMissing = true, .seed = {Kept}, .boxesOnExtract = {u"does not exist"_s}};
        QTest::newRow("empty") << Case{.archive = {},
                                       .seed = {Kept},
                                       .boxesOnSet = {u"is empty"_s},
                                       .nameCleared = true,
                                       .boxesOnExtract = {u"Nothing was unpacked"_s}};
        QTest::newRow("10 bytes") << Case{.archive = "PK\x03\x04zzzzzz",
                                          .seed = {Kept},
                                          .boxesOnSet = {u"only 10 bytes long"_s},
                                          .nameCleared = true,
                                          .boxesOnExtract = {u"Nothing was unpacked"_s}};
        QTest::newRow("random bytes") << Case{.archive = randomBytes(4096, 1),
                                              .seed = {Kept},
                                              .boxesOnSet = {u"not a zip archive"_s},
                                              .nameCleared = true,
                                              .boxesOnExtract = {u"Nothing was unpacked"_s}};
        QTest::newRow("text file") << Case{.archive = "Este arquivo e um texto, nao um zip.\n",
                                           .seed = {Kept},
                                           .boxesOnSet = {u"not a zip archive"_s},
                                           .nameCleared = true,
                                           .boxesOnExtract = {u"Nothing was unpacked"_s}};
        QTest::newRow("truncated") << Case{.archive = valid.left(valid.size() * 3 / 5),
                                           .seed = {Kept},
                                           .boxesOnSet = {u"not a zip archive"_s},
                                           .nameCleared = true,
                                           .boxesOnExtract = {u"Nothing was unpacked"_s}};
        QTest::newRow("table of contents count wrong")
            << Case{.archive =
                        [&] {
                            QByteArray bytes = valid;
                            bytes[bytes.size() - 12] = 5; // entries in the end record
                            bytes[bytes.size() - 14] = 5;
                            return bytes;
                        }(),
                    .boxesOnSet = {u"is damaged"_s},
                    .nameCleared = true,
                    .boxesOnExtract = {u"Nothing was unpacked"_s}};
        QTest::newRow("only folders")
            << Case{.archive = ZipFixture().folder("css/").folder("img/").build(),
                    .seed = {Kept},
                    .boxesOnExtract = {u"holds no files"_s}};
        QTest::newRow("no entries") << Case{.archive = ZipFixture().build(),
                                            .seed = {Kept},
                                            .boxesOnExtract = {u"holds no files"_s}};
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
            .seed = {Kept},
            .boxesOnSet = {u"more bytes than any disk"_s},
            .nameCleared = true,
            .boxesOnExtract = {u"Nothing was unpacked"_s}};
        // An entry count that no file of this size could hold.
        QTest::newRow("ZIP64 entry count beyond the file") << Case{
            .archive =
                [] {
                    ZipFixture zip = validFixture();
                    zip.zip64 = true;
                    QByteArray bytes = zip.build();
                    const qsizetype record = bytes.lastIndexOf("PK\x06\x06");
                    for (const int field : {24, 32})
                        qToLittleEndian<quint64>(quint64(1) << 40, bytes.data() + record + field);
                    return bytes;
                }(),
            .seed = {Kept},
            .boxesOnSet = {u"is damaged"_s},
            .nameCleared = true,
            .boxesOnExtract = {u"Nothing was unpacked"_s}};
        // Entries whose data overlap inflate a tiny archive into many times its size.
        QTest::newRow("overlapping entries")
            << Case{.archive = ZipFixture::overlapping(20, QByteArray(1 << 20, 'x')),
                    .seed = {Kept},
                    .boxesOnSet = {u"overlap"_s},
                    .nameCleared = true,
                    .boxesOnExtract = {u"Nothing was unpacked"_s}};
        for (const int overlap : {1, 30}) {
            QTest::addRow("an entry running %d byte%s into the next local header", overlap,
                          overlap == 1 ? "" : "s")
                << Case{.archive = runningIntoNextHeader(overlap),
                        .seed = {Kept},
                        .boxesOnSet = {u"overlap"_s},
                        .nameCleared = true,
                        .boxesOnExtract = {u"Nothing was unpacked"_s}};
        }
        QTest::newRow("unattended, not a zip archive")
            << Case{.archive = "text", .unattended = true, .nameCleared = true};
    }

    void unusableArchives() { runCase(); }

    // The forms that writers of zip archives give them, each unpacked in full.
    void archiveForms_data()
    {
        QTest::addColumn<Case>("c");
        const QByteArray valid = validArchive();
        QTest::newRow("valid") << Case{.archive = valid,
                                       .seed = {Kept},
                                       .complete = true,
                                       .written = 3,
                                       .drive = drive(validFiles() << file(Kept))};
        QTest::newRow("4 KB prepended") << Case{.archive = randomBytes(4096, 2) + valid,
                                                .boxesOnSet = {u"4096 extra bytes in front"_s},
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
                    .boxesOnSet = {u"2048 extra bytes in front"_s},
                    .complete = true,
                    .written = 3,
                    .drive = drive(validFiles())};
        QTest::newRow("junk appended") << Case{.archive = valid + "trailing junk",
                                               .boxesOnSet = {u"13 extra bytes after its end"_s},
                                               .complete = true,
                                               .written = 3,
                                               .drive = drive(validFiles())};
        QTest::newRow("junk before and after")
            << Case{.archive = QByteArray(100, 'x') + valid + "junk",
                    .boxesOnSet = {u"100 extra bytes in front of it and 4 extra"_s},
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
            .drive = drive(validFiles() << file(u"later.txt"_s, "descriptor"))};
        QTest::newRow("DOS time only") << Case{
            .archive =
                ZipFixture().add({.name = "a.txt", .data = "dos", .unixTime = false}).build(),
            .complete = true,
            .written = 1,
            .drive = drive({file(u"a.txt"_s, "dos")})};
        QTest::newRow("DOS time only, odd second")
            << Case{.archive = ZipFixture()
                                   .add({.name = "a.txt",
                                         .data = "dos",
                                         .modified = ZipFixture::defaultTime().addSecs(1),
                                         .unixTime = false})
                                   .build(),
                    .complete = true,
                    .written = 1,
                    .drive = drive({file(u"a.txt"_s, "dos")})};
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
                    .drive = drive({file(u"a.txt"_s, PageText), file(u"b.txt"_s, "stored")})};
    }

    void archiveForms() { runCase(); }

    // Encrypted archives: a prompt, and the answer decides.
    void passwords_data()
    {
        QTest::addColumn<Case>("c");
        using Encryption = ZipFixture::Encryption;
        for (const auto &[kind, label] : {std::pair{Encryption::ZipCrypto, "ZipCrypto"},
                                          std::pair{Encryption::Aes256, "AES-256"}}) {
            const QByteArray locked = ZipFixture::encrypted(
                {{"secret.txt", PageText}, {"notes.txt", "confidential"}}, kind, "segredo");
            QTest::addRow("%s, right password", label)
                << Case{.archive = locked,
                        .seed = {Kept},
                        .answers = {RightPassword},
                        .prompts = 1,
                        .complete = true,
                        .written = 2,
                        .drive = drive({file(Kept), file(u"secret.txt"_s, PageText),
                                        file(u"notes.txt"_s, "confidential")})};
            QTest::addRow("%s, wrong password", label)
                << Case{.archive = locked,
                        .seed = {Kept},
                        .answers = {WrongPassword},
                        .boxesOnExtract = {u"password is wrong"_s},
                        .prompts = 1};
            QTest::addRow("%s, password cancelled", label)
                << Case{.archive = locked,
                        .seed = {Kept},
                        .answers = {std::nullopt},
                        .boxesOnExtract = {u"no password was given"_s},
                        .prompts = 1};
            QTest::addRow("%s, unattended", label)
                << Case{.archive = locked, .seed = {Kept}, .unattended = true};
        }
        // AE-2, which libarchive writes for files under 20 bytes, records no checksum: only the
        // authentication code finds a changed byte, and libarchive reports it as a warning.
        QByteArray tampered = ZipFixture::encrypted({{"notes.txt", "confidential"}},
                                                    Encryption::Aes256, "segredo", true);
        // The first byte of its ciphertext, after the local header, the salt and the check.
        const int ciphertext = 30 + qFromLittleEndian<quint16>(tampered.constData() + 26) +
                               qFromLittleEndian<quint16>(tampered.constData() + 28) + 16 + 2;
        tampered[ciphertext] = char(tampered[ciphertext] ^ 0x01);
        QTest::newRow("AES-256 AE-2 stored, a byte of its ciphertext changed")
            << Case{.archive = tampered,
                    .seed = {Kept},
                    .answers = {RightPassword},
                    .boxesOnExtract = {u"\"notes.txt\" in it cannot be read"_s},
                    .prompts = 1};
    }

    void passwords() { runCase(); }

    // Where a stored name lands, and the names no system can take.
    void names_data()
    {
        QTest::addColumn<Case>("c");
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
                        .seed = {Kept},
                        .boxesOnExtract = {u"not allowed"_s}};
        }
        // Windows drops the blanks before the dot, and a superscript digit numbers a port too.
        for (const char *name : {"con .txt", "COM¹", "lpt².txt"}) {
            QTest::addRow("name %s refused", name)
                << Case{.archive = withGoodFile({.name = name, .data = "bad", .utf8Name = true}),
                        .seed = {Kept},
                        .boxesOnExtract = {u"is the name of a device on Windows"_s}};
        }
        // Without the UTF-8 flag a name is CP437, where "²" is 0xFD.
        QTest::newRow("name lpt².txt in CP437 refused")
            << Case{.archive = withGoodFile({.name = "lpt\xfd.txt", .data = "bad"}),
                    .seed = {Kept},
                    .boxesOnExtract = {u"\"lpt².txt\" is the name of a device on Windows"_s}};
        QTest::newRow("name ending in a separator is a folder") << Case{
            .archive =
                ZipFixture().file("ok.txt", "fine").add({.name = "dir\\", .data = {}}).build(),
            .complete = true,
            .written = 1,
            .drive = drive({file(u"ok.txt"_s, "fine")})};
        QTest::newRow("UTF-8 name") << Case{
            .archive =
                ZipFixture().add({.name = "ação.txt", .data = "utf8", .utf8Name = true}).build(),
            .complete = true,
            .written = 1,
            .drive = drive({file(u"ação.txt"_s, "utf8")})};
        QTest::newRow("CP437 name")
            << Case{.archive = ZipFixture().file("a\x87\xa0o.txt", "cp437").build(),
                    .complete = true,
                    .written = 1,
                    .drive = drive({file(u"açáo.txt"_s, "cp437")})};
        // A part of a name is as long as the system counts it: in bytes of UTF-8 on Linux, where
        // "é" takes two, in UTF-16 characters on Windows. There a path takes at most 259, which
        // leaves no room for such a name below the test's folder: only refusals are tried.
        const QByteArray e = "é";
        const struct
        {
            const char *label;
            QByteArray name;
            bool fits;
        } lengths[] = {
            {"255 letters", QByteArray(255, 'a'), true},
            {"256 letters", QByteArray(256, 'a'), false},
            {"127 \"é\" and a letter, 255 bytes", e.repeated(127) + 'a', true},
            {"128 \"é\", 256 bytes", e.repeated(128), !NamesInBytes},
        };
        for (const auto &[label, name, fits] : lengths) {
            const FixtureEntry entry{.name = name, .data = "long", .utf8Name = true};
            if (fits && !NamesInBytes)
                continue;
            if (fits)
                QTest::addRow("name of %s written", label)
                    << Case{.archive = ZipFixture().add(entry).build(),
                            .complete = true,
                            .written = 1,
                            .drive = drive({file(QString::fromUtf8(name), "long")})};
            else
                QTest::addRow("name of %s refused", label)
                    << Case{.archive = withGoodFile(entry),
                            .seed = {Kept},
                            .boxesOnExtract = {u"longer than this system takes in a name"_s}};
        }
        QTest::newRow("invalid UTF-8 name refused")
            << Case{.archive = withGoodFile({.name = "bad\xff.txt", .data = "x", .utf8Name = true}),
                    .boxesOnExtract = {u"not valid UTF-8"_s}};
    }

    void names() { runCase(); }

    // Entries that cannot be written as they are stored: a damaged one fails the archive, a
    // link is left out and named.
    void unusableEntries_data()
    {
        QTest::addColumn<Case>("c");
        QTest::newRow("symbolic link left out, and named") << Case{
            .archive = ZipFixture().symlink("passwd", "/etc/passwd").file("ok.txt", "fine").build(),
            .boxesOnExtract = {u"links or special files that this tool does not "
                               u"write: \"passwd\""_s},
            .complete = true,
            .written = 1,
            .drive = drive({file(u"ok.txt"_s, "fine")})};
        QTest::newRow("wrong checksum")
            << Case{.archive = withGoodFile(
                        {.name = "bad.txt", .data = PageText, .recordedCrc = 0x12345678}),
                    .seed = {Kept},
                    .boxesOnExtract = {u"\"bad.txt\" in it cannot be read"_s}};
        // The local header in front of the data tells another story than the central
        // directory, which is what was checked: the archive is damaged, whatever the data.
        const QByteArray contentsA = randomBytes(500, 5);
        const QByteArray contentsB = randomBytes(500, 6);
        const struct
        {
            const char *label;
            FixtureEntry entry;
            QList<std::optional<PasswordAnswer>> answers{};
        } disagreements[] = {
            {"checksum wrong in the central directory only",
             {.name = "bad.txt", .data = PageText, .centralCrc = 0x12345678}},
            {"stored contents in the central directory, deflated others in the local header",
             {.name = "bad.txt",
              .data = contentsA,
              .method = FixtureEntry::Method::Stored,
              .local = {.data = contentsB, .method = FixtureEntry::Method::Deflated}}},
            {"another name in the local header",
             {.name = "bad.txt", .data = PageText, .local = {.name = "bad.php"}}},
            {"another size in the local header",
             {.name = "bad.txt", .data = PageText, .local = {.size = PageText.size() + 1}}},
            {"encrypted by the local header only",
             {.name = "bad.txt", .data = PageText, .local = {.flags = 0x0001}}},
            {"encrypted by the central directory only",
             {.name = "bad.txt", .data = PageText, .centralFlags = 0x0001},
             {RightPassword}},
        };
        for (const auto &d : disagreements) {
            QTest::addRow("%s", d.label)
                << Case{.archive = withGoodFile(d.entry),
                        .seed = {Kept},
                        .answers = d.answers,
                        .boxesOnExtract = {u"\"bad.txt\" in it is damaged"_s},
                        .prompts = int(d.answers.size())};
        }
        QTest::newRow("stored data damaged")
            << Case{.archive = firstEntryFlipped(ZipFixture()
                                                     .add({.name = "bad.png",
                                                           .data = Picture,
                                                           .method = FixtureEntry::Method::Stored})
                                                     .file("ok.txt", "fine")
                                                     .build(),
                                                 100),
                    .seed = {Kept},
                    .boxesOnExtract = {u"\"bad.png\" in it cannot be read"_s}};
        QTest::newRow("deflated data damaged")
            << Case{.archive = firstEntryFlipped(
                        ZipFixture().file("bad.html", PageText).file("ok.txt", "fine").build(), 3),
                    .seed = {Kept},
                    .boxesOnExtract = {u"\"bad.html\" in it cannot be read"_s}};
        QTest::newRow("unsupported method")
            << Case{.archive = withGoodFile({.name = "big.bin",
                                             .data = randomBytes(500, 4),
                                             .method = FixtureEntry::Method::Stored,
                                             .recordedMethod = 9}),
                    .seed = {Kept},
                    .boxesOnExtract = {u"\"big.bin\" in it cannot be read"_s}};
        QTest::newRow("damaged into a missing folder") << Case{
            .archive = withGoodFile({.name = "bad.txt", .data = PageText, .recordedCrc = 1}),
            .targetExists = false,
            .boxesOnExtract = {u"cannot be read"_s}};
        QTest::newRow("unattended failure") << Case{
            .archive = withGoodFile({.name = "bad.txt", .data = PageText, .recordedCrc = 1}),
            .seed = {Kept},
            .unattended = true};
    }

    void unusableEntries() { runCase(); }

    // A path that holds "%2" or "%3" is shown as it is, never with a number put into it; every
    // box is tried with such names in test_archive_messages.
    void percentSignsInPaths_data()
    {
        QTest::addColumn<QByteArray>("archive");
        QTest::addColumn<QString>("says");
        QTest::newRow("too short") << QByteArray("PK\x05") << u"is only 3 bytes long"_s;
        QTest::newRow("link left out")
            << ZipFixture().symlink("passwd", "/etc/passwd").file("ok.txt", "fine").build()
            << u"without 1 of its entries"_s;
        QTest::newRow("damaged entry")
            << withGoodFile({.name = "bad.txt", .data = PageText, .recordedCrc = 0x12345678})
            << u"was not unpacked"_s;
    }

    void percentSignsInPaths()
    {
        QFETCH(QByteArray, archive);
        QFETCH(QString, says);
        Scene scene(workers());
        QVERIFY(scene.isValid());
        scene.archive = scene.root.filePath(u"100%2 %3/LUMEDA.zip"_s);
        QVERIFY(QDir().mkpath(QFileInfo(scene.archive).path()));
        QVERIFY(scene.writeArchive(archive));
        scene.extract();
        const QStringList shown = scene.window.messages();
        QVERIFY(shown.join(u'\n').contains(says));
        for (const QString &box : shown)
            QVERIFY2(box.contains(QDir::toNativeSeparators(scene.archive)), qPrintable(box));
    }

    // The whole text of the boxes an operator meets most, so that no word of them changes
    // unnoticed. In the texts {archive} stands for the archive as the tool names it, {target}
    // for the target folder as the tool gives it, {folder} for that folder as the system names
    // it (the same on Windows), and {sharing violation} for the system's words for a file that
    // another program holds open.
    void mainBoxes_data()
    {
        QTest::addColumn<Situation>("situation");
        QTest::addColumn<QStringList>("boxes"); // when it is named, then when it is extracted
        QTest::newRow("missing")
            << Situation::Missing
            << QStringList{
                   u"The zip archive \"{archive}\" does not exist. Nothing was unpacked."_s};
        QTest::newRow("not a zip archive")
            << Situation::NotZip
            << QStringList{u"The file \"{archive}\" is not a zip archive, or the end of it is "
                           u"missing."_s,
                           u"Nothing was unpacked from \"{archive}\": it is not a zip archive "
                           u"that can be used."_s};
        QTest::newRow("damaged entry")
            << Situation::DamagedEntry
            << QStringList{u"The zip archive \"{archive}\" was not unpacked: the file "
                           u"\"bad.txt\" in it cannot be read, it is damaged (its checksum is "
                           u"b4fa1177, the table of contents records 12345678). Nothing in "
                           u"\"{target}\" was changed."_s};
#ifdef Q_OS_WIN
        QTest::newRow("file held open")
            << Situation::HeldFile
            << QStringList{u"The zip archive \"{archive}\" was not unpacked: "
                           u"\"{folder}\\index.php\" cannot be replaced: another program has it "
                           u"open ({sharing violation}). Nothing in \"{target}\" was changed."_s};
        QTest::newRow("read-only file")
            << Situation::ReadOnlyFile
            << QStringList{u"The zip archive \"{archive}\" was not unpacked: "
                           u"\"{folder}\\index.php\" cannot be replaced: it is read-only. "
                           u"Nothing in \"{target}\" was changed."_s};
#else
        QTest::newRow("immutable file")
            << Situation::ImmutableFile
            << QStringList{u"The zip archive \"{archive}\" was not unpacked: "
                           u"\"{folder}/index.php\" cannot be replaced: it is marked immutable. "
                           u"Nothing in \"{target}\" was changed."_s};
        QTest::newRow("read-only folder")
            << Situation::ReadOnlyFolder
            << QStringList{u"The zip archive \"{archive}\" was not unpacked: the file "
                           u"\"index.php\" could not be written: Read-only file system. Nothing "
                           u"in \"{target}\" was changed."_s};
        QTest::newRow("no room")
            << Situation::NoRoom
            << QStringList{u"The zip archive \"{archive}\" was not unpacked: there is not "
                           u"enough free space on the disk of \"{folder}\": its files need "
                           u"360.0 kB, and of the 256.0 kB free 12.8 kB are kept for the rest "
                           u"of the system. Nothing in \"{target}\" was changed."_s};
#endif
        QTest::newRow("second run on the folder")
            << Situation::SecondRun
            << QStringList{u"The zip archive \"{archive}\" was not unpacked: another run of "
                           u"this tool is unpacking into \"{folder}\" at this moment. Nothing "
                           u"in \"{target}\" was changed."_s};
        QTest::newRow("links left out")
            << Situation::LinksLeftOut
            << QStringList{u"The zip archive \"{archive}\" was unpacked into \"{target}\" "
                           u"without 1 of its entries, which are links or special files that "
                           u"this tool does not write: \"passwd\"."_s};
    }

    void mainBoxes()
    {
        QFETCH(Situation, situation);
        QFETCH(QStringList, boxes);
        using enum Situation;
        Scene scene(workers());
        QVERIFY(scene.isValid());
        QVERIFY(QDir().mkpath(scene.target));
        const QString index = scene.target + u"index.php"_s;
        QVERIFY(writeFile(index, "old", T0 - 3600));
        QByteArray archive = ZipFixture().file("index.php", "new").build();
        std::optional<Unreplaceable> locked;
        std::optional<SmallVolume> volume;
        switch (situation) {
        case Missing:
            break;
        case NotZip:
            archive = "Este arquivo e um texto, nao um zip.\n";
            break;
        case DamagedEntry:
            archive =
                withGoodFile({.name = "bad.txt", .data = "contents", .recordedCrc = 0x12345678});
            break;
        case HeldFile:
        case ReadOnlyFile:
        case ImmutableFile:
        case ReadOnlyFolder:
            if (!runningAsRoot() && situation != HeldFile && situation != ReadOnlyFile)
                QSKIP("needs root to keep a file from being replaced");
            locked.emplace(lockOf(situation), situation == ReadOnlyFolder ? scene.target : index);
            if (!locked->isLocked())
                QSKIP("this file system cannot keep a file from being replaced");
            break;
        case NoRoom:
            if (!runningAsRoot())
                QSKIP("mounts a small file system, which takes root on Linux");
            QVERIFY(QDir(scene.target).removeRecursively());
            volume.emplace(scene.target, u"size=256k"_s);
            if (!volume->isMounted())
                QSKIP("cannot mount a tmpfs here");
            {
                ZipFixture zip;
                for (int i = 0; i < 6; ++i)
                    zip.add({.name = "big" + QByteArray::number(i),
                             .data = randomBytes(60000, quint32(i)),
                             .method = FixtureEntry::Method::Stored});
                archive = zip.build();
            }
            break;
        case SecondRun:
            archive = ZipFixture::encrypted({{"index.php", "new"}},
                                            ZipFixture::Encryption::ZipCrypto, "segredo");
            break;
        case LinksLeftOut:
            archive = ZipFixture().symlink("passwd", "/etc/passwd").file("ok.txt", "fine").build();
            break;
        }
        if (situation != Missing)
            QVERIFY(scene.writeArchive(archive));
        // A second run of the tool on the same folder, while the first asks for the password.
        RecordingOperatorWindow secondWindow;
        ZipExtractor second(secondWindow);
        if (situation == SecondRun) {
            scene.window.passwordAnswers = {RightPassword};
            scene.window.onPasswordPrompt = [&](const PasswordRequest &) {
                second.setZipFileName(QDir::toNativeSeparators(scene.archive));
                second.setExtrBaseDir(scene.targetFolder);
                second.Extract();
            };
        }
        scene.extract();
        QStringList expected;
        for (const QString &box : std::as_const(boxes))
            expected.append(
                QString(box)
                    .replace(u"{archive}"_s, QDir::toNativeSeparators(scene.archive))
                    .replace(u"{target}"_s, scene.targetFolder)
                    .replace(u"{folder}"_s, QDir::toNativeSeparators(scene.target.chopped(1)))
                    .replace(u"{sharing violation}"_s, sharingViolation()));
        QCOMPARE((situation == SecondRun ? secondWindow : scene.window).messages(), expected);
    }

    // Entries that end at the same name: as if written one after another in archive order.
    void sameNameEntries_data()
    {
        QTest::addColumn<Case>("c");
        const QDateTime later = ZipFixture::defaultTime().addSecs(60);
        QTest::newRow("same last name, later entry newer") << Case{
            .archive =
                ZipFixture().file("one/a.txt", "first").file("two/a.txt", "second", later).build(),
            .complete = true,
            .written = 2,
            .drive = drive({file(u"a.txt"_s, "second", T0 + 60)})};
        QTest::newRow("same last name, same time") << Case{
            .archive = ZipFixture().file("one/a.txt", "first").file("two/a.txt", "second").build(),
            .complete = true,
            .written = 1,
            .skipped = 1,
            .drive = drive({file(u"a.txt"_s, "first")})};
        QTest::newRow("same last name, later entry older") << Case{
            .archive =
                ZipFixture().file("one/a.txt", "first", later).file("two/a.txt", "second").build(),
            .complete = true,
            .written = 1,
            .skipped = 1,
            .drive = drive({file(u"a.txt"_s, "first", T0 + 60)})};
        QTest::newRow("same last name, overwrite only") << Case{
            .archive =
                ZipFixture().file("one/a.txt", "first", later).file("two/a.txt", "second").build(),
            .options = ExtrOption::ExtrOverWrite,
            .complete = true,
            .written = 2,
            .drive = drive({file(u"a.txt"_s, "second")})};
        QTest::newRow("same last name, three entries, the middle one wins")
            << Case{.archive = ZipFixture()
                                   .file("a.txt", "first")
                                   .file("x/a.txt", "second", later)
                                   .file("y/a.txt", "third", later)
                                   .build(),
                    .seed = {{u"a.txt"_s, "on disk", T0 - 3600}},
                    .complete = true,
                    .written = 2,
                    .skipped = 1,
                    .drive = drive({file(u"a.txt"_s, "second", T0 + 60)})};
        QTest::newRow("same last name, earlier entry damaged")
            << Case{.archive = ZipFixture()
                                   .add({.name = "one/a.txt", .data = "first", .recordedCrc = 7})
                                   .file("two/a.txt", "second", later)
                                   .build(),
                    .seed = {Kept},
                    .boxesOnExtract = {u"\"one/a.txt\" in it cannot be read"_s}};
    }

    void sameNameEntries()
    {
        runCase();
    }

    // The update rule against the file on disk, and what is in its way.
    void updateRule_data()
    {
        QTest::addColumn<Case>("c");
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
            QTest::newRow(u.label)
                << Case{.archive = oneNewFile(),
                        .seed = {{u"a.txt"_s, "old", u.onDisk}},
                        .options = u.options,
                        .complete = true,
                        .written = u.replaced ? 1 : 0,
                        .skipped = u.replaced ? 0 : 1,
                        .drive = drive({u.replaced ? file(u"a.txt"_s, "new")
                                                   : file(u"a.txt"_s, "old", u.onDisk)})};
        }
        QTest::newRow("folder in the way") << Case{.archive = oneNewFile(),
                                                   .seed = {{u"a.txt/"_s, {}}},
                                                   .boxesOnExtract = {u"in the way"_s}};
    }

    void updateRule()
    {
        runCase();
    }

    // The temporary files that a stopped run left behind: removed, and only the tool's own.
    void leftovers_data()
    {
        QTest::addColumn<Case>("c");
        const QByteArray valid = validArchive();
        QTest::newRow("leftovers of a stopped run removed") << Case{
            .archive = valid,
            .seed = {{u"~lumeda-0123456789abcdef-0.tmp"_s, "half"},
                     {u"~lumeda-0123456789abcdef-1.old"_s, "old"},
                     {u"~lumeda-notours.tmp"_s, "someone else's"}},
            .complete = true,
            .written = 3,
            .drive = drive(validFiles() << file(u"~lumeda-notours.tmp"_s, "someone else's"))};
        // Names that differ from the tool's own in one point are another program's files.
        QList<std::pair<const char *, QString>> lookalikes{
            {"an upload in capitals", u"~LUMEDA-0123456789ABCDEF-4.TMP"_s},
            {"the ending in capitals", u"~lumeda-0123456789abcdef-5.TMP"_s},
            {"the token in capitals", u"~lumeda-0123456789ABCDEF-6.tmp"_s},
            {"a number with a leading zero", u"~lumeda-0123456789abcdef-07.tmp"_s},
            {"a token a digit shorter", u"~lumeda-0123456789abcde-9.tmp"_s},
            {"a token a digit longer", u"~lumeda-0123456789abcdef0-10.old"_s},
        };
        if (NamesHoldNewlines)
            lookalikes.append({"a newline at the end", u"~lumeda-0123456789abcdef-8.tmp\n"_s});
        for (const auto &[label, name] : std::as_const(lookalikes)) {
            QTest::addRow("leftover kept: %s", label)
                << Case{.archive = valid,
                        .seed = {{u"~lumeda-0123456789abcdef-0.tmp"_s, "half"}, {name, "upload"}},
                        .complete = true,
                        .written = 3,
                        .drive = drive(validFiles() << file(name, "upload"))};
        }
        // Only once the run goes ahead: not when the operator cancels the prompt.
        QTest::newRow("leftovers kept when the password is cancelled")
            << Case{.archive = ZipFixture::encrypted({{"a.txt", "new"}},
                                                     ZipFixture::Encryption::ZipCrypto, "segredo"),
                    .seed = {{u"~lumeda-0123456789abcdef-0.tmp"_s, "half"}},
                    .answers = {std::nullopt},
                    .boxesOnExtract = {u"no password was given"_s},
                    .prompts = 1};
        QTest::newRow("leftovers removed when nothing is newer")
            << Case{.archive = oneNewFile(),
                    .seed = {{u"a.txt"_s, "new"}, {u"~lumeda-0123456789abcdef-0.old"_s, "old"}},
                    .complete = true,
                    .skipped = 1,
                    .drive = drive({file(u"a.txt"_s, "new")})};
    }

    void leftovers()
    {
        runCase();
    }

    // Missing folders are created; stored folders are kept only when asked.
    void folders_data()
    {
        QTest::addColumn<Case>("c");
        const QByteArray valid = validArchive();
        QTest::newRow("missing folders created") << Case{.archive = valid,
                                                         .targetExists = false,
                                                         .complete = true,
                                                         .written = 3,
                                                         .drive = drive(validFiles())};
        // With stored folders kept: below the target folder, never above it.
        const ExtrOptionSet folders = ExtrOption::ExtrDirNames | ExtrOption::ExtrOverWrite;
        QTest::newRow("folders kept")
            << Case{.archive = ZipFixture()
                                   .folder("css/")
                                   .file("css/site.css", "body{}")
                                   .file("/img/a/b.png", "png")
                                   .file("./x\\y.txt", "xy")
                                   .build(),
                    .options = folders,
                    .complete = true,
                    .written = 3,
                    .drive = drive({TargetPrefix + u"css/"_s, file(u"css/site.css"_s, "body{}"),
                                    TargetPrefix + u"img/"_s, TargetPrefix + u"img/a/"_s,
                                    file(u"img/a/b.png"_s, "png"), TargetPrefix + u"x/"_s,
                                    file(u"x/y.txt"_s, "xy")})};
        QTest::newRow("folders kept: parent refused")
            << Case{.archive = withGoodFile({.name = "css/../../evil", .data = "bad"}),
                    .options = folders,
                    .boxesOnExtract = {u"outside the target folder"_s}};
        QTest::newRow("folders kept: device folder refused")
            << Case{.archive = withGoodFile({.name = "aux/a.txt", .data = "bad"}),
                    .options = folders,
                    .boxesOnExtract = {u"device"_s}};
        QTest::newRow("folders kept: file and folder of one name")
            << Case{.archive = ZipFixture().file("a", "file").file("a/b", "below").build(),
                    .options = folders,
                    .boxesOnExtract = {u"both a file and a folder"_s}};
    }

    void folders()
    {
        runCase();
    }

    // With stored folders kept, a file may lie at a path as long as the system takes, its
    // temporary name included, and not a character longer; a name far deeper than any system
    // holds is refused at once, before a folder is looked at.
    void longestPath_data()
    {
        QTest::addColumn<int>("over");   // characters beyond the longest path
        QTest::addColumn<int>("levels"); // of folders "a", instead of a path of that length
        QTest::newRow("at the limit") << 0 << 0;
        QTest::newRow("a character over") << 1 << 0;
        QTest::newRow("8,000 folders deep") << 0 << 8000;
    }

    void longestPath()
    {
        QFETCH(int, over);
        QFETCH(int, levels);
        Scene scene(workers());
        QVERIFY(scene.isValid());
        QVERIFY(QDir().mkpath(scene.target));
#ifndef Q_OS_WIN
        // Should the tree be written after all, Qt could not remove it: its paths are too long.
        const auto removeTree = qScopeGuard([&] {
            QProcess::execute(u"rm"_s, {u"-rf"_s, scene.target});
        });
#endif
        const qsizetype target = FileSystem::pathLength(QDir::toNativeSeparators(
            QDir::cleanPath(WindowsPath::toLocalPath(scene.targetFolder))));
        // The temporary name of the one file is longer than its name.
        const QString workName = EntryNames::workFileName(u"0123456789abcdef"_s, 1, false);
        const qsizetype room = FileSystem::maxFilePathLength() - target - 1 - workName.size();
        const QByteArray stored =
            (levels > 0 ? QByteArray("a/").repeated(levels) : foldersOfLength(room + over)) +
            "x.php";
        QVERIFY(scene.writeArchive(ZipFixture().file(stored, "long").build()));
        scene.zip.setExtrOptions(ExtrOption::ExtrDirNames | ExtrOption::ExtrOverWrite);
        if (over > 0 || levels > 0) {
            const QString problem = scene.failureChangingNothingProblem(u"deeper in folders"_s);
            QVERIFY2(problem.isEmpty(), qPrintable(problem));
            return;
        }
        QVERIFY2(scene.extract().complete, qPrintable(scene.window.messages().join(u'\n')));
        QFile written(scene.target + QString::fromLatin1(stored));
        QVERIFY(written.open(QIODevice::ReadOnly));
        QCOMPARE(written.readAll(), "long");
    }

    // Written files carry their entries' times, so a second run finds nothing newer.
    void rerunWritesNothing()
    {
        Scene scene(workers());
        QVERIFY(scene.isValid());
        QVERIFY(scene.writeArchive(validArchive()));
        QCOMPARE(scene.extract().filesWritten, 3);
        const QStringList first = snapshotOf(scene.drive);
        const ExtractResult again = scene.zip.Extract();
        QVERIFY(again.complete);
        QCOMPARE(again.filesWritten, 0);
        QCOMPARE(again.filesSkipped, 3);
        QCOMPARE(snapshotOf(scene.drive), first);
        QVERIFY(scene.window.messages().isEmpty());
    }

    // The window handles input while a run waits, here for the password: an Extract asked for
    // meanwhile is refused with a box, and the run goes on. Afterwards the component unpacks
    // again.
    void extractWhileExtracting()
    {
        Scene scene(workers());
        QVERIFY(scene.isValid());
        QVERIFY(scene.writeArchive(
            ZipFixture::encrypted({{"a.txt", "new"}}, ZipFixture::Encryption::Aes256, "segredo")));
        RecordingOperatorWindow &window = scene.window;
        std::optional<ExtractResult> meanwhile;
        window.onPasswordPrompt = [&](const PasswordRequest &) {
            meanwhile = scene.zip.Extract();
        };
        window.passwordAnswers = {RightPassword};

        const ExtractResult result = scene.extract();
        window.onPasswordPrompt = nullptr;
        QVERIFY(meanwhile);
        QVERIFY(!meanwhile->complete);
        const QString problem = boxesProblem(window.messages(), {u"being unpacked already"_s},
                                             QDir::toNativeSeparators(scene.archive));
        QVERIFY2(problem.isEmpty(), qPrintable(problem));
        QVERIFY(result.complete);
        QCOMPARE(result.filesWritten, 1);
        QCOMPARE(snapshotOf(scene.drive), drive({file(u"a.txt"_s, "new")}));

        const ExtractResult again = scene.zip.Extract();
        QVERIFY(again.complete);
        QCOMPARE(again.filesSkipped, 1);
    }

    // A component whose archive waits in a transaction is at work until the transaction
    // ends: an Extract meanwhile is refused with a box and changes nothing, and the
    // transaction then moves the files into place.
    void extractWhileInATransaction()
    {
        Scene scene(workers());
        QVERIFY(scene.isValid());
        QVERIFY(scene.writeArchive(validArchive()));
        scene.zip.setZipFileName(QDir::toNativeSeparators(scene.archive));
        scene.zip.setExtrBaseDir(scene.targetFolder);
        {
            UnpackTransaction transaction(scene.window);
            QVERIFY(scene.zip.prepare(transaction).complete);
            const QStringList prepared = snapshotOf(scene.drive);
            QVERIFY(!scene.zip.Extract().complete);
            const QString problem =
                boxesProblem(scene.window.messages(), {u"being unpacked already"_s},
                             QDir::toNativeSeparators(scene.archive));
            QVERIFY2(problem.isEmpty(), qPrintable(problem));
            QCOMPARE(snapshotOf(scene.drive), prepared);
            QVERIFY(transaction.commit());
            transaction.finish();
        }
        QCOMPARE(workFilesBelow(scene.drive), QStringList());
        const ExtractResult again = scene.zip.Extract();
        QVERIFY(again.complete);
        QCOMPARE(again.filesSkipped, 3);
    }

    // An archive made by Info-ZIP's zip, with its DOS times, Unix time fields and folders.
    void infoZipArchive()
    {
        const QString zipTool = QStandardPaths::findExecutable(u"zip"_s);
        if (zipTool.isEmpty())
            QSKIP("Info-ZIP zip is not installed");
        Scene scene(workers());
        QVERIFY(scene.isValid());
        const QString source = scene.root.filePath(u"source"_s);
        QVERIFY(writeFile(source + u"/css/site.css"_s, PageText, T0 - 86400));
        QVERIFY(writeFile(source + u"/img/logo.png"_s, Picture, T0 - 7200));
        QVERIFY(writeFile(source + u"/index.html"_s, "<html></html>", T0 - 3));
        QProcess zip;
        zip.setWorkingDirectory(source);
        zip.start(zipTool, {u"-q"_s, u"-r"_s, scene.archive, u"."_s});
        QVERIFY(zip.waitForFinished());
        QCOMPARE(zip.exitCode(), 0);

        const ExtractResult result = scene.extract();
        QVERIFY(scene.window.messages().isEmpty());
        QVERIFY(result.complete);
        QCOMPARE(result.filesWritten, 3);
        QCOMPARE(snapshotOf(scene.drive), drive({file(u"site.css"_s, PageText, T0 - 86400),
                                                 file(u"logo.png"_s, Picture, T0 - 7200),
                                                 file(u"index.html"_s, "<html></html>", T0 - 3)}));
    }

    // Progress reaches the handler on the calling thread, by bytes, up to the whole.
    void reportsProgress()
    {
        Scene scene(workers());
        QVERIFY(scene.isValid());
        ZipFixture fixture;
        qint64 total = 0;
        for (int i = 0; i < 40; ++i) {
            const QByteArray data = randomBytes(64 * 1024 + i, quint32(100 + i));
            fixture.add({.name = "file" + QByteArray::number(i),
                         .data = data,
                         .method = FixtureEntry::Method::Stored});
            total += data.size();
        }
        QVERIFY(scene.writeArchive(fixture.build()));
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

    // A run that runs out of file descriptors, at each of its steps in turn: one box gives the
    // reason, once, and nothing is changed. One of the steps opens a folder it has just created.
    void outOfDescriptors()
    {
#ifdef Q_OS_WIN
        QSKIP("a POSIX limit");
#else
        rlimit limit;
        QCOMPARE(::getrlimit(RLIMIT_NOFILE, &limit), 0);
        const auto restore = qScopeGuard([&] { ::setrlimit(RLIMIT_NOFILE, &limit); });
        const int lowestFree = ::dup(0);
        QVERIFY(lowestFree >= 0);
        ::close(lowestFree);
        const QByteArray archive =
            ZipFixture().folder("css/").file("css/site.css", "body{}").file("a.txt", "a").build();
        bool createdFolderRefused = false;
        for (int spare = 0;; ++spare) {
            QVERIFY2(spare < 100, "the run never had descriptors enough");
            Scene scene(workers());
            QVERIFY(scene.isValid());
            QVERIFY(QDir().mkpath(scene.target));
            QVERIFY(scene.writeArchive(archive));
            scene.zip.setExtrOptions(ExtrOption::ExtrDirNames | ExtrOption::ExtrOverWrite);
            scene.zip.setZipFileName(QDir::toNativeSeparators(scene.archive));
            scene.zip.setExtrBaseDir(scene.targetFolder);
            const QStringList before = snapshotOf(scene.drive);
            rlimit lowered = limit;
            lowered.rlim_cur = rlim_t(lowestFree + spare);
            QCOMPARE(::setrlimit(RLIMIT_NOFILE, &lowered), 0);
            const ExtractResult result = scene.zip.Extract();
            QCOMPARE(::setrlimit(RLIMIT_NOFILE, &limit), 0);
            if (result.complete)
                break;
            const QStringList shown = scene.window.messages();
            QCOMPARE(shown.size(), 1);
            const QString &box = shown.constFirst();
            QVERIFY2(box.count(u"Too many open files"_s) == 1 &&
                         box.count(u"cannot be opened"_s) <= 1,
                     qPrintable(box));
            QCOMPARE(snapshotOf(scene.drive), before);
            createdFolderRefused |= box.contains(u"was created but"_s);
        }
        QVERIFY(createdFolderRefused);
#endif
    }

    // A replaced file keeps its permissions and its owner: a configuration file that only the
    // web server's user may read stays so. A new file gets what the folder gives it.
    void replacedFileKeepsItsAccess_data()
    {
        QTest::addColumn<int>("mode");
        QTest::addColumn<bool>("otherOwner");
        QTest::addColumn<int>("mask");
        QTest::newRow("0640 of the web server's user") << 0640 << true << 022;
        QTest::newRow("0600 of the operator") << 0600 << false << 022;
        QTest::newRow("0755, with a stricter umask") << 0755 << false << 027;
    }

    void replacedFileKeepsItsAccess()
    {
#ifdef Q_OS_WIN
        QSKIP("POSIX permissions and owners");
#else
        QFETCH(int, mode);
        QFETCH(bool, otherOwner);
        QFETCH(int, mask);
        if (otherOwner && !runningAsRoot())
            QSKIP("needs root to give a file another owner");
        constexpr uid_t WebServer = 33;
        Scene scene(workers());
        QVERIFY(scene.isValid());
        const QString config = scene.target + u"config.php"_s;
        QVERIFY(writeFile(config, "$senha = 'antiga';", T0 - 3600));
        QCOMPARE(::chmod(QFile::encodeName(config).constData(), mode_t(mode)), 0);
        if (otherOwner)
            QCOMPARE(::chown(QFile::encodeName(config).constData(), WebServer, WebServer), 0);
        const mode_t previousMask = ::umask(mode_t(mask));
        const auto restoreMask = qScopeGuard([&] { ::umask(previousMask); });
        QVERIFY(scene.writeArchive(
            ZipFixture().file("config.php", "$senha = 'nova';").file("novo.php", "new").build()));
        QVERIFY(scene.extract().complete);

        struct stat replaced, created;
        QCOMPARE(::stat(QFile::encodeName(config).constData(), &replaced), 0);
        QCOMPARE(::stat(QFile::encodeName(scene.target + u"novo.php"_s).constData(), &created), 0);
        QCOMPARE(int(replaced.st_mode & 07777), mode);
        QCOMPARE(replaced.st_uid, otherOwner ? WebServer : ::geteuid());
        QCOMPARE(replaced.st_gid, otherOwner ? WebServer : ::getegid());
        QCOMPARE(int(created.st_mode & 07777), 0666 & ~mask);
        QCOMPARE(created.st_uid, ::geteuid());
        QCOMPARE(snapshotOf(scene.drive),
                 drive({file(u"config.php"_s, "$senha = 'nova';"), file(u"novo.php"_s, "new")}));
#endif
    }

    // The target folder itself must not be a link: its files would land where it points. A
    // link higher up, here above a target that the run creates, is the installation's own.
    void linkOnTheWay_data()
    {
        QTest::addColumn<bool>("targetIsLink");
        QTest::newRow("the target folder is a link") << true;
        QTest::newRow("a folder above the missing target is a link") << false;
    }

    void linkOnTheWay()
    {
#ifdef Q_OS_WIN
        QSKIP("makes a symbolic link");
#else
        QFETCH(bool, targetIsLink);
        Scene scene(workers());
        QVERIFY(scene.isValid());
        const QString elsewhere = scene.root.filePath(u"elsewhere"_s);
        QVERIFY(QDir().mkpath(elsewhere));
        if (targetIsLink) {
            QVERIFY(QDir().mkpath(scene.drive + u"/app"_s));
            QVERIFY(QFile::link(elsewhere, scene.target.chopped(1)));
        } else {
            QVERIFY(QFile::link(elsewhere, scene.drive + u"/app"_s));
        }
        QVERIFY(scene.writeArchive(validArchive()));
        if (targetIsLink) {
            const QString problem = scene.failureChangingNothingProblem(u"is a link"_s);
            QVERIFY2(problem.isEmpty(), qPrintable(problem));
            QCOMPARE(snapshotOf(elsewhere), QStringList());
        } else {
            QVERIFY(scene.extract().complete);
            QVERIFY(scene.window.messages().isEmpty());
            QStringList inside{u"site/"_s};
            for (const QString &line : validFiles())
                inside.append(line.mid(u"app/"_s.size()));
            inside.sort();
            QCOMPARE(snapshotOf(elsewhere), inside);
        }
#endif
    }

    // A file that cannot be replaced fails the archive with a box that names it and says why,
    // and by then nothing of the run is left. What can be known of it beforehand is found when
    // the plan is made, before anything is written and so before the password is asked: on
    // Windows a file held open as a web server holds it, or held open with delete sharing
    // where a rename cannot replace it then (without POSIX semantics, as under Wine), or a
    // read-only one; on Linux an immutable or append-only file, or one in such a folder.
    // Locked after the plan, it is found just before its move: the files moved before it go
    // back.
    void unreplaceableFile_data()
    {
        QTest::addColumn<Lock>("lock");
        QTest::addColumn<QString>("locked");    // below the target; empty: the target itself
        QTest::addColumn<bool>("afterThePlan"); // locked while the password prompt is up
        QTest::addColumn<QString>("named");     // the file the box names
        QTest::addColumn<QString>("reason");
        QTest::addColumn<int>("prompts");
        const QString last = u"lumeda.js"_s;
#ifdef Q_OS_WIN
        const QString held = u"another program has it open"_s;
        QTest::newRow("held open") << Lock::HeldOpen << last << false << last << held << 0;
        QTest::newRow("held open with delete sharing")
            << Lock::HeldOpenDeletable << last << false << last << held << 0;
        QTest::newRow("read-only")
            << Lock::ReadOnlyFile << last << false << last << u"it is read-only"_s << 0;
        QTest::newRow("held open after the plan")
            << Lock::HeldOpen << last << true << last << held << 1;
        QTest::newRow("held open with delete sharing after the plan")
            << Lock::HeldOpenDeletable << last << true << last << held << 1;
#else
        const QString immutable = u"it is marked immutable"_s;
        QTest::newRow("immutable")
            << Lock::ImmutableFile << last << false << last << immutable << 0;
        QTest::newRow("append-only")
            << Lock::AppendOnlyFile << last << false << last << u"it is marked append-only"_s << 0;
        // The first file it would replace there is named.
        QTest::newRow("in an immutable folder")
            << Lock::ImmutableFolder << QString() << false << u"index.php"_s
            << u"its folder is marked immutable"_s << 0;
        QTest::newRow("in an append-only folder")
            << Lock::AppendOnlyFolder << QString() << false << u"index.php"_s
            << u"its folder is marked append-only"_s << 0;
        QTest::newRow("immutable after the plan")
            << Lock::ImmutableFile << last << true << last << immutable << 1;
#endif
    }

    void unreplaceableFile()
    {
        QFETCH(Lock, lock);
        QFETCH(QString, locked);
        QFETCH(bool, afterThePlan);
        QFETCH(QString, named);
        QFETCH(QString, reason);
        QFETCH(int, prompts);
#ifndef Q_OS_WIN
        if (QStandardPaths::findExecutable(u"chattr"_s).isEmpty() || !runningAsRoot())
            QSKIP("needs root and chattr to make a file that cannot be replaced");
#endif
        Scene scene(workers());
        QVERIFY(scene.isValid());
        // Moved in archive order, the one that cannot be replaced last.
        const QList<QByteArray> names{"index.php", "versao.txt", "novo.css", "lumeda.js"};
        QList<std::pair<QByteArray, QByteArray>> files;
        for (const QByteArray &name : names) {
            files.append({name, "new " + name});
            if (name != "novo.css")
                QVERIFY(writeFile(scene.target + QString::fromLatin1(name), "old", T0 - 3600));
        }
        QVERIFY(scene.writeArchive(
            ZipFixture::encrypted(files, ZipFixture::Encryption::ZipCrypto, "segredo")));
        scene.window.passwordAnswers = {RightPassword};
        std::optional<Unreplaceable> lockedThere;
        const QString path = scene.target + locked;
        if (afterThePlan)
            scene.window.onPasswordPrompt = [&](const PasswordRequest &) {
                lockedThere.emplace(lock, path);
            };
        else
            lockedThere.emplace(lock, path);
        if (lockedThere && !lockedThere->isLocked())
            QSKIP("this file system cannot keep a file from being replaced");

        const QString problem = scene.failureChangingNothingProblem(named);
        QVERIFY2(problem.isEmpty(), qPrintable(problem));
        QVERIFY(lockedThere && lockedThere->isLocked());
        const QString shown = scene.window.messages().constFirst();
        QVERIFY2(shown.contains(reason), qPrintable(shown));
        QCOMPARE(scene.window.passwordRequests.size(), prompts);
    }

    // On a small volume of its own, the target or a folder below it: files that do not fit
    // are refused before anything is written, each new folder and file counting a block at
    // least; files that run out of room while they are written (here: of inodes) fail; an
    // entry that inflates far beyond its recorded size, and entries whose data overlap, are
    // stopped as damaged before they can fill the disk.
    void smallVolume_data()
    {
        QTest::addColumn<QByteArray>("archive");
        QTest::addColumn<QString>("mountOptions");
        QTest::addColumn<QString>("mounted"); // below the target; empty: the target itself
        QTest::addColumn<QStringList>("boxes");

        auto tooBig = [](const QByteArray &folder) {
            ZipFixture zip;
            zip.file("index.html", "new page");
            for (int i = 0; i < 6; ++i)
                zip.add({.name = folder + "big" + QByteArray::number(i),
                         .data = randomBytes(60000, quint32(i)),
                         .method = FixtureEntry::Method::Stored});
            return zip.build();
        };
        QTest::newRow("files larger than the free space")
            << tooBig({}) << u"size=256k"_s << QString() << QStringList{u"not enough free space"_s};
        QTest::newRow("files larger than the free space of a volume below the target")
            << tooBig("imagens/") << u"size=256k"_s << u"imagens"_s
            << QStringList{u"imagens\": its files need"_s};

        ZipFixture empty;
        for (int i = 0; i < 40; ++i)
            empty.file("pasta" + QByteArray::number(i) + "/vazio.txt", {});
        QTest::newRow("new folders and empty files, a block each")
            << empty.build() << u"size=256k"_s << QString()
            << QStringList{u"not enough free space"_s};

        ZipFixture many;
        for (int i = 0; i < 5; ++i)
            many.file("page" + QByteArray::number(i) + ".html", "new page");
        QTest::newRow("no room for the files while they are written")
            << many.build() << u"size=256k,nr_inodes=4"_s << QString()
            << QStringList{u"No space left on device"_s};

        QTest::newRow("entry inflating beyond its size")
            << ZipFixture()
                   .add(
                       {.name = "index.html", .data = QByteArray(4 << 20, 'x'), .recordedSize = 10})
                   .build()
            << u"size=256k"_s << QString() << QStringList{u"more than the 10 bytes recorded"_s};

        QTest::newRow("overlapping entries")
            << ZipFixture::overlapping(20, QByteArray(4 << 20, 'x')) << u"size=256k"_s << QString()
            << QStringList{u"overlap"_s, u"Nothing was unpacked"_s};
    }

    void smallVolume()
    {
        QFETCH(QByteArray, archive);
        QFETCH(QString, mountOptions);
        QFETCH(QString, mounted);
        QFETCH(QStringList, boxes);
        if (!runningAsRoot())
            QSKIP("mounts a small file system, which takes root on Linux");
        Scene scene(workers());
        QVERIFY(scene.isValid());
        QVERIFY(QDir().mkpath(scene.target));
        const QString mountPoint = scene.target + mounted;
        const SmallVolume volume(mountPoint, mountOptions);
        if (!volume.isMounted())
            QSKIP("cannot mount a tmpfs here");
        QVERIFY(writeFile(mountPoint + u"/index.html"_s, "old page", T0 - 3600));
        QVERIFY(writeFile(mountPoint + u"/keep.txt"_s, "untouched", T0 - 3600));
        QVERIFY(scene.writeArchive(archive));
        scene.zip.setExtrOptions(ExtrOption::ExtrDirNames | ExtrOption::ExtrOverWrite |
                                 ExtrOption::ExtrUpdate);
        const QStringList before = snapshotOf(scene.drive);
        QVERIFY(!scene.extract().complete);
        const QString problem =
            boxesProblem(scene.window.messages(), boxes, QDir::toNativeSeparators(scene.archive));
        QVERIFY2(problem.isEmpty(), qPrintable(problem));
        QCOMPARE(snapshotOf(scene.drive), before);
    }

    // What is kept free decides, to the block: a file that takes all of the free space but
    // that is written; one a byte longer, which the free space alone would still hold, is
    // refused before anything is written.
    void freeSpaceMargin_data()
    {
        QTest::addColumn<int>("extra"); // bytes beyond the free space less what is kept free
        QTest::newRow("up to what is kept free") << 0;
        QTest::newRow("a byte into what is kept free") << 1;
    }

    void freeSpaceMargin()
    {
        QFETCH(int, extra);
        if (!runningAsRoot())
            QSKIP("mounts a small file system, which takes root on Linux");
        Scene scene(workers());
        QVERIFY(scene.isValid());
        const SmallVolume volume(scene.target, u"size=256k"_s);
        if (!volume.isMounted())
            QSKIP("cannot mount a tmpfs here");
        const QStorageInfo space(scene.target);
        const qint64 block = space.blockSize();
        const qint64 keptFree = std::min<qint64>(space.bytesTotal() / 20, qint64(64) << 20);
        const qint64 size = (space.bytesAvailable() - keptFree) / block * block + extra;
        QVERIFY(size > 0 && keptFree > block);
        QVERIFY(scene.writeArchive(ZipFixture()
                                       .add({.name = "big.bin",
                                             .data = QByteArray(size, 'x'),
                                             .method = FixtureEntry::Method::Stored})
                                       .build()));
        if (extra > 0) {
            const QString problem = scene.failureChangingNothingProblem(u"not enough free space"_s);
            QVERIFY2(problem.isEmpty(), qPrintable(problem));
            return;
        }
        QVERIFY2(scene.extract().complete, qPrintable(scene.window.messages().join(u'\n')));
        QCOMPARE(QFileInfo(scene.target + u"big.bin"_s).size(), size);
    }

    // A "LUMEDA.zip" that is not a plain file is refused as soon as it is named, saying what it
    // is, and again when it is extracted; a FIFO does not hold the window up waiting for
    // another program to write into it.
    void archiveNotAFile_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("reason");
        QTest::newRow("a folder") << u"folder"_s << u"it is a folder"_s;
#ifndef Q_OS_WIN
        QTest::newRow("a FIFO") << u"fifo"_s << u"it is not a plain file"_s;
        QTest::newRow("a link to a device") << u"device"_s << u"it is not a plain file"_s;
#endif
    }

    void archiveNotAFile()
    {
        QFETCH(QString, kind);
        QFETCH(QString, reason);
        Scene scene(workers());
        QVERIFY(scene.isValid());
        QVERIFY(QDir().mkpath(scene.target));
        if (kind == u"folder")
            QVERIFY(QDir().mkdir(scene.archive));
#ifndef Q_OS_WIN
        else if (kind == u"fifo")
            QCOMPARE(::mkfifo(QFile::encodeName(scene.archive).constData(), 0600), 0);
        else
            QVERIFY(QFile::link(u"/dev/zero"_s, scene.archive));
#endif
        const QStringList before = snapshotOf(scene.drive);
        const QString archiveName = QDir::toNativeSeparators(scene.archive);
        scene.zip.setZipFileName(archiveName);
        QString problem = boxesProblem(scene.window.messages(), {reason}, archiveName);
        QVERIFY2(problem.isEmpty(), qPrintable(problem));
        QCOMPARE(scene.zip.ZipFileName(), QString());
        scene.window.events.clear();
        scene.zip.setZipFileName(archiveName);
        scene.window.events.clear();
        scene.zip.setExtrBaseDir(scene.targetFolder);
        QVERIFY(!scene.zip.Extract().complete);
        problem = boxesProblem(scene.window.messages(), {u"Nothing was unpacked"_s}, archiveName);
        QVERIFY2(problem.isEmpty(), qPrintable(problem));
        QCOMPARE(snapshotOf(scene.drive), before);
    }

    // A folder that can be listed but not searched. An archive in it is not said not to exist:
    // the boxes give the system's reason, when it is named and when it is extracted. A file of
    // the target whose status cannot be read is not taken for a missing one, which would be
    // written without its old permissions and, under the update rule, even over a newer file:
    // the archive fails with the reason.
    void unsearchableFolder_data()
    {
        QTest::addColumn<bool>("target"); // or the archive's folder
        QTest::addColumn<QStringList>("boxes");
        QTest::newRow("the archive's folder")
            << false
            << QStringList{u"cannot be read: Permission denied"_s, u"Nothing was unpacked"_s};
        QTest::newRow("the target folder")
            << true << QStringList{u"index.html\" cannot be examined"_s};
    }

    void unsearchableFolder()
    {
#ifdef Q_OS_WIN
        QSKIP("makes a folder that cannot be searched, which Wine does not emulate");
#else
        QFETCH(bool, target);
        QFETCH(QStringList, boxes);
        Scene scene(workers());
        QVERIFY(scene.isValid());
        QVERIFY(writeFile(scene.target + u"index.html"_s, "newer page", T0 + 3600));
        QVERIFY(scene.writeArchive(ZipFixture().file("index.html", PageText).build()));
        const QStringList before = snapshotOf(scene.drive);
        const QString folder = target ? scene.target : QFileInfo(scene.archive).path();
        const QFile::Permissions all = QFile(folder).permissions();
        QVERIFY(QFile::setPermissions(folder, QFile::ReadOwner | QFile::WriteOwner));
        std::optional<ExtractResult> result;
        {
            const auto restore = qScopeGuard([&] { QFile::setPermissions(folder, all); });
            const PermissionsEnforced enforced;
            QVERIFY(enforced.isValid());
            result = scene.extract();
        }
        QVERIFY(!result->complete);
        const QString problem =
            boxesProblem(scene.window.messages(), boxes, QDir::toNativeSeparators(scene.archive));
        QVERIFY2(problem.isEmpty(), qPrintable(problem));
        QCOMPARE(snapshotOf(scene.drive), before);
#endif
    }
};

QTEST_GUILESS_MAIN(TestZipExtractor)
#include "tst_zipextractor.moc"
