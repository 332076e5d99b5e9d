#include "plugin2/gpu_path.h"

#include <string>

#include "plugin2/host_log.h"

namespace {

const FILTER_ITEM_SELECT_ENTRY* entry_of(const FILTER_ITEM_SELECT& item, int32_t value) {
    for (const FILTER_ITEM_SELECT_ENTRY* e = item.list; e && e->name; ++e)
        if (e->value == value) return e;
    return nullptr;
}

void add_item(std::u16string* words, const FILTER_ITEM_SELECT& item, int32_t value) {
    const FILTER_ITEM_SELECT_ENTRY* e = entry_of(item, value);
    *words += u", ";
    *words += item.name;
    *words += u"=";
    *words += e ? std::u16string(e->name) : utf16_of(std::to_string(value));
}

const char16_t* format_words(gpu_object o) {
    switch (o) {
        case gpu_object::float16: return u"R16G16B16A16_FLOAT";
        case gpu_object::unorm16: return u"R16G16B16A16_UNORM";
        case gpu_object::unorm8: break;
    }
    return u"R8G8B8A8_UNORM";
}

}  // namespace

std::u16string gpu_variant_words(const gpu_variant& v) {
    std::u16string words = item_n.name;
    words += u"=" + utf16_of(std::to_string(v.n));
    add_item(&words, item_sampling, v.mode422 ? sampling_422 : sampling_420);
    add_item(&words, item_siting,
             v.siting == gpu_siting::left       ? siting_left
             : v.siting == gpu_siting::top_left ? siting_top_left
                                                : siting_center);
    add_item(&words, item_reconstruct,
             v.reconstruct == gpu_reconstruct::bilinear   ? reconstruct_bilinear
             : v.reconstruct == gpu_reconstruct::lanczos3 ? reconstruct_lanczos3
                                                          : reconstruct_replicate);
    add_item(&words, item_matrix,
             v.matrix == velmora_map::rgb_matrix::bt601 ? matrix_bt601 : matrix_bt709);
    add_item(&words, item_view,
             v.view == gpu_view::difference ? view_difference
             : v.view == gpu_view::split    ? view_split
                                            : view_result);
    words += u", object ";
    words += format_words(v.object);
    return words;
}

#ifndef _WIN32

gpu_outcome process_gpu(FILTER_PROC_VIDEO*, const frame_settings&, worker_pool&, buffer_sets&) {
    return gpu_outcome::refused;
}
void release_gpu() {}
bool gpu_compiler_ready(std::string* why) {
    *why = "this build has no GPU path";
    return false;
}

#else

#include <windows.h>
#include <d3dcompiler.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <mutex>
#include <cstdio>
#include <string>
#include <vector>

#include "mapping/wide_rows.h"
#include "plugin2/gpu_shader.h"
#include "plugin2/host_log.h"
#include "plugin2/texture_format.h"
#include "plugin2/wide_path.h"

