/*
 * Splits one positioned read into contiguous slices, has the pool's threads pread each straight
 * into its place in the destination, then counts the unbroken run of bytes from the start. The
 * slices share one job on the caller's stack, and each writes just its own entry of got and err,
 * so they need no lock.
 */
#include "tools/velmora-run/read_threads.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <vector>

namespace vrun {

namespace {

struct spread_job {
    int fd;
    int64_t at;
    uint8_t* dst;
    size_t n;
    std::vector<size_t> got;  // per piece
    std::vector<int> err;
};

// Piece t of num: the bytes [begin, end) of the whole, in order.
void piece(size_t n, int t, int num, size_t& begin, size_t& end) {
    // The first extra pieces take one byte more: 10 bytes in 4 pieces give [0,3), [3,6), [6,8),
    // [8,10).
    const size_t each = n / num, extra = n % num, ut = static_cast<size_t>(t);
    begin = each * ut + std::min(ut, extra);
    end = begin + each + (ut < extra ? 1 : 0);
}

void VELMORA_CDECL read_worker(int t, int num, void* p, void*) {
    auto* j = static_cast<spread_job*>(p);
    size_t begin, end, done = 0;
    piece(j->n, t, num, begin, end);
    while (begin + done < end) {
        // pread carries its own offset, so threads sharing the descriptor don't move each other's
        // file position.
        const ssize_t k = pread(j->fd, j->dst + begin + done, end - begin - done,
                                static_cast<off_t>(j->at + static_cast<int64_t>(begin + done)));
        if (k < 0 && errno == EINTR) continue;
        if (k < 0) j->err[t] = errno;
        if (k <= 0) break;
        done += static_cast<size_t>(k);
    }
    j->got[t] = done;
}

}  // namespace

spread_read read_on_threads(standin::filter_host& host, int w, int h, int pieces_per_worker) {
    return [&host, w, h, pieces_per_worker](int fd, int64_t at, uint8_t* dst, size_t n,
                                            int& err) -> size_t {
        const int workers = host.workers_for(w, h);
        standin::thread_pool* pool = host.pool();
        const int pieces = pool && workers > 1 ? workers * pieces_per_worker : 1;
        spread_job j{fd, at, dst, n, std::vector<size_t>(pieces), std::vector<int>(pieces)};
        if (pieces > 1)
            pool->run(read_worker, &j, nullptr, workers, pieces);
        else
            read_worker(0, 1, &j, nullptr);
        // What was read up to the first piece cut short.
        size_t total = 0;
        // Bytes after a gap don't count: pieces of 4 that got 4, 2 and 4 give 6.
        for (int t = 0; t < pieces; ++t) {
            size_t begin, end;
            piece(n, t, pieces, begin, end);
            total += j.got[t];
            if (j.err[t]) err = j.err[t];
            if (j.err[t] || j.got[t] != end - begin) break;
        }
        return total;
    };
}

}  // namespace vrun
