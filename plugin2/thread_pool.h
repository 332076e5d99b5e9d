// The front-end's own worker threads: the host lends none. Any number of
// calls may run jobs at once; the calling thread takes part in its own job
// and claims its pieces from the same counter as the workers, so a call
// never waits for another call's work, only for pieces of its own that a
// worker has already begun.
//
// On Windows each worker holds a reference to the module it runs in and
// leaves with it (FreeLibraryAndExitThread): a host that unloads the
// plug-in without UninitializePlugin only drops its own reference, so no
// worker is ever left in unloaded code, and a later load finds the module
// and its workers as they were.
#pragma once

#include <atomic>
#include <thread>
#include <vector>

#include "host/aviutl_filter.h"
#include "plugin2/pool_sync.h"

class worker_pool {
public:
    worker_pool() = default;
    worker_pool(const worker_pool&) = delete;
    worker_pool& operator=(const worker_pool&) = delete;
    ~worker_pool();

    // Starts up to `workers` threads unless threads are already running;
    // returns how many run. Threads that cannot be started are done without.
    int start(int workers);
    // Lets the workers finish and joins them. No job may be in flight.
    void stop();

    // Runs fn(t, T, param1, param2) for every t in 0 … T − 1 (T = workers + 1)
    // and returns when all have finished.
    void run(MULTI_THREAD_FUNC fn, void* param1, void* param2) noexcept;
    int thread_count() const;

    // In the shape the frame dispatch calls; ctx is the pool.
    static BOOL VELMORA_CDECL run_on(void* ctx, MULTI_THREAD_FUNC fn, void* param1, void* param2);

private:
    struct job {
        MULTI_THREAD_FUNC fn;
        void* param1;
        void* param2;
        int count;                     // thread_num of every piece
        int next = 0;                  // next piece to hand out
        std::atomic<int> finished{0};  // pieces done (counted under the lock)
        job* later = nullptr;
    };

    void work();
#if defined(_WIN32)
    static DWORD WINAPI thread_entry(void* pool);
    typedef HANDLE thread_handle;
#else
    typedef std::thread thread_handle;
#endif
    // Starts one worker; false when it cannot be had.
    bool start_one();
    static void join(thread_handle& t);
    // With the lock held: hands out the next piece of the first job in the
    // queue, unqueueing the job with its last piece.
    job* claim(int* piece);
    void unqueue(job* j);

    // Waits briefly without the lock until ready() may be true: a frame's
    // jobs follow each other within microseconds, and a sleeping thread
    // takes far longer than that to wake (most of all under Wine).
    template <class Ready>
    static void spin_until(Ready ready);

    mutable pool_lock lock_;
    pool_signal wake_;      // workers: a job is queued, or stop
    pool_signal finished_;  // callers: a piece of a job is done
    job* first_ = nullptr;
    job* last_ = nullptr;
    bool stopping_ = false;
    std::atomic<int> queued_{0};  // jobs with pieces left to hand out
    std::vector<thread_handle> threads_;
};
