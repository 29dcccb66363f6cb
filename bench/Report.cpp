/*
 * Turns measured rows into text for standard output, Markdown tables and a chart drawn by gnuplot.
 * The small functions at the top format one quantity each; printRow(), printAlone() and the tables
 * join their results into lines. Times are shown as medians of a tool's own samples, while most
 * ratios are medians over the pairs of a row, so dividing two printed times need not give the
 * printed ratio. A value of 0 for memory or threads means that it was not measured and is printed
 * so.
 */
#include "Report.h"

#include <QFile>
#include <QFileInfo>
#include <QLocale>
#include <QProcess>
#include <QStringList>
#include <QTemporaryDir>

#include <cstdio>

using namespace Qt::StringLiterals;
using Measuring::peakOf;
using Measuring::spreadOf;
using Measuring::threadsOf;

namespace {

QString secondsText(double seconds)
{
    // Three decimals below 10 seconds and one from there on: 9.87 prints as "9.870 s" and 12.34 as
    // "12.3 s".
    return QString::number(seconds, 'f', seconds < 10 ? 3 : 1) + u" s"_s;
}

QString ratioText(const Spread &ratio)
{
    // Gives, for instance, "0.512 (0.48–0.55)". Below 1 the tool named first in the column took
    // less time.
    return u"%1 (%2–%3)"_s.arg(ratio.median, 0, 'f', 3)
        .arg(ratio.low, 0, 'f', 2)
        .arg(ratio.high, 0, 'f', 2);
}

QString pairsText(int runs)
{
    return runs == 1 ? u"1 pair"_s : u"%1 pairs"_s.arg(runs);
}

QString memoryText(const std::vector<Sample> &samples)
{
    // peakOf() starts from 0 and takes the maximum, so 0 comes out only if no sample had a
    // reading; a single one is enough for a figure.
    const double peak = peakOf(samples);
    return peak > 0 ? u"%1 MB"_s.arg(peak, 0, 'f', 1) : u"memory not watched"_s;
}

QString threadsText(const std::vector<Sample> &samples)
{
    const int threads = threadsOf(samples);
    if (threads == 0)
        return u"threads not watched"_s;
    return threads == 1 ? u"1 thread"_s : u"%1 threads"_s.arg(threads);
}

// Median time (range), CPU time, peak memory; for ours also its time inside the process and
// the threads it ran.
QString toolText(const Tool &tool, const std::vector<Sample> &samples)
{
    // Only a tool that wrote a report has an in-process time, so a median above 0 marks ours
    // without looking at its name. The Windows build under Wine is recognised in the same way.
    const bool isOurs = spreadOf(samples, &Sample::inProcessSeconds).median > 0;
    const Spread seconds = spreadOf(samples, &Sample::seconds);
    QString text = u"%1 %2 (%3–%4)"_s.arg(tool.name, secondsText(seconds.median))
                       .arg(seconds.low, 0, 'f', 3)
                       .arg(seconds.high, 0, 'f', 3);
    if (isOurs)
        text += u", in-process %1"_s.arg(
            secondsText(spreadOf(samples, &Sample::inProcessSeconds).median));
    text += u", CPU %1"_s.arg(secondsText(spreadOf(samples, &Sample::cpuSeconds).median));
    // Put in parentheses after the CPU time because it is already part of that sum and must not be
    // added again.
    if (const double server = spreadOf(samples, &Sample::wineServerSeconds).median; server > 0)
        text += u" (Wine server %1)"_s.arg(secondsText(server));
    text += u", "_s + memoryText(samples);
    if (isOurs)
        text += u", "_s + threadsText(samples);
    return text;
}

const Pairs *pairsOf(const Row &row, const QString &peerId)
{
    for (const Pairs &pairs : row.peers) {
        if (pairs.peer.id == peerId)
            return &pairs;
    }
    // Null when the row was not run against that peer; goalsText() then leaves the goal out
    // instead of counting it as missed.
    return nullptr;
}

QString goalsText(const TableRow &row)
{
    QStringList parts;
    bool met = true;
    for (const Goal &goal : row.goals) {
        const Pairs *pairs = pairsOf(row.row, goal.peerId);
        if (!pairs)
            continue;
        parts.append(u"%1 ≤ %2"_s.arg(goal.peerId).arg(goal.limit, 0, 'f', 2));
        // Once false, `met` stays false, so one missed limit decides the row whatever follows. The
        // limit itself still counts as met.
        met &= spreadOf(pairs->ratios).median <= goal.limit;
    }
    for (const Pairs &pairs : row.row.peers) {
        // Other peers have to be beaten outright: a median of exactly 1 is a miss. The plain copy
        // is exempt and is held only to a limit among the goals, if there is one. A row may thus
        // read "copy ≤ 1.10, ahead of the peers: met" with a copy ratio of 1.05.
        if (pairs.peer.id != u"copy" && spreadOf(pairs.ratios).median >= 1)
            met = false;
    }
    parts.append(u"ahead of the peers"_s);
    return parts.join(u", "_s) + (met ? u": met"_s : u": missed"_s);
}

} // namespace

