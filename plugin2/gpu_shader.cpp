#include "plugin2/gpu_shader.h"

#include "chroma/chroma.h"
#include "mapping/views.h"
#include "mapping/wide_rows.h"

namespace {

const char* object_name(gpu_object o) {
    switch (o) {
        case gpu_object::float16: return "float16";
        case gpu_object::unorm16: return "unorm16";
        case gpu_object::unorm8: break;
    }
    return "unorm8";
}

const char* pass_name(gpu_pass p) {
    switch (p) {
        case gpu_pass::one: return "one";
        case gpu_pass::horizontal: return "horizontal";
        case gpu_pass::vertical: return "vertical";
        case gpu_pass::groups_one: return "groups-one";
        case gpu_pass::groups_vertical: return "groups-vertical";
        case gpu_pass::reconstruct: break;
    }
    return "reconstruct";
}

const char* reconstruct_name(gpu_reconstruct r) {
    switch (r) {
        case gpu_reconstruct::replicate: return "replicate";
        case gpu_reconstruct::bilinear: return "bilinear";
        case gpu_reconstruct::lanczos3: break;
    }
    return "lanczos3";
}

// Declarations every pass shares. The constant buffer is gpu_constants.
const char* const common_head = R"(Texture2D<float4> src : register(t0);
Texture2D<float4> mid : register(t1);
cbuffer k : register(b0) {
    int4 size;
    int4 view;
    float4 unit;
    float4 to_cb;
    float4 to_cr;
    float4 back;
    float4 offsets;
};
float4 main(float4 pos : SV_Position) : SV_Target {
    int x = (int)pos.x;
    int y = (int)pos.y;
)";

// Everything is written out in main: some compilers in the field (Wine's)
// inline no user function, so each step gets variables of its own, named
// after a prefix.
struct hlsl {
    std::string text;
    bool half;
    void line(const std::string& l) { text += "    " + l + "\n"; }
};

std::string ix(int v) { return std::to_string(v); }

// A product rounded on its own, as the CPU path rounds it: not every chain
// keeps `precise` (Wine's Direct3D does not), and a product that feeds a
// sum may then be fused with it. Passing it through min() with the largest
// float (a constant the compiler cannot see) leaves nothing to fuse.
std::string kept(const std::string& product) { return "min(" + product + ", unit.z)"; }

// int P: v (|v| ≤ 65535) rounded to nearest, ties to even, as the CPU
// path's float adder rounds it. Written with integers: a float sum and
// difference that should round may be folded away by a compiler.
void emit_round(hlsl& o, const std::string& P, const std::string& v) {
    const std::string s = P + "_s", f = P + "_f";
    o.line("precise float " + s + " = " + v + ";");
    o.line("int " + P + " = (int)" + s + ";");
    o.line("precise float " + f + " = " + s + " - (float)" + P + ";");
    o.line("if (" + f + " > 0.5 || (" + f + " == 0.5 && (" + P + " & 1) != 0)) " + P + " = " + P + " + 1;");
    o.line("if (" + f + " < -0.5 || (" + f + " == -0.5 && (" + P + " & 1) != 0)) " + P + " = " + P +
           " - 1;");
}

// float4 P_c: the samples of src at xy as the CPU path holds them (codes
// for UNORM objects, values for half ones); bool P_ok: whether the pixel
// counts (every channel finite, alpha within 0 … 1).
void emit_samples(hlsl& o, const std::string& P, const std::string& xy) {
    const std::string c = P + "_c", u = P + "_u";
    if (!o.half) {
        o.line("float4 " + c + " = (float4)(uint4)(src.Load(int3(" + xy + ", 0)) * 65535.0 + 0.5);");
        o.line("bool " + P + "_ok = true;");
        return;
    }
    o.line("float4 " + c + " = src.Load(int3(" + xy + ", 0));");
    o.line("uint4 " + u + " = asuint(" + c + ");");
    std::string ok = "bool " + P + "_ok = ";
    for (const char* ch : {".x", ".y", ".z"})
        ok += "(" + u + ch + " & 0x7f800000) != 0x7f800000 && ";
    ok += "(" + u + ".w <= 0x3f800000 || (" + u + ".w & 0x7fffffff) == 0);";
    o.line(ok);
}

// int2 P: the pixel's cb, cr in host units, saturated and rounded to
// nearest even; zero for a pixel that does not count.
void emit_chroma(hlsl& o, const std::string& P, const std::string& xy) {
    emit_samples(o, P, xy);
    const std::string c = P + "_c";
    const char* ch[3] = {".x", ".y", ".z"};
    for (int q = 0; q < 3; ++q)
        o.line("precise float " + P + "_v" + ix(q) + " = " + c + ch[q] + " * unit.x;");
    const std::string v0 = P + "_v0", v1 = P + "_v1", v2 = P + "_v2";
    for (const char* k : {"cb", "cr"}) {
        const std::string m = std::string("to_") + k;
        const std::string a = P + "_" + k;
        o.line("precise float " + a + " = " + kept(v0 + " * " + m + ".x") + " + " +
               kept(v1 + " * " + m + ".y") + " + " + kept(v2 + " * " + m + ".z") + ";");
        emit_round(o, a + "r", "min(max(" + a + ", -32768.0), 32767.0)");
    }
    o.line("int2 " + P + " = int2(0, 0);");
    o.line("if (" + P + "_ok) " + P + " = int2(" + P + "_cbr, " + P + "_crr);");
}

// int2 P: a 4:2:0 intermediate entry, from its byte-sized pieces.
void emit_piece_read(hlsl& o, const std::string& P, const std::string& xy) {
    const std::string b = P + "_b";
    o.line("uint4 " + b + " = (uint4)(mid.Load(int3(" + xy + ", 0)) * 255.0 + 0.5);");
    o.line("int2 " + P + " = (int2((int)(" + b + ".x | (" + b + ".y << 8)), (int)(" + b + ".z | (" + b +
           ".w << 8))) ^ 32768) - 32768;");
}

// One tap of the weight written as wT: the weight times the high bytes
// (signed) and the low bytes of the tap's samples, added into int4 acc.
void emit_tap_weight(hlsl& o, const std::string& t, int32_t weight) {
    o.line("int w" + t + " = " + std::to_string(weight) + "; // tap " + t);
}

void emit_tap_sum(hlsl& o, const std::string& t, const std::string& sum) {
    o.line("acc += int4(w" + t + " * (" + sum + " >> 8), w" + t + " * (" + sum + " & 255));");
}

// The samples of a tap: chroma of the object's copy, or intermediate
// entries.
void emit_tap_read(hlsl& o, bool pieces, const std::string& P, const std::string& xy) {
    if (pieces)
        emit_piece_read(o, P, xy);
    else
        emit_chroma(o, P, xy);
}

// The sample index along the line and the one across, as Load takes them.
std::string tap_xy(const std::string& at, const std::string& along, bool along_is_x) {
    return along_is_x ? at + ", " + along : along + ", " + at;
}

// floor((256·hi + lo) / 2^18) of acc, exactly (the shifts are arithmetic:
// floors), then saturated, into int2 f. |hi| < 2^26 and |lo| < 2^27 for
// any 16-bit samples and the weights of either table (their magnitudes
// over all taps sum to less than 2^19; a pair's sum of high bytes is
// within 2^8, a lone sample's within 2^7), so the remainder term below
// stays within 2^28.
void emit_floor(hlsl& o) {
    o.line("int2 f = (acc.xy >> 10) + ((((acc.xy & 1023) << 8) + acc.zw) >> 18);");
    o.line("f = min(max(f, int2(-32768, -32768)), int2(32767, 32767));");
}

// The taps of order n centred on the pair (left, right) into int2 f: per
// tap the weight, as written in the core's table, times the sum of the two
// samples' high bytes (signed) and of their low bytes, each within 32 bits
// for any 16-bit samples.
void emit_taps(hlsl& o, int n, bool pieces, const std::string& left, const std::string& right,
               const std::string& along, bool along_is_x) {
    const int32_t* coef = lanczos_table(n);
    o.line("int4 acc = int4(0, 0, 0, 0);");
    for (int l = 0; l < 2 * n; ++l) {
        const std::string t = ix(l);
        emit_tap_weight(o, t, coef[l]);
        const std::string li = l == 0 ? left : "max(" + left + " - " + t + ", 0)";
        const std::string ri = l == 0 ? right : "min(" + right + " + " + t + ", last)";
        const std::string a = "a" + t, b = "b" + t, sum = "s" + t;
        emit_tap_read(o, pieces, a, tap_xy(li, along, along_is_x));
        emit_tap_read(o, pieces, b, tap_xy(ri, along, along_is_x));
        o.line("int2 " + sum + " = " + a + " + " + b + ";");
        emit_tap_sum(o, t, sum);
    }
    emit_floor(o);
}

// The co-sited taps of order n (0: the triangle) on the sample `centre`
// into int2 f: tap 0 weighs the sample itself, tap d the two at distance d
// (clamped to the line), each as the core's co-sited table writes it. The
// taps of weight 0 are written too: the compiler drops them, and a table
// that changed would still be applied as written.
void emit_cosited_taps(hlsl& o, int n, bool pieces, const std::string& centre,
                       const std::string& along, bool along_is_x) {
    const int32_t* coef = cosited_table(n);
    o.line("int4 acc = int4(0, 0, 0, 0);");
    emit_tap_weight(o, "0", coef[0]);
    emit_tap_read(o, pieces, "z", tap_xy(centre, along, along_is_x));
    emit_tap_sum(o, "0", "z");
    for (int d = 1; d < 2 * cosited_order(n); ++d) {
        const std::string t = ix(d);
        emit_tap_weight(o, t, coef[d]);
        const std::string a = "a" + t, b = "b" + t, sum = "s" + t;
        emit_tap_read(o, pieces, a, tap_xy("max(" + centre + " - " + t + ", 0)", along, along_is_x));
        emit_tap_read(o, pieces, b, tap_xy("min(" + centre + " + " + t + ", last)", along, along_is_x));
        o.line("int2 " + sum + " = " + a + " + " + b + ";");
        emit_tap_sum(o, t, sum);
    }
    emit_floor(o);
}

// float P: the half nearest v (ties to even, overflow to infinity, as the
// CPU path's conversion), as a float the render target stores exactly.
void emit_to_half(hlsl& o, const std::string& P, const std::string& v) {
    const std::string u = P + "_u", a = P + "_a", e = P + "_e", m = P + "_m", sh = P + "_sh",
                      q = P + "_q", rem = P + "_rem", hw = P + "_hw", bits = P + "_o";
    o.line("uint " + u + " = asuint(" + v + ");");
    o.line("uint " + a + " = " + u + " & 0x7fffffff;");
    o.line("uint " + e + " = " + a + " >> 23;");
    o.line("float " + P + " = 131072.0;");
    o.line("if (" + e + " < 102) " + P + " = 0.0;");
    // Below 2^-14: a subnormal half, in steps of 2^-24.
    o.line("uint " + m + " = (" + a + " & 0x7fffff) | 0x800000;");
    o.line("uint " + sh + " = (126 - " + e + ") & 31;");
    o.line("uint " + q + " = " + m + " >> " + sh + ";");
    o.line("uint " + rem + " = " + m + " - (" + q + " << " + sh + ");");
    o.line("uint " + hw + " = ((uint)1) << ((" + sh + " - 1) & 31);");
    o.line("if (" + rem + " > " + hw + " || (" + rem + " == " + hw + " && (" + q + " & 1) != 0)) " + q +
           " = " + q + " + 1;");
    o.line("if (" + e + " >= 102 && " + e + " < 113) " + P + " = (float)" + q + " / 16777216.0;");
    // A normal half: the mantissa rounded by the carry of the dropped bits.
    o.line("uint " + bits + " = (" + a + " - 939524096 + 4095 + ((" + a + " >> 13) & 1)) >> 13;");
    o.line("if (" + e + " >= 113 && " + e + " < 143 && " + bits + " < 31744) " + P + " = (float)(1024 + (" +
           bits + " & 1023)) * (float)(1 << (" + bits + " >> 10)) / 33554432.0;");
    o.line("if ((" + u + " >> 31) != 0) " + P + " = -" + P + ";");
}

// The difference view of d (plugin2/views.cpp): on luma 0.5, the change
// times the gain in R′G′B′, scaled as a whole by the largest s ≤ 1 that
// keeps every channel within 0 … 1; opaque.
void emit_difference(hlsl& o) {
    o.line("precise float gain = (float)view.z / 4096.0;");
    o.line("precise float vcb = (float)d.x * gain;");
    o.line("precise float vcr = (float)d.y * gain;");
    o.line("precise float e0 = " + kept("offsets.x * vcr") + ";");
    o.line("precise float e2 = " + kept("offsets.y * vcb") + ";");
    o.line("precise float e1 = -(" + kept("offsets.z * e0") + " + " + kept("offsets.w * e2") + ");");
    o.line("precise float fit = 1.0;");
    for (const char* e : {"e0", "e1", "e2"}) {
        const std::string v = e;
        o.line("precise float " + v + "t = 0.5 / " + v + ";");
        o.line("precise float " + v + "n = -0.5 / " + v + ";");
        o.line("if (" + v + " > 0.0 && 0.5 + " + v + " > 1.0 && " + v + "t < fit) fit = " + v + "t;");
        o.line("if (" + v + " < 0.0 && 0.5 + " + v + " < 0.0 && " + v + "n < fit) fit = " + v + "n;");
    }
    o.line("if (!(fit > 0.0)) fit = 0.0;");
    const char* name[3] = {"dr", "dg", "db"};
    const char* e[3] = {"e0", "e1", "e2"};
    for (int i = 0; i < 3; ++i) {
        const std::string n = name[i];
        o.line("precise float " + n + " = 0.5 + " + kept("fit * " + std::string(e[i])) + ";");
        if (o.half) {
            emit_to_half(o, n + "h", n);
        } else {
            // As the CPU path quantises the view: ⌊v·65535 + 0.5⌋, clamped.
            o.line("precise float " + n + "s = " + kept(n + " * 65535.0") + " + 0.5;");
            o.line("float " + n + "h = min(max(floor(" + n + "s), 0.0), 65535.0) / 65535.0;");
        }
    }
    o.line("result = float4(drh, dgh, dbh, 1.0);");
}

// The result: the filter's change added to the pixel read at (x, y) as the
// CPU path adds it; alpha, a pixel with no change, one that does not count
// and one outside every group written as read.
void emit_result(hlsl& o, gpu_view view, const std::string& filtered, const std::string& keep) {
    emit_chroma(o, "o", "x, y");
    o.line("int2 d = " + filtered + " - o;");
    o.line("if (!o_ok || " + keep + ") d = int2(0, 0);");
    o.line("bool change = d.x != 0 || d.y != 0;");
    o.line("precise float dcb = (float)d.x;");
    o.line("precise float dcr = (float)d.y;");
    o.line("precise float nr = o_c.x + " + kept("dcr * back.x") + ";");
    o.line("precise float ng = o_c.y + (" + kept("dcr * back.y") + " + " + kept("dcb * back.z") + ");");
    o.line("precise float nb = o_c.z + " + kept("dcb * back.w") + ";");
    if (o.half) {
        emit_to_half(o, "hr", "nr");
        emit_to_half(o, "hg", "ng");
        emit_to_half(o, "hb", "nb");
        o.line("float4 result = o_c;");
        o.line("if (change) result = float4(hr, hg, hb, o_c.w);");
    } else {
        for (const char* c : {"r", "g", "b"}) {
            const std::string n = std::string("n") + c, q = std::string("q") + c;
            emit_round(o, q + "i", "min(max(" + n + ", 0.0), 65535.0)");
            o.line("float " + q + " = (float)" + q + "i;");
        }
        o.line("float4 result = o_c / 65535.0;");
        o.line("if (change) result = float4(qr, qg, qb, o_c.w) / 65535.0;");
    }
    if (view == gpu_view::split) {
        // The original left of the first result column; the line opaque,
        // white and black in runs of four rows.
        o.line("if (x < view.x) result = " + std::string(o.half ? "o_c" : "o_c / 65535.0") + ";");
        o.line("float shade = 0.0;");
        o.line("if (((y >> 2) & 1) == 0) shade = 1.0;");
        o.line("if (x == view.y) result = float4(shade, shade, shade, 1.0);");
    } else if (view == gpu_view::difference) {
        emit_difference(o);
    }
    o.line("return result;");
}

// The 16-bit pair f as the four byte-sized pieces of an intermediate texel.
void emit_pieces_write(hlsl& o) {
    o.line("uint2 u = (uint2)(f & 65535);");
    o.line("return float4((float)(u.x & 255), (float)(u.x >> 8), (float)(u.y & 255), "
           "(float)(u.y >> 8)) / 255.0;");
}

// One direction of the way back: `count` taps on the groups first + t
// (clamped to the line), first and weights for a pixel of even and of odd
// index along it.
struct recon_taps {
    int count;
    int first[2];
    int32_t weight[2][6];
};

// Group k's value sits at 2k + 1/2 (centred) or 2k (co-sited); pixel 2k + p
// lies at u = k − 1/4 + p/2 or k + p/2.
recon_taps taps_of(gpu_reconstruct r, bool cosited) {
    recon_taps t = {};
    if (r == gpu_reconstruct::bilinear) {
        // In quarters: centred, 3 the own group and 1 the neighbour on the
        // pixel's side; co-sited, 4 the own for an even pixel, 2 + 2 for an
        // odd one.
        t.count = 2;
        t.first[0] = cosited ? 0 : -1;  // centred even: k − 1 and k
        t.first[1] = 0;                 // odd: k and k + 1
        const int32_t even[2] = {cosited ? 4 : 1, cosited ? 0 : 3};
        const int32_t odd[2] = {cosited ? 2 : 3, cosited ? 2 : 1};
        for (int i = 0; i < 2; ++i) {
            t.weight[0][i] = even[i];
            t.weight[1][i] = odd[i];
        }
        return t;
    }
    // The core's Lanczos 3 tables: the even pixel over groups k − 3 … k + 2,
    // the odd one over k − 2 … k + 3.
    const int16_t* table = cosited ? recon_lanczos3_cosited : recon_lanczos3_centred;
    t.count = 6;
    t.first[0] = -3;
    t.first[1] = -2;
    for (int i = 0; i < 6; ++i) {
        t.weight[0][i] = table[i];
        t.weight[1][i] = table[6 + i];
    }
    return t;
}

// The taps of one direction: the weights (P<t>e, P<t>o, and P<t> the
// pixel's), the first group P_first and the clamped groups P_at<t>.
void emit_recon_taps(hlsl& o, const std::string& P, const recon_taps& t, const std::string& own,
                     const std::string& odd, const std::string& last) {
    for (int i = 0; i < t.count; ++i) {
        const std::string n = P + ix(i);
        o.line("int " + n + "e = " + std::to_string(t.weight[0][i]) + "; // tap " + ix(i) + " even");
        o.line("int " + n + "o = " + std::to_string(t.weight[1][i]) + "; // tap " + ix(i) + " odd");
        o.line("int " + n + " = " + n + "e;");
        o.line("if (" + odd + ") " + n + " = " + n + "o;");
    }
    auto from_own = [&](int d) {
        return d == 0 ? own : own + (d < 0 ? " - " : " + ") + ix(d < 0 ? -d : d);
    };
    o.line("int " + P + "_first = " + from_own(t.first[0]) + ";");
    if (t.first[1] != t.first[0])
        o.line("if (" + odd + ") " + P + "_first = " + from_own(t.first[1]) + ";");
    for (int i = 0; i < t.count; ++i)
        o.line("int " + P + "_at" + ix(i) + " = min(max(" + P + "_first + " + ix(i) + ", 0), " + last +
               ");");
}

// int2 P: ⌊(s + 2^13) / 2^14⌋ saturated, as the core stores a Lanczos step.
void emit_lanczos_step(hlsl& o, const std::string& P, const std::string& s) {
    o.line("int2 " + P + " = min(max((" + s + " + int2(8192, 8192)) >> 14, int2(-32768, -32768)), "
           "int2(32767, 32767));");
}

// The reconstruct pass: each pixel from the group values of t1 around it;
// 4:2:2 along the row, 4:2:0 the rows of groups first, then across them
// (bilinear: one rounding over both; Lanczos 3: each row's result kept as
// a 16-bit value). A pixel in no group keeps its chroma.
void emit_reconstruct(hlsl& o, const gpu_variant& v) {
    const bool cosited_x = v.siting != gpu_siting::centred;
    const bool cosited_y = !v.mode422 && v.siting == gpu_siting::top_left;
    const bool lanczos = v.reconstruct == gpu_reconstruct::lanczos3;
    const recon_taps tx = taps_of(v.reconstruct, cosited_x);
    o.line("int gw = size.z;");
    o.line("int lastx = gw - 1;");
    o.line("int k = min(x >> 1, lastx);");
    o.line("bool ox = (x & 1) != 0;");
    emit_recon_taps(o, "rx", tx, "k", "ox", "lastx");
    auto row_sum = [&](const std::string& P, const std::string& row) {
        std::string sum = "int2 " + P + " = ";
        for (int i = 0; i < tx.count; ++i) {
            const std::string g = P + "_g" + ix(i);
            emit_piece_read(o, g, "rx_at" + ix(i) + ", " + row);
            sum += (i ? " + " : "") + std::string("rx") + ix(i) + " * " + g;
        }
        o.line(sum + ";");
    };
    std::string keep = "x > 2 * gw - 1";
    if (v.mode422) {
        row_sum("hsum", "y");
        if (lanczos)
            emit_lanczos_step(o, "f", "hsum");
        else
            o.line("int2 f = (hsum + int2(2, 2)) >> 2;");
    } else {
        const recon_taps ty = taps_of(v.reconstruct, cosited_y);
        keep += " || y > 2 * gh - 1";
        o.line("int gh = size.w;");
        o.line("int lasty = gh - 1;");
        o.line("int l = min(y >> 1, lasty);");
        o.line("bool oy = (y & 1) != 0;");
        emit_recon_taps(o, "ry", ty, "l", "oy", "lasty");
        std::string sum = "int2 vsum = ";
        for (int r = 0; r < ty.count; ++r) {
            const std::string h = "hsum" + ix(r);
            row_sum(h, "ry_at" + ix(r));
            std::string term = h;
            if (lanczos) {
                emit_lanczos_step(o, "h" + ix(r), h);
                term = "h" + ix(r);
            }
            sum += (r ? " + " : "") + std::string("ry") + ix(r) + " * " + term;
        }
        o.line(sum + ";");
        if (lanczos)
            emit_lanczos_step(o, "f", "vsum");
        else
            o.line("int2 f = (vsum + int2(8, 8)) >> 4;");
    }
    emit_result(o, v.view, "f", keep);
}

}  // namespace

