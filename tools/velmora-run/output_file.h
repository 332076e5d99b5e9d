// Where the program's output goes. A named file is written where nothing
// can see it, an unnamed temporary file (O_TMPFILE) in the output's
// directory, and put in place under its name only once everything is
// written and flushed: a failed or interrupted run never leaves a
// half-written file under any name. Where the file system has no unnamed
// files, a named temporary file beside the output serves instead. Every
// temporary name is short, whatever the output's name. "-" is stdout.
// The file replaced keeps its owner, group and permissions; one with other
// hard links is instead written over in place, once the temporary file is
// complete, so that every name shows the new content.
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
    std::string open_temp();
    std::string keep_attributes(int fd);
    std::string shown_dir() const;  // dir_ with a slash at its end
    std::string put_in_place(int fd);
    std::string write_through(int fd);
    void drop_temp_name();

    std::string dir_, base_;  // of the file replaced (a link's target)
    std::string temp_;        // a temporary name, in dir_fd_
    int dir_fd_ = -1;
    mode_t mode_ = 0600;     // the output's permissions
    bool replaces_ = false;  // an existing file: its owner, group and mode kept
    uid_t uid_ = 0;
    gid_t gid_ = 0;
    int through_fd_ = -1;  // an existing file with other hard links
    FILE* f_ = nullptr;
    bool is_stdout_ = false;
    bool direct_ = false;  // an existing device or pipe, written in place
    bool sync_ = true;
    std::string error_;
};

// Opens /dev/null on every one of descriptors 0, 1 and 2 that is closed, so
// that no file the program opens later takes one of their numbers (and,
// say, progress written to stderr lands in the output). Called first thing.
void open_standard_streams();
// Whether descriptor fd (0, 1 or 2) was closed when the program started.
bool standard_stream_was_closed(int fd);

// True if both are the same regular file (also through links); "-" stands
// for stdin as a and for stdout as b. Devices, pipes and terminals are never
// the same file: reading one does not destroy what the other writes.
bool same_file(const std::string& a, const std::string& b);

}  // namespace vrun
