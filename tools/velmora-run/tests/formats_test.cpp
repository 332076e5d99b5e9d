// The picture formats and the mapping to host samples, in memory.
#include <gtest/gtest.h>
#include <png.h>
#include <zlib.h>

#include <cstdlib>
#include <initializer_list>
#include <new>
#include <random>
#include <string>
#include <vector>

#include "tools/velmora-run/convert.h"
#include "tools/velmora-run/frame_limits.h"
#include "tools/velmora-run/png_io.h"
#include "tools/velmora-run/y4m.h"

using namespace vrun;

namespace {

const int depths[] = {8, 9, 10, 12, 14, 16};

// Exhaustive: each of the 2^bits codes goes to a host sample and back, for luma and chroma
// separately. A picture whose chroma the filter leaves alone relies on this to come out unchanged.
TEST(Mapping, EveryCodeValueComesBackExactly) {
    for (int bits : depths)
        for (int code = 0; code < (1 << bits); ++code) {
            ASSERT_EQ(luma_from_host(luma_to_host(code, bits), bits), code) << bits << " bits";
            ASSERT_EQ(chroma_from_host(chroma_to_host(code, bits), bits), code) << bits << " bits";
        }
}

TEST(Mapping, FixedPoints) {
    // The rows at 8, 10 and 12 bits fit (code − zero) · 2^(12 − bits): luma 235 gives (235 − 16) ·
    // 16 = 3504, and 940 at 10 bits gives (940 − 64) · 4, the same. At 16 bits both rows fit code
    // − 32768, which just fills a signed 16-bit sample.
    struct {
        int bits, luma_code, luma, chroma_code, chroma;
    } cases[] = {{8, 16, 0, 128, 0},       {8, 235, 3504, 240, 1792},
                 {10, 64, 0, 512, 0},      {10, 940, 3504, 0, -2048},
                 {12, 256, 0, 4095, 2047}, {16, 0, -32768, 65535, 32767}};
    for (const auto& c : cases) {
        EXPECT_EQ(luma_to_host(c.luma_code, c.bits), c.luma) << c.bits;
        EXPECT_EQ(chroma_to_host(c.chroma_code, c.bits), c.chroma) << c.bits;
    }
    // Filtered chroma beyond the code range is clamped, between codes rounded.
    EXPECT_EQ(chroma_from_host(32767, 8), 255);
    // −32768 / 4 + 512 is far below zero, so the lowest code is the answer.
    EXPECT_EQ(chroma_from_host(-32768, 10), 0);
    // One 8-bit code is 16 host steps, so 8 is exactly half a code and goes up to 129, while 7
    // stays at 128.
    EXPECT_EQ(chroma_from_host(8, 8), 129);
    EXPECT_EQ(chroma_from_host(7, 8), 128);
    // −9 / 16 is a little beyond half a code below the centre, so it goes down to 127.
    EXPECT_EQ(chroma_from_host(-9, 8), 127);
    // Samples above the depth's range are clamped on the way in.
    EXPECT_EQ(chroma_to_host(5000, 10), chroma_to_host(1023, 10));
}

// The strides 15, 17 and 5 each divide 255, so the loops reach both ends of each channel, black,
// white and the pure colours included. One code of error is allowed for the rounding of the matrix
// there and back.
TEST(Mapping, RgbRoundTripWithinOneCode) {
    for (rgb_matrix m : {rgb_matrix::bt601, rgb_matrix::bt709})
        for (int r = 0; r < 256; r += 15)
            for (int g = 0; g < 256; g += 17)
                for (int b = 0; b < 256; b += 5) {
                    const uint16_t in[3] = {uint16_t(r), uint16_t(g), uint16_t(b)};
                    uint16_t out[3];
                    host_to_rgb(rgb_to_host(in, 255, m), 255, m, out);
                    for (int i = 0; i < 3; ++i)
                        ASSERT_LE(std::abs(out[i] - in[i]), 1) << r << " " << g << " " << b;
                }
    const uint16_t white[3] = {255, 255, 255};
    const PIXEL_YC w = rgb_to_host(white, 255, rgb_matrix::bt709);
    // Full RGB white lies at 4096, not at the 3504 that luma code 235 gets in FixedPoints: RGB and
    // YUV4MPEG2 samples are scaled differently. Grey must have no chroma at all, or the filter
    // would have something to change.
    EXPECT_EQ(w.y, 4096);
    EXPECT_EQ(w.cb, 0);
    EXPECT_EQ(w.cr, 0);
}

// Grey samples must survive exactly, where colour is allowed one code of error.
TEST(Mapping, GreyPassesExactly) {
    for (int bits : {8, 16}) {
        png_picture pic;
        // One pixel for each level, 256 or 65,536 of them in a single row. That is wider than
        // check_dimensions takes, but no file is read here.
        pic.width = 1 << (bits == 8 ? 8 : 16);
        pic.height = 1;
        pic.bits = bits;
        pic.channels = 1;
        for (int v = 0; v < pic.width; ++v) pic.samples.push_back(static_cast<uint16_t>(v));
        // host_to_png writes its result into the picture it is given, so the input has to be
        // copied first.
        const std::vector<uint16_t> before = pic.samples;
        std::vector<PIXEL_YC> f(pic.samples.size());
        png_to_host(pic, rgb_matrix::bt601, f.data(), pic.width);
        host_to_png(f.data(), pic.width, rgb_matrix::bt601, pic);
        EXPECT_EQ(pic.samples, before) << bits;
    }
}

std::string header_error(const std::string& line, y4m_header& h) {
    return parse_y4m_header(line, h);
}

// Taken and refused header lines. Fields may come in any order, and without a C field the stream
// counts as C420jpeg, so it is refused as subsampled. 16384 x 4096 = 67,108,864 pixels is taken
// and one row more is not; 999999999 x 999999999 has to be refused as too large, not wrap round to
// something small. A width of ten digits is already refused as a number.
TEST(Y4m, Headers) {
    struct {
        const char* line;
        const char* error;  // substring; "" when taken
        int bits;
        bool alpha;
    } cases[] = {
        {"YUV4MPEG2 W176 H144 F25:1 Ip A1:1 C444 XYSCSS=444", "", 8, false},
        {"YUV4MPEG2 W2 H2 C444p10 XYSCSS=444P10", "", 10, false},
        {"YUV4MPEG2 C444p16 W3 H1", "", 16, false},
        {"YUV4MPEG2 W8 H8 C444alpha", "", 8, true},
        {"YUV4MPEG2 W16384 H4096 C444", "", 8, false},
        {"YUV4MPEG2 W176 H144", "subsampled (C420jpeg)", 0, false},
        {"YUV4MPEG2 W176 H144 C420jpeg", "-pix_fmt yuv444p", 0, false},
        {"YUV4MPEG2 W176 H144 C422p10", "-pix_fmt yuv444p10le -strict -1", 0, false},
        {"YUV4MPEG2 W176 H144 Cmono16", "greyscale", 0, false},
        {"YUV4MPEG2 W176 H144 C444p11", "unsupported colour space C444p11", 0, false},
        {"YUV4MPEG2 W0 H144 C444", "is empty", 0, false},
        {"YUV4MPEG2 W20000 H8 C444", "beyond the limit", 0, false},
        {"YUV4MPEG2 W16384 H4097 C444", "beyond the limit", 0, false},
        {"YUV4MPEG2 W999999999 H999999999 C444", "beyond the limit", 0, false},
        {"YUV4MPEG2 W1234567890 H8 C444", "width", 0, false},
        {"YUV4MPEG2 W-3 H8 C444", "width", 0, false},
        {"YUV4MPEG2 W8 C444", "no width or height", 0, false},
        {"YUV4MPEG2 W8 H8 C444 Q1", "unknown field", 0, false},
        {"YUV4MPEG3 W8 H8 C444", "not a YUV4MPEG2 stream", 0, false},
        {"YUV4MPEG2W8 H8 C444", "not a YUV4MPEG2 stream", 0, false},
    };
    for (const auto& c : cases) {
        y4m_header h;
        const std::string e = header_error(c.line, h);
        // An empty message means the header was taken, and only then are the parsed fields
        // compared; the bits and alpha of refused rows are fillers.
        if (*c.error == '\0') {
            EXPECT_EQ(e, "") << c.line;
            EXPECT_EQ(h.bits, c.bits) << c.line;
            EXPECT_EQ(h.alpha, c.alpha) << c.line;
            // The header line is kept word for word.
            EXPECT_EQ(h.line, c.line);
        } else {
            EXPECT_NE(e.find(c.error), std::string::npos) << c.line << " -> " << e;
        }
    }
}

// Streams that end well or break at each stage: in the header, at the frame marker, in the frame's
// parameters and inside its samples. The overlong rows have no newline, so a reader must give up
// at a limit instead of collecting text without end.
TEST(Y4m, FramesFromMemory) {
    const std::string head = "YUV4MPEG2 W2 H1 C444p10\n";
    // 2 x 1 pixels, three planes and two bytes a sample make 12 bytes a frame.
    const std::string f1 = "FRAME\n" + std::string(12, '\x01');
    const std::string f2 = "FRAME Ixyz\n" + std::string(12, '\x02');
    struct {
        std::string stream;
        // Good frames before the last read; −1 where the stream header itself must fail and no
        // frame is asked for.
        int frames;
        const char* error;  // of the read after the frames; "" for a clean end
    } cases[] = {
        {head + f1 + f2, 2, ""},
        {head, 0, ""},
        {head + f1 + f2.substr(0, f2.size() - 1), 1, "truncated frame: 11 of 12 bytes"},
        {head + f1 + "FRAME", 1, "truncated frame header"},
        {head + "FRAMX\n" + std::string(12, 'x'), 0, "no FRAME marker"},
        {head + "FRAME" + std::string(2000, ' '), 0, "longer than"},
        {"YUV4MPEG2 W2 H1 C444p10", -1, "truncated YUV4MPEG2 header"},
        {"", -1, "input is empty"},
        {"\x89PNG\r\n\x1a\n....", -1, "not a YUV4MPEG2 stream"},
        {"YUV4MPEG2 W2 H1 C444" + std::string(5000, ' '), -1, "longer than 4096"},
    };
    for (const auto& c : cases) {
        memory_source in(c.stream.data(), c.stream.size());
        y4m_header h;
        std::string e = read_y4m_header(in, h);
        if (c.frames < 0) {
            EXPECT_NE(e.find(c.error), std::string::npos) << e;
            continue;
        }
        ASSERT_EQ(e, "");
        y4m_frame_data data;
        std::string params;
        for (int i = 0; i < c.frames; ++i) {
            ASSERT_EQ(read_y4m_frame(in, h, data, params, e), y4m_read::frame) << e;
            // Frame i is filled with the byte i + 1, so a frame read from the wrong offset, or the
            // first one returned twice, would show.
            EXPECT_EQ(std::vector<uint8_t>(data.begin(), data.end()),
                      std::vector<uint8_t>(12, static_cast<uint8_t>(i + 1)));
            // The parameters keep their leading space, and a frame without any must not inherit
            // those of another.
            EXPECT_EQ(params, i == 0 ? "" : " Ixyz");
        }
        // One read beyond the good frames tells a clean end from a broken one: no byte left is the
        // end, while a part of a frame is an error.
        const y4m_read last = read_y4m_frame(in, h, data, params, e);
        if (*c.error == '\0') {
            EXPECT_EQ(last, y4m_read::end);
        } else {
            EXPECT_EQ(last, y4m_read::error);
            EXPECT_NE(e.find(c.error), std::string::npos) << e;
        }
    }
}

TEST(Y4m, PlanesRoundTripThroughHostFrame) {
    // 8 bits has one byte a sample and the others two; 16 bits also has a mapping of its own.
    for (int bits : {8, 12, 16}) {
        y4m_header h;
        const std::string line =
            "YUV4MPEG2 W5 H3 C444" + std::string(bits == 8 ? "" : "p" + std::to_string(bits));
        ASSERT_EQ(parse_y4m_header(line, h), "");
        std::vector<uint8_t> data(h.frame_bytes());
        // A fixed seed for each depth, so a failure repeats with the same samples.
        std::mt19937 rng(bits);
        for (size_t i = 0; i < data.size(); i += h.bytes_per_sample()) {
            // Kept below 2^bits, since codes above the range are clamped on the way in and could
            // not come back equal.
            const int v = static_cast<int>(rng() % (1u << bits));
            // Samples wider than 8 bits are stored low byte first.
            data[i] = static_cast<uint8_t>(v);
            if (bits > 8) data[i + 1] = static_cast<uint8_t>(v >> 8);
        }
        const std::vector<uint8_t> before = data;
        // The rows are 7 samples apart though the picture is 5 wide, so code that mixes up width
        // and pitch fails here.
        std::vector<PIXEL_YC> frame(7 * 3);
        y4m_to_host(h, data.data(), frame.data(), 7);
        // Written over the buffer the samples came from, hence the copy taken before.
        host_to_y4m(h, frame.data(), 7, data.data());
        EXPECT_EQ(data, before) << bits;
    }
}

png_picture random_picture(int w, int h, int bits, int channels, std::mt19937& rng) {
    png_picture p;
    p.width = w;
    p.height = h;
    p.bits = bits;
    p.channels = channels;
    // Samples lie interleaved by channel, row by row, each below 2^bits. The generator is passed
    // by reference, so successive calls give different pictures.
    for (int i = 0; i < w * h * channels; ++i)
        p.samples.push_back(static_cast<uint16_t>(rng() % (1u << bits)));
    return p;
}

// One to four channels are grey, grey with alpha, RGB and RGBA; with both depths that makes eight
// layouts. 13 x 5 keeps width and height apart, so swapping them would show.
TEST(Png, RoundTripInMemoryKeepsEverySample) {
    std::mt19937 rng(7);
    for (int bits : {8, 16})
        for (int channels = 1; channels <= 4; ++channels) {
            const png_picture p = random_picture(13, 5, bits, channels, rng);
            memory_sink sink;
            ASSERT_EQ(write_png(sink, p), "");
            memory_source in(sink.bytes.data(), sink.bytes.size());
            png_picture q;
            ASSERT_EQ(read_png(in, q), "");
            EXPECT_EQ(q.width, 13);
            EXPECT_EQ(q.height, 5);
            EXPECT_EQ(q.bits, bits);
            EXPECT_EQ(q.channels, channels);
            EXPECT_EQ(q.samples, p.samples) << bits << " bits, " << channels << " channels";
        }
}

// A chunk's bytes from big-endian 32-bit values.
std::vector<uint8_t> be32(std::initializer_list<uint32_t> values) {
    // The highest byte goes first whatever the machine's own order: 45455 = 0xB18F becomes 00 00
    // B1 8F.
    std::vector<uint8_t> out;
    for (uint32_t v : values)
        for (int shift = 24; shift >= 0; shift -= 8)
            out.push_back(static_cast<uint8_t>(v >> shift));
    return out;
}

TEST(Png, ColourInformationTravelsWithThePicture) {
    std::mt19937 rng(8);
    png_picture p = random_picture(6, 4, 16, 3, rng);
    // The colour chunks are kept as raw bytes with their type, so they can be compared whole; the
    // physical size below travels in fields of its own.
    p.info.colour = {{"gAMA", be32({45455})}, {"sRGB", {1}}};
    p.info.has_phys = true;
    // Pixels per metre, as unit 1 says: 11811 is 300 to the inch.
    p.info.phys_x = p.info.phys_y = 11811;
    p.info.phys_unit = 1;
    memory_sink sink;
    ASSERT_EQ(write_png(sink, p), "");
    memory_source in(sink.bytes.data(), sink.bytes.size());
    png_picture q;
    ASSERT_EQ(read_png(in, q), "");
    EXPECT_EQ(q.info.colour, p.info.colour);
    EXPECT_TRUE(q.info.has_phys);
    EXPECT_EQ(q.info.phys_x, 11811u);
    EXPECT_EQ(q.info.phys_unit, 1);
}

// The ancillary chunks of a PNG file, in order (IHDR, PLTE, IDAT and IEND
// left out).
std::vector<png_chunk> chunks_of(const std::vector<uint8_t>& file) {
    std::vector<png_chunk> out;
    // Starts behind the 8-byte signature. Each chunk has 12 bytes besides its data: length, type
    // and checksum, 4 each. The lengths are taken as they stand, so this is for well-formed files
    // such as write_png's; the checksums are not looked at.
    for (size_t at = 8; at + 12 <= file.size();) {
        const uint32_t len = static_cast<uint32_t>(file[at] << 24 | file[at + 1] << 16 |
                                                   file[at + 2] << 8 | file[at + 3]);
        png_chunk c;
        c.type.assign(reinterpret_cast<const char*>(&file[at + 4]), 4);
        c.data.assign(file.begin() + static_cast<long>(at + 8),
                      file.begin() + static_cast<long>(at + 8 + len));
        if (c.type != "IHDR" && c.type != "PLTE" && c.type != "IDAT" && c.type != "IEND")
            out.push_back(std::move(c));
        at += 12 + len;
    }
    return out;
}

// A chunk as a file holds it: length, type, data, checksum.
void put_chunk(std::vector<uint8_t>& out, const png_chunk& c) {
    // The length counts the data alone.
    const std::vector<uint8_t> len = be32({static_cast<uint32_t>(c.data.size())});
    out.insert(out.end(), len.begin(), len.end());
    // The checksum covers type and data but not the length, so the two are joined first.
    std::vector<uint8_t> body(c.type.begin(), c.type.end());
    body.insert(body.end(), c.data.begin(), c.data.end());
    out.insert(out.end(), body.begin(), body.end());
    const std::vector<uint8_t> crc =
        be32({static_cast<uint32_t>(crc32(0, body.data(), static_cast<uInt>(body.size())))});
    out.insert(out.end(), crc.begin(), crc.end());
}

// The file with the chunks put right after its header chunk.
std::vector<uint8_t> with_chunks(const std::vector<uint8_t>& file,
                                 const std::vector<png_chunk>& chunks) {
    // 8 bytes of signature and a header chunk of 12 + 13 make 33. PNG wants colour chunks before
    // the palette and the image data, and right behind the header is before both.
    std::vector<uint8_t> out(file.begin(), file.begin() + 33);  // signature, IHDR
    for (const png_chunk& c : chunks) put_chunk(out, c);
    out.insert(out.end(), file.begin() + 33, file.end());
    return out;
}

// A 2 x 1 picture of two palette entries, made by hand.
std::vector<uint8_t> palette_file() {
    const uint8_t raw[] = {0, 0, 1};  // filter type, two indices
    std::vector<uint8_t> z(compressBound(sizeof raw));
    // Goes in as the room there is and comes back as the bytes used, which the resize below then
    // keeps.
    uLongf zn = static_cast<uLongf>(z.size());
    if (compress(z.data(), &zn, raw, sizeof raw) != Z_OK) return {};
    z.resize(zn);
    std::vector<uint8_t> out = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
    std::vector<uint8_t> ihdr = be32({2, 1});
    // 8 bits a sample and colour type 3, a palette; then compression, filter and interlace
    // methods, all 0.
    ihdr.insert(ihdr.end(), {8, 3, 0, 0, 0});
    put_chunk(out, {"IHDR", ihdr});
    put_chunk(out, {"PLTE", {255, 0, 0, 0, 0, 255}});
    put_chunk(out, {"IDAT", z});
    put_chunk(out, {"IEND", {}});
    return out;
}

// The colour chunks of a picture come back exactly as they were, in their
// order: none added (an sRGB picture gains no gAMA or cHRM), none changed
// (a gAMA that disagrees with sRGB stays), whatever the picture's layout.
// Ill-formed ones and repeats are dropped, as a reader would ignore them.
TEST(Png, ColourChunksComeBackAsTheInputHadThem) {
    const png_chunk gama1{"gAMA", be32({100000})}, gama_srgb{"gAMA", be32({45455})},
        srgb0{"sRGB", {0}}, srgb3{"sRGB", {3}},
        chrm{"cHRM", be32({31270, 32900, 64000, 33000, 30000, 60000, 15000, 6000})},
        cicp{"cICP", {9, 16, 0, 1}}, clli{"cLLi", be32({10000000, 4000000})},
        mdcv{"mDCv", {0x8a, 0x48, 0x39, 0x08, 0x21, 0x34, 0x9b, 0xaa, 0x1b, 0x58, 0x07, 0xd0,
                      0x3d, 0x13, 0x40, 0x42, 0x00, 0x98, 0x96, 0x80, 0x00, 0x00, 0x00, 0x01}};
    // Any bytes will do as a profile here, since only their unchanged return is checked.
    std::vector<uint8_t> profile(300);
    for (size_t i = 0; i < profile.size(); ++i) profile[i] = static_cast<uint8_t>(i * 7);
    std::vector<uint8_t> packed(compressBound(300));
    uLongf packed_size = static_cast<uLongf>(packed.size());
    ASSERT_EQ(compress(packed.data(), &packed_size, profile.data(), 300), Z_OK);
    // An iCCP chunk is a name ended by a zero byte, a compression method of 0 and then the zlib
    // stream.
    png_chunk iccp{"iCCP", {'d', 'i', 's', 'p', 'l', 'a', 'y', 0, 0}};
    iccp.data.insert(iccp.data.end(), packed.begin(),
                     packed.begin() + static_cast<long>(packed_size));
    // Each breaks one rule: a gAMA of three bytes instead of four, a gamma of zero, an intent
    // beyond 0 … 3, two of the eight cHRM values, and a profile without a name. The valid cICP
    // listed behind them must still come through.
    const png_chunk short_gama{"gAMA", {0, 1, 0x86}}, zero_gama{"gAMA", be32({0})},
        bad_srgb{"sRGB", {4}}, short_chrm{"cHRM", be32({31270, 32900})},
        nameless_iccp{"iCCP", {0, 0, 1, 2, 3}};
    struct {
        const char* what;
        std::vector<png_chunk> in, out;
    } cases[] = {
        {"gAMA 1.0 and sRGB", {gama1, srgb0}, {gama1, srgb0}},
        {"sRGB alone", {srgb3}, {srgb3}},
        {"gAMA alone", {gama_srgb}, {gama_srgb}},
        {"cHRM before gAMA", {chrm, gama1}, {chrm, gama1}},
        {"iCCP", {iccp}, {iccp}},
        {"iCCP and sRGB", {iccp, srgb0}, {iccp, srgb0}},
        {"cICP, mDCv, cLLi", {cicp, mdcv, clli}, {cicp, mdcv, clli}},
        {"everything", {gama1, chrm, srgb0, cicp}, {gama1, chrm, srgb0, cicp}},
        {"nothing", {}, {}},
        {"a second gAMA", {gama1, srgb0, gama_srgb}, {gama1, srgb0}},
        {"ill-formed ones",
         {short_gama, zero_gama, bad_srgb, short_chrm, nameless_iccp, cicp},
         {cicp}},
    };
    std::mt19937 rng(12);
    for (const auto& c : cases)
        for (int layout : {0, 1, 2}) {
            // RGB 8-bit, grey + alpha 16-bit, and a palette picture.
            memory_sink plain;
            // Neither source has ancillary chunks of its own, so those found in the output come
            // from c.in or were added by the code under test; the "nothing" row catches the
            // latter.
            if (layout < 2)
                ASSERT_EQ(
                    write_png(plain, random_picture(5, 3, layout ? 16 : 8, layout ? 2 : 3, rng)),
                    "");
            else
                plain.bytes = palette_file();
            const std::vector<uint8_t> file = with_chunks(plain.bytes, c.in);
            memory_source in(file.data(), file.size());
            png_picture pic;
            // A bad or repeated chunk costs only itself: the picture must still be read without an
            // error.
            ASSERT_EQ(read_png(in, pic), "") << c.what << ", layout " << layout;
            memory_sink out;
            ASSERT_EQ(write_png(out, pic), "") << c.what;
            // Compares type, bytes and order together; chunks_of has already left out the palette
            // and image data, which differ between layouts.
            EXPECT_EQ(chunks_of(out.bytes), c.out) << c.what << ", layout " << layout;
        }
}

TEST(Png, BadPictures) {
    std::mt19937 rng(9);
    memory_sink good, wide;
    ASSERT_EQ(write_png(good, random_picture(40, 30, 8, 3, rng)), "");
    // write_png has to take a picture one pixel wider than read_png allows, or there would be no
    // such file to refuse.
    ASSERT_EQ(write_png(wide, random_picture(16385, 1, 8, 1, rng)), "");
    std::vector<uint8_t> corrupt = good.bytes;
    // Byte 20 is the first byte of the height: 8 of signature, 4 of length, 4 of type and 4 of
    // width come before it.
    corrupt[20] ^= 0xFF;  // inside the header chunk: its checksum fails
    struct {
        std::vector<uint8_t> bytes;
        const char* error;
    } cases[] = {
        {std::vector<uint8_t>(good.bytes.begin(), good.bytes.end() - 30), "truncated PNG file"},
        {std::vector<uint8_t>(good.bytes.begin(), good.bytes.begin() + 8), "truncated PNG file"},
        {corrupt, "bad PNG file"},
        {wide.bytes, "beyond the limit"},
        {{'n', 'o', 't', ' ', 'p', 'n', 'g', '!', '!'}, "bad PNG file"},
    };
    for (const auto& c : cases) {
        memory_source in(c.bytes.data(), c.bytes.size());
        png_picture p;
        const std::string e = read_png(in, p);
        EXPECT_NE(e.find(c.error), std::string::npos) << e;
        // A failed read must leave no samples, not even the rows decoded before the error.
        EXPECT_TRUE(p.samples.empty());
    }
}

}  // namespace

