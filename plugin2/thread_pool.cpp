#include "plugin2/thread_pool.h"

#include <chrono>
#include <mutex>
#include <new>

worker_pool::~worker_pool() {
    // Reached only at process exit when the plug-in was never uninitialised;
    // joining then could wait on the loader, so the threads are let go.
#if defined(_WIN32)
    for (HANDLE t : threads_) CloseHandle(t);
#else
    for (auto& t : threads_)
        if (t.joinable()) t.detach();
#endif
}

#if defined(_WIN32)

namespace {
struct thread_start {
    worker_pool* pool;
    HMODULE module;
};
}  // namespace

DWORD WINAPI worker_pool::thread_entry(void* start) {
    const thread_start s = *static_cast<thread_start*>(start);
    delete static_cast<thread_start*>(start);
    s.pool->work();
    // The module's code is not touched after this.
    FreeLibraryAndExitThread(s.module, 0);
}

bool worker_pool::start_one() {
    HMODULE module = nullptr;
    // A reference of the worker's own, taken before it runs.
    if (!GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS,
                            reinterpret_cast<LPCWSTR>(&worker_pool::thread_entry), &module))
        return false;
    auto* start = new (std::nothrow) thread_start{this, module};
    HANDLE t = start ? CreateThread(nullptr, 0, thread_entry, start, 0, nullptr) : nullptr;
    if (!t) {
        delete start;
        FreeLibrary(module);
        return false;
    }
    threads_.push_back(t);
    return true;
}

void worker_pool::join(thread_handle& t) {
    WaitForSingleObject(t, INFINITE);
    CloseHandle(t);
}

#else

bool worker_pool::start_one() {
    threads_.emplace_back([this] { work(); });
    return true;
}

void worker_pool::join(thread_handle& t) { t.join(); }

#endif

int worker_pool::start(int workers) {
    std::lock_guard<pool_lock> hold(lock_);
    if (!threads_.empty()) return static_cast<int>(threads_.size());
    stopping_ = false;
    try {
        threads_.reserve(static_cast<size_t>(workers > 0 ? workers : 0));
        for (int i = 0; i < workers; ++i)
            if (!start_one()) break;
    } catch (const std::exception&) {
        // Fewer threads (or none) do the same work.
    }
    return static_cast<int>(threads_.size());
}

void worker_pool::stop() {
    std::vector<thread_handle> leaving;
    {
        std::lock_guard<pool_lock> hold(lock_);
        stopping_ = true;
        leaving.swap(threads_);
    }
    wake_.notify_all();
    for (auto& t : leaving) join(t);
}

int worker_pool::thread_count() const {
    std::lock_guard<pool_lock> hold(lock_);
    return static_cast<int>(threads_.size()) + 1;
}

template <class Ready>
void worker_pool::spin_until(Ready ready) {
    using clock = std::chrono::steady_clock;
    const auto give_up = clock::now() + std::chrono::microseconds(200);
    for (int i = 1; !ready(); ++i) {
#if defined(__i386__) || defined(__x86_64__)
        __builtin_ia32_pause();
#endif
        if (i % 64 == 0 && clock::now() > give_up) return;
    }
}

worker_pool::job* worker_pool::claim(int* piece) {
    job* j = first_;
    if (!j) return nullptr;
    *piece = j->next++;
    if (j->next == j->count) unqueue(j);
    return j;
}

void worker_pool::unqueue(job* j) {
    job** link = &first_;
    job* before = nullptr;
    while (*link != j) {
        before = *link;
        link = &(*link)->later;
    }
    *link = j->later;
    if (last_ == j) last_ = before;
    queued_.fetch_sub(1, std::memory_order_relaxed);
}

void worker_pool::work() {
    std::unique_lock<pool_lock> hold(lock_);
    for (;;) {
        if (!stopping_ && !first_) {
            hold.unlock();
            spin_until([this] { return queued_.load(std::memory_order_relaxed) > 0; });
            hold.lock();
        }
        wake_.wait(lock_, [this] { return stopping_ || first_; });
        int piece;
        job* j = claim(&piece);
        if (!j) return;  // stopping, and nothing left to do
        hold.unlock();
        j->fn(piece, j->count, j->param1, j->param2);
        hold.lock();
        // The job lives on its caller's stack: once the last piece is counted
        // the caller may return, so it is not touched after this.
        if (j->finished.fetch_add(1, std::memory_order_release) + 1 == j->count)
            finished_.notify_all();
    }
}

void worker_pool::run(MULTI_THREAD_FUNC fn, void* param1, void* param2) noexcept {
    std::unique_lock<pool_lock> hold(lock_);
    const int count = static_cast<int>(threads_.size()) + 1;
    if (count == 1) {
        hold.unlock();
        fn(0, 1, param1, param2);
        return;
    }
    job j{fn, param1, param2, count};
    queued_.fetch_add(1, std::memory_order_relaxed);
    if (last_)
        last_->later = &j;
    else
        first_ = &j;
    last_ = &j;
    // The workers are woken once the lock is let go: woken under it, each
    // would block on it again at once (measured under Wine: 0.3 ms from
    // submitting to the caller's own first piece, against 0.05 ms).
    bool wake = true;
    // Take pieces of this job (not of others queued before it) until all
    // are handed out.
    while (j.next < j.count) {
        const int piece = j.next++;
        if (j.next == j.count) unqueue(&j);
        hold.unlock();
        if (wake) {
            wake_.notify_all();
            wake = false;
        }
        fn(piece, count, param1, param2);
        hold.lock();
        j.finished.fetch_add(1, std::memory_order_relaxed);
    }
    auto done = [&j] { return j.finished.load(std::memory_order_acquire) == j.count; };
    if (!done()) {
        hold.unlock();
        spin_until(done);
        hold.lock();
    }
    finished_.wait(lock_, done);
}

BOOL VELMORA_CDECL worker_pool::run_on(void* ctx, MULTI_THREAD_FUNC fn, void* param1,
                                       void* param2) {
    static_cast<worker_pool*>(ctx)->run(fn, param1, param2);
    return TRUE;
}
