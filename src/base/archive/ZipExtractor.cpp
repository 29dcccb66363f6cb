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

namespace {

QString describeUnusable(const QString &name, const ZipDirectory &directory)
{
    using enum ZipDirectory::Status;
    switch (directory.status) {
    case Missing:
        return QStringLiteral("The zip archive \"%1\" does not exist.").arg(name);
    case Unreadable:
        return QStringLiteral("The file \"%1\" cannot be read: %2.").arg(name, directory.detail);
    case Empty:
        return QStringLiteral("The file \"%1\" is empty, so it is not a zip archive.").arg(name);
    case TooShort:
        return QStringLiteral("The file \"%1\" is only %2 bytes long, too short to be a zip "
                              "archive.")
            .arg(name)
            .arg(directory.fileSize);
    case NotZip:
        return QStringLiteral("The file \"%1\" is not a zip archive, or the end of it is "
                              "missing.")
            .arg(name);
    case Damaged:
        return QStringLiteral("The zip archive \"%1\" is damaged: %2.").arg(name, directory.detail);
    case MultiVolume:
        return QStringLiteral("The zip archive \"%1\" is one part of an archive split over "
                              "several files, which cannot be unpacked.")
            .arg(name);
    case Ok:
        break;
    }
    return {};
}

QString describeExtraBytes(const QString &name, const ZipDirectory &directory)
{
    QStringList where;
    if (directory.bytesBefore > 0)
        where.append(QStringLiteral("%1 extra bytes in front of it").arg(directory.bytesBefore));
    if (directory.bytesAfter > 0)
        where.append(QStringLiteral("%1 extra bytes after its end").arg(directory.bytesAfter));
    return QStringLiteral("Warning: the zip archive \"%1\" has %2. Its files will be unpacked "
                          "all the same.")
        .arg(name, where.join(QStringLiteral(" and ")));
}

QString describeFailure(const UnpackFailure &failure, const ZipDirectory &directory)
{
    const QStringView entry = directory.nameOf(directory.entries[size_t(failure.entry)]);
    switch (failure.kind) {
    case UnpackFailure::Kind::WrongPassword:
        return QStringLiteral("the password is wrong");
    case UnpackFailure::Kind::WriteFailed:
        return QStringLiteral("the file \"%1\" could not be written: %2")
            .arg(entry, failure.detail);
    case UnpackFailure::Kind::Inconsistent:
        return QStringLiteral("the file \"%1\" in it is damaged: %2").arg(entry, failure.detail);
    case UnpackFailure::Kind::Damaged:
        break;
    }
    const bool encrypted = directory.entries[size_t(failure.entry)].encrypted;
    return QStringLiteral("the file \"%1\" in it cannot be read, it is damaged%2 (%3)")
        .arg(entry, encrypted ? QStringLiteral(" or the password is wrong") : QString(),
             failure.detail);
}

// Links and special files are not written; the operator is told which were left out.
void reportLeftOut(const QString &name, const QString &targetFolder, const ZipDirectory &directory,
                   const std::vector<int> &leftOut, bool silent, OperatorWindow &window)
{
    constexpr size_t MaxNamed = 10;
    if (silent || leftOut.empty())
        return;
    QStringList named;
    for (size_t i = 0; i < std::min(leftOut.size(), MaxNamed); ++i)
        named.append(u'"' + directory.nameOf(directory.entries[size_t(leftOut[i])]) + u'"');
    if (leftOut.size() > MaxNamed)
        named.append(QStringLiteral("and %1 more").arg(leftOut.size() - MaxNamed));
    window.showMessage(QStringLiteral("The zip archive \"%1\" was unpacked into \"%2\" without "
                                      "%3 of its entries, which are links or special files that "
                                      "this tool does not write: %4.")
                           .arg(name, targetFolder)
                           .arg(leftOut.size())
                           .arg(named.join(QStringLiteral(", "))));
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
        return std::make_shared<const ZipDirectory>(ZipDirectory::read(toLocalPath(fileName)));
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
        d->report(QStringLiteral("The zip archive \"%1\" is being unpacked already.")
                      .arg(d->zipFileName));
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
    // The archive could not be unpacked and nothing was changed.
    auto reportNotUnpacked = [&](const QString &reason) {
        report(QStringLiteral("The zip archive \"%1\" was not unpacked: %2. Nothing in \"%3\" "
                              "was changed.")
                   .arg(name, reason, targetFolder));
    };
    if (name.isEmpty()) {
        report(rejectedName.isEmpty()
                   ? QStringLiteral("No zip archive was given to unpack.")
                   : QStringLiteral("Nothing was unpacked from \"%1\": it is not a zip archive "
                                    "that can be used.")
                         .arg(rejectedName));
        return {};
    }
    const QString localArchive = toLocalPath(name);
    if (!directory->isCurrent(localArchive))
        directory = std::make_shared<const ZipDirectory>(ZipDirectory::read(localArchive));
    const std::shared_ptr<const ZipDirectory> held = directory;
    const ZipDirectory &archive = *held;
    if (archive.status != ZipDirectory::Status::Ok) {
        report(describeUnusable(name, archive) + QStringLiteral(" Nothing was unpacked."));
        return {};
    }
    if (targetFolder.isEmpty()) {
        report(QStringLiteral("The zip archive \"%1\" was not unpacked: no folder was given to "
                              "unpack it into.")
                   .arg(name));
        return {};
    }
    ExtractionPlan plan = ExtractionPlan::make(archive, toLocalPath(targetFolder), extractOptions);
    if (!plan.refusal.isEmpty()) {
        reportNotUnpacked(plan.refusal);
        return {};
    }
    // The folders are held from the plan on: moved or replaced meanwhile, they are refused.
    auto reportMoved = [&](const QString &folder) {
        reportNotUnpacked(QStringLiteral("the folder \"%1\" was moved or replaced by another "
                                         "program while the archive was being unpacked")
                              .arg(folder));
    };
    ExtractResult result{true, plan.filesWritten, plan.filesSkipped};
    Staging staging(plan, archive);
    if (plan.files.empty()) {
        staging.removeLeftovers();
        reportLeftOut(name, targetFolder, archive, plan.leftOut, silent, window);
        return result;
    }

    std::vector<UnpackTask> tasks;
    tasks.reserve(plan.files.size() + plan.overwritten.size());
    for (size_t i = 0; i < plan.files.size(); ++i)
        tasks.push_back({plan.files[i].entry, int(i)});
    for (const int overwritten : plan.overwritten)
        tasks.push_back({overwritten});
    const bool encrypted = std::any_of(tasks.cbegin(), tasks.cend(), [&](const UnpackTask &t) {
        return archive.entries[size_t(t.entry)].encrypted;
    });
    QByteArray passphrase;
    if (encrypted) {
        if (silent)
            return {};
        const std::optional<PasswordAnswer> answer = window.askPassword(
            {QStringLiteral("The zip archive \"%1\" is protected by a password. Enter the "
                            "password to unpack it:")
                 .arg(name),
             false});
        if (!answer || answer->password.isEmpty()) {
            reportNotUnpacked(QStringLiteral("no password was given"));
            return {};
        }
        passphrase = answer->password.toUtf8();
    }
    if (const QString moved = staging.movedFolder(); !moved.isEmpty()) {
        reportMoved(moved);
        return {};
    }
    // The run goes ahead.
    staging.removeLeftovers();
    if (const QString lack = staging.lackOfSpace(); !lack.isEmpty()) {
        reportNotUnpacked(lack);
        return {};
    }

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

    QString error;
    if (!staging.createFolders(&error)) {
        staging.discard();
        reportNotUnpacked(error);
        return {};
    }
    Unpacker unpacker(localArchive, archive, passphrase);
    unpacker.setWorkerCount(workers);
    const auto createTemporary = [&staging](int file, QString *reason) {
        return staging.createTemporary(size_t(file), reason);
    };
    if (const auto failure = unpacker.run(tasks, createTemporary, tick)) {
        staging.discard();
        reportNotUnpacked(describeFailure(*failure, archive));
        return {};
    }
    if (const QString moved = staging.movedFolder(); !moved.isEmpty()) {
        staging.discard();
        reportMoved(moved);
        return {};
    }
    Staging::CommitResult commit;
    runInBackground(
        1, [&](int) { commit = staging.commit(); }, [&] { tick(bytesTotal); });
    if (!commit.done) {
        if (commit.restored)
            reportNotUnpacked(commit.error);
        else
            report(QStringLiteral("The zip archive \"%1\" was not unpacked: %2. Some files in "
                                  "\"%3\" could not be put back as they were.")
                       .arg(name, commit.error, targetFolder));
        return {};
    }
    tick(bytesTotal);
    reportLeftOut(name, targetFolder, archive, plan.leftOut, silent, window);
    return result;
}
