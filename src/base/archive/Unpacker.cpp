#include "archive/Unpacker.h"

#include "archive/BackgroundWork.h"
#include "archive/EntryReader.h"
#include "platform/Processors.h"

#include <libdeflate.h>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <numeric>

namespace {

constexpr int MaxWorkers = 8;
// What creating, dating, closing and moving one file costs, in bytes of contents: measured
// at about half a millisecond with eight threads creating files in one folder.
constexpr qint64 CostPerFile = 256 * 1024;
// From how many threads on each thread starts the writeback of the files it closes: then the
// writing to disk is spread over the threads and begins early. With one or two the processors
// are the limit, and the flush before the moves writes the files in fewer, merged writes,
// from the system's own threads. Measured on the benchmark's reference package: starting it
// made the unpack 30 to 50 % slower on one processor and about 10 % on two, was even on three
// and 15 to 30 % faster with eight threads on fifteen.
constexpr int StartedWritebackWorkers = 3;

struct SharedState
{
    NewFile::Writeback writeback = NewFile::Writeback::Later;
    std::atomic<qint64> bytesDone{0};
    std::atomic<bool> stop{false};
    std::mutex mutex;
    std::optional<EntryFailure> failure;

    void report(int entry, EntryFailure failure_)
    {
        failure_.entry = entry;
        const std::lock_guard lock(mutex);
        if (!failure || entry < failure->entry)
            failure = std::move(failure_);
        stop = true;
    }
};

EntryFailure unwritable(const Failure &reason)
{
    return {.kind = EntryFailure::Kind::NotWritten, .reason = reason};
}

// Reads one entry, the current one of `reader`, into its task's file.
void unpackEntry(EntryReader &reader, const ZipDirectory &directory, const UnpackTask &task,
                 const Unpacker::TemporaryFactory &createTemporary, SharedState &state)
{
    using enum EntryFailure::Kind;
    const ZipEntry &entry = directory.entries[size_t(task.entry)];
    auto fail = [&](EntryFailure failure) {
        state.report(task.entry, std::move(failure));
    };
    std::optional<NewFile> out;
    if (task.file >= 0) {
        Result<NewFile> created = createTemporary(task.file);
        if (!created)
            return fail(unwritable(created.failure()));
        out = std::move(created).value();
    }
    qint64 written = 0;
    quint32 crc = 0;
    for (;;) {
        Result<std::optional<QByteArrayView>, EntryFailure> block = reader.readBlock();
        if (!block)
            return fail(block.failure());
        if (!block.value())
            break;
        const QByteArrayView data = *block.value();
        // An entry that inflates beyond what the archive records is damaged or hostile: stop
        // before it can fill the disk.
        if (data.size() > entry.size - written)
            return fail({.kind = HoldsMore, .recorded = entry.size});
        if (out) {
            if (Result<void> wrote = out->write(data.data(), data.size()); !wrote)
                return fail(unwritable(wrote.failure()));
        }
        // A null block would start the checksum afresh.
        if (!data.isEmpty())
            crc = libdeflate_crc32(crc, data.data(), size_t(data.size()));
        written += data.size();
        state.bytesDone += data.size();
        if (state.stop)
            return;
    }
    if (written != entry.size)
        return fail({.kind = SizeDiffers, .found = written, .recorded = entry.size});
    // Checked here against the table of contents, whatever the local header says.
    if (entry.crcRecorded && crc != entry.crc)
        return fail({.kind = ChecksumDiffers, .found = crc, .recorded = entry.crc});
    if (!out)
        return;
    Result<void> finished = out->setModified(entry.modified);
    if (finished)
        finished = out->close(state.writeback);
    if (!finished)
        fail(unwritable(finished.failure()));
}

// How the tasks are shared out. The entries that libarchive reads are shared out beforehand,
// each reader showing it only its own. All others are taken from one queue as the workers come
// free, so that none waits at the end for another, whatever each entry costs: the large ones
// first, then the small ones in the order of their offsets.
struct Schedule
{
    std::vector<std::vector<size_t>> shares; // of each worker, in the order of their offsets
    std::vector<size_t> queue;
};

Schedule scheduleOf(const ZipDirectory &directory, const std::vector<UnpackTask> &tasks,
                    int workers, qint64 wholeEntryLimit)
{
    auto entryOf = [&](size_t task) -> const ZipEntry & {
        return directory.entries[size_t(tasks[task].entry)];
    };
    auto wayOf = [&](size_t task) {
        return EntryReader::wayOf(entryOf(task), wholeEntryLimit);
    };
    auto cost = [&](size_t task) {
        return entryOf(task).compressedSize + entryOf(task).size + CostPerFile;
    };
    auto byOffset = [&](size_t a, size_t b) {
        return entryOf(a).localHeaderOffset < entryOf(b).localHeaderOffset;
    };
    std::vector<size_t> bySize(tasks.size());
    std::iota(bySize.begin(), bySize.end(), size_t(0));
    std::stable_sort(bySize.begin(), bySize.end(),
                     [&](size_t a, size_t b) { return cost(a) > cost(b); });
    Schedule schedule{std::vector<std::vector<size_t>>(size_t(workers)), {}};
    std::vector<qint64> loads(size_t(workers), 0);
    for (const size_t task : bySize) {
        if (wayOf(task) != EntryReader::Way::Libarchive) {
            schedule.queue.push_back(task);
            continue;
        }
        const auto least = size_t(std::min_element(loads.begin(), loads.end()) - loads.begin());
        schedule.shares[least].push_back(task);
        loads[least] += cost(task);
    }
    for (auto &share : schedule.shares)
        std::sort(share.begin(), share.end(), byOffset);
    const auto small =
        std::stable_partition(schedule.queue.begin(), schedule.queue.end(),
                              [&](size_t task) { return wayOf(task) == EntryReader::Way::Stream; });
    std::sort(small, schedule.queue.end(), byOffset);
    return schedule;
}

// What the workers share: the archive, the tasks and how they are shared out.
struct Work
{
    const ZipDirectory &directory;
    const QByteArray &passphrase;
    qint64 wholeEntryLimit;
    const std::vector<UnpackTask> &tasks;
    const Schedule &schedule;
    const Unpacker::TemporaryFactory &createTemporary;
    SharedState &state;
    std::atomic<size_t> taken{0}; // of the queue
};

// What one worker reads: its share of the entries that libarchive reads, then whatever is left
// in the queue. `current` is the entry being read.
void unpackShare(Work &work, int worker, int &current)
{
    const std::vector<size_t> &share = work.schedule.shares[size_t(worker)];
    std::vector<int> entries;
    entries.reserve(share.size());
    for (const size_t task : share)
        entries.push_back(work.tasks[task].entry);
    EntryReader reader(work.directory, std::move(entries), work.passphrase, work.wholeEntryLimit);
    SharedState &state = work.state;
    auto unpack = [&](size_t index) {
        if (state.stop)
            return false;
        const UnpackTask &task = work.tasks[index];
        current = task.entry;
        if (Result<void, EntryFailure> next = reader.nextEntry(task.entry); !next) {
            state.report(task.entry, next.failure());
            return false;
        }
        unpackEntry(reader, work.directory, task, work.createTemporary, state);
        return true;
    };
    for (const size_t index : share) {
        if (!unpack(index))
            return;
    }
    const std::vector<size_t> &queue = work.schedule.queue;
    for (size_t next; (next = work.taken++) < queue.size();) {
        if (!unpack(queue[next]))
            return;
    }
}

// An exception stops the run, blamed on the entry that was being read.
void runWorker(Work &work, int worker)
{
    int current = work.tasks.front().entry;
    try {
        unpackShare(work, worker, current);
    } catch (const std::bad_alloc &) {
        work.state.report(current, {.kind = EntryFailure::Kind::OutOfMemory});
    } catch (const std::exception &error) {
        work.state.report(current, {.kind = EntryFailure::Kind::Reported,
                                    .reason = {.reason = QString::fromLocal8Bit(error.what())}});
    }
}

} // namespace

Unpacker::Unpacker(const ZipDirectory &directory, QByteArray passphrase)
    : m_directory(directory), m_passphrase(std::move(passphrase))
{}

Result<void, EntryFailure> Unpacker::run(const std::vector<UnpackTask> &tasks,
                                         const TemporaryFactory &createTemporary,
                                         const std::function<void(qint64 bytesDone)> &whileWaiting)
{
    if (tasks.empty())
        return {};
    const int automatic = std::min(Processors::usable(), MaxWorkers);
    const int workers = std::clamp(m_workers > 0 ? m_workers : automatic, 1, int(tasks.size()));
    const Schedule schedule = scheduleOf(m_directory, tasks, workers, m_wholeEntryLimit);
    SharedState state;
    if (workers >= StartedWritebackWorkers)
        state.writeback = NewFile::Writeback::Started;
    Work work{m_directory,     m_passphrase, m_wholeEntryLimit, tasks, schedule,
              createTemporary, state};
    BackgroundWork::run(
        workers, [&](int worker) { runWorker(work, worker); },
        [&] { whileWaiting(state.bytesDone); });
    if (state.failure)
        return *state.failure;
    return {};
}
