#include "Unpacking.h"

#include "archive/ZipExtractor.h"

#include "RecordingOperatorWindow.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>

#include <chrono>
#include <cstdio>

#ifdef Q_OS_WIN
#include <windows.h>
// windows.h first: psapi.h needs its types.
#include <psapi.h>
#endif

using namespace Qt::StringLiterals;

namespace {

double peakMegabytes()
{
#ifdef Q_OS_WIN
    PROCESS_MEMORY_COUNTERS counters{};
    if (!GetProcessMemoryInfo(GetCurrentProcess(), &counters, sizeof counters))
        return 0;
    return double(counters.PeakWorkingSetSize) / (1024.0 * 1024.0);
#else
    QFile status(u"/proc/self/status"_s);
    if (!status.open(QIODevice::ReadOnly))
        return 0;
    for (const QByteArray &line : status.readAll().split('\n')) {
        if (line.startsWith("VmHWM:"))
            return line.mid(6).trimmed().split(' ').first().toDouble() / 1024.0;
    }
    return 0;
#endif
}

// Extracts with the tool's production options and the thread count it picks itself, with
// nobody to answer: its boxes go to stderr. Writes to `reportFile` how long setting the name
// and extracting took, the tool's own cost in a process that has started already, and the
// process's peak memory, read at its end.
int extract(const QString &zip, const QString &folder, const QString &reportFile)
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

// File by file, through the system's own copy (CopyFileW on Windows): what a plain copy of the
// unpacked tree costs on the system the program runs on.
int copyTree(const QString &from, const QString &to)
{
    const QDir source(from);
    for (QDirIterator it(from, QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden,
                         QDirIterator::Subdirectories);
         it.hasNext();) {
        const QFileInfo entry = it.nextFileInfo();
        const QString target = to + u'/' + source.relativeFilePath(entry.filePath());
        const bool copied =
            entry.isDir() ? QDir().mkpath(target) : QFile::copy(entry.filePath(), target);
        if (!copied) {
            std::fprintf(stderr, "cannot copy %s to %s\n", qPrintable(entry.filePath()),
                         qPrintable(target));
            return 1;
        }
    }
    return 0;
}

} // namespace

QStringList Unpacking::arguments(int argc, char **argv)
{
    QStringList args;
    for (int i = 1; i < argc; ++i)
        args.append(QString::fromLocal8Bit(argv[i]));
    return args;
}

std::optional<int> Unpacking::run(const QStringList &args)
{
    if (args.size() == 4 && args[0] == u"--extract")
        return extract(args[1], args[2], args[3]);
    if (args.size() == 3 && args[0] == u"--copy")
        return copyTree(args[1], args[2]);
    return std::nullopt;
}
