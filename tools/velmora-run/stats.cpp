/*
 * Measures how far a filtered frame is from its original: PSNR and largest code difference for Cb
 * and Cr, mean and 99th percentile of CIEDE2000. for_png or for_y4m prepares the colour conversion
 * once; measure then works through the frame in slices of rows, each with its own sums, and finish
 * merges them. PNG colours reach CIELAB through a Little CMS transform, YUV4MPEG2 colours through
 * power_matrix_lab. The per-pixel differences live in the meter and are overwritten by the next
 * measure. The functions at the end turn the figures into text.
 */
#include "tools/velmora-run/stats.h"

#include <lcms2.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <stdexcept>
#include <string_view>

#include "mapping/views.h"
#include "tools/velmora-run/colour_difference.h"

namespace vrun {

using namespace velmora_map;

namespace {

// Plane sums of one slice of rows.
struct partial {
    double sq_cb = 0, sq_cr = 0, de_sum = 0;
    int max_cb = 0, max_cr = 0;
};

double psnr(double sq, size_t n, int bits) {
    // Equal planes would divide by zero; their PSNR is infinite and is printed as "inf".
    if (sq == 0) return std::numeric_limits<double>::infinity();
    // The largest code, 255 at 8 bits. If every sample is off by one, sq equals n and the result
    // is 10·log10(65025), about 48.13 dB.
    const double peak = std::ldexp(1, bits) - 1;
    return 10 * std::log10(peak * peak * static_cast<double>(n) / sq);
}

// The rows of a frame go out in slices of this many, whatever the number
// of threads, and the slices' sums are added in their order: the figures
// come out the same at every thread count.
constexpr int slice_rows = 16;

// Runs job(k) for every slice k in 0 … count − 1, each once, on the
// runner's threads (each takes the next slice not yet taken) or here.
void each_slice(const parallel_run& run, int count, const std::function<void(int k)>& job) {
    // Relaxed order is enough, as the counter guards no other data: it has only to give out each
    // number once. A thread that draws count or more stops.
    std::atomic<int> next{0};
    auto take = [&](int, int) {
        for (int k; (k = next.fetch_add(1, std::memory_order_relaxed)) < count;) job(k);
    };
    if (run.run && count > 1)
        run.run(take);
    else
        take(0, 1);
}

// A CIEDE2000 figure as a key that sorts as the figure does (the figures
// are never negative), cut to this many of its top bits for a histogram.
constexpr int key_shift = 19;
// 13 bits are left, so 8192 bins: the sign, the eight exponent bits and the top four of the
// fraction. Each power of two is thus split into 16 bins; 1.0 has key 2032 and shares it with the
// figures below 1.0625.
constexpr size_t key_bins = size_t{1} << (32 - key_shift);
uint32_t key_of(float v) {
    uint32_t k;
    std::memcpy(&k, &v, sizeof k);
    return k >> key_shift;
}

// Nearest rank, the ceil(0.99 n)-th smallest, without sorting the frame:
// each slice counts its figures by their top bits, the counts give the
// one bin that holds the rank, and only that bin's figures are ordered.
double p99(const std::vector<float>& de, size_t slice_pixels, int slices, const parallel_run& run) {
    if (de.empty()) return 0;
    // The ceiling in whole numbers: 150 pixels give 14949 / 100 = 149, for 148.5 rounded up. The
    // rank runs from 1 to the number of figures.
    const size_t rank = (de.size() * 99 + 99) / 100;
    // Must cut the frame as the measuring slices do; the limits keep a short last slice inside the
    // figures.
    auto range = [&](int k, size_t& from, size_t& to) {
        from = std::min(de.size(), static_cast<size_t>(k) * slice_pixels);
        to = std::min(de.size(), from + slice_pixels);
    };
    // One histogram per slice lets the threads count without sharing a counter. A 1080-row frame
    // has 68 slices, which takes a little over 2 MB.
    std::vector<uint32_t> counts(static_cast<size_t>(slices) * key_bins, 0);
    each_slice(run, slices, [&](int k) {
        size_t from, to;
        range(k, from, to);
        uint32_t* c = counts.data() + static_cast<size_t>(k) * key_bins;
        for (size_t i = from; i < to; ++i) ++c[key_of(de[i])];
    });
    size_t below = 0, bin = 0;
    // Needs no upper limit: the counts add up to the number of figures, which is at least the
    // rank. Afterwards below holds how many figures lie in smaller bins.
    for (;; ++bin) {
        size_t in_bin = 0;
        for (int k = 0; k < slices; ++k) in_bin += counts[static_cast<size_t>(k) * key_bins + bin];
        if (below + in_bin >= rank) break;
        below += in_bin;
    }
    std::vector<std::vector<float>> parts(static_cast<size_t>(slices));
    each_slice(run, slices, [&](int k) {
        size_t from, to;
        range(k, from, to);
        std::vector<float>& p = parts[static_cast<size_t>(k)];
        for (size_t i = from; i < to; ++i)
            if (key_of(de[i]) == bin) p.push_back(de[i]);
    });
    std::vector<float> held;
    for (const std::vector<float>& p : parts) held.insert(held.end(), p.begin(), p.end());
    // From a rank counted from 1 in the frame to an index counted from 0 in the bin: rank 149 with
    // 140 figures below gives 8, the ninth smallest held.
    const size_t at = rank - below - 1;
    std::nth_element(held.begin(), held.begin() + static_cast<ptrdiff_t>(at), held.end());
    return held[at];
}

// Merges the slices' sums into the frame's figures. Means are over the whole frame, unchanged
// pixels included, since de has an entry for every pixel.
frame_figures finish(const std::vector<partial>& parts, const std::vector<float>& de, int width,
                     int bits, const parallel_run& run) {
    partial all;
    for (const partial& p : parts) {
        all.sq_cb += p.sq_cb;
        all.sq_cr += p.sq_cr;
        all.de_sum += p.de_sum;
        all.max_cb = std::max(all.max_cb, p.max_cb);
        all.max_cr = std::max(all.max_cr, p.max_cr);
    }
    frame_figures f;
    f.psnr_cb = psnr(all.sq_cb, de.size(), bits);
    f.psnr_cr = psnr(all.sq_cr, de.size(), bits);
    f.max_dcb = all.max_cb;
    f.max_dcr = all.max_cr;
    f.de_mean = de.empty() ? 0 : all.de_sum / static_cast<double>(de.size());
    // The slice length in pixels must be the one the parts were measured with, or p99 would split
    // the figures into the wrong number of slices.
    f.de_p99 = p99(de, static_cast<size_t>(width) * slice_rows, static_cast<int>(parts.size()), run);
    return f;
}

// Chroma codes of an RGB sample at depth b, exactly as the formula says:
// with the weights in ten-thousandths, Cb = 2^(b−1) + N / D where
// N = 10000·B − (kr·R + kg·G + kb·B) and D = 2·(10000 − kb), rounded half
// up in whole numbers (no floating point, so halves are halves).
struct chroma_codes {
    int64_t kr, kg, kb;
    int mid, max;
    chroma_codes(rgb_matrix m, int bits)
        : kr(m == rgb_matrix::bt709 ? 2126 : 2990),
          kg(m == rgb_matrix::bt709 ? 7152 : 5870),
          kb(m == rgb_matrix::bt709 ? 722 : 1140),
          mid(1 << (bits - 1)),
          max((1 << bits) - 1) {}
    // C++ division cuts towards zero, which is one too high for a negative quotient that is not
    // whole: −7 / 2 gives −3, corrected here to −4.
    static int64_t floor_div(int64_t a, int64_t b) {  // b > 0
        const int64_t q = a / b;
        return q * b > a ? q - 1 : q;
    }
    int code(int64_t n, int64_t d) const {
        // Adding a half before the floor, with everything doubled to stay whole: n / d = −5 / 2
        // becomes floor(−8 / 4) = −2, a half rounded up.
        const int64_t v = mid + floor_div(2 * n + d, 2 * d);
        // The limit is really reached: full blue at 8 bits with BT.709 weights gives 127.5,
        // rounded to 128, and 128 + 128 = 256 becomes 255.
        return static_cast<int>(v < 0 ? 0 : v > max ? max : v);
    }
    void of(int r, int g, int b, int& cb, int& cr) const {
        const int64_t y = kr * r + kg * g + kb * b;
        cb = code(10000 * int64_t{b} - y, 2 * (10000 - kb));
        cr = code(10000 * int64_t{r} - y, 2 * (10000 - kr));
    }
};

// One operand is made a double before multiplying, as the square of a 16-bit difference can exceed
// an int.
void add_chroma(partial& p, int dcb, int dcr) {
    p.sq_cb += static_cast<double>(dcb) * dcb;
    p.sq_cr += static_cast<double>(dcr) * dcr;
    p.max_cb = std::max(p.max_cb, std::abs(dcb));
    p.max_cr = std::max(p.max_cr, std::abs(dcr));
}

// i counts samples, not bytes. Wide samples have their low byte first: 0x34, 0x12 reads as 0x1234.
int sample(const uint8_t* plane, size_t i, bool wide) {
    return wide ? plane[2 * i] | plane[2 * i + 1] << 8 : plane[i];
}

}  // namespace

struct stats_meter::impl {
    // Owned here and freed by the destructor; stays null in a meter for YUV4MPEG2, which uses lab
    // instead.
    cmsHTRANSFORM transform = nullptr;
    bool grey_profile = false;  // a grey picture in its own grey profile
    rgb_matrix m = rgb_matrix::bt601;
    // YUV4MPEG2 decoding: R′G′B′ = y_scale·(Y − y_offset) + offsets of the
    // chroma (C − 2^(b−1))·c_scale.
    double y_offset = 0, y_scale = 1, c_scale = 1;
    // CIELAB of a YUV4MPEG2 frame's colours, from the profile's matrix.
    std::unique_ptr<power_matrix_lab> lab;
    // At 8 bits R′ depends on Y and Cr alone, B′ on Y and Cb: their linear
    // light by [Y · 256 + Cr] and [Y · 256 + Cb].
    std::vector<float> linear_r, linear_b;
    // CIEDE2000 by pixel, kept between frames to reuse its memory. As measure rewrites it, one
    // meter must not measure two frames at the same time.
    std::vector<float> de;

