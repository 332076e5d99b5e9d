// velmora.so as a host loads it, where ffmpeg and melt cannot reach: the
// info and parameter tables, sizes, settings that keep or clamp, one
// instance called from four threads at once, pointers of any alignment,
// and the hosts' orders of init, deinit and unloading.
#include <dirent.h>
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "frei0r/frame.h"
#include "frei0r/frei0r_api.h"
#include "frei0r/settings.h"
#include "plugin2/buffer_sets.h"

namespace {

// The module's entry points, looked up by name as the hosts do.
struct module {
    void* handle = nullptr;
    // decltype takes the signatures from the header without calling or linking the functions.
    // These pointers are set only after a successful dlopen, so a test must check handle before it
    // calls through them.
    decltype(&f0r_init) init;
    decltype(&f0r_deinit) deinit;
    decltype(&f0r_get_plugin_info) plugin_info;
    decltype(&f0r_get_param_info) param_info;
    decltype(&f0r_construct) construct;
    decltype(&f0r_destruct) destruct;
    decltype(&f0r_set_param_value) set;
    decltype(&f0r_get_param_value) get;
    decltype(&f0r_update) update;
    decltype(&f0r_update2) update2;

    module() {
        // RTLD_NOW resolves the module's function references at load, so an undefined symbol shows
        // as a null handle instead of a crash in the middle of a test. RTLD_LOCAL keeps its
        // symbols out of the lookups of libraries loaded later.
        handle = dlopen(VELMORA_FREI0R_MODULE, RTLD_NOW | RTLD_LOCAL);
        if (!handle) return;
        find(init, "f0r_init");
        find(deinit, "f0r_deinit");
        find(plugin_info, "f0r_get_plugin_info");
        find(param_info, "f0r_get_param_info");
        find(construct, "f0r_construct");
        find(destruct, "f0r_destruct");
        find(set, "f0r_set_param_value");
        find(get, "f0r_get_param_value");
        find(update, "f0r_update");
        find(update2, "f0r_update2");
    }
    ~module() { unload(); }
    // Clearing the handle makes a second call harmless: the lifetime tests unload by hand, and the
    // destructor then runs on the same object.
    void unload() {
        if (handle) dlclose(handle);
        handle = nullptr;
    }
    // F comes from the member passed in, so the cast from dlsym's void pointer gives that member's
    // own signature.
    template <class F>
    void find(F& f, const char* name) {
        f = reinterpret_cast<F>(dlsym(handle, name));
    }

