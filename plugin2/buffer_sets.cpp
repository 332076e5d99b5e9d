/*
 * Lends each call a set of heap buffers and holds at most one spare set between calls. take()
 * empties the spare slot, then trims, grows or replaces what it found; give_back() refills the
 * slot and frees the set it displaces. The mutex guards only the slot, so allocating and freeing
 * run outside it, on a set that one thread has to itself.
 */
#include "plugin2/buffer_sets.h"

#include <cstdlib>
#include <new>

namespace {
void* plain_allocate(size_t bytes) { return std::malloc(bytes); }

// A spare is lent to a call that needs at least this part of it; a smaller
// call gets a set of its own size and the spare is freed.
constexpr size_t lend_ratio = 2;
}  // namespace

size_t buffer_set::bytes() const {
    return pixels * (sizeof(PIXEL_RGBA) + 2 * sizeof(PIXEL_YC)) + wide_pixels * 4 * sizeof(uint16_t);
}

buffer_sets::buffer_sets(allocate_fn allocate) : allocate_(allocate ? allocate : plain_allocate) {}

buffer_sets::~buffer_sets() { free_all(); }

// Also takes a set that grow() left half filled, as std::free ignores null.
void buffer_sets::drop(buffer_set* s) noexcept {
    if (!s) return;
    std::free(s->rgba);
    std::free(s->frame);
    std::free(s->temp);
    std::free(s->wide);
    delete s;
}

// Frees before it allocates, so old contents are lost and both sizes are never held at once. After
// a failure the counts already claim the new room while pointers may be null, so the caller must
// drop the set.
bool buffer_sets::grow(buffer_set* s, size_t pixels, size_t wide_pixels) noexcept {
    if (s->pixels < pixels) {
        std::free(s->rgba);
        std::free(s->frame);
        std::free(s->temp);
        s->rgba = static_cast<PIXEL_RGBA*>(allocate_(pixels * sizeof(PIXEL_RGBA)));
        s->frame = static_cast<PIXEL_YC*>(allocate_(pixels * sizeof(PIXEL_YC)));
        s->temp = static_cast<PIXEL_YC*>(allocate_(pixels * sizeof(PIXEL_YC)));
        s->pixels = pixels;
        if (!s->rgba || !s->frame || !s->temp) return false;
    }
    if (s->wide_pixels < wide_pixels) {
        std::free(s->wide);
        s->wide = static_cast<uint16_t*>(allocate_(wide_pixels * 4 * sizeof(uint16_t)));
        s->wide_pixels = wide_pixels;
        if (!s->wide) return false;
    }
    return true;
}

buffer_set* buffer_sets::take(size_t pixels, size_t wide_pixels) noexcept {
    buffer_set* s = nullptr;
    {
        std::lock_guard<std::mutex> hold(lock_);
        s = spare_;
        spare_ = nullptr;
    }
    // Much too large for this call: freed before anything else is had.
    if (s && pixels * lend_ratio < s->pixels) {
        drop(s);
        s = nullptr;
    }
    // Exactly half is still lent: 500 asked of 1000 gives 1000 < 1000, false. Asking for 0
    // releases any wide buffer; pointer and count are cleared together so that grow() neither
    // frees it again nor counts on it.
    if (s && wide_pixels * lend_ratio < s->wide_pixels) {
        std::free(s->wide);
        s->wide = nullptr;
        s->wide_pixels = 0;
    }
    if (!s) {
        s = new (std::nothrow) buffer_set;
        if (!s) return nullptr;
    }
    if (!grow(s, pixels, wide_pixels)) {
        drop(s);
        return nullptr;
    }
    return s;
}

void buffer_sets::give_back(buffer_set* s) noexcept {
    buffer_set* before;
    {
        std::lock_guard<std::mutex> hold(lock_);
        before = spare_;
        spare_ = s;
    }
    drop(before);
}

void buffer_sets::free_all() noexcept {
    buffer_set* s;
    {
        std::lock_guard<std::mutex> hold(lock_);
        s = spare_;
        spare_ = nullptr;
    }
    drop(s);
}

int buffer_sets::kept() const noexcept {
    std::lock_guard<std::mutex> hold(lock_);
    return spare_ ? 1 : 0;
}

size_t buffer_sets::kept_bytes() const noexcept {
    std::lock_guard<std::mutex> hold(lock_);
    return spare_ ? spare_->bytes() : 0;
}
