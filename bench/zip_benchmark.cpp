// Times the archive component's extract against Info-ZIP unzip and bsdtar, and prints the table
// that README quotes.
//
//   zip_benchmark [--runs N] [--dir FOLDER] [--zip FILE] [--quick] [--table] [--entries-1m]
//                 [--chart FILE.png]
//
// Every run is a whole process into the same fresh empty folder, followed by `sync -f` of that
// folder. Ours runs in pairs with each peer, first in one round and second in the next, and
// every process of a pair is pinned to the same CPUs: 1 core, 2 cores, all cores. The figures
// are medians of the pairwise ratios with their range, and medians of the times.
//
// Without --zip it makes its packages with a seeded generator and keeps them in FOLDER: the
// reference package (about 5,000 files and 190 MB of web text that deflates 3 to 5 times,
// incompressible pictures and two large files), the same mix at a quarter and four times the
// size, a package with a 1 GiB entry and one of a million tiny entries.

#include "archive/ZipExtractor.h"
#include "core/OperatorWindow.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QLocale>
#include <QProcess>
#include <QRandomGenerator>
#include <QSet>
#include <QStandardPaths>
#include <QStringList>
#include <QTemporaryDir>

#include <archive.h>
#include <archive_entry.h>
#include <zlib.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <functional>
#include <thread>
#include <vector>

#include <sched.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

extern char **environ;

namespace {

// The extract runs as the tool runs it, with nobody to answer: reports go to stderr.
class ConsoleWindow : public OperatorWindow
{
public:
    int installType() const override { return NoInstallType; }
    int stateIndex() const override { return -1; }
    QString stateText() const override { return {}; }
    QString serverAddress() const override { return {}; }
    void showMessage(const QString &text) override
    {
        std::fprintf(stderr, "%s\n", qPrintable(text));
    }
    void setProgressVisible(bool) override {}
    int progressPosition() const override { return 0; }
    void setProgressPosition(int) override {}
    void closeWindow() override {}
    void setDefaultCursor() override {}
    void showBusyCursor() override {}
    void restoreCursor() override {}
    QString executableDirectory() const override { return {}; }
    std::optional<PasswordAnswer> askPassword(const PasswordRequest &) override
    {
        return std::nullopt;
    }
    void processPendingInput() override {}
};

struct ProcessStatus
{
    double peakMegabytes = 0; // the high-water mark of its resident set
    int threads = 0;
};

// `process` is a process id or "self".
ProcessStatus statusOf(const QString &process)
{
    ProcessStatus status;
    QFile file(QStringLiteral("/proc/%1/status").arg(process));
    if (!file.open(QIODevice::ReadOnly))
        return status;
    for (const QByteArray &line : file.readAll().split('\n')) {
        if (line.startsWith("VmHWM:"))
            status.peakMegabytes = line.mid(6).trimmed().split(' ').first().toDouble() / 1024.0;
        else if (line.startsWith("Threads:"))
            status.threads = line.mid(8).trimmed().toInt();
    }
    return status;
}

// Extracts with the tool's production options and the thread count it picks itself, and
// writes to `reportFile` how long setting the name and extracting took (the tool's own cost,
// in a process that has started already) and the process's peak memory, read at its end.
int extractOnce(const QString &zip, const QString &folder, const QString &reportFile)
{
    ConsoleWindow window;
    ZipExtractor extractor(window);
    extractor.setExtrOptions(ExtrOption::ExtrOverWrite | ExtrOption::ExtrUpdate);
    const auto start = std::chrono::steady_clock::now();
    extractor.setZipFileName(zip);
    extractor.setExtrBaseDir(folder);
    const bool complete = extractor.Extract().complete;
    const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start;
    QFile out(reportFile);
    if (!out.open(QIODevice::WriteOnly))
        return 1;
    out.write(QByteArray::number(elapsed.count(), 'f', 6) + ' ' +
              QByteArray::number(statusOf(QStringLiteral("self")).peakMegabytes, 'f', 2));
    return complete ? 0 : 1;
}

// ---- the packages

// Text that deflates about four times: words of a small vocabulary in markup.
class TextMaker
{
public:
    explicit TextMaker(quint32 seed) : m_random(seed)
    {
        for (int i = 0; i < 2000; ++i) {
            QByteArray word;
            const int length = 2 + int(m_random.bounded(9));
            for (int c = 0; c < length; ++c)
                word += char('a' + m_random.bounded(26));
            m_words.append(word);
        }
    }

