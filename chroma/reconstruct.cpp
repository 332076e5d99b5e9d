// Portable reconstruction kernels and their workers: each pixel's chroma
// made from the group values the group passes left in the edit frame, as a
// decoder brings stored chroma back to full resolution. Pixel x of a line
// lies at u = (x - s) / 2 in group units (s = 1/2 centred, 0 co-sited), so
// the even and the odd pixel of a pair each have one fixed set of weights.
#include <cstring>

#include "chroma/chroma.h"
#include "chroma/kernels.h"
#include "chroma/row_slice.h"
#include "chroma/worker_args.h"

namespace {

inline int clamp_group(int i, int groups) { return i < 0 ? 0 : i >= groups ? groups - 1 : i; }

// The two bilinear taps of pixel x along a line of `groups` groups, in
// quarters: centred 3 for the own group and 1 for the neighbour on the
// pixel's side; co-sited 4 for an even pixel, 2 + 2 for an odd one.
struct bilinear_taps {
    int a, b;    // group indices, clamped
    int wa, wb;  // weights, summing to 4
};

inline bilinear_taps bilinear_at(int x, int groups, bool cosited) {
    const int k = x >> 1;
    const bool odd = (x & 1) != 0;
    if (cosited)
        return odd ? bilinear_taps{k, clamp_group(k + 1, groups), 2, 2} : bilinear_taps{k, k, 4, 0};
    return {k, clamp_group(odd ? k + 1 : k - 1, groups), 3, 1};
}

inline int16_t saturate16(int32_t v) {
    return static_cast<int16_t>(v < -32768 ? -32768 : v > 32767 ? 32767 : v);
}

// The Lanczos3 value of pixel x from the groups g(0 .. groups - 1): six
// taps from group (x >> 1) - 3 + (x & 1) on, clamped, rounded to nearest
// (halves up) and saturated.
template <class Get>
inline int16_t lanczos_at(int x, int groups, const int16_t* w, Get g) {
    const int base = (x >> 1) - 3 + (x & 1);
    const int16_t* wp = w + 6 * (x & 1);
    int32_t s = 1 << (recon_shift - 1);
    for (int j = 0; j < 6; ++j) s += wp[j] * g(clamp_group(base + j, groups));
    return saturate16(s >> recon_shift);
}

// A pixel row of f.edit copied to f.temp beyond the reconstructed columns.
inline void copy_tail(const PIXEL_YC* src, PIXEL_YC* dst, int w) {
    if (w & 1) dst[w - 1] = src[w - 1];
}

}  // namespace

void portable_recon_bilinear422(const chroma_frame& f, int r0, int r1, bool cosited) {
    const int groups = f.w / 2;
    for (int r = r0; r < r1; ++r) {
        const PIXEL_YC* src = f.edit + static_cast<ptrdiff_t>(r) * f.stride;
        PIXEL_YC* dst = f.temp + static_cast<ptrdiff_t>(r) * f.stride;
        for (int x = 0; x < 2 * groups; ++x) {
            const bilinear_taps t = bilinear_at(x, groups, cosited);
            const PIXEL_YC& a = src[2 * t.a];
            const PIXEL_YC& b = src[2 * t.b];
            dst[x] = {src[x].y, static_cast<int16_t>((t.wa * a.cb + t.wb * b.cb + 2) >> 2),
                      static_cast<int16_t>((t.wa * a.cr + t.wb * b.cr + 2) >> 2)};
        }
        copy_tail(src, dst, f.w);
    }
}

void portable_recon_gather420(const chroma_frame& f, int q0, int q1) {
    const int groups = f.w / 2;
    for (int q = q0; q < q1; ++q) {
        const PIXEL_YC* src = f.edit + static_cast<ptrdiff_t>(2 * q) * f.stride;
        ChromaPair* dst = intermediate(f) + static_cast<ptrdiff_t>(q) * groups;
        for (int k = 0; k < groups; ++k) dst[k] = {src[2 * k].cb, src[2 * k].cr};
    }
}

void portable_recon_bilinear420(const chroma_frame& f, int r0, int r1, bool h_cosited,
                                bool v_cosited) {
    const int groups = f.w / 2, group_rows = f.h / 2;
    const ChromaPair* g = intermediate(f);
    for (int r = r0; r < r1; ++r) {
        PIXEL_YC* dst = f.edit + static_cast<ptrdiff_t>(r) * f.stride;
        const bilinear_taps v = bilinear_at(r, group_rows, v_cosited);
        const ChromaPair* ra = g + static_cast<ptrdiff_t>(v.a) * groups;
        const ChromaPair* rb = g + static_cast<ptrdiff_t>(v.b) * groups;
        for (int x = 0; x < 2 * groups; ++x) {
            const bilinear_taps t = bilinear_at(x, groups, h_cosited);
            auto sum = [&](int16_t ChromaPair::*c) {
                const int32_t top = t.wa * (ra[t.a].*c) + t.wb * (ra[t.b].*c);
                const int32_t bottom = t.wa * (rb[t.a].*c) + t.wb * (rb[t.b].*c);
                return static_cast<int16_t>((v.wa * top + v.wb * bottom + 8) >> 4);
            };
            dst[x].cb = sum(&ChromaPair::cb);
            dst[x].cr = sum(&ChromaPair::cr);
        }
    }
}

