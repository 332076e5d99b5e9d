#include "tools/velmora-run/output_file.h"

#include <fcntl.h>
#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <random>
#include <utility>
#include <vector>

namespace vrun {

namespace {

// The temporary names that exist at this moment (named temporary files,
// or the short links made to replace existing outputs), for the signal
// handler: an interrupted run removes every one. A run has at most one per
// file it writes. Each slot is set and cleared with the signals held, so
// that a name and its record appear and disappear together.
struct pending_name {
    volatile std::sig_atomic_t used = 0;
    int dir = -1;
    char name[32] = {};
};
constexpr int pending_slots = 8;
pending_name pending[pending_slots];

// The signals that end the program by default. SIGPIPE is not among them:
// the program ignores it, so a closed pipe shows as a failed write.
constexpr int fatal_signals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGUSR1, SIGALRM, SIGXFSZ};

extern "C" void on_fatal_signal(int sig) {
    for (pending_name& p : pending)
        if (p.used) unlinkat(p.dir, p.name, 0);
    std::signal(sig, SIG_DFL);
    std::raise(sig);
}

const sigset_t& fatal_set() {
    static const sigset_t set = [] {
        sigset_t s;
        sigemptyset(&s);
        for (int sig : fatal_signals) sigaddset(&s, sig);
        return s;
    }();
    return set;
}

void install_handlers() {
    static const bool installed = [] {
        struct sigaction sa {};
        sa.sa_handler = on_fatal_signal;
        sa.sa_mask = fatal_set();
        for (int sig : fatal_signals) {
            // A signal ignored by whoever started the program (nohup, a
            // background job) stays ignored.
            struct sigaction old {};
            if (sigaction(sig, nullptr, &old) == 0 && old.sa_handler == SIG_IGN) continue;
            sigaction(sig, &sa, nullptr);
        }
        return true;
    }();
    (void)installed;
}

// Runs f() with the fatal signals held on this thread (the pool's threads
// hold them always), so a handler sees either the state before or after.
template <class F>
int with_signals_held(F f) {
    sigset_t old;
    pthread_sigmask(SIG_BLOCK, &fatal_set(), &old);
    const int r = f();
    pthread_sigmask(SIG_SETMASK, &old, nullptr);
    return r;
}

template <class F>
std::string with_signals_held_text(F f) {
    sigset_t old;
    pthread_sigmask(SIG_BLOCK, &fatal_set(), &old);
    std::string r = f();
    pthread_sigmask(SIG_SETMASK, &old, nullptr);
    return r;
}

// Returns the slot, or -1 where all are taken (more files than a run has).
int record(int dir, const std::string& name) {
    for (int k = 0; k < pending_slots; ++k) {
        pending_name& p = pending[k];
        if (p.used) continue;
        std::memcpy(p.name, name.c_str(), name.size() + 1);
        p.dir = dir;
        std::atomic_signal_fence(std::memory_order_seq_cst);
        p.used = 1;
        return k;
    }
    return -1;
}

void forget(int& slot) {
    if (slot < 0) return;
    pending[slot].used = 0;
    std::atomic_signal_fence(std::memory_order_seq_cst);
    slot = -1;
}

// A fresh short name for a temporary file: it fits within NAME_MAX however
// long the output's name is.
std::string temp_name() {
    static std::mt19937 rng(std::random_device{}());
    static const char digits[] = "abcdefghijklmnopqrstuvwxyz0123456789";
    std::string s = "velmora-run-XXXXXX.tmp";
    for (size_t i = 12; i < 18; ++i) s[i] = digits[rng() % 36];
    static_assert(sizeof pending[0].name > 22, "room for a temporary name");
    return s;
}

// Makes a name that did not exist with make(name) (0 or an errno value),
// recorded for the handler in slot; retries while the name is taken.
template <class F>
int make_temp_name(int dir, std::string& name, int& slot, F make) {
    for (int attempt = 0; attempt < 100; ++attempt) {
        name = temp_name();
        const int err = with_signals_held([&] {
            int e = make(name);
            if (e == 0 && (slot = record(dir, name)) < 0) {
                unlinkat(dir, name.c_str(), 0);
                e = EMFILE;
            }
            return e;
        });
        if (err != EEXIST) return err;
    }
    return EEXIST;
}

std::string failed(const char* what, int err) {
    return std::string(what) + " failed: " + std::strerror(err);
}

std::string cannot_write(int err) { return std::string("cannot write: ") + std::strerror(err); }

// The links the kernel follows in one path name before it gives up (ELOOP).
constexpr int max_link_hops = 40;

// The name a path's last symbolic link finally points to, following one
// link at a time as the kernel would, so that a link to a name that does
// not exist yet gives that name (in the directory it names). A loop or a
// chain longer than the kernel follows is an error.
std::string resolve_links(const std::string& path, std::string& target) {
    std::string p = path;
    for (int hops = 0;; ++hops) {
        struct stat st {};
        if (lstat(p.c_str(), &st) != 0) {
            if (errno != ENOENT) return cannot_write(errno);
            break;  // a new name (or a missing directory, found out later)
        }
        if (!S_ISLNK(st.st_mode)) break;
        if (hops == max_link_hops) return cannot_write(ELOOP);
        std::vector<char> buf(static_cast<size_t>(st.st_size > 0 ? st.st_size : 255) + 2);
        const ssize_t n = readlink(p.c_str(), buf.data(), buf.size());
        if (n < 0) return cannot_write(errno);
        if (static_cast<size_t>(n) >= buf.size()) return cannot_write(ENAMETOOLONG);
        const std::string to(buf.data(), static_cast<size_t>(n));
        if (to.empty()) return cannot_write(ENOENT);
        const size_t slash = p.rfind('/');
        p = to[0] == '/' || slash == std::string::npos ? to : p.substr(0, slash + 1) + to;
    }
    target = p;
    return {};
}

std::string octal(mode_t m) {
    char s[16];
    std::snprintf(s, sizeof s, "%04o", static_cast<unsigned>(m & 07777));
    return s;
}

bool closed_at_start[3] = {false, false, false};

}  // namespace

