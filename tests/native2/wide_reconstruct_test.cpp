// The full-precision road reconstructs on the whole int16 chroma range:
// Lanczos3 ringing past the range is saturated there by the core's rule,
// exactly as the reference model of the reconstruction says.
#include <gtest/gtest.h>

#include <vector>

#include "host2/aviutl2_filter.h"
#include "mapping/host_mapping.h"
#include "plugin2/buffer_sets.h"
#include "plugin2/thread_pool.h"
#include "plugin2/wide_path.h"
#include "tests/support/reconstruct_reference.h"

namespace {

// Opaque checks of bright (HDR, 15 times white) blue and yellow, eight
// pixels wide, as half floats: chroma near the ends of int16.
constexpr uint16_t half_15 = 0x4B80, half_1 = 0x3C00;

std::vector<uint16_t> stripes(int w, int h) {
    std::vector<uint16_t> px(static_cast<size_t>(w) * h * 4);
    for (int r = 0; r < h; ++r)
        for (int x = 0; x < w; ++x) {
            uint16_t* p = &px[(static_cast<size_t>(r) * w + x) * 4];
            const bool blue = ((x / 8) + (r / 8)) % 2 == 0;
            p[0] = blue ? 0 : half_15;
            p[1] = blue ? 0 : half_15;
            p[2] = blue ? half_15 : 0;
            p[3] = half_1;
        }
    return px;
}

}  // namespace

TEST(WideReconstruct, SaturatesAsTheCoreDoes) {
    const int w = 37, h = 22;
    worker_pool pool;
    pool.start(3);
    buffer_sets buffers;
    for (bool mode422 : {true, false})
        for (int how : {1, 2}) {
            frame_settings s{};
            s.chroma.n = 0;
            s.chroma.mode422 = mode422;
            s.chroma.reconstruct = static_cast<chroma_reconstruct>(how);
            s.matrix = velmora_map::rgb_matrix::bt709;
            const std::vector<uint16_t> in = stripes(w, h);

            // What the road must give: the reference on the host frame the
            // pixels map to, mapped back.
            std::vector<ref::pixel> frame(static_cast<size_t>(w) * h);
            std::vector<int16_t> chroma(2 * frame.size());
            velmora_map::wide_to_host(in.data(), velmora_map::wide_format::hf64,
                                      reinterpret_cast<PIXEL_YC*>(frame.data()), chroma.data(),
                                      w * h, s.matrix);
            ref::filter_reconstructed(frame, w, h, w, 0, mode422, ref::center,
                                      static_cast<ref::reconstruct>(how));
            int held = 0;
            for (const auto& p : frame) held += p.cb == 32767 || p.cb == -32768;
            if (how == 2) {
                EXPECT_GT(held, 0) << "the stripes make Lanczos3 ring past the range";
            }
            std::vector<uint16_t> want = in;
            velmora_map::wide_from_host(want.data(), velmora_map::wide_format::hf64,
                                        reinterpret_cast<const PIXEL_YC*>(frame.data()),
                                        chroma.data(), w * h, s.matrix);

            std::vector<uint16_t> got = in;
            ASSERT_TRUE(filter_wide_pixels(got.data(), w, h, 8 * w, IMAGE_FORMAT_HF64, s, pool,
                                           buffers));
            EXPECT_EQ(got, want) << (mode422 ? "4:2:2 " : "4:2:0 ") << how;
        }
    pool.stop();
}
