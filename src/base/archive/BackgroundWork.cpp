/*
 * Starts one thread per number, then waits on a condition variable for up to 20 ms at a time,
 * calling whileWaiting() in between, until the shared count of running threads is zero. One mutex
 * guards that count and the exception to be passed on.
 */
#include "archive/BackgroundWork.h"

#include <chrono>
#include <condition_variable>
#include <exception>
#include <mutex>
#include <thread>
#include <vector>

void BackgroundWork::run(int count, const std::function<void(int)> &work,
                         const std::function<void()> &whileWaiting)
{
    using namespace std::chrono_literals;
    std::mutex mutex;
    std::condition_variable ended;
    int running = count;
    std::exception_ptr failure;
    std::vector<std::jthread> threads; // joined before the state above goes away
    threads.reserve(size_t(count));
    for (int i = 0; i < count; ++i) {
        threads.emplace_back([&, i] {
            // Left to itself, an exception would end the process in the middle of the work.
            std::exception_ptr caught;
            try {
                work(i);
            } catch (...) {
                caught = std::current_exception();
            }
            const std::lock_guard lock(mutex);
            // The first exception to get here wins; the other threads still run to their end.
            if (caught && !failure)
                failure = caught;
            --running;
            ended.notify_one();
        });
    }
    std::unique_lock lock(mutex);
    while (!ended.wait_for(lock, 20ms, [&] { return running == 0; })) {
        // Released for the call, or threads that end meanwhile would have to wait for it.
        lock.unlock();
        whileWaiting();
        lock.lock();
    }
    if (failure)
        std::rethrow_exception(failure);
}
