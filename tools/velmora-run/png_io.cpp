#include "tools/velmora-run/png_io.h"

#include <png.h>
#include <zlib.h>

#include <algorithm>
#include <csetjmp>
#include <cstring>
#include <memory>
#include <new>

#include "tools/velmora-run/frame_limits.h"

namespace vrun {

namespace {

// libpng reports through callbacks; errors longjmp back to the call site,
// so nothing with a destructor may live between setjmp and the calls.
struct png_context {
    byte_source* in = nullptr;
    byte_sink* out = nullptr;
    std::string error;
    // The rest of the input, once it had to be read ahead (plausible()).
    std::unique_ptr<std::vector<uint8_t>> whole;
    std::unique_ptr<memory_source> rest;
    size_t consumed = 0;   // bytes read before that
    size_t available = 0;  // the file's size, once known
};

void on_error(png_structp png, png_const_charp msg) {
    auto* ctx = static_cast<png_context*>(png_get_error_ptr(png));
    if (ctx->error.empty()) ctx->error = msg;
    png_longjmp(png, 1);
}

void on_warning(png_structp, png_const_charp) {}

void on_read(png_structp png, png_bytep dst, size_t n) {
    auto* ctx = static_cast<png_context*>(png_get_io_ptr(png));
    byte_source* in = ctx->rest ? ctx->rest.get() : ctx->in;
    const size_t got = in->read(dst, n);
    if (!ctx->rest) ctx->consumed += got;
    if (got == n) return;
    {  // png_error does not return: nothing with a destructor may be alive
        const std::string e = ctx->in->error();
        ctx->error = e.empty() ? "truncated PNG file" : "read failed: " + e;
    }
    png_error(png, "read");
}

void on_write(png_structp png, png_bytep src, size_t n) {
    auto* ctx = static_cast<png_context*>(png_get_io_ptr(png));
    if (ctx->out->write(src, n)) return;
    ctx->error = ctx->out->error();
    png_error(png, "write");
}

void on_flush(png_structp) {}

std::string with_prefix(const std::string& e) {
    return e.rfind("read failed", 0) == 0 || e.rfind("truncated", 0) == 0 ||
                   e.rfind("write failed", 0) == 0 || e.rfind("picture size", 0) == 0 ||
                   e == "out of memory"
               ? e
               : "bad PNG file: " + e;
}

// The colour chunks, read as libpng reads chunks it does not know, so their
// bytes reach the picture untouched.
constexpr png_byte colour_chunks[] = "gAMA\0cHRM\0sRGB\0iCCP\0cICP\0mDCv\0cLLi";
constexpr int colour_chunk_count = 7;

// Whether a colour chunk has the shape its type requires; an iCCP chunk is
// a name of 1 ... 79 bytes, its terminator, compression method 0 and data.
bool well_formed(const std::string& type, const std::vector<uint8_t>& d) {
    if (type == "gAMA") return d.size() == 4 && (d[0] | d[1] | d[2] | d[3]) != 0;
    if (type == "cHRM") return d.size() == 32;
    if (type == "sRGB") return d.size() == 1 && d[0] <= 3;
    if (type == "cICP") return d.size() == 4;
    if (type == "mDCv") return d.size() == 24;
    if (type == "cLLi") return d.size() == 8;
    if (type == "iCCP") {
        size_t name = 0;
        while (name < d.size() && name < 80 && d[name] != 0) ++name;
        return name >= 1 && name <= 79 && name + 2 < d.size() && d[name] == 0 && d[name + 1] == 0;
    }
    return false;
}

}  // namespace

bool icc_profile(const png_colour_info& info, std::vector<uint8_t>& profile) {
    profile.clear();
    for (const png_chunk& c : info.colour) {
        if (c.type != "iCCP") continue;
        // Name, terminator, compression method, then the zlib stream.
        size_t at = 0;
        while (at < c.data.size() && c.data[at] != 0) ++at;
        at += 2;
        if (at >= c.data.size()) return false;
        z_stream z = {};
        if (inflateInit(&z) != Z_OK) return false;
        z.next_in = const_cast<Bytef*>(c.data.data() + at);
        z.avail_in = static_cast<uInt>(c.data.size() - at);
        uint8_t block[16384];
        int r;
        do {
            z.next_out = block;
            z.avail_out = sizeof block;
            r = inflate(&z, Z_NO_FLUSH);
            profile.insert(profile.end(), block, block + (sizeof block - z.avail_out));
            // A profile is a few kilobytes; refuse a stream that inflates
            // without end.
            if (profile.size() > (size_t{64} << 20)) r = Z_DATA_ERROR;
        } while (r == Z_OK);
        inflateEnd(&z);
        if (r != Z_STREAM_END) profile.clear();
        return r == Z_STREAM_END;
    }
    return false;
}

namespace {

void keep_colour_chunks(png_structp png) {
    png_set_keep_unknown_chunks(png, PNG_HANDLE_CHUNK_ALWAYS, colour_chunks, colour_chunk_count);
}

void read_colour_info(png_structp png, png_infop info, png_colour_info& c) {
    png_unknown_chunkp chunks = nullptr;
    const int n = png_get_unknown_chunks(png, info, &chunks);
    for (int i = 0; i < n; ++i) {
        png_chunk k;
        k.type.assign(reinterpret_cast<const char*>(chunks[i].name), 4);
        k.data.assign(chunks[i].data, chunks[i].data + chunks[i].size);
        bool seen = false;
        for (const png_chunk& o : c.colour) seen = seen || o.type == k.type;
        if (!seen && well_formed(k.type, k.data)) c.colour.push_back(std::move(k));
    }
    png_uint_32 x = 0, y = 0;
    int unit = 0;
    if (png_get_pHYs(png, info, &x, &y, &unit)) {
        c.has_phys = true;
        c.phys_x = x;
        c.phys_y = y;
        c.phys_unit = unit;
    }
}

// Before the palette and the data, where every colour chunk belongs.
void write_colour_info(png_structp png, png_infop info, const png_colour_info& c,
                       std::vector<png_unknown_chunk>& chunks) {
    keep_colour_chunks(png);
    chunks.clear();
    for (const png_chunk& k : c.colour) {
        if (!well_formed(k.type, k.data)) continue;
        png_unknown_chunk u{};
        std::memcpy(u.name, k.type.c_str(), 5);
        u.data = const_cast<png_byte*>(k.data.data());
        u.size = k.data.size();
        u.location = PNG_HAVE_IHDR;
        chunks.push_back(u);
    }
    if (!chunks.empty())
        png_set_unknown_chunks(png, info, chunks.data(), static_cast<int>(chunks.size()));
    if (c.has_phys) png_set_pHYs(png, info, c.phys_x, c.phys_y, c.phys_unit);
}

// 8-bit rows are read as bytes into the start of their uint16 span and
// widened in place, each as it arrives.
void widen_row(png_picture& pic, size_t r) {
    if (pic.bits != 8) return;
    const size_t n = static_cast<size_t>(pic.width) * pic.channels;
    uint16_t* s = pic.samples.data() + r * n;
    const auto* b = reinterpret_cast<const uint8_t*>(s);
    for (size_t i = n; i-- > 0;) s[i] = b[i];
}

// Whether `raw` bytes of samples can come out of the data: deflate makes at
// most 1032 bytes of one, and the data is what the file has left (a stream
// of unknown length is read to its end first, into memory, as it arrives).
bool plausible(png_context& ctx, uint64_t raw) {
    if (!ctx.whole) {
        ctx.whole = std::make_unique<std::vector<uint8_t>>();
        uint8_t chunk[65536];
        for (size_t n; (n = ctx.in->read(chunk, sizeof chunk)) > 0;)
            ctx.whole->insert(ctx.whole->end(), chunk, chunk + n);
        ctx.rest = std::make_unique<memory_source>(ctx.whole->data(), ctx.whole->size());
        ctx.available = ctx.consumed + ctx.whole->size();
    }
    return raw <= 1032 * static_cast<uint64_t>(ctx.available) + 65536;
}

// The body of read_png, once the structures exist.
bool read_body(png_structp png, png_infop info, png_context& ctx, png_picture& out,
               std::vector<png_bytep>& rows) {
    if (setjmp(png_jmpbuf(png))) return false;
    keep_colour_chunks(png);
    png_read_info(png, info);
    png_uint_32 w = 0, h = 0;
    int depth = 0, type = 0;
    png_get_IHDR(png, info, &w, &h, &depth, &type, nullptr, nullptr, nullptr);
    ctx.error = check_dimensions(w, h);
    if (!ctx.error.empty()) return false;
    read_colour_info(png, info, out.info);
    if (type == PNG_COLOR_TYPE_PALETTE) png_set_palette_to_rgb(png);
    if (type == PNG_COLOR_TYPE_GRAY && depth < 8) png_set_expand_gray_1_2_4_to_8(png);
    if (png_get_valid(png, info, PNG_INFO_tRNS)) png_set_tRNS_to_alpha(png);
    if (depth == 16) png_set_swap(png);  // samples in host order
    png_set_interlace_handling(png);
    png_read_update_info(png, info);

    out.width = static_cast<int>(w);
    out.height = static_cast<int>(h);
    out.bits = png_get_bit_depth(png, info) == 16 ? 16 : 8;
    out.channels = png_get_channels(png, info);
    const size_t row_samples = static_cast<size_t>(w) * out.channels;
    const size_t row_bytes = png_get_rowbytes(png, info);
    if (row_bytes != row_samples * (out.bits / 8)) {
        ctx.error = "unexpected PNG row layout";
        return false;
    }
    const size_t total = row_samples * h;
    if (png_get_interlace_type(png, info) != PNG_INTERLACE_NONE) {
        // Interlaced rows arrive in seven passes over the whole picture, so
        // it is allocated at once, but only if the data can hold it.
        if (!plausible(ctx, static_cast<uint64_t>(total) * (out.bits / 8))) {
            ctx.error = "header claims " + std::to_string(w) + " x " + std::to_string(h) +
                        " pixels, more than its " + std::to_string(ctx.available) +
                        " bytes of data can hold";
            return false;
        }
        out.samples.resize(total);
        rows.resize(h);
        for (png_uint_32 r = 0; r < h; ++r)
            rows[r] = reinterpret_cast<png_bytep>(out.samples.data() + r * row_samples);
        png_read_image(png, rows.data());
        for (png_uint_32 r = 0; r < h; ++r) widen_row(out, r);
    } else {
        // Rows one by one; the samples grow as decoded rows arrive, so a
        // header that claims more than the data holds costs what it holds.
        for (png_uint_32 r = 0; r < h; ++r) {
            const size_t need = (r + 1) * row_samples;
            if (out.samples.size() < need)
                out.samples.resize(std::min(total, std::max(need, 2 * out.samples.size())));
            png_read_row(png, reinterpret_cast<png_bytep>(out.samples.data() + r * row_samples),
                         nullptr);
            widen_row(out, r);
        }
    }
    png_read_end(png, nullptr);
    return true;
}

bool write_body(png_structp png, png_infop info, const png_picture& pic, std::vector<uint8_t>& row,
                std::vector<png_unknown_chunk>& chunks) {
    if (setjmp(png_jmpbuf(png))) return false;
    static const int types[] = {0, PNG_COLOR_TYPE_GRAY, PNG_COLOR_TYPE_GRAY_ALPHA,
                                PNG_COLOR_TYPE_RGB, PNG_COLOR_TYPE_RGB_ALPHA};
    png_set_IHDR(png, info, static_cast<png_uint_32>(pic.width),
                 static_cast<png_uint_32>(pic.height), pic.bits, types[pic.channels],
                 PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    write_colour_info(png, info, pic.info, chunks);
    png_write_info(png, info);
    const size_t row_samples = static_cast<size_t>(pic.width) * pic.channels;
    row.resize(row_samples * (pic.bits / 8));
    for (int r = 0; r < pic.height; ++r) {
        const uint16_t* s = pic.samples.data() + r * row_samples;
        if (pic.bits == 16) {
            for (size_t i = 0; i < row_samples; ++i) {
                row[2 * i] = static_cast<uint8_t>(s[i] >> 8);  // PNG is big-endian
                row[2 * i + 1] = static_cast<uint8_t>(s[i]);
            }
        } else {
            for (size_t i = 0; i < row_samples; ++i) row[i] = static_cast<uint8_t>(s[i]);
        }
        png_write_row(png, row.data());
    }
    png_write_end(png, nullptr);
    return true;
}

}  // namespace

bool is_png_signature(const uint8_t* bytes, size_t n) {
    return n >= 8 && png_sig_cmp(bytes, 0, 8) == 0;
}

std::string read_png(byte_source& in, png_picture& out) {
    out = png_picture{};
    png_context ctx;
    ctx.in = &in;
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &ctx, on_error, on_warning);
    if (!png) return "out of memory";
    png_infop info = png_create_info_struct(png);
    if (!info) {
        png_destroy_read_struct(&png, nullptr, nullptr);
        return "out of memory";
    }
    png_set_read_fn(png, &ctx, on_read);
    // The picture's size is checked on the header (read_body); this bounds
    // what a single ancillary chunk may claim.
    png_set_chunk_malloc_max(png, 64u << 20);
    std::vector<png_bytep> rows;
    bool ok = false;
    try {
        ok = read_body(png, info, ctx, out, rows);
    } catch (const std::bad_alloc&) {
        ctx.error = "out of memory";
    }
    png_destroy_read_struct(&png, &info, nullptr);
    if (!ok) {
        out.samples.clear();
        out.samples.shrink_to_fit();
        return with_prefix(ctx.error.empty() ? "unreadable" : ctx.error);
    }
    return {};
}

std::string write_png(byte_sink& out, const png_picture& pic) {
    if (pic.channels < 1 || pic.channels > 4 || (pic.bits != 8 && pic.bits != 16))
        return "unsupported PNG layout";
    png_context ctx;
    ctx.out = &out;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, &ctx, on_error, on_warning);
    if (!png) return "out of memory";
    png_infop info = png_create_info_struct(png);
    if (!info) {
        png_destroy_write_struct(&png, nullptr);
        return "out of memory";
    }
    png_set_write_fn(png, &ctx, on_write, on_flush);
    // A questionable chunk copied from the source is dropped with a warning
    // rather than failing the run.
    png_set_benign_errors(png, 1);
    std::vector<uint8_t> row;
    std::vector<png_unknown_chunk> chunks;
    const bool ok = write_body(png, info, pic, row, chunks);
    png_destroy_write_struct(&png, &info);
    if (!ok) return ctx.error.empty() ? "PNG write failed" : ctx.error;
    return {};
}

}  // namespace vrun
