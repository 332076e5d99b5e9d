// velmora.auf2 against the editor as it really is, on the Direct3D 11
// stand-in: every host version with the struct it had (poison past its
// end), the host's log, resources released, data rows padded, the 8-bit
// services missing, a service failing during a self-check, and a variant
// compiled while a call of another variant goes on.
#include <windows.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "tests/windows64/d3d_standin.h"
#include "tests/windows64/exedit2_standin.h"

namespace {

using namespace d3dhost;

std::string dll_path = "velmora.auf2";

host& the_host() {
    static host h;
    return h;
}

struct setting {
    int n = 2;
    int sampling = 0;
    int matrix = 0;
    int siting = 0;
    bool gpu = true;
};

void set_items(const plugin& p, const setting& s) {
    EXPECT_TRUE(p.set_track(u"N", s.n));
    EXPECT_TRUE(p.set_select(u"サンプリング", s.sampling));
    EXPECT_TRUE(p.set_select(u"位置", s.siting));
    EXPECT_TRUE(p.set_select(u"色変換", s.matrix));
    EXPECT_TRUE(p.set_select(u"表示", 0));
    EXPECT_TRUE(p.set_select(u"演算", s.gpu ? 0 : 1));
}

// The plug-in as a host of one version loads it: InitializeLogger with the
// stand-in's log, then InitializePlugin (none when version < 0).
struct session {
    plugin p;
    explicit session(long long version, bool hook = false, bool logger = true) {
        EXPECT_TRUE(p.load(dll_path.c_str())) << dll_path;
        if (hook) {
            EXPECT_TRUE(compiler_hook::install(p.dll));
        }
        if (version >= 0) {
            EXPECT_TRUE(p.start(static_cast<uint32_t>(version), logger));
        } else if (logger && p.initialize_logger) {
            p.initialize_logger(log_handle());
        }
    }
    ~session() {
        if (p.uninitialize) p.uninitialize();
    }
    report run(image& obj, const setting& s, const modes& m = modes()) {
        set_items(p, s);
        return p.proc(the_host(), obj, m);
    }
};

image random_picture(int w, int h, int format, uint32_t seed) {
    image im(w, h, format);
    std::mt19937 rng(seed);
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            double v[4];
            v[3] = unit(rng) < 0.6 ? 1.0 : unit(rng);
            for (int c = 0; c < 3; ++c) v[c] = (unit(rng) < 0.3 ? (x + c) % 2 : unit(rng)) * v[3];
            im.set(x, y, v);
        }
    return im;
}

std::vector<std::string> lines_of(const std::vector<log_line>& log, log_level level) {
    std::vector<std::string> out;
    for (const log_line& l : log)
        if (l.level == level) out.push_back(l.ascii);
    return out;
}

bool starts_right(const log_line& l) {
    return l.ascii.rfind("Velmora " VELMORA_TEST_VERSION ": ", 0) == 0;
}

// ---- host versions ---------------------------------------------------------------

struct host_case {
    long long version;  // -1: no InitializePlugin (taken as 0)
    int struct_end;
};
// Each version with the struct its hosts had: below 2004800 ending at 152
// or 224, 264 from it, 288 for a 2.1 host before 2010400, 304 from 2010400.
const host_case host_cases[] = {
    {0, 152},       {0, 224},       {1999999, 152}, {1999999, 224}, {2004700, 152},
    {2004700, 224}, {2004800, 264}, {2010399, 288}, {2010400, 304}, {2010500, 304},
    {-1, 152},      {-1, 224},
};

std::string case_name(const host_case& c) {
    return (c.version < 0 ? std::string("no InitializePlugin") : "version " + std::to_string(c.version)) +
           ", struct of " + std::to_string(c.struct_end) + " bytes";
}

