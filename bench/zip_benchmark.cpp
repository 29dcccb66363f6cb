// Times the archive component's extract against Info-ZIP unzip and bsdtar, side by side and
// alternating, and prints one line per case with the medians, peak memory and the ratios.
//
//   zip_benchmark [--runs N] [--dir FOLDER] [--zip FILE] [--quick]
//
// Without --zip it makes the reference package with a seeded generator: about 5,000 files
// and 190 MB of web text that deflates 3 to 5 times, incompressible pictures and two large
// files. --quick leaves out the four-times package and the package with a 1 GiB entry.

#include "archive/ZipExtractor.h"
#include "core/OperatorWindow.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QStringList>

#include <archive.h>
#include <archive_entry.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <functional>
#include <thread>
#include <vector>

#include <spawn.h>
#include <sys/wait.h>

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

// Writes to `timeFile` how long setting the name and extracting took: the tool's own cost,
// in a process that has started already.
int extractOnce(const QString &zip, const QString &folder, int workers, const QString &timeFile)
{
    ConsoleWindow window;
    ZipExtractor extractor(window);
    extractor.setExtrOptions(ExtrOption::ExtrOverWrite | ExtrOption::ExtrUpdate);
    extractor.setWorkerCount(workers);
    const auto start = std::chrono::steady_clock::now();
    extractor.setZipFileName(zip);
    extractor.setExtrBaseDir(folder);
    const bool complete = extractor.Extract().complete;
    const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start;
    QFile out(timeFile);
    if (!out.open(QIODevice::WriteOnly))
        return 1;
    out.write(QByteArray::number(elapsed.count(), 'f', 6));
    return complete ? 0 : 1;
}

// ---- the reference package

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
        m_bytes += size;
    }

    int count() const { return m_count; }
    qint64 bytes() const { return m_bytes; }

private:
    archive *m_writer;
    int m_count = 0;
    qint64 m_bytes = 0;
};

struct Package
{
    QString path;
    QString label;
    int files = 0;
    qint64 bytes = 0;
};

Package describe(const QString &path, const QString &label)
{
    Package package{path, label};
    archive *reader = archive_read_new();
    archive_read_support_format_zip_seekable(reader);
    archive_read_open_filename(reader, QFile::encodeName(path).constData(), 1 << 16);
    archive_entry *entry = nullptr;
    while (archive_read_next_header(reader, &entry) == ARCHIVE_OK) {
        if (archive_entry_filetype(entry) == AE_IFREG) {
            ++package.files;
            package.bytes += archive_entry_size(entry);
        }
    }
    archive_read_free(reader);
    return package;
}

// The reference mix, its file counts and large sizes times `scale`.
Package makeReference(const QString &folder, double scale)
{
    const QString path = folder + QStringLiteral("/reference-x%1.zip").arg(scale);
    const QString label = QStringLiteral("x%1").arg(scale);
    if (QFileInfo::exists(path))
        return describe(path, label);
    std::fprintf(stderr, "making %s\n", qPrintable(path));
    QRandomGenerator random(20240301);
    TextMaker text(42);
    {
        PackageWriter writer(path + QStringLiteral(".part"));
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
    }
    QFile::rename(path + QStringLiteral(".part"), path);
    return describe(path, label);
}

// A few small files and one of 1 GiB, whose contents deflate like text.
Package makeBigEntry(const QString &folder)
{
    const QString path = folder + QStringLiteral("/big-entry.zip");
    if (!QFileInfo::exists(path)) {
        std::fprintf(stderr, "making %s\n", qPrintable(path));
        TextMaker text(7);
        {
            PackageWriter writer(path + QStringLiteral(".part"));
            for (int i = 0; i < 20; ++i)
                writer.add("small" + QByteArray::number(i) + ".html", 20000,
                           [&](qint64 n) { return text.make(n); });
            writer.add("huge.bin", qint64(1) << 30, [&](qint64 n) { return text.make(n); });
        }
        QFile::rename(path + QStringLiteral(".part"), path);
    }
    return describe(path, QStringLiteral("1 GiB entry"));
}

// ---- measuring

struct Sample
{
    double seconds = 0;
    double peakMegabytes = 0;
    double processSeconds = 0; // from start to end of all processes run
};

// The high-water mark of a running process's own memory. wait4() cannot tell it: on Linux a
// spawned child's count starts from the parent's.
double peakMegabytesOf(pid_t pid)
{
    QFile status(QStringLiteral("/proc/%1/status").arg(pid));
    if (!status.open(QIODevice::ReadOnly))
        return 0;
    for (const QByteArray &line : status.readAll().split('\n')) {
        if (line.startsWith("VmHWM:"))
            return line.mid(6).trimmed().split(' ').first().toDouble() / 1024.0;
    }
    return 0;
}

