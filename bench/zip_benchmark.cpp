// Times the archive component's extract against Info-ZIP unzip, bsdtar and a plain copy of the
// unpacked tree, and prints the table that docs/performance.md quotes.
//
//   zip_benchmark [--runs N] [--dir FOLDER] [--zip FILE] [--quick] [--table] [--entries-1m]
//                 [--chart FILE.png] [--windows LAUNCHER [--windows-before LAUNCHER]]
//                 [--smoke]
//
// The packages are made by Packages, run and timed by Measuring, and printed by Report; the
// processes timed run Unpacking. With --windows the table's rows also time the Windows build
// under Wine against this one, and a Windows program's copy of the tree against `cp -r`;
// --windows-before adds another Windows build to those rows, one made before a change.

#include "Measuring.h"
#include "Packages.h"
#include "Report.h"
#include "Unpacking.h"

#include "archive/EntryStream.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLocale>
#include <QStandardPaths>
#include <QStringList>

#include <chrono>
#include <cstdio>

using namespace Qt::StringLiterals;

namespace {

struct Options
{
    int runs = 9;
    QString work = QDir::current().filePath(u"bench-work"_s);
    QString given;
    QString chart;
    QString windows;       // the Windows build's launcher
    QString windowsBefore; // another Windows build's
    bool quick = false;
    bool smoke = false;
    bool table = false;
    bool million = false;
};

int usage()
{
    std::fprintf(stderr, "usage: zip_benchmark [--runs N] [--dir FOLDER] [--zip FILE] [--quick] "
                         "[--table] [--entries-1m] [--chart FILE.png] [--windows LAUNCHER "
                         "[--windows-before LAUNCHER]] [--smoke]\n");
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
        else if (args[i] == u"--windows" && hasValue)
            options.windows = QFileInfo(args[++i]).absoluteFilePath();
        else if (args[i] == u"--windows-before" && hasValue)
            options.windowsBefore = QFileInfo(args[++i]).absoluteFilePath();
        else if (args[i] == u"--smoke")
            options.smoke = true;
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

// Ours against unzip, bsdtar and the copy of the tree it leaves, on `cores`; with the Windows
// build, then ours under Wine against ours and a Windows copy against `cp -r`, in `wine`.
Row againstPeers(const Package &package, const Options &options, const CoreSet &cores,
                 std::vector<WineRow> &wine, const QString &label)
{
    const QString tree = options.work + u"/tree"_s;
    Measuring::makeTree(package, tree);
    const QString name = u"fresh "_s + Report::packageText(package);
    Row row = Measuring::compare(
        Measuring::ours(), {Measuring::unzip(false), Measuring::bsdtar(), Measuring::copyOf(tree)},
        package, options.work, cores, options.runs, false);
    Report::printRow(name, row);
    if (!options.windows.isEmpty()) {
        std::vector<Tool> against{Measuring::ours()};
        if (!options.windowsBefore.isEmpty())
            against.push_back(Measuring::oursUnderWine(options.windowsBefore,
                                                       u"before, under Wine"_s, u"before"_s));
        WineRow under{label,
                      Measuring::compare(Measuring::oursUnderWine(options.windows,
                                                                  u"ours under Wine"_s, u"wine"_s),
                                         against, package, options.work, cores, options.runs,
                                         false),
                      Measuring::compare(Measuring::copyUnderWine(options.windows, tree),
                                         {Measuring::copyOf(tree)}, package, options.work, cores,
                                         options.runs, false)};
        Report::printRow(name, under.ours);
        Report::printRow(name, under.copy);
        wine.push_back(under);
    }
    Measuring::removeTree(tree);
    return row;
}

// The release package fresh on every set of cores, and the large entries on two; with the
// chart of the first.
bool runTable(const Options &options, const std::vector<CoreSet> &cores,
              std::vector<TableRow> &table, std::vector<WineRow> &wine)
{
    const Package release =
        options.given.isEmpty()
            ? Packages::reference(options.work, options.smoke ? 0.05 : 1)
            : Packages::describe(options.given, QFileInfo(options.given).fileName());
    if (release.entries == 0) {
        std::fprintf(stderr, "%s holds no files\n", qPrintable(release.path));
        return false;
    }
    const QString releaseLabel =
        u"%1 files, %2 MB"_s.arg(QLocale(QLocale::English).toString(release.entries))
            .arg(release.bytes / 1'000'000);
    std::vector<Row> releaseRows;
    for (const CoreSet &set : cores) {
        releaseRows.push_back(againstPeers(release, options, set, wine, releaseLabel));
        // The copy limit's goals are for small servers.
        std::vector<Goal> goals;
        if (set.count <= 2)
            goals.push_back({u"copy"_s, set.count == 1 ? 1.30 : 1.00});
        table.push_back({releaseLabel, releaseRows.back(), goals});
    }
    if (!options.chart.isEmpty()) {
        if (!Report::drawChart(options.chart, release, releaseRows, options.runs)) {
            std::fprintf(stderr, "could not draw %s\n", qPrintable(options.chart));
            return false;
        }
        std::printf("chart: %s\n", qPrintable(options.chart));
    }
    if (!options.given.isEmpty() || options.quick || options.smoke)
        return true;
    const CoreSet &two = cores.size() > 2 ? cores[1] : cores.back();
    for (const bool deflated : {true, false}) {
        const Package big = Packages::bigEntry(options.work, deflated);
        const QString label =
            deflated ? u"one 1 GiB entry, deflated"_s : u"one 1 GiB entry, stored"_s;
        table.push_back({label,
                         againstPeers(big, options, two, wine, label),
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
                         Measuring::compare(Measuring::ours(), {Measuring::unzip(true)}, release,
                                            options.work, set, options.runs, true));
    if (!options.given.isEmpty())
        return;
    for (const double scale :
         options.quick ? std::vector{0.25, 1.0} : std::vector{0.25, 1.0, 4.0}) {
        const Package package = Packages::reference(options.work, scale);
        const Row row = Measuring::compare(Measuring::ours(), {}, package, options.work,
                                           cores.back(), options.runs, false);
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
    const Row row =
        Measuring::compare(Measuring::ours(), {}, package, options.work, allCores, 1, false);
    Report::printAlone(u"one run of"_s, package, row,
                       u"peak memory over entries: %1 bytes per entry"_s.arg(
                           Measuring::peakOf(row.ours) * 1024 * 1024 / package.entries, 0, 'f', 0));
}

} // namespace

int main(int argc, char **argv)
{
    const QStringList args = Unpacking::arguments(argc, argv);
    if (const std::optional<int> status = Unpacking::run(args))
        return *status;

    Options options;
    if (!parse(args, options))
        return usage();
    // --smoke checks that every part runs: the table once, over a package of 250 files.
    if (options.smoke) {
        options.table = true;
        options.runs = 1;
    }
    // --table and --entries-1m each pick one part; without either, the whole run.
    const bool whole = !options.table && !options.million;
    if (!options.windowsBefore.isEmpty() && options.windows.isEmpty())
        return usage();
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
    for (const QString &launcher : {options.windows, options.windowsBefore}) {
        if (!launcher.isEmpty() && !QFileInfo(launcher).isExecutable()) {
            std::fprintf(stderr, "cannot run %s\n", qPrintable(launcher));
            return 2;
        }
    }
    if (!options.windows.isEmpty() && !Measuring::setUpWine(options.work))
        return 2;
    const std::vector<CoreSet> cores = Measuring::coreSets();
    std::printf("%d pairs; %s (%s); load average %s at the start; large entries inflated by %s. "
                "Times are whole processes, "
                "each followed by `sync -f` of its folder; ours also in-process, from setting the "
                "archive's name to the end of the extract. Memory is the largest peak resident "
                "set of a run; threads the most that ours ran at once, its main thread included, "
                "watched from CPUs outside the row's.\n",
                options.runs, qPrintable(cores.back().label), qPrintable(cores.back().cpus),
                qPrintable(Measuring::loadAverage()), EntryStream::inflaterName());
    std::fflush(stdout);

    if (whole || options.table) {
        std::vector<TableRow> table;
        std::vector<WineRow> wine;
        if (!runTable(options, cores, table, wine))
            return 2;
        Report::printTable(table, options.runs);
        Report::printWineTable(wine, options.runs);
    }
    if (whole)
        runRest(options, cores);
    if (options.million || (whole && !options.quick && options.given.isEmpty()))
        runMillion(options, cores.back());
    return 0;
}
