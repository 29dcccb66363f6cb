#include "archive/ZipExtractor.h"

#include "archive/ArchiveMessages.h"
#include "archive/EntryReader.h"
#include "archive/ExtractionPlan.h"
#include "archive/PreparedArchive.h"
#include "archive/Staging.h"
#include "archive/UnpackTransaction.h"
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
    tasks.reserve(plan.files.size() + plan.checkedOnly.size());
    for (size_t i = 0; i < plan.files.size(); ++i)
        tasks.push_back({plan.files[i].entry, int(i)});
    for (const int checked : plan.checkedOnly)
        tasks.push_back({checked});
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
        bool oldFilesRenamedAside = false;
    };

    explicit Private(ExtractorWindow &w) : window(w) {}

    // Every message of the component is shown through here; none while unattended.
    void report(const Settings &current, const QString &text) const
    {
        if (!current.unattended)
            window.showMessage(text);
    }

    // Whether a run is at work: preparing, or its archive waiting in a transaction.
    bool busy() const { return preparing || !pending.expired(); }

    // `run` is the copy the run works with.
    ExtractResult prepare(Settings run, UnpackTransaction &transaction);
    // The archive's table of contents as the file is now.
    std::shared_ptr<const ZipDirectory> currentDirectory(const Settings &run);
    Result<ExtractionPlan, RunFailure> makePlan(const Settings &run, const ZipDirectory &archive,
                                                std::vector<const FolderHandle *> heldByRun) const;
    // The password of the planned entries, when any is encrypted.
    Result<QByteArray, NoPassword> passphrase(const Settings &run, const ZipDirectory &archive,
                                              const std::vector<UnpackTask> &tasks) const;
    // Asks for the password when one is needed, then writes and checks the planned files.
    Result<void, RunFailure> unpack(const Settings &run, PreparedArchive &archive) const;
    // Writes the files with the password given.
    Result<void, RunFailure> write(const Settings &run, PreparedArchive &archive,
                                   const std::vector<UnpackTask> &tasks,
                                   const QByteArray &passphrase) const;

    ExtractorWindow &window;
    Settings settings;
    QString rejectedName; // the last name given that was not a usable archive
    // As read when the name was set; shared with a running extract, which a new name must
    // not change.
    std::shared_ptr<const ZipDirectory> directory = std::make_shared<ZipDirectory>();
    bool preparing = false;
    std::weak_ptr<const PreparedArchive> pending; // handed to a transaction that goes on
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

void ZipExtractor::setOldFilesRenamedAside(bool aside)
{
    d->settings.oldFilesRenamedAside = aside;
}

ExtractResult ZipExtractor::Extract()
{
    UnpackTransaction transaction(d->window);
    const ExtractResult result = prepare(transaction);
    if (!result.complete || !transaction.commit())
        return {};
    transaction.finish();
    return result;
}

ExtractResult ZipExtractor::prepare(UnpackTransaction &transaction)
{
    // While it works the window handles input, which must not start it again.
    if (d->busy()) {
        d->report(d->settings, ArchiveMessages::beingUnpackedAlready(d->settings.zipFileName));
        return {};
    }
    d->preparing = true;
    const auto done = qScopeGuard([this] { d->preparing = false; });
    return d->prepare(d->settings, transaction);
}

ExtractResult ZipExtractor::Private::prepare(Settings run, UnpackTransaction &transaction)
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
    Result<ExtractionPlan, RunFailure> made = makePlan(run, *current, transaction.heldFolders());
    if (!made) {
        report(run, ArchiveMessages::notUnpacked(run.zipFileName, run.extrBaseDir, *current,
                                                 made.failure()));
        return {};
    }
    auto archive = std::make_shared<PreparedArchive>(
        window, PreparedArchive::Names{run.zipFileName, run.extrBaseDir}, run.unattended, current,
        std::move(made).value());
    if (run.oldFilesRenamedAside)
        archive->staging().setOldFiles(Staging::OldFiles::RenamedAside);
    if (Result<void, RunFailure> written = unpack(run, *archive); !written) {
        // Before the box that says the folder is as it was.
        archive->staging().discard();
        archive->showFailure(written.failure());
        return {};
    }
    const ExtractResult result{true, archive->plan().filesWritten, archive->plan().filesSkipped};
    pending = archive;
    transaction.add(std::move(archive));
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
ZipExtractor::Private::makePlan(const Settings &run, const ZipDirectory &archive,
                                std::vector<const FolderHandle *> heldByRun) const
{
    if (run.extrBaseDir.isEmpty())
        return RunFailure{NoTargetFolder{}};
    Result<ExtractionPlan, PlanFailure> made = ExtractionPlan::make(
        archive, WindowsPath::toLocalPath(run.extrBaseDir), run.options, std::move(heldByRun));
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

Result<void, RunFailure> ZipExtractor::Private::unpack(const Settings &run,
                                                       PreparedArchive &archive) const
{
    // Every entry, those the update rule skips too: a damaged package is refused whole,
    // whatever the files on disk.
    const std::vector<UnpackTask> tasks = tasksOf(archive.plan());
    const Result<QByteArray, NoPassword> given = passphrase(run, archive.directory(), tasks);
    if (!given)
        return RunFailure{given.failure()};
    return write(run, archive, tasks, given.value());
}

Result<void, RunFailure> ZipExtractor::Private::write(const Settings &run, PreparedArchive &archive,
                                                      const std::vector<UnpackTask> &tasks,
                                                      const QByteArray &passphrase) const
{
    Staging &staging = archive.staging();
    const ZipDirectory &contents = archive.directory();
    // The folders are held from the plan on; moved or replaced meanwhile, they are refused.
    if (const std::optional<QString> folder = staging.movedFolder())
        return RunFailure{FolderMoved{*folder}};
    // The run goes ahead.
    staging.removeLeftovers();
    if (Result<void, NoRoom> room = staging.checkSpace(); !room)
        return RunFailure{room.failure()};

    const qint64 bytesTotal =
        std::accumulate(tasks.cbegin(), tasks.cend(), qint64(0), [&](qint64 sum, auto &t) {
            return sum + contents.entries[size_t(t.entry)].size;
        });
    auto tick = [this, &run, bytesTotal](qint64 bytesDone) {
        window.processPendingInput();
        if (run.progress)
            // A damaged entry can hold more than the archive records, until it is found out.
            run.progress(std::min(bytesDone, bytesTotal), bytesTotal);
    };
    if (Result<void, PlanFailure> created = staging.createFolders(); !created)
        return RunFailure{created.failure()};
    Unpacker unpacker(contents, passphrase);
    unpacker.setWorkerCount(run.workers);
    unpacker.setWholeEntryLimit(run.wholeEntryLimit);
    const auto createTemporary = [&staging](int file) {
        return staging.createTemporary(size_t(file));
    };
    if (Result<void, EntryFailure> unpacked = unpacker.run(tasks, createTemporary, tick); !unpacked)
        return RunFailure{unpacked.failure()};
    tick(bytesTotal);
    return {};
}