void portable_recon_lanczos422(const chroma_frame& f, int r0, int r1, const int16_t* w) {
    const int groups = f.w / 2;
    for (int r = r0; r < r1; ++r) {
        const PIXEL_YC* src = f.edit + static_cast<ptrdiff_t>(r) * f.stride;
        PIXEL_YC* dst = f.temp + static_cast<ptrdiff_t>(r) * f.stride;
        for (int x = 0; x < 2 * groups; ++x)
            dst[x] = {src[x].y, lanczos_at(x, groups, w, [&](int i) { return src[2 * i].cb; }),
                      lanczos_at(x, groups, w, [&](int i) { return src[2 * i].cr; })};
        copy_tail(src, dst, f.w);
    }
}

void portable_recon_lanczos420_h(const chroma_frame& f, int q0, int q1, const int16_t* w) {
    const int groups = f.w / 2, len = 2 * groups;
    for (int q = q0; q < q1; ++q) {
        const PIXEL_YC* src = f.edit + static_cast<ptrdiff_t>(2 * q) * f.stride;
        ChromaPair* dst = intermediate(f) + static_cast<ptrdiff_t>(q) * len;
        for (int x = 0; x < len; ++x)
            dst[x] = {lanczos_at(x, groups, w, [&](int i) { return src[2 * i].cb; }),
                      lanczos_at(x, groups, w, [&](int i) { return src[2 * i].cr; })};
    }
}

void portable_recon_lanczos420_v(const chroma_frame& f, int r0, int r1, const int16_t* w) {
    const int len = f.w & ~1, group_rows = f.h / 2;
    const ChromaPair* in = intermediate(f);
    for (int r = r0; r < r1; ++r) {
        PIXEL_YC* dst = f.edit + static_cast<ptrdiff_t>(r) * f.stride;
        for (int x = 0; x < len; ++x) {
            auto at = [&](int q) -> const ChromaPair& {
                return in[static_cast<ptrdiff_t>(q) * len + x];
            };
            dst[x].cb = lanczos_at(r, group_rows, w, [&](int q) { return at(q).cb; });
            dst[x].cr = lanczos_at(r, group_rows, w, [&](int q) { return at(q).cr; });
        }
    }
}

namespace {

const recon_job* job_of(const void* param1) { return static_cast<const recon_job*>(param1); }

// The passes that write the whole frame into the scratch frame, which then
// becomes the edit frame, carry the pixels between w and the stride along:
// the scratch frame's may hold an earlier pass's intermediate.
void carry_margins(const chroma_frame& f, int r0, int r1) {
    if (f.stride <= f.w) return;
    const size_t bytes = sizeof(PIXEL_YC) * static_cast<size_t>(f.stride - f.w);
    for (int r = r0; r < r1; ++r) {
        const ptrdiff_t at = static_cast<ptrdiff_t>(r) * f.stride + f.w;
        std::memcpy(f.temp + at, f.edit + at, bytes);
    }
}

}  // namespace

void VELMORA_CDECL recon422_worker(int thread_id, int thread_num, void* param1, void* param2) {
    const recon_job* j = job_of(param1);
    const chroma_frame f = frame_of(param2);
    const row_slice s = slice_units(thread_id, thread_num, f.w < 2 ? 0 : f.h);
    if (s.begin >= s.end) return;
    const chroma_kernels& k = active_chroma_kernels();
    if (j->lanczos)
        k.recon_lanczos422(f, s.begin, s.end, j->h);
    else
        k.recon_bilinear422(f, s.begin, s.end, j->h_cosited);
    carry_margins(f, s.begin, s.end);
}

void VELMORA_CDECL recon420_gather_worker(int thread_id, int thread_num, void*, void* param2) {
    const chroma_frame f = frame_of(param2);
    const row_slice s = slice_units(thread_id, thread_num, f.w < 2 ? 0 : f.h / 2);
    if (s.begin < s.end) active_chroma_kernels().recon_gather420(f, s.begin, s.end);
}

void VELMORA_CDECL recon420_bilinear_worker(int thread_id, int thread_num, void* param1,
                                            void* param2) {
    const recon_job* j = job_of(param1);
    const chroma_frame f = frame_of(param2);
    const row_slice s = slice_units(thread_id, thread_num, f.w < 2 ? 0 : f.h & ~1);
    if (s.begin < s.end)
        active_chroma_kernels().recon_bilinear420(f, s.begin, s.end, j->h_cosited, j->v_cosited);
}

void VELMORA_CDECL recon420_h_worker(int thread_id, int thread_num, void* param1, void* param2) {
    const recon_job* j = job_of(param1);
    const chroma_frame f = frame_of(param2);
    const row_slice s = slice_units(thread_id, thread_num, f.w < 2 ? 0 : f.h / 2);
    if (s.begin < s.end) active_chroma_kernels().recon_lanczos420_h(f, s.begin, s.end, j->h);
}

void VELMORA_CDECL recon420_v_worker(int thread_id, int thread_num, void* param1, void* param2) {
    const recon_job* j = job_of(param1);
    const chroma_frame f = frame_of(param2);
    const row_slice s = slice_units(thread_id, thread_num, f.w < 2 ? 0 : f.h & ~1);
    if (s.begin < s.end) active_chroma_kernels().recon_lanczos420_v(f, s.begin, s.end, j->v);
}
