/* Test-scene JPEG pictures: scene rendering, libjpeg encoding with a restart marker per MCU row, and the
 * per-frame splice of the stamp band in front of the stored rows (see mi_jpeg.h). */
#include "mi_jpeg.h"

#include <setjmp.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>

#include <jpeglib.h>

namespace {

const int kMcu = 16; /* 4:2:0 sampling: 16 x 16 pixels per MCU */

/* 5 x 7 glyphs, one byte per row, bit 4 the leftmost pixel. */
struct Glyph {
    char c;
    uint8_t rows[7];
};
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

/* Pixel scale of the stamp text for a picture width. */
int text_scale(int width) { return std::max(1, width / 480); }

int band_rows_for(int width, int height)
{
    int scale = text_scale(width);
    int rows = (9 * scale + kMcu - 1) / kMcu;
    /* A picture without room below the band is encoded whole for every frame. */
    return height >= (rows + 1) * kMcu ? rows : 0;
}

void put_pixel(uint8_t* rgb, int width, int x, int y, const uint8_t c[3])
{
    uint8_t* p = rgb + ((size_t)y * width + x) * 3;
    p[0] = c[0];
    p[1] = c[1];
    p[2] = c[2];
}

/* Renders picture rows [y0, y0 + rows) of the scene into rgb (rows x width x 3). */
void render_scene(uint8_t* rgb, int width, int height, int y0, int rows, bool night,
                  const std::vector<MiSimObject>& objects)
{
    for (int y = 0; y < rows; y++) {
        for (int x = 0; x < width; x++) {
            const uint8_t* c = kBars[(x * 8) / width];
            uint8_t px[3] = {c[0], c[1], c[2]};
            if (night) {
                uint8_t l = (uint8_t)((c[0] * 77 + c[1] * 150 + c[2] * 29) >> 8);
                px[0] = px[1] = px[2] = l;
            }
            put_pixel(rgb, width, x, y, px);
        }
    }
    for (const MiSimObject& o : objects) {
        int left = (int)((o.cx - o.w / 2) * width), right = (int)((o.cx + o.w / 2) * width);
        int top = (int)((o.cy - o.h / 2) * height), bottom = (int)((o.cy + o.h / 2) * height);
        left = std::max(left, 0);
        top = std::max(top, 0);
        right = std::min(right, width);
        bottom = std::min(bottom, height);
        const uint8_t fill[3] = {(uint8_t)(night ? 96 : 160), (uint8_t)(night ? 96 : 40), (uint8_t)(night ? 96 : 40)};
        const uint8_t edge[3] = {250, 250, 250};
        for (int y = std::max(top, y0); y < std::min(bottom, y0 + rows); y++) {
            for (int x = left; x < right; x++) {
                bool border = x - left < 2 || right - x <= 2 || y - top < 2 || bottom - y <= 2;
                put_pixel(rgb, width, x, y - y0, border ? edge : fill);
            }
        }
    }
}

/* Draws the stamp text on a black band of `rows` pixel rows. */
void render_stamp(uint8_t* rgb, int width, int rows, const char* text)
{
    memset(rgb, 0, (size_t)width * rows * 3);
    int scale = text_scale(width);
    int y0 = std::max(0, (rows - 7 * scale) / 2);
    int x0 = scale * 2;
    const uint8_t white[3] = {255, 255, 255};
    for (const char* t = text; *t; t++, x0 += 6 * scale) {
        const Glyph* g = find_glyph(*t);
        if (!g) continue;
        for (int gy = 0; gy < 7; gy++) {
            for (int gx = 0; gx < 5; gx++) {
                if (!(g->rows[gy] & (0x10 >> gx))) continue;
                for (int dy = 0; dy < scale; dy++) {
                    for (int dx = 0; dx < scale; dx++) {
                        int x = x0 + gx * scale + dx, y = y0 + gy * scale + dy;
                        if (x < width && y < rows) put_pixel(rgb, width, x, y, white);
                    }
                }
            }
        }
    }
}

struct ErrorJump {
    struct jpeg_error_mgr mgr;
    jmp_buf jump;
};

void on_jpeg_error(j_common_ptr cinfo)
{
    ErrorJump* err = (ErrorJump*)cinfo->err;
    longjmp(err->jump, 1);
}

void silent_message(j_common_ptr) {}

/* Encodes rgb; restart marker after every MCU row when restartRows. Only plain data lives across setjmp. */
int encode_rgb(const uint8_t* rgb, int width, int height, int quality, bool restartRows, std::vector<uint8_t>* out)
{
    struct jpeg_compress_struct cinfo;
    ErrorJump err;
    unsigned char* mem = nullptr;
    unsigned long memSize = 0;
    cinfo.err = jpeg_std_error(&err.mgr);
    err.mgr.error_exit = on_jpeg_error;
    err.mgr.output_message = silent_message;
    if (setjmp(err.jump)) {
        jpeg_destroy_compress(&cinfo);
        free(mem);
        return -1;
    }
    jpeg_create_compress(&cinfo);
    jpeg_mem_dest(&cinfo, &mem, &memSize);
    cinfo.image_width = (JDIMENSION)width;
    cinfo.image_height = (JDIMENSION)height;
    cinfo.input_components = 3;
    cinfo.in_color_space = JCS_RGB;
    jpeg_set_defaults(&cinfo);
    jpeg_set_quality(&cinfo, quality, TRUE);
    cinfo.optimize_coding = FALSE; /* the standard tables: every encode of a size shares them */
    cinfo.restart_in_rows = restartRows ? 1 : 0;
    jpeg_start_compress(&cinfo, TRUE);
    while (cinfo.next_scanline < cinfo.image_height) {
        JSAMPROW row = (JSAMPROW)(rgb + (size_t)cinfo.next_scanline * width * 3);
        jpeg_write_scanlines(&cinfo, &row, 1);
    }
    jpeg_finish_compress(&cinfo);
    jpeg_destroy_compress(&cinfo);
    out->assign(mem, mem + memSize);
    free(mem);
    return 0;
}

/* Offset just past APP0 (or past SOI), and the first entropy-coded byte; false when malformed. */
bool find_segments(const std::vector<uint8_t>& j, size_t* commentAt, size_t* dataStart)
{
    if (j.size() < 4 || j[0] != 0xFF || j[1] != 0xD8) return false;
    size_t pos = 2;
    *commentAt = 2;
    while (pos + 4 <= j.size()) {
        if (j[pos] != 0xFF) return false;
        uint8_t marker = j[pos + 1];
        size_t len = ((size_t)j[pos + 2] << 8) | j[pos + 3];
        if (len < 2 || pos + 2 + len > j.size()) return false;
        if (marker == 0xE0 && pos == 2) *commentAt = pos + 2 + len;
        if (marker == 0xDA) {
            *dataStart = pos + 2 + len;
            return true;
        }
        pos += 2 + len;
    }
    return false;
}

/* Offset just past the n-th restart marker (n >= 1) of the entropy data, or the EOI offset for n = 0 with
 * wantEoi; 0 when not found. */
size_t find_after_restart(const std::vector<uint8_t>& j, size_t dataStart, int n, bool wantEoi)
{
    int seen = 0;
    for (size_t i = dataStart; i + 1 < j.size(); i++) {
        if (j[i] != 0xFF) continue;
        uint8_t m = j[i + 1];
        if (m >= 0xD0 && m <= 0xD7) {
            if (!wantEoi && ++seen == n) return i + 2;
            i++;
        } else if (m == 0xD9) {
            return wantEoi ? i : 0;
        } else {
            i++; /* stuffed zero */
        }
    }
    return 0;
}

void append_comment(std::vector<uint8_t>* out, const char* text, size_t len)
{
    size_t segLen = len + 2;
    out->push_back(0xFF);
    out->push_back(0xFE);
    out->push_back((uint8_t)(segLen >> 8));
    out->push_back((uint8_t)(segLen & 0xFF));
    out->insert(out->end(), text, text + len);
}

void append_pad(std::vector<uint8_t>* out, size_t pad)
{
    static const char kFill[] = "qzsim pad ";
    const size_t maxText = 65533 - 2;
    std::string chunk;
    while (pad > 4) {
        size_t text = std::min(pad - 4, maxText);
        chunk.resize(text);
        for (size_t i = 0; i < text; i++) chunk[i] = kFill[i % (sizeof kFill - 1)];
        append_comment(out, chunk.data(), text);
        pad -= text + 4;
    }
}

}  // namespace

