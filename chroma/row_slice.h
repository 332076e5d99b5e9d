// How a worker finds its share of the frame.
#pragma once

struct row_slice {
    int begin;  // first unit
    int end;    // one past the last unit; begin == end means nothing to do
};

// Units [t*U/b, (t+1)*U/b) with b = min(T, U); threads t >= b get nothing.
// The slices of one call are disjoint and cover all U units.
inline row_slice slice_units(int thread_id, int thread_num, int units) {
    const int b = thread_num < units ? thread_num : units;
    if (thread_id < 0 || thread_id >= b) return {0, 0};
    return {thread_id * units / b, (thread_id + 1) * units / b};
}
