#pragma once

#include <QStringList>

#include <optional>

// What the benchmark runs in processes of its own, the Linux build and the Windows one (under
// Wine) alike; the Linux build times them (Measuring).
//
//   zip_benchmark --extract ZIP FOLDER REPORT   unpacks as the tool does
//   zip_benchmark --copy FROM TO                copies the tree FROM into the folder TO
namespace Unpacking {

// The arguments after the program's name.
QStringList arguments(int argc, char **argv);
// Runs the command that `args` name, with its exit status; nothing when they name none.
std::optional<int> run(const QStringList &args);

} // namespace Unpacking
