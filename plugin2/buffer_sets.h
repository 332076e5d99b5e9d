// Buffers for the calls in flight: each call takes a set (the object's RGBA
// image and the two host-format frames the core works on), uses it alone and
// gives it back; sets are kept for the next calls and freed all at once.
// No thread-local storage: it would outlive the module.
#pragma once

#include <cstddef>
#include <cstdint>
#include <mutex>

#include "host/aviutl_filter.h"
#include "host2/aviutl2_filter.h"

struct buffer_set {
    PIXEL_RGBA* rgba = nullptr;
    PIXEL_YC* frame = nullptr;
    PIXEL_YC* temp = nullptr;
    uint16_t* wide = nullptr;  // four 16-bit samples a pixel, when asked for
    size_t pixels = 0;         // room in each buffer
    size_t wide_pixels = 0;
    buffer_set* next = nullptr;
    // The full-precision road keeps its unfiltered chroma (two samples a
    // pixel) where the 8-bit road keeps its image: a call takes one road.
    int16_t* chroma() { return reinterpret_cast<int16_t*>(rgba); }
};

class buffer_sets {
public:
    // Allocation is replaceable so that running out of memory can be shown;
    // it returns memory std::free releases, or null.
    typedef void* (*allocate_fn)(size_t bytes);
    explicit buffer_sets(allocate_fn allocate = nullptr);
    buffer_sets(const buffer_sets&) = delete;
    buffer_sets& operator=(const buffer_sets&) = delete;
    ~buffer_sets();

    // A set with room for `pixels` pixels (and as many full-precision ones
    // when `wide`), or null when memory cannot be had (nothing is held then).
    buffer_set* take(size_t pixels, bool wide = false) noexcept;
    void give_back(buffer_set* s) noexcept;
    // Frees every set not taken. Called when no call is in flight.
    void free_all() noexcept;
    // Sets kept for reuse (for tests).
    int kept() const noexcept;

private:
    static void drop_buffers(buffer_set* s) noexcept;

    allocate_fn allocate_;
    mutable std::mutex lock_;
    buffer_set* free_ = nullptr;
};
