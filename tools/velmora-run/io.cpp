#include "tools/velmora-run/io.h"

#include <cerrno>
#include <cstring>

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

void byte_source::unread(const void* src, size_t n) {
    const auto* in = static_cast<const uint8_t*>(src);
    for (size_t i = n; i-- > 0;) pushed_.push_back(in[i]);
}

size_t file_source::do_read(void* dst, size_t n) {
    const size_t r = std::fread(dst, 1, n, f_);
    if (r < n && std::ferror(f_) && errno_ == 0) errno_ = errno ? errno : EIO;
    return r;
}

std::string file_source::error() const { return errno_ ? std::strerror(errno_) : std::string(); }

size_t memory_source::do_read(void* dst, size_t n) {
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

}  // namespace vrun
