/* The text mask of the stamp: one line of UTF-8 drawn with FreeType in the DejaVu font, and its outline
 * grown around it. The font is loaded at the first stamp and kept for the run; FreeType's face is not safe
 * for two threads, so drawing holds one lock (a few milliseconds for a line at 1080 rows). */
#include <ft2build.h>
#include FT_FREETYPE_H

#include <algorithm>
#include <mutex>

#include "av_log.h"
#include "osd_host.h"

namespace osd_host {

namespace {

const char* const kFontFiles[] = {
    "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf",
    "/usr/share/fonts/truetype/dejavu/DejaVuSansMono.ttf",
};
const uint32_t kReplacement = 0xFFFD;

struct Font {
    FT_Library library = nullptr;
    FT_Face face = nullptr;
};

std::mutex g_fontLock;
Font g_font; /* guarded by g_fontLock; kept for the whole run */

bool load_font()
{
    if (g_font.face) return true;
    if (!g_font.library && FT_Init_FreeType(&g_font.library) != 0) {
        g_font.library = nullptr;
        log_error("osd: FreeType init failed");
        return false;
    }
    for (const char* path : kFontFiles) {
        if (FT_New_Face(g_font.library, path, 0, &g_font.face) == 0) return true;
        g_font.face = nullptr;
    }
    log_error("osd: no font (%s)", kFontFiles[0]);
    return false;
}

/* The next code point of UTF-8 text; a malformed or cut sequence gives one replacement character per
 * byte it spoils. */
uint32_t next_code_point(const unsigned char** p, const unsigned char* end)
{
    const unsigned char* s = *p;
    unsigned char c = *s++;
    int extra = c < 0x80 ? 0 : (c >> 5) == 6 ? 1 : (c >> 4) == 14 ? 2 : (c >> 3) == 30 ? 3 : -1;
    if (extra < 0 || end - s < extra) {
        *p = s;
        return extra == 0 ? c : kReplacement;
    }
    uint32_t cp = extra == 0 ? c : c & (0x3F >> extra);
    for (int i = 0; i < extra; i++) {
        if ((s[i] & 0xC0) != 0x80) {
            *p = s;
            return kReplacement;
        }
        cp = (cp << 6) | (s[i] & 0x3F);
    }
    *p = s + extra;
    static const uint32_t kLeast[] = {0, 0x80, 0x800, 0x10000};
    if (cp < kLeast[extra] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return kReplacement;
    return cp;
}

/* Adds a glyph bitmap at (left, top), keeping the larger coverage; cut at the mask's edges. */
void blit(const FT_Bitmap& bmp, int left, int top, TextMask* mask)
{
    if (bmp.pixel_mode != FT_PIXEL_MODE_GRAY || bmp.pitch < 0) return;
    for (int row = 0; row < (int)bmp.rows; row++) {
        int y = top + row;
        if (y < 0 || y >= mask->height) continue;
        const unsigned char* src = bmp.buffer + (size_t)row * bmp.pitch;
        uint8_t* dst = &mask->glyph[(size_t)y * mask->width];
        for (int col = 0; col < (int)bmp.width; col++) {
            int x = left + col;
            if (x >= 0 && x < mask->width) dst[x] = std::max(dst[x], src[col]);
        }
    }
}

/* The largest value within radius along rows, then along columns (a square of side 2 * radius + 1). */
void grow(const std::vector<uint8_t>& in, int width, int height, int radius, std::vector<uint8_t>* out)
{
    std::vector<uint8_t> rows(in.size());
    for (int y = 0; y < height; y++) {
        const uint8_t* s = &in[(size_t)y * width];
        uint8_t* d = &rows[(size_t)y * width];
        for (int x = 0; x < width; x++) {
            int a = std::max(0, x - radius), b = std::min(width - 1, x + radius);
            d[x] = *std::max_element(s + a, s + b + 1);
        }
    }
    out->assign(in.size(), 0);
    for (int y = 0; y < height; y++) {
        int a = std::max(0, y - radius), b = std::min(height - 1, y + radius);
        uint8_t* d = &(*out)[(size_t)y * width];
        for (int k = a; k <= b; k++) {
            const uint8_t* s = &rows[(size_t)k * width];
            for (int x = 0; x < width; x++) d[x] = std::max(d[x], s[x]);
        }
    }
}

}  // namespace

bool render_text(const char* text, size_t len, int pixelSize, int outline, int maxWidth, int maxHeight,
                 TextMask* mask)
{
    *mask = TextMask();
    std::lock_guard<std::mutex> guard(g_fontLock);
    if (!load_font()) return false;
    FT_Face face = g_font.face;
    if (FT_Set_Pixel_Sizes(face, 0, (FT_UInt)pixelSize) != 0) {
        log_error("osd: font size %d refused", pixelSize);
        return false;
    }
    int ascender = (int)((face->size->metrics.ascender + 63) >> 6);
    int descender = (int)((-face->size->metrics.descender + 63) >> 6);
    mask->width = std::max(0, maxWidth);
    mask->height = std::max(0, std::min(maxHeight, ascender + descender + 2 * outline));
    if (mask->width == 0 || mask->height == 0) return true;
    mask->glyph.assign((size_t)mask->width * mask->height, 0);

    int pen = outline, baseline = outline + ascender, used = 0;
    const unsigned char* p = (const unsigned char*)text;
    const unsigned char* end = p + std::min(len, kMaxText);
    while (p < end && pen < mask->width) {
        uint32_t cp = next_code_point(&p, end);
        if (cp < 0x20 || cp == 0x7F) cp = ' ';
        if (FT_Load_Char(face, cp, FT_LOAD_RENDER) != 0) continue;
        FT_GlyphSlot g = face->glyph;
        blit(g->bitmap, pen + g->bitmap_left, baseline - g->bitmap_top, mask);
        used = std::max(used, pen + g->bitmap_left + (int)g->bitmap.width);
        pen += (int)(g->advance.x >> 6);
    }
    /* Keep only the columns the text and its outline reach. */
    int width = std::min(mask->width, std::max(0, used + outline));
    if (width < mask->width) {
        std::vector<uint8_t> cut((size_t)width * mask->height);
        for (int y = 0; y < mask->height; y++)
            std::copy_n(&mask->glyph[(size_t)y * mask->width], width, &cut[(size_t)y * width]);
        mask->glyph.swap(cut);
        mask->width = width;
    }
    if (mask->width > 0) grow(mask->glyph, mask->width, mask->height, outline, &mask->edge);
    return true;
}

}  // namespace osd_host
