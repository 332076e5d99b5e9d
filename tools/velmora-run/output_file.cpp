#include "tools/velmora-run/output_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace vrun {

namespace {

// The temporary file being written, for the signal handler: an interrupted
// run removes it too. One output at a time is enough for the program.
char pending_temp[4096];
volatile std::sig_atomic_t pending = 0;

extern "C" void on_fatal_signal(int sig) {
    if (pending) unlink(pending_temp);
    std::signal(sig, SIG_DFL);
    std::raise(sig);
}

void track_temp(const std::string& name) {
    if (name.size() >= sizeof pending_temp) return;
    pending = 0;
    std::memcpy(pending_temp, name.c_str(), name.size() + 1);
    pending = 1;
    static const bool installed = [] {
        for (int sig : {SIGINT, SIGTERM, SIGHUP}) std::signal(sig, on_fatal_signal);
        return true;
    }();
    (void)installed;
}

void untrack_temp() { pending = 0; }

std::string failed(const char* what, int err) {
    return std::string(what) + " failed: " + std::strerror(err);
}

}  // namespace

output_file::~output_file() { discard(); }

std::string output_file::open(const std::string& path) {
    path_ = path;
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
        if (!f_) return std::string("cannot write: ") + std::strerror(errno);
        direct_ = true;
        return {};
    }
    // Through a link, the file it points to is the one replaced.
    struct stat lst {};
    if (lstat(path.c_str(), &lst) == 0 && S_ISLNK(lst.st_mode)) {
        if (char* real = realpath(path.c_str(), nullptr)) {
            path_ = real;
            std::free(real);
        }
    }
    // An existing file keeps its permissions; a new one gets the usual ones.
    const mode_t mask = umask(0);
    umask(mask);
    mode_t mode = 0666 & ~mask;
    if (stat(path_.c_str(), &st) == 0) mode = st.st_mode & 07777;
    // The temporary name sits in the target's directory, so rename is atomic.
    std::string pattern = path_ + ".tmp-XXXXXX";
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back('\0');
    const int fd = mkstemp(name.data());
    if (fd < 0) return std::string("cannot write: ") + std::strerror(errno);
    temp_ = name.data();
    track_temp(temp_);
    fchmod(fd, mode);  // mkstemp makes it private
    f_ = fdopen(fd, "wb");
    if (!f_) {
        const int e = errno;
        close(fd);
        unlink(temp_.c_str());
        temp_.clear();
        untrack_temp();
        return std::string("cannot write: ") + std::strerror(e);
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
    if (direct_) {
        FILE* f = f_;
        f_ = nullptr;
        if (std::fclose(f) != 0) error_ = failed("write", errno);
        return error_;
    }
    if (fsync(fileno(f_)) != 0 && errno != EINVAL) {
        error_ = failed("write", errno);
        return error_;
    }
    FILE* f = f_;
    f_ = nullptr;
    if (std::fclose(f) != 0) {
        error_ = failed("write", errno);
        unlink(temp_.c_str());
        temp_.clear();
        untrack_temp();
        return error_;
    }
    if (std::rename(temp_.c_str(), path_.c_str()) != 0) {
        error_ = std::string("cannot write: ") + std::strerror(errno);
        unlink(temp_.c_str());
        temp_.clear();
        untrack_temp();
        return error_;
    }
    temp_.clear();
    untrack_temp();
    return {};
}

void output_file::discard() {
    if (is_stdout_) {
        f_ = nullptr;
        return;
    }
    if (f_) {
        std::fclose(f_);
        f_ = nullptr;
    }
    if (!temp_.empty()) {
        unlink(temp_.c_str());
        temp_.clear();
        untrack_temp();
    }
}

bool same_file(const std::string& a, const std::string& b) {
    struct stat sa {
    }, sb{};
    if (stat(a.c_str(), &sa) != 0 || stat(b.c_str(), &sb) != 0) return false;
    return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

}  // namespace vrun