QString Report::packageText(const Package &package)
{
    // The English locale is fixed so that 4000 prints as "4,000" whatever the user's settings are.
    // These megabytes are 10^6 bytes, whereas the peak memory is counted in units of 1024 × 1024.
    return u"%1 (%2 files, %3 MB, archive %4 MB)"_s
        .arg(package.label, QLocale(QLocale::English).toString(package.entries))
        .arg(double(package.bytes) / 1e6, 0, 'f', 1)
        .arg(double(package.archiveBytes) / 1e6, 0, 'f', 1);
}

void Report::printRow(const QString &name, const Row &row)
{
    // Filled by one arg() call with all the strings, so a % in a name or a tool's text is not
    // mistaken for a placeholder, as it could be in a chain of calls.
    QString line = u"%1, %2 (%3), load %4: %5"_s.arg(name, row.cores.label, row.cores.cpus,
                                                     row.load, toolText(row.subject, row.ours));
    for (const Pairs &pairs : row.peers)
        line += u" | %1; %2 / %3 %4"_s.arg(toolText(pairs.peer, pairs.samples), row.subject.id,
                                           pairs.peer.id, ratioText(spreadOf(pairs.ratios)));
    std::printf("%s\n", qPrintable(line));
    // Shows the row as soon as it is measured, even when the output goes to a file or a pipe and
    // would otherwise be held in a buffer.
    std::fflush(stdout);
}

void Report::printAlone(const QString &name, const Package &package, const Row &row,
                        const QString &note)
{
    // The rates below divide by the median wall time, sync included: 195 MB in 1.5 s is 130.0
    // MB/s. They use the unpacked size, not that of the archive.
    const double seconds = spreadOf(row.ours, &Sample::seconds).median;
    QString line = u"%1 %2, %3, load %4: %5; %6 MB/s, %7 files/s"_s
                       .arg(name, packageText(package), row.cores.label, row.load,
                            toolText(row.subject, row.ours))
                       .arg(double(package.bytes) / 1e6 / seconds, 0, 'f', 1)
                       .arg(double(package.entries) / seconds, 0, 'f', 0);
    if (!note.isEmpty())
        line += u"; "_s + note;
    std::printf("%s\n", qPrintable(line));
    std::fflush(stdout);
}

void Report::printTable(const std::vector<TableRow> &rows, int runs)
{
    if (rows.empty())
        return;
    // The first row's peers set the columns for the whole table, so the other rows need the same
    // peers in the same order, or their cells would stand under the wrong headings.
    const std::vector<Pairs> &peers = rows.front().row.peers;
    std::printf("\nWhole processes, each followed by `sync -f`; %s per peer and row: median "
                "(min–max)\n\n",
                qPrintable(pairsText(runs)));
    QString header = u"| case | cores | ours |"_s;
    QString rule = u"|---|---|---|"_s;
    for (const Pairs &pairs : peers) {
        header += u" `%1` |"_s.arg(pairs.peer.name);
        rule += u"---|"_s;
    }
    // A second loop, because the times of all the peers come before their ratios; the cells below
    // are written in the same two passes.
    for (const Pairs &pairs : peers) {
        header += u" ours / %1 |"_s.arg(pairs.peer.id);
        rule += u"---|"_s;
    }
    // The goal column is appended here to both lines, which keeps the rule as wide as the header.
    std::printf("%s goal |\n%s---|\n", qPrintable(header), qPrintable(rule));
    for (const TableRow &table : rows) {
        const Row &row = table.row;
        QString line = u"| %1 | %2 | %3, %4, %5 |"_s.arg(
            table.label, QString::number(row.cores.count),
            secondsText(spreadOf(row.ours, &Sample::seconds).median), threadsText(row.ours),
            memoryText(row.ours));
        for (const Pairs &pairs : row.peers)
            line += u" %1 |"_s.arg(secondsText(spreadOf(pairs.samples, &Sample::seconds).median));
        for (const Pairs &pairs : row.peers)
            line += u" %1 |"_s.arg(ratioText(spreadOf(pairs.ratios)));
        line += u" %1 |"_s.arg(goalsText(table));
        std::printf("%s\n", qPrintable(line));
    }
    std::printf("\n");
    std::fflush(stdout);
}