namespace {

const char16_t object_name[] = u"object";

// DXGI formats.
enum : int32_t {
    dxgi_r32g32b32a32_float = 2,
    dxgi_r16g16b16a16_float = 10,
    dxgi_r16g16b16a16_unorm = 11,
    dxgi_r8g8b8a8_unorm = 28,
    dxgi_b8g8r8a8_unorm = 87,
};

bool object_of(int32_t dxgi, gpu_object* o) {
    switch (dxgi) {
        case dxgi_r16g16b16a16_float: *o = gpu_object::float16; return true;
        case dxgi_r16g16b16a16_unorm: *o = gpu_object::unorm16; return true;
        case dxgi_r8g8b8a8_unorm: *o = gpu_object::unorm8; return true;
        default: return false;
    }
}

// Formats that hold the intermediate's byte-sized pieces exactly: four
// channels, linear, at least 8 bits each.
bool holds_pieces(int32_t dxgi) {
    switch (dxgi) {
        case dxgi_r32g32b32a32_float:
        case dxgi_r16g16b16a16_float:
        case dxgi_r16g16b16a16_unorm:
        case dxgi_r8g8b8a8_unorm:
        case dxgi_b8g8r8a8_unorm:
            return true;
        default:
            return false;
    }
}

int32_t data_format_of(gpu_object o) {
    return o == gpu_object::float16 ? IMAGE_FORMAT_HF64 : IMAGE_FORMAT_PA64;
}

// ---- the compiler: loaded on first use, kept until the module is released

struct compiler {
    HMODULE dll = nullptr;
    pD3DCompile compile = nullptr;
    bool tried = false;
};

// ---- what is known of each variant --------------------------------------

enum : int { state_unknown = 0, state_trusted = 1, state_refused = 2 };

// Self-checks a variant may have cut short by a failing service before it
// is left to the CPU path for the rest of the session.
constexpr int max_service_tries = 3;

struct variant_state {
    std::atomic<int> state{state_unknown};
    // Held while this variant is compiled and checked, by the calls that
    // use it only: a call of another variant never waits for it.
    std::mutex deciding;
    std::vector<uint8_t> code[3];  // per pass; immutable once trusted
    bool compiled = false;
    int service_tries = 0;
};

// A trusted variant's code is read without its lock (its state is
// published with release order).
std::mutex loading;  // the compiler's loading only, never a compile
compiler the_compiler;
variant_state variants[gpu_variant_count];
std::atomic<uint32_t> call_number{0};

pD3DCompile load_compiler() {
    std::lock_guard<std::mutex> hold(loading);
    if (the_compiler.tried) return the_compiler.compile;
    the_compiler.tried = true;
    the_compiler.dll = LoadLibraryExW(L"d3dcompiler_47.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
    if (!the_compiler.dll) return nullptr;
    // Through void*: the entry's type is the one the system documents.
    the_compiler.compile = reinterpret_cast<pD3DCompile>(
        reinterpret_cast<void*>(GetProcAddress(the_compiler.dll, "D3DCompile")));
    return the_compiler.compile;
}

bool compile_pass(const std::string& source, std::vector<uint8_t>* code, std::string* why) {
    const pD3DCompile compile = load_compiler();
    if (!compile) {
        *why = "d3dcompiler_47.dll or its D3DCompile is not available";
        return false;
    }
    ID3DBlob* blob = nullptr;
    ID3DBlob* errors = nullptr;
    const HRESULT hr = compile(source.data(), source.size(), "velmora", nullptr, nullptr, "main",
                               "ps_5_0", D3DCOMPILE_IEEE_STRICTNESS, 0, &blob, &errors);
    bool ok = SUCCEEDED(hr) && blob && blob->GetBufferSize() > 0;
    if (ok) {
        const auto* p = static_cast<const uint8_t*>(blob->GetBufferPointer());
        code->assign(p, p + blob->GetBufferSize());
    } else {
        *why = "the shader did not compile";
        if (errors && errors->GetBufferSize() > 0) {
            std::string m(static_cast<const char*>(errors->GetBufferPointer()),
                          errors->GetBufferSize());
            const size_t end = m.find_first_of("\r\n");
            m = m.substr(0, end == std::string::npos ? 200 : std::min<size_t>(end, 200));
            while (!m.empty() && (m.back() == '\0' || m.back() == ' ')) m.pop_back();
            *why += ": " + m;
        }
    }
    if (blob) blob->Release();
    if (errors) errors->Release();
    return ok;
}

// ---- one run of a variant's passes on an image ---------------------------

enum class run_result {
    done,
    unusable,        // a resource's format or size does not allow it; nothing written
    service_failed,  // a service said no before the target was written
    restored,        // a pass into the target failed; the target was put back as it was
    lost,            // and it could not be put back
};

// The call's own images. Each name is the call's alone (a number no other
// call has), so two calls at once never meet in the host's names; on hosts
// with release_image_resource every image asked for is freed when this
// ends, however the call ends.
struct call_images {
    static constexpr int most = 4;  // the copy and the passes' images
    FILTER_PROC_VIDEO* video;
    std::string base;
    std::u16string names[most];  // fixed places: the pointers handed out stay valid
    int count = 0;
    call_images(FILTER_PROC_VIDEO* v, const char* what)
        : video(v),
          base(std::string("resource:velmora-") + what + "-" +
               std::to_string(call_number.fetch_add(1, std::memory_order_relaxed))) {}
    call_images(const call_images&) = delete;
    call_images& operator=(const call_images&) = delete;
    ~call_images() {
        if (!video->release_image_resource) return;
        for (int i = count; i-- > 0;) video->release_image_resource(names[i].c_str());
    }
    // The name of the call's image of this role ("src", "mid", …), to be
    // released with the others; null once `most` are taken.
    const char16_t* image(const char* role) {
        if (count == most) return nullptr;
        std::u16string& n = names[count++];
        for (char c : base + "-" + role) n += static_cast<char16_t>(c);
        return n.c_str();
    }
};

bool size_is(FILTER_PROC_VIDEO* video, const char16_t* name, int w, int h) {
    int32_t rw = 0, rh = 0;
    return video->get_image_resource_size(name, &rw, &rh) && rw == w && rh == h;
}

int32_t format_of(FILTER_PROC_VIDEO* video, const char16_t* name) {
    return texture_format_of(video->get_image_resource_texture2d(name));
}

// `failed` names the service that said no (service_failed, restored, lost).
run_result run_passes(FILTER_PROC_VIDEO* video, const gpu_variant& v, const variant_state& st,
                      const view_settings& view, const char16_t* target, int w, int h,
                      int32_t target_format, const char* what, const char** failed) {
    call_images names(video, what);
    // The shaders read a copy: a source may not be the target.
    const char16_t* src = names.image("src");
    *failed = "copy_image_resource";
    if (!video->copy_image_resource(src, target)) return run_result::service_failed;
    if (!size_is(video, src, w, h) || format_of(video, src) != target_format)
        return run_result::unusable;
    gpu_constants k = gpu_constants_for(v, w, h, view);
    const int passes = gpu_pass_count(v);
    const char16_t* mid = nullptr;
    const char16_t* grp = nullptr;
    *failed = "exec_pixelshader_data";
    // The intermediates the passes write, made before the first pass: each
    // needs a column pair (and the groups of 4:2:0 a row pair).
    const int groups_h = v.mode422 ? h : h / 2;
    for (int p = 0; p + 1 < passes; ++p) {
        const bool pieces = gpu_pass_target(gpu_pass_of(v, p)) == gpu_image::pieces;
        const char16_t*& name = pieces ? mid : grp;
        const int mh = pieces ? h : groups_h;
        if (w < 2 || mh < 1) return run_result::unusable;
        if (name) continue;  // made for an earlier pass
        name = names.image(pieces ? "mid" : "grp");
        if (!name) return run_result::unusable;
        video->create_image_resource(name, nullptr, w / 2, mh);
        if (!size_is(video, name, w / 2, mh) || !holds_pieces(format_of(video, name)))
            return run_result::unusable;
    }
    const char16_t* previous = mid;
    for (int p = 0; p + 1 < passes; ++p) {
        const gpu_pass pass = gpu_pass_of(v, p);
        const char16_t* into = gpu_pass_target(pass) == gpu_image::pieces ? mid : grp;
        const char16_t* sources[2] = {src, mid};
        if (!video->exec_pixelshader_data(st.code[p].data(), static_cast<int32_t>(st.code[p].size()),
                                          into, sources, gpu_pass_sources(pass), &k, sizeof k,
                                          nullptr, nullptr))
            return run_result::service_failed;
        previous = into;
    }
    const std::vector<uint8_t>& last = st.code[passes - 1];
    const gpu_pass final_pass = gpu_pass_of(v, passes - 1);
    // The reconstruct pass reads the groups where the pass before left them.
    const char16_t* sources[2] = {src, final_pass == gpu_pass::reconstruct ? previous : mid};
    if (video->exec_pixelshader_data(last.data(), static_cast<int32_t>(last.size()), target,
                                     sources, gpu_pass_sources(final_pass), &k, sizeof k, nullptr,
                                     nullptr))
        return run_result::done;
    // The host may have written part of the target before it failed.
    return video->copy_image_resource(target, src) ? run_result::restored : run_result::lost;
}

// ---- the self-check -------------------------------------------------------

constexpr int check_w = 45, check_h = 39;

uint32_t mix(uint32_t x) {
    x ^= x >> 16;
    x *= 0x7feb352dU;
    x ^= x >> 15;
    x *= 0x846ca68bU;
    x ^= x >> 16;
    return x;
}

// The built-in picture, in the data format of the object's: saturated
// colour edges, an alpha ramp, flat and noisy areas, odd size both ways,
// and for half objects HDR values (chroma saturated at the host's limit
// too), pixels with a non-finite channel and alphas outside 0 … 1.
std::vector<uint16_t> check_picture(gpu_object o) {
    std::vector<uint16_t> px(static_cast<size_t>(check_w) * check_h * 4);
    const bool half = o == gpu_object::float16;
    for (int y = 0; y < check_h; ++y)
        for (int x = 0; x < check_w; ++x) {
            const uint32_t r = mix(static_cast<uint32_t>(y * check_w + x) * 2654435761U + 17U);
            float a = static_cast<float>((x + 2 * y) % 41) / 40.0f;  // the ramp, 0 … 1
            float c[3];
            const int zone = (x / 9 + y / 13) % 4;
            for (int q = 0; q < 3; ++q) {
                const float noise = static_cast<float>((r >> (8 * q)) & 255) / 255.0f;
                switch (zone) {
                    case 0:  // stripes of saturated colour, two and three columns wide
                        c[q] = ((x / (2 + y % 2) + q) % 3 == 0) ? 1.0f : 0.0f;
                        break;
                    case 1:  // flat
                        c[q] = q == 0 ? 0.8f : q == 1 ? 0.25f : 0.5f;
                        break;
                    default:
                        c[q] = noise;
                }
                c[q] *= a;  // premultiplied
            }
            if (half && zone == 3) {  // HDR: −0.5 … 4, and far beyond
                for (int q = 0; q < 3; ++q)
                    c[q] = static_cast<float>(static_cast<int>((r >> (3 * q)) % 450) - 50) / 100.0f;
                if (r % 7 == 0) c[r % 3] = (r & 8) ? 3000.0f : -900.0f;
            }
            uint16_t* p = &px[(static_cast<size_t>(y) * check_w + x) * 4];
            if (half) {
                for (int q = 0; q < 3; ++q) p[q] = velmora_map::float_to_half(c[q]);
                p[3] = velmora_map::float_to_half(a);
                if (r % 97 == 1) p[r % 3] = 0x7e00;  // NaN
                if (r % 97 == 2) p[r % 3] = 0xfc00;  // −infinity
                if (r % 97 == 3) p[3] = velmora_map::float_to_half(1.5f);
                if (r % 97 == 4) p[3] = velmora_map::float_to_half(-0.25f);
            } else {
                for (int q = 0; q < 3; ++q)
                    p[q] = static_cast<uint16_t>(std::lround(std::fmin(std::fmax(c[q], 0.0f), 1.0f) * 65535.0f));
                p[3] = static_cast<uint16_t>(std::lround(a * 65535.0f));
            }
        }
    return px;
}

// One host unit of chroma moves a channel by at most 2/4096 (in both
// matrices and for Δcb and Δcr at once), plus one step of the format.
bool sample_agrees(uint16_t g, uint16_t c, size_t i, gpu_object o) {
    if (g == c) return true;
    if (i % 4 == 3) return false;  // alpha is written as read
    if (o != gpu_object::float16) {
        const int step = o == gpu_object::unorm8 ? 257 : 1;
        return std::abs(static_cast<int>(g) - static_cast<int>(c)) <= 32 + step;
    }
    const float a = velmora_map::half_to_float(g), b = velmora_map::half_to_float(c);
    if (!std::isfinite(a) || !std::isfinite(b)) return std::isnan(a) && std::isnan(b);
    const float m = std::fmax(std::fabs(a), std::fabs(b));
    return std::fabs(a - b) <= 2.0f / 4096 + m / 1024 + 0x1p-24f;
}

// A sample as the user would read it: a half's value, a code of 255 or
// 65535.
std::string sample_text(uint16_t v, gpu_object o) {
    char text[48];
    if (o == gpu_object::float16)
        std::snprintf(text, sizeof text, "%.6g", static_cast<double>(velmora_map::half_to_float(v)));
    else if (o == gpu_object::unorm8)
        std::snprintf(text, sizeof text, "%d/255", (v + 128) / 257);
    else
        std::snprintf(text, sizeof text, "%d/65535", v);
    return text;
}

// "" when every sample agrees, else where the first one differs and how.
std::string first_disagreement(const uint16_t* g, const uint16_t* c, size_t samples,
                               gpu_object o) {
    for (size_t i = 0; i < samples; ++i) {
        if (sample_agrees(g[i], c[i], i, o)) continue;
        const size_t pixel = i / 4;
        return "its result differs from the CPU path's at pixel (" +
               std::to_string(pixel % check_w) + ", " + std::to_string(pixel / check_w) +
               ") channel " + "rgba"[i % 4] + ": GPU " + sample_text(g[i], o) + ", CPU " +
               sample_text(c[i], o);
    }
    return "";
}

enum class verdict { trusted, refused, undecided, service_failed };

// The picture moved to and from the host in rows of the data services'
// pitch.
std::vector<uint16_t> padded(const std::vector<uint16_t>& packed, int32_t pitch) {
    const size_t stride = static_cast<size_t>(pitch) / 2, row = static_cast<size_t>(check_w) * 4;
    std::vector<uint16_t> out(stride * check_h, 0);
    for (int y = 0; y < check_h; ++y)
        std::memcpy(&out[y * stride], &packed[y * row], row * 2);
    return out;
}
std::vector<uint16_t> packed(const std::vector<uint16_t>& rows, int32_t pitch) {
    const size_t stride = static_cast<size_t>(pitch) / 2, row = static_cast<size_t>(check_w) * 4;
    std::vector<uint16_t> out(row * check_h);
    for (int y = 0; y < check_h; ++y) std::memcpy(&out[y * row], &rows[y * stride], row * 2);
    return out;
}

verdict self_check(FILTER_PROC_VIDEO* video, const gpu_variant& v, const variant_state& st,
                   int32_t object_format, const frame_settings& s, worker_pool& pool,
                   buffer_sets& buffers, std::string* why) {
    call_images image(video, "check");
    const char16_t* chk = image.image("src");
    const int32_t data = data_format_of(v.object);
    const int32_t pitch = wide_pitch(check_w);
    std::vector<uint16_t> rows = padded(check_picture(v.object), pitch);
    video->create_image_resource(chk, nullptr, check_w, check_h);
    if (!size_is(video, chk, check_w, check_h) || format_of(video, chk) != object_format)
        return verdict::undecided;  // no image of the object's format to check on
    if (!video->set_image_resource_data(chk, rows.data(), check_w, check_h, pitch, data)) {
        *why = "set_image_resource_data failed";
        return verdict::service_failed;
    }
    if (!video->get_image_resource_data(chk, rows.data(), check_w, check_h, pitch, data)) {
        *why = "get_image_resource_data failed";
        return verdict::service_failed;
    }
    const char* failed = "";
    switch (run_passes(video, v, st, s.view, chk, check_w, check_h, object_format, "check",
                       &failed)) {
        case run_result::done: break;
        case run_result::unusable: return verdict::undecided;
        default: *why = std::string(failed) + " failed"; return verdict::service_failed;
    }
    std::vector<uint16_t> gpu_rows(rows.size());
    if (!video->get_image_resource_data(chk, gpu_rows.data(), check_w, check_h, pitch, data)) {
        *why = "get_image_resource_data failed";
        return verdict::service_failed;
    }
    std::vector<uint16_t> picture = packed(rows, pitch);
    if (!filter_wide_pixels(picture.data(), check_w, check_h, check_w * 8, data, s, pool, buffers))
        return verdict::undecided;
    // What the CPU path's codes become in an 8-bit object: the nearest of
    // its 256 (code / 257 is never halfway).
    if (v.object == gpu_object::unorm8)
        for (uint16_t& c : picture) c = static_cast<uint16_t>((c + 128) / 257 * 257);
    const std::vector<uint16_t> gpu = packed(gpu_rows, pitch);
    *why = first_disagreement(gpu.data(), picture.data(), picture.size(), v.object);
    return why->empty() ? verdict::trusted : verdict::refused;
}

void tell_refused(const gpu_variant& v, const std::string& why) {
    const std::string line = "Velmora: the GPU path is not used for " + gpu_variant_name(v) +
                             " (" + why + "); the CPU path filters it instead\n";
    std::wstring w(line.begin(), line.end());
    OutputDebugStringW(w.c_str());
    // Without a compiler no variant can be had: said once, not per variant.
    if (!load_compiler()) {
        host_log_warn_once("gpu:compiler", u"the GPU path is not used: " + utf16_of(why) +
                                               u"; the CPU path filters every object instead");
        return;
    }
    host_log_warn_once("gpu:" + std::to_string(gpu_variant_index(v)),
                       u"the GPU path is not used for " + gpu_variant_words(v) + u": " +
                           utf16_of(why) + u"; the CPU path filters it instead, with the same "
                                           u"picture, for the rest of the session");
}

void refuse(variant_state& st, const gpu_variant& v, const std::string& why) {
    tell_refused(v, why);
    st.state.store(state_refused, std::memory_order_release);
}

// The variant's state after its first use has been decided (or found
// undecidable for now).
int decide(FILTER_PROC_VIDEO* video, const gpu_variant& v, variant_state& st,
           int32_t object_format, const frame_settings& s, worker_pool& pool,
           buffer_sets& buffers) {
    std::lock_guard<std::mutex> hold(st.deciding);
    const int now = st.state.load(std::memory_order_relaxed);
    if (now != state_unknown) return now;
    std::string why;
    if (!st.compiled) {
        bool ok = true;
        for (int p = 0; p < gpu_pass_count(v) && ok; ++p)
            ok = compile_pass(gpu_shader_source(v, gpu_pass_of(v, p)), &st.code[p], &why);
        if (!ok) {
            refuse(st, v, why);
            return state_refused;
        }
        st.compiled = true;
    }
    switch (self_check(video, v, st, object_format, s, pool, buffers, &why)) {
        case verdict::trusted:
            st.state.store(state_trusted, std::memory_order_release);
            return state_trusted;
        case verdict::refused:
            refuse(st, v, why);
            return state_refused;
        case verdict::service_failed:
            // Not a verdict on the variant: checked again at a later call,
            // a few times.
            if (++st.service_tries < max_service_tries) break;
            refuse(st, v, why + " in each of its " + std::to_string(max_service_tries) +
                              " self-checks");
            return state_refused;
        case verdict::undecided: break;
    }
    return state_unknown;
}

}  // namespace

bool gpu_compiler_ready(std::string* why) {
    if (load_compiler()) return true;
    *why = "d3dcompiler_47.dll or its D3DCompile is not available";
    return false;
}

gpu_outcome process_gpu(FILTER_PROC_VIDEO* video, const frame_settings& s, worker_pool& pool,
                        buffer_sets& buffers) {
    if (!s.gpu) return gpu_outcome::refused;
    if (!video->create_image_resource || !video->get_image_resource_texture2d ||
        !video->copy_image_resource || !video->exec_pixelshader_data ||
        !video->get_image_resource_size || !video->get_image_resource_data ||
        !video->set_image_resource_data)
        return gpu_outcome::refused;
    const int w = video->object->width, h = video->object->height;
    if (!size_is(video, object_name, w, h)) return gpu_outcome::refused;
    const int32_t format = format_of(video, object_name);
    gpu_variant v;
    if (!object_of(format, &v.object)) return gpu_outcome::refused;
    v.n = s.chroma.n < 0 ? 0 : s.chroma.n > 8 ? 8 : s.chroma.n;
    v.mode422 = s.chroma.mode422;
    v.matrix = s.matrix;
    // 4:2:2 has no rows to co-site: top-left is left there, one variant.
    v.siting = s.chroma.siting == chroma_siting::left ? gpu_siting::left
               : s.chroma.siting == chroma_siting::top_left
                   ? (v.mode422 ? gpu_siting::left : gpu_siting::top_left)
                   : gpu_siting::centred;
    v.reconstruct = s.chroma.reconstruct == chroma_reconstruct::bilinear ? gpu_reconstruct::bilinear
                    : s.chroma.reconstruct == chroma_reconstruct::lanczos3
                        ? gpu_reconstruct::lanczos3
                        : gpu_reconstruct::replicate;
    v.view = s.view.kind == view_kind::difference ? gpu_view::difference
             : s.view.kind == view_kind::split    ? gpu_view::split
                                                  : gpu_view::result;
    variant_state& st = variants[gpu_variant_index(v)];
    int state = st.state.load(std::memory_order_acquire);
    if (state == state_unknown) state = decide(video, v, st, format, s, pool, buffers);
    if (state != state_trusted) return gpu_outcome::refused;
    const char* failed = "";
    switch (run_passes(video, v, st, s.view, object_name, w, h, format, "call", &failed)) {
        case run_result::done: return gpu_outcome::done;
        case run_result::lost: return gpu_outcome::failed;
        default: return gpu_outcome::refused;
    }
}

void release_gpu() {
    for (variant_state& st : variants) {
        std::lock_guard<std::mutex> hold(st.deciding);
        st.state.store(state_unknown, std::memory_order_relaxed);
        for (auto& c : st.code) std::vector<uint8_t>().swap(c);
        st.compiled = false;
        st.service_tries = 0;
    }
    std::lock_guard<std::mutex> hold(loading);
    if (the_compiler.dll) FreeLibrary(the_compiler.dll);
    the_compiler = compiler();
}

#endif
