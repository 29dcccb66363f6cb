#include "archive/ZipExtractor.h"

#include "archive/BackgroundWork.h"
#include "archive/ExtractionPlan.h"
#include "archive/Staging.h"
#include "archive/Unpacker.h"
#include "archive/ZipDirectory.h"
#include "core/OperatorWindow.h"
#include "platform/WindowsPath.h"

#include <QDir>
#include <QScopeGuard>

#include <algorithm>
#include <numeric>

using namespace Qt::StringLiterals;

namespace {

QString describeUnusable(const QString &name, const ZipDirectory &directory)
{
    using enum ZipDirectory::Status;
    switch (directory.status) {
    case Missing:
        return u"The zip archive \"%1\" does not exist."_s.arg(name);
    case Unreadable:
        return u"The file \"%1\" cannot be read: %2."_s.arg(name, directory.detail);
    case Empty:
        return u"The file \"%1\" is empty, so it is not a zip archive."_s.arg(name);
    case TooShort:
        return u"The file \"%1\" is only %2 bytes long, too short to be a zip "
               u"archive."_s.arg(name)
                   .arg(directory.fileSize);
    case NotZip:
        return u"The file \"%1\" is not a zip archive, or the end of it is "
               u"missing."_s.arg(name);
    case Damaged:
        return u"The zip archive \"%1\" is damaged: %2."_s.arg(name, directory.detail);
    case MultiVolume:
        return u"The zip archive \"%1\" is one part of an archive split over "
               u"several files, which cannot be unpacked."_s.arg(name);
    case Ok:
        break;
    }
    return {};
}

QString describeExtraBytes(const QString &name, const ZipDirectory &directory)
{
    QStringList where;
    if (directory.bytesBefore > 0)
        where.append(u"%1 extra bytes in front of it"_s.arg(directory.bytesBefore));
    if (directory.bytesAfter > 0)
        where.append(u"%1 extra bytes after its end"_s.arg(directory.bytesAfter));
    return u"Warning: the zip archive \"%1\" has %2. Its files will be unpacked "
           u"all the same."_s.arg(name, where.join(u" and "_s));
}

// A failure of a run that has left the target folder as it was.
QString nothingChanged(const QString &reason, const QString &targetFolder)
{
    return u"%1. Nothing in \"%2\" was changed"_s.arg(reason, targetFolder);
}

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

// Links and special files are not written; the operator is told which were left out.
void reportLeftOut(const QString &name, const QString &targetFolder, const ZipDirectory &directory,
                   const std::vector<int> &leftOut, OperatorWindow &window)
{
    constexpr size_t MaxNamed = 10;
    if (leftOut.empty())
        return;
    QStringList named;
    for (size_t i = 0; i < std::min(leftOut.size(), MaxNamed); ++i)
        named.append(u'"' + directory.nameOf(directory.entries[size_t(leftOut[i])]) + u'"');
    if (leftOut.size() > MaxNamed)
        named.append(u"and %1 more"_s.arg(leftOut.size() - MaxNamed));
    window.showMessage(u"The zip archive \"%1\" was unpacked into \"%2\" without "
                       u"%3 of its entries, which are links or special files that "
                       u"this tool does not write: %4."_s.arg(name, targetFolder)
                           .arg(leftOut.size())
                           .arg(named.join(u", "_s)));
}

} // namespace

struct ZipExtractor::Private
{
    explicit Private(OperatorWindow &w) : window(w) {}

    void report(const QString &text) const
    {
        if (!unattended)
            window.showMessage(text);
    }

    // The settings are copied: the window handles input while the work goes on.
    ExtractResult extract(const QString &name, const QString &targetFolder,
                          ExtrOptionSet extractOptions, bool silent);
    Result<QByteArray> askPassword(const QString &name);
    // Writes the planned files and moves them into place, all or nothing.
    Result<void> writeAndMove(Staging &staging, const QString &localArchive,
                              const ZipDirectory &archive, const std::vector<UnpackTask> &tasks,
                              const QByteArray &passphrase, const QString &targetFolder);

