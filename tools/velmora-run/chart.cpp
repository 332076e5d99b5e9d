/*
 * Paints the test chart in the host's YC format, and builds the labelled RGB sheet that sets
 * chart-sized frames side by side. render_chart works through a canvas, which takes its
 * coordinates as given, while labels go through draw_text, which clips pixel by pixel. Both look
 * characters up in the same bitmap font and advance six font pixels a character.
 * compose_comparison lays down the sheet's ground first, then draws each panel's label and its
 * enlarged pixels below. No state is kept between calls.
 */
#include "tools/velmora-run/chart.h"

#include <cmath>
#include <cstdint>
#include <vector>

namespace vrun {

namespace {

struct glyph {
    char c;
    uint8_t rows[7];  // five bits a row, the leftmost pixel in bit 4
};

// Row 0 is the top: 'J' starts with 0x07, 00111 in five bits, which lights the three rightmost
// columns. Letters are listed in upper case only, since find_glyph folds them before it searches.
const glyph font[] = {
    {'A', {0x0E, 0x11, 0x11, 0x1F, 0x11, 0x11, 0x11}},
    {'B', {0x1E, 0x11, 0x11, 0x1E, 0x11, 0x11, 0x1E}},
    {'C', {0x0E, 0x11, 0x10, 0x10, 0x10, 0x11, 0x0E}},
    {'D', {0x1E, 0x11, 0x11, 0x11, 0x11, 0x11, 0x1E}},
    {'E', {0x1F, 0x10, 0x10, 0x1E, 0x10, 0x10, 0x1F}},
    {'F', {0x1F, 0x10, 0x10, 0x1E, 0x10, 0x10, 0x10}},
    {'G', {0x0E, 0x11, 0x10, 0x17, 0x11, 0x11, 0x0F}},
    {'H', {0x11, 0x11, 0x11, 0x1F, 0x11, 0x11, 0x11}},
    {'I', {0x0E, 0x04, 0x04, 0x04, 0x04, 0x04, 0x0E}},
    {'J', {0x07, 0x02, 0x02, 0x02, 0x02, 0x12, 0x0C}},
    {'K', {0x11, 0x12, 0x14, 0x18, 0x14, 0x12, 0x11}},
    {'L', {0x10, 0x10, 0x10, 0x10, 0x10, 0x10, 0x1F}},
    {'M', {0x11, 0x1B, 0x15, 0x15, 0x11, 0x11, 0x11}},
    {'N', {0x11, 0x11, 0x19, 0x15, 0x13, 0x11, 0x11}},
    {'O', {0x0E, 0x11, 0x11, 0x11, 0x11, 0x11, 0x0E}},
    {'P', {0x1E, 0x11, 0x11, 0x1E, 0x10, 0x10, 0x10}},
    {'Q', {0x0E, 0x11, 0x11, 0x11, 0x15, 0x12, 0x0D}},
    {'R', {0x1E, 0x11, 0x11, 0x1E, 0x14, 0x12, 0x11}},
    {'S', {0x0F, 0x10, 0x10, 0x0E, 0x01, 0x01, 0x1E}},
    {'T', {0x1F, 0x04, 0x04, 0x04, 0x04, 0x04, 0x04}},
    {'U', {0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x0E}},
    {'V', {0x11, 0x11, 0x11, 0x11, 0x11, 0x0A, 0x04}},
    {'W', {0x11, 0x11, 0x11, 0x15, 0x15, 0x15, 0x0A}},
    {'X', {0x11, 0x11, 0x0A, 0x04, 0x0A, 0x11, 0x11}},
    {'Y', {0x11, 0x11, 0x0A, 0x04, 0x04, 0x04, 0x04}},
    {'Z', {0x1F, 0x01, 0x02, 0x04, 0x08, 0x10, 0x1F}},
    {'0', {0x0E, 0x11, 0x13, 0x15, 0x19, 0x11, 0x0E}},
    {'1', {0x04, 0x0C, 0x04, 0x04, 0x04, 0x04, 0x0E}},
    {'2', {0x0E, 0x11, 0x01, 0x02, 0x04, 0x08, 0x1F}},
    {'3', {0x1F, 0x02, 0x04, 0x02, 0x01, 0x11, 0x0E}},
    {'4', {0x02, 0x06, 0x0A, 0x12, 0x1F, 0x02, 0x02}},
    {'5', {0x1F, 0x10, 0x1E, 0x01, 0x01, 0x11, 0x0E}},
    {'6', {0x06, 0x08, 0x10, 0x1E, 0x11, 0x11, 0x0E}},
    {'7', {0x1F, 0x01, 0x02, 0x04, 0x08, 0x08, 0x08}},
    {'8', {0x0E, 0x11, 0x11, 0x0E, 0x11, 0x11, 0x0E}},
    {'9', {0x0E, 0x11, 0x11, 0x0F, 0x01, 0x02, 0x0C}},
    {':', {0x00, 0x0C, 0x0C, 0x00, 0x0C, 0x0C, 0x00}},
    {'=', {0x00, 0x00, 0x1F, 0x00, 0x1F, 0x00, 0x00}},
    {'(', {0x02, 0x04, 0x08, 0x08, 0x08, 0x04, 0x02}},
    {')', {0x08, 0x04, 0x02, 0x02, 0x02, 0x04, 0x08}},
    {'-', {0x00, 0x00, 0x00, 0x1F, 0x00, 0x00, 0x00}},
    {'.', {0x00, 0x00, 0x00, 0x00, 0x00, 0x0C, 0x0C}},
    {'/', {0x00, 0x01, 0x02, 0x04, 0x08, 0x10, 0x00}},
    {',', {0x00, 0x00, 0x00, 0x00, 0x0C, 0x04, 0x08}},
    {'+', {0x00, 0x04, 0x04, 0x1F, 0x04, 0x04, 0x00}},
};

// A character without an entry, the space among them, gives null; both text routines then draw
// nothing but still move on by a full cell.
const glyph* find_glyph(char c) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    for (const glyph& g : font)
        if (g.c == c) return &g;
    return nullptr;  // drawn as a space
}

struct rgb8 {
    uint16_t r, g, b;
};

constexpr rgb8 red{255, 0, 0}, green{0, 255, 0}, blue{0, 0, 255}, yellow{255, 255, 0},
    cyan{0, 255, 255}, magenta{255, 0, 255}, white{255, 255, 255}, black{0, 0, 0};

// Borrows the frame and clips nothing: callers keep x and y inside it, and stride counts pixels,
// not bytes.
struct canvas {
    PIXEL_YC* frame;
    int stride;
    rgb_matrix m;

