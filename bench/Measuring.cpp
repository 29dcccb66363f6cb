/*
 * Times unpacking tools as whole child processes pinned to chosen CPUs and gathers their wall
 * time, CPU time, peak memory and thread count. setUp() has to come first, because it stores the
 * CPU mask and the program path that the rest reads; setUpWine() has to precede tools that run
 * under Wine. From compare(), control passes through runOnce(), which prepares the folder and
 * checks the file count, and runSynced(), which adds the cost of the sync, to run(), which starts
 * and measures one process. A failed command or a wrong file count ends the benchmark with status
 * 2, so no figure comes from an incomplete unpack.
 */
#include "Measuring.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <thread>

#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

extern char **environ;

using namespace Qt::StringLiterals;

namespace {

// Filled by setUp(). run() derives the watcher's CPUs from it and returns to it after a command,
// and coreSets() picks its rows from it.
cpu_set_t allowedCpus;
QString benchmark;
// 0 while no server is known, in which case stopWine() has nothing to do.
pid_t wineServer = 0;
const char WineServerProgram[] = "/usr/lib/wine/wineserver64";

void setAffinity(pid_t pid, const cpu_set_t &cpus)
{
    // The call affects one thread, and pid 0 means the calling one. Failing here ends the program,
    // so a row is not timed on CPUs other than those it names.
    if (sched_setaffinity(pid, sizeof cpus, &cpus) != 0) {
        std::perror("sched_setaffinity");
        std::exit(2);
    }
}

void setAffinity(const cpu_set_t &cpus)
{
    setAffinity(0, cpus);
}

// Every thread of the Wine server on `cpus`, as the Windows program that it serves.
void pinWineServer(const cpu_set_t &cpus)
{
    const QDir tasks(u"/proc/%1/task"_s.arg(wineServer));
    // Affinity belongs to a thread, not to a process, so the listed threads are pinned one by one.
    // A thread that the server starts later inherits the mask of the thread that creates it.
    for (const QString &task : tasks.entryList(QDir::Dirs | QDir::NoDotAndDotDot))
        setAffinity(pid_t(task.toInt()), cpus);
}

// The Wine server's user and system time so far.
double wineServerSeconds()
{
    QFile file(u"/proc/%1/stat"_s.arg(wineServer));
    if (!file.open(QIODevice::ReadOnly))
        return 0;
    // After the command's name, in parentheses: the state, then 10 fields, then utime, stime.
    const QByteArray stat = file.readAll();
    // The search is for the last ')' because a command's name may itself hold spaces and
    // parentheses. Skipping two characters puts the state at index 0, so utime is at 11 and stime
    // at 12.
    const QList<QByteArray> fields = stat.mid(stat.lastIndexOf(')') + 2).split(' ');
    // The kernel counts in clock ticks: at 100 ticks a second, 200 of utime and 50 of stime give
    // 2.5 seconds. value() yields an empty array for a missing field, which counts as 0.
    return (fields.value(11).toDouble() + fields.value(12).toDouble()) /
           double(sysconf(_SC_CLK_TCK));
}

// Where a Windows program under Wine finds `path`: drive Z: is the root.
QString windowsPath(const QString &path)
{
    return u"Z:"_s + path;
}

pid_t spawn(const QStringList &command)
{
    // Owns the encoded bytes that argv points into, so it has to live until posix_spawnp has
    // returned.
    std::vector<QByteArray> storage;
    std::vector<char *> argv;
    for (const QString &part : command)
        storage.push_back(QFile::encodeName(part));
    for (QByteArray &part : storage)
        argv.push_back(part.data());
    // The null pointer marks the end of the arguments; without it the call would read past the
    // vector.
    argv.push_back(nullptr);
    pid_t pid = 0;
    // A bare name such as unzip is looked up in PATH, while one with a slash is taken as a path.
    // Passing environ hands the child the variables that setUpWine() put in this process's
    // environment. The call returns an error number, not -1, hence the comparison with 0.
    if (posix_spawnp(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) {
        std::fprintf(stderr, "cannot run %s\n", argv[0]);
        std::exit(2);
    }
    return pid;
}

bool waitFor(pid_t pid)
{
    // A process killed by a signal counts as failed, just as one with a nonzero exit status does,
    // because WIFEXITED holds for a normal exit only.
    int status = 0;
    return waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// The Wine server of `prefix`: the one process of that program with that prefix.
pid_t wineServerOf(const QString &prefix)
{
    const QByteArray wanted = "WINEPREFIX=" + QFile::encodeName(prefix);
    const QDir proc(u"/proc"_s);
    for (const QString &name : proc.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        bool isProcess = false;
        const pid_t pid = name.toInt(&isProcess);
        // Names in /proc that are not numbers, such as "self", fail toInt() and are skipped before
        // their exe link is compared.
        if (!isProcess || QFile::symLinkTarget(proc.filePath(name + u"/exe"_s)) !=
                              QLatin1StringView(WineServerProgram))
            continue;
        // The entries in environ are separated by null bytes and compared whole, so a server for
        // /w/wine-prefix2 is not taken for that of /w/wine-prefix. The file shows the environment
        // the process was started with, so WINEPREFIX has to be set before the server is spawned.
        QFile environment(proc.filePath(name + u"/environ"_s));
        if (environment.open(QIODevice::ReadOnly) &&
            environment.readAll().split('\0').contains(wanted))
            return pid;
    }
    return 0;
}

// Ends everything of the run's Wine prefix, its server included, and waits for the server.
void stopWine()
{
    if (wineServer == 0)
        return;
    // The -k process finds its server through WINEPREFIX, which is still set in this process's
    // environment.
    waitFor(spawn({QString::fromLatin1(WineServerProgram), u"-k"_s}));
    // The server went to the background and is not the process that spawn() returned, so waitpid()
    // cannot wait for it. Its /proc folder is polled instead, for at most 1000 × 10 ms, or about
    // 10 seconds.
    for (int i = 0; i < 1000 && QFile::exists(u"/proc/%1"_s.arg(wineServer)); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    wineServer = 0;
}

// The high-water mark of a process's resident set and its threads, from /proc.
void watch(pid_t pid, Sample &sample)
{
    QFile file(u"/proc/%1/status"_s.arg(pid));
    if (!file.open(QIODevice::ReadOnly))
        return;
    for (const QByteArray &line : file.readAll().split('\n')) {
        // The kernel gives the value in kB: "VmHWM:   20480 kB" loses its label and padding,
        // splits to "20480" and becomes 20.0 MB. Taking the maximum keeps the highest reading of
        // the whole run.
        if (line.startsWith("VmHWM:"))
            sample.peakMegabytes = std::max(
                sample.peakMegabytes, line.mid(6).trimmed().split(' ').first().toDouble() / 1024.0);
        else if (line.startsWith("Threads:"))
            sample.threads = std::max(sample.threads, line.mid(8).trimmed().toInt());
    }
}

double secondsOf(const timeval &time)
{
    return double(time.tv_sec) + double(time.tv_usec) / 1e6;
}

// Runs one command to its end on `cores`, watching its peak memory and threads every
// millisecond from the other CPUs, when there are any, so that the watching takes no time from
// the process watched. (The kernel's own peak, in wait4's usage, counts the memory of the
// benchmark that spawned the process.) glibc's posix_spawn returns only once the child has
// called exec, so the child starts on the CPUs it inherits and the watch never reads the
// benchmark's own memory.
Sample run(const QStringList &command, const CoreSet &cores, bool underWine = false)
{
    cpu_set_t others;
    // The row's CPUs are a subset of the allowed ones, so XOR leaves the difference: allowed 0-3
    // with a row on 3 gives 0-2. For the row with all CPUs nothing is left, and the process runs
    // unwatched.
    CPU_XOR(&others, &allowedCpus, &cores.set);
    const bool watched = CPU_COUNT(&others) > 0;
    double serverBefore = 0;
    if (underWine) {
        // The server outlives single commands, so its CPU time is taken as a difference. This
        // reading has to come before the command starts, or part of its work would be missed.
        pinWineServer(cores.set);
        serverBefore = wineServerSeconds();
    }
    // The child inherits this mask when spawned, so the benchmark itself moves to the row's CPUs
    // first and leaves them again straight after the spawn. The clock starts after the move, which
    // keeps the pinning out of the time.
    setAffinity(cores.set);
    const auto start = std::chrono::steady_clock::now();
    const pid_t pid = spawn(command);
    if (watched)
        setAffinity(others);
    Sample sample;
    int status = 0;
    rusage usage{};
    if (watched) {
        // With WNOHANG, wait4 returns 0 while the child still runs. Once it has ended, the same
        // call fills in status and usage, so no second wait is needed.
        while (wait4(pid, &status, WNOHANG, &usage) == 0) {
            watch(pid, sample);
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    } else {
        wait4(pid, &status, 0, &usage);
    }
    const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start;
    // Undoes the pinning before anything else happens, so that deleting and counting files between
    // runs may use all the allowed CPUs again.
    setAffinity(allowedCpus);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        std::fprintf(stderr, "failed: %s\n", qPrintable(command.join(u' ')));
        std::exit(2);
    }
    sample.seconds = elapsed.count();
    if (underWine)
        sample.wineServerSeconds = wineServerSeconds() - serverBefore;
    // For a native program wineServerSeconds is still 0, so the sum is simply the user and system
    // time that wait4 reported.
    sample.cpuSeconds =
        secondsOf(usage.ru_utime) + secondsOf(usage.ru_stime) + sample.wineServerSeconds;
    return sample;
}

// One whole run of `tool` into `folder`, then `sync -f` of it on the same CPUs.
Sample runSynced(const Tool &tool, const Package &package, const QString &folder,
                 const CoreSet &cores)
{
    // Lies beside the folder, as /w/out.report for /w/out, so countFiles() does not count it as an
    // unpacked file.
    const QString reportFile = folder + u".report"_s;
    QStringList command = tool.command(package, folder);
    // Ours is recognised by its second word, --extract, natively and under Wine alike. A command
    // added for another tool must not have that word there, or it would be given a report path as
    // an extra argument.
    const bool isOurs = command.value(1) == u"--extract";
    if (isOurs)
        command << (tool.underWine ? windowsPath(reportFile) : reportFile);
    Sample sample = run(command, cores, tool.underWine);
    if (isOurs) {
        QFile report(reportFile);
        // The report holds seconds and then megabytes, separated by a space: "0.4 28.5" sets 0.4 s
        // and a peak of at least 28.5 MB. A missing report or field reads as 0.
        const QList<QByteArray> fields =
            report.open(QIODevice::ReadOnly) ? report.readAll().split(' ') : QList<QByteArray>();
        sample.inProcessSeconds = fields.value(0).toDouble();
        // On a row that uses all the CPUs nothing was watched and the peak is still 0, so the
        // reported value is the one that remains.
        sample.peakMegabytes = std::max(sample.peakMegabytes, fields.value(1).toDouble());
        report.remove();
    }
    // Only the time and CPU time of the sync are added; its memory and threads are not the tool's
    // and are dropped.
    const Sample sync = run({u"sync"_s, u"-f"_s, folder}, cores);
    sample.seconds += sync.seconds;
    sample.cpuSeconds += sync.cpuSeconds;
    return sample;
}

void settle(const QString &folder)
{
    // Syncing after the deletion writes out what is pending now, so that the next timed `sync -f`
    // does not pay for an earlier run's data.
    QDir(folder).removeRecursively();
    ::sync();
}

int countFiles(const QString &folder)
{
    int files = 0;
    // Hidden files are included, since packages may hold names that begin with a dot. Folders and
    // symbolic links are left out, as the expected numbers count regular files.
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
    const Sample sample = runSynced(tool, package, folder, cores);
    // With a/x.txt and b/x.txt in the package, a tool that drops folders leaves one file and one
    // that keeps them leaves two. The check stops a tool that skipped files from winning on time.
    const int expected = tool.keepsFolders ? package.treeFiles : package.flatFiles;
    if (const int files = countFiles(folder); files != expected) {
        std::fprintf(stderr, "%s left %d files instead of %d\n", qPrintable(tool.name), files,
                     expected);
        std::exit(2);
    }
    return sample;
}

QString cpuNames(const std::vector<int> &ids)
{
    // Expects at least one number, in ascending order. For 13 and 14 the difference 1 equals the
    // size less one, giving "CPUs 13-14"; 11 and 13 differ by 2 and give "CPUs 11,13".
    if (ids.size() == 1)
        return u"CPU %1"_s.arg(ids.front());
    const bool consecutive = ids.back() - ids.front() == int(ids.size()) - 1;
    if (consecutive)
        return u"CPUs %1-%2"_s.arg(ids.front()).arg(ids.back());
    QStringList names;
    for (const int id : ids)
        names.append(QString::number(id));
    return u"CPUs "_s + names.join(u',');
}

} // namespace

bool Measuring::setUpWine(const QString &work)
{
    const QString prefix = work + u"/wine-prefix"_s;
    QDir(prefix).removeRecursively();
    if (!QDir().mkpath(prefix)) {
        std::fprintf(stderr, "cannot make %s\n", qPrintable(prefix));
        return false;
    }
    // These variables have to be set before the first spawn below: children receive this process's
    // environment, and wineServerOf() finds the server by its WINEPREFIX.
    qputenv("WINEPREFIX", QFile::encodeName(prefix));
    qputenv("WINEARCH", "win64");
    qputenv("WINEDEBUG", "-all");
    // A new prefix would offer to download Mono and Gecko, which nothing here needs.
    qputenv("WINEDLLOVERRIDES", "mscoree,mshtml=");
    // The programs need no desktop: Wine stays off the display.
    qunsetenv("DISPLAY");
    qunsetenv("WAYLAND_DISPLAY");
    // One server for the run, staying when no program runs, whose threads the rows pin. It
    // goes to the background once it takes clients.
    if (!waitFor(spawn({QString::fromLatin1(WineServerProgram), u"-p"_s})))
        return false;
    wineServer = wineServerOf(prefix);
    // Registered with atexit so that the std::exit(2) calls on failure also stop the server, not
    // just a normal end.
    std::atexit(stopWine);
    std::fprintf(stderr, "making the Wine prefix %s\n", qPrintable(prefix));
    // wineboot fills the new prefix, and waiting for it keeps that work out of the first timed
    // row.
    return wineServer != 0 &&
           waitFor(spawn({u"/usr/lib/wine/wine64"_s, u"wineboot"_s, u"--init"_s}));
}

bool Measuring::setUp(const QString &benchmarkProgram)
{
    benchmark = benchmarkProgram;
    if (sched_getaffinity(0, sizeof allowedCpus, &allowedCpus) != 0) {
        std::perror("sched_getaffinity");
        return false;
    }
    return true;
}

std::vector<CoreSet> Measuring::coreSets()
{
    std::vector<int> ids;
    for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu) {
        if (CPU_ISSET(cpu, &allowedCpus))
            ids.push_back(cpu);
    }
    const int all = int(ids.size());
    std::vector<CoreSet> sets;
    for (const int count : {1, 2}) {
        // Stops before a set that would repeat the full one. With 4 allowed CPUs the sets are 1, 2
        // and all 4; with 2 they are 1 and all 2; with 1 just the full set.
        if (count >= all)
            break;
        CoreSet cores{count == 1 ? u"1 core"_s : u"2 cores"_s, {}, count};
        CPU_ZERO(&cores.set);
        const std::vector<int> chosen(ids.end() - count, ids.end());
        for (const int id : chosen)
            CPU_SET(id, &cores.set);
        cores.cpus = cpuNames(chosen);
        sets.push_back(cores);
    }
    // The full set is always last, which makeTree() relies on when it takes sets.back().
    sets.push_back({u"all %1 cores"_s.arg(all), cpuNames(ids), all, allowedCpus});
    return sets;
}

QString Measuring::loadAverage()
{
    QFile file(u"/proc/loadavg"_s);
    if (!file.open(QIODevice::ReadOnly))
        return u"?"_s;
    // From "0.52 0.40 0.31 2/345 6789" the first three fields are kept: the averages over 1, 5 and
    // 15 minutes.
    return QString::fromLatin1(file.readAll()).split(u' ').mid(0, 3).join(u' ');
}

Tool Measuring::ours()
{
    // The lambda reads the global when the command is built, so setUp() has to have run by the
    // time the tool is used, not when it is made.
    return {u"ours"_s, u"ours"_s, false, [](const Package &package, const QString &folder) {
                return QStringList{benchmark, u"--extract"_s, package.path, folder};
            }};
}

Tool Measuring::oursUnderWine(const QString &launcher, const QString &name, const QString &id)
{
    return {name, id, false,
            [launcher](const Package &package, const QString &folder) {
                return QStringList{launcher, u"--extract"_s, windowsPath(package.path),
                                   windowsPath(folder)};
            },
            true};
}

Tool Measuring::copyUnderWine(const QString &launcher, const QString &tree)
{
    return {u"Windows copy under Wine"_s, u"wine copy"_s, false,
            [launcher, tree](const Package &, const QString &folder) {
                // Without --extract as its second word this gets no report file, so its in-process
                // time stays 0. The package is ignored for the command, yet runOnce() still checks
                // the copy against its flatFiles.
                return QStringList{launcher, u"--copy"_s, windowsPath(tree), windowsPath(folder)};
            },
            true};
}

Tool Measuring::unzip(bool update)
{
    // -j drops the stored folders, which is why keepsFolders is false below. The id stays "unzip"
    // with or without -u, so goals and labels match both forms.
    QStringList options{u"-o"_s, u"-j"_s, u"-q"_s};
    if (update)
        options.prepend(u"-u"_s);
    return {u"unzip "_s + options.join(u' '), u"unzip"_s, false,
            [options](const Package &package, const QString &folder) {
                return QStringList{u"unzip"_s} << options << package.path << u"-d"_s << folder;
            }};
}

Tool Measuring::bsdtar()
{
    return {u"bsdtar -xf"_s, u"bsdtar"_s, true, [](const Package &package, const QString &folder) {
                return QStringList{u"bsdtar"_s, u"-xf"_s, package.path, u"-C"_s, folder};
            }};
}

Tool Measuring::copyOf(const QString &tree)
{
    // keepsFolders is false because the tree comes from ours(), which is checked against flatFiles
    // too. The "/." makes cp copy the tree's contents into the folder instead of the tree itself.
    return {u"cp -r"_s, u"copy"_s, false, [tree](const Package &, const QString &folder) {
                return QStringList{u"cp"_s, u"-r"_s, tree + u"/."_s, folder};
            }};
}

void Measuring::makeTree(const Package &package, const QString &tree)
{
    std::vector<CoreSet> sets = coreSets();
    runOnce(ours(), package, tree, sets.back(), true);
}

void Measuring::removeTree(const QString &tree)
{
    settle(tree);
}

Row Measuring::compare(const Tool &subject, const std::vector<Tool> &peers, const Package &package,
                       const QString &work, const CoreSet &cores, int runs, bool rerun)
{
    const Tool &tool = subject;
    auto folderOf = [&](const Tool &t) -> QString {
        // Fresh runs share one folder, emptied before each of them. Re-runs need a folder per
        // tool, so the ids of the subject and its peers have to differ, or one would run over
        // another's files.
        return work + (rerun ? u"/rerun-"_s + t.id : u"/out"_s);
    };
    auto once = [&](const Tool &t) {
        return runOnce(t, package, folderOf(t), cores, !rerun);
    };
    Row row{subject, cores};
    // An untimed first unpack fills the folder, so that the timed re-runs find their files already
    // there.
    if (rerun)
        runOnce(tool, package, folderOf(tool), cores, true);
    for (const Tool &peer : peers) {
        if (rerun)
            runOnce(peer, package, folderOf(peer), cores, true);
        row.peers.push_back({peer});
    }
    for (int round = 0; round < runs; ++round) {
        if (peers.empty())
            row.ours.push_back(once(tool));
        for (size_t p = 0; p < peers.size(); ++p) {
            Pairs &pairs = row.peers[p];
            // Alternates the order by round and by peer, so that neither side always gets the
            // place after the other. In round 0 ours goes first against peer 0 and second against
            // peer 1; round 1 swaps both.
            const bool oursFirst = (size_t(round) + p) % 2 == 0;
            const Sample first = once(oursFirst ? tool : pairs.peer);
            const Sample second = once(oursFirst ? pairs.peer : tool);
            const Sample &our = oursFirst ? first : second;
            const Sample &their = oursFirst ? second : first;
            // Ours runs once per pair, so 5 rounds with 3 peers give 15 samples here and 5 in each
            // peer's list.
            row.ours.push_back(our);
            pairs.samples.push_back(their);
            // Divides within the pair, whose two runs are adjacent in time, so a slow spell of the
            // machine tends to hit both. 2 s against 4 s gives 0.5; below 1 ours was faster.
            pairs.ratios.push_back(our.seconds / their.seconds);
        }
    }
    settle(folderOf(tool));
    for (const Tool &peer : peers)
        settle(folderOf(peer));
    row.load = loadAverage();
    return row;
}

Spread Measuring::spreadOf(std::vector<double> values)
{
    // The values are taken as a copy, so sorting leaves the caller's order alone. 9, 1, 4, 2 gives
    // the median 3 with the range 1 to 9; an empty list gives zeros.
    std::sort(values.begin(), values.end());
    const size_t n = values.size();
    if (n == 0)
        return {};
    return {n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2, values.front(),
            values.back()};
}

Spread Measuring::spreadOf(const std::vector<Sample> &samples, double Sample::*field)
{
    std::vector<double> values;
    for (const Sample &sample : samples)
        values.push_back(sample.*field);
    return spreadOf(values);
}

double Measuring::peakOf(const std::vector<Sample> &samples)
{
    double peak = 0;
    for (const Sample &sample : samples)
        peak = std::max(peak, sample.peakMegabytes);
    return peak;
}

int Measuring::threadsOf(const std::vector<Sample> &samples)
{
    int threads = 0;
    for (const Sample &sample : samples)
        threads = std::max(threads, sample.threads);
    return threads;
}