std::string sim_jpeg_stamp(int chn, uint32_t seq, uint64_t pts)
{
    char text[96];
    snprintf(text, sizeof text, "qzsim ch=%d seq=%u pts=%llu", chn, seq, (unsigned long long)pts);
    return text;
}

int sim_jpeg_make_base(int width, int height, int quality, bool night, const std::vector<MiSimObject>& objects,
                       SimJpegBase* base)
{
    if (width < 8 || height < 8 || width > 8192 || height > 8192) return -1;
    base->width = width;
    base->height = height;
    base->quality = std::min(std::max(quality, 1), 100);
    base->night = night;
    base->objects = objects;
    base->bandRows = band_rows_for(width, height);
    base->bytes.clear();
    if (base->bandRows == 0) return 0; /* encoded whole for every frame */

    std::vector<uint8_t> rgb((size_t)width * height * 3);
    render_scene(rgb.data(), width, height, 0, height, night, objects);
    if (encode_rgb(rgb.data(), width, height, base->quality, true, &base->bytes) != 0) return -1;
    if (!find_segments(base->bytes, &base->commentAt, &base->dataStart)) return -1;
    base->bandEnd = find_after_restart(base->bytes, base->dataStart, base->bandRows, false);
    return base->bandEnd ? 0 : -1;
}

