/*
 * Keeps a free list of buffer sets, linked through their next pointers: take unlinks a set or
 * makes a new one, and give_back pushes it on the front. The mutex guards only this list, since a
 * taken set belongs to its caller and can be grown or freed without the lock. A set that is never
 * given back is out of reach of free_all and the destructor.
 */
#include "plugin2/buffer_sets.h"

#include <cstdlib>
#include <new>

namespace {
void* plain_allocate(size_t bytes) { return std::malloc(bytes); }
}  // namespace

buffer_sets::buffer_sets(allocate_fn allocate) : allocate_(allocate ? allocate : plain_allocate) {}

buffer_sets::~buffer_sets() { free_all(); }

void buffer_sets::drop_buffers(buffer_set* s) noexcept {
    std::free(s->rgba);
    std::free(s->frame);
    std::free(s->temp);
    std::free(s->wide);
    s->rgba = nullptr;
    s->frame = nullptr;
    s->temp = nullptr;
    s->wide = nullptr;
    s->pixels = 0;
    s->wide_pixels = 0;
}

buffer_set* buffer_sets::take(size_t pixels, bool wide) noexcept {
    buffer_set* s = nullptr;
    {
        std::lock_guard<std::mutex> hold(lock_);
        // The smallest kept set that is big enough, else the biggest one,
        // which is then grown.
        auto better = [pixels](size_t room, size_t best) {
            const bool fits = room >= pixels;
            // For 100 pixels, kept sets of 80, 400 and 120 yield the 120; with only 50 and 80, the
            // 80 is picked.
            if (fits != (best >= pixels)) return fits;
            return fits ? room < best : room > best;
        };
        // Points at the link rather than the set, so unlinking the head needs no special case.
        buffer_set** pick = nullptr;
        for (buffer_set** p = &free_; *p; p = &(*p)->next)
            if (!pick || better((*p)->pixels, (*pick)->pixels)) pick = p;
        if (pick) {
            s = *pick;
            *pick = s->next;
            s->next = nullptr;
        }
    }
    if (!s) {
        s = new (std::nothrow) buffer_set;
        if (!s) return nullptr;
    }
    if (s->pixels < pixels) {
        // Old contents are not kept. This also zeroes wide_pixels, so a wide request below
        // allocates again.
        drop_buffers(s);
        s->rgba = static_cast<PIXEL_RGBA*>(allocate_(pixels * sizeof(PIXEL_RGBA)));
        s->frame = static_cast<PIXEL_YC*>(allocate_(pixels * sizeof(PIXEL_YC)));
        s->temp = static_cast<PIXEL_YC*>(allocate_(pixels * sizeof(PIXEL_YC)));
        if (!s->rgba || !s->frame || !s->temp) {
            // Frees whichever allocations succeeded; the set is already off the list, so deleting
            // it leaves no dangling link.
            drop_buffers(s);
            delete s;
            return nullptr;
        }
        s->pixels = pixels;
    }
    // Wide room is tracked separately because a set may have served only calls that did not ask
    // for it.
    if (wide && s->wide_pixels < pixels) {
        std::free(s->wide);
        s->wide = static_cast<uint16_t*>(allocate_(pixels * 4 * sizeof(uint16_t)));
        s->wide_pixels = s->wide ? pixels : 0;
        if (!s->wide) {
            drop_buffers(s);
            delete s;
            return nullptr;
        }
    }
    return s;
}

void buffer_sets::give_back(buffer_set* s) noexcept {
    std::lock_guard<std::mutex> hold(lock_);
    s->next = free_;
    free_ = s;
}

void buffer_sets::free_all() noexcept {
    buffer_set* s;
    {
        std::lock_guard<std::mutex> hold(lock_);
        // Detaches the whole list at once, so the freeing below runs without the lock.
        s = free_;
        free_ = nullptr;
    }
    while (s) {
        buffer_set* next = s->next;
        drop_buffers(s);
        delete s;
        s = next;
    }
}

int buffer_sets::kept() const noexcept {
    std::lock_guard<std::mutex> hold(lock_);
    int n = 0;
    for (const buffer_set* s = free_; s; s = s->next) ++n;
    return n;
}
