// Times the archive component's extract against Info-ZIP unzip, bsdtar and a plain copy of the
// unpacked tree, and prints the table that docs/performance.md quotes.
//
//   zip_benchmark [--runs N] [--dir FOLDER] [--zip FILE] [--quick] [--table] [--entries-1m]
//                 [--chart FILE.png]
//
// The packages are made by Packages, run and timed by Measuring, and printed by Report.

#include "Measuring.h"
#include "Packages.h"
#include "Report.h"

#include "archive/ZipExtractor.h"

#include "RecordingOperatorWindow.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>
#include <QStringList>

#include <chrono>
#include <cstdio>

using namespace Qt::StringLiterals;

namespace {

double peakMegabytes()
{
    QFile status(u"/proc/self/status"_s);
    if (!status.open(QIODevice::ReadOnly))
        return 0;
    for (const QByteArray &line : status.readAll().split('\n')) {
        if (line.startsWith("VmHWM:"))
            return line.mid(6).trimmed().split(' ').first().toDouble() / 1024.0;
    }
    return 0;
}

// Extracts with the tool's production options and the thread count it picks itself, with
// nobody to answer: its boxes go to stderr. Writes to `reportFile` how long setting the name
// and extracting took, the tool's own cost in a process that has started already, and the
// process's peak memory, read at its end.
int extractOnce(const QString &zip, const QString &folder, const QString &reportFile)
{
    RecordingOperatorWindow window;
    window.onMessage = [](const QString &text) {
        std::fprintf(stderr, "%s\n", qPrintable(text));
    };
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
              QByteArray::number(peakMegabytes(), 'f', 2));
    return complete ? 0 : 1;
}

struct Options
{
    int runs = 9;
    QString work = QDir::current().filePath(u"bench-work"_s);
    QString given;
    QString chart;
    bool quick = false;
    bool table = false;
    bool million = false;
};

int usage()
{
    std::fprintf(stderr, "usage: zip_benchmark [--runs N] [--dir FOLDER] [--zip FILE] [--quick] "
                         "[--table] [--entries-1m] [--chart FILE.png]\n");
    return 2;
}

bool parse(const QStringList &args, Options &options)
{
    for (qsizetype i = 0; i < args.size(); ++i) {
        const bool hasValue = i + 1 < args.size();
        if (args[i] == u"--runs" && hasValue)
            options.runs = std::max(1, args[++i].toInt());
        else if (args[i] == u"--dir" && hasValue)
            options.work = args[++i];
        else if (args[i] == u"--zip" && hasValue)
            options.given = QFileInfo(args[++i]).absoluteFilePath();
        else if (args[i] == u"--chart" && hasValue)
            options.chart = args[++i];
        else if (args[i] == u"--quick")
            options.quick = true;
        else if (args[i] == u"--table")
            options.table = true;
        else if (args[i] == u"--entries-1m")
            options.million = true;
        else
            return false;
    }
    return true;
}

// Ours against unzip, bsdtar and the copy of the tree it leaves, on `cores`.
Row againstPeers(const Package &package, const Options &options, const CoreSet &cores)
{
    const QString tree = options.work + u"/tree"_s;
    Measuring::makeTree(package, tree);
    Row row =
        Measuring::compare({Measuring::unzip(false), Measuring::bsdtar(), Measuring::copyOf(tree)},
                           package, options.work, cores, options.runs, false);
    Measuring::removeTree(tree);
    Report::printRow(u"fresh "_s + Report::packageText(package), row);
    return row;
}

// The release package fresh on every set of cores, and the large entries on two; with the
// chart of the first.
bool runTable(const Options &options, const std::vector<CoreSet> &cores,
              std::vector<TableRow> &table)
{
    const Package release =
        options.given.isEmpty()
            ? Packages::reference(options.work, 1)
            : Packages::describe(options.given, QFileInfo(options.given).fileName());
    if (release.entries == 0) {
        std::fprintf(stderr, "%s holds no files\n", qPrintable(release.path));
        return false;
    }
    std::vector<Row> releaseRows;
    for (const CoreSet &set : cores) {
        releaseRows.push_back(againstPeers(release, options, set));
        // The copy limit's goals are for small servers.
        std::vector<Goal> goals;
        if (set.count <= 2)
            goals.push_back({u"copy"_s, set.count == 1 ? 1.40 : 1.15});
        table.push_back({u"%1 files, %2 MB"_s.arg(release.entries).arg(release.bytes / 1'000'000),
                         releaseRows.back(), goals});
    }
    if (!options.chart.isEmpty()) {
        if (!Report::drawChart(options.chart, release, releaseRows, options.runs)) {
            std::fprintf(stderr, "could not draw %s\n", qPrintable(options.chart));
            return false;
        }
        std::printf("chart: %s\n", qPrintable(options.chart));
    }
    if (!options.given.isEmpty() || options.quick)
        return true;
    const CoreSet &two = cores.size() > 2 ? cores[1] : cores.back();
    for (const bool deflated : {true, false}) {
        const Package big = Packages::bigEntry(options.work, deflated);
        table.push_back({deflated ? u"one 1 GiB entry, deflated"_s : u"one 1 GiB entry, stored"_s,
                         againstPeers(big, options, two),
                         {deflated ? Goal{u"bsdtar"_s, 0.70} : Goal{u"copy"_s, 1.50}}});
    }
    return true;
}

