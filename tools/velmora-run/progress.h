// The progress line: frames done, of how many when known, and the rate, on
// one line of stderr.
#pragma once

#include <chrono>

namespace vrun {

// Frames done, of how many when known, and the rate; at most a few updates
// a second, on one line of stderr.
class progress {
public:
    progress(bool on, long total) : on_(on), total_(total), start_(clock::now()), last_(start_) {}
    void frame(long done);
    void finish(long done);

private:
    using clock = std::chrono::steady_clock;
    void show(long done, clock::time_point now);
    bool on_;
    long total_;
    clock::time_point start_, last_;
};

}  // namespace vrun
