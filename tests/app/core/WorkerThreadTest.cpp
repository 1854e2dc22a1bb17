#include "core/WorkerThread.h"

#include <future>
#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <pthread.h>

namespace {

std::string threadName()
{
    char name[16] = {};
    pthread_getname_np(pthread_self(), name, sizeof name);
    return name;
}

} // namespace

TEST(WorkerThread, HandlesItemsInOrderOnItsNamedThreadAfterItsFirstStep)
{
    std::mutex lock;
    std::vector<std::string> seen;
    const auto note = [&](const std::string &what) {
        std::lock_guard guard(lock);
        seen.push_back(what);
    };
    WorkerThread<int> worker("vantler-worker-test", WorkerThread<int>::Stop::drain,
                             [&](int &item) { note(std::to_string(item) + " " + threadName()); });
    // Queued before the thread starts, as the input writer does.
    worker.post(1);
    worker.start([&] { note("first " + threadName()); });
    for (int item = 2; item <= 4; ++item)
        worker.post(item);
    worker.waitIdle();
    std::lock_guard guard(lock);
    // The system keeps 15 bytes of the name.
    EXPECT_EQ(seen, (std::vector<std::string>{"first vantler-worker-", "1 vantler-worker-", "2 vantler-worker-",
                                              "3 vantler-worker-", "4 vantler-worker-"}));
}

TEST(WorkerThread, StopEndsARestAndDrainsOrDropsWhatWaits)
{
    using Stop = WorkerThread<int>::Stop;
    const struct
    {
        Stop stop;
        std::vector<int> handled;
    } cases[] = {{Stop::drain, {0, 1, 2}}, {Stop::drop, {0}}};
    for (const auto &[stop, handled] : cases) {
        std::vector<int> seen;
        bool rested = true;
        std::promise<void> underWay;
        WorkerThread<int> *self = nullptr;
        WorkerThread<int> worker("vantler-stop", stop, [&](int &item) {
            if (item == 0) {
                underWay.set_value();
                // A long rest that stopping cuts short.
                rested = self->rest(60);
            }
            seen.push_back(item);
        });
        self = &worker;
        worker.start();
        worker.post(0);
        underWay.get_future().wait();
        worker.post(1);
        worker.post(2);
        worker.stop();
        EXPECT_FALSE(rested);
        EXPECT_EQ(seen, handled) << (stop == Stop::drain ? "drain" : "drop");
    }
}
