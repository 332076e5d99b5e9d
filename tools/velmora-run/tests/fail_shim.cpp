// Preloaded into the program by files.sh: makes fchmod fail, as it does on
// file systems that keep no permissions of their own, when
// VELMORA_TEST_FAIL_FCHMOD is set; otherwise the C library's.
#include <dlfcn.h>
#include <sys/stat.h>

#include <cerrno>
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
