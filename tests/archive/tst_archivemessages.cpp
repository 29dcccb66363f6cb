// Every box of the archive component, of every kind of failure, with the names and paths it
// carries: a name that holds "%1", "%2" or "%3" is shown as it is, and a long one is shortened
// to its start and its end, so that the box fits on the screen.

#include "archive/ArchiveMessages.h"
#include "archive/ZipDirectory.h"

#include "ZipFixture.h"

#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <functional>
#include <memory>

using namespace Qt::StringLiterals;

namespace {

// Everything a box may name, and the system's reason it may give.
struct Names
{
    QString archive;
    QString target;
    QString path; // a file or a folder that a failure is about
    QString entry;
    QString otherEntry;
    QString part; // of an entry's name
    QString oldName;
    QString reason;

    QStringList all() const
    {
        return {archive, target, path, entry, otherEntry, part, oldName, reason};
    }
};

// Names that no text of a box holds, so that each can be found and replaced.
const Names Plain{u"«archive»"_s, u"«target»"_s, u"«path»"_s, u"«entry»"_s,
                  u"«other»"_s,   u"«part»"_s,   u"«old»"_s,  u"«reason»"_s};

// Names of 300 characters, as a file's may be; the system's reason is no name.
QString longName(QStringView word)
{
    return word.toString().repeated(300 / word.size() + 1).first(300);
}

const Names Long{longName(u"archive"),     longName(u"target\\"), longName(u"path/"),
                 longName(u"entry"),       longName(u"other"),    longName(u"part"),
                 longName(u"~lumeda-old"), Plain.reason};

// What a box shows of a long name: its first and last 60 characters.
QString shortened(const QString &name)
{
    return name.first(60) + u"…" + name.last(60);
}

// The text of a box with `from` in it replaced by `to`, name by name.
QString replaced(QString text, const Names &from, const Names &to)
{
    const QStringList before = from.all();
    const QStringList after = to.all();
    for (qsizetype i = 0; i < before.size(); ++i)
        text.replace(before[i], after[i]);
    return text;
}

// The table of contents of an archive whose two entries bear the names.
class Archive
{
public:
    explicit Archive(const Names &names)
    {
        const QString path = m_folder.filePath(u"LUMEDA.zip"_s);
        QFile file(path);
        const QByteArray bytes = ZipFixture()
                                     .add({.name = names.entry.toUtf8(), .utf8Name = true})
                                     .add({.name = names.otherEntry.toUtf8(), .utf8Name = true})
                                     .build();
        if (file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size() && file.flush())
            directory = ZipDirectory::read(path);
    }

    bool isValid() const { return directory.status == ZipDirectory::Status::Ok; }

