/*
 * Spreads numbered tasks over the caller's thread and persistent workers. Start publishes a run
 * under the mutex and raises the generation, which is how workers recognise new work. Workers and
 * Finish then share Drain, claiming indices under the lock but running tasks outside it.
 */
#include "convert/cell_thread_pool.h"

#include <algorithm>

namespace convert {

CellThreadPool::CellThreadPool(int threads, std::chrono::microseconds linger) : linger_(linger) {
    if (threads <= 0)
        threads = static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
    // Counts from 1 because the caller is a thread too: 4 gives three workers, 1 gives none.
    for (int i = 1; i < threads; ++i)
        workers_.emplace_back([this] { WorkerLoop(); });
}

CellThreadPool::~CellThreadPool() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    wake_.notify_all();
    for (std::thread& worker : workers_)
        worker.join();
}

void CellThreadPool::Run(int count, const std::function<void(int)>& task) {
    Start(count, task);
    Finish();
}

void CellThreadPool::Start(int count, const std::function<void(int)>& task) {
    if (count <= 0)
        return;
    {
        std::lock_guard lock(mutex_);
        task_ = &task;
        count_ = count;
        next_ = 0;
        finished_ = 0;
        generation_.fetch_add(1, std::memory_order_release);
    }
    if (!workers_.empty())
        wake_.notify_all();
}

void CellThreadPool::Finish() {
    Drain();
    std::unique_lock lock(mutex_);
    // No index is left to claim here, but workers may still be running theirs. After a Start with
    // count 0, both are 0 and this passes at once.
    done_.wait(lock, [&] { return finished_ == count_; });
    task_ = nullptr;
    count_ = finished_ = next_ = 0;
}

// Takes tasks of the current run until none are left.
void CellThreadPool::Drain() {
    std::unique_lock lock(mutex_);
    while (task_ && next_ < count_) {
        const int index = next_++;
        // Stays valid unlocked: Finish cannot return before this index is counted as finished.
        const std::function<void(int)>& task = *task_;
        lock.unlock();
        task(index);
        lock.lock();
        if (++finished_ == count_)
            done_.notify_all();
    }
}

void CellThreadPool::WorkerLoop() {
    uint64_t seen = 0;
    while (true) {
        if (linger_.count() > 0) {
            const auto until = std::chrono::steady_clock::now() + linger_;
            while (generation_.load(std::memory_order_acquire) == seen &&
                   std::chrono::steady_clock::now() < until)
                std::this_thread::yield();
        }
        {
            std::unique_lock lock(mutex_);
            // Comparing generations catches a run started before this worker got to sleep.
            wake_.wait(lock, [&] { return stopping_ || generation_ != seen; });
            if (stopping_)
                return;
            seen = generation_;
        }
        Drain();
    }
}

} // namespace convert
