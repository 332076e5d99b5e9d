// The host's side of velmora.auf, made of raw words: the record read by byte
// offset (never through the module's own declarations, so a slip there
// cannot hide), the live filter with the host's arrays and service table
// behind it, and the frame information func_proc reads.
#pragma once

#include <cstdint>
#include <cstring>

#include "tests/support/frames.h"

namespace raw {

typedef void(__cdecl* worker_fn)(int, int, void*, void*);

inline uint32_t word(const uint8_t* base, int offset) {
    uint32_t v;
    std::memcpy(&v, base + offset, 4);
    return v;
}
template <class T>
T* ptr(const uint8_t* base, int offset) {
    return reinterpret_cast<T*>(static_cast<uintptr_t>(word(base, offset)));
}

// Byte offsets in the record, and slots of the service table.
enum : int {
    name_offset = 12,
    track_n_offset = 16,
    track_name_offset = 20,
    check_n_offset = 36,
    check_name_offset = 40,
    information_offset = 84,
    func_proc_offset = 48,
    func_update_offset = 60,
    track_default_offset = 24,
    check_default_offset = 44,
    track_offset = 68,
    check_offset = 72,
    exfunc_offset = 96,
    window_update_slot = 21,
    exec_slot = 51,
};

// A copy of the record with track, check and exfunc filled in, as the host
// hands it to the callbacks. Settings start at the record's defaults.
struct live_filter {
    uint8_t filter[140];
    int track[1];
    int check[2];
    void* exfunc[64] = {};

    live_filter(const uint8_t* record, void* window_update, void* exec) {
        std::memcpy(filter, record, sizeof filter);
        track[0] = ptr<int>(record, track_default_offset)[0];
        check[0] = ptr<int>(record, check_default_offset)[0];
        check[1] = ptr<int>(record, check_default_offset)[1];
        exfunc[window_update_slot] = window_update;
        exfunc[exec_slot] = exec;
        put(track_offset, track);
        put(check_offset, check);
        put(exfunc_offset, exfunc);
    }
    void put(int offset, const void* p) {
        const uint32_t v = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(p));
        std::memcpy(filter + offset, &v, 4);
    }
    void* func_proc() const { return ptr<void>(filter, func_proc_offset); }
    void* func_update() const { return ptr<void>(filter, func_update_offset); }
};

// The frame information for f: ycp_edit, ycp_temp, w, h, max_w at words 1 … 5.
struct frame_info {
    int32_t words[32] = {};
    explicit frame_info(frames::test_frame& f) {
        words[1] = static_cast<int32_t>(reinterpret_cast<uintptr_t>(f.edit.data()));
        words[2] = static_cast<int32_t>(reinterpret_cast<uintptr_t>(f.temp.data()));
        words[3] = f.w;
        words[4] = f.h;
        words[5] = f.stride;
    }
    // Moves the result the host would take from ycp_edit into f.edit; false
    // when ycp_edit points to neither buffer.
    bool take_result(frames::test_frame& f) const {
        const uintptr_t taken = static_cast<uint32_t>(words[1]);
        if (taken == reinterpret_cast<uintptr_t>(f.temp.data()))
            f.edit.swap(f.temp);
        else if (taken != reinterpret_cast<uintptr_t>(f.edit.data()))
            return false;
        return true;
    }
};

}  // namespace raw