    void set(int x, int y, rgb8 c) {
        const uint16_t s[3] = {c.r, c.g, c.b};
        frame[static_cast<size_t>(y) * stride + x] = rgb_to_host(s, 255, m);
    }
    void rect(int x0, int y0, int x1, int y1, rgb8 c) {  // [x0, x1) x [y0, y1)
        const uint16_t s[3] = {c.r, c.g, c.b};
        rect(x0, y0, x1, y1, rgb_to_host(s, 255, m));
    }
    void rect(int x0, int y0, int x1, int y1, PIXEL_YC p) {
        for (int y = y0; y < y1; ++y)
            for (int x = x0; x < x1; ++x) frame[static_cast<size_t>(y) * stride + x] = p;
    }
    // The colour's type picks the rect overload: rgb8 goes through rgb_to_host, a PIXEL_YC is
    // written as it stands.
    template <class Colour>
    void text(int x, int y, const std::string& s, int scale, Colour c) {
        for (char ch : s) {
            if (const glyph* g = find_glyph(ch))
                for (int r = 0; r < 7; ++r)
                    for (int k = 0; k < 5; ++k)
                        if (g->rows[r] >> (4 - k) & 1)
                            rect(x + k * scale, y + r * scale, x + (k + 1) * scale,
                                 y + (r + 1) * scale, c);
            x += 6 * scale;
        }
    }
};

}  // namespace

