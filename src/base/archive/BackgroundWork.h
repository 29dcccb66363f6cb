#pragma once

#include <functional>

// Runs work(0) to work(count - 1), each on a thread of its own, and returns when all have
// ended. Meanwhile the calling thread calls whileWaiting() every few milliseconds. An
// exception that leaves work or whileWaiting is passed on once the threads have ended.
namespace BackgroundWork {

void run(int count, const std::function<void(int)> &work,
         const std::function<void()> &whileWaiting);

} // namespace BackgroundWork