    ZipDirectory directory;

private:
    QTemporaryDir m_folder;
};

// A box, made with the names given of an archive whose entries bear them.
using Box = std::function<QString(const Names &, const ZipDirectory &)>;

// The names of every kind of each failure, and nothing past the last: a switch without a
// default, so that a kind added without its case here fails the build (-Wswitch) and gets its
// box tried too.
#define KIND(kind)                                                                                 \
    case kind:                                                                                     \
        return #kind;

const char *kindName(ZipDirectory::Status status)
{
    using enum ZipDirectory::Status;
    switch (status) {
        KIND(Ok)
        KIND(Missing)
        KIND(Folder)
        KIND(Unreadable)
        KIND(Empty)
        KIND(TooShort)
        KIND(NotZip)
        KIND(Damaged)
        KIND(MultiVolume)
    }
    return nullptr;
}

const char *kindName(ZipDirectory::Damage damage)
{
    using enum ZipDirectory::Damage;
    switch (damage) {
        KIND(Zip64EndMissing)
        KIND(CutShort)
        KIND(Misplaced)
        KIND(CountsDisagree)
        KIND(Records)
        KIND(EntryOutside)
        KIND(TooLarge)
        KIND(DataOverlap)
    }
    return nullptr;
}

const char *kindName(NameProblem::Kind kind)
{
    using enum NameProblem::Kind;
    switch (kind) {
        KIND(Empty)
        KIND(LeadsOutside)
        KIND(NamesAFolder)
        KIND(ForbiddenCharacter)
        KIND(ControlCharacter)
        KIND(DroppedEnding)
        KIND(DeviceName)
        KIND(TooLong)
        KIND(WorkFileName)
    }
    return nullptr;
}

const char *kindName(PlanFailure::Kind kind)
{
    using enum PlanFailure::Kind;
    switch (kind) {
        KIND(NotOpened)
        KIND(NotFound)
        KIND(NotLocked)
        KIND(LockedByAnotherRun)
        KIND(NotExamined)
        KIND(BlocksFolder)
        KIND(FileAndFolder)
        KIND(BlocksFile)
        KIND(NotReplaceable)
        KIND(FolderNotCreated)
        KIND(CreatedNotFound)
        KIND(CreatedNotOpened)
        KIND(TooDeep)
        KIND(NameNotUtf8)
        KIND(NameNotAllowed)
        KIND(NoFiles)
    }
    return nullptr;
}

const char *kindName(EntryFailure::Kind kind)
{
    using enum EntryFailure::Kind;
    switch (kind) {
        KIND(ArchiveUnreadable)
        KIND(WrongPassword)
        KIND(OutOfTurn)
        KIND(OutOfMemory)
        KIND(NotWritten)
        KIND(DataUnreadable)
        KIND(Reported)
        KIND(HoldsMore)
        KIND(SizeDiffers)
        KIND(ChecksumDiffers)
        KIND(TrailingBytes)
        KIND(InvalidDeflate)
        KIND(CutShort)
        KIND(NotAsListed)
        KIND(Gap)
        KIND(HeaderUnreadable)
        KIND(NoHeader)
        KIND(Overlaps)
        KIND(HeaderDisagrees)
    }
    return nullptr;
}

const char *kindName(CommitFailure::Kind kind)
{
    using enum CommitFailure::Kind;
    switch (kind) {
        KIND(Interrupted)
        KIND(NotSaved)
        KIND(NotPlaced)
        KIND(NotMoved)
        KIND(NotReplaceable)
        KIND(OldFileNotKept)
        KIND(TemporaryHeld)
    }
    return nullptr;
}

const char *kindName(Failure::Kind kind)
{
    using enum Failure::Kind;
    switch (kind) {
        KIND(Other)
        KIND(NotFound)
        KIND(InUse)
        KIND(SourceInUse)
        KIND(AccessDenied)
        KIND(NoSpace)
        KIND(NotSupported)
        KIND(NotAFolder)
        KIND(ALink)
        KIND(AFolder)
        KIND(NotAPlainFile)
        KIND(EndsEarly)
        KIND(ReadOnly)
        KIND(Immutable)
        KIND(AppendOnly)
        KIND(FolderImmutable)
        KIND(FolderAppendOnly)
        KIND(AccessNotKept)
    }
    return nullptr;
}

#undef KIND

// Calls add(kind, its name) for every kind of `Kind`, whose values run from 0.
template <typename Kind> void forEachKind(const std::function<void(Kind, const char *)> &add)
{
    for (int value = 0; const char *name = kindName(Kind(value)); ++value)
        add(Kind(value), name);
}

// The box of a run that `failure(names)` stopped.
Box stoppedBy(std::function<RunFailure(const Names &)> failure)
{
    return [failure](const Names &n, const ZipDirectory &directory) {
        return ArchiveMessages::notUnpacked(n.archive, n.target, directory, failure(n));
    };
}

// A table of contents whose status and problem name the entries.
ZipDirectory unusableAs(const ZipDirectory &directory, ZipDirectory::Status status,
                        ZipDirectory::Damage damage, const Names &n)
{
    ZipDirectory unusable = directory;
    unusable.status = status;
    unusable.fileSize = 10;
    unusable.problem = {
        .reason = {.reason = n.reason}, .damage = damage, .entries = {n.entry, n.otherEntry}};
    return unusable;
}

} // namespace

Q_DECLARE_METATYPE(Box)

