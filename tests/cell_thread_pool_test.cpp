#include "convert/cell_thread_pool.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <thread>
#include <vector>

namespace {

// Every task runs exactly once, run after run, whatever the number of threads, and whether
// the workers sleep at once or wait a while for the next run.
TEST(CellThreadPool, RunCallsEveryTaskOnce) {
    for (const std::chrono::microseconds linger :
         {std::chrono::microseconds(0), std::chrono::microseconds(200)}) {
        for (const int threads : {1, 3, 8}) {
            convert::CellThreadPool pool(threads, linger);
            for (int round = 0; round < 20; ++round) {
                for (const int count : {1, 7, 200}) {
                    std::vector<std::atomic<int>> calls(count);
                    pool.Run(count, [&](int i) { calls[i].fetch_add(1); });
                    for (int i = 0; i < count; ++i)
                        EXPECT_EQ(calls[i].load(), 1)
                            << threads << " threads, linger " << linger.count() << " us, task " << i
                            << " of " << count;
                }
            }
        }
    }
}

// Start returns before the tasks are done, so the caller can work meanwhile; Finish returns
// only when all of them are. Here the tasks wait for the caller: a Start that waited for them
// would never return.
TEST(CellThreadPool, StartReturnsAtOnceAndFinishWaitsForEveryTask) {
    for (const int threads : {1, 4}) {
        convert::CellThreadPool pool(threads);
        std::atomic<bool> go{false};
        std::atomic<int> done{0};
        const std::function<void(int)> task = [&](int) {
            while (!go.load())
                std::this_thread::yield();
            done.fetch_add(1);
        };
        pool.Start(12, task);
        EXPECT_EQ(done.load(), 0) << threads;
        go.store(true);
        pool.Finish();
        EXPECT_EQ(done.load(), 12) << threads;
        pool.Finish(); // nothing running: returns at once
        EXPECT_EQ(done.load(), 12) << threads;
    }
}

} // namespace