    void set_double(f0r_instance_t in, int index, double v) { set(in, &v, index); }
    // The interface wants the address of the char pointer, not the text itself. A null w therefore
    // still arrives as a valid parameter pointer and tests the module's handling of a null word.
    void set_word(f0r_instance_t in, int index, const char* w) { set(in, &w, index); }
    double get_double(f0r_instance_t in, int index) {
        // A get that writes nothing leaves -1, which no parameter can return.
        double v = -1;
        get(in, &v, index);
        return v;
    }
    const char* get_word(f0r_instance_t in, int index) {
        const char* w = nullptr;
        get(in, &w, index);
        return w;
    }
};

// The process's threads; the first call starts and joins one thread first,
// so that a runtime's helper thread (ThreadSanitizer starts one with the
// first thread) is counted before the module's are.
int threads_now() {
    static const bool settled = [] {
        std::thread([] {}).join();
        return true;
    }();
    (void)settled;
    int n = 0;
    if (DIR* d = opendir("/proc/self/task")) {
        // Linux lists one directory per thread here, named by its number; the dot test drops the
        // "." and ".." entries. If the directory cannot be opened the count stays 0.
        while (dirent* e = readdir(d))
            if (e->d_name[0] != '.') ++n;
        closedir(d);
    }
    return n;
}

// The standard fixes mt19937's output for a given seed, so a failure repeats with the same bytes
// on another run.
std::vector<uint8_t> noise(size_t bytes, unsigned seed) {
    std::mt19937 rnd(seed);
    std::vector<uint8_t> v(bytes);
    for (auto& b : v) b = static_cast<uint8_t>(rnd());
    return v;
}

// What the module's frame gives on the calling thread alone.
std::vector<uint8_t> reference(const vf0r::settings& s, int w, int h,
                               const std::vector<uint8_t>& in) {
    // A fresh buffer set and a null pool keep this result apart from the loaded module's pool and
    // kept frames, so an error in sharing those cannot appear on both sides of a comparison.
    buffer_sets sets;
    std::vector<uint8_t> out(in.size());
    EXPECT_TRUE(vf0r::filter_frame(s, w, h, in.data(), out.data(), nullptr, sets));
    return out;
}

TEST(Info, NamesTheFilterAndItsParameters) {
    module m;
    ASSERT_NE(m.handle, nullptr) << dlerror();
    EXPECT_EQ(m.init(), 1);
    f0r_plugin_info_t info{};
    m.plugin_info(&info);
    EXPECT_STREQ(info.name, "Velmora");
    EXPECT_EQ(info.plugin_type, 0);
    // Plain numbers stand here instead of the header's constants, so a constant changed in the
    // header fails the test rather than changing both sides. In frei0r, color model 1 is RGBA8888.
    EXPECT_EQ(info.color_model, 1);
    EXPECT_EQ(info.frei0r_version, 1);
    EXPECT_EQ(info.num_params, 8);
    EXPECT_NE(info.author, nullptr);
    EXPECT_NE(info.explanation, nullptr);
    // Type 1 is frei0r's double and type 4 its string. The row order is the index order a host
    // relies on.
    const struct {
        const char* name;
        int type;
    } params[] = {{"order", 1}, {"sampling", 4}, {"siting", 4}, {"reconstruct", 4},
                  {"matrix", 4}, {"view", 4},     {"gain", 1},   {"split", 1}};
    for (int i = 0; i < 8; ++i) {
        f0r_param_info_t p{};
        m.param_info(&p, i);
        EXPECT_STREQ(p.name, params[i].name) << i;
        EXPECT_EQ(p.type, params[i].type) << i;
        EXPECT_NE(p.explanation, nullptr) << i;
    }
    // Indices 8 and -1 lie just outside the table on each side. The struct is filled beforehand so
    // that a write would show.
    f0r_param_info_t past{"untouched", -1, nullptr};
    m.param_info(&past, 8);
    m.param_info(&past, -1);
    EXPECT_STREQ(past.name, "untouched");
}

TEST(Instances, TakeEverySizeVelmoraRunTakes) {
    module m;
    ASSERT_NE(m.handle, nullptr);
    const struct {
        unsigned w, h;
        bool ok;
    } sizes[] = {{1, 1, true},     {3, 5, true},      {2049, 3, true},  {16384, 1, true},
                 {1, 16384, true}, {0, 1, false},     {1, 0, false},    {16385, 1, false},
                 {1, 16385, false}, {0xffffffffu, 2, false}};
    for (const auto& s : sizes) {
        // The last size would turn into a negative int, so it also checks that the range test
        // comes before the conversion to int.
        f0r_instance_t in = m.construct(s.w, s.h);
        EXPECT_EQ(in != nullptr, s.ok) << s.w << " x " << s.h;
        // Each accepted instance here is the sole one alive, so the module's start and stop code
        // runs again for every such size.
        if (in) m.destruct(in);
    }
    // 1 x 1 and odd sizes filter as the frame does.
    for (unsigned w : {1u, 7u}) {
        // Widths 1 and 7 with height 3 leave an unpaired column and row under the default 4:2:0,
        // which halves chroma both ways.
        f0r_instance_t in = m.construct(w, 3);
        const auto src = noise(4 * w * 3, w);
        std::vector<uint8_t> out(src.size());
        m.update(in, 0, reinterpret_cast<const uint32_t*>(src.data()),
                 reinterpret_cast<uint32_t*>(out.data()));
        // Default settings match a new instance, because f0r_construct packs a default settings
        // object too.
        vf0r::settings s;
        EXPECT_EQ(out, reference(s, static_cast<int>(w), 3, src)) << w;
        m.destruct(in);
    }
    m.update(nullptr, 0, nullptr, nullptr);  // a failed construct's null
}

TEST(Parameters, DefaultsWordsClampsAndKeeps) {
    module m;
    ASSERT_NE(m.handle, nullptr);
    f0r_instance_t in = m.construct(16, 16);
    ASSERT_NE(in, nullptr);
    // The defaults come back scaled: order 2 / 8 = 0.25, gain 8 / 64 = 0.125 and split 500 / 1000
    // = 0.5. All three are exact in binary, so plain equality holds.
    EXPECT_EQ(m.get_double(in, 0), 0.25);
    EXPECT_STREQ(m.get_word(in, 1), "420");
    EXPECT_STREQ(m.get_word(in, 2), "center");
    EXPECT_STREQ(m.get_word(in, 3), "replicate");
    EXPECT_STREQ(m.get_word(in, 4), "709");
    EXPECT_STREQ(m.get_word(in, 5), "result");
    EXPECT_EQ(m.get_double(in, 6), 0.125);
    EXPECT_EQ(m.get_double(in, 7), 0.5);

    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    // Each row sets from a non-default value, so a kept value shows.
    const struct {
        int index;
        double first, then, want;
    } numbers[] = {
        {0, 0.375, nan, 0.375},  {0, 0.375, 2, 1},       {0, 0.375, -1, 0},
        {0, 0.375, inf, 1},      {0, 0.375, -inf, 0},    {0, 0.5, 0.3, 0.25},
        {0, 0, 0.4375, 0.5},     {0, 0, 0.0624, 0},      {6, 1, nan, 1},
        {6, 0.5, 0, 1 / 64.0},   {6, 0.5, 7, 1},         {6, 0.5, 0.0078125, 1 / 64.0},
        {7, 0.25, nan, 0.25},    {7, 0.25, 3, 1},        {7, 0.25, -3, 0},
        {7, 0.25, 0.33333, 0.333}, {7, 0.25, 0.12345, 0.123}, {7, 0.25, 0.00049, 0},
    };
    // The rows cover rounding as well as clamping. Order 0.0624 gives 0.4992 + 0.5, which floors
    // to 0; gain 0.0078125 gives 0.5 + 0.5 = 1, read back as 1/64; split 0.12345 is 123.45 tenths
    // of a per cent and reads back as 0.123.
    for (const auto& n : numbers) {
        m.set_double(in, n.index, n.first);
        m.set_double(in, n.index, n.then);
        EXPECT_DOUBLE_EQ(m.get_double(in, n.index), n.want)
            << n.index << ": " << n.first << " then " << n.then;
    }
    const struct {
        int index;
        const char *first, *then, *want;
    } words[] = {
        {1, "422", "4:2:0", "420"},  {1, "420", "4:2:2", "422"}, {1, "422", "yv12", "420"},
        {1, "420", "yuy2", "422"},   {1, "422", "444", "422"},   {1, "422", "", "422"},
        {1, "422", nullptr, "422"},  {1, "422", " 420", "422"},  {2, "left", "centre", "center"},
        {2, "left", "top-left", "topleft"}, {2, "topleft", "Left", "topleft"},
        {3, "bilinear", "lanczos3", "lanczos3"}, {3, "lanczos3", "lanczos", "lanczos3"},
        {3, "bilinear", "replicate", "replicate"}, {4, "601", "bt709", "709"},
        {4, "709", "bt601", "601"},  {4, "601", "2020", "601"},  {5, "split", "difference", "difference"},
        {5, "split", "diff", "split"}, {5, "difference", "result", "result"},
    };
    // The first word of a row is a valid one, so each row starts from a known value whatever the
    // row before left. The refused words include near misses, such as a leading space, a capital
    // letter and lanczos without its 3, because the match is exact.
    for (const auto& w : words) {
        m.set_word(in, w.index, w.first);
        m.set_word(in, w.index, w.then);
        EXPECT_STREQ(m.get_word(in, w.index), w.want)
            << w.index << ": " << w.first << " then " << (w.then ? w.then : "null");
    }
    // The word is the instance's own copy: another instance, another copy,
    // and the host's string may go away.
    f0r_instance_t other = m.construct(16, 16);
    // The new text has the same length, so it overwrites the characters p points to. Had the
    // module kept the host's pointer, the next get would read xyz.
    std::string given = "422";
    const char* p = given.c_str();
    m.set(other, &p, 1);
    given.assign("xyz");
    EXPECT_STREQ(m.get_word(other, 1), "422");
    // Both instances hold 422 at this point, so this compares addresses, not text: one buffer
    // shared by all instances would fail here.
    EXPECT_NE(m.get_word(other, 1), m.get_word(in, 1));
    // Out of range indices and null pointers change nothing.
    m.set_double(in, 8, 1);
    // These calls have no expectation of their own; they pass by returning without a crash.
    m.set(in, nullptr, 0);
    m.get(in, nullptr, 0);
    double d = 0.5;
    m.set(nullptr, &d, 0);
    m.destruct(other);
    m.destruct(in);
}

TEST(Parameters, EachReachesTheFrame) {
    module m;
    ASSERT_NE(m.handle, nullptr);
    // At 960 pixels the frame stays on the calling thread, so this test is about settings alone.
    const int w = 40, h = 24;
    f0r_instance_t in = m.construct(w, h);
    const auto src = noise(4 * w * h, 3);
    std::vector<uint8_t> out(src.size());
    // s mirrors by hand what the module is told. The changes add up, so each check also shows that
    // the earlier settings are still in force.
    vf0r::settings s;
    auto same = [&] {
        m.update(in, 0, reinterpret_cast<const uint32_t*>(src.data()),
                 reinterpret_cast<uint32_t*>(out.data()));
        return out == reference(s, w, h, src);
    };
    EXPECT_TRUE(same());
    m.set_double(in, 0, 1);
    s.n = 8;
    EXPECT_TRUE(same());
    m.set_word(in, 1, "422");
    s.mode422 = true;
    EXPECT_TRUE(same());
    m.set_word(in, 2, "left");
    s.siting = chroma_siting::left;
    EXPECT_TRUE(same());
    m.set_word(in, 3, "bilinear");
    s.reconstruct = chroma_reconstruct::bilinear;
    EXPECT_TRUE(same());
    m.set_word(in, 4, "601");
    s.matrix = velmora_map::rgb_matrix::bt601;
    EXPECT_TRUE(same());
    // The view has to change before the gain does: gain acts on the difference view, and under
    // another view a lost gain could go unnoticed. The split view comes before its position for
    // the same reason.
    m.set_word(in, 5, "difference");
    s.view = vf0r::view_kind::difference;
    EXPECT_TRUE(same());
    m.set_double(in, 6, 0.5);
    // 64 x 0.5 = 32, and below, 0.3 of the width is 300 tenths of a per cent.
    s.gain = 32;
    EXPECT_TRUE(same());
    m.set_word(in, 5, "split");
    m.set_double(in, 7, 0.3);
    s.view = vf0r::view_kind::split;
    s.split_tenths = 300;
    EXPECT_TRUE(same());
    // f0r_update2 takes its first frame.
    std::vector<uint8_t> out2(src.size());
    // The second and third frames are null because f0r_update2 passes on just the first. The
    // settings have not changed since the last check, so out still holds the expected picture.
    m.update2(in, 0, reinterpret_cast<const uint32_t*>(src.data()), nullptr, nullptr,
              reinterpret_cast<uint32_t*>(out2.data()));
    EXPECT_EQ(out2, out);
    m.destruct(in);
}

TEST(Settings, PackKeepsEveryValue) {
    for (int n = 0; n <= 8; ++n)
        for (int v = 0; v < 3; ++v)
            for (int gain : {1, 2, 63, 64})
                for (int split : {0, 1, 999, 1000}) {
                    vf0r::settings s;
                    s.n = n;
                    s.mode422 = v == 1;
                    s.siting = static_cast<chroma_siting>(v);
                    // Reconstruct runs against siting, 2 while siting is 0, so two neighbouring
                    // fields with their shifts exchanged would show.
                    s.reconstruct = static_cast<chroma_reconstruct>(2 - v);
                    s.matrix = v ? velmora_map::rgb_matrix::bt601 : velmora_map::rgb_matrix::bt709;
                    s.view = static_cast<vf0r::view_kind>(v);
                    // Gains 1 and 64 are the ends of the six-bit field, stored as 0 and 63; a
                    // split of 1000 needs all ten of its bits.
                    s.gain = gain;
                    s.split_tenths = split;
                    const vf0r::settings t = vf0r::unpack(vf0r::pack(s));
                    // The fields are compared one by one because operator== compares packed words:
                    // a value lost in packing would be lost on both sides and still look equal.
                    EXPECT_EQ(t.n, n);
                    EXPECT_EQ(t.mode422, s.mode422);
                    EXPECT_EQ(t.siting, s.siting);
                    EXPECT_EQ(t.reconstruct, s.reconstruct);
                    EXPECT_EQ(t.matrix, s.matrix);
                    EXPECT_EQ(t.view, s.view);
                    EXPECT_EQ(t.gain, gain);
                    EXPECT_EQ(t.split_tenths, split);
                }
}

// One instance, four threads calling it at once on strips of their own (as
// MLT's threads= does), while another thread sets a parameter to the value
// it has and reads the words: every strip is what one thread alone makes.
TEST(Threads, FourCallersOnOneInstance) {
    module m;
    ASSERT_NE(m.handle, nullptr);
    // About 348,000 pixels is well above the size under which a frame stays on its caller's
    // thread, so given enough cores the four calls compete for the module's one pool.
    const int w = 1283, h = 271, callers = 4, rounds = 6;
    f0r_instance_t in = m.construct(w, h);
    ASSERT_NE(in, nullptr);
    const char* views[] = {"result", "difference", "split"};
    for (const char* view : views) {
        m.set_word(in, 5, view);
        m.set_double(in, 0, 0.375);
        vf0r::settings s;
        // 8 x 0.375 = 3, the order set just above. The expected frames are made before any caller
        // starts.
        s.n = 3;
        s.view = view[0] == 'r'   ? vf0r::view_kind::result
                 : view[0] == 'd' ? vf0r::view_kind::difference
                                  : vf0r::view_kind::split;
        std::vector<std::vector<uint8_t>> src, want;
        for (int c = 0; c < callers; ++c) {
            // Each caller gets noise from its own seed, 10 to 13, so a frame mixed up with another
            // caller's buffers cannot match.
            src.push_back(noise(4 * size_t{w} * h, 10 + c));
            want.push_back(reference(s, w, h, src.back()));
        }
        std::vector<std::vector<uint8_t>> got(callers, std::vector<uint8_t>(src[0].size()));
        std::vector<int> wrong(callers, 0);
        std::atomic<bool> done{false};
        std::thread setter([&] {
            while (!done.load()) {
                // Setting the value already in force packs to the same bits, and store_words
                // leaves an unchanged word alone. The expected frame is thus the same whenever a
                // set lands between or during the updates.
                m.set_double(in, 0, 0.375);
                m.set_word(in, 5, view);
                if (std::strcmp(m.get_word(in, 5), view) != 0) wrong[0] += 1000;
            }
        });
        std::vector<std::thread> threads;
        for (int c = 0; c < callers; ++c)
            threads.emplace_back([&, c] {
                for (int r = 0; r < rounds; ++r) {
                    // Zeroing first keeps a call that writes nothing from passing on the bytes of
                    // the round before.
                    std::fill(got[c].begin(), got[c].end(), 0);
                    m.update(in, r, reinterpret_cast<const uint32_t*>(src[c].data()),
                             reinterpret_cast<uint32_t*>(got[c].data()));
                    if (got[c] != want[c]) ++wrong[c];
                }
            });
        // The callers are joined before done is set, so the setter keeps running until the last of
        // them has finished.
        for (auto& t : threads) t.join();
        done = true;
        setter.join();
        // Read after all the threads have been joined, so the counts are final.
        for (int c = 0; c < callers; ++c) EXPECT_EQ(wrong[c], 0) << view << " caller " << c;
    }
    m.destruct(in);
}

// The hosts' buffers are only 8-byte aligned (MLT's strips), and a host may
// filter in place: the same bytes either way, for a frame on many threads.
TEST(Frames, AnyAlignmentAndInPlace) {
    module m;
    ASSERT_NE(m.handle, nullptr);
    const int w = 641, h = 480;
    // size_t makes the product unsigned and wide before h comes in. The braces compile because w
    // is a constant known not to be negative.
    const size_t bytes = 4 * size_t{w} * h;
    f0r_instance_t in = m.construct(w, h);
    for (const char* view : {"result", "difference", "split"}) {
        m.set_word(in, 5, view);
        vf0r::settings s;
        s.view = view[0] == 'r'   ? vf0r::view_kind::result
                 : view[0] == 'd' ? vf0r::view_kind::difference
                                  : vf0r::view_kind::split;
        const auto src = noise(bytes, 21);
        const auto want = reference(s, w, h, src);
        // The offsets are multiples of 4, the alignment a uint32_t needs, but not of 16, so vector
        // code that assumed aligned loads would fault.
        for (size_t offset : {8, 4, 12}) {
            std::vector<uint8_t> a(bytes + 64), b(bytes + 64);
            std::memcpy(a.data() + offset, src.data(), bytes);
            // The output starts 8 bytes further into its buffer than the input does, which gives
            // the two different alignments. The largest start is 12 + 8 = 20, within the 64 spare
            // bytes.
            m.update(in, 0, reinterpret_cast<const uint32_t*>(a.data() + offset),
                     reinterpret_cast<uint32_t*>(b.data() + offset + 8));
            EXPECT_EQ(0, std::memcmp(b.data() + offset + 8, want.data(), bytes))
                << view << " offset " << offset;
            // The first update only read a, so the source is still whole here. Overwriting it in
            // place fails if the filter reads a source pixel after writing over it.
            m.update(in, 0, reinterpret_cast<const uint32_t*>(a.data() + offset),
                     reinterpret_cast<uint32_t*>(a.data() + offset));
            EXPECT_EQ(0, std::memcmp(a.data() + offset, want.data(), bytes))
                << view << " in place, offset " << offset;
        }
    }
    m.destruct(in);
}

std::vector<uint8_t> filtered(module& m, f0r_instance_t in, int w, int h,
                              const std::vector<uint8_t>& src) {
    // The instance carries the frame size, so src must hold exactly four bytes for each of its
    // pixels; w and h play no part in the call.
    std::vector<uint8_t> out(src.size());
    m.update(in, 0, reinterpret_cast<const uint32_t*>(src.data()),
             reinterpret_cast<uint32_t*>(out.data()));
    (void)w, (void)h;
    return out;
}

// ffmpeg with two filters: init, init, then each filter's destruct and
// deinit in turn, so deinit comes while an instance lives.
TEST(Lifetime, FfmpegOrder) {
    // Counted before the module is loaded, so the pool's threads are not in the baseline.
    const int before = threads_now();
    module m;
    ASSERT_NE(m.handle, nullptr);
    const int w = 1024, h = 512;
    const auto src = noise(4 * size_t{w} * h, 5);
    // Made without a pool, so this leaves no threads behind to disturb the later counts.
    const auto want = reference(vf0r::settings{}, w, h, src);
    EXPECT_EQ(m.init(), 1);
    EXPECT_EQ(m.init(), 1);
    f0r_instance_t a = m.construct(w, h), b = m.construct(w, h);
    EXPECT_EQ(filtered(m, a, w, h, src), want);
    // One instance is left after this, so the pool must keep running, and the deinit that follows
    // must not stop it.
    m.destruct(a);
    m.deinit();
    // This frame would fail if the pool or the kept frames had gone with the first instance.
    EXPECT_EQ(filtered(m, b, w, h, src), want);
    m.destruct(b);
    m.deinit();
    // The last instance took the module's threads with it.
    EXPECT_EQ(threads_now(), before);
    // Unloading by hand, ahead of the destructor, lets the count be taken once more with the
    // module gone.
    m.unload();
    EXPECT_EQ(threads_now(), before);
}

// MLT: f0r_init for every filter it makes, never f0r_deinit, then the module
// is unloaded; loaded again, it works as the first time.
TEST(Lifetime, MltOrderAndUnload) {
    const int before = threads_now();
    const int w = 960, h = 540;
    const auto src = noise(4 * size_t{w} * h, 6);
    const auto want = reference(vf0r::settings{}, w, h, src);
    // The second load checks that nothing left from the first, such as a thread or an instance
    // count, stops the module from starting again.
    for (int load = 0; load < 2; ++load) {
        module m;
        ASSERT_NE(m.handle, nullptr);
        EXPECT_EQ(m.init(), 1);
        f0r_instance_t a = m.construct(w, h);
        EXPECT_EQ(m.init(), 1);
        f0r_instance_t b = m.construct(w, h);
        EXPECT_GT(threads_now(), before);  // the pool runs (this machine has cores)
        // Two instances filter at the same time here, sharing one pool and one set of buffers.
        std::thread other([&] { EXPECT_EQ(filtered(m, b, w, h, src), want); });
        EXPECT_EQ(filtered(m, a, w, h, src), want);
        // The join has to come before the destructs, since the other thread is still using b.
        other.join();
        m.destruct(b);
        m.destruct(a);
        // Destroying the last instance joins the workers before it returns, so the count can be
        // compared at once, without waiting.
        EXPECT_EQ(threads_now(), before) << "load " << load;
        // An instance made after the last one went starts the threads again.
        f0r_instance_t c = m.construct(w, h);
        // The pool and the buffers must work again after a full stop within the same load, not
        // just after a new one.
        EXPECT_EQ(filtered(m, c, w, h, src), want);
        m.destruct(c);
        EXPECT_EQ(threads_now(), before);
        m.unload();
    }
}

TEST(Frames, SmallFramesStayOnTheCallingThread) {
    // The first argument is the number of threads on offer, then width and height. The function is
    // called directly, so a width such as 65536, which f0r_construct would refuse, is fine here.
    EXPECT_EQ(vf0r::workers_for(16, 1, 1), 1);
    EXPECT_EQ(vf0r::workers_for(16, 256, 255), 1);      // under 65536 pixels
    // 131072 pixels clear the pixel limit, yet the answer is 1: the number of rows bounds the
    // split as well, and four rows of the same width give 2.
    EXPECT_EQ(vf0r::workers_for(16, 65536, 2), 1);      // two rows
    EXPECT_EQ(vf0r::workers_for(16, 65536, 4), 2);
    EXPECT_EQ(vf0r::workers_for(16, 1920, 1080), 16);
    EXPECT_EQ(vf0r::workers_for(1, 1920, 1080), 1);
    // 64 comes back whole, so the limit of 32 threads is not applied here; the module applies it
    // when it starts its pool.
    EXPECT_EQ(vf0r::workers_for(64, 16384, 16384), 64);
}

}  // namespace