// ThreadSanitizer brings its own operator new, which cannot be replaced;
// there the allocation size goes unmeasured.
#if defined(__SANITIZE_THREAD__)
#define VELMORA_COUNT_ALLOCATIONS 0
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
// Clang reports the sanitizer through __has_feature, GCC through the macro tested above. The test
// is nested because a compiler without __has_feature could not parse it in the same condition.
#define VELMORA_COUNT_ALLOCATIONS 0
#endif
#endif
#ifndef VELMORA_COUNT_ALLOCATIONS
#define VELMORA_COUNT_ALLOCATIONS 1
#endif

namespace {

// The largest single allocation, to show what a lying header costs.
size_t largest_allocation = 0;

}  // namespace

#if VELMORA_COUNT_ALLOCATIONS
// GCC takes the replaced pair for a mismatch.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#endif
// Replaces the allocator of the whole test program, and vectors and plain new[] end up here too.
// Memory that a C library takes with malloc directly does not pass through it.
void* operator new(size_t n) {
    if (n > largest_allocation) largest_allocation = n;
    // malloc(0) may return null, which would look like running out of memory, so at least one byte
    // is asked for.
    if (void* p = std::malloc(n ? n : 1)) return p;
    throw std::bad_alloc();
}
// Memory from malloc has to go back through free, so both forms of delete are replaced along with
// new; the compiler may call either.
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, size_t) noexcept { std::free(p); }
#endif

