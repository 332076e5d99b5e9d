// The box kernels of the vector variants: means of pixel pairs (4:2:2) and
// 2 x 2 blocks (4:2:0) over the even/odd split of each row chunk.
#pragma once

#include "chroma/x86/pixel_moves.h"

namespace {

// Box means over lanes: of two (4:2:2) or four (4:2:0) int16 arrays,
// truncating toward zero like signed division.
inline void mean2(const int16_t* a, const int16_t* b, int16_t* out, int count) {
    int j = 0;
    for (; j + W <= count; j += W) {
        // floor((a + b) / 2) without overflow, plus one where that is
        // negative and the sum odd.
        const typename V::reg x = V::load(a + j), y = V::load(b + j);
        // Since a + b = 2 (a & b) + (a ^ b), the low bit of d tells whether the sum is odd.
        const typename V::reg d = V::xor_(x, y);
        const typename V::reg fl = V::add16(V::and_(x, y), V::template srai16<1>(d));
        // The logical shift leaves 1 where fl is negative, and the AND with d keeps it only for an
        // odd sum. For -3 and 0, fl is -2 and the result -1, as -3 / 2 gives; a plain floor would
        // differ from the scalar tail below.
        V::store(out + j, V::add16(fl, V::and_(d, V::template srli16<15>(fl))));
    }
    for (; j < count; ++j) out[j] = static_cast<int16_t>((a[j] + b[j]) / 2);
}

// Four int16 values can sum beyond 16 bits, so the sums are formed in 32 bits: interleaving two
// inputs and multiplying by ones adds each a[j] + b[j]. A mean of four int16 values fits int16
// again, so the saturation of the final pack changes nothing.
inline void mean4(const int16_t* a, const int16_t* b, const int16_t* c, const int16_t* d,
                  int16_t* out, int count) {
    int j = 0;
    const typename V::reg ones = V::set1_16(1), three = V::set1_32(3);
    for (; j + W <= count; j += W) {
        const typename V::reg xa = V::load(a + j), xb = V::load(b + j);
        const typename V::reg xc = V::load(c + j), xd = V::load(d + j);
        typename V::reg s0 =
            V::add32(V::madd(V::unpacklo16(xa, xb), ones), V::madd(V::unpacklo16(xc, xd), ones));
        typename V::reg s1 =
            V::add32(V::madd(V::unpackhi16(xa, xb), ones), V::madd(V::unpackhi16(xc, xd), ones));
        // An arithmetic shift floors, so negative sums get 3 added first to truncate toward zero.
        // A sum of -5 becomes -2 and then -1, where the shift alone would give -2.
        s0 = V::template srai32<2>(V::add32(s0, V::and_(V::template srai32<31>(s0), three)));
        s1 = V::template srai32<2>(V::add32(s1, V::and_(V::template srai32<31>(s1), three)));
        V::store(out + j, V::packs32(s0, s1));
    }
    for (; j < count; ++j) out[j] = static_cast<int16_t>((a[j] + b[j] + c[j] + d[j]) / 4);
}

// floor((a + b) / 2) over lanes, without overflow.
inline typename V::reg floor_mean(typename V::reg a, typename V::reg b) {
    // The shared bits count in full and the differing bits by half: 5 and 2 give 0 + (7 >> 1) = 3.
    // The sum itself is never formed, so it cannot overflow 16 bits.
    return V::add16(V::and_(a, b), V::template srai16<1>(V::xor_(a, b)));
}

// The co-sited triangles of a row chunk in place (kernels.h), as
// floor((floor((a + c) / 2) + b) / 2), which is floor((a + 2b + c) / 4).
// odd[0..1] holds the chroma left of the chunk as it was read (the pixel
// before it, or the chunk's first at column 0), the chunk's odd pixels
// follow from odd[2] on, so odd[j] and odd[j + 2] are a group's neighbours.
struct chunk_triangles {
    // odd has room for one pair more than even: the left neighbour in front of the chunk.
    int16_t even[2 * chunk_pairs], odd[2 * (chunk_pairs + 1)], t[2 * chunk_pairs];
    int16_t left[2];

    // left from the row's first pixel, or (default) set by the caller
    // before the first run.
    explicit chunk_triangles(const PIXEL_YC* row) { get_chroma(row, left); }
    chunk_triangles() : left{0, 0} {}