void render_chart(PIXEL_YC* frame, int stride, rgb_matrix m) {
    canvas cv{frame, stride, m};
    // Covers all 320 x 240 pixels first, since the patterns leave gaps between them that would
    // otherwise keep whatever the frame held.
    cv.rect(0, 0, chart_width, chart_height, rgb8{128, 128, 128});

    // Chroma zone plate, 160 x 160 at the top left: constant luma, the hue
    // turning faster and faster outwards, reaching the pixel rate at the
    // edges' midpoints; subsampling greys out the outer rings.
    const double k = 3.14159265358979 / (2 * 80.0);
    for (int y = 0; y < 160; ++y)
        for (int x = 0; x < 160; ++x) {
            // The centre lies between pixels 79 and 80, so the rings are symmetric. From x = 0 to
            // x = 1 dx * dx falls from 6320.25 to 6162.25, by 158, and the phase by 158/160 of pi:
            // just under half a turn a pixel, the fastest that samples can still show.
            const double dx = x - 79.5, dy = y - 79.5;
            const double phase = k * (dx * dx + dy * dy);
            frame[static_cast<size_t>(y) * stride + x] =
                PIXEL_YC{2048, static_cast<int16_t>(std::lround(1400 * std::cos(phase))),
                         static_cast<int16_t>(std::lround(1400 * std::sin(phase)))};
        }

    // Saturated bars 7 pixels wide, so most edges fall inside a pixel pair.
    const rgb8 bars[] = {red, green, blue, yellow, magenta, cyan, white, black};
    for (int i = 0, x = 163; x < 317; ++i, x += 7)
        cv.rect(x, 4, x + 7 < 317 ? x + 7 : 317, 40, bars[i % 8]);
    // Bars stacked 5 rows high: edges inside a row pair, for 4:2:0.
    for (int i = 0, y = 44; y < 76; ++i, y += 5)
        cv.rect(163, y, 317, y + 5 < 76 ? y + 5 : 76, bars[(i + 3) % 8]);

    // Fine lines one pixel wide, three apart: upright on black, level on white.
    const rgb8 lines[] = {red, green, blue, magenta, cyan, yellow};
    cv.rect(163, 80, 317, 118, black);
    // The step of three alternates even and odd columns, and as six colours make an even cycle
    // each keeps its parity: red at 164, 182, 200, green at 167, 185, 203.
    for (int i = 0, x = 164; x < 316; ++i, x += 3) cv.rect(x, 82, x + 1, 116, lines[i % 6]);
    cv.rect(163, 120, 239, 158, white);
    for (int i = 0, y = 121; y < 157; ++i, y += 3) cv.rect(165, y, 237, y + 1, lines[i % 6]);
    // Red and cyan columns alternating: chroma at the pixel rate.
    for (int x = 241; x < 317; ++x) cv.rect(x, 120, x + 1, 158, x % 2 ? red : cyan);

    // Small coloured text: the strokes are one or two pixels wide.
    struct line {
        int x, y;
        const char* s;
        rgb8 fg, bg;
        int scale;
    };
    const line texts[] = {{2, 162, "RED TEXT ON WHITE 0123456789", red, white, 1},
                          {2, 175, "BLUE ON BLACK: THIN STROKES", blue, black, 1},
                          {2, 188, "YELLOW ON BLUE 4:2:0 4:2:2", yellow, blue, 1},
                          {2, 214, "RED ON GREEN", red, green, 2},
                          {160, 214, "CYAN ON RED", cyan, red, 2}};
    for (const line& t : texts) {
        const int len = static_cast<int>(std::string(t.s).size());
        // The additions leave two rows above and below the text and at least two columns at either
        // side. The first text has 28 characters, so its box is 6 * 28 + 3 = 171 by 11 pixels.
        cv.rect(t.x, t.y, t.x + 6 * t.scale * len + 3, t.y + 7 * t.scale + 4, t.bg);
        cv.text(t.x + 2, t.y + 2, t.s, t.scale, t.fg);
    }
    // Text that differs from its ground in chroma only: subsampling is all
    // that can blur it.
    const PIXEL_YC ink{1600, 900, 1300}, ground{1600, -900, -1300};
    // Both pixels skip the RGB mapping, so their lumas stay exactly 1600. The width is written out
    // for 23 character cells and does not follow the text.
    cv.rect(2, 201, 2 + 6 * 23 + 3, 212, ground);
    cv.text(4, 203, "SAME LUMA: CHROMA ONLY", 1, ink);

    // Pairs of coloured dots, one pixel each, on grey, right of the text.
    for (int i = 0; i < 23; ++i) {
        // x and yy are both even, so the first dot takes an even column and row, the second, at x
        // + 1 and yy + 5, odd ones. The third mark fills a whole pixel pair. The index modulo 6
        // leaves out white and black, the last two bars.
        const int x = 182 + i * 6, yy = 164 + (i % 4) * 12;
        cv.set(x, yy, bars[i % 6]);
        cv.set(x + 1, yy + 5, bars[(i + 2) % 6]);
        cv.rect(x, yy + 8, x + 2, yy + 9, bars[(i + 4) % 6]);
    }
}

// Runs over output pixels and divides back to font pixels, so scale must be at least 1. The
// picture must hold three samples a pixel, and rgb is stored unscaled.
void draw_text(png_picture& pic, int x, int y, const std::string& text, int scale,
               const uint16_t* rgb, int x_end) {
    if (x_end < 0 || x_end > pic.width) x_end = pic.width;
    for (char ch : text) {
        if (const glyph* g = find_glyph(ch))
            for (int r = 0; r < 7 * scale; ++r)
                for (int k = 0; k < 5 * scale; ++k) {
                    if (!(g->rows[r / scale] >> (4 - k / scale) & 1)) continue;
                    const int px = x + k, py = y + r;
                    if (px < 0 || py < 0 || px >= x_end || py >= pic.height) continue;
                    uint16_t* s =
                        pic.samples.data() + (static_cast<size_t>(py) * pic.width + px) * 3;
                    s[0] = rgb[0];
                    s[1] = rgb[1];
                    s[2] = rgb[2];
                }
        x += 6 * scale;
    }
}