int gpu_variant_index(const gpu_variant& v) {
    const int n = v.n < 0 ? 0 : v.n > 8 ? 8 : v.n;
    int i = n;
    i = i * 2 + (v.mode422 ? 1 : 0);
    i = i * 2 + (v.matrix == velmora_map::rgb_matrix::bt601 ? 1 : 0);
    i = i * gpu_object_count + static_cast<int>(v.object);
    i = i * gpu_view_count + static_cast<int>(v.view);
    i = i * gpu_siting_count + static_cast<int>(v.siting);
    i = i * gpu_reconstruct_count + static_cast<int>(v.reconstruct);
    return i;
}

std::string gpu_variant_name(const gpu_variant& v) {
    std::string s = "n=" + std::to_string(v.n);
    s += v.mode422 ? " sampling=422" : " sampling=420";
    s += v.matrix == velmora_map::rgb_matrix::bt601 ? " matrix=601" : " matrix=709";
    s += " object=";
    s += object_name(v.object);
    s += v.view == gpu_view::difference ? " view=difference"
         : v.view == gpu_view::split    ? " view=split"
                                        : " view=result";
    s += v.siting == gpu_siting::left       ? " siting=left"
         : v.siting == gpu_siting::top_left ? " siting=top-left"
                                            : " siting=centred";
    s += " reconstruct=";
    s += reconstruct_name(v.reconstruct);
    return s;
}