    QByteArray make(qint64 size)
    {
        QByteArray text;
        text.reserve(size + 64);
        while (text.size() < size) {
            text += "<div class=\"";
            text += m_words[m_random.bounded(40)];
            text += "\">";
            for (int w = 0, n = 5 + int(m_random.bounded(12)); w < n; ++w) {
                text += m_words[qsizetype(m_random.bounded(m_words.size()))];
                text += ' ';
            }
            text += "</div>\n";
        }
        text.truncate(size);
        return text;
    }

private:
    QRandomGenerator m_random;
    QList<QByteArray> m_words;
};

QByteArray randomBytes(QRandomGenerator &random, qint64 size)
{
    QByteArray bytes(size, Qt::Uninitialized);
    random.fillRange(reinterpret_cast<quint32 *>(bytes.data()), size / 4);
    return bytes;
}

// Between `low` and `high`, evenly spread on a log scale.
qint64 logUniform(QRandomGenerator &random, double low, double high)
{
    return qint64(low * std::pow(high / low, random.generateDouble()));
}

class PackageWriter
{
public:
    explicit PackageWriter(const QString &path) : m_writer(archive_write_new())
    {
        archive_write_set_format_zip(m_writer);
        archive_write_set_bytes_in_last_block(m_writer, 1);
        archive_write_open_filename(m_writer, QFile::encodeName(path).constData());
    }
    ~PackageWriter()
    {
        archive_write_close(m_writer);
        archive_write_free(m_writer);
    }
    PackageWriter(const PackageWriter &) = delete;
    PackageWriter &operator=(const PackageWriter &) = delete;

    // `chunk` makes the contents piece by piece, so large files never sit in memory.
    void add(const QByteArray &name, qint64 size, const std::function<QByteArray(qint64)> &chunk)
    {
        archive_entry *entry = archive_entry_new();
        archive_entry_set_pathname(entry, name.constData());
        archive_entry_set_filetype(entry, AE_IFREG);
        archive_entry_set_perm(entry, 0644);
        archive_entry_set_size(entry, size);
        archive_entry_set_mtime(entry, 1'700'000'000 + m_count++, 0);
        archive_write_header(m_writer, entry);
        for (qint64 done = 0; done < size;) {
            const QByteArray piece = chunk(std::min<qint64>(size - done, 4 << 20));
            archive_write_data(m_writer, piece.constData(), size_t(piece.size()));
            done += piece.size();
        }
        archive_entry_free(entry);
    }

private:
    archive *m_writer;
    int m_count = 0;
};

// Stored entries with bare headers, in the ZIP64 form that more than 65,535 entries need.
// libarchive's writer gives each entry a data descriptor and 44 bytes of extra fields, which
// would weigh more than tiny contents themselves.
class StoredPackageWriter
{
public:
    explicit StoredPackageWriter(const QString &path) : m_file(path)
    {
        if (!m_file.open(QIODevice::WriteOnly)) {
            std::fprintf(stderr, "cannot write %s\n", qPrintable(path));
            std::exit(2);
        }
    }
    ~StoredPackageWriter()
    {
        const qint64 directoryOffset = m_file.pos();
        m_file.write(m_directory);
        const qint64 endOffset = m_file.pos();
        QByteArray end;
        put32(end, 0x06064b50); // ZIP64 end of central directory record
        put64(end, 44);
        put16(end, 45);
        put16(end, 45);
        put32(end, 0);
        put32(end, 0);
        put64(end, m_count);
        put64(end, m_count);
        put64(end, m_directory.size());
        put64(end, directoryOffset);
        put32(end, 0x07064b50); // its locator
        put32(end, 0);
        put64(end, endOffset);
        put32(end, 1);
        put32(end, 0x06054b50); // end of central directory record
        put32(end, 0);
        put16(end, quint16(std::min<qint64>(m_count, 0xffff)));
        put16(end, quint16(std::min<qint64>(m_count, 0xffff)));
        put32(end, quint32(m_directory.size()));
        put32(end, quint32(directoryOffset));
        put16(end, 0);
        m_file.write(end);
    }
    StoredPackageWriter(const StoredPackageWriter &) = delete;
    StoredPackageWriter &operator=(const StoredPackageWriter &) = delete;

    void add(const QByteArray &name, const QByteArray &data)
    {
        const quint32 crc =
            quint32(crc32(0, reinterpret_cast<const Bytef *>(data.constData()), uInt(data.size())));
        const quint32 offset = quint32(m_file.pos());
        QByteArray local;
        put32(local, 0x04034b50);
        putCommon(local, crc, name, data);
        put16(local, 0);
        m_file.write(local + name + data);
        put32(m_directory, 0x02014b50);
        put16(m_directory, 0x031e); // made on Unix, version 3.0
        putCommon(m_directory, crc, name, data);
        put16(m_directory, 0); // extra field
        put16(m_directory, 0); // comment
        put16(m_directory, 0); // disk
        put16(m_directory, 0); // internal attributes
        put32(m_directory, 0100644u << 16);
        put32(m_directory, offset);
        m_directory += name;
        ++m_count;
    }

private:
    static void put16(QByteArray &out, quint16 value)
    {
        out.append(char(value & 0xff)).append(char(value >> 8));
    }
    static void put32(QByteArray &out, quint32 value)
    {
        put16(out, quint16(value & 0xffff));
        put16(out, quint16(value >> 16));
    }
    static void put64(QByteArray &out, qint64 value)
    {
        put32(out, quint32(quint64(value) & 0xffffffffu));
        put32(out, quint32(quint64(value) >> 32));
    }
    // From "version needed" to the name's length: the same in both headers.
    static void putCommon(QByteArray &out, quint32 crc, const QByteArray &name,
                          const QByteArray &data)
    {
        put16(out, 10);
        put16(out, 0);                                     // flags
        put16(out, 0);                                     // stored
        put16(out, 12 << 11);                              // 12:00:00
        put16(out, ((2023 - 1980) << 9) | (11 << 5) | 14); // 2023-11-14
        put32(out, crc);
        put32(out, quint32(data.size()));
        put32(out, quint32(data.size()));
        put16(out, quint16(name.size()));
    }