// Puts the shared setting behind each filter's name. With n = 3, 4:2:2, left siting, gain 4 and
// replicate the last three labels are N=0 TRIANGLE 4:2:2 LEFT, LANCZOS N=3 4:2:2 LEFT and LANCZOS
// N=3 DIFFERENCE X4.
comparison_labels label_comparison(const label_settings& s) {
    std::string setting = s.mode422 ? "4:2:2" : "4:2:0";
    setting += s.siting == chroma_siting::left       ? " LEFT"
               : s.siting == chroma_siting::top_left ? " TOP-LEFT"
                                                     : " CENTRED";
    if (s.reconstruct == chroma_reconstruct::bilinear) setting += " BILINEAR";
    if (s.reconstruct == chroma_reconstruct::lanczos3) setting += " LANCZOS3";
    const std::string group = s.siting == chroma_siting::center ? "BOX MEAN" : "N=0 TRIANGLE";
    const std::string at_n = s.n == 0 ? group : "LANCZOS N=" + std::to_string(s.n);
    return {"SOURCE", group + " " + setting, at_n + " " + setting,
            at_n + " DIFFERENCE X" + std::to_string(s.gain)};
}

namespace {

// Lines of at most `room` characters, broken at spaces (a word longer than
// that is cut where the panel ends).
std::vector<std::string> wrap(const std::string& text, size_t room) {
    // Starts with one empty line, so lines.back() is valid at once and empty text gives one empty
    // line.
    std::vector<std::string> lines(1);
    size_t at = 0;
    while (at < text.size()) {
        size_t end = text.find(' ', at);
        if (end == std::string::npos) end = text.size();
        const std::string word = text.substr(at, end - at);
        std::string& line = lines.back();
        if (line.empty())
            line = word;
        else if (line.size() + 1 + word.size() <= room)
            line += " " + word;
        else
            lines.push_back(word);
        at = end + 1;
    }
    return lines;
}

// Within width pixels and the label band's 20 rows: one line at scale 2
// where it fits, else up to two at scale 1 (more are cut off at the band).
void draw_label(png_picture& pic, int x0, int width, const std::string& text,
                const uint16_t* ink) {
    // A character takes 12 pixels at scale 2 and the last needs no gap after it: 26 characters
    // take 310 and fit in 320, 27 take 322 and do not.
    if (static_cast<int>(text.size()) * 12 - 2 <= width) {
        draw_text(pic, x0, 6, text, 2, ink, x0 + width);
        return;
    }
    const std::vector<std::string> lines = wrap(text, static_cast<size_t>((width + 1) / 6));
    // The lines start at rows 6 and 15, the second ending at row 21; a third would run from 24 to
    // 30, into the panel, which begins at row 26.
    for (size_t k = 0; k < lines.size() && k < 2; ++k)
        draw_text(pic, x0, 6 + 9 * static_cast<int>(k), lines[k], 1, ink, x0 + width);
}

}  // namespace

png_picture compose_comparison(const std::vector<panel>& panels, int zoom, rgb_matrix m) {
    constexpr int gap = 8, label_h = 26;
    const int pw = chart_width * zoom, ph = chart_height * zoom;
    png_picture pic;
    // A gap before the first panel and one after each: four panels at zoom 2 make 8 + 4 * 648 =
    // 2600 columns.
    pic.width = gap + static_cast<int>(panels.size()) * (pw + gap);
    pic.height = label_h + ph + gap;
    pic.bits = 8;
    pic.channels = 3;
    // Also the ground: the gaps, and the label band wherever no text falls, keep this dark grey.
    pic.samples.assign(static_cast<size_t>(pic.width) * pic.height * 3, 32);
    const uint16_t ink[3] = {235, 235, 235};
    for (size_t i = 0; i < panels.size(); ++i) {
        const int x0 = gap + static_cast<int>(i) * (pw + gap);
        draw_label(pic, x0, pw, panels[i].label, ink);
        for (int y = 0; y < chart_height; ++y)
            for (int x = 0; x < chart_width; ++x) {
                uint16_t rgb[3];
                host_to_rgb(panels[i].frame[static_cast<size_t>(y) * panels[i].stride + x], 255, m,
                            rgb);
                for (int dy = 0; dy < zoom; ++dy)
                    for (int dx = 0; dx < zoom; ++dx) {
                        // At zoom 2, pixel (10, 5) of the second panel, whose x0 is 656, fills
                        // columns 676 and 677 of rows 36 and 37.
                        uint16_t* s = pic.samples.data() +
                                      (static_cast<size_t>(label_h + y * zoom + dy) * pic.width +
                                       x0 + x * zoom + dx) *
                                          3;
                        s[0] = rgb[0];
                        s[1] = rgb[1];
                        s[2] = rgb[2];
                    }
            }
    }
    return pic;
}

}  // namespace vrun