namespace {

// Whether the variant filters rows into the intermediate first: 4:2:0
// Lanczos and co-sited 4:2:0; for reconstruction every 4:2:2 variant but
// the centred means, whose rows' pass gives the groups.
bool rows_pass(const gpu_variant& v) {
    if (v.n > 0 || v.siting != gpu_siting::centred)
        return !v.mode422 || v.reconstruct != gpu_reconstruct::replicate;
    return false;
}

}  // namespace

int gpu_pass_count(const gpu_variant& v) {
    const int filter = rows_pass(v) ? 2 : 1;
    if (v.reconstruct == gpu_reconstruct::replicate) return filter;
    // In 4:2:2 the rows' pass holds the groups already.
    return v.mode422 && rows_pass(v) ? 2 : filter + 1;
}

gpu_pass gpu_pass_of(const gpu_variant& v, int index) {
    const int count = gpu_pass_count(v);
    if (v.reconstruct == gpu_reconstruct::replicate) {
        if (count == 1) return gpu_pass::one;
        return index == 0 ? gpu_pass::horizontal : gpu_pass::vertical;
    }
    if (index == count - 1) return gpu_pass::reconstruct;
    if (!rows_pass(v)) return gpu_pass::groups_one;
    return index == 0 ? gpu_pass::horizontal : gpu_pass::groups_vertical;
}

