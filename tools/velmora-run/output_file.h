// Where the program's output goes. A named file is written where nothing
// can see it, an unnamed temporary file (O_TMPFILE) in the output's
// directory, and put in place under its name only once everything is
// written and flushed: a failed or interrupted run never leaves a
// half-written file under any name. Where the file system has no unnamed
// files, a named temporary file beside the output serves instead. Every
// temporary name is short, whatever the output's name. "-" is stdout.
#pragma once

#include <sys/types.h>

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

    // Returns "" or the reason the output cannot be created. sync: commit()
    // waits until the data is on disk before the file replaces its name.
    std::string open(const std::string& path, bool sync = true);
    bool write(const void* src, size_t n) override;
    std::string error() const override { return error_; }
    // Flushes, closes and puts the file in place. Returns "" or the reason.
    std::string commit();
    // Removes what was written (nothing for stdout).
    void discard();

private:
    std::string open_temp(mode_t mode);
    std::string put_in_place(int fd);
    void drop_temp_name();

    std::string dir_, base_;  // of the file replaced (a link's target)
    std::string temp_;        // a temporary name, in dir_fd_
    int dir_fd_ = -1;
    FILE* f_ = nullptr;
    bool is_stdout_ = false;
    bool direct_ = false;  // an existing device or pipe, written in place
    bool sync_ = true;
    std::string error_;
};

// True if both are the same regular file (also through links); "-" stands
// for stdin as a and for stdout as b. Devices, pipes and terminals are never
// the same file: reading one does not destroy what the other writes.
bool same_file(const std::string& a, const std::string& b);

}  // namespace vrun
