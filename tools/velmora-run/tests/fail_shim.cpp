// Preloaded into the program by files.sh: makes fchmod fail, as it does on
// file systems that keep no permissions of their own, when
// VELMORA_TEST_FAIL_FCHMOD is set; otherwise the C library's.
#include <dlfcn.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>

extern "C" int fchmod(int fd, mode_t mode) {
    if (std::getenv("VELMORA_TEST_FAIL_FCHMOD")) {
        errno = EPERM;
        return -1;
    }
    using fn = int (*)(int, mode_t);
    static const fn real = reinterpret_cast<fn>(dlsym(RTLD_NEXT, "fchmod"));
    return real ? real(fd, mode) : (errno = ENOSYS, -1);
}

// With VELMORA_TEST_SIGNAL_AT_RENAME set, the program sends itself SIGTERM
// just before its second rename: a signal between the renames of a group.
extern "C" int renameat(int olddir, const char* oldpath, int newdir, const char* newpath) {
    static int calls = 0;
    if (std::getenv("VELMORA_TEST_SIGNAL_AT_RENAME") && ++calls == 2) kill(getpid(), SIGTERM);
    using fn = int (*)(int, const char*, int, const char*);
    static const fn real = reinterpret_cast<fn>(dlsym(RTLD_NEXT, "renameat"));
    return real ? real(olddir, oldpath, newdir, newpath) : (errno = ENOSYS, -1);
}
