/*
 * Opens the input, tells its format from the first nine bytes and hands the stream to the PNG or
 * YUV4MPEG2 loop. The bytes are put back first, so the chosen reader starts at the beginning.
 */
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>

#include "tools/velmora-run/png_io.h"
#include "tools/velmora-run/run_host.h"
#include "tools/velmora-run/runs.h"

namespace vrun {

namespace {

// The bytes a regular file holds from where the stream stands (stdin may be
// a file opened at an offset), or -1 for a pipe, a device or a terminal.
long long bytes_left(FILE* f) {
    struct stat st {};
    const int fd = fileno(f);
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) return -1;
    // Asks the descriptor, not the stream: once stdio has filled its buffer the descriptor stands
    // further on, so this has to run before the first read.
    const off_t at = lseek(fd, 0, SEEK_CUR);
    return at < 0 ? -1 : static_cast<long long>(st.st_size) - at;
}

}  // namespace

int run_input(const options& o) {
    FILE* f = stdin;
    if (o.input == "-" && standard_stream_was_closed(STDIN_FILENO))
        input_failed(o, "cannot read: " + std::string(std::strerror(EBADF)));
    if (o.input != "-") {
        struct stat st {};
        if (stat(o.input.c_str(), &st) == 0 && S_ISDIR(st.st_mode))
            input_failed(o, "cannot read: is a directory");
        f = std::fopen(o.input.c_str(), "rb");
        if (!f) input_failed(o, std::string("cannot open: ") + std::strerror(errno));
    }
    // Holds null for stdin, which is therefore left open; a file opened here is closed on return
    // and on a throw.
    std::unique_ptr<FILE, int (*)(FILE*)> closer(f == stdin ? nullptr : f, std::fclose);
    const long long size = bytes_left(f);
    file_source in(f);
    uint8_t head[9];
    const size_t n = in.read(head, sizeof head);
    if (!in.error().empty()) input_failed(o, "cannot read: " + in.error());
    if (n == 0) input_failed(o, "input is empty");
    in.unread(head, n);
    const bool png = is_png_signature(head, n);
    // The length is tested first because a shorter input leaves the end of head unset.
    const bool y4m = n == 9 && std::memcmp(head, "YUV4MPEG2", 9) == 0;
    if (!png && !y4m) input_failed(o, "input is neither a YUV4MPEG2 stream nor a PNG picture");
    if (o.output != "-" && (png ? ends_with(o.output, ".y4m") : ends_with(o.output, ".png")))
        throw usage_error{std::string("the output keeps the input's format (") +
                          (png ? "PNG" : "YUV4MPEG2") + "): name it ." + (png ? "png" : "y4m")};
    return png ? run_png(o, in) : run_y4m(o, in, size);
}

}  // namespace vrun
