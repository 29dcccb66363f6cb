// The Windows build of the benchmark: the processes that the Linux build's zip_benchmark times
// under Wine (--windows), unpacking as the tool does or copying a tree.

#include "Unpacking.h"

#include <QString>

#include <cstdio>

int main(int argc, char **argv)
{
    const QStringList args = Unpacking::arguments(argc, argv);
    if (const std::optional<int> status = Unpacking::run(args))
        return *status;
    std::fprintf(stderr, "usage: zip_benchmark --extract ZIP FOLDER REPORT | --copy FROM TO\n"
                         "(run by the Linux build's zip_benchmark --windows; see "
                         "docs/performance.md)\n");
    return 2;
}
