// For tests that drive process_chroma_frame directly: executors of every
// kind a host may be (threads, one id after the other, refusing, failing
// after running some or all ids) and a scoped choice of kernel table.
#pragma once

#include <string>
#include <thread>
#include <vector>

#include "chroma/frame_dispatch.h"
#include "chroma/kernels.h"

namespace harness {

struct forced_kernels {
    explicit forced_kernels(const chroma_kernels* k) { force_chroma_kernels(k); }
    ~forced_kernels() { force_chroma_kernels(nullptr); }
};

// `threads` ids, each on its own thread or one after the other; some run
// only the even ids, or only id 0, and then report failure.
struct executor {
    enum kind { threaded, in_turn, refusing, run_then_fail, even_ids_then_fail, first_then_fail };
    kind how;
    int threads;

    static BOOL VELMORA_CDECL run(void* ctx, MULTI_THREAD_FUNC fn, void* p1, void* p2) {
        const auto* e = static_cast<const executor*>(ctx);
        if (e->how == refusing) return FALSE;
        std::vector<std::thread> pool;
        for (int t = 0; t < e->threads; ++t) {
            if (e->how == even_ids_then_fail && t % 2 == 1) continue;
            if (e->how == first_then_fail && t > 0) break;
            if (e->how == in_turn)
                fn(t, e->threads, p1, p2);
            else
                pool.emplace_back(fn, t, e->threads, p1, p2);
        }
        for (auto& th : pool) th.join();
        return e->how == threaded || e->how == in_turn ? TRUE : FALSE;
    }

    // The executor for process_chroma_frame; null: the calling thread.
    static chroma_executor of(const executor* e) {
        return e ? chroma_executor{run, const_cast<executor*>(e)}
                 : chroma_executor{nullptr, nullptr};
    }

    static std::string describe(const executor* e) {
        return e ? std::to_string(e->threads) + " threads, executor " +
                       std::to_string(static_cast<int>(e->how))
                 : std::string("no executor");
    }
};

}  // namespace harness
