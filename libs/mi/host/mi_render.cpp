/* Test-scene pixels: the scene through the crop window, the processor's look, the regions of the port and
 * the stamp band. Costs one pass over the picture per change of the scene or of a setting; the stamp band
 * (and the regions over it) once per frame. */
#include <string.h>

#include <algorithm>

#include "mi_jpeg.h"

namespace {

/* 5 x 7 glyphs, one byte per row, bit 4 the leftmost pixel. */
struct Glyph {
    char c;
    uint8_t rows[7];
};
// Holds just the characters of the visible stamp text. A new character in that text needs a glyph
// here, or it shows as a gap.
const Glyph kFont[] = {
    {'0', {0x0E, 0x11, 0x13, 0x15, 0x19, 0x11, 0x0E}}, {'1', {0x04, 0x0C, 0x04, 0x04, 0x04, 0x04, 0x0E}},
    {'2', {0x0E, 0x11, 0x01, 0x02, 0x04, 0x08, 0x1F}}, {'3', {0x1F, 0x02, 0x04, 0x02, 0x01, 0x11, 0x0E}},
    {'4', {0x02, 0x06, 0x0A, 0x12, 0x1F, 0x02, 0x02}}, {'5', {0x1F, 0x10, 0x1E, 0x01, 0x01, 0x11, 0x0E}},
    {'6', {0x06, 0x08, 0x10, 0x1E, 0x11, 0x11, 0x0E}}, {'7', {0x1F, 0x01, 0x02, 0x04, 0x08, 0x08, 0x08}},
    {'8', {0x0E, 0x11, 0x11, 0x0E, 0x11, 0x11, 0x0E}}, {'9', {0x0E, 0x11, 0x11, 0x0F, 0x01, 0x02, 0x0C}},
    {'C', {0x0E, 0x11, 0x10, 0x10, 0x10, 0x11, 0x0E}}, {'H', {0x11, 0x11, 0x11, 0x1F, 0x11, 0x11, 0x11}},
    {'S', {0x0F, 0x10, 0x10, 0x0E, 0x01, 0x01, 0x1E}}, {'E', {0x1F, 0x10, 0x10, 0x1E, 0x10, 0x10, 0x1F}},
    {'Q', {0x0E, 0x11, 0x11, 0x11, 0x15, 0x12, 0x0D}}, {'P', {0x1E, 0x11, 0x11, 0x1E, 0x10, 0x10, 0x10}},
    {'T', {0x1F, 0x04, 0x04, 0x04, 0x04, 0x04, 0x04}}, {'=', {0x00, 0x00, 0x1F, 0x00, 0x1F, 0x00, 0x00}},
};

const uint8_t kBars[8][3] = {{235, 235, 235}, {235, 235, 16}, {16, 235, 235}, {16, 235, 16},
                             {235, 16, 235},  {235, 16, 16},  {16, 16, 235},  {16, 16, 16}};

const Glyph* find_glyph(char c)
{
    for (const Glyph& g : kFont)
        if (g.c == c) return &g;
    return nullptr;
}

// Does no bounds check, so callers clip first. y counts from the first row of the buffer, which
// need not be row 0 of the picture.
void put_pixel(uint8_t* rgb, int width, int x, int y, const uint8_t c[3])
{
    uint8_t* p = rgb + ((size_t)y * width + x) * 3;
    p[0] = c[0];
    p[1] = c[1];
    p[2] = c[2];
}

// Adds 0.5 so that the cast rounds to nearest instead of truncating; values outside 0 to 255 are
// pinned to the ends.
uint8_t clamp_byte(double v) { return (uint8_t)(v < 0 ? 0 : v > 255 ? 255 : v + 0.5); }

/* The sensor window the picture shows, never empty. */
SimWindow window_of(const SimPicture& pic)
{
    SimWindow w = pic.window;
    if (w.w <= 0 || w.h <= 0) w = SimWindow{0, 0, kSimSensorWidth, kSimSensorHeight};
    return w;
}

/* One scene coordinate (a fraction of the sensor picture) as a picture coordinate. */
int to_picture(float fraction, int sensorSize, int windowStart, int windowSize, int pictureSize)
{
    // With a window from 480 of width 960 and a picture 640 wide, fraction 0.5 is sensor pixel
    // 960, 480 into the window, and lands on 320. Points outside the window give results below 0
    // or beyond the picture, which the caller clips.
    double sensor = (double)fraction * sensorSize - windowStart;
    return (int)(sensor * pictureSize / windowSize);
}

}  // namespace

