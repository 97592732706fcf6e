// Persistent worker threads for the cell searches of one picture: Run hands out task numbers
// to the callers' thread and the workers until all are done, and returns when every task has
// finished. The workers sleep between pictures, so a picture costs no thread start.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace convert {

class CellThreadPool {
  public:
    // `threads` counts the caller's thread: 1 runs everything on the caller; 0 uses all cores.
    // After a run, each worker waits `linger` for the next before it sleeps (0: it sleeps at
    // once). Runs that follow each other closely then start without the time a sleeping thread
    // takes to wake, at the cost of that much spinning after the last.
    explicit CellThreadPool(int threads,
                            std::chrono::microseconds linger = std::chrono::microseconds(0));
    ~CellThreadPool();
    CellThreadPool(const CellThreadPool&) = delete;
    CellThreadPool& operator=(const CellThreadPool&) = delete;

    int threads() const { return static_cast<int>(workers_.size()) + 1; }

    // Calls task(i) once for every i in [0, count), spread over the threads; tasks must not
    // depend on each other's order.
    void Run(int count, const std::function<void(int)>& task);
    // Run in two halves: Start hands the tasks to the workers and returns at once; Finish takes
    // those left on the caller's thread and returns when all are done. `task` must live until
    // then; one run at a time.
    void Start(int count, const std::function<void(int)>& task);
    void Finish();

  private:
    void WorkerLoop();
    void Drain();

    std::vector<std::thread> workers_;
    std::mutex mutex_;
    std::condition_variable wake_;
    std::condition_variable done_;
    const std::function<void(int)>* task_ = nullptr;
    int count_ = 0;
    int next_ = 0;     // next task to hand out
    int finished_ = 0; // tasks done of this run
    std::atomic<uint64_t> generation_{0};
    const std::chrono::microseconds linger_;
    bool stopping_ = false;
};

} // namespace convert