namespace {

// PNG's CRC-32, one bit at a time.
uint32_t crc(const uint8_t* p, size_t n) {
    uint32_t c = 0xffffffffu;
    for (size_t i = 0; i < n; ++i) {
        c ^= p[i];
        // 0u − (c & 1) is all ones when the low bit is set and zero otherwise, so the polynomial
        // is applied without a branch: c = 1 becomes 0xedb88320.
        for (int k = 0; k < 8; ++k) c = c >> 1 ^ (0xedb88320u & (0u - (c & 1)));
    }
    return ~c;
}

void chunk(std::vector<uint8_t>& png, const char* type, const std::vector<uint8_t>& body) {
    const auto n = static_cast<uint32_t>(body.size());
    for (int s = 24; s >= 0; s -= 8) png.push_back(static_cast<uint8_t>(n >> s));
    // Marked behind the length, because the checksum starts at the type.
    const size_t start = png.size();
    png.insert(png.end(), type, type + 4);
    png.insert(png.end(), body.begin(), body.end());
    const uint32_t c = crc(&png[start], png.size() - start);
    for (int s = 24; s >= 0; s -= 8) png.push_back(static_cast<uint8_t>(c >> s));
}

// A PNG whose header claims 8192 x 8192 RGBA at 16 bits and whose data is
// one short, valid zlib stream: 66 bytes.
std::vector<uint8_t> lying_png(int interlace) {
    std::vector<uint8_t> png = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
    // 0x2000 is 8192, for width and height alike; 16 is the depth and 6 the colour type RGBA. The
    // last byte selects Adam7 interlacing when it is 1.
    chunk(png, "IHDR", {0, 0, 0x20, 0, 0, 0, 0x20, 0, 16, 6, 0, 0, uint8_t(interlace)});
    chunk(png, "IDAT", {0x78, 0x9c, 0x63, 0, 0, 0, 1, 0, 1});
    chunk(png, "IEND", {});
    return png;
}

TEST(Png, LyingHeaderCostsWhatTheDataHolds) {
    for (int interlace : {0, 1}) {
        const std::vector<uint8_t> png = lying_png(interlace);
        // 8 for the signature, 25 for IHDR, 21 for IDAT and 12 for IEND.
        EXPECT_EQ(png.size(), 66u);
        // Reset only now, so that building the file does not count towards the figure.
        largest_allocation = 0;
        memory_source in(png.data(), png.size());
        png_picture p;
        const std::string e = read_png(in, p);
        EXPECT_NE(e, "") << interlace;
        // Reading it all up front took 8192 * 8192 * 8 bytes.
        if (VELMORA_COUNT_ALLOCATIONS) {
            // 4 MiB, against the 536,870,912 bytes the header claims; a single row of 8192 · 8 =
            // 65,536 bytes fits easily.
            EXPECT_LT(largest_allocation, size_t{4} << 20) << interlace << ": " << e;
        }
        // An interlaced picture is read whole, so its claimed size is checked against the size of
        // the data before it is decoded, and the message names the latter.
        if (interlace) {
            EXPECT_NE(e.find("more than its 66 bytes"), std::string::npos) << e;
        }
    }
}

TEST(Limits, MaxPixelsRaisesTheFrameLimitOnly) {
    EXPECT_NE(check_dimensions(9000, 8000).find("--max-pixels"), std::string::npos);
    // The limit is one value shared by the whole program, changed through the reference.
    // 72,000,000 pixels is above the default.
    max_pixels() = 9000 * 8000;
    EXPECT_EQ(check_dimensions(9000, 8000), "");
    // 16385 x 2 is only 32,770 pixels, yet it is refused: the limit on a side holds whatever
    // max_pixels says.
    EXPECT_NE(check_dimensions(16385, 2).find("pixels a side"), std::string::npos);
    // Put back for the tests that run later. The checks above are EXPECT, not ASSERT, so this line
    // is reached even when one of them fails.
    max_pixels() = default_max_pixels;
}

// 16-bit RGB: a grey ramp of every level keeps every level; before, the
// nominal 12-bit scale merged them (1,726 of 6,767 levels came back).
TEST(Png, SixteenBitGreyRampComesBackIdentical) {
    for (rgb_matrix m : {rgb_matrix::bt601, rgb_matrix::bt709}) {
        png_picture pic;
        pic.width = 6767;
        pic.height = 2;
        pic.bits = 16;
        pic.channels = 3;
        // Neighbouring levels are 65535 / 6766, about 9.7 codes, apart (0, 9, 19 … 65535), so all
        // 6,767 are distinct. The largest product, 6766 · 65535, still fits an int.
        for (int r = 0; r < 2; ++r)
            for (int x = 0; x < pic.width; ++x)
                for (int c = 0; c < 3; ++c)
                    pic.samples.push_back(static_cast<uint16_t>(x * 65535 / (pic.width - 1)));
        const std::vector<uint16_t> before = pic.samples;
        std::vector<PIXEL_YC> f(static_cast<size_t>(pic.width) * pic.height);
        png_to_host(pic, m, f.data(), pic.width);
        host_to_png(f.data(), pic.width, m, pic);
        // Exact equality, not the one code of error that RgbRoundTripWithinOneCode allows: here
        // all three channels are equal.
        EXPECT_EQ(pic.samples, before);
    }
}

// Control characters become \n, \r, \t or \xNN, and a backslash is doubled so that an escape
// cannot be confused with the same text in the input. Valid UTF-8 passes, except for control
// characters encoded in it; bytes that are not valid UTF-8 are escaped singly. The "31m" stands in
// a literal of its own because the hex escape before it would take in its digits, and the string
// with a zero byte needs its length given.
TEST(Text, PrintableEscapesWhatATerminalWouldObey) {
    struct {
        std::string in, out;
    } cases[] = {
        {"plain ascii", "plain ascii"},
        {"W176\r", "W176\\r"},
        {"\x1b[2J\x1b]0;title\x07", "\\x1b[2J\\x1b]0;title\\x07"},
        {"tab\tnew\nline", "tab\\tnew\\nline"},
        {"back\\slash", "back\\\\slash"},
        {"caf\xc3\xa9 \xe2\x80\xa6 \xf0\x9f\x8e\x9e", "caf\xc3\xa9 \xe2\x80\xa6 \xf0\x9f\x8e\x9e"},
        {"c1 \xc2\x9b"
         "31m",
         "c1 \\xc2\\x9b31m"},                                               // CSI as a C1 control
        {"bad \xff\xfe \xc3", "bad \\xff\\xfe \\xc3"},                      // not UTF-8, cut short
        {"long \xc0\xaf \xed\xa0\x80", "long \\xc0\\xaf \\xed\\xa0\\x80"},  // overlong, surrogate
        {std::string("nul\0x", 5), "nul\\x00x"},
        {"del\x7f", "del\\x7f"},
    };
    for (const auto& c : cases) EXPECT_EQ(printable(c.in), c.out) << c.out;
}

TEST(Y4m, InterlacedFrames) {
    struct {
        const char* header;
        const char* params;
        bool fields;
    } cases[] = {
        {"YUV4MPEG2 W4 H4 C444", "", false},
        {"YUV4MPEG2 W4 H4 C444 Ip", "", false},
        {"YUV4MPEG2 W4 H4 C444 It", "", true},
        {"YUV4MPEG2 W4 H4 C444 Ib", " Xa=b", true},
        {"YUV4MPEG2 W4 H4 C444 I?", "", false},
        {"YUV4MPEG2 W4 H4 C444 Im", "", false},
        {"YUV4MPEG2 W4 H4 C444 Im", " Itii", true},
        {"YUV4MPEG2 W4 H4 C444 Im", " I1pp", false},
        {"YUV4MPEG2 W4 H4 C444 Im", " Xy Bti?", false},
        {"YUV4MPEG2 W4 H4 C444 Im", " Xy Iti?", true},
        {"YUV4MPEG2 W4 H4 C444 Im", " Itip", false},
        {"YUV4MPEG2 W4 H4 C444 Ip", " Itii", false},
    };
    for (const auto& c : cases) {
        y4m_header h;
        ASSERT_EQ(parse_y4m_header(c.header, h), "") << c.header;
        // The parameters are given with their leading space, the form in which read_y4m_frame
        // returns them.
        EXPECT_EQ(y4m_frame_interlaced(h, c.params), c.fields) << c.header << " /" << c.params;
    }
}

}  // namespace

