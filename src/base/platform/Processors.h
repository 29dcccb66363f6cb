#pragma once

// The processors the tool runs on.
namespace Processors {

// How many processors this process may run on: those of its affinity mask, which whoever
// started it (a service, a job object, `taskset`, `start /affinity`) may have narrowed to
// fewer than the machine has. At least 1.
int usable();

} // namespace Processors
