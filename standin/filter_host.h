// Plays the editor's part for one instance of the filter: holds the live
// filter record made from GetFilterTable's, the track-bar and check-box
// values, the service table with a real thread pool behind the executor
// slot, and hands frames to func_proc.
#pragma once

#include <cstdint>
#include <memory>

#include "chroma/frame_dispatch.h"
#include "host/aviutl_filter.h"
#include "standin/thread_pool.h"

namespace standin {

enum class chroma_mode { yuv422 = 0, yuv420 = 1 };  // check-box index

class filter_host {
public:
    // threads: size of the executor's pool; 0 leaves the executor slot
    // null, so the filter runs its workers on the calling thread.
    explicit filter_host(int threads);
    ~filter_host();

    // The track bar: any int, as the host would store it; then func_update
    // runs with the track-bar status, as after a move in the settings window.
    void set_n(int n);
    int n() const { return track_[0]; }

    // A click on a check box: the box toggles, then func_update runs with the
    // check-box status, as in the editor's settings window.
    void click(int check_box);
    // Clicks until the given mode's box is on (func_update clears the other).
    void select_mode(chroma_mode m);
    chroma_mode mode() const;
    const int* checks() const { return check_; }
    int window_updates() const { return window_updates_; }

    // Where the filter sites a group's chroma. The 1.x filter's record has
    // only the centred siting; for the co-sited ones the frames go to the
    // filter's core directly, with the same settings and executor.
    void set_siting(chroma_siting s) { siting_ = s; }
    chroma_siting siting() const { return siting_; }
    // How each pixel's chroma is made back from its group's value; other
    // than replicate, the frames go to the core directly, as for siting.
    void set_reconstruct(chroma_reconstruct r) { reconstruct_ = r; }
    chroma_reconstruct reconstruct() const { return reconstruct_; }

    // One frame. edit and temp are w x h frames with `stride` pixels a row;
    // returns the buffer that holds the result (edit or temp: the filter may
    // exchange them).
    PIXEL_YC* process(PIXEL_YC* edit, PIXEL_YC* temp, int w, int h, int stride);

    // How many of the pool's threads a frame gets. By default every frame
    // gets all of them, as in the editor. With pixels_per_worker > 0 a frame
    // gets one thread for every that many pixels and for every two rows (a
    // 4:2:0 slice is a pair of rows), at least one and at most the pool: a
    // small frame is done on the calling thread sooner than it could be
    // handed to others.
    void set_pixels_per_worker(int64_t pixels) { pixels_per_worker_ = pixels; }
    // With k > 1 a frame's passes are cut into k pieces for each of its
    // threads, which take over pieces the others have not begun (see
    // thread_pool::run): for a machine other work may share. 1: one piece
    // per thread, as in the editor.
    void set_pieces_per_worker(int k) { pieces_per_worker_ = k < 1 ? 1 : k; }
    int workers_for(int w, int h) const;
    // The same rule for `threads` threads: how large a pool a frame of w x h
    // can use (a host that knows its frames starts no more).
    static int workers_for(int threads, int64_t pixels_per_worker, int w, int h);

    int threads() const { return pool_ ? pool_->size() : 0; }
    // The executor's pool (null without one), for the host's own per-frame
    // work between func_proc calls, such as converting pictures.
    thread_pool* pool() { return pool_.get(); }
    FILTER& filter() { return filter_; }

private:
    static BOOL VELMORA_CDECL exec(MULTI_THREAD_FUNC fn, void* p1, void* p2);
    static BOOL VELMORA_CDECL exec_on(void* host, MULTI_THREAD_FUNC fn, void* p1, void* p2);
    static BOOL VELMORA_CDECL window_update(FILTER* fp);

    FILTER filter_;
    int track_[1];
    int check_[2];
    EXFUNC exfunc_{};
    std::unique_ptr<thread_pool> pool_;
    int window_updates_ = 0;
    int64_t pixels_per_worker_ = 0;
    int pieces_per_worker_ = 1;
    int frame_workers_ = 1;  // of the frame in func_proc
    chroma_siting siting_ = chroma_siting::center;
    chroma_reconstruct reconstruct_ = chroma_reconstruct::replicate;
};

}  // namespace standin