void Report::printWineTable(const std::vector<WineRow> &rows, int runs)
{
    if (rows.empty())
        return;
    std::printf("The same under Wine: the Windows build against the Linux one, and a Windows "
                "program's copy of the tree (CopyFileW) against `cp -r`; whole processes, each "
                "followed by `sync -f`, the Wine server on the row's CPUs and its CPU time "
                "counted; %s per pair of tools and row: median (min–max)\n\n",
                qPrintable(pairsText(runs)));
    // The Linux build first, then any other Windows build.
    const std::vector<Pairs> &against = rows.front().ours.peers;
    QString header = u"| case | cores | ours under Wine | ours, Linux | Wine / Linux |"_s;
    QString rule = u"|---|---|---|---|---|"_s;
    // Starts at 1 because peer 0, the Linux build, already has its fixed headings above. A row of
    // this table therefore needs that build as its first peer.
    for (size_t p = 1; p < against.size(); ++p) {
        header += u" %1 | ours / %2 |"_s.arg(against[p].peer.name, against[p].peer.id);
        rule += u"---|---|"_s;
    }
    header += u" Windows copy under Wine | `cp -r` | Wine / Linux | ours / copy, under Wine |"_s;
    rule += u"---|---|---|---|"_s;
    std::printf("%s\n%s\n", qPrintable(header), qPrintable(rule));
    for (const WineRow &row : rows) {
        const double wineOurs = spreadOf(row.ours.ours, &Sample::seconds).median;
        const double wineCopy = spreadOf(row.copy.ours, &Sample::seconds).median;
        QString line = u"| %1 | %2 | %3, in-process %4, %5 |"_s.arg(
            row.label, QString::number(row.ours.cores.count), secondsText(wineOurs),
            secondsText(spreadOf(row.ours.ours, &Sample::inProcessSeconds).median),
            memoryText(row.ours.ours));
        // Two cells per peer, time and ratio, beginning with the Linux build. This matches the
        // headings, where its two columns come before those of further builds.
        for (const Pairs &pairs : row.ours.peers)
            line +=
                u" %1 | %2 |"_s.arg(secondsText(spreadOf(pairs.samples, &Sample::seconds).median),
                                    ratioText(spreadOf(pairs.ratios)));
        // Needs at least one peer in the copy row, the native `cp -r`; front() on an empty list is
        // undefined.
        const Pairs &copy = row.copy.peers.front();
        // The last cell divides two medians, 3.0 s by 2.0 s giving 1.500, because ours and the
        // copy were timed in separate rows and have no pairs to take ratios from. It has no range
        // for the same reason.
        line += u" %1 | %2 | %3 | %4 |"_s.arg(
            secondsText(wineCopy), secondsText(spreadOf(copy.samples, &Sample::seconds).median),
            ratioText(spreadOf(copy.ratios)), QString::number(wineOurs / wineCopy, 'f', 3));
        std::printf("%s\n", qPrintable(line));
    }
    std::printf("\n");
    std::fflush(stdout);
}