    OperatorWindow &window;
    QString zipFileName;
    QString rejectedName; // the last name given that was not a usable archive
    // As read when the name was set; shared with a running extract, which a new name must
    // not change.
    std::shared_ptr<const ZipDirectory> directory = std::make_shared<ZipDirectory>();
    QString extrBaseDir;
    ExtrOptionSet options;
    bool unattended = false;
    ProgressHandler progress;
    int workers = 0;
    bool extracting = false;
};

ZipExtractor::ZipExtractor(OperatorWindow &window) : d(std::make_unique<Private>(window)) {}
ZipExtractor::~ZipExtractor() = default;

QString ZipExtractor::ZipFileName() const
{
    return d->zipFileName;
}

void ZipExtractor::setZipFileName(const QString &fileName)
{
    d->zipFileName = fileName;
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
            d->report(describeExtraBytes(fileName, *directory));
    } else if (directory->status != ZipDirectory::Status::Missing) {
        d->report(describeUnusable(fileName, *directory));
        d->rejectedName = fileName;
        d->zipFileName.clear();
    }
}

QString ZipExtractor::ExtrBaseDir() const
{
    return d->extrBaseDir;
}

void ZipExtractor::setExtrBaseDir(const QString &directory)
{
    d->extrBaseDir = directory;
}

ExtrOptionSet ZipExtractor::ExtrOptions() const
{
    return d->options;
}

void ZipExtractor::setExtrOptions(ExtrOptionSet options)
{
    d->options = options;
}

bool ZipExtractor::Unattended() const
{
    return d->unattended;
}

void ZipExtractor::setUnattended(bool unattended)
{
    d->unattended = unattended;
}

void ZipExtractor::setProgressHandler(ProgressHandler handler)
{
    d->progress = std::move(handler);
}

void ZipExtractor::setWorkerCount(int workers)
{
    d->workers = workers;
}

ExtractResult ZipExtractor::Extract()
{
    // While it works the window handles input, which must not start it again.
    if (d->extracting) {
        d->report(u"The zip archive \"%1\" is being unpacked already."_s.arg(d->zipFileName));
        return {};
    }
    d->extracting = true;
    const auto done = qScopeGuard([this] { d->extracting = false; });
    return d->extract(d->zipFileName, d->extrBaseDir, d->options, d->unattended);
}

ExtractResult ZipExtractor::Private::extract(const QString &name, const QString &targetFolder,
                                             ExtrOptionSet extractOptions, bool silent)
{
    auto report = [this, silent](const QString &text) {
        if (!silent)
            window.showMessage(text);
    };
    auto reportNotUnpacked = [&](const QString &reason) {
        report(u"The zip archive \"%1\" was not unpacked: %2."_s.arg(name, reason));
    };
    if (name.isEmpty()) {
        report(rejectedName.isEmpty()
                   ? u"No zip archive was given to unpack."_s
                   : u"Nothing was unpacked from \"%1\": it is not a zip archive "
                     u"that can be used."_s.arg(rejectedName));
        return {};
    }
    const QString localArchive = WindowsPath::toLocalPath(name);
    if (!directory->isCurrent(localArchive))
        directory = std::make_shared<const ZipDirectory>(ZipDirectory::read(localArchive));
    const std::shared_ptr<const ZipDirectory> held = directory;
    const ZipDirectory &archive = *held;
    if (archive.status != ZipDirectory::Status::Ok) {
        report(describeUnusable(name, archive) + u" Nothing was unpacked."_s);
        return {};
    }
    if (targetFolder.isEmpty()) {
        reportNotUnpacked(u"no folder was given to unpack it into"_s);
        return {};
    }
    Result<ExtractionPlan> made =
        ExtractionPlan::make(archive, WindowsPath::toLocalPath(targetFolder), extractOptions);
    if (!made) {
        reportNotUnpacked(nothingChanged(made.error(), targetFolder));
        return {};
    }
    ExtractionPlan plan = std::move(made).value();
    const ExtractResult result{true, plan.filesWritten, plan.filesSkipped};
    Staging staging(plan, archive, targetFolder);
    if (!plan.files.empty()) {
        const std::vector<UnpackTask> tasks = tasksOf(plan);
        QByteArray passphrase;
        if (needsPassword(archive, tasks)) {
            // Without an operator to ask, nothing is unpacked, and nothing said.
            if (silent)
                return {};
            const Result<QByteArray> given = askPassword(name);
            if (!given) {
                reportNotUnpacked(nothingChanged(given.error(), targetFolder));
                return {};
            }
            passphrase = given.value();
        }
        if (Result<void> done =
                writeAndMove(staging, localArchive, archive, tasks, passphrase, targetFolder);
            !done) {
            reportNotUnpacked(done.error());
            return {};
        }
    } else {
        staging.removeLeftovers();
    }
    if (!silent)
        reportLeftOut(name, targetFolder, archive, plan.leftOut, window);
    return result;
}