TEST(HostVersions, EachVersionIsAskedOnlyForWhatItHas) {
    ASSERT_TRUE(the_host().ok()) << the_host().error();
    for (const host_case& hc : host_cases) {
        SCOPED_TRACE(case_name(hc));
        const long long v = hc.version < 0 ? 0 : hc.version;
        const bool resources = v >= 2004800, release = v >= 2010400;
        session s(hc.version);
        modes m;
        m.struct_end = hc.struct_end;
        for (int format : object_formats)
            for (bool gpu : {true, false})
                for (int frame = 0; frame < 3; ++frame) {
                    SCOPED_TRACE(format_name(format) + (gpu ? " GPU" : " CPU"));
                    image obj = random_picture(23, 14, format, 7);
                    const report r = s.run(obj, {2, 0, 0, 0, gpu}, m);
                    ASSERT_TRUE(r.result);
                    EXPECT_TRUE(r.faults.empty()) << r.faults[0];
                    EXPECT_EQ(r.calls[svc_get_image_data] == 1, !resources);
                    for (int sv = svc_create_image_resource; sv < service_count; ++sv) {
                        const bool allowed =
                            sv == svc_release_image_resource ? release : resources;
                        if (!allowed) {
                            EXPECT_EQ(r.calls[sv], 0) << name_of(static_cast<service>(sv));
                        }
                    }
                    EXPECT_EQ(r.draws > 0, resources && gpu);
                    if (!release) {
                        EXPECT_TRUE(r.released.empty());
                    }
                }
    }
}

// On a host of the 8-bit services only, the object's picture is the 8-bit
// road's, as the model of it says.
TEST(HostVersions, OldHostsGetTheEightBitRoadsPicture) {
    ASSERT_TRUE(the_host().ok()) << the_host().error();
    std::mt19937 rng(3);
    for (const host_case& hc : host_cases) {
        if (hc.version >= 2004800) continue;
        SCOPED_TRACE(case_name(hc));
        session s(hc.version);
        modes m;
        m.struct_end = hc.struct_end;
        for (const setting& st : {setting{2, 0, 0}, setting{5, 1, 1}, setting{0, 0, 0, 1}}) {
            const int w = 31, h = 17;
            const std::vector<uint8_t> in = standin2::random_image(rng, w, h);
            image obj(w, h, fmt_unorm8);
            obj.texels = in;
            ASSERT_TRUE(s.run(obj, st, m).result);
            standin2::settings model;
            model.track = st.n;
            model.sampling = st.sampling;
            model.matrix = st.matrix;
            model.siting = st.siting;
            EXPECT_EQ(standin2::off_model(obj.texels, standin2::expected(in, w, h, model), w), "");
        }
    }
}

// ---- careless hosts ---------------------------------------------------------------

TEST(CarelessHost, NullEightBitServices) {
    ASSERT_TRUE(the_host().ok()) << the_host().error();
    for (service missing : {svc_get_image_data, svc_set_image_data})
        for (long long version : {0LL, 2004700LL, 2010500LL}) {
            SCOPED_TRACE(std::string(name_of(missing)) + " null, version " +
                         std::to_string(version));
            session s(version);
            modes m;
            m.services[missing] = behaviour::missing;
            for (bool gpu : {true, false}) {
                const image in = random_picture(20, 12, fmt_float16, 5);
                image obj = in, reference = in;
                const report r = s.run(obj, {2, 0, 0, 0, gpu}, m);
                EXPECT_TRUE(r.faults.empty()) << r.faults[0];
                if (version < 2004800) {
                    // Only the 8-bit road, and half of it is gone.
                    EXPECT_FALSE(r.result);
                    EXPECT_EQ(obj.texels, in.texels);
                    int calls = 0;
                    for (int sv = 0; sv < service_count; ++sv) calls += r.calls[sv];
                    EXPECT_EQ(calls, 0);
                } else {
                    EXPECT_TRUE(r.result);
                    ASSERT_TRUE(s.run(reference, {2, 0, 0, 0, gpu}).result);
                    EXPECT_EQ(obj.texels, reference.texels);
                }
            }
        }
}

// ---- the host's log ---------------------------------------------------------------

