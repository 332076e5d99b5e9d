// A fixed set of threads that runs one worker on every thread id and waits
// for all of them: the executor contract the filter relies on. The threads
// are started once and reused for every call, each serving the same id every
// time, so a band of rows stays with one core from pass to pass. Where the
// system will not start as many as asked (a process limit), the pool is
// smaller, down to the calling thread alone; the filter's result does not
// depend on the count.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "host/aviutl_filter.h"

namespace standin {

class thread_pool {
public:
    // threads >= 1; the calling thread of run() serves as thread 0, so
    // threads - 1 threads are started here, with every signal blocked (the
    // program's handlers run on its own threads).
    explicit thread_pool(int threads);
    ~thread_pool();
    thread_pool(const thread_pool&) = delete;
    thread_pool& operator=(const thread_pool&) = delete;

    int size() const { return size_; }
    // Why fewer threads than asked were started ("" if all were).
    const std::string& start_error() const { return start_error_; }

    // Runs fn(t, size(), param1, param2) once for every t in [0, size()),
    // concurrently, and returns when every run has finished. Not reentrant:
    // one run() at a time per pool.
    void run(MULTI_THREAD_FUNC fn, void* param1, void* param2) { run(fn, param1, param2, size_); }
    // The same on the first `workers` threads only (clamped to 1 ... size()):
    // fn(t, workers, ...) for t in [0, workers). The others are not woken;
    // with one worker fn runs on the calling thread alone, with no hand-off.
    void run(MULTI_THREAD_FUNC fn, void* param1, void* param2, int workers) {
        run(fn, param1, param2, workers, 0);
    }
    // The work cut into `pieces` ids (fn(id, pieces, ...) for id in
    // [0, pieces); at least one per worker) shared by `workers` threads
    // (clamped as above): each runs its own run of ids
    // first (thread t the t-th of `workers` equal runs, so rows stay with a
    // core from pass to pass) and then takes what others have not begun, so
    // a thread that is slow to wake, or that another program's thread has
    // pushed off its core, holds up only the piece it is running. With one
    // worker, fn(0, 1, ...) alone.
    void run(MULTI_THREAD_FUNC fn, void* param1, void* param2, int workers, int pieces);

private:
    // One started thread. It waits on its own generation, so a run wakes
    // only the threads it needs: for a while it watches it, as a frame's
    // passes follow each other within microseconds and a sleeping thread
    // takes tens of them to wake; then it sleeps on its own condition.
    struct worker {
        std::atomic<uint64_t> generation{0};  // runs handed to this thread
        std::atomic<bool> sleeping{false};    // set under the mutex
        std::atomic<bool> stopping{false};
        std::mutex mutex;
        std::condition_variable wake;
        std::thread thread;
    };
    void serve(worker& w, int thread_id);
    void run_share(int thread_id);
    static void hand_over(worker& w);

    int size_;
    std::string start_error_;
    std::vector<std::unique_ptr<worker>> workers_;  // thread id t at t - 1
    // The run in progress: written before the workers are woken, read by
    // them after they see their generation change.
    MULTI_THREAD_FUNC fn_ = nullptr;
    void* param1_ = nullptr;
    void* param2_ = nullptr;
    int thread_num_ = 1;
    int workers_now_ = 1;                   // threads sharing the pieces, if more than they
    std::vector<std::atomic<bool>> taken_;  // pieces begun, when shared
    std::atomic<int> pending_{0};
    std::mutex done_mutex_;
    std::condition_variable done_;
};

}  // namespace standin
