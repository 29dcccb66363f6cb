#include "archive/BackgroundWork.h"

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

void runInBackground(int count, const std::function<void(int)> &work,
                     const std::function<void()> &whileWaiting)
{
    using namespace std::chrono_literals;
    std::mutex mutex;
    std::condition_variable ended;
    int running = count;
    std::vector<std::jthread> threads; // joined before the state above goes away
    threads.reserve(size_t(count));
    for (int i = 0; i < count; ++i) {
        threads.emplace_back([&, i] {
            work(i);
            const std::lock_guard lock(mutex);
            --running;
            ended.notify_one();
        });
    }
    std::unique_lock lock(mutex);
    while (!ended.wait_for(lock, 20ms, [&] { return running == 0; })) {
        lock.unlock();
        whileWaiting();
        lock.lock();
    }
}
