#include "standin/thread_pool.h"

#include <pthread.h>
#include <signal.h>

#include <system_error>

namespace standin {

thread_pool::thread_pool(int threads) : size_(threads < 1 ? 1 : threads) {
    threads_.reserve(size_ - 1);
    sigset_t all, old;
    sigfillset(&all);
    pthread_sigmask(SIG_BLOCK, &all, &old);  // inherited by the new threads
    for (int t = 1; t < size_; ++t) {
        try {
            threads_.emplace_back(&thread_pool::serve, this, t);
        } catch (const std::system_error& e) {
            start_error_ = e.what();
            break;
        }
    }
    pthread_sigmask(SIG_SETMASK, &old, nullptr);
    // The threads started so far wait for their first run, which reads the
    // size under the lock.
    std::lock_guard<std::mutex> lock(mutex_);
    size_ = static_cast<int>(threads_.size()) + 1;
}

thread_pool::~thread_pool() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        stopping_ = true;
    }
    start_.notify_all();
    for (auto& t : threads_) t.join();
}

void thread_pool::run(MULTI_THREAD_FUNC fn, void* param1, void* param2) {
    if (size_ == 1) {
        fn(0, 1, param1, param2);
        return;
    }
    {
        std::lock_guard<std::mutex> lock(mutex_);
        fn_ = fn;
        param1_ = param1;
        param2_ = param2;
        pending_ = size_ - 1;
        ++generation_;
    }
    start_.notify_all();
    fn(0, size_, param1, param2);
    std::unique_lock<std::mutex> lock(mutex_);
    done_.wait(lock, [this] { return pending_ == 0; });
}

void thread_pool::serve(int thread_id) {
    uint64_t seen = 0;
    for (;;) {
        MULTI_THREAD_FUNC fn;
        void *p1, *p2;
        int size;
        {
            std::unique_lock<std::mutex> lock(mutex_);
            start_.wait(lock, [&] { return stopping_ || generation_ != seen; });
            if (stopping_) return;
            seen = generation_;
            fn = fn_;
            p1 = param1_;
            p2 = param2_;
            size = size_;
        }
        fn(thread_id, size, p1, p2);
        bool last;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            last = --pending_ == 0;
        }
        if (last) done_.notify_one();
    }
}

}  // namespace standin
