// Unpacks an archive into a folder through the archive component, Unattended, for tests that
// need the unpacking in a process of its own. Prints "progress <bytes done> <bytes total>" as
// it writes and exits with 0 when the archive was unpacked completely.
// Usage: unpack_helper <archive> <folder>

#include "archive/ZipExtractor.h"

#include "RecordingOperatorWindow.h"

#include <QCoreApplication>

#include <cstdio>

int main(int argc, char *argv[])
{
    QCoreApplication application(argc, argv);
    const QStringList arguments = application.arguments();
    if (arguments.size() != 3) {
        std::fprintf(stderr, "usage: unpack_helper <archive> <folder>\n");
        return 2;
    }
    RecordingOperatorWindow window;
    ZipExtractor zip(window);
    zip.setUnattended(true);
    zip.setExtrOptions(ExtrOption::ExtrOverWrite | ExtrOption::ExtrUpdate);
    zip.setProgressHandler([](qint64 done, qint64 total) {
        std::printf("progress %lld %lld\n", static_cast<long long>(done),
                    static_cast<long long>(total));
        std::fflush(stdout);
    });
    zip.setZipFileName(arguments.at(1));
    zip.setExtrBaseDir(arguments.at(2));
    return zip.Extract().complete ? 0 : 1;
}
