#include "archive/ZipExtractor.h"

#include "archive/ArchiveMessages.h"
#include "archive/BackgroundWork.h"
#include "archive/EntryReader.h"
#include "archive/ExtractionPlan.h"
#include "archive/Staging.h"
#include "archive/Unpacker.h"
#include "archive/ZipDirectory.h"
#include "core/ExtractorWindow.h"
#include "platform/WindowsPath.h"

#include <QScopeGuard>

#include <algorithm>
#include <numeric>

namespace {

bool needsPassword(const ZipDirectory &archive, const std::vector<UnpackTask> &tasks)
{
    return std::any_of(tasks.cbegin(), tasks.cend(), [&](const UnpackTask &task) {
        return archive.entries[size_t(task.entry)].encrypted;
    });
}

std::vector<UnpackTask> tasksOf(const ExtractionPlan &plan)
{
    std::vector<UnpackTask> tasks;
    tasks.reserve(plan.files.size() + plan.overwritten.size());
    for (size_t i = 0; i < plan.files.size(); ++i)
        tasks.push_back({plan.files[i].entry, int(i)});
    for (const int overwritten : plan.overwritten)
        tasks.push_back({overwritten});
    return tasks;
}

} // namespace

struct ZipExtractor::Private
{
    // What the properties hold. A run works with a copy taken as it starts: the window
    // handles input while the work goes on, and a property set meanwhile is for the next run.
    struct Settings
    {
        QString zipFileName;
        QString extrBaseDir;
        ExtrOptionSet options;
        bool unattended = false;
        ProgressHandler progress;
        int workers = 0;
        qint64 wholeEntryLimit = EntryReader::WholeEntryLimit;
    };

    explicit Private(ExtractorWindow &w) : window(w) {}

    // Every message of the component is shown through here; none while unattended.
    void report(const Settings &current, const QString &text) const
    {
        if (!current.unattended)
            window.showMessage(text);
    }

    // `run` is the copy the run works with.
    ExtractResult extract(Settings run);
    // The archive's table of contents as the file is now.
    std::shared_ptr<const ZipDirectory> currentDirectory(const Settings &run);
    Result<ExtractionPlan, RunFailure> makePlan(const Settings &run,
                                                const ZipDirectory &archive) const;
    // The password of the planned entries, when any is encrypted.
    Result<QByteArray, NoPassword> passphrase(const Settings &run, const ZipDirectory &archive,
                                              const std::vector<UnpackTask> &tasks) const;
    // Asks for the password when one is needed, then writes the planned files and moves them
    // into place, all or nothing.
    Result<void, RunFailure> unpackAndCommit(const Settings &run, Staging &staging,
                                             const ZipDirectory &archive,
                                             const ExtractionPlan &plan) const;
    // Writes the files with the password given and moves them into place.
    Result<void, RunFailure> writeAndMove(const Settings &run, Staging &staging,
                                          const ZipDirectory &archive,
                                          const std::vector<UnpackTask> &tasks,
                                          const QByteArray &passphrase) const;

    ExtractorWindow &window;
    Settings settings;
    QString rejectedName; // the last name given that was not a usable archive
    // As read when the name was set; shared with a running extract, which a new name must
    // not change.
    std::shared_ptr<const ZipDirectory> directory = std::make_shared<ZipDirectory>();
    bool extracting = false;
};

ZipExtractor::ZipExtractor(ExtractorWindow &window) : d(std::make_unique<Private>(window)) {}
ZipExtractor::~ZipExtractor() = default;

QString ZipExtractor::ZipFileName() const
{
    return d->settings.zipFileName;
}

void ZipExtractor::setZipFileName(const QString &fileName)
{
    d->settings.zipFileName = fileName;
    d->rejectedName.clear();
    if (fileName.isEmpty())
        return;
    const auto directory = [&] {
        d->window.showBusyCursor();
        const auto restoreCursor = qScopeGuard([this] { d->window.restoreCursor(); });
        return std::make_shared<const ZipDirectory>(
            ZipDirectory::read(WindowsPath::toLocalPath(fileName)));
    }();
    d->directory = directory;
    if (directory->status == ZipDirectory::Status::Ok) {
        if (directory->bytesBefore > 0 || directory->bytesAfter > 0)
            d->report(d->settings, ArchiveMessages::extraBytes(fileName, *directory));
    } else if (directory->status != ZipDirectory::Status::Missing) {
        d->report(d->settings, ArchiveMessages::unusable(fileName, *directory));
        d->rejectedName = fileName;
        d->settings.zipFileName.clear();
    }
}

QString ZipExtractor::ExtrBaseDir() const
{
    return d->settings.extrBaseDir;
}

void ZipExtractor::setExtrBaseDir(const QString &directory)
{
    d->settings.extrBaseDir = directory;
}

ExtrOptionSet ZipExtractor::ExtrOptions() const
{
    return d->settings.options;
}

void ZipExtractor::setExtrOptions(ExtrOptionSet options)
{
    d->settings.options = options;
}

bool ZipExtractor::Unattended() const
{
    return d->settings.unattended;
}

void ZipExtractor::setUnattended(bool unattended)
{
    d->settings.unattended = unattended;
}

void ZipExtractor::setProgressHandler(ProgressHandler handler)
{
    d->settings.progress = std::move(handler);
}

void ZipExtractor::setWorkerCount(int workers)
{
    d->settings.workers = workers;
}

void ZipExtractor::setWholeEntryLimit(qint64 bytes)
{
    d->settings.wholeEntryLimit = bytes;
}

ExtractResult ZipExtractor::Extract()
{
    // While it works the window handles input, which must not start it again.
    if (d->extracting) {
        d->report(d->settings, ArchiveMessages::beingUnpackedAlready(d->settings.zipFileName));
        return {};
    }
    d->extracting = true;
    const auto done = qScopeGuard([this] { d->extracting = false; });
    return d->extract(d->settings);
}