// Width 1920 gives 4, 640 gives 1, and anything under 480 is raised to 1. band_rows_for sizes the
// band from the same value, so glyph size and band height change together.
int sim_stamp_scale(int width) { return std::max(1, width / 480); }

void sim_render_scene(uint8_t* rgb, const SimPicture& pic, int y0, int rows, const std::vector<MiSimObject>& objects)
{
    const int width = pic.width, height = pic.height;
    SimWindow win = window_of(pic);
    // The bars do not vary with y, so each column's bar is worked out once and reused for every
    // row.
    std::vector<uint8_t> barOf((size_t)width);
    for (int x = 0; x < width; x++) {
        // Samples at the pixel's centre. For the whole sensor at width 640, x = 79 maps to 238.5
        // and bar 0, x = 80 to 241.5 and bar 1. The clamp below keeps the index inside kBars when
        // the window reaches past the sensor.
        double sensorX = win.x + (x + 0.5) * win.w / width;
        barOf[(size_t)x] = (uint8_t)std::min(7, std::max(0, (int)(sensorX * 8 / kSimSensorWidth)));
    }
    for (int y = 0; y < rows; y++)
        for (int x = 0; x < width; x++) put_pixel(rgb, width, x, y, kBars[barOf[(size_t)x]]);
    // Objects are painted in list order, so a later one covers an earlier one where they overlap.
    // cx and cy are the box's centre.
    for (const MiSimObject& o : objects) {
        int left = to_picture(o.cx - o.w / 2, kSimSensorWidth, win.x, win.w, width);
        int right = to_picture(o.cx + o.w / 2, kSimSensorWidth, win.x, win.w, width);
        int top = to_picture(o.cy - o.h / 2, kSimSensorHeight, win.y, win.h, height);
        int bottom = to_picture(o.cy + o.h / 2, kSimSensorHeight, win.y, win.h, height);
        const uint8_t fill[3] = {160, 40, 40};
        const uint8_t edge[3] = {250, 250, 250};
        // y runs in picture coordinates, clipped to the requested rows and the picture; y - y0
        // turns it into a buffer row.
        for (int y = std::max({top, y0, 0}); y < std::min({bottom, y0 + rows, height}); y++) {
            for (int x = std::max(left, 0); x < std::min(right, width); x++) {
                // The two-pixel border is measured from the unclipped box, so a side cut off by
                // the crop window shows no edge there. right and bottom are exclusive, hence <= 2
                // against < 2.
                bool border = x - left < 2 || right - x <= 2 || y - top < 2 || bottom - y <= 2;
                put_pixel(rgb, width, x, y - y0, border ? edge : fill);
            }
        }
    }
}

void sim_render_stamp(uint8_t* rgb, int width, int rows, const char* text)
{
    memset(rgb, 0, (size_t)width * rows * 3);
    int scale = sim_stamp_scale(width);
    // Centres the 7 glyph rows: 48 rows at scale 4 give (48 - 28) / 2 = 10. Too few rows give 0,
    // and the text is cut at the bottom.
    int y0 = std::max(0, (rows - 7 * scale) / 2);
    int x0 = scale * 2;
    const uint8_t white[3] = {255, 255, 255};
    // Each character advances 6 columns, 5 for the glyph and 1 for spacing. The step also runs on
    // continue, so a space, which has no glyph, still takes up its width.
    for (const char* t = text; *t; t++, x0 += 6 * scale) {
        const Glyph* g = find_glyph(*t);
        if (!g) continue;
        for (int gy = 0; gy < 7; gy++) {
            for (int gx = 0; gx < 5; gx++) {
                if (!(g->rows[gy] & (0x10 >> gx))) continue;
                for (int dy = 0; dy < scale; dy++) {
                    for (int dx = 0; dx < scale; dx++) {
                        int x = x0 + gx * scale + dx, y = y0 + gy * scale + dy;
                        // Text past the right or bottom edge is cut off. x0 and y0 are never
                        // negative, so the other two edges need no test.
                        if (x < width && y < rows) put_pixel(rgb, width, x, y, white);
                    }
                }
            }
        }
    }
}