TEST(HostLog, TheStartUpLineSaysWhichRoads) {
    const struct {
        long long version;
        const char* roads;
    } cases[] = {{0, "8 bits only"},
                 {2004700, "8 bits only"},
                 {2004800, "GPU and full precision"},
                 {2010500, "GPU and full precision"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.version);
        take_log();
        {
            session s(c.version);
            const std::vector<log_line> log = take_log();
            ASSERT_EQ(log.size(), 1u);
            EXPECT_EQ(log[0].level, log_level::info);
            EXPECT_TRUE(log[0].proper);
            EXPECT_TRUE(starts_right(log[0])) << log[0].ascii;
            EXPECT_NE(log[0].ascii.find("host version " + std::to_string(c.version)),
                      std::string::npos)
                << log[0].ascii;
            EXPECT_NE(log[0].ascii.find(c.roads), std::string::npos) << log[0].ascii;
        }
        // Without a handle nothing is written; none without InitializePlugin.
        { session quiet(c.version, false, false); }
        { session none(-1); }
        EXPECT_TRUE(take_log().empty());
    }
    // No compiler: the full-precision road only, and why.
    compiler_hook::reset();
    compiler_hook::set_mode(compiler_hook::compiler_mode::no_dll);
    {
        session s(2010500, true);
        const std::vector<log_line> log = take_log();
        ASSERT_EQ(log.size(), 1u);
        EXPECT_NE(log[0].ascii.find("full precision only (d3dcompiler_47.dll"), std::string::npos)
            << log[0].ascii;
        ASSERT_TRUE(the_host().ok()) << the_host().error();
        for (const setting& st : {setting{2, 0, 0}, setting{3, 1, 0}, setting{0, 0, 1}}) {
            image obj = random_picture(12, 8, fmt_float16, 1);
            const report r = s.run(obj, st);
            EXPECT_TRUE(r.result);
            EXPECT_EQ(r.draws, 0);
        }
        // One line for all variants.
        const std::vector<std::string> warns = lines_of(take_log(), log_level::warn);
        ASSERT_EQ(warns.size(), 1u);
        EXPECT_NE(warns[0].find("the GPU path is not used: d3dcompiler_47.dll"), std::string::npos)
            << warns[0];
    }
    compiler_hook::reset();
}

// A variant with a wrong tap, one whose source does not compile, and a
// read that fails: one warn line for each, the first time, none per frame;
// nothing on a host whose version allows 8 bits only.
TEST(HostLog, OneWarnLinePerCause) {
    ASSERT_TRUE(the_host().ok()) << the_host().error();
    compiler_hook::reset();
    take_log();
    session s(2010500, true);
    compiler_hook::set_source_rewrite([](const std::string& src) {
        const std::string first = src.substr(0, src.find('\n'));
        if (first.find("n=3 sampling=420 matrix=709 object=float16 view=result siting=centred") !=
            std::string::npos) {
            std::string wrong = src;
            const size_t at = wrong.find("int w0 = ");
            if (at != std::string::npos) wrong.insert(at + 9, "4096 + ");
            return wrong;
        }
        if (first.find("n=5 sampling=422") != std::string::npos) return std::string("}{");
        return src;
    });
    ASSERT_EQ(take_log().size(), 1u);
    modes read_fails;
    read_fails.services[svc_get_image_resource_data] = behaviour::fails;
    for (int frame = 0; frame < 6; ++frame) {
        for (const setting& st : {setting{3, 0, 0}, setting{5, 1, 0}, setting{2, 0, 0}}) {
            image obj = random_picture(18, 10, fmt_float16, 9);
            const report r = s.run(obj, st);
            EXPECT_TRUE(r.result);
            EXPECT_TRUE(r.faults.empty()) << r.faults[0];
        }
        image cpu = random_picture(18, 10, fmt_float16, 9);
        EXPECT_TRUE(s.run(cpu, {2, 0, 0, 0, false}, read_fails).result);
    }
    const std::vector<log_line> log = take_log();
    const std::vector<std::string> warns = lines_of(log, log_level::warn);
    ASSERT_EQ(warns.size(), 3u) << (log.empty() ? "" : log[0].ascii);
    EXPECT_EQ(log.size(), 3u);
    for (const log_line& l : log) {
        EXPECT_TRUE(l.proper);
        EXPECT_TRUE(starts_right(l)) << l.ascii;
        std::printf("%s\n", l.ascii.c_str());
    }
    auto line_with = [&](const std::string& what) {
        for (const log_line& l : log)
            if (l.ascii.find(what) != std::string::npos) return l;
        ADD_FAILURE() << "no line with " << what;
        return log_line{};
    };
    // The wrong tap: the variant in the user's words and the first pixel off.
    const log_line tap = line_with("differs from the CPU path's at pixel (");
    EXPECT_NE(tap.text.find(u"N=3, サンプリング=YUV420(YV12相当), 位置=中央, 再構成=複製, "
                            u"色変換=BT.709, 表示=結果, object R16G16B16A16_FLOAT"),
              std::u16string::npos)
        << tap.ascii;
    EXPECT_NE(tap.ascii.find(": GPU "), std::string::npos);
    EXPECT_NE(tap.ascii.find(", CPU "), std::string::npos);
    // The broken source: the compiler's first error line.
    const log_line broken = line_with("did not compile: ");
    EXPECT_NE(broken.text.find(u"N=5, サンプリング=YUV422(YUY2相当)"), std::u16string::npos);
    EXPECT_GT(broken.ascii.size(), broken.ascii.find("did not compile: ") + 20) << broken.ascii;
    // The read: the service by name.
    line_with("fell back to 8 bits: get_image_resource_data failed");
    compiler_hook::reset();

    // A host of 8 bits only: its start-up line says so, and nothing more.
    take_log();
    session old(2004700);
    EXPECT_EQ(take_log().size(), 1u);
    for (int frame = 0; frame < 4; ++frame) {
        image obj = random_picture(18, 10, fmt_float16, 9);
        EXPECT_TRUE(old.run(obj, {2, 0, 0, 0, frame % 2 == 0}).result);
    }
    EXPECT_TRUE(take_log().empty());
}