// Over a folder it left, on each set of cores; then ours alone at three sizes.
void runRest(const Options &options, const std::vector<CoreSet> &cores)
{
    const Package release =
        options.given.isEmpty()
            ? Packages::reference(options.work, 1)
            : Packages::describe(options.given, QFileInfo(options.given).fileName());
    for (const CoreSet &set : cores)
        Report::printRow(u"re-run "_s + Report::packageText(release) +
                             u" over an up-to-date folder"_s,
                         Measuring::compare({Measuring::unzip(true)}, release, options.work, set,
                                            options.runs, true));
    if (!options.given.isEmpty())
        return;
    for (const double scale :
         options.quick ? std::vector{0.25, 1.0} : std::vector{0.25, 1.0, 4.0}) {
        const Package package = Packages::reference(options.work, scale);
        const Row row =
            Measuring::compare({}, package, options.work, cores.back(), options.runs, false);
        Report::printAlone(u"growth"_s, package, row,
                           scale == 4.0 ? Report::memoryGoalText(u"at 20,000 entries"_s,
                                                                 Measuring::peakOf(row.ours))
                                        : QString());
    }
}

void runMillion(const Options &options, const CoreSet &allCores)
{
    // A slow case (minutes): run once.
    const Package package = Packages::millionEntries(options.work);
    const Row row = Measuring::compare({}, package, options.work, allCores, 1, false);
    Report::printAlone(u"one run of"_s, package, row,
                       u"peak memory over entries: %1 bytes per entry"_s.arg(
                           Measuring::peakOf(row.ours) * 1024 * 1024 / package.entries, 0, 'f', 0));
}

} // namespace

int main(int argc, char **argv)
{
    QStringList args;
    for (int i = 1; i < argc; ++i)
        args.append(QString::fromLocal8Bit(argv[i]));
    if (args.size() == 4 && args[0] == u"--extract")
        return extractOnce(args[1], args[2], args[3]);

    Options options;
    if (!parse(args, options))
        return usage();
    // --table and --entries-1m each pick one part; without either, the whole run.
    const bool whole = !options.table && !options.million;
    if (!options.chart.isEmpty() && !(whole || options.table))
        return usage();
    if (!options.chart.isEmpty() && QStandardPaths::findExecutable(u"gnuplot"_s).isEmpty()) {
        std::fprintf(stderr, "--chart needs gnuplot (Debian's gnuplot-nox)\n");
        return 2;
    }
    if (!Measuring::setUp(QFileInfo(QString::fromLocal8Bit(argv[0])).absoluteFilePath()))
        return 2;
    QDir().mkpath(options.work);
    options.work = QFileInfo(options.work).absoluteFilePath();
    const std::vector<CoreSet> cores = Measuring::coreSets();
    std::printf("%d pairs; %s (%s); load average %s at the start. Times are whole processes, "
                "each followed by `sync -f` of its folder; ours also in-process, from setting the "
                "archive's name to the end of the extract. Memory is the largest peak resident "
                "set of a run; threads the most that ours ran at once, its main thread included, "
                "watched from CPUs outside the row's.\n",
                options.runs, qPrintable(cores.back().label), qPrintable(cores.back().cpus),
                qPrintable(Measuring::loadAverage()));
    std::fflush(stdout);

    if (whole || options.table) {
        std::vector<TableRow> table;
        if (!runTable(options, cores, table))
            return 2;
        Report::printTable(table, options.runs);
    }
    if (whole)
        runRest(options, cores);
    if (options.million || (whole && !options.quick && options.given.isEmpty()))
        runMillion(options, cores.back());
    return 0;
}
