/*
 * Redraws one line in place with a carriage return, at most once in 250 ms, then a last time
 * without that limit and with a newline.
 */
#include "tools/velmora-run/progress.h"

#include <cstdio>

namespace vrun {

void progress::frame(long done) {
    if (!on_) return;
    const auto now = clock::now();
    if (now - last_ < std::chrono::milliseconds(250)) return;
    last_ = now;
    show(done, now);
}

void progress::finish(long done) {
    if (!on_) return;
    show(done, clock::now());
    std::fputc('\n', stderr);
}

void progress::show(long done, clock::time_point now) {
    const double s = std::chrono::duration<double>(now - start_).count();
    const double fps = s > 0 ? static_cast<double>(done) / s : 0;
    // A count beyond the expected total proves that total wrong, so it is left out.
    if (total_ > 0 && done <= total_)
        std::fprintf(stderr, "\rvelmora-run: frame %ld/%ld  %.1f fps ", done, total_, fps);
    else
        std::fprintf(stderr, "\rvelmora-run: frame %ld  %.1f fps ", done, fps);
    std::fflush(stderr);
}

}  // namespace vrun