namespace {

// libpng's write callback: appends to the vector that png_set_write_fn was given as its I/O
// pointer.
void to_vector(png_structp png, png_bytep data, size_t n) {
    auto* v = static_cast<std::vector<uint8_t>*>(png_get_io_ptr(png));
    v->insert(v->end(), data, data + n);
}

// An Adam7-interlaced picture (write_png writes none), read whole after the
// check against the data's size: the same samples as the plain one.
TEST(Png, InterlacedPictureReadsLikeThePlainOne) {
    std::mt19937 rng(12);
    const png_picture p = random_picture(23, 11, 8, 3, rng);
    std::vector<uint8_t> file, row(23 * 3);
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    // libpng reports an error by jumping back to this point, so it has to be set before the calls
    // that write.
    if (setjmp(png_jmpbuf(png))) FAIL() << "libpng could not write the picture";
    png_set_write_fn(png, &file, to_vector, nullptr);
    png_set_IHDR(png, info, 23, 11, 8, PNG_COLOR_TYPE_RGB, PNG_INTERLACE_ADAM7,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    // Seven passes for Adam7. libpng then picks the pixels of each pass itself, which is why the
    // loop hands it all the rows in full every time.
    const int passes = png_set_interlace_handling(png);
    for (int pass = 0; pass < passes; ++pass)
        for (int r = 0; r < 11; ++r) {
            // 69 is 23 pixels of 3 samples. The picture holds 16-bit samples even at 8 bits, so
            // each row is narrowed to bytes for libpng.
            for (size_t i = 0; i < row.size(); ++i)
                row[i] = static_cast<uint8_t>(p.samples[r * 69 + i]);
            png_write_row(png, row.data());
        }
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);

    memory_source in(file.data(), file.size());
    png_picture q;
    ASSERT_EQ(read_png(in, q), "");
    EXPECT_EQ(q.samples, p.samples);
}

}  // namespace
