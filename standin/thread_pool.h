// A fixed set of threads that runs one worker on every thread id and waits
// for all of them: the executor contract the filter relies on. The threads
// are started once and reused for every call. Where the system will not
// start as many as asked (a process limit), the pool is smaller, down to the
// calling thread alone; the filter's result does not depend on the count.
#pragma once

#include <condition_variable>
#include <cstdint>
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
    void run(MULTI_THREAD_FUNC fn, void* param1, void* param2);

private:
    void serve(int thread_id);

    int size_;
    std::string start_error_;
    std::vector<std::thread> threads_;
    std::mutex mutex_;
    std::condition_variable start_;
    std::condition_variable done_;
    uint64_t generation_ = 0;
    int pending_ = 0;
    bool stopping_ = false;
    MULTI_THREAD_FUNC fn_ = nullptr;
    void* param1_ = nullptr;
    void* param2_ = nullptr;
};

}  // namespace standin
