#include "archive/Unpacker.h"

#include "archive/ArchiveShare.h"
#include "archive/BackgroundWork.h"
#include "platform/FileSystem.h"

#include <QDateTime>
#include <QFile>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <thread>

namespace {

constexpr int MaxWorkers = 8;
// What creating, dating, closing and moving one file costs, in bytes of contents: measured
// at about half a millisecond with eight threads creating files in one folder.
constexpr qint64 CostPerFile = 256 * 1024;

struct SharedState
{
    std::atomic<qint64> bytesDone{0};
    std::atomic<bool> stop{false};
    std::mutex mutex;
    std::optional<UnpackFailure> failure;

    void report(UnpackFailure failure_)
    {
        const std::lock_guard lock(mutex);
        if (!failure || failure_.entry < failure->entry)
            failure = std::move(failure_);
        stop = true;
    }
};

UnpackFailure failureOf(int entry, ArchiveShare::Outcome outcome, const QString &detail)
{
    return {entry,
            outcome == ArchiveShare::Outcome::WrongPassword ? UnpackFailure::Kind::WrongPassword
                                                            : UnpackFailure::Kind::Damaged,
            detail};
}

UnpackFailure writeFailure(int entry, const QFile &file)
{
    return {entry, UnpackFailure::Kind::WriteFailed, file.errorString()};
}

// A short write says nothing of why; writing the rest makes the system tell.
bool writeAll(QFile &out, const char *data, qint64 size)
{
    while (size > 0) {
        const qint64 written = out.write(data, size);
        if (written <= 0)
            return false;
        data += written;
        size -= written;
    }
    return true;
}

// Reads one entry, the current one of `share`, into its task's file.
void unpackEntry(ArchiveShare &share, const ZipEntry &entry, const UnpackTask &task,
                 const std::function<QString(int)> &temporaryPath, SharedState &state)
{
    QFile out;
    if (task.file >= 0) {
        out.setFileName(temporaryPath(task.file));
        if (!out.open(QIODevice::WriteOnly | QIODevice::NewOnly | QIODevice::Unbuffered))
            return state.report(writeFailure(task.entry, out));
    }
    qint64 written = 0;
    for (;;) {
        const char *data = nullptr;
        qint64 size = 0;
        const ArchiveShare::Outcome outcome = share.readBlock(&data, &size);
        if (outcome == ArchiveShare::Outcome::End)
            break;
        if (outcome != ArchiveShare::Outcome::Ok)
            return state.report(failureOf(task.entry, outcome, share.error()));
        // An entry that inflates beyond what the archive records is damaged or hostile: stop
        // before it can fill the disk.
        if (size > entry.size - written)
            return state.report(
                {task.entry, UnpackFailure::Kind::Damaged,
                 QStringLiteral("it holds more than the %1 bytes recorded").arg(entry.size)});
        if (out.isOpen() && !writeAll(out, data, size))
            return state.report(writeFailure(task.entry, out));
        written += size;
        state.bytesDone += size;
        if (state.stop)
            return;
    }
    if (written != entry.size)
        return state.report({task.entry, UnpackFailure::Kind::Damaged,
                             QStringLiteral("it holds %1 bytes instead of the %2 recorded")
                                 .arg(written)
                                 .arg(entry.size)});
    if (!out.isOpen())
        return;
    if (!out.setFileTime(QDateTime::fromSecsSinceEpoch(entry.modified, Qt::UTC),
                         QFileDevice::FileModificationTime))
        return state.report(writeFailure(task.entry, out));
    QString reason;
    if (!flushWrittenFile(out, &reason))
        return state.report({task.entry, UnpackFailure::Kind::WriteFailed, reason});
    out.close();
    if (out.error() != QFileDevice::NoError)
        state.report(writeFailure(task.entry, out));
}

// `tasks` in the order of their entries' offsets.
void unpackShare(const QString &localPath, const ZipDirectory &directory,
                 const QByteArray &passphrase, const std::vector<const UnpackTask *> &tasks,
                 const std::function<QString(int)> &temporaryPath, SharedState &state)
{
    std::vector<int> entries;
    for (const UnpackTask *task : tasks)
        entries.push_back(task->entry);
    ArchiveShare share(localPath, directory, std::move(entries), passphrase);
    for (const UnpackTask *task : tasks) {
        if (state.stop)
            return;
        const ArchiveShare::Outcome outcome = share.nextEntry();
        if (outcome != ArchiveShare::Outcome::Ok)
            return state.report(failureOf(task->entry, outcome, share.error()));
        unpackEntry(share, directory.entries[size_t(task->entry)], *task, temporaryPath, state);
    }
}

} // namespace

Unpacker::Unpacker(const QString &localPath, const ZipDirectory &directory, QByteArray passphrase)
    : m_localPath(localPath), m_directory(directory), m_passphrase(std::move(passphrase))
{}

std::optional<UnpackFailure>
Unpacker::run(const std::vector<UnpackTask> &tasks,
              const std::function<QString(int file)> &temporaryPath,
              const std::function<void(qint64 bytesDone)> &whileWaiting)
{
    if (tasks.empty())
        return std::nullopt;
    const int automatic = std::clamp(int(std::thread::hardware_concurrency()), 1, MaxWorkers);
    const int workers = std::clamp(m_workers > 0 ? m_workers : automatic, 1, int(tasks.size()));

    auto entryOf = [this](const UnpackTask *task) -> const ZipEntry & {
        return m_directory.entries[size_t(task->entry)];
    };
    auto cost = [&](const UnpackTask *task) {
        return entryOf(task).compressedSize + entryOf(task).size + CostPerFile;
    };
    std::vector<const UnpackTask *> bySize;
    for (const UnpackTask &task : tasks)
        bySize.push_back(&task);
    std::stable_sort(bySize.begin(), bySize.end(),
                     [&](const UnpackTask *a, const UnpackTask *b) { return cost(a) > cost(b); });
    std::vector<std::vector<const UnpackTask *>> shares(static_cast<size_t>(workers));
    std::vector<qint64> loads(size_t(workers), 0);
    for (const UnpackTask *task : bySize) {
        const auto least = size_t(std::min_element(loads.begin(), loads.end()) - loads.begin());
        shares[least].push_back(task);
        loads[least] += cost(task);
    }
    for (auto &share : shares) {
        std::sort(share.begin(), share.end(), [&](const UnpackTask *a, const UnpackTask *b) {
            return entryOf(a).localHeaderOffset < entryOf(b).localHeaderOffset;
        });
    }

    SharedState state;
    runInBackground(
        workers,
        [&](int worker) {
            try {
                unpackShare(m_localPath, m_directory, m_passphrase, shares[size_t(worker)],
                            temporaryPath, state);
            } catch (const std::exception &error) {
                state.report({shares[size_t(worker)].front()->entry, UnpackFailure::Kind::Damaged,
                              QString::fromLocal8Bit(error.what())});
            }
        },
        [&] { whileWaiting(state.bytesDone); });
    return state.failure;
}