    ~impl() {
        if (transform) cmsDeleteTransform(transform);
    }

    // The changed pixels' colours (packed by the caller) to CIEDE2000.
    template <typename Sample>
    void delta_e(const Sample* a, const Sample* b, size_t n, std::vector<cmsCIELab>& la,
                 std::vector<cmsCIELab>& lb, float* out, const size_t* at, partial& part) const {
        // A row without changed pixels needs no transform; its figures are already 0.
        if (n == 0) return;
        la.resize(n);
        lb.resize(n);
        cmsDoTransform(transform, a, la.data(), static_cast<cmsUInt32Number>(n));
        cmsDoTransform(transform, b, lb.data(), static_cast<cmsUInt32Number>(n));
        for (size_t k = 0; k < n; ++k) {
            const double e = ciede2000({la[k].L, la[k].a, la[k].b}, {lb[k].L, lb[k].a, lb[k].b});
            // The colours are packed without gaps, so at[k] leads back to the pixel that the k-th
            // pair came from.
            out[at[k]] = static_cast<float>(e);
            part.de_sum += e;
        }
    }

    // Shares a w × h frame's rows out in slices; pixel(i, part, a, b) adds
    // pixel i's code differences to part and writes its two colours (as
    // the transform takes them, `colours` samples each) to a and b, or
    // returns false for an unchanged pixel, whose CIEDE2000 stays 0. Each
    // row's colours go through Little CMS at once.
    template <typename Sample, typename Pixel>
    frame_figures measure_frame(int w, int h, int bits, int colours, const parallel_run& run,
                                Pixel pixel) {
        // Zeroes the previous frame's figures too, which is what lets unchanged pixels be passed
        // over below.
        de.assign(static_cast<size_t>(w) * h, 0.f);
        const int slices = (h + slice_rows - 1) / slice_rows;
        std::vector<partial> parts(static_cast<size_t>(slices));
        each_slice(run, slices, [&](int k) {
            partial& part = parts[static_cast<size_t>(k)];
            // Working space of this slice alone, sized for a row in which every pixel changed.
            std::vector<Sample> a(static_cast<size_t>(w) * colours), b(a.size());
            std::vector<size_t> at(static_cast<size_t>(w));
            std::vector<cmsCIELab> la, lb;
            const int r1 = std::min(h, (k + 1) * slice_rows);
            for (int r = k * slice_rows; r < r1; ++r) {
                size_t n = 0;
                for (int x = 0; x < w; ++x) {
                    const size_t i = static_cast<size_t>(r) * w + x;
                    // n moves on only for a changed pixel, so an unchanged one leaves its place in
                    // a and b to the next.
                    if (pixel(i, part, a.data() + n * colours, b.data() + n * colours)) at[n++] = i;
                }
                delta_e(a.data(), b.data(), n, la, lb, de.data(), at.data(), part);
            }
        });
        return finish(parts, de, w, bits, run);
    }
};

stats_meter::~stats_meter() = default;

namespace {

// Takes over the input profile and closes it whether or not the transform could be made; a null
// profile gives a null transform. The transform does not need the profiles once it exists.
cmsHTRANSFORM to_lab(cmsHPROFILE in, cmsUInt32Number format) {
    if (!in) return nullptr;
    cmsHPROFILE lab = cmsCreateLab4Profile(nullptr);
    // Several slices use this transform at once, hence no pixel cache in it that one call could
    // change under another.
    cmsHTRANSFORM t = lab ? cmsCreateTransform(in, format, lab, TYPE_Lab_DBL,
                                               INTENT_RELATIVE_COLORIMETRIC, cmsFLAGS_NOCACHE)
                          : nullptr;
    if (lab) cmsCloseProfile(lab);
    cmsCloseProfile(in);
    return t;
}

constexpr double bt1886_gamma = 2.4;

cmsHPROFILE bt1886_profile() {
    const cmsCIExyY white{0.3127, 0.3290, 1.0};
    const cmsCIExyYTRIPLE primaries{{0.64, 0.33, 1.0}, {0.30, 0.60, 1.0}, {0.15, 0.06, 1.0}};
    cmsToneCurve* power = cmsBuildGamma(nullptr, bt1886_gamma);
    if (!power) return nullptr;
    cmsToneCurve* curves[3] = {power, power, power};
    cmsHPROFILE p = cmsCreateRGBProfile(&white, &primaries, curves);
    // The profile has its own copy of the curve, so this one can be freed even though it was
    // passed three times.
    cmsFreeToneCurve(power);
    return p;
}

}  // namespace

// Uses the picture's own ICC profile if it can be read, fits the colour type and gives a
// transform. Otherwise the warning says why and sRGB takes its place; a picture without a profile
// gets sRGB with no warning.
std::unique_ptr<stats_meter> stats_meter::for_png(const png_picture& pic, rgb_matrix m,
                                                  std::string& warning) {
    std::unique_ptr<stats_meter> s(new stats_meter);
    s->p_ = std::make_unique<impl>();
    s->p_->m = m;
    warning.clear();
    std::vector<uint8_t> icc;
    // Looked up separately because icc_profile returns false both for no profile and for a broken
    // one, and only the second deserves a warning.
    const bool has_icc = std::any_of(pic.info.colour.begin(), pic.info.colour.end(),
                                     [](const png_chunk& c) { return c.type == "iCCP"; });
    if (has_icc) {
        cmsHPROFILE p = icc_profile(pic.info, icc)
                            ? cmsOpenProfileFromMem(icc.data(),
                                                    static_cast<cmsUInt32Number>(icc.size()))
                            : nullptr;
        const cmsColorSpaceSignature want = pic.colour() ? cmsSigRgbData : cmsSigGrayData;
        if (!p) {
            warning = "its ICC profile cannot be read";
        } else if (cmsGetColorSpace(p) != want) {
            warning = "its ICC profile is not for its colour type";
            cmsCloseProfile(p);
        } else {
            // to_lab closes the profile, so this branch must not do so again.
            s->p_->transform = to_lab(p, pic.colour() ? TYPE_RGB_16 : TYPE_GRAY_16);
            s->p_->grey_profile = !pic.colour();
            if (!s->p_->transform) warning = "its ICC profile cannot be used";
        }
    }
    if (!s->p_->transform) {
        // The sRGB transform takes three samples, so a grey picture can no longer be passed as a
        // single one; measure repeats its grey three times.
        s->p_->grey_profile = false;
        s->p_->transform = to_lab(cmsCreate_sRGBProfile(), TYPE_RGB_16);
    }
    if (!s->p_->transform) throw std::runtime_error("cannot set up colour conversion");
    return s;
}

std::unique_ptr<stats_meter> stats_meter::for_y4m(const y4m_header& h, rgb_matrix m) {
    std::unique_ptr<stats_meter> s(new stats_meter);
    s->p_ = std::make_unique<impl>();
    impl& p = *s->p_;
    p.m = m;
    // Limited-range levels grow with the depth. Y 235 at 8 bits gives (235 − 16) / 219 = 1; at 10
    // bits the unit is 4 and Y 940 gives (940 − 64) / 876 = 1.
    const double unit = std::ldexp(1, h.bits - 8);
    if (y4m_full_range(h)) {
        p.y_offset = 0;
        p.y_scale = p.c_scale = 1 / (std::ldexp(1, h.bits) - 1);
    } else {
        p.y_offset = 16 * unit;
        p.y_scale = 1 / (219 * unit);
        p.c_scale = 1 / (224 * unit);
    }
    cmsHPROFILE profile = bt1886_profile();
    if (!profile) throw std::runtime_error("cannot set up colour conversion");
    const cmsTagSignature columns[3] = {cmsSigRedColorantTag, cmsSigGreenColorantTag,
                                        cmsSigBlueColorantTag};
    double primaries[3][3];
    bool read = true;
    for (int c = 0; c < 3; ++c) {
        // The colourants are the columns of the RGB to XYZ matrix. The tag's memory belongs to the
        // profile, so the numbers are copied out before it is closed.
        const auto* xyz = static_cast<const cmsCIEXYZ*>(cmsReadTag(profile, columns[c]));
        read = read && xyz;
        primaries[0][c] = xyz ? xyz->X : 0;
        primaries[1][c] = xyz ? xyz->Y : 0;
        primaries[2][c] = xyz ? xyz->Z : 0;
    }
    cmsCloseProfile(profile);
    // Tested after closing, so that the profile is not leaked by the throw.
    if (!read) throw std::runtime_error("cannot set up colour conversion");
    p.lab = std::make_unique<power_matrix_lab>(bt1886_gamma, primaries);
    // Two tables of 65536 floats spare two power functions a pixel. Greater depths leave them
    // empty, and measure then computes the light directly.
    if (h.bits == 8) {
        p.linear_r.resize(65536);
        p.linear_b.resize(65536);
        for (int y = 0; y < 256; ++y)
            for (int c = 0; c < 256; ++c) {
                double e[3];
                const double yy = (y - p.y_offset) * p.y_scale, cc = (c - 128) * p.c_scale;
                // The chroma that does not matter is set to zero: R′ is taken from Cr alone here
                // and B′ from Cb alone below. Y 16 with a chroma of 128 is stored at 16 · 256 +
                // 128 = 4224.
                chroma_to_rgb_offsets(0.0, cc, m, e);
                p.linear_r[y << 8 | c] = p.lab->linear(std::clamp(yy + e[0], 0.0, 1.0));
                chroma_to_rgb_offsets(cc, 0.0, m, e);
                p.linear_b[y << 8 | c] = p.lab->linear(std::clamp(yy + e[2], 0.0, 1.0));
            }
    }
    return s;
}

// Both pictures must have the same size, bits and channels, as the original's layout is used to
// step through both.
frame_figures stats_meter::measure(const png_picture& in, const png_picture& out,
                                   const parallel_run& run) {
    const int ch = in.channels;
    // 257 spreads 8 bits exactly over 16: 0 stays 0 and 255 becomes 65535.
    const uint16_t scale = in.bits == 8 ? 257 : 1;  // to 16-bit samples for the transform
    // colours is how many samples are compared, out_ch how many the transform takes. They differ
    // for a grey picture measured as sRGB: 1 and 3.
    const int colours = in.colour() ? 3 : 1, out_ch = p_->grey_profile ? 1 : 3;
    const chroma_codes codes(p_->m, in.bits);
    return p_->measure_frame<uint16_t>(
        in.width, in.height, in.bits, out_ch, run,
        [&](size_t i, partial& part, uint16_t* a, uint16_t* b) {
            const uint16_t* s0 = in.samples.data() + i * ch;
            const uint16_t* s1 = out.samples.data() + i * ch;
            // Alpha is left out, so a pixel that differs in nothing else counts as unchanged.
            if (std::memcmp(s0, s1, sizeof(uint16_t) * colours) == 0) return false;
            // A grey picture adds nothing to the chroma sums, so its PSNR comes out infinite and
            // its code differences 0.
            if (colours == 3) {
                int cb0, cr0, cb1, cr1;
                codes.of(s0[0], s0[1], s0[2], cb0, cr0);
                codes.of(s1[0], s1[1], s1[2], cb1, cr1);
                add_chroma(part, cb1 - cb0, cr1 - cr0);
            }
            for (int c = 0; c < out_ch; ++c) {
                a[c] = static_cast<uint16_t>(s0[colours == 3 ? c : 0] * scale);
                b[c] = static_cast<uint16_t>(s1[colours == 3 ? c : 0] * scale);
            }
            return true;
        });
}

// The header must be the one the meter was made for: offsets, scales and tables follow its depth
// and range.
frame_figures stats_meter::measure(const y4m_header& hd, const uint8_t* in, const uint8_t* out,
                                   const parallel_run& run) {
    const int mid = 1 << (hd.bits - 1);
    // Filled tables mean 8-bit samples, which is what keeps the indices below within 65536.
    const bool wide = hd.bits > 8, table = !p_->linear_r.empty();
    const size_t plane = hd.plane_bytes();
    impl& p = *p_;
    auto lab_of = [&](const uint8_t* f, size_t i) {
        const int y = sample(f, i, wide), cb = sample(f + plane, i, wide),
                  cr = sample(f + 2 * plane, i, wide);
        const double yy = (y - p.y_offset) * p.y_scale;
        double e[3];
        chroma_to_rgb_offsets((cb - mid) * p.c_scale, (cr - mid) * p.c_scale, p.m, e);
        // G′ depends on both chroma samples as well as Y, so it has no two-sample table and is
        // computed at any depth.
        const float g = p.lab->linear(std::clamp(yy + e[1], 0.0, 1.0));
        if (table) return p.lab->of_linear(p.linear_r[y << 8 | cr], g, p.linear_b[y << 8 | cb]);
        return p.lab->of_linear(p.lab->linear(std::clamp(yy + e[0], 0.0, 1.0)), g,
                               p.lab->linear(std::clamp(yy + e[2], 0.0, 1.0)));
    };
    const int w = hd.width, h = hd.height;
    p.de.assign(static_cast<size_t>(w) * h, 0.f);
    const int slices = (h + slice_rows - 1) / slice_rows;
    std::vector<partial> parts(static_cast<size_t>(slices));
    each_slice(run, slices, [&](int k) {
        partial& part = parts[static_cast<size_t>(k)];
        // Row limits turned into pixel indices; the last slice ends with the frame even if it has
        // fewer rows.
        const size_t i1 = static_cast<size_t>(std::min(h, (k + 1) * slice_rows)) * w;
        for (size_t i = static_cast<size_t>(k) * slice_rows * w; i < i1; ++i) {
            const int dy = sample(out, i, wide) - sample(in, i, wide);
            const int dcb = sample(out + plane, i, wide) - sample(in + plane, i, wide);
            const int dcr = sample(out + 2 * plane, i, wide) - sample(in + 2 * plane, i, wide);
            // Luma counts here although it has no PSNR: a pixel with a change in Y alone still has
            // a colour difference.
            if (dy == 0 && dcb == 0 && dcr == 0) continue;  // CIEDE2000 0
            add_chroma(part, dcb, dcr);
            const double e = ciede2000(lab_of(in, i), lab_of(out, i));
            p.de[i] = static_cast<float>(e);
            part.de_sum += e;
        }
    });
    return finish(parts, p.de, w, hd.bits, run);
}

double delta_e_2000(const double* lab1, const double* lab2) {
    return ciede2000({lab1[0], lab1[1], lab1[2]}, {lab2[0], lab2[1], lab2[2]});
}

namespace {

std::string figure(double v) {
    // Handled apart because C lets printf write either "inf" or "infinity", and the CSV should not
    // depend on that.
    if (std::isinf(v)) return "inf";
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.4f", v);
    return buf;
}

}  // namespace

std::string stats_csv_header() { return "frame,psnr_cb,psnr_cr,max_dcb,max_dcr,de_mean,de_p99\n"; }

// The order must match the columns of stats_csv_header. An unchanged frame 3 gives
// "3,inf,inf,0,0,0.0000,0.0000".
std::string stats_csv_line(long frame, const frame_figures& f) {
    return std::to_string(frame) + "," + figure(f.psnr_cb) + "," + figure(f.psnr_cr) + "," +
           std::to_string(f.max_dcb) + "," + std::to_string(f.max_dcr) + "," +
           figure(f.de_mean) + "," + figure(f.de_p99) + "\n";
}

// Returns an index counted from 0, the earliest one where frames tie. An empty list also gives 0,
// so the caller must check for that before using it.
size_t worst_frame(const std::vector<frame_figures>& frames) {
    size_t worst = 0;
    for (size_t i = 1; i < frames.size(); ++i)
        if (frames[i].de_p99 > frames[worst].de_p99) worst = i;
    return worst;
}

// Prints the number as given, so a caller that counts frames from 1 has to add one to the index
// from worst_frame.
std::string worst_frame_line(size_t frame, const frame_figures& f) {
    return "worst frame " + std::to_string(frame) + ": CIEDE2000 99th percentile " +
           figure(f.de_p99) + ", mean " + figure(f.de_mean) + "; PSNR Cb " + figure(f.psnr_cb) +
           " dB, Cr " + figure(f.psnr_cr) + " dB; largest code difference Cb " +
           std::to_string(f.max_dcb) + ", Cr " + std::to_string(f.max_dcr);
}

}  // namespace vrun
