#include "platform/Processors.h"

#include <QtGlobal>

#include <algorithm>
#include <thread>

#ifdef Q_OS_WIN
#include <windows.h>

#include <bit>
#elif defined(Q_OS_LINUX)
#include <sched.h>
#endif

int Processors::usable()
{
#ifdef Q_OS_WIN
    DWORD_PTR process = 0;
    DWORD_PTR system = 0;
    if (GetProcessAffinityMask(GetCurrentProcess(), &process, &system) && process != 0)
        return std::popcount(quint64(process));
#elif defined(Q_OS_LINUX)
    cpu_set_t set;
    if (sched_getaffinity(0, sizeof set, &set) == 0 && CPU_COUNT(&set) > 0)
        return CPU_COUNT(&set);
#endif
    // Elsewhere, or without a mask (on Windows, a process on several processor groups has
    // none): the machine's.
    return std::max(1, int(std::thread::hardware_concurrency()));
}