// Runs one command to its end, watching its peak memory every millisecond.
Sample run(const QStringList &command)
{
    std::vector<QByteArray> storage;
    std::vector<char *> argv;
    for (const QString &part : command)
        storage.push_back(QFile::encodeName(part));
    for (QByteArray &part : storage)
        argv.push_back(part.data());
    argv.push_back(nullptr);
    const auto start = std::chrono::steady_clock::now();
    pid_t pid = 0;
    if (posix_spawnp(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) {
        std::fprintf(stderr, "cannot run %s\n", argv[0]);
        std::exit(2);
    }
    int status = 0;
    double peak = 0;
    while (waitpid(pid, &status, WNOHANG) == 0) {
        peak = std::max(peak, peakMegabytesOf(pid));
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start;
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        std::fprintf(stderr, "failed: %s\n", qPrintable(command.join(u' ')));
        std::exit(2);
    }
    return {elapsed.count(), peak, elapsed.count()};
}

Sample operator+(Sample a, Sample b)
{
    return {a.seconds + b.seconds, std::max(a.peakMegabytes, b.peakMegabytes),
            a.processSeconds + b.processSeconds};
}

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    const size_t n = values.size();
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

struct Tool
{
    QString name;
    // Unpacks into an empty or up-to-date folder; the folder is made empty before when fresh.
    std::function<Sample(const Package &, const QString &folder)> unpack;
    std::vector<double> seconds{};
    std::vector<double> peaks{};
    std::vector<double> processSeconds{};

    void add(const Sample &sample)
    {
        seconds.push_back(sample.seconds);
        peaks.push_back(sample.peakMegabytes);
        processSeconds.push_back(sample.processSeconds);
    }
};

QString self;

Tool ours(int workers = 0, const QString &name = QStringLiteral("ours"))
{
    return {name, [workers](const Package &p, const QString &folder) {
                const QString timeFile = folder + QStringLiteral(".time");
                Sample sample = run({self, QStringLiteral("--extract"), p.path, folder,
                                     QString::number(workers), timeFile});
                QFile reported(timeFile);
                reported.open(QIODevice::ReadOnly);
                sample.seconds = reported.readAll().toDouble();
                reported.remove();
                return sample;
            }};
}

Tool unzip(bool update)
{
    return {update ? QStringLiteral("unzip -u") : QStringLiteral("unzip"),
            [update](const Package &p, const QString &folder) {
                QStringList command{QStringLiteral("unzip"), QStringLiteral("-o"),
                                    QStringLiteral("-j"), QStringLiteral("-q")};
                if (update)
                    command.insert(1, QStringLiteral("-u"));
                const Sample unpacked = run(command << p.path << QStringLiteral("-d") << folder);
                return update
                           ? unpacked
                           : unpacked + run({QStringLiteral("sync"), QStringLiteral("-f"), folder});
            }};
}

Tool bsdtar()
{
    return {QStringLiteral("bsdtar"), [](const Package &p, const QString &folder) {
                return run({QStringLiteral("bsdtar"), QStringLiteral("-xf"), p.path,
                            QStringLiteral("-C"), folder}) +
                       run({QStringLiteral("sync"), QStringLiteral("-f"), folder});
            }};
}

void settle(const QString &folder)
{
    QDir(folder).removeRecursively();
    run({QStringLiteral("sync")});
}

// Every tool once per round, in an order that turns each round, each into a fresh folder.
void measureFresh(std::vector<Tool> &tools, const Package &package, const QString &work, int runs)
{
    for (int round = 0; round < runs; ++round) {
        for (size_t i = 0; i < tools.size(); ++i) {
            Tool &tool = tools[(i + size_t(round)) % tools.size()];
            const QString folder = work + QStringLiteral("/out");
            settle(folder);
            QDir().mkpath(folder);
            const Sample sample = tool.unpack(package, folder);
            const int files = int(QDir(folder).entryList(QDir::Files).size());
            if (files != package.files) {
                std::fprintf(stderr, "%s left %d files instead of %d\n", qPrintable(tool.name),
                             files, package.files);
                std::exit(2);
            }
            tool.add(sample);
        }
    }
    settle(work + QStringLiteral("/out"));
}

// Each tool over a folder it unpacked itself before, so nothing is newer.
void measureRerun(std::vector<Tool> &tools, const std::vector<Tool> &makers, const Package &package,
                  const QString &work, int runs)
{
    for (size_t i = 0; i < tools.size(); ++i) {
        const QString folder = work + QStringLiteral("/rerun") + QString::number(i);
        settle(folder);
        QDir().mkpath(folder);
        makers[i].unpack(package, folder);
    }
    for (int round = 0; round < runs; ++round) {
        for (size_t i = 0; i < tools.size(); ++i) {
            const size_t t = (i + size_t(round)) % tools.size();
            const Sample sample =
                tools[t].unpack(package, work + QStringLiteral("/rerun") + QString::number(t));
            tools[t].add(sample);
        }
    }
    for (size_t i = 0; i < tools.size(); ++i)
        settle(work + QStringLiteral("/rerun") + QString::number(i));
}

QString summary(const Tool &tool)
{
    QString text = QStringLiteral("%1 %2 s").arg(tool.name).arg(median(tool.seconds), 0, 'f', 3);
    const double process = median(tool.processSeconds);
    if (process > median(tool.seconds) + 0.0005)
        text += QStringLiteral(" (process %1 s)").arg(process, 0, 'f', 3);
    return text + QStringLiteral(" %1 MB").arg(
                      *std::max_element(tool.peaks.begin(), tool.peaks.end()), 0, 'f', 1);
}

// Our median first, then each peer's with the ratio of ours to it and its target.
void printCase(const QString &name, const Package &package, const std::vector<Tool> &tools,
               const std::vector<double> &targets)
{
    QString line = QStringLiteral("%1 %2 (%3 files, %4 MB): %5")
                       .arg(name, package.label)
                       .arg(package.files)
                       .arg(double(package.bytes) / 1e6, 0, 'f', 1)
                       .arg(summary(tools[0]));
    for (size_t i = 1; i < tools.size(); ++i) {
        const double ratio = median(tools[0].seconds) / median(tools[i].seconds);
        line += QStringLiteral(" | %1, ratio %2").arg(summary(tools[i])).arg(ratio, 0, 'f', 2);
        if (i - 1 < targets.size())
            line += QStringLiteral(" (target <= %1: %2)")
                        .arg(targets[i - 1])
                        .arg(ratio <= targets[i - 1] ? QStringLiteral("met")
                                                     : QStringLiteral("MISSED"));
    }
    std::printf("%s\n", qPrintable(line));
    std::fflush(stdout);
}

} // namespace

