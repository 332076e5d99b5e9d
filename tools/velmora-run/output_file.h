// Where the program's output goes. A named file is written as a temporary
// file beside it and renamed over the name only once everything is written
// and flushed; on failure the temporary file is removed, so a failed run
// never leaves a half-written file under the requested name. "-" is stdout.
#pragma once

#include <cstdio>
#include <string>

#include "tools/velmora-run/io.h"

namespace vrun {

class output_file final : public byte_sink {
public:
    output_file() = default;
    ~output_file() override;  // discards unless committed
    output_file(const output_file&) = delete;
    output_file& operator=(const output_file&) = delete;

    // Returns "" or the reason the output cannot be created.
    std::string open(const std::string& path);
    bool write(const void* src, size_t n) override;
    std::string error() const override { return error_; }
    // Flushes, closes and puts the file in place. Returns "" or the reason.
    std::string commit();
    // Removes what was written (nothing for stdout).
    void discard();

private:
    std::string path_, temp_;
    FILE* f_ = nullptr;
    bool is_stdout_ = false;
    bool direct_ = false;  // an existing device or pipe, written in place
    std::string error_;
};

// True if both paths name the same existing file (also through links).
bool same_file(const std::string& a, const std::string& b);

}  // namespace vrun
