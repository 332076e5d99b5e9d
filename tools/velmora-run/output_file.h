// Where the program's output goes. A named file is written where nothing
// can see it, an unnamed temporary file (O_TMPFILE) in the output's
// directory, and put in place under its name only once everything is
// written and flushed: a failed or interrupted run never leaves a
// half-written file under any name. Where the file system has no unnamed
// files, a named temporary file beside the output serves instead. Every
// temporary name is short, whatever the output's name. "-" is stdout.
// The file replaced keeps its owner, group and permissions; one with other
// hard links is instead written over in place, once the temporary file is
// complete, so that every name shows the new content. The files of a run
// are put in place as one group (commit_group): all complete and on disk
// first, then renamed with the fatal signals held.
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
    // commit() in two steps. prepare: everything that can fail for want of
    // room or a working device (flushing, syncing, a device closed, room
    // for a copy taken), leaving a file that replaced nothing yet. place:
    // the rename or the copy over a hard-linked file, nothing for stdout,
    // devices and pipes. A failure discards the file.
    std::string prepare();
    std::string place();
    // Removes what was written (nothing for stdout).
    void discard();

private:
    std::string open_temp();
    std::string keep_attributes(int fd);
    std::string shown_dir() const;  // dir_ with a slash at its end
    std::string link_temp(int fd);
    std::string reserve_through();
    std::string write_through(int fd);
    void drop_temp_name();

    std::string dir_, base_;  // of the file replaced (a link's target)
    std::string temp_;        // a temporary name, in dir_fd_
    int slot_ = -1;           // its record for the signal handler
    int dir_fd_ = -1;
    mode_t mode_ = 0600;     // the output's permissions
    bool replaces_ = false;  // an existing file: its owner, group and mode kept
    uid_t uid_ = 0;
    gid_t gid_ = 0;
    int through_fd_ = -1;    // an existing file with other hard links
    int through_from_ = -1;  // the complete temporary file, to copy from
    bool prepared_ = false;
    FILE* f_ = nullptr;
    bool is_stdout_ = false;
    bool direct_ = false;  // an existing device or pipe, written in place
    bool sync_ = true;
    std::string error_;
};

// Puts files in place as one group: every one prepared, and only if all
// are, placed in the order given with the fatal signals held from the
// first to the last. Returns "" or the reason, with failed set to the index
// of the file it concerns; a failure before the first rename leaves every
// existing file as it was.
std::string commit_group(output_file* const* files, size_t count, size_t& failed);

// Where a name of a run leads, for telling whether two names meet: the
// file it names if it exists (followed through links, as opening it
// would), and the directory (device and inode) and final name that a
// write reaches through links, also for a name that does not exist yet.
// "-" is stdin (input) or stdout (output).
struct file_place {
    bool exists = false;
    bool char_device = false;  // exempt: reading or writing one twice harms nothing
    dev_t dev = 0;
    ino_t ino = 0;
    bool has_dir = false;
    dev_t dir_dev = 0;
    ino_t dir_ino = 0;
    std::string name;
};
file_place place_of(const std::string& path, bool input);
// Whether two names of a run lead to one file (character devices never do).
bool same_place(const file_place& a, const file_place& b);

// Opens /dev/null on every one of descriptors 0, 1 and 2 that is closed, so
// that no file the program opens later takes one of their numbers (and,
// say, progress written to stderr lands in the output). Called first thing.
void open_standard_streams();
// Whether descriptor fd (0, 1 or 2) was closed when the program started.
bool standard_stream_was_closed(int fd);

}  // namespace vrun