int gpu_pass_sources(gpu_pass p) {
    return p == gpu_pass::vertical || p == gpu_pass::groups_vertical || p == gpu_pass::reconstruct
               ? 2
               : 1;
}

gpu_image gpu_pass_target(gpu_pass p) {
    switch (p) {
        case gpu_pass::horizontal: return gpu_image::pieces;
        case gpu_pass::groups_one:
        case gpu_pass::groups_vertical: return gpu_image::groups;
        default: return gpu_image::object;
    }
}

std::string gpu_shader_source(const gpu_variant& v, gpu_pass p) {
    hlsl o;
    o.half = v.object == gpu_object::float16;
    o.text = "// velmora " + gpu_variant_name(v) + " pass=" + pass_name(p) + "\n";
    o.text += common_head;
    // The directions co-sited with the group's even sample; a centred one
    // keeps the centred filter (N = 0: the mean of its two).
    const bool cosited_rows = v.siting != gpu_siting::centred;
    const bool cosited_columns = !v.mode422 && v.siting == gpu_siting::top_left;
    if (p == gpu_pass::horizontal) {
        // x is the column pair, y the row; every pair lies inside the row.
        o.line("int i = 2 * x;");
        o.line("int last = size.x - 1;");
        if (cosited_rows)
            emit_cosited_taps(o, v.n, false, "i", "y", true);
        else
            emit_taps(o, v.n, false, "i", "i + 1", "y", true);
        emit_pieces_write(o);
        o.text += "}\n";
        return o.text;
    }
    if (p == gpu_pass::reconstruct) {
        emit_reconstruct(o, v);
        o.text += "}\n";
        return o.text;
    }
    // The groups passes run once a group, on its first pixel.
    const bool groups = p == gpu_pass::groups_one || p == gpu_pass::groups_vertical;
    if (groups) {
        o.line("x = 2 * x;");
        if (!v.mode422) o.line("y = 2 * y;");
    }
    const bool single = p == gpu_pass::one || p == gpu_pass::groups_one;
    // A pixel of an odd last column (or row, for 4:2:0) keeps its value.
    o.line("int i = x - (x & 1);");
    o.line("int j = y - (y & 1);");
    const std::string keep = v.mode422 ? "i + 1 > size.x - 1"
                                       : "i + 1 > size.x - 1 || j + 1 > size.y - 1";
    if (single && v.n == 0 && !cosited_rows) {
        // The mean of the group, truncated toward zero as the core's signed
        // division.
        o.line("int ir = min(i + 1, size.x - 1);");
        o.line(v.mode422 ? "int jt = y;" : "int jt = j;");
        emit_chroma(o, "m0", "i, jt");
        emit_chroma(o, "m1", "ir, jt");
        if (v.mode422) {
            o.line("int2 sum = m0 + m1;");
            o.line("int2 f = (sum + ((sum >> 31) & 1)) >> 1;");
        } else {
            o.line("int jr = min(j + 1, size.y - 1);");
            emit_chroma(o, "m2", "i, jr");
            emit_chroma(o, "m3", "ir, jr");
            o.line("int2 sum = m0 + m1 + m2 + m3;");
            o.line("int2 f = (sum + ((sum >> 31) & 3)) >> 2;");
        }
    } else if (single) {
        o.line("int last = size.x - 1;");
        if (cosited_rows) {
            emit_cosited_taps(o, v.n, false, "i", "y", true);
        } else {
            o.line("int ir = min(i + 1, last);");
            emit_taps(o, v.n, false, "i", "ir", "y", true);
        }
    } else {
        o.line("int k = min(x >> 1, size.z - 1);");
        o.line("int last = size.y - 1;");
        if (cosited_columns) {
            emit_cosited_taps(o, v.n, true, "j", "k", false);
        } else if (v.n == 0) {
            // The two rows' triangles, their mean truncated toward zero as
            // the centred box truncates.
            o.line("int jr = min(j + 1, last);");
            emit_piece_read(o, "m0", "k, j");
            emit_piece_read(o, "m1", "k, jr");
            o.line("int2 sum = m0 + m1;");
            o.line("int2 f = (sum + ((sum >> 31) & 1)) >> 1;");
        } else {
            o.line("int jr = min(j + 1, last);");
            emit_taps(o, v.n, true, "j", "jr", "k", false);
        }
    }
    if (groups)
        emit_pieces_write(o);
    else
        emit_result(o, v.view, "f", keep);
    o.text += "}\n";
    return o.text;
}

