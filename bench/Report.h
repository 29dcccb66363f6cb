#pragma once

#include "Measuring.h"
#include "Packages.h"

#include <QString>

#include <vector>

// A ratio that a row should stay within: ours' time over a peer's.
struct Goal
{
    QString peerId;
    double limit = 0;
};

// One row of the table: a case on a set of cores, with its goals.
struct TableRow
{
    QString label;
    Row row;
    std::vector<Goal> goals{};
};

// One row of the table again, the Windows build under Wine against the Linux build, and a
// Windows program's copy of the tree under Wine against `cp -r`: what Wine's file system costs.
struct WineRow
{
    QString label;
    Row ours; // ours under Wine, against ours
    Row copy; // the Windows copy under Wine, against `cp -r`
};

// What the benchmark prints: a line per row as it ends, then the table that docs/performance.md
// quotes and the chart.
namespace Report {

QString packageText(const Package &package);
// A line for a row of ours against its peers, or of ours alone with its throughput.
void printRow(const QString &name, const Row &row);
void printAlone(const QString &name, const Package &package, const Row &row, const QString &note);
// Every row with its medians, the median ratios with their range, peak memory and the goals.
void printTable(const std::vector<TableRow> &rows, int runs);
// The same rows under Wine, with the medians and the median ratios, Wine to Linux.
void printWineTable(const std::vector<WineRow> &rows, int runs);
// Time against cores for ours and each peer, medians with their range as error bars.
bool drawChart(const QString &file, const Package &package, const std::vector<Row> &rows, int runs);
QString memoryGoalText(const QString &what, double peak);

} // namespace Report
