#include "tools/velmora-run/output_file.h"

#include <fcntl.h>
#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <random>
#include <utility>

namespace vrun {

namespace {

// The temporary name that exists at this moment (the named temporary file,
// or the short link made to replace an existing output), for the signal
// handler: an interrupted run removes it too. One output at a time is enough
// for the program. Set and cleared with the signals held, so that the name
// and this record of it appear and disappear together.
volatile std::sig_atomic_t pending = 0;
int pending_dir = -1;
char pending_name[32];

// The signals that end the program by default. SIGPIPE is not among them:
// the program ignores it, so a closed pipe shows as a failed write.
constexpr int fatal_signals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGUSR1, SIGALRM, SIGXFSZ};

extern "C" void on_fatal_signal(int sig) {
    if (pending) unlinkat(pending_dir, pending_name, 0);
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

void record(int dir, const std::string& name) {
    std::memcpy(pending_name, name.c_str(), name.size() + 1);
    pending_dir = dir;
    std::atomic_signal_fence(std::memory_order_seq_cst);
    pending = 1;
}

void forget() {
    pending = 0;
    std::atomic_signal_fence(std::memory_order_seq_cst);
}

// A fresh short name for a temporary file: it fits within NAME_MAX however
// long the output's name is.
std::string temp_name() {
    static std::mt19937 rng(std::random_device{}());
    static const char digits[] = "abcdefghijklmnopqrstuvwxyz0123456789";
    std::string s = "velmora-run-XXXXXX.tmp";
    for (size_t i = 12; i < 18; ++i) s[i] = digits[rng() % 36];
    static_assert(sizeof pending_name > 22, "room for a temporary name");
    return s;
}

// Makes a name that did not exist with make(name) (0 or an errno value),
// recorded for the handler; retries while the name is taken.
template <class F>
int make_temp_name(int dir, std::string& name, F make) {
    for (int attempt = 0; attempt < 100; ++attempt) {
        name = temp_name();
        const int err = with_signals_held([&] {
            const int e = make(name);
            if (e == 0) record(dir, name);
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

}  // namespace

output_file::~output_file() { discard(); }

std::string output_file::open(const std::string& path, bool sync) {
    sync_ = sync;
    if (path == "-") {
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
    // Through a link, the file it points to is the one replaced.
    std::string target = path;
    struct stat lst {};
    if (lstat(path.c_str(), &lst) == 0 && S_ISLNK(lst.st_mode)) {
        if (char* real = realpath(path.c_str(), nullptr)) {
            target = real;
            std::free(real);
        }
    }
    const size_t slash = target.rfind('/');
    dir_ = slash == std::string::npos ? "." : slash == 0 ? "/" : target.substr(0, slash);
    base_ = slash == std::string::npos ? target : target.substr(slash + 1);
    if (base_.empty()) return "cannot write: is a directory";
    // Every name below is taken relative to the directory, so a temporary
    // name never makes a path longer than the output's own.
    dir_fd_ = ::open(dir_.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (dir_fd_ < 0) return cannot_write(errno);
    // An existing file keeps its permissions; a new one gets the usual ones.
    // A file the user may not write is not replaced, even where the
    // directory would allow it.
    const mode_t mask = umask(0);
    umask(mask);
    mode_t mode = 0666 & ~mask;
    if (fstatat(dir_fd_, base_.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode)) {
        if (faccessat(dir_fd_, base_.c_str(), W_OK, AT_EACCESS) != 0) return cannot_write(errno);
        mode = st.st_mode & 07777;
    }
    install_handlers();
    return open_temp(mode);
}

std::string output_file::open_temp(mode_t mode) {
    int fd = -1;
    // The unnamed file is put in place through /proc; without /proc, or
    // where the file system has no unnamed files, a named one serves. The
    // variable lets the tests take that road on any file system.
    const char* named = std::getenv("VELMORA_RUN_NO_TMPFILE");
    if (!(named && *named) && access("/proc/self/fd", X_OK) == 0) {
        fd = openat(dir_fd_, ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600);
        if (fd < 0 && errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL)
            return cannot_write(errno);
    }
    if (fd < 0) {
        const int err = make_temp_name(dir_fd_, temp_, [&](const std::string& name) {
            fd = openat(dir_fd_, name.c_str(), O_CREAT | O_EXCL | O_WRONLY | O_CLOEXEC, 0600);
            return fd < 0 ? errno : 0;
        });
        if (err != 0) {
            temp_.clear();
            return cannot_write(err);
        }
    }
    fchmod(fd, mode);  // created private, whatever the umask
    f_ = fdopen(fd, "wb");
    if (!f_) {
        const int e = errno;
        close(fd);
        drop_temp_name();
        return cannot_write(e);
    }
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

std::string output_file::commit() {
    if (!f_) return error_.empty() ? "output is not open" : error_;
    if (std::fflush(f_) != 0) {
        error_ = failed("write", errno);
        return error_;
    }
    if (is_stdout_) {
        f_ = nullptr;
        return {};
    }
    FILE* f = f_;
    f_ = nullptr;
    if (direct_) {
        if (std::fclose(f) != 0) error_ = failed("write", errno);
        return error_;
    }
    auto fail = [&](std::string e) {
        error_ = std::move(e);
        discard();
        return error_;
    };
    // By default the data is on disk before it replaces anything.
    if (sync_ && fsync(fileno(f)) != 0 && errno != EINVAL) {
        const int e = errno;
        std::fclose(f);
        return fail(failed("write", e));
    }
    // Closed before it gets its name, as closing can still report a failed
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
        std::string e = put_in_place(unnamed);
        close(unnamed);
        if (!e.empty() || temp_.empty()) return fail(std::move(e));
    }
    if (renameat(dir_fd_, temp_.c_str(), dir_fd_, base_.c_str()) != 0)
        return fail(cannot_write(errno));
    forget();  // the name is the output's now
    temp_.clear();
    discard();
    return {};
}

// Gives the unnamed file fd its name: the output's own if it is new (that
// is all), else a short temporary one left in temp_ for the final rename,
// which replaces the existing file in one step.
std::string output_file::put_in_place(int fd) {
    char proc[40];
    std::snprintf(proc, sizeof proc, "/proc/self/fd/%d", fd);
    auto link_as = [&](const std::string& name) {
        return linkat(AT_FDCWD, proc, dir_fd_, name.c_str(), AT_SYMLINK_FOLLOW) == 0 ? 0 : errno;
    };
    const int err = link_as(base_);
    if (err == 0) return {};
    if (err != EEXIST) return cannot_write(err);
    const int e = make_temp_name(dir_fd_, temp_, link_as);
    if (e != 0) {
        temp_.clear();
        return cannot_write(e);
    }
    return {};
}

void output_file::drop_temp_name() {
    if (temp_.empty()) return;
    with_signals_held([&] {
        unlinkat(dir_fd_, temp_.c_str(), 0);
        forget();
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
}

namespace {

// A regular file's identity; "-" is the standard stream fd.
bool regular_file(const std::string& path, int fd, struct stat& st) {
    const int r = path == "-" ? fstat(fd, &st) : stat(path.c_str(), &st);
    return r == 0 && S_ISREG(st.st_mode);
}

}  // namespace

bool same_file(const std::string& a, const std::string& b) {
    struct stat sa {
    }, sb{};
    return regular_file(a, STDIN_FILENO, sa) && regular_file(b, STDOUT_FILENO, sb) &&
           sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

}  // namespace vrun