int sim_jpeg_make_frame(const SimJpegBase& base, int chn, uint32_t seq, uint64_t pts, size_t pad,
                        std::vector<uint8_t>* out)
{
    std::string stamp = sim_jpeg_stamp(chn, seq, pts);
    char text[96];
    snprintf(text, sizeof text, "CH=%d SEQ=%u PTS=%llu", chn, seq, (unsigned long long)pts);

    if (base.bandRows == 0) {
        /* Small picture: render and encode it whole. */
        std::vector<uint8_t> rgb((size_t)base.width * base.height * 3);
        render_scene(rgb.data(), base.width, base.height, 0, base.height, base.night, base.objects);
        int rows = std::min(base.height, 9 * text_scale(base.width));
        render_stamp(rgb.data(), base.width, rows, text);
        std::vector<uint8_t> whole;
        size_t commentAt = 0, dataStart = 0;
        if (encode_rgb(rgb.data(), base.width, base.height, base.quality, false, &whole) != 0) return -1;
        if (!find_segments(whole, &commentAt, &dataStart)) return -1;
        out->clear();
        out->reserve(whole.size() + stamp.size() + pad + 16);
        out->insert(out->end(), whole.begin(), whole.begin() + (long)commentAt);
        append_comment(out, stamp.data(), stamp.size());
        append_pad(out, pad);
        out->insert(out->end(), whole.begin() + (long)commentAt, whole.end());
        return 0;
    }

    int bandPixels = base.bandRows * kMcu;
    std::vector<uint8_t> rgb((size_t)base.width * bandPixels * 3);
    render_stamp(rgb.data(), base.width, bandPixels, text);
    std::vector<uint8_t> band;
    size_t bandComment = 0, bandData = 0;
    if (encode_rgb(rgb.data(), base.width, bandPixels, base.quality, true, &band) != 0) return -1;
    if (!find_segments(band, &bandComment, &bandData)) return -1;
    size_t bandEoi = find_after_restart(band, bandData, 0, true);
    if (!bandEoi) return -1;

    out->clear();
    out->reserve(base.bytes.size() + band.size() + stamp.size() + pad + 16);
    out->insert(out->end(), base.bytes.begin(), base.bytes.begin() + (long)base.commentAt);
    append_comment(out, stamp.data(), stamp.size());
    append_pad(out, pad);
    out->insert(out->end(), base.bytes.begin() + (long)base.commentAt, base.bytes.begin() + (long)base.dataStart);
    out->insert(out->end(), band.begin() + (long)bandData, band.begin() + (long)bandEoi);
    out->push_back(0xFF);
    out->push_back((uint8_t)(0xD0 + (base.bandRows - 1) % 8));
    out->insert(out->end(), base.bytes.begin() + (long)base.bandEnd, base.bytes.end());
    return 0;
}
