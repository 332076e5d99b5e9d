/*
 * Supplies byte input with push-back, an in-memory sink, large allocations and escaping of text
 * for display. byte_source::read serves pushed-back bytes first and then calls the do_read of the
 * file or memory source until the request is filled or nothing more comes. A short count may mean
 * the end or a failure; for files, error() tells them apart.
 */
#include "tools/velmora-run/io.h"

#include <sys/mman.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <new>

namespace vrun {

size_t byte_source::read(void* dst, size_t n) {
    auto* out = static_cast<uint8_t*>(dst);
    size_t got = 0;
    while (got < n && !pushed_.empty()) {
        out[got++] = pushed_.back();
        pushed_.pop_back();
    }
    while (got < n) {
        const size_t r = do_read(out + got, n - got);
        if (r == 0) break;
        got += r;
    }
    return got;
}

// Pushed in reverse because read takes from the back: "abc" is stored as c, b, a and comes out as
// "abc" again.
void byte_source::unread(const void* src, size_t n) {
    const auto* in = static_cast<const uint8_t*>(src);
    for (size_t i = n; i-- > 0;) pushed_.push_back(in[i]);
}

size_t file_source::do_read(void* dst, size_t n) {
    const size_t r = std::fread(dst, 1, n, f_);
    // Reaching the end sets no error. The first error is kept, with EIO standing in if errno is 0.
    if (r < n && std::ferror(f_) && errno_ == 0) errno_ = errno ? errno : EIO;
    return r;
}

// Past the stream's buffer: the bytes at the stream's position are read
// from the file itself, and the stream moves on over them.
size_t file_source::read_spread(void* dst, size_t n, const spread_read& spread) {
    // Negative means not yet asked; the answer is then kept for later calls.
    if (regular_ < 0) {
        struct stat st {};
        regular_ = fstat(fileno(f_), &st) == 0 && S_ISREG(st.st_mode);
    }
    // Pushed-back bytes come before the file position, so reading the file directly would skip
    // them; such cases take the ordinary path.
    const off_t at = regular_ && spread && !has_pushed() && errno_ == 0 ? ftello(f_) : -1;
    if (at < 0) return read(dst, n);
    int err = 0;
    const size_t got = spread(fileno(f_), at, static_cast<uint8_t*>(dst), n, err);
    if (err) errno_ = err;
    // spread works on the descriptor, so the stream must be moved by hand: from 4096, 1000 bytes
    // read lead to 5096.
    if (fseeko(f_, at + static_cast<off_t>(got), SEEK_SET) != 0 && errno_ == 0)
        errno_ = errno ? errno : EIO;
    return got;
}

std::string file_source::error() const { return errno_ ? std::strerror(errno_) : std::string(); }

size_t memory_source::do_read(void* dst, size_t n) {
    // Comparing with the remainder avoids an overflow in pos_ + n.
    const size_t r = n < size_ - pos_ ? n : size_ - pos_;
    if (r) std::memcpy(dst, data_ + pos_, r);
    pos_ += r;
    return r;
}

bool memory_sink::write(const void* src, size_t n) {
    const auto* in = static_cast<const uint8_t*>(src);
    bytes.insert(bytes.end(), in, in + n);
    return true;
}

// Both branches return memory that std::free accepts, as free_large requires. Failure throws
// instead of returning null.
void* allocate_large(size_t bytes) {
    constexpr size_t huge = size_t{2} << 20;
    if (bytes < huge) {
        if (void* p = std::malloc(bytes ? bytes : 1)) return p;
        throw std::bad_alloc();
    }
    // aligned_alloc wants a multiple of the alignment: 5 MiB becomes 6 MiB.
    const size_t rounded = (bytes + huge - 1) / huge * huge;
    void* p = std::aligned_alloc(huge, rounded);
    if (!p) throw std::bad_alloc();
#ifdef MADV_HUGEPAGE
    madvise(p, rounded, MADV_HUGEPAGE);  // a hint: without it, plain pages
#endif
    return p;
}

void free_large(void* p) noexcept { std::free(p); }

std::string printable(std::string_view text) {
    static const char hex[] = "0123456789abcdef";
    std::string out;
    out.reserve(text.size());
    auto escape = [&](unsigned char c) {
        out += "\\x";
        out += hex[c >> 4];
        out += hex[c & 15];
    };
    const auto* s = reinterpret_cast<const unsigned char*>(text.data());
    const size_t n = text.size();
    for (size_t i = 0; i < n;) {
        const unsigned char c = s[i];
        if (c >= 0x20 && c < 0x7f) {
            // Doubling the backslash keeps a literal \x1b in the text distinct from an escaped
            // byte.
            if (c == '\\') out += '\\';
            out += static_cast<char>(c);
            ++i;
            continue;
        }
        if (c == '\r' || c == '\n' || c == '\t') {
            out += c == '\r' ? "\\r" : c == '\n' ? "\\n" : "\\t";
            ++i;
            continue;
        }
        // A whole UTF-8 sequence: shortest form, no surrogates, at most
        // U+10FFFF, and not a C1 control (U+0080 … U+009F).
        size_t len = c >= 0xc2 && c <= 0xdf   ? 2
                     : c >= 0xe0 && c <= 0xef ? 3
                     : c >= 0xf0 && c <= 0xf4 ? 4
                                              : 0;
        // The length test keeps a sequence cut off at the end from being read past it.
        if (len && i + len <= n) {
            uint32_t cp = c & (len == 2 ? 0x1f : len == 3 ? 0x0f : 0x07);
            bool ok = true;
            for (size_t k = 1; k < len && ok; ++k) {
                ok = (s[i + k] & 0xc0) == 0x80;
                cp = cp << 6 | (s[i + k] & 0x3f);
            }
            // Rejects overlong forms: e0 80 80 decodes to 0, below 0x800.
            const uint32_t least = len == 2 ? 0x80 : len == 3 ? 0x800 : 0x10000;
            ok = ok && cp >= least && cp <= 0x10ffff && !(cp >= 0xd800 && cp <= 0xdfff) &&
                 !(cp >= 0x80 && cp <= 0x9f);
            if (ok) {
                out.append(text.substr(i, len));
                i += len;
                continue;
            }
        }
        // Only one byte is consumed, so c3 41 gives \xc3 and then A.
        escape(c);
        ++i;
    }
    return out;
}

}  // namespace vrun
