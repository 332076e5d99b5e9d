#include "standin/thread_pool.h"

#include <pthread.h>
#include <signal.h>

#include <chrono>
#include <system_error>

namespace standin {

namespace {

// Watches ready() for up to 200 microseconds; true once it holds.
template <class Ready>
bool watch(Ready ready) {
    using clock = std::chrono::steady_clock;
    const auto until = clock::now() + std::chrono::microseconds(200);
    for (unsigned i = 1;; ++i) {
        if (ready()) return true;
#if defined(__i386__) || defined(__x86_64__)
        __builtin_ia32_pause();
#endif
        if (i % 64 == 0) {
            if (clock::now() > until) return ready();
            std::this_thread::yield();
        }
    }
}

}  // namespace

thread_pool::thread_pool(int threads) : size_(threads < 1 ? 1 : threads) {
    workers_.reserve(size_ - 1);
    sigset_t all, old;
    sigfillset(&all);
    pthread_sigmask(SIG_BLOCK, &all, &old);  // inherited by the new threads
    for (int t = 1; t < size_; ++t) {
        auto w = std::make_unique<worker>();
        try {
            w->thread = std::thread(&thread_pool::serve, this, std::ref(*w), t);
        } catch (const std::system_error& e) {
            start_error_ = e.what();
            break;
        }
        workers_.push_back(std::move(w));
    }
    pthread_sigmask(SIG_SETMASK, &old, nullptr);
    // A thread only reads the size through a run, which happens after this.
    size_ = static_cast<int>(workers_.size()) + 1;
}

thread_pool::~thread_pool() {
    for (auto& w : workers_) {
        w->stopping.store(true);
        hand_over(*w);
    }
    for (auto& w : workers_) w->thread.join();
}

// A new generation for the thread, and a wake-up if it sleeps. Either the
// thread sees the generation before it sleeps, or this sees it asleep (both
// sequentially consistent), and then the notification, made after taking
// the mutex it set the flag under, cannot come before its wait.
void thread_pool::hand_over(worker& w) {
    w.generation.fetch_add(1);
    if (w.sleeping.load()) {
        { std::lock_guard<std::mutex> lock(w.mutex); }
        w.wake.notify_one();
    }
}

void thread_pool::run(MULTI_THREAD_FUNC fn, void* param1, void* param2, int workers, int pieces) {
    const int n = workers < 1 ? 1 : workers > size_ ? size_ : workers;
    // Pieces are for sharing: one thread does its work in one.
    if (n == 1) {
        fn(0, 1, param1, param2);
        return;
    }
    const int ids = pieces < n ? n : pieces;
    fn_ = fn;
    param1_ = param1;
    param2_ = param2;
    thread_num_ = ids;
    workers_now_ = n;
    if (ids > n) {
        if (taken_.size() < static_cast<size_t>(ids)) taken_ = std::vector<std::atomic<bool>>(ids);
        for (int id = 0; id < ids; ++id) taken_[id].store(false, std::memory_order_relaxed);
    }
    pending_.store(n - 1, std::memory_order_relaxed);
    for (int t = 1; t < n; ++t) hand_over(*workers_[t - 1]);
    run_share(0);
    auto done = [this] { return pending_.load(std::memory_order_acquire) == 0; };
    if (watch(done)) return;
    std::unique_lock<std::mutex> lock(done_mutex_);
    done_.wait(lock, done);
}

// Thread t's part of a run: its own id, or its own pieces and then any
// not yet begun, in order from the next thread's.
void thread_pool::run_share(int t) {
    const int ids = thread_num_, n = workers_now_;
    if (ids == n) {
        fn_(t, ids, param1_, param2_);
        return;
    }
    const int first = static_cast<int>(int64_t{t} * ids / n);
    for (int k = 0; k < ids; ++k) {
        const int id = (first + k) % ids;
        if (!taken_[id].exchange(true, std::memory_order_relaxed)) fn_(id, ids, param1_, param2_);
    }
}

void thread_pool::serve(worker& w, int thread_id) {
    uint64_t seen = 0;
    auto handed = [&] { return w.generation.load(std::memory_order_acquire) != seen; };
    for (;;) {
        if (!watch(handed)) {
            std::unique_lock<std::mutex> lock(w.mutex);
            w.sleeping.store(true);
            w.wake.wait(lock, handed);
            w.sleeping.store(false, std::memory_order_relaxed);
        }
        if (w.stopping.load()) return;
        seen = w.generation.load(std::memory_order_acquire);
        run_share(thread_id);
        // The last one lets the caller go, should it have stopped watching:
        // after taking the lock it waits under, so it is either before its
        // check or already waiting.
        if (pending_.fetch_sub(1, std::memory_order_acq_rel) == 1) {
            { std::lock_guard<std::mutex> lock(done_mutex_); }
            done_.notify_one();
        }
    }
}

}  // namespace standin
