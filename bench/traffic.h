// Bytes a path moves through memory per frame: an estimate from how its
// passes use the buffers, counted the way the frame copy's floor is (one
// read and one write of the w x h x 6-byte frame). A pass counts each
// buffer region it reads once and each it writes once; re-reads of a
// filter window stay in the cache and are not counted. Writing only the
// chroma of a frame row in place needs the row's luma from memory as well,
// so such a pass counts the row as read too, even if it only writes it.
//
// The model follows the filter's passes as chroma/ lays them out; a change
// of a path's passes (a fused sweep, an extra scratch buffer) changes it
// here.
#pragma once

#include <string>
#include <vector>

namespace bench {

struct pass_traffic {
    std::string what;  // "edit -> scratch", …
    double read_bytes;
    double written_bytes;
};

struct path_traffic {
    std::vector<pass_traffic> passes;
    double read_bytes() const;
    double written_bytes() const;
    double total_bytes() const { return read_bytes() + written_bytes(); }
    std::string describe() const;  // the passes, "; "-separated
};

// Velmora's path for the mode and N (0 = box) on a w x h frame, and the
// passes of a reconstruction after it (0 replicate: none; 1 bilinear, 2
// lanczos3).
path_traffic filter_traffic(bool yuv420, int n, int w, int h, int reconstruct = 0);

// The floor: one read and one write of the frame.
path_traffic copy_traffic(int w, int h);

}  // namespace bench
