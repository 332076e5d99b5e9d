// The lock and the wake-up signal of the worker pool. On Windows the
// system's slim reader/writer lock and condition variable, which wait in
// the process (the threads library's own objects take a trip through the
// kernel on every contended lock and wake-up, several times slower under
// Wine); elsewhere the standard ones.
#pragma once

#if defined(_WIN32)
#include <windows.h>
#else
#include <condition_variable>
#include <mutex>
#endif

#if defined(_WIN32)

class pool_lock {
public:
    void lock() { AcquireSRWLockExclusive(&l_); }
    void unlock() { ReleaseSRWLockExclusive(&l_); }
    SRWLOCK* native() { return &l_; }

private:
    SRWLOCK l_ = SRWLOCK_INIT;
};

class pool_signal {
public:
    // Waits, with `held` locked, until ready() is true.
    template <class Ready>
    void wait(pool_lock& held, Ready ready) {
        while (!ready()) SleepConditionVariableSRW(&c_, held.native(), INFINITE, 0);
    }
    void notify_all() { WakeAllConditionVariable(&c_); }

private:
    CONDITION_VARIABLE c_ = CONDITION_VARIABLE_INIT;
};

#else

class pool_lock {
public:
    void lock() { m_.lock(); }
    void unlock() { m_.unlock(); }
    std::mutex& native() { return m_; }

private:
    std::mutex m_;
};

class pool_signal {
public:
    template <class Ready>
    void wait(pool_lock& held, Ready ready) {
        std::unique_lock<std::mutex> relock(held.native(), std::adopt_lock);
        c_.wait(relock, ready);
        relock.release();  // still locked: the caller's to unlock
    }
    void notify_all() { c_.notify_all(); }

private:
    std::condition_variable c_;
};

#endif
