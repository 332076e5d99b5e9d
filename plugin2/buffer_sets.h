// Buffers for the calls in flight: each call takes a set (the object's RGBA
// image and the two host-format frames the core works on), uses it alone and
// gives it back. Between calls one spare set is kept, the one given back
// last, so that a run of calls on one object reuses its buffers; whatever a
// busy moment took beyond that is freed as its calls end, and a spare much
// larger than the call that meets it is freed rather than lent, so that
// small objects after a large one do not keep the large one's memory.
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
    // The full-precision road keeps its unfiltered chroma (two samples a
    // pixel) where the 8-bit road keeps its image: a call takes one road.
    int16_t* chroma() { return reinterpret_cast<int16_t*>(rgba); }
    size_t bytes() const;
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

    // A set with room for `pixels` pixels in each frame and, when
    // `wide_pixels` is not 0, that many full-precision pixels (padded rows
    // included), or null when memory cannot be had (nothing is held then).
    buffer_set* take(size_t pixels, size_t wide_pixels = 0) noexcept;
    // The set becomes the spare; the spare before it is freed.
    void give_back(buffer_set* s) noexcept;
    // Frees the spare. Called when no call is in flight.
    void free_all() noexcept;
    // Sets kept for reuse (for tests): 0 or 1.
    int kept() const noexcept;
    // Bytes in the kept set (for tests).
    size_t kept_bytes() const noexcept;

private:
    static void drop(buffer_set* s) noexcept;
    bool grow(buffer_set* s, size_t pixels, size_t wide_pixels) noexcept;

    allocate_fn allocate_;
    mutable std::mutex lock_;
    buffer_set* spare_ = nullptr;
};
