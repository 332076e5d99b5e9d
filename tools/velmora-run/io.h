// Byte streams the readers and writers work on: a FILE* or a buffer in
// memory, so the same parsers serve the program, the tests and fuzz targets.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace vrun {

// Reads n bytes at offset `at` of the regular file fd into dst, spread over
// the caller's threads; returns how many it read (fewer at the file's end)
// and sets err on a failure.
using spread_read = std::function<size_t(int fd, int64_t at, uint8_t* dst, size_t n, int& err)>;

class byte_source {
public:
    virtual ~byte_source() = default;
    // Reads up to n bytes; fewer only at the end of the stream or on an error.
    size_t read(void* dst, size_t n);
    // The same; a regular file may hand a large read to `spread`.
    virtual size_t read_spread(void* dst, size_t n, const spread_read&) { return read(dst, n); }
    // Puts bytes back in front of the stream (format detection peeks).
    void unread(const void* src, size_t n);
    // A read error, as opposed to the end of the stream; "" if none.
    virtual std::string error() const { return {}; }

protected:
    virtual size_t do_read(void* dst, size_t n) = 0;
    bool has_pushed() const { return !pushed_.empty(); }

private:
    std::vector<uint8_t> pushed_;  // read back first, last byte first
};

class file_source final : public byte_source {
public:
    explicit file_source(FILE* f) : f_(f) {}
    std::string error() const override;
    size_t read_spread(void* dst, size_t n, const spread_read& spread) override;

protected:
    size_t do_read(void* dst, size_t n) override;

private:
    FILE* f_;
    int errno_ = 0;
    int regular_ = -1;  // whether f_ is a regular file, once asked
};

class memory_source final : public byte_source {
public:
    memory_source(const void* data, size_t size)
        : data_(static_cast<const uint8_t*>(data)), size_(size) {}

protected:
    size_t do_read(void* dst, size_t n) override;

private:
    const uint8_t* data_;
    size_t size_;
    size_t pos_ = 0;
};

class byte_sink {
public:
    virtual ~byte_sink() = default;
    // All n bytes or false; the sink keeps the reason in error().
    virtual bool write(const void* src, size_t n) = 0;
    virtual std::string error() const = 0;
};

class memory_sink final : public byte_sink {
public:
    bool write(const void* src, size_t n) override;
    std::string error() const override { return {}; }
    std::vector<uint8_t> bytes;
};

// An allocator for frame-sized buffers: large ones start on a 2 MiB
// boundary and ask for huge pages, so the passes over a frame do not walk
// thousands of 4 KiB pages (the TLB holds far fewer).
void* allocate_large(size_t bytes);
void free_large(void* p) noexcept;

template <typename T>
struct large_buffer {
    using value_type = T;
    large_buffer() = default;
    template <typename U>
    large_buffer(const large_buffer<U>&) {}
    T* allocate(size_t n) { return static_cast<T*>(allocate_large(n * sizeof(T))); }
    void deallocate(T* p, size_t) noexcept { free_large(p); }
    template <typename U>
    bool operator==(const large_buffer<U>&) const {
        return true;
    }
    template <typename U>
    bool operator!=(const large_buffer<U>&) const {
        return false;
    }
};

// Text from a file or the command line made safe to show on a terminal:
// printable ASCII and valid UTF-8 pass, everything else (control bytes such
// as CR or ESC, C1 controls, bytes of broken UTF-8) becomes \r, \n, \t or
// \xHH, and a backslash becomes \\.
std::string printable(std::string_view text);

}  // namespace vrun