    // Leaves 2 * count lanes in t and only reads px; count may be at most chunk_pairs. Successive
    // runs along a row must go left to right without gaps, unless the caller sets left again,
    // because each run hands its last odd chroma to the next.
    void run(const PIXEL_YC* px, int count) {
        split_all(px, even, odd + 2, count);
        odd[0] = left[0];
        odd[1] = left[1];
        int j = 0;
        for (; j + W <= 2 * count; j += W)
            V::store(t + j, floor_mean(floor_mean(V::load(odd + j), V::load(odd + 2 + j)),
                                       V::load(even + j)));
        // The shift floors as the vector lanes do: neighbours -1 and 0 around 0 give -1 on both
        // paths, where a division by 4 would give 0.
        for (; j < 2 * count; ++j)
            t[j] = static_cast<int16_t>((odd[j] + 2 * even[j] + odd[j + 2]) >> 2);
        // The last odd pixel's chroma, saved as read, because the caller overwrites that pixel
        // before the next run needs it.
        left[0] = odd[2 * count];
        left[1] = odd[2 * count + 1];
    }
};

void simd_triangle422(const chroma_frame& f, int r0, int r1) {
    const int cw = f.w / 2;
    // The test of cw keeps the constructor below from reading a first pixel in a row without one.
    // With an odd width the last pixel stays as it is.
    for (int r = r0; r < r1 && cw > 0; ++r) {
        PIXEL_YC* p = f.edit + static_cast<ptrdiff_t>(r) * f.stride;
        chunk_triangles c(p);
        for (int k0 = 0; k0 < cw; k0 += chunk_pairs) {
            const int count = min_int(chunk_pairs, cw - k0);
            if (r + 2 < r1)
                prefetch_bytes(p + 2 * static_cast<ptrdiff_t>(f.stride) + 2 * k0, 12 * count);
            c.run(p + 2 * k0, count);
            merge_pairs(p + 2 * k0, p + 2 * k0, c.t, count);
        }
    }
}

void simd_box420_left(const chroma_frame& f, int p0, int p1) {
    int16_t out[2 * chunk_pairs];
    const int cw = f.w / 2;
    for (int k = p0; k < p1 && cw > 0; ++k) {
        PIXEL_YC* a = f.edit + static_cast<ptrdiff_t>(2 * k) * f.stride;
        PIXEL_YC* b = a + f.stride;
        chunk_triangles ta(a), tb(b);
        for (int k0 = 0; k0 < cw; k0 += chunk_pairs) {
            const int count = min_int(chunk_pairs, cw - k0);
            if (k + 2 < p1) {
                prefetch_bytes(a + 4 * static_cast<ptrdiff_t>(f.stride) + 2 * k0, 12 * count);
                prefetch_bytes(b + 4 * static_cast<ptrdiff_t>(f.stride) + 2 * k0, 12 * count);
            }
            ta.run(a + 2 * k0, count);
            tb.run(b + 2 * k0, count);
            // The two triangles are floored but their mean truncates toward zero, so -1 and 0 give
            // 0.
            mean2(ta.t, tb.t, out, 2 * count);
            merge_pairs(a + 2 * k0, a + 2 * k0, out, count);
            merge_pairs(b + 2 * k0, b + 2 * k0, out, count);
        }
    }
}

// floor((above + 2 mid + below) / 4) over 2 count lanes.
inline void down_triangles(const int16_t* above, const int16_t* mid, const int16_t* below,
                           int16_t* out, int count) {
    int j = 0;
    for (; j + W <= 2 * count; j += W)
        V::store(out + j,
                 floor_mean(floor_mean(V::load(above + j), V::load(below + j)), V::load(mid + j)));
    for (; j < 2 * count; ++j)
        out[j] = static_cast<int16_t>((above[j] + 2 * mid[j] + below[j]) >> 2);
}

// 4:2:0 top-left at N = 0 (kernels.h): column chunks from the right, down
// the slice's pairs; three rows of triangles take turns as the rows above,
// at and below a pair's centre.
void simd_box420_topleft(const chroma_frame& f, int p0, int p1) {
    const int cw = f.w / 2, units = f.h / 2;
    chunk_triangles rows[3];
    int16_t out[2 * chunk_pairs];
    // Going from the right keeps pixel 2 * k0 - 1, the left neighbour of this chunk, unmodified
    // until it has been read for all rows. For cw = 600 the chunks are [344, 600), [88, 344) and
    // [0, 88).
    for (int end = cw; end > 0; end -= chunk_pairs) {
        const int k0 = max_int(end - chunk_pairs, 0), count = end - k0;
        auto run = [&](int r, chunk_triangles& c) {
            const PIXEL_YC* p = f.edit + static_cast<ptrdiff_t>(r) * f.stride;
            get_chroma(p + (k0 > 0 ? 2 * k0 - 1 : 0), c.left);
            c.run(p + 2 * k0, count);
        };
        auto keep = [&](int p, int row, const chunk_triangles& c) {
            std::memcpy(topleft_seam(f, p) + row * cw + k0, c.t, 4 * static_cast<size_t>(count));
        };
        int above = 0, q = p0;
        // The first pair of a slice below the top needs row 2 * p0 - 1, which belongs to the slice
        // above and may already be overwritten. Its own two rows are kept for
        // simd_box420_topleft_seam and its pixels are left alone here.
        if (p0 > 0) {
            run(2 * p0, rows[1]);
            run(2 * p0 + 1, rows[0]);
            keep(p0, 1, rows[1]);
            keep(p0, 2, rows[0]);
            // In a slice of one pair the loop below does not run, so the row the next slice needs
            // is kept here.
            if (++q == p1 && p1 < units) keep(p1, 0, rows[0]);
        } else {
            // At the top of the frame row 0 stands in for the missing row above it.
            run(0, rows[0]);
        }
        for (; q < p1; ++q) {
            // The buffers rotate: 0, 1, 2 for one pair, then 2, 0, 1 for the next, so the lower
            // row's triangles, taken before that row is overwritten, are reused as the next pair's
            // row above.
            const int mid = (above + 1) % 3, below = (above + 2) % 3;
            if (q + 2 < p1)
                for (int i = 4; i < 6; ++i)
                    prefetch_bytes(f.edit + static_cast<ptrdiff_t>(2 * q + i) * f.stride + 2 * k0,
                                   12 * count);
            run(2 * q, rows[mid]);
            run(2 * q + 1, rows[below]);
            if (q + 1 == p1 && p1 < units) keep(p1, 0, rows[below]);
            down_triangles(rows[above].t, rows[mid].t, rows[below].t, out, count);
            PIXEL_YC* top = f.edit + static_cast<ptrdiff_t>(2 * q) * f.stride + 2 * k0;
            merge_pair_rows(top, top + f.stride, out, count);
            above = below;
        }
    }
}

// Finishes pairs that the slices put off. All three seam rows of each q must be there first: rows
// 1 and 2 come from the slice starting at q, row 0 from the slice ending there, so both must be
// done.
void simd_box420_topleft_seam(const chroma_frame& f, int p0, int p1) {
    const int cw = f.w / 2;
    int16_t out[2 * chunk_pairs];
    for (int q = p0; q < p1; ++q) {
        const int16_t* seam = reinterpret_cast<const int16_t*>(topleft_seam(f, q));
        for (int k0 = 0; k0 < cw; k0 += chunk_pairs) {
            const int count = min_int(chunk_pairs, cw - k0);
            // Seam rows are cw ChromaPairs long, which is 2 * cw lanes.
            down_triangles(seam + 2 * k0, seam + 2 * (cw + k0), seam + 2 * (2 * cw + k0), out,
                           count);
            PIXEL_YC* top = f.edit + static_cast<ptrdiff_t>(2 * q) * f.stride + 2 * k0;
            merge_pair_rows(top, top + f.stride, out, count);
        }
    }
}

// No group looks beyond its own two pixels, so chunks can be written in place without saving a
// neighbour.
void simd_box422(const chroma_frame& f, int r0, int r1) {
    int16_t even[2 * chunk_pairs], odd[2 * chunk_pairs], out[2 * chunk_pairs];
    const int cw = f.w / 2;
    for (int r = r0; r < r1; ++r) {
        PIXEL_YC* p = f.edit + static_cast<ptrdiff_t>(r) * f.stride;
        for (int k0 = 0; k0 < cw; k0 += chunk_pairs) {
            const int count = min_int(chunk_pairs, cw - k0);
            if (r + 2 < r1)
                prefetch_bytes(p + 2 * static_cast<ptrdiff_t>(f.stride) + 2 * k0, 12 * count);
            split_all(p + 2 * k0, even, odd, count);
            mean2(even, odd, out, 2 * count);
            merge_pairs(p + 2 * k0, p + 2 * k0, out, count);
        }
    }
}

// All four samples are summed before the one division. Averaging twice would truncate twice: 1, 0
// and 3, 0 would give 0 and 1, then 0, while the sum 4 gives 1.
void simd_box420(const chroma_frame& f, int p0, int p1) {
    int16_t ea[2 * chunk_pairs], oa[2 * chunk_pairs], eb[2 * chunk_pairs], ob[2 * chunk_pairs];
    int16_t out[2 * chunk_pairs];
    const int cw = f.w / 2;
    for (int k = p0; k < p1; ++k) {
        PIXEL_YC* a = f.edit + static_cast<ptrdiff_t>(2 * k) * f.stride;
        PIXEL_YC* b = a + f.stride;
        for (int k0 = 0; k0 < cw; k0 += chunk_pairs) {
            const int count = min_int(chunk_pairs, cw - k0);
            if (k + 2 < p1) {
                // Four rows down is the same chunk of the row pair two steps ahead, at 12 bytes
                // per pixel pair.
                prefetch_bytes(a + 4 * static_cast<ptrdiff_t>(f.stride) + 2 * k0, 12 * count);
                prefetch_bytes(b + 4 * static_cast<ptrdiff_t>(f.stride) + 2 * k0, 12 * count);
            }
            split_all(a + 2 * k0, ea, oa, count);
            split_all(b + 2 * k0, eb, ob, count);
            mean4(ea, oa, eb, ob, out, 2 * count);
            merge_pairs(a + 2 * k0, a + 2 * k0, out, count);
            merge_pairs(b + 2 * k0, b + 2 * k0, out, count);
        }
    }
}

}  // namespace