// A compiler that fails every variant: one line per variant met, 16 lines
// at most in a session.
TEST(HostLog, SixteenLinesAtMost) {
    ASSERT_TRUE(the_host().ok()) << the_host().error();
    compiler_hook::reset();
    compiler_hook::set_mode(compiler_hook::compiler_mode::fails);
    take_log();
    {
        session s(2010500, true);
        for (int n = 0; n <= 8; ++n)
            for (int sampling = 0; sampling < 2; ++sampling)
                for (int matrix = 0; matrix < 2; ++matrix) {
                    image obj = random_picture(8, 6, fmt_float16, 2);
                    EXPECT_TRUE(s.run(obj, {n, sampling, matrix}).result);
                }
        const std::vector<log_line> log = take_log();
        EXPECT_EQ(log.size(), 16u);
        EXPECT_EQ(lines_of(log, log_level::warn).size(), 15u);
        for (const log_line& l : log) EXPECT_TRUE(l.proper && starts_right(l)) << l.ascii;
    }
    // A new session may tell again.
    {
        session s(2010500, true);
        image obj = random_picture(8, 6, fmt_float16, 2);
        EXPECT_TRUE(s.run(obj, {2, 0, 0}).result);
        EXPECT_EQ(take_log().size(), 2u);
    }
    compiler_hook::reset();
}

// ---- resources and rows -------------------------------------------------------------

// Every resource a call made is released once before it returns, also when
// a pass fails; the pitches pass the stand-in's rule of 16 bytes (odd
// widths included).
TEST(Resources, ReleasedOnEveryWayOut) {
    ASSERT_TRUE(the_host().ok()) << the_host().error();
    session s(2010500);
    for (int w : {45, 46, 1})
        for (const setting& st : {setting{2, 0, 0}, setting{1, 1, 1}, setting{0, 0, 0, 1}})
            for (int fail_after = -1; fail_after < 3; ++fail_after) {
                SCOPED_TRACE("width " + std::to_string(w) + ", N " + std::to_string(st.n) +
                             ", exec fails after " + std::to_string(fail_after));
                modes m;
                if (fail_after >= 0) {
                    m.services[svc_exec_pixelshader_data] = behaviour::fails;
                    m.fail_after = fail_after;
                }
                image obj = random_picture(w, 9, fmt_float16, 4);
                const report r = s.run(obj, st, m);
                EXPECT_TRUE(r.result);
                EXPECT_TRUE(r.faults.empty()) << r.faults[0];
                std::vector<std::string> created = r.created, released = r.released;
                std::sort(created.begin(), created.end());
                std::sort(released.begin(), released.end());
                EXPECT_EQ(released, created);
            }
    // On a 2.1 host before release_image_resource: never asked for.
    session older(2010399);
    modes m;
    m.struct_end = 288;
    image obj = random_picture(45, 9, fmt_float16, 4);
    const report r = older.run(obj, {2, 0, 0}, m);
    EXPECT_TRUE(r.result);
    EXPECT_TRUE(r.faults.empty()) << r.faults[0];
    EXPECT_GT(r.draws, 0);
    EXPECT_TRUE(r.released.empty());
}