bool Report::drawChart(const QString &file, const Package &package, const std::vector<Row> &rows,
                       int runs)
{
    // The folder and the files in it are removed when the function returns, so gnuplot has to
    // finish before that.
    QTemporaryDir scratch;
    QFile data(scratch.filePath(u"times.dat"_s));
    if (!scratch.isValid() || rows.empty() || !data.open(QIODevice::WriteOnly))
        return false;
    for (size_t index = 0; index < rows.size(); ++index) {
        const Row &row = rows[index];
        // One line per row, such as 0 "1" 1.2000 1.1000 1.4000: the x position, the core count as
        // its label, then median, low and high for ours and for each peer in turn.
        QString line = u"%1 \"%2\""_s.arg(index).arg(row.cores.count);
        std::vector<const std::vector<Sample> *> series{&row.ours};
        for (const Pairs &pairs : row.peers)
            series.push_back(&pairs.samples);
        for (const std::vector<Sample> *samples : series) {
            const Spread seconds = spreadOf(*samples, &Sample::seconds);
            line += u" %1 %2 %3"_s.arg(seconds.median, 0, 'f', 4)
                        .arg(seconds.low, 0, 'f', 4)
                        .arg(seconds.high, 0, 'f', 4);
        }
        data.write(line.toUtf8() + '\n');
    }
    // Writes out what is still buffered, so that gnuplot reads the whole file.
    data.close();

    auto quoted = [](QString text) -> QString {
        // Inside single quotes gnuplot takes backslashes literally and reads a doubled quote as
        // one, so it's becomes 'it''s'.
        return u'\'' + text.replace(u'\'', u"''"_s) + u'\'';
    };
    // The rows stand at x = 0, 1, 2 and so on, and the range leaves 0.3 free at both sides: three
    // rows give -0.3 to 2.3. The y axis starts at 0, so heights compare as times do.
    QStringList script{
        u"set terminal pngcairo size 720,440 font 'DejaVu Sans,10'"_s,
        u"set output %1"_s.arg(quoted(QFileInfo(file).absoluteFilePath())),
        u"set title \"Fresh unpack of %1 files, %2 MB: whole process with sync -f"
        u"\\nmedian and range of %3 per peer (lower is better)\""_s
            .arg(QLocale(QLocale::English).toString(package.entries))
            .arg(double(package.bytes) / 1e6, 0, 'f', 0)
            .arg(pairsText(runs)),
        u"set xlabel 'cores the processes may use'"_s,
        u"set ylabel 'seconds'"_s,
        u"set xrange [-0.3:%1]"_s.arg(double(rows.size()) - 0.7),
        u"set yrange [0:*]"_s,
        u"set grid ytics"_s,
        u"set key below"_s,
        u"set bars small"_s,
    };
    QStringList plots;
    // Has to follow the order in which the data lines were written, ours and then the peers,
    // because the columns are worked out from the position in this list.
    std::vector<QString> titles{u"ours"_s};
    for (const Pairs &pairs : rows.front().peers)
        titles.push_back(pairs.peer.name + (pairs.peer.id == u"copy" ? u" + sync"_s : QString()));
    const char *colors[] = {"#c0392b", "#2471a3", "#7d8c8d", "#27ae60"};
    for (size_t s = 0; s < titles.size(); ++s) {
        // Columns count from 1 and the first two hold position and label. Ours therefore takes 3
        // to 5, the first peer 6 to 8, the next 9 to 11.
        const int column = 3 + int(s) * 3;
        // An empty file name tells gnuplot to read the previous file again, so only the first
        // curve names it. That one also sets the tick labels from column 2 and is drawn thicker.
        plots.append(u"%1 using 1:%2:%3:%4%5 with yerrorlines lw %6 pt 7 ps 1.2 "
                     u"lc rgb '%7' title %8"_s.arg(s == 0 ? quoted(data.fileName()) : u"''"_s)
                         .arg(column)
                         .arg(column + 1)
                         .arg(column + 2)
                         .arg(s == 0 ? u":xtic(2)"_s : QString())
                         .arg(s == 0 ? 3 : 2)
                         .arg(QLatin1StringView(colors[s % std::size(colors)]))
                         .arg(quoted(titles[s])));
    }
    // The curves are joined into one plot command, since a second one would start a new graph.
    script.append(u"plot "_s + plots.join(u", "_s));
    QFile scriptFile(scratch.filePath(u"chart.gp"_s));
    if (!scriptFile.open(QIODevice::WriteOnly))
        return false;
    scriptFile.write(script.join(u'\n').toUtf8() + '\n');
    scriptFile.close();
    // Waits for gnuplot to end. A program that cannot be started or that crashes gives a negative
    // result, so it is reported as false like a nonzero exit status.
    return QProcess::execute(u"gnuplot"_s, {scriptFile.fileName()}) == 0;
}

QString Report::memoryGoalText(const QString &what, double peak)
{
    // The limit is inclusive, so a peak of exactly 32 MB is met.
    return u"peak memory %1 MB (≤ 32 MB %2: %3)"_s.arg(peak, 0, 'f', 1)
        .arg(what, peak <= 32 ? u"met"_s : u"missed"_s);
}