void sim_apply_look(uint8_t* rgb, size_t pixels, const SimLook& look)
{
    // Neutral settings leave the pixels untouched and skip the floating-point pass.
    if (look.neutral()) return;
    const double gain = look.contrast / 50.0;
    const double offset = (look.brightness - 50) * 1.6;
    // mono overrides saturation: with zero chroma, red, green and blue all come out equal to the
    // luma.
    const double sat = look.mono ? 0.0 : look.saturation / 50.0;
    for (size_t i = 0; i < pixels; i++) {
        uint8_t* p = rgb + i * 3;
        double r = p[0], g = p[1], b = p[2];
        double y = 0.299 * r + 0.587 * g + 0.114 * b;
        double cb = (-0.168736 * r - 0.331264 * g + 0.5 * b) * sat;
        double cr = (0.5 * r - 0.418688 * g - 0.081312 * b) * sat;
        // Contrast scales around 128, so mid-grey moves with brightness alone. With contrast 75
        // and brightness 60, luma 178 becomes 128 + 50 * 1.5 + 16 = 219.
        y = 128.0 + (y - 128.0) * gain + offset;
        p[0] = clamp_byte(y + 1.402 * cr);
        p[1] = clamp_byte(y - 0.344136 * cb - 0.714136 * cr);
        p[2] = clamp_byte(y + 1.772 * cb);
    }
}

void sim_apply_layers(uint8_t* rgb, const SimPicture& pic, int y0, int rows)
{
    const int width = pic.width, height = pic.height;
    // Layers are blended in list order, the last one on top.
    for (const SimLayer& layer : pic.layers) {
        const SimCanvas* c = layer.canvas.get();
        if (!c || c->width <= 0 || c->height <= 0) continue;
        int portW = layer.portWidth > 0 ? layer.portWidth : width;
        int portH = layer.portHeight > 0 ? layer.portHeight : height;
        std::vector<int> column((size_t)width);
        // Scales a picture column to the port's width and then makes it relative to the canvas.
        // For a 640-wide picture of a 1920-wide port with the layer at x = 96, column 40 becomes
        // 120 - 96 = 24.
        for (int x = 0; x < width; x++) column[(size_t)x] = (int)((long long)x * portW / width) - layer.x;
        for (int y = y0; y < y0 + rows && y < height; y++) {
            int cy = (int)((long long)y * portH / height) - layer.y;
            if (cy < 0 || cy >= c->height) continue;
            const uint8_t* line = c->pixels.data() + (size_t)cy * c->stride;
            for (int x = 0; x < width; x++) {
                int cx = column[(size_t)x];
                if (cx < 0 || cx >= c->width) continue;
                uint8_t alpha, colour[3];
                if (c->format == E_MI_RGN_PIXEL_FORMAT_I4) {
                    // Keeps the read inside the canvas row when the stride is shorter than the
                    // width needs.
                    if (cx / 2 >= c->stride) continue;
                    // Two pixels share a byte, the even one in the low nibble: byte 0x21 holds
                    // index 1 and then index 2.
                    uint8_t index = (uint8_t)((cx & 1) ? line[cx / 2] >> 4 : line[cx / 2] & 0x0F);
                    alpha = c->palette[index][0];
                    memcpy(colour, &c->palette[index][1], 3);
                } else {
                    if (cx * 2 + 1 >= c->stride) continue;
                    // The pixel is little-endian: bit 15 is alpha, all or nothing, followed by 5
                    // bits each of red, green and blue. Scaling by 255 / 31 makes 31 reach 255,
                    // while 16 gives 131.
                    unsigned v = line[cx * 2] | (unsigned)line[cx * 2 + 1] << 8;
                    alpha = (v & 0x8000) ? 255 : 0;
                    colour[0] = (uint8_t)(((v >> 10) & 31) * 255 / 31);
                    colour[1] = (uint8_t)(((v >> 5) & 31) * 255 / 31);
                    colour[2] = (uint8_t)((v & 31) * 255 / 31);
                }
                if (!alpha) continue;
                uint8_t* p = rgb + ((size_t)(y - y0) * width + x) * 3;
                // Alpha 255 replaces the pixel; lower values mix in integers and round down.
                for (int k = 0; k < 3; k++) p[k] = (uint8_t)((colour[k] * alpha + p[k] * (255 - alpha)) / 255);
            }
        }
    }
}