ExtractResult ZipExtractor::Private::extract(Settings run)
{
    if (run.zipFileName.isEmpty()) {
        report(run, ArchiveMessages::noArchive(rejectedName));
        return {};
    }
    const std::shared_ptr<const ZipDirectory> current = currentDirectory(run);
    if (current->status != ZipDirectory::Status::Ok) {
        report(run, ArchiveMessages::unusableNotUnpacked(run.zipFileName, *current));
        return {};
    }
    const ZipDirectory &archive = *current;
    auto stopped = [&](const RunFailure &failure) {
        report(run,
               ArchiveMessages::notUnpacked(run.zipFileName, run.extrBaseDir, archive, failure));
        return ExtractResult();
    };
    Result<ExtractionPlan, RunFailure> made = makePlan(run, archive);
    if (!made)
        return stopped(made.failure());
    ExtractionPlan plan = std::move(made).value();
    const ExtractResult result{true, plan.filesWritten, plan.filesSkipped};
    Staging staging(plan, archive);
    if (Result<void, RunFailure> done = unpackAndCommit(run, staging, archive, plan); !done) {
        // Before the box that says the folder is as it was.
        staging.discard();
        return stopped(done.failure());
    }
    if (!plan.leftOut.empty())
        report(run,
               ArchiveMessages::leftOut(run.zipFileName, run.extrBaseDir, archive, plan.leftOut));
    return result;
}

std::shared_ptr<const ZipDirectory> ZipExtractor::Private::currentDirectory(const Settings &run)
{
    const QString localArchive = WindowsPath::toLocalPath(run.zipFileName);
    if (!directory->isCurrent(localArchive))
        directory = std::make_shared<const ZipDirectory>(ZipDirectory::read(localArchive));
    return directory;
}

Result<ExtractionPlan, RunFailure>
ZipExtractor::Private::makePlan(const Settings &run, const ZipDirectory &archive) const
{
    if (run.extrBaseDir.isEmpty())
        return RunFailure{NoTargetFolder{}};
    Result<ExtractionPlan, PlanFailure> made =
        ExtractionPlan::make(archive, WindowsPath::toLocalPath(run.extrBaseDir), run.options);
    if (!made)
        return RunFailure{made.failure()};
    return std::move(made).value();
}

Result<QByteArray, NoPassword>
ZipExtractor::Private::passphrase(const Settings &run, const ZipDirectory &archive,
                                  const std::vector<UnpackTask> &tasks) const
{
    if (!needsPassword(archive, tasks))
        return QByteArray();
    // Without an operator to ask, there is none; nothing is unpacked, and nothing said.
    if (run.unattended)
        return NoPassword{};
    const std::optional<PasswordAnswer> answer =
        window.askPassword(ArchiveMessages::passwordRequest(run.zipFileName));
    if (!answer || answer->password.isEmpty())
        return NoPassword{};
    return answer->password.toUtf8();
}

Result<void, RunFailure> ZipExtractor::Private::unpackAndCommit(const Settings &run,
                                                                Staging &staging,
                                                                const ZipDirectory &archive,
                                                                const ExtractionPlan &plan) const
{
    if (plan.files.empty()) {
        staging.removeLeftovers();
        return {};
    }
    const std::vector<UnpackTask> tasks = tasksOf(plan);
    const Result<QByteArray, NoPassword> given = passphrase(run, archive, tasks);
    if (!given)
        return RunFailure{given.failure()};
    return writeAndMove(run, staging, archive, tasks, given.value());
}

Result<void, RunFailure> ZipExtractor::Private::writeAndMove(const Settings &run, Staging &staging,
                                                             const ZipDirectory &archive,
                                                             const std::vector<UnpackTask> &tasks,
                                                             const QByteArray &passphrase) const
{
    // The folders are held from the plan on; moved or replaced meanwhile, they are refused.
    if (const std::optional<QString> folder = staging.movedFolder())
        return RunFailure{FolderMoved{*folder}};
    // The run goes ahead.
    staging.removeLeftovers();
    if (Result<void, NoRoom> room = staging.checkSpace(); !room)
        return RunFailure{room.failure()};

    const qint64 bytesTotal =
        std::accumulate(tasks.cbegin(), tasks.cend(), qint64(0), [&](qint64 sum, auto &t) {
            return sum + archive.entries[size_t(t.entry)].size;
        });
    auto tick = [this, &run, bytesTotal](qint64 bytesDone) {
        window.processPendingInput();
        if (run.progress)
            // A damaged entry can hold more than the archive records, until it is found out.
            run.progress(std::min(bytesDone, bytesTotal), bytesTotal);
    };
    if (Result<void, PlanFailure> created = staging.createFolders(); !created)
        return RunFailure{created.failure()};
    Unpacker unpacker(WindowsPath::toLocalPath(run.zipFileName), archive, passphrase);
    unpacker.setWorkerCount(run.workers);
    unpacker.setWholeEntryLimit(run.wholeEntryLimit);
    const auto createTemporary = [&staging](int file) {
        return staging.createTemporary(size_t(file));
    };
    if (Result<void, EntryFailure> unpacked = unpacker.run(tasks, createTemporary, tick); !unpacked)
        return RunFailure{unpacked.failure()};
    if (const std::optional<QString> folder = staging.movedFolder())
        return RunFailure{FolderMoved{*folder}};
    Result<void, CommitFailure> committed;
    BackgroundWork::run(
        1, [&](int) { committed = staging.commit(); }, [&] { tick(bytesTotal); });
    if (!committed)
        return RunFailure{committed.failure()};
    tick(bytesTotal);
    return {};
}
