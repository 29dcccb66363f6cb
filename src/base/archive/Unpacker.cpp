#include "archive/Unpacker.h"

#include "archive/ArchiveShare.h"
#include "archive/BackgroundWork.h"

#include <zlib.h>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <numeric>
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
    using Outcome = ArchiveShare::Outcome;
    using Kind = UnpackFailure::Kind;
    return {entry,
            outcome == Outcome::WrongPassword  ? Kind::WrongPassword
            : outcome == Outcome::Inconsistent ? Kind::Inconsistent
                                               : Kind::Damaged,
            detail};
}

// Reads one entry, the current one of `share`, into its task's file.
void unpackEntry(ArchiveShare &share, const ZipEntry &entry, const UnpackTask &task,
                 const Unpacker::TemporaryFactory &createTemporary, SharedState &state)
{
    QString reason;
    NewFile out;
    if (task.file >= 0) {
        out = createTemporary(task.file, &reason);
        if (!out.isOpen())
            return state.report({task.entry, UnpackFailure::Kind::WriteFailed, reason});
    }
    qint64 written = 0;
    uLong crc = crc32_z(0, nullptr, 0);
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
        if (out.isOpen() && !out.write(data, size, &reason))
            return state.report({task.entry, UnpackFailure::Kind::WriteFailed, reason});
        // A null block would start the checksum afresh.
        if (size > 0)
            crc = crc32_z(crc, reinterpret_cast<const Bytef *>(data), size_t(size));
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
    // Checked here against the table of contents, whatever the local header says.
    if (entry.crcRecorded && crc != entry.crc)
        return state.report({task.entry, UnpackFailure::Kind::Damaged,
                             QStringLiteral("its checksum is %1, the table of contents records %2")
                                 .arg(quint32(crc), 8, 16, QChar(u'0'))
                                 .arg(entry.crc, 8, 16, QChar(u'0'))});
    if (!out.isOpen())
        return;
    if (!out.setModified(entry.modified, &reason) || !out.close(&reason))
        state.report({task.entry, UnpackFailure::Kind::WriteFailed, reason});
}

// `tasks` in the order of their entries' offsets. `current` is the entry being read.
void unpackShare(const QString &localPath, const ZipDirectory &directory,
                 const QByteArray &passphrase, const std::vector<UnpackTask> &allTasks,
                 const std::vector<size_t> &tasks,
                 const Unpacker::TemporaryFactory &createTemporary, SharedState &state,
                 int &current)
{
    std::vector<int> entries;
    entries.reserve(tasks.size());
    for (const size_t task : tasks)
        entries.push_back(allTasks[task].entry);
    ArchiveShare share(localPath, directory, std::move(entries), passphrase);
    for (const size_t index : tasks) {
        if (state.stop)
            return;
        const UnpackTask &task = allTasks[index];
        current = task.entry;
        const ArchiveShare::Outcome outcome = share.nextEntry();
        if (outcome != ArchiveShare::Outcome::Ok)
            return state.report(failureOf(task.entry, outcome, share.error()));
        unpackEntry(share, directory.entries[size_t(task.entry)], task, createTemporary, state);
    }
}

} // namespace

Unpacker::Unpacker(const QString &localPath, const ZipDirectory &directory, QByteArray passphrase)
    : m_localPath(localPath), m_directory(directory), m_passphrase(std::move(passphrase))
{}

std::optional<UnpackFailure>
Unpacker::run(const std::vector<UnpackTask> &tasks, const TemporaryFactory &createTemporary,
              const std::function<void(qint64 bytesDone)> &whileWaiting)
{
    if (tasks.empty())
        return std::nullopt;
    const int automatic = std::clamp(int(std::thread::hardware_concurrency()), 1, MaxWorkers);
    const int workers = std::clamp(m_workers > 0 ? m_workers : automatic, 1, int(tasks.size()));

    auto entryOf = [&](size_t task) -> const ZipEntry & {
        return m_directory.entries[size_t(tasks[task].entry)];
    };
    auto cost = [&](size_t task) {
        return entryOf(task).compressedSize + entryOf(task).size + CostPerFile;
    };
    std::vector<std::vector<size_t>> shares(static_cast<size_t>(workers));
    {
        std::vector<size_t> bySize(tasks.size());
        std::iota(bySize.begin(), bySize.end(), size_t(0));
        std::stable_sort(bySize.begin(), bySize.end(),
                         [&](size_t a, size_t b) { return cost(a) > cost(b); });
        std::vector<qint64> loads(size_t(workers), 0);
        for (const size_t task : bySize) {
            const auto least = size_t(std::min_element(loads.begin(), loads.end()) - loads.begin());
            shares[least].push_back(task);
            loads[least] += cost(task);
        }
    }
    for (auto &share : shares) {
        std::sort(share.begin(), share.end(), [&](size_t a, size_t b) {
            return entryOf(a).localHeaderOffset < entryOf(b).localHeaderOffset;
        });
    }

    SharedState state;
    runInBackground(
        workers,
        [&](int worker) {
            const std::vector<size_t> &share = shares[size_t(worker)];
            int current = tasks[share.front()].entry;
            try {
                unpackShare(m_localPath, m_directory, m_passphrase, tasks, share, createTemporary,
                            state, current);
            } catch (const std::exception &error) {
                state.report(
                    {current, UnpackFailure::Kind::Damaged, QString::fromLocal8Bit(error.what())});
            }
        },
        [&] { whileWaiting(state.bytesDone); });
    return state.failure;
}
