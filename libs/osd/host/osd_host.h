/* Inside the picture stamp library: the JPEG header scan, the output assembly and the text mask. */
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <vector>

namespace osd_host {

/* The longest text drawn and recorded. */
constexpr size_t kMaxText = 1024;

/* What the stamp keeps from the input's header segments. */
struct HeaderScan {
    struct Segment {
        size_t offset; /* of the 0xFF of the marker */
        size_t bytes;  /* marker, length and body */
    };
    std::vector<Segment> comments;
    int quality = -1; /* nearest standard quality of the luminance table; -1 when there is none */
};

/* Walks the header segments of data (SOI up to the first SOS); false when they are malformed. */
bool scan_header(const uint8_t* data, size_t size, HeaderScan* scan);

/* The standard (IJG) quality 1 to 100 whose luminance table is nearest to table (zigzag order). */
int quality_of_table(const uint16_t table[64]);

/* Writes encoded (a complete JPEG) into out with the input's comment segments and the "OSD:" comment of
 * text placed after its JFIF segment. The bytes written, or 0 when the result would exceed cap (then
 * nothing is written). */
size_t assemble(const uint8_t* encoded, size_t encodedSize, const uint8_t* input, const HeaderScan& scan,
                const char* text, size_t textLen, uint8_t* out, size_t cap);

/* Coverage (0..255) of the text and of its outline, row by row, width x height. */
struct TextMask {
    int width = 0;
    int height = 0;
    std::vector<uint8_t> glyph;
    std::vector<uint8_t> edge; /* the glyphs grown by the outline width: the dark rim and what it holds */
};

/* Renders one line of UTF-8 text at pixelSize with an outline of outline pixels, cut to maxWidth x maxHeight.
 * The text's top-left corner is (outline, outline). False when no font can be loaded. */
bool render_text(const char* text, size_t len, int pixelSize, int outline, int maxWidth, int maxHeight,
                 TextMask* mask);

}  // namespace osd_host