Result<QByteArray> ZipExtractor::Private::askPassword(const QString &name)
{
    const std::optional<PasswordAnswer> answer =
        window.askPassword({u"The zip archive \"%1\" is protected by a password. Enter the "
                            u"password to unpack it:"_s.arg(name),
                            false});
    if (!answer || answer->password.isEmpty())
        return Failure{u"no password was given"_s};
    return answer->password.toUtf8();
}

Result<void> ZipExtractor::Private::writeAndMove(Staging &staging, const QString &localArchive,
                                                 const ZipDirectory &archive,
                                                 const std::vector<UnpackTask> &tasks,
                                                 const QByteArray &passphrase,
                                                 const QString &targetFolder)
{
    // The folders are held from the plan on; moved or replaced meanwhile, they are refused.
    auto moved = [&](const QString &folder) {
        return Failure{nothingChanged(u"the folder \"%1\" was moved or replaced by another "
                                      u"program while the archive was being unpacked"_s.arg(folder),
                                      targetFolder)};
    };
    if (const std::optional<QString> folder = staging.movedFolder())
        return moved(*folder);
    // The run goes ahead.
    staging.removeLeftovers();
    if (Result<void> room = staging.checkSpace(); !room)
        return Failure{nothingChanged(room.error(), targetFolder)};

    const qint64 bytesTotal =
        std::accumulate(tasks.cbegin(), tasks.cend(), qint64(0), [&](qint64 sum, auto &t) {
            return sum + archive.entries[size_t(t.entry)].size;
        });
    auto tick = [this, bytesTotal](qint64 bytesDone) {
        window.processPendingInput();
        if (progress)
            // A damaged entry can hold more than the archive records, until it is found out.
            progress(std::min(bytesDone, bytesTotal), bytesTotal);
    };
    if (Result<void> created = staging.createFolders(); !created) {
        staging.discard();
        return Failure{nothingChanged(created.error(), targetFolder)};
    }
    Unpacker unpacker(localArchive, archive, passphrase);
    unpacker.setWorkerCount(workers);
    const auto createTemporary = [&staging](int file) {
        return staging.createTemporary(size_t(file));
    };
    if (Result<void> unpacked = unpacker.run(tasks, createTemporary, tick); !unpacked) {
        staging.discard();
        return Failure{nothingChanged(unpacked.error(), targetFolder)};
    }
    if (const std::optional<QString> folder = staging.movedFolder()) {
        staging.discard();
        return moved(*folder);
    }
    Result<void> committed;
    BackgroundWork::run(
        1, [&](int) { committed = staging.commit(); }, [&] { tick(bytesTotal); });
    if (committed)
        tick(bytesTotal);
    return committed;
}