// ---- self-checks -----------------------------------------------------------------------

// A service failing during a variant's first self-check: that call is the
// CPU path's, the variant is checked again at the next call and serves; a
// service failing in every self-check, three times, sends the variant to
// the CPU for the session with one warn line naming the service.
TEST(SelfCheck, AFailedServiceIsNoVerdict) {
    ASSERT_TRUE(the_host().ok()) << the_host().error();
    // (The data services serve the CPU path's full-precision road too: a
    // failing one is that road's matter, tested with it.)
    for (service sv : {svc_exec_pixelshader_data, svc_copy_image_resource}) {
        SCOPED_TRACE(name_of(sv));
        const image in = random_picture(26, 11, fmt_float16, 6);
        image expected = in;
        take_log();
        session s(2010500);
        ASSERT_TRUE(s.run(expected, {2, 0, 0, 0, false}).result);
        modes once;
        once.services[sv] = behaviour::fails;
        image first = in;
        const report r1 = s.run(first, {2, 0, 0}, once);
        EXPECT_TRUE(r1.result);
        EXPECT_EQ(r1.draws, 0);
        image second = in;
        const report r2 = s.run(second, {2, 0, 0});
        EXPECT_TRUE(r2.result);
        EXPECT_GT(r2.draws, 0) << "checked again, and trusted";
        EXPECT_EQ(second.texels, expected.texels);
        EXPECT_TRUE(lines_of(take_log(), log_level::warn).empty());

        // Failing at every try: given up after three.
        const setting other = {4, 1, 1};
        for (int call = 0; call < 3; ++call) {
            image obj = in;
            EXPECT_TRUE(s.run(obj, other, once).result);
        }
        image later = in;
        const report r3 = s.run(later, other);
        EXPECT_TRUE(r3.result);
        EXPECT_EQ(r3.draws, 0) << "the CPU path for the rest of the session";
        const std::vector<std::string> warns = lines_of(take_log(), log_level::warn);
        ASSERT_EQ(warns.size(), 1u);
        EXPECT_NE(warns[0].find(std::string(name_of(sv)) + " failed in each of its 3 self-checks"),
                  std::string::npos)
            << warns[0];
    }
}

// A call whose variant is trusted, and a call of a variant not yet
// compiled, go on while another variant's compile is held up.
TEST(Compiling, NoCallWaitsForAnotherVariantsCompile) {
    ASSERT_TRUE(the_host().ok()) << the_host().error();
    compiler_hook::reset();
    session s(2010500, true);
    const image in = random_picture(20, 10, fmt_float16, 8);
    image warm = in;
    ASSERT_GT(s.run(warm, {2, 0, 0}).draws, 0);
    HANDLE go_on = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    std::atomic<bool> held{false}, timed_out{false};
    compiler_hook::set_source_rewrite([&](const std::string& src) {
        if (src.substr(0, src.find('\n')).find("n=7 ") != std::string::npos) {
            held = true;
            if (WaitForSingleObject(go_on, 60000) != WAIT_OBJECT_0) timed_out = true;
        }
        return src;
    });
    set_items(s.p, {7, 0, 0});
    std::thread slow([&] {
        image obj = in;
        report r = s.p.proc(the_host(), obj);
        EXPECT_TRUE(r.result);
    });
    while (!held) Sleep(1);
    // The items are the host's: the other calls write theirs before
    // calling, the slow call has read its own already.
    for (const setting& st : {setting{2, 0, 0}, setting{1, 1, 0}}) {
        image obj = in;
        const report r = s.run(obj, st);
        EXPECT_TRUE(r.result);
        EXPECT_GT(r.draws, 0);
    }
    SetEvent(go_on);
    slow.join();
    EXPECT_FALSE(timed_out) << "a call waited for the held compile";
    CloseHandle(go_on);
    compiler_hook::reset();
}

}  // namespace

int main(int argc, char** argv) {
    testing::InitGoogleTest(&argc, argv);
    if (argc > 1) dll_path = argv[1];
    return RUN_ALL_TESTS();
}
