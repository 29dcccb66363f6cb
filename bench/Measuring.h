#pragma once

#include "Packages.h"

#include <QString>
#include <QStringList>

#include <functional>
#include <vector>

#include <sched.h>

// The CPUs that the processes of a row are pinned to.
struct CoreSet
{
    QString label; // "1 core", "2 cores", "all 4 cores"
    QString cpus;  // "CPU 14", "CPUs 13,14", "CPUs 11-14"
    int count = 0;
    cpu_set_t set{};
};

// What one whole run of a tool, its `sync -f` included, cost.
struct Sample
{
    double seconds = 0;           // wall time of the whole processes
    double inProcessSeconds = 0;  // ours only: the extract's own time inside its process
    double cpuSeconds = 0;        // user and system time, all threads
    double wineServerSeconds = 0; // under Wine: the Wine server's CPU time, in cpuSeconds too
    double peakMegabytes = 0;     // the high-water mark of its resident set; 0 when not watched
    int threads = 0;              // the most seen at once; 0 when not watched
};

// A way of producing the unpacked files in a folder.
struct Tool
{
    QString name;
    QString id; // short, for the ratio's label and the folder it re-runs over
    bool keepsFolders = false;
    // Its command line, unpacking `package` into `folder`.
    std::function<QStringList(const Package &, const QString &folder)> command;
    bool underWine = false; // a Windows program: its paths are given as Wine's drive Z: has them
};

struct Spread
{
    double median = 0;
    double low = 0;
    double high = 0;
};

// Ours against one peer, pair by pair.
struct Pairs
{
    Tool peer;
    std::vector<Sample> samples{};
    std::vector<double> ratios{}; // ours' whole process to the peer's
};

struct Row
{
    Tool subject; // ours, unless a row times another tool against its peers
    CoreSet cores;
    std::vector<Sample> ours{};
    std::vector<Pairs> peers{};
    QString load{}; // at the end
};

// Runs the tools as whole processes, each followed by `sync -f` of its folder, pinned with
// their sync to the CPUs of a row. The benchmark watches them from CPUs outside that set, and
// not at all when there are none; ours reports its own peak memory either way.
namespace Measuring {

// Remembers the CPUs that the benchmark may use and the program that unpacks as ours.
bool setUp(const QString &benchmarkProgram);
// Makes ready to run Windows programs: a Wine prefix of the run's own in `work`, made afresh,
// and its Wine server, which each row pins to its CPUs with the Windows program and which the
// end of the process stops.
bool setUpWine(const QString &work);
// 1 core and 2 cores, the last CPUs that the benchmark may use, then all of them.
std::vector<CoreSet> coreSets();
QString loadAverage();

// The tool itself, unpacking as the tool does (see zip_benchmark.cpp, --extract).
Tool ours();
Tool unzip(bool update);
Tool bsdtar();
// `cp -r` of the tree that ours leaves, which is made once in `tree`: the copy limit.
Tool copyOf(const QString &tree);
// The Windows build of ours, run through `launcher` (which that build writes beside the
// program), and its copy of the tree (CopyFileW, file by file), under Wine.
Tool oursUnderWine(const QString &launcher, const QString &name, const QString &id);
Tool copyUnderWine(const QString &launcher, const QString &tree);
// Makes the tree that copyOf() copies, unpacked by ours.
void makeTree(const Package &package, const QString &tree);
void removeTree(const QString &tree);

// `runs` pairs of `subject` (ours, mostly) with each peer, the subject first in every other
// pair; without peers the subject alone, `runs` times. A fresh case unpacks into an empty
// folder each time; a re-run goes over a folder that the same tool unpacked before, so that
// nothing is newer.
Row compare(const Tool &subject, const std::vector<Tool> &peers, const Package &package,
            const QString &work, const CoreSet &cores, int runs, bool rerun);

Spread spreadOf(std::vector<double> values);
Spread spreadOf(const std::vector<Sample> &samples, double Sample::*field);
double peakOf(const std::vector<Sample> &samples);
int threadsOf(const std::vector<Sample> &samples);

} // namespace Measuring