    QFile m_file;
    QByteArray m_directory;
    qint64 m_count = 0;
};

struct Package
{
    QString path;
    QString label;
    int entries = 0;   // regular files
    int flatFiles = 0; // what a tool that drops the stored folders leaves: one per file name
    int treeFiles = 0; // what a tool that keeps them leaves: one per path
    qint64 bytes = 0;
    qint64 archiveBytes = 0;
};

Package describe(const QString &path, const QString &label)
{
    Package package{path, label};
    package.archiveBytes = QFileInfo(path).size();
    QSet<QByteArray> names;
    QSet<QByteArray> paths;
    archive *reader = archive_read_new();
    archive_read_support_format_zip_seekable(reader);
    archive_read_open_filename(reader, QFile::encodeName(path).constData(), 1 << 16);
    archive_entry *entry = nullptr;
    while (archive_read_next_header(reader, &entry) == ARCHIVE_OK) {
        const char *name = archive_entry_pathname(entry);
        if (archive_entry_filetype(entry) != AE_IFREG || !name)
            continue;
        ++package.entries;
        package.bytes += archive_entry_size(entry);
        const QByteArray stored(name);
        paths.insert(stored);
        names.insert(stored.mid(stored.lastIndexOf('/') + 1));
    }
    archive_read_free(reader);
    package.flatFiles = int(names.size());
    package.treeFiles = int(paths.size());
    return package;
}

// The package at `path`, written by `make` to the name it is given unless an earlier run left
// it there.
Package keptPackage(const QString &path, const QString &label,
                    const std::function<void(const QString &)> &make)
{
    if (!QFileInfo::exists(path)) {
        std::fprintf(stderr, "making %s\n", qPrintable(path));
        make(path + QStringLiteral(".part"));
        QFile::rename(path + QStringLiteral(".part"), path);
    }
    return describe(path, label);
}

// The reference mix, its file counts and large sizes times `scale`.
Package makeReference(const QString &folder, double scale)
{
    return keptPackage(
        folder + QStringLiteral("/reference-x%1.zip").arg(scale), QStringLiteral("x%1").arg(scale),
        [scale](const QString &file) {
            PackageWriter writer(file);
            QRandomGenerator random(20240301);
            TextMaker text(42);
            const char *textKinds[] = {"html", "js", "css", "php"};
            const char *pictureKinds[] = {"jpg", "png", "gif"};
            for (int i = 0; i < int(4000 * scale); ++i) {
                writer.add(QByteArray("page") + QByteArray::number(i) + '.' + textKinds[i % 4],
                           logUniform(random, 1024, 100 * 1024),
                           [&](qint64 n) { return text.make(n); });
            }
            for (int i = 0; i < int(998 * scale); ++i) {
                writer.add(QByteArray("img") + QByteArray::number(i) + '.' + pictureKinds[i % 3],
                           logUniform(random, 5 * 1024, 150 * 1024),
                           [&](qint64 n) { return randomBytes(random, n); });
            }
            writer.add("dump.sql", qint64(20e6 * scale), [&](qint64 n) { return text.make(n); });
            writer.add("video.mp4", qint64(40e6 * scale),
                       [&](qint64 n) { return randomBytes(random, n); });
        });
}

// A few small files and one of 1 GiB, whose contents deflate like text.
Package makeBigEntry(const QString &folder)
{
    return keptPackage(folder + QStringLiteral("/big-entry.zip"), QStringLiteral("1 GiB entry"),
                       [](const QString &file) {
                           PackageWriter writer(file);
                           TextMaker text(7);
                           for (int i = 0; i < 20; ++i)
                               writer.add("small" + QByteArray::number(i) + ".html", 20000,
                                          [&](qint64 n) { return text.make(n); });
                           writer.add("huge.bin", qint64(1) << 30,
                                      [&](qint64 n) { return text.make(n); });
                       });
}

// A million stored entries of 1 to 8 bytes: what grows with the number of entries alone.
Package makeMillionEntries(const QString &folder)
{
    return keptPackage(folder + QStringLiteral("/million-entries.zip"),
                       QStringLiteral("a million tiny entries"), [](const QString &file) {
                           StoredPackageWriter writer(file);
                           QRandomGenerator random(20240302);
                           TextMaker text(11);
                           for (int i = 0; i < 1'000'000; ++i)
                               writer.add("t" + QByteArray::number(i).rightJustified(6, '0') +
                                              ".txt",
                                          text.make(1 + random.bounded(8)));
                       });
}

// ---- the CPUs a run may use

struct CoreSet
{
    QString label; // "1 core", "2 cores", "all 15 cores"
    QString cpus;  // "CPU 14", "CPUs 13,14", "all CPUs"
    int count = 0;
    cpu_set_t set{};
};

cpu_set_t allowedCpus;

void setAffinity(const cpu_set_t &cpus)
{
    if (sched_setaffinity(0, sizeof cpus, &cpus) != 0) {
        std::perror("sched_setaffinity");
        std::exit(2);
    }
}

// 1 core, 2 cores and all that the benchmark may use. The small sets are always the same CPUs,
// the last ones, so that every pair of a row runs on the same ones.
std::vector<CoreSet> coreSets()
{
    std::vector<int> ids;
    for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu) {
        if (CPU_ISSET(cpu, &allowedCpus))
            ids.push_back(cpu);
    }
    const int all = int(ids.size());
    std::vector<CoreSet> sets;
    for (const int count : {1, 2}) {
        if (count >= all)
            break;
        CoreSet cores{count == 1 ? QStringLiteral("1 core") : QStringLiteral("2 cores"), {}, count};
        CPU_ZERO(&cores.set);
        QStringList names;
        for (int i = all - count; i < all; ++i) {
            CPU_SET(ids[size_t(i)], &cores.set);
            names.append(QString::number(ids[size_t(i)]));
        }
        cores.cpus =
            (count == 1 ? QStringLiteral("CPU ") : QStringLiteral("CPUs ")) + names.join(u',');
        sets.push_back(cores);
    }
    sets.push_back(
        {QStringLiteral("all %1 cores").arg(all), QStringLiteral("all CPUs"), all, allowedCpus});
    return sets;
}

// ---- measuring

struct Sample
{
    double seconds = 0;          // wall time of the whole processes
    double inProcessSeconds = 0; // ours only: the extract's own time inside its process
    double cpuSeconds = 0;       // user and system time, all threads
    double peakMegabytes = 0;
    int threads = 0; // the most seen at once
};

Sample operator+(const Sample &a, const Sample &b)
{
    return {a.seconds + b.seconds, a.inProcessSeconds + b.inProcessSeconds,
            a.cpuSeconds + b.cpuSeconds, std::max(a.peakMegabytes, b.peakMegabytes),
            std::max(a.threads, b.threads)};
}

double secondsOf(const timeval &time)
{
    return double(time.tv_sec) + double(time.tv_usec) / 1e6;
}

// Runs one command to its end on `cores`, watching its peak memory and threads every
// millisecond. glibc's posix_spawn returns only once the child has called exec, so the child
// starts on the CPUs it inherits and the watch never reads the benchmark's own memory. The
// watching runs on the other CPUs, when there are any.
Sample run(const QStringList &command, const CoreSet &cores)
{
    std::vector<QByteArray> storage;
    std::vector<char *> argv;
    for (const QString &part : command)
        storage.push_back(QFile::encodeName(part));
    for (QByteArray &part : storage)
        argv.push_back(part.data());
    argv.push_back(nullptr);

    cpu_set_t others;
    CPU_XOR(&others, &allowedCpus, &cores.set);
    setAffinity(cores.set);
    const auto start = std::chrono::steady_clock::now();
    pid_t pid = 0;
    const int spawned = posix_spawnp(&pid, argv[0], nullptr, nullptr, argv.data(), environ);
    setAffinity(CPU_COUNT(&others) > 0 ? others : allowedCpus);
    if (spawned != 0) {
        std::fprintf(stderr, "cannot run %s\n", argv[0]);
        std::exit(2);
    }
    Sample sample;
    int status = 0;
    rusage usage{};
    while (wait4(pid, &status, WNOHANG, &usage) == 0) {
        const ProcessStatus now = statusOf(QString::number(pid));
        sample.peakMegabytes = std::max(sample.peakMegabytes, now.peakMegabytes);
        sample.threads = std::max(sample.threads, now.threads);
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start;
    setAffinity(allowedCpus);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        std::fprintf(stderr, "failed: %s\n", qPrintable(command.join(u' ')));
        std::exit(2);
    }
    sample.seconds = elapsed.count();
    sample.cpuSeconds = secondsOf(usage.ru_utime) + secondsOf(usage.ru_stime);
    return sample;
}

Sample synced(const Sample &unpacked, const QString &folder, const CoreSet &cores)
{
    return unpacked + run({QStringLiteral("sync"), QStringLiteral("-f"), folder}, cores);
}

struct Tool
{
    QString name;
    QString id; // names the folder it re-runs over
    bool keepsFolders = false;
    // One whole run into `folder`, ending with `sync -f` of it.
    std::function<Sample(const Package &, const QString &folder, const CoreSet &)> unpack;
};

QString self;

Tool ours()
{
    return {QStringLiteral("ours"), QStringLiteral("ours"), false,
            [](const Package &package, const QString &folder, const CoreSet &cores) {
                const QString reportFile = folder + QStringLiteral(".report");
                Sample sample = run(
                    {self, QStringLiteral("--extract"), package.path, folder, reportFile}, cores);
                QFile report(reportFile);
                report.open(QIODevice::ReadOnly);
                const QList<QByteArray> fields = report.readAll().split(' ');
                report.remove();
                sample.inProcessSeconds = fields.value(0).toDouble();
                sample.peakMegabytes = std::max(sample.peakMegabytes, fields.value(1).toDouble());
                return synced(sample, folder, cores);
            }};
}

Tool unzip(bool update)
{
    QStringList options{QStringLiteral("-o"), QStringLiteral("-j"), QStringLiteral("-q")};
    if (update)
        options.prepend(QStringLiteral("-u"));
    return {QStringLiteral("unzip ") + options.join(u' '), QStringLiteral("unzip"), false,
            [options](const Package &package, const QString &folder, const CoreSet &cores) {
                return synced(run(QStringList{QStringLiteral("unzip")}
                                      << options << package.path << QStringLiteral("-d") << folder,
                                  cores),
                              folder, cores);
            }};
}

Tool bsdtar()
{
    return {QStringLiteral("bsdtar -xf"), QStringLiteral("bsdtar"), true,
            [](const Package &package, const QString &folder, const CoreSet &cores) {
                return synced(run({QStringLiteral("bsdtar"), QStringLiteral("-xf"), package.path,
                                   QStringLiteral("-C"), folder},
                                  cores),
                              folder, cores);
            }};
}

void settle(const QString &folder)
{
    QDir(folder).removeRecursively();
    ::sync();
}

int countFiles(const QString &folder)
{
    int files = 0;
    for (QDirIterator it(folder, QDir::Files | QDir::Hidden | QDir::System | QDir::NoSymLinks,
                         QDirIterator::Subdirectories);
         it.hasNext(); it.next())
        ++files;
    return files;
}

// Unpacks into `folder`, made empty first when `fresh`, and checks that every file is there.
Sample runOnce(const Tool &tool, const Package &package, const QString &folder,
               const CoreSet &cores, bool fresh)
{
    if (fresh) {
        settle(folder);
        QDir().mkpath(folder);
    }
    const Sample sample = tool.unpack(package, folder, cores);
    const int expected = tool.keepsFolders ? package.treeFiles : package.flatFiles;
    const int files = countFiles(folder);
    if (files != expected) {
        std::fprintf(stderr, "%s left %d files instead of %d\n", qPrintable(tool.name), files,
                     expected);
        std::exit(2);
    }
    return sample;
}

QString loadAverage()
{
    QFile file(QStringLiteral("/proc/loadavg"));
    if (!file.open(QIODevice::ReadOnly))
        return QStringLiteral("?");
    return QString::fromLatin1(file.readAll()).split(u' ').mid(0, 3).join(u' ');
}

struct Pairs
{
    Tool peer;
    std::vector<Sample> samples{};
    std::vector<double> ratios{}; // ours to the peer's, whole processes, pair by pair
};

struct CoreResult
{
    CoreSet cores;
    std::vector<Sample> ours{};
    std::vector<Pairs> peers{};
    QString load{}; // at the end
};

// `runs` pairs of ours with each peer, ours first in every other pair. A fresh case unpacks
// into one fresh empty folder each time; a re-run goes over a folder that the same tool
// unpacked before, so that nothing is newer.
CoreResult compare(const Tool &tool, const std::vector<Tool> &peers, const Package &package,
                   const QString &work, const CoreSet &cores, int runs, bool rerun)
{
    auto folderOf = [&](const Tool &t) -> QString {
        return work + (rerun ? QStringLiteral("/rerun-") + t.id : QStringLiteral("/out"));
    };
    auto once = [&](const Tool &t) {
        return runOnce(t, package, folderOf(t), cores, !rerun);
    };
    CoreResult result{cores};
    if (rerun)
        runOnce(tool, package, folderOf(tool), cores, true);
    for (const Tool &peer : peers) {
        if (rerun)
            runOnce(peer, package, folderOf(peer), cores, true);
        result.peers.push_back({peer});
    }
    for (int round = 0; round < runs; ++round) {
        if (peers.empty())
            result.ours.push_back(once(tool));
        for (size_t p = 0; p < peers.size(); ++p) {
            Pairs &pairs = result.peers[p];
            const bool oursFirst = (size_t(round) + p) % 2 == 0;
            const Sample first = once(oursFirst ? tool : pairs.peer);
            const Sample second = once(oursFirst ? pairs.peer : tool);
            const Sample &our = oursFirst ? first : second;
            const Sample &their = oursFirst ? second : first;
            result.ours.push_back(our);
            pairs.samples.push_back(their);
            pairs.ratios.push_back(our.seconds / their.seconds);
        }
    }
    settle(folderOf(tool));
    for (const Tool &peer : peers)
        settle(folderOf(peer));
    result.load = loadAverage();
    return result;
}

struct Spread
{
    double median = 0;
    double low = 0;
    double high = 0;
};

Spread spreadOf(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    const size_t n = values.size();
    if (n == 0)
        return {};
    return {n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2, values.front(),
            values.back()};
}

Spread spreadOf(const std::vector<Sample> &samples, double Sample::*field)
{
    std::vector<double> values;
    for (const Sample &sample : samples)
        values.push_back(sample.*field);
    return spreadOf(values);
}

double peakOf(const std::vector<Sample> &samples)
{
    double peak = 0;
    for (const Sample &sample : samples)
        peak = std::max(peak, sample.peakMegabytes);
    return peak;
}

int threadsOf(const std::vector<Sample> &samples)
{
    int threads = 0;
    for (const Sample &sample : samples)
        threads = std::max(threads, sample.threads);
    return threads;
}

QString secondsText(double seconds)
{
    return QString::number(seconds, 'f', seconds < 10 ? 3 : 1) + QStringLiteral(" s");
}

QString ratioText(const Spread &ratio)
{
    return QStringLiteral("%1 (%2–%3)")
        .arg(ratio.median, 0, 'f', 3)
        .arg(ratio.low, 0, 'f', 2)
        .arg(ratio.high, 0, 'f', 2);
}

// Median time (range), CPU time, peak memory; for ours also its time inside the process and
// the threads it started.
QString toolText(const QString &name, const std::vector<Sample> &samples, bool isOurs)
{
    const Spread seconds = spreadOf(samples, &Sample::seconds);
    QString text = QStringLiteral("%1 %2 (%3–%4)")
                       .arg(name, secondsText(seconds.median))
                       .arg(seconds.low, 0, 'f', 3)
                       .arg(seconds.high, 0, 'f', 3);
    if (isOurs)
        text += QStringLiteral(", in-process %1")
                    .arg(secondsText(spreadOf(samples, &Sample::inProcessSeconds).median));
    text += QStringLiteral(", CPU %1, %2 MB")
                .arg(secondsText(spreadOf(samples, &Sample::cpuSeconds).median))
                .arg(peakOf(samples), 0, 'f', 1);
    if (isOurs)
        text += QStringLiteral(", %1 thread%2")
                    .arg(threadsOf(samples))
                    .arg(threadsOf(samples) > 1 ? QStringLiteral("s") : QString());
    return text;
}

QString packageText(const Package &package)
{
    return QStringLiteral("%1 (%2 files, %3 MB, archive %4 MB)")
        .arg(package.label, QLocale(QLocale::English).toString(package.entries))
        .arg(double(package.bytes) / 1e6, 0, 'f', 1)
        .arg(double(package.archiveBytes) / 1e6, 0, 'f', 1);
}

void printResult(const QString &name, const CoreResult &result)
{
    QString line = QStringLiteral("%1, %2 (%3), load %4: %5")
                       .arg(name, result.cores.label, result.cores.cpus, result.load,
                            toolText(QStringLiteral("ours"), result.ours, true));
    for (const Pairs &pairs : result.peers) {
        line += QStringLiteral(" | %1; ours / %2 %3")
                    .arg(toolText(pairs.peer.name, pairs.samples, false), pairs.peer.id,
                         ratioText(spreadOf(pairs.ratios)));
    }
    std::printf("%s\n", qPrintable(line));
    std::fflush(stdout);
}

// "1", "2", "all (15)"
QString rowLabel(const CoreSet &cores)
{
    return cores.count == CPU_COUNT(&allowedCpus) ? QStringLiteral("all (%1)").arg(cores.count)
                                                  : QString::number(cores.count);
}

// The goals for a fresh unpack, ours to unzip and to bsdtar.
QString goalText(int cores, const Spread &toUnzip, const Spread &toBsdtar)
{
    const double unzipGoal = cores == 1 ? 0.70 : 0.40;
    const double bsdtarGoal = cores == 1 ? 1.00 : 0.70;
    const bool met = toUnzip.median <= unzipGoal && toBsdtar.median <= bsdtarGoal;
    return QStringLiteral("≤ %1 and ≤ %2: %3")
        .arg(unzipGoal, 0, 'f', 2)
        .arg(bsdtarGoal, 0, 'f', 2)
        .arg(met ? QStringLiteral("met") : QStringLiteral("missed"));
}

QString pairsText(int runs)
{
    return runs == 1 ? QStringLiteral("1 pair") : QStringLiteral("%1 pairs").arg(runs);
}

// The table that README quotes: a row per CPU set, the absolute medians, then the median
// pairwise ratios with their range. Expects the peers unzip and bsdtar, in that order.
void printTable(const Package &package, const std::vector<CoreResult> &results, int runs)
{
    std::printf("\nFresh unpack of %s; whole processes, each followed by `sync -f`; %s per "
                "peer and row: median (min–max)\n\n",
                qPrintable(packageText(package)), qPrintable(pairsText(runs)));
    std::printf(
        "| cores | ours | `%s` | `%s` | ours / `%s` | ours / `%s` | goal |\n",
        qPrintable(results[0].peers[0].peer.name), qPrintable(results[0].peers[1].peer.name),
        qPrintable(results[0].peers[0].peer.name), qPrintable(results[0].peers[1].peer.name));
    std::printf("|---|---|---|---|---|---|---|\n");
    for (const CoreResult &result : results) {
        const Spread toUnzip = spreadOf(result.peers[0].ratios);
        const Spread toBsdtar = spreadOf(result.peers[1].ratios);
        const QString row =
            QStringLiteral("| %1 | %2 (in-process %3), %4 threads, %5 MB | %6 | %7 | %8 | %9 | "
                           "%10 |")
                .arg(rowLabel(result.cores))
                .arg(secondsText(spreadOf(result.ours, &Sample::seconds).median))
                .arg(secondsText(spreadOf(result.ours, &Sample::inProcessSeconds).median))
                .arg(threadsOf(result.ours))
                .arg(peakOf(result.ours), 0, 'f', 1)
                .arg(secondsText(spreadOf(result.peers[0].samples, &Sample::seconds).median))
                .arg(secondsText(spreadOf(result.peers[1].samples, &Sample::seconds).median))
                .arg(ratioText(toUnzip), ratioText(toBsdtar),
                     goalText(result.cores.count, toUnzip, toBsdtar));
        std::printf("%s\n", qPrintable(row));
    }
    std::printf("\n");
    std::fflush(stdout);
}

// Time against cores, ours and each peer: medians with the range as error bars.
bool drawChart(const QString &file, const Package &package, const std::vector<CoreResult> &results,
               int runs)
{
    QTemporaryDir scratch;
    QFile data(scratch.filePath(QStringLiteral("times.dat")));
    if (!scratch.isValid() || !data.open(QIODevice::WriteOnly))
        return false;
    for (size_t row = 0; row < results.size(); ++row) {
        const CoreResult &result = results[row];
        QString line = QStringLiteral("%1 \"%2\"").arg(row).arg(rowLabel(result.cores));
        std::vector<const std::vector<Sample> *> series{&result.ours};
        for (const Pairs &pairs : result.peers)
            series.push_back(&pairs.samples);
        for (const std::vector<Sample> *samples : series) {
            const Spread seconds = spreadOf(*samples, &Sample::seconds);
            line += QStringLiteral(" %1 %2 %3")
                        .arg(seconds.median, 0, 'f', 4)
                        .arg(seconds.low, 0, 'f', 4)
                        .arg(seconds.high, 0, 'f', 4);
        }
        data.write(line.toUtf8() + '\n');
    }
    data.close();

    auto quoted = [](QString text) -> QString {
        return u'\'' + text.replace(u'\'', QStringLiteral("''")) + u'\'';
    };
    QStringList script{
        QStringLiteral("set terminal pngcairo size 720,440 font 'DejaVu Sans,10'"),
        QStringLiteral("set output %1").arg(quoted(QFileInfo(file).absoluteFilePath())),
        QStringLiteral("set title \"Fresh unpack of %1 files, %2 MB: whole process with sync -f"
                       "\\nmedian and range of %3 per peer (lower is better)\"")
            .arg(QLocale(QLocale::English).toString(package.entries))
            .arg(double(package.bytes) / 1e6, 0, 'f', 0)
            .arg(pairsText(runs)),
        QStringLiteral("set xlabel 'cores the processes may use'"),
        QStringLiteral("set ylabel 'seconds'"),
        QStringLiteral("set xrange [-0.3:%1]").arg(double(results.size()) - 0.7),
        QStringLiteral("set yrange [0:*]"),
        QStringLiteral("set grid ytics"),
        QStringLiteral("set key below"),
        QStringLiteral("set bars small"),
    };
    QStringList plots;
    std::vector<QString> titles{QStringLiteral("ours")};
    for (const Pairs &pairs : results[0].peers)
        titles.push_back(pairs.peer.name);
    const char *colors[] = {"#c0392b", "#2471a3", "#7d8c8d"};
    for (size_t s = 0; s < titles.size(); ++s) {
        const int column = 3 + int(s) * 3;
        plots.append(QStringLiteral("%1 using 1:%2:%3:%4%5 with yerrorlines lw %6 pt 7 ps 1.2 "
                                    "lc rgb '%7' title %8")
                         .arg(s == 0 ? quoted(data.fileName()) : QStringLiteral("''"))
                         .arg(column)
                         .arg(column + 1)
                         .arg(column + 2)
                         .arg(s == 0 ? QStringLiteral(":xtic(2)") : QString())
                         .arg(s == 0 ? 3 : 2)
                         .arg(QLatin1String(colors[s % 3]))
                         .arg(quoted(titles[s])));
    }
    script.append(QStringLiteral("plot ") + plots.join(QStringLiteral(", ")));
    QFile scriptFile(scratch.filePath(QStringLiteral("chart.gp")));
    if (!scriptFile.open(QIODevice::WriteOnly))
        return false;
    scriptFile.write(script.join(u'\n').toUtf8() + '\n');
    scriptFile.close();
    return QProcess::execute(QStringLiteral("gnuplot"), {scriptFile.fileName()}) == 0;
}

// Ours alone: its figures and throughput, then `note`.
void printAlone(const QString &name, const Package &package, const CoreResult &result,
                const QString &note)
{
    const double seconds = spreadOf(result.ours, &Sample::seconds).median;
    QString line = QStringLiteral("%1 %2, %3, load %4: %5; %6 MB/s, %7 files/s")
                       .arg(name, packageText(package), result.cores.label, result.load,
                            toolText(QStringLiteral("ours"), result.ours, true))
                       .arg(double(package.bytes) / 1e6 / seconds, 0, 'f', 1)
                       .arg(double(package.entries) / seconds, 0, 'f', 0);
    if (!note.isEmpty())
        line += QStringLiteral("; ") + note;
    std::printf("%s\n", qPrintable(line));
    std::fflush(stdout);
}

QString memoryGoalText(const QString &what, double peak)
{
    return QStringLiteral("peak memory %1 MB (≤ 32 MB %2: %3)")
        .arg(peak, 0, 'f', 1)
        .arg(what, peak <= 32 ? QStringLiteral("met") : QStringLiteral("missed"));
}

int usage()
{
    std::fprintf(stderr, "usage: zip_benchmark [--runs N] [--dir FOLDER] [--zip FILE] [--quick] "
                         "[--table] [--entries-1m] [--chart FILE.png]\n");
    return 2;
}

} // namespace