void open_standard_streams() {
    for (int fd = 0; fd < 3; ++fd) {
        if (fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
        closed_at_start[fd] = true;
        // The lowest free number: fd itself, as those below are open.
        const int null = ::open("/dev/null", O_RDWR);
        if (null == fd) continue;
        if (null >= 0) close(null);
        // Without /dev/null nothing the program opens could be trusted
        // with a number; stderr may be the one thing still open.
        static const char msg[] =
            "velmora-run: cannot open /dev/null on a closed standard stream\n";
        if (fd != 2 && fcntl(2, F_GETFD) != -1) (void)!::write(2, msg, sizeof msg - 1);
        _exit(1);
    }
}

bool standard_stream_was_closed(int fd) { return fd >= 0 && fd < 3 && closed_at_start[fd]; }

output_file::~output_file() { discard(); }

std::string output_file::open(const std::string& path, bool sync) {
    sync_ = sync;
    if (path == "-") {
        // A closed stdout is not silently /dev/null.
        if (standard_stream_was_closed(STDOUT_FILENO)) return cannot_write(EBADF);
        is_stdout_ = true;
        f_ = stdout;
        return {};
    }
    struct stat st {};
    if (stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return "cannot write: is a directory";
    if (stat(path.c_str(), &st) == 0 && !S_ISREG(st.st_mode)) {
        // A device or a pipe: nothing to rename, written in place.
        f_ = std::fopen(path.c_str(), "wb");
        if (!f_) return cannot_write(errno);
        direct_ = true;
        return {};
    }
    // Through links, the name the last one points to is the one written
    // (created if it does not exist); the links stay as they are.
    std::string target;
    std::string e = resolve_links(path, target);
    if (!e.empty()) return e;
    const size_t slash = target.rfind('/');
    dir_ = slash == std::string::npos ? "." : slash == 0 ? "/" : target.substr(0, slash);
    base_ = slash == std::string::npos ? target : target.substr(slash + 1);
    if (base_.empty()) return "cannot write: is a directory";
    // Every name below is taken relative to the directory, so a temporary
    // name never makes a path longer than the output's own.
    dir_fd_ = ::open(dir_.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (dir_fd_ < 0) return cannot_write(errno);
    // A new file gets the usual permissions. A file the user may not write
    // is not replaced, even where the directory would allow it; one that
    // may be replaced keeps its owner, group and permissions.
    const mode_t mask = umask(0);
    umask(mask);
    mode_ = 0666 & ~mask;
    if (fstatat(dir_fd_, base_.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode)) {
        if (faccessat(dir_fd_, base_.c_str(), W_OK, AT_EACCESS) != 0) return cannot_write(errno);
        if (st.st_nlink > 1) {
            // Replacing it would part it from its other names.
            through_fd_ =
                openat(dir_fd_, base_.c_str(), O_WRONLY | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY);
            if (through_fd_ < 0) return cannot_write(errno);
        } else {
            replaces_ = true;
            mode_ = st.st_mode & 07777;
            uid_ = st.st_uid;
            gid_ = st.st_gid;
            // In a sticky directory only the owner of a file (or of the
            // directory) may replace it.
            struct stat dst {};
            const uid_t me = geteuid();
            if (me != 0 && st.st_uid != me && fstat(dir_fd_, &dst) == 0 &&
                (dst.st_mode & S_ISVTX) && dst.st_uid != me)
                return "cannot replace the file in " + shown_dir() +
                       ": the directory is sticky and the file is another user's";
        }
    }
    install_handlers();
    return open_temp();
}

std::string output_file::shown_dir() const { return dir_.back() == '/' ? dir_ : dir_ + "/"; }

std::string output_file::open_temp() {
    int fd = -1;
    // The unnamed file is put in place through /proc; without /proc, or
    // where the file system has no unnamed files, a named one serves. The
    // variable lets the tests take that road on any file system. Opened for
    // reading too: a file written through is copied from it.
    const char* named = std::getenv("VELMORA_RUN_NO_TMPFILE");
    auto cannot_create = [&](int err) {
        return "cannot create a temporary file in " + shown_dir() + ": " + std::strerror(err);
    };
    if (!(named && *named) && access("/proc/self/fd", X_OK) == 0) {
        fd = openat(dir_fd_, ".", O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
        if (fd < 0 && errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL)
            return cannot_create(errno);
    }
    if (fd < 0) {
        const int err = make_temp_name(dir_fd_, temp_, slot_, [&](const std::string& name) {
            fd = openat(dir_fd_, name.c_str(), O_CREAT | O_EXCL | O_RDWR | O_CLOEXEC, 0600);
            return fd < 0 ? errno : 0;
        });
        if (err != 0) {
            temp_.clear();
            return cannot_create(err);
        }
    }
    std::string e = keep_attributes(fd);
    if (e.empty()) {
        f_ = fdopen(fd, "wb");
        if (!f_) e = cannot_write(errno);
    }
    if (!e.empty()) {
        close(fd);
        drop_temp_name();
    }
    return e;
}

// Gives the temporary file the owner, group and permissions of the file it
// replaces (a new file: the usual permissions, as far as the file system
// keeps them). Created private, whatever the umask; a file written through
// keeps its own and the temporary one stays private.
std::string output_file::keep_attributes(int fd) {
    if (through_fd_ >= 0) return {};
    struct stat st {};
    if (fstat(fd, &st) != 0) return cannot_write(errno);
    // Only what differs is changed: a file system that keeps no owners or
    // permissions (FAT) gives the new file the same as the old one.
    if (replaces_ && (st.st_uid != uid_ || st.st_gid != gid_) && fchown(fd, uid_, gid_) != 0)
        return "cannot keep the file's owner and group (" + std::to_string(uid_) + ":" +
               std::to_string(gid_) + "): " + std::strerror(errno);
    // Changing the owner clears the set-user-ID and set-group-ID bits, so
    // the permissions come after it.
    if ((st.st_mode & 07777) != mode_ && fchmod(fd, mode_) != 0 && replaces_)
        return "cannot keep the file's permissions (" + octal(mode_) + "): " + std::strerror(errno);
    if (!replaces_) return {};
    if (fstat(fd, &st) != 0) return cannot_write(errno);
    if (st.st_uid != uid_ || st.st_gid != gid_ || (st.st_mode & 07777) != mode_)
        return "cannot keep the file's permissions (" + octal(mode_) + "): the file system gives " +
               octal(st.st_mode);
    return {};
}

bool output_file::write(const void* src, size_t n) {
    if (!f_) return false;
    if (n && std::fwrite(src, 1, n, f_) != n) {
        error_ = failed("write", errno ? errno : EIO);
        return false;
    }
    return true;
}

std::string output_file::prepare() {
    if (prepared_) return {};
    if (!f_) return error_.empty() ? "output is not open" : error_;
    if (std::fflush(f_) != 0) {
        error_ = failed("write", errno);
        return error_;
    }
    if (is_stdout_) {
        f_ = nullptr;
        prepared_ = true;
        return {};
    }
    FILE* f = f_;
    f_ = nullptr;
    if (direct_) {
        if (std::fclose(f) != 0) error_ = failed("write", errno);
        prepared_ = error_.empty();
        return error_;
    }
    auto fail = [&](std::string e) {
        error_ = std::move(e);
        discard();
        return error_;
    };
    if (through_fd_ >= 0) {
        // Closed first, as closing can still report a failed write; the
        // copy reads what a second descriptor holds.
        const int from = dup(fileno(f));
        const int e = from < 0 ? errno : 0;
        if (std::fclose(f) != 0 || from < 0) {
            const int err = from < 0 ? e : errno;
            if (from >= 0) close(from);
            return fail(failed("write", err));
        }
        through_from_ = from;
        std::string err = reserve_through();
        if (!err.empty()) return fail(std::move(err));
        prepared_ = true;
        return {};
    }
    // Writing clears the set-ID bits of a file (for all but root), so the
    // permissions set at the start are set again, and checked, now.
    std::string kept = keep_attributes(fileno(f));
    if (!kept.empty()) {
        std::fclose(f);
        return fail(std::move(kept));
    }
    // By default the data is on disk before it replaces anything.
    if (sync_ && fsync(fileno(f)) != 0 && errno != EINVAL) {
        const int e = errno;
        std::fclose(f);
        return fail(failed("write", e));
    }
    // Closed before it gets a name, as closing can still report a failed
    // write; an unnamed file needs a descriptor until it is linked in.
    int unnamed = -1;
    if (temp_.empty() && (unnamed = dup(fileno(f))) < 0) {
        const int e = errno;
        std::fclose(f);
        return fail(failed("write", e));
    }
    if (std::fclose(f) != 0) {
        const int e = errno;
        if (unnamed >= 0) close(unnamed);
        return fail(failed("write", e));
    }
    if (unnamed >= 0) {
        // A short name beside the output, so that putting it in place is
        // one rename, as for a named temporary file.
        std::string e = link_temp(unnamed);
        close(unnamed);
        if (!e.empty()) return fail(std::move(e));
    }
    prepared_ = true;
    return {};
}

std::string output_file::place() {
    if (!prepared_) return error_.empty() ? "output is not ready" : error_;
    prepared_ = false;
    if (is_stdout_ || direct_) return {};
    auto fail = [&](std::string e) {
        error_ = std::move(e);
        discard();
        return error_;
    };
    if (through_fd_ >= 0) {
        std::string err = write_through(through_from_);
        if (!err.empty()) return fail(std::move(err));
        discard();
        return {};
    }
    if (renameat(dir_fd_, temp_.c_str(), dir_fd_, base_.c_str()) != 0)
        return fail(cannot_write(errno));
    forget(slot_);  // the name is the output's now
    temp_.clear();
    discard();
    return {};
}

std::string output_file::commit() {
    std::string e = prepare();
    if (e.empty()) e = with_signals_held_text([&] { return place(); });
    return e;
}

// Links the unnamed file fd in under a fresh short name, left in temp_
// for the rename that puts it in place.
std::string output_file::link_temp(int fd) {
    char proc[40];
    std::snprintf(proc, sizeof proc, "/proc/self/fd/%d", fd);
    const int e = make_temp_name(dir_fd_, temp_, slot_, [&](const std::string& name) {
        return linkat(AT_FDCWD, proc, dir_fd_, name.c_str(), AT_SYMLINK_FOLLOW) == 0 ? 0 : errno;
    });
    if (e != 0) {
        temp_.clear();
        return cannot_write(e);
    }
    return {};
}

// Takes the room for a write-through copy before anything is put in place,
// so that a full disk fails the run with every old file as it was.
std::string output_file::reserve_through() {
    struct stat src {
    }, dst{};
    if (fstat(through_from_, &src) != 0 || fstat(through_fd_, &dst) != 0)
        return failed("write", errno);
    if (src.st_size > dst.st_size &&
        fallocate(through_fd_, FALLOC_FL_KEEP_SIZE, 0, src.st_size) != 0 &&
        errno != EOPNOTSUPP && errno != ENOSYS && errno != EINVAL)
        return failed("write", errno);
    return {};
}

// Copies the complete temporary file over the file written through, in
// place: every name of it then shows the new content. The caller holds the
// fatal signals until the copy is done.
std::string output_file::write_through(int from) {
    struct stat src {};
    if (fstat(from, &src) != 0) return failed("write", errno);
    const off_t size = src.st_size;
    std::vector<char> buf(size_t{1} << 20);
    const int err = [&] {
        for (off_t at = 0; at < size;) {
            const ssize_t n = pread(from, buf.data(), std::min<off_t>(size - at, buf.size()), at);
            if (n <= 0) return n < 0 ? errno : EIO;
            for (ssize_t done = 0; done < n;) {
                const ssize_t w = pwrite(through_fd_, buf.data() + done, n - done, at + done);
                if (w < 0) return errno;
                done += w;
            }
            at += n;
        }
        if (ftruncate(through_fd_, size) != 0) return errno;
        if (sync_ && fsync(through_fd_) != 0 && errno != EINVAL) return errno;
        return 0;
    }();
    if (err != 0)
        return failed("write", err) + " (written over in place: the file may hold part of it)";
    return {};
}

void output_file::drop_temp_name() {
    if (temp_.empty()) return;
    with_signals_held([&] {
        unlinkat(dir_fd_, temp_.c_str(), 0);
        forget(slot_);
        return 0;
    });
    temp_.clear();
}

void output_file::discard() {
    if (is_stdout_) {
        f_ = nullptr;
        return;
    }
    if (f_) {
        std::fclose(f_);  // an unnamed file goes with its last descriptor
        f_ = nullptr;
    }
    drop_temp_name();
    if (dir_fd_ >= 0) {
        close(dir_fd_);
        dir_fd_ = -1;
    }
    if (through_fd_ >= 0) {
        close(through_fd_);
        through_fd_ = -1;
    }
    if (through_from_ >= 0) {
        close(through_from_);
        through_from_ = -1;
    }
    prepared_ = false;
}

std::string commit_group(output_file* const* files, size_t count, size_t& failed) {
    auto discard_all = [&] {
        for (size_t k = 0; k < count; ++k) files[k]->discard();
    };
    for (size_t k = 0; k < count; ++k) {
        std::string e = files[k]->prepare();
        if (!e.empty()) {
            failed = k;
            discard_all();
            return e;
        }
    }
    return with_signals_held_text([&] {
        for (size_t k = 0; k < count; ++k) {
            std::string e = files[k]->place();
            if (!e.empty()) {
                failed = k;
                discard_all();
                return e;
            }
        }
        return std::string();
    });
}

file_place place_of(const std::string& path, bool input) {
    file_place p;
    struct stat st {};
    const int r = path == "-" ? fstat(input ? STDIN_FILENO : STDOUT_FILENO, &st)
                              : stat(path.c_str(), &st);
    if (r == 0) {
        p.exists = true;
        p.char_device = S_ISCHR(st.st_mode);
        p.dev = st.st_dev;
        p.ino = st.st_ino;
        // Devices, pipes and sockets are opened as they are: the file is
        // all there is to compare.
        if (path == "-" || !S_ISREG(st.st_mode)) return p;
    }
    std::string target;
    if (!resolve_links(path, target).empty()) return p;
    const size_t slash = target.rfind('/');
    const std::string dir =
        slash == std::string::npos ? "." : slash == 0 ? "/" : target.substr(0, slash);
    struct stat dst {};
    if (stat(dir.c_str(), &dst) != 0) return p;
    p.has_dir = true;
    p.dir_dev = dst.st_dev;
    p.dir_ino = dst.st_ino;
    p.name = slash == std::string::npos ? target : target.substr(slash + 1);
    return p;
}

bool same_place(const file_place& a, const file_place& b) {
    if (a.char_device || b.char_device) return false;
    if (a.exists && b.exists && a.dev == b.dev && a.ino == b.ino) return true;
    return a.has_dir && b.has_dir && a.dir_dev == b.dir_dev && a.dir_ino == b.dir_ino &&
           a.name == b.name;
}

}  // namespace vrun