class TestArchiveMessages : public QObject
{
    Q_OBJECT

private:
    static void boxes()
    {
        QTest::addColumn<Box>("box");
        using Status = ZipDirectory::Status;
        using Damage = ZipDirectory::Damage;
        forEachKind<Status>([](Status status, const char *name) {
            if (status == Status::Ok)
                return;
            QTest::addRow("unusable: %s", name) << Box([status](const Names &n, const auto &d) {
                return ArchiveMessages::unusable(n.archive,
                                                 unusableAs(d, status, Damage::Records, n));
            });
        });
        forEachKind<Damage>([](Damage damage, const char *name) {
            QTest::addRow("damaged: %s", name) << Box([damage](const Names &n, const auto &d) {
                return ArchiveMessages::unusable(n.archive,
                                                 unusableAs(d, Status::Damaged, damage, n));
            });
        });
        QTest::newRow("unusable, nothing unpacked") << Box([](const Names &n, const auto &d) {
            return ArchiveMessages::unusableNotUnpacked(
                n.archive, unusableAs(d, Status::Damaged, Damage::DataOverlap, n));
        });
        QTest::newRow("extra bytes") << Box([](const Names &n, const auto &d) {
            ZipDirectory padded = d;
            padded.bytesBefore = 10;
            return ArchiveMessages::extraBytes(n.archive, padded);
        });
        QTest::newRow("links left out") << Box([](const Names &n, const auto &d) {
            return ArchiveMessages::leftOut(n.archive, n.target, d, {0, 1});
        });
        QTest::newRow("being unpacked already") << Box([](const Names &n, const auto &) {
            return ArchiveMessages::beingUnpackedAlready(n.archive);
        });
        QTest::newRow("no archive") << Box(
            [](const Names &n, const auto &) { return ArchiveMessages::noArchive(n.archive); });
        QTest::newRow("password prompt") << Box([](const Names &n, const auto &) {
            return ArchiveMessages::passwordRequest(n.archive).prompt;
        });
        QTest::newRow("no target folder")
            << stoppedBy([](const Names &) { return NoTargetFolder{}; });
        QTest::newRow("no password") << stoppedBy([](const Names &) { return NoPassword{}; });
        QTest::newRow("folder moved")
            << stoppedBy([](const Names &n) { return FolderMoved{n.path}; });
        QTest::newRow("no room") << stoppedBy([](const Names &n) {
            return NoRoom{n.path, 3 << 20, 2 << 20, 1 << 20};
        });
        forEachKind<PlanFailure::Kind>([](PlanFailure::Kind kind, const char *name) {
            QTest::addRow("plan: %s", name) << stoppedBy([kind](const Names &n) {
                return PlanFailure{
                    .kind = kind, .path = n.path, .entry = 0, .reason = {.reason = n.reason}};
            });
        });
        // Each reason the platform gives, in the box of a file that cannot be replaced, and of
        // a folder that cannot be opened.
        forEachKind<Failure::Kind>([](Failure::Kind kind, const char *name) {
            for (const PlanFailure::Kind about :
                 {PlanFailure::Kind::NotReplaceable, PlanFailure::Kind::NotOpened}) {
                QTest::addRow("reason: %s, %s", name, kindName(about))
                    << stoppedBy([kind, about](const Names &n) {
                           return PlanFailure{.kind = about,
                                              .path = n.path,
                                              .reason = {.kind = kind, .reason = n.reason}};
                       });
            }
        });
        forEachKind<NameProblem::Kind>([](NameProblem::Kind kind, const char *name) {
            QTest::addRow("name not allowed: %s", name) << stoppedBy([kind](const Names &n) {
                return PlanFailure{
                    .kind = PlanFailure::Kind::NameNotAllowed, .entry = 0, .name = {kind, n.part}};
            });
        });
        forEachKind<EntryFailure::Kind>([](EntryFailure::Kind kind, const char *name) {
            QTest::addRow("entry: %s", name) << stoppedBy([kind](const Names &n) {
                return EntryFailure{.kind = kind, .entry = 1, .reason = {.reason = n.reason}};
            });
        });
        forEachKind<CommitFailure::Kind>([](CommitFailure::Kind kind, const char *name) {
            QTest::addRow("commit: %s", name) << stoppedBy([kind](const Names &n) {
                return CommitFailure{.kind = kind, .path = n.path, .reason = {.reason = n.reason}};
            });
        });
        for (const CommitFailure::Kind kind :
             {CommitFailure::Kind::TemporaryHeld, CommitFailure::Kind::NotPlaced}) {
            for (const bool restored : {true, false}) {
                QTest::addRow("commit: %s, %s, a temporary file left", kindName(kind),
                              restored ? "put back" : "not put back")
                    << stoppedBy([kind, restored](const Names &n) {
                           return CommitFailure{.kind = kind,
                                                .path = n.path,
                                                .reason = {.reason = n.reason},
                                                .restored = restored,
                                                .temporaryLeft = n.oldName};
                       });
            }
        }
        QTest::newRow("commit, not put back, old file held") << stoppedBy([](const Names &n) {
            return CommitFailure{.kind = CommitFailure::Kind::NotMoved,
                                 .path = n.path,
                                 .reason = {.reason = n.reason},
                                 .restored = false,
                                 .heldOldName = n.oldName};
        });
    }

private slots:
    void percentSignsShownAsTheyAre_data() { boxes(); }

    // The box is the same as with other names, but for the names.
    void percentSignsShownAsTheyAre()
    {
        QFETCH(Box, box);
        const Names percent{u"C:\\100%2 %3\\LUMEDA.zip"_s,
                            u"C:\\site %1\\"_s,
                            u"C:\\site %1\\a%2.txt"_s,
                            u"a%2%3.txt"_s,
                            u"b %1.txt"_s,
                            u"%3"_s,
                            u"~lumeda-%2.old"_s,
                            u"razão %2 %1"_s};
        const Archive named(percent);
        const Archive plain(Plain);
        QVERIFY(named.isValid() && plain.isValid());
        QCOMPARE(box(percent, named.directory),
                 replaced(box(Plain, plain.directory), Plain, percent));
    }

    void longNamesShortened_data() { boxes(); }

    // Each name and path, of 300 characters, is shown by its first and last 60.
    void longNamesShortened()
    {
        QFETCH(Box, box);
        Names shown = Long;
        for (QString *name : {&shown.archive, &shown.target, &shown.path, &shown.entry,
                              &shown.otherEntry, &shown.part, &shown.oldName})
            *name = shortened(*name);
        const Archive named(Long);
        const Archive plain(Plain);
        QVERIFY(named.isValid() && plain.isValid());
        QCOMPARE(box(Long, named.directory), replaced(box(Plain, plain.directory), Plain, shown));
    }
};

QTEST_GUILESS_MAIN(TestArchiveMessages)
#include "tst_archivemessages.moc"