gpu_constants gpu_constants_for(const gpu_variant& v, int w, int h, const view_settings& view) {
    const bool half = v.object == gpu_object::float16;
    // The CPU path's own constants (mapping/wide_rows.h), bit for bit.
    const velmora_map::wide_matrix f = velmora_map::wide_matrix_of(v.matrix, 1.0f);
    const velmora_map::wide_matrix b = velmora_map::wide_matrix_of(v.matrix, half ? 1.0f : 65535.0f);
    gpu_constants k = {};
    k.size[0] = w;
    k.size[1] = h;
    k.size[2] = w / 2;
    k.size[3] = h / 2;
    k.view[0] = velmora_map::split_column(view.split_tenths, w);
    k.view[1] = velmora_map::split_line_column(view.split_tenths, w);
    k.view[2] = view.gain;
    // The difference view's offsets, as mapping/views.cpp rounds them.
    const velmora_map::luma_weights lw = velmora_map::weights_of(v.matrix);
    k.offsets[0] = static_cast<float>(2 * (1 - lw.kr));
    k.offsets[1] = static_cast<float>(2 * (1 - lw.kb));
    k.offsets[2] = static_cast<float>(lw.kr / lw.kg);
    k.offsets[3] = static_cast<float>(lw.kb / lw.kg);
    k.unit[0] = half ? 1.0f : 1.0f / 65535.0f;
    k.unit[2] = 3.40282347e38f;  // the largest float: min() with it keeps a product apart
    k.to_cb[0] = f.br;
    k.to_cb[1] = f.bg;
    k.to_cb[2] = f.bb;
    k.to_cr[0] = f.rr;
    k.to_cr[1] = f.rg;
    k.to_cr[2] = f.rb;
    k.back[0] = b.dr;
    k.back[1] = b.dgr;
    k.back[2] = b.dgb;
    k.back[3] = b.db;
    return k;
}
