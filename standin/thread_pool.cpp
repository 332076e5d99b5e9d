#include "standin/thread_pool.h"

namespace standin {

thread_pool::thread_pool(int threads) : size_(threads < 1 ? 1 : threads) {
    threads_.reserve(size_ - 1);
    for (int t = 1; t < size_; ++t) threads_.emplace_back(&thread_pool::serve, this, t);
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
        {
            std::unique_lock<std::mutex> lock(mutex_);
            start_.wait(lock, [&] { return stopping_ || generation_ != seen; });
            if (stopping_) return;
            seen = generation_;
            fn = fn_;
            p1 = param1_;
            p2 = param2_;
        }
        fn(thread_id, size_, p1, p2);
        bool last;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            last = --pending_ == 0;
        }
        if (last) done_.notify_one();
    }
}

}  // namespace standin