int main(int argc, char **argv)
{
    QStringList args;
    for (int i = 1; i < argc; ++i)
        args.append(QString::fromLocal8Bit(argv[i]));
    if (args.size() == 4 && args[0] == u"--extract")
        return extractOnce(args[1], args[2], args[3]);

    self = QFileInfo(QString::fromLocal8Bit(argv[0])).absoluteFilePath();
    int runs = 5;
    QString work = QDir::current().filePath(QStringLiteral("bench-work"));
    QString given;
    QString chart;
    bool quick = false;
    bool table = false;
    bool million = false;
    for (qsizetype i = 0; i < args.size(); ++i) {
        const bool hasValue = i + 1 < args.size();
        if (args[i] == u"--runs" && hasValue)
            runs = std::max(1, args[++i].toInt());
        else if (args[i] == u"--dir" && hasValue)
            work = args[++i];
        else if (args[i] == u"--zip" && hasValue)
            given = QFileInfo(args[++i]).absoluteFilePath();
        else if (args[i] == u"--chart" && hasValue)
            chart = args[++i];
        else if (args[i] == u"--quick")
            quick = true;
        else if (args[i] == u"--table")
            table = true;
        else if (args[i] == u"--entries-1m")
            million = true;
        else
            return usage();
    }
    // --table and --entries-1m each pick one case; without either, the whole run.
    const bool whole = !table && !million;
    const bool fresh = whole || table;
    if (!chart.isEmpty() && !fresh)
        return usage();
    if (!chart.isEmpty() && QStandardPaths::findExecutable(QStringLiteral("gnuplot")).isEmpty()) {
        std::fprintf(stderr, "--chart needs gnuplot (Debian's gnuplot-nox)\n");
        return 2;
    }
    if (sched_getaffinity(0, sizeof allowedCpus, &allowedCpus) != 0) {
        std::perror("sched_getaffinity");
        return 2;
    }
    QDir().mkpath(work);
    work = QFileInfo(work).absoluteFilePath();
    const std::vector<CoreSet> cores = coreSets();
    const CoreSet &allCores = cores.back();
    std::printf("%d runs; %s; load average %s at the start. Times are whole processes, each "
                "followed by `sync -f` of its folder; ours also in-process, from setting the "
                "archive's name to the end of the extract. Memory is the largest peak resident "
                "set of a run; threads the most that ours ran at once, its main thread included.\n",
                runs, qPrintable(allCores.label), qPrintable(loadAverage()));
    std::fflush(stdout);

    if (fresh) {
        const Package reference =
            given.isEmpty() ? makeReference(work, 1) : describe(given, QFileInfo(given).fileName());
        if (reference.entries == 0) {
            std::fprintf(stderr, "%s holds no files\n", qPrintable(reference.path));
            return 2;
        }
        std::vector<CoreResult> results;
        for (const CoreSet &set : cores) {
            results.push_back(
                compare(ours(), {unzip(false), bsdtar()}, reference, work, set, runs, false));
            printResult(QStringLiteral("fresh ") + packageText(reference), results.back());
        }
        printTable(reference, results, runs);
        if (!chart.isEmpty()) {
            if (!drawChart(chart, reference, results, runs)) {
                std::fprintf(stderr, "could not draw %s\n", qPrintable(chart));
                return 2;
            }
            std::printf("chart: %s\n", qPrintable(chart));
        }
        if (whole) {
            for (const CoreSet &set : cores) {
                printResult(QStringLiteral("re-run ") + packageText(reference) +
                                QStringLiteral(" over an up-to-date folder"),
                            compare(ours(), {unzip(true)}, reference, work, set, runs, true));
            }
        }
    }
    if (whole && given.isEmpty()) {
        for (const double scale : quick ? std::vector{0.25, 1.0} : std::vector{0.25, 1.0, 4.0}) {
            const Package package = makeReference(work, scale);
            const CoreResult result = compare(ours(), {}, package, work, allCores, runs, false);
            printAlone(QStringLiteral("growth"), package, result,
                       scale == 4.0 ? memoryGoalText(QStringLiteral("at 20,000 entries"),
                                                     peakOf(result.ours))
                                    : QString());
        }
        if (!quick) {
            // A single large entry is one thread's work, whatever the cores: this case is about
            // memory.
            const Package big = makeBigEntry(work);
            const CoreResult result =
                compare(ours(), {unzip(false), bsdtar()}, big, work, allCores, runs, false);
            printResult(QStringLiteral("big entry ") + packageText(big), result);
            std::printf("big entry: ours %s\n",
                        qPrintable(memoryGoalText(QStringLiteral("with a 1 GiB entry"),
                                                  peakOf(result.ours))));
        }
    }
    if (million || (whole && !quick && given.isEmpty())) {
        // A slow case (minutes): run once.
        const Package package = makeMillionEntries(work);
        const CoreResult result = compare(ours(), {}, package, work, allCores, 1, false);
        printAlone(QStringLiteral("one run of"), package, result,
                   QStringLiteral("peak memory over entries: %1 bytes per entry")
                       .arg(peakOf(result.ours) * 1024 * 1024 / package.entries, 0, 'f', 0));
    }
    return 0;
}