int main(int argc, char **argv)
{
    QStringList args;
    for (int i = 1; i < argc; ++i)
        args.append(QString::fromLocal8Bit(argv[i]));
    if (args.size() == 5 && args[0] == u"--extract")
        return extractOnce(args[1], args[2], args[3].toInt(), args[4]);

    self = QFileInfo(QString::fromLocal8Bit(argv[0])).absoluteFilePath();
    int runs = 5;
    QString work = QDir::current().filePath(QStringLiteral("bench-work"));
    QString given;
    bool quick = false;
    for (qsizetype i = 0; i < args.size(); ++i) {
        if (args[i] == u"--runs" && i + 1 < args.size())
            runs = std::max(1, args[++i].toInt());
        else if (args[i] == u"--dir" && i + 1 < args.size())
            work = args[++i];
        else if (args[i] == u"--zip" && i + 1 < args.size())
            given = args[++i];
        else if (args[i] == u"--quick")
            quick = true;
        else {
            std::fprintf(stderr, "usage: zip_benchmark [--runs N] [--dir FOLDER] [--zip FILE] "
                                 "[--quick]\n");
            return 2;
        }
    }
    QDir().mkpath(work);
    work = QFileInfo(work).absoluteFilePath();
    const Package reference = given.isEmpty() ? makeReference(work, 1)
                                              : describe(QFileInfo(given).absoluteFilePath(),
                                                         QFileInfo(given).fileName());
    std::printf("%d runs each, medians; ours is timed inside its process, from setting the "
                "archive's name to the end of the extract, the whole process beside it; memory "
                "is the largest peak resident set of a run\n",
                runs);

    std::vector<Tool> fresh{ours(), unzip(false), bsdtar()};
    measureFresh(fresh, reference, work, runs);
    printCase(QStringLiteral("fresh"), reference, fresh, {0.4, 0.7});

    std::vector<Tool> rerun{ours(), unzip(true)};
    measureRerun(rerun, {ours(), unzip(false)}, reference, work, runs);
    printCase(QStringLiteral("rerun"), reference, rerun, {1.5});

    std::vector<Tool> threads;
    for (const int n : {1, 2, 4, 8})
        threads.push_back(ours(
            n, QStringLiteral("%1 thread%2").arg(n).arg(n > 1 ? QStringLiteral("s") : QString())));
    measureFresh(threads, reference, work, runs);
    printCase(QStringLiteral("threads (ratio: time with 1 to time with N)"), reference, threads,
              {});

    if (given.isEmpty()) {
        for (const double scale : quick ? std::vector{0.25, 1.0} : std::vector{0.25, 1.0, 4.0}) {
            const Package package = makeReference(work, scale);
            std::vector<Tool> scaled{ours()};
            measureFresh(scaled, package, work, runs);
            const double seconds = median(scaled[0].seconds);
            std::printf("scale %s (%d files, %.1f MB): ours %.3f s, %.0f MB/s, %.0f files/s, "
                        "%.1f MB peak\n",
                        qPrintable(package.label), package.files, double(package.bytes) / 1e6,
                        seconds, double(package.bytes) / 1e6 / seconds, package.files / seconds,
                        *std::max_element(scaled[0].peaks.begin(), scaled[0].peaks.end()));
            std::fflush(stdout);
        }
    }
    if (!quick) {
        const Package big = makeBigEntry(work);
        std::vector<Tool> tools{ours(), unzip(false), bsdtar()};
        measureFresh(tools, big, work, runs);
        printCase(QStringLiteral("big entry"), big, tools, {});
        const double peak = *std::max_element(tools[0].peaks.begin(), tools[0].peaks.end());
        std::printf("big entry: our peak memory %.1f MB (target <= 32 MB: %s)\n", peak,
                    peak <= 32 ? "met" : "MISSED");
    }
    return 0;
}
