/* JPEG header work of the stamp: the walk over the input's header segments (comments kept, quality taken
 * from the luminance table) and the assembly of the output around the new encoder's bytes. Every length
 * read from the input is checked against the bytes that are there. */
#include <stdlib.h>
#include <string.h>

#include "osd_host.h"

namespace osd_host {

namespace {

/* The standard luminance quantisation table of the JPEG standard (Annex K), in zigzag order. */
const uint16_t kLuminance[64] = {
    16, 11, 12,  14,  12,  10,  16,  14,  13,  14,  18,  17,  16,  19,  24,  40,
    26, 24, 22,  22,  24,  49,  35,  37,  29,  40,  58,  51,  61,  60,  57,  51,
    56, 55, 64,  72,  92,  78,  64,  68,  87,  69,  55,  56,  80,  109, 81,  87,
    95, 98, 103, 104, 103, 62,  77,  113, 121, 112, 100, 120, 92,  101, 103, 99,
};

const uint8_t kComment = 0xFE;
const uint8_t kQuantTable = 0xDB;
const uint8_t kStartOfScan = 0xDA;
const uint8_t kJfif = 0xE0;
const char kStampPrefix[] = "OSD:";
const size_t kStampPrefixLen = sizeof(kStampPrefix) - 1;

// JPEG stores 16-bit values high byte first: the bytes 0x01 0x02 give 258. The caller makes sure
// that two bytes are there.
size_t be16(const uint8_t* p) { return ((size_t)p[0] << 8) | p[1]; }

/* The tables of one DQT body; false when malformed. */
bool scan_tables(const uint8_t* p, const uint8_t* end, HeaderScan* scan)
{
    // One DQT body may carry several tables, each an id byte plus 64 or 128 bytes: a body of 130
    // bytes holds two 8-bit tables of 65.
    while (p < end) {
        int precision = *p >> 4, id = *p & 0x0F;
        p++;
        size_t bytes = precision ? 128 : 64;
        // p already stands behind the id byte, so the room left is compared with the table's
        // values alone.
        if (precision > 1 || (size_t)(end - p) < bytes) return false;
        // Only table 0 counts as luminance; if it is defined again before the scan, the later
        // definition sets the quality.
        if (id == 0) {
            uint16_t table[64];
            for (int i = 0; i < 64; i++) table[i] = precision ? (uint16_t)be16(p + 2 * i) : p[i];
            scan->quality = quality_of_table(table);
        }
        p += bytes;
    }
    return true;
}

}  // namespace

int quality_of_table(const uint16_t table[64])
{
    int best = 90;
    long bestDiff = -1;
    for (int q = 1; q <= 100; q++) {
        // Quality 75 gives scale 50, so the first entry 16 becomes (16 * 50 + 50) / 100 = 8. At
        // 100 the scale is 0 and the clamp below lifts every entry to 1.
        long scale = q < 50 ? 5000 / q : 200 - 2 * q;
        long diff = 0;
        for (int i = 0; i < 64; i++) {
            long v = (kLuminance[i] * scale + 50) / 100;
            v = v < 1 ? 1 : (v > 255 ? 255 : v);
            diff += labs(v - (long)table[i]);
        }
        if (bestDiff < 0 || diff <= bestDiff) { /* on a tie the higher quality */
            best = q;
            bestDiff = diff;
        }
    }
    return best;
}

bool scan_header(const uint8_t* data, size_t size, HeaderScan* scan)
{
    *scan = HeaderScan();
    if (!data || size < 4 || data[0] != 0xFF || data[1] != 0xD8) return false;
    size_t pos = 2;
    for (;;) {
        if (pos + 2 > size || data[pos] != 0xFF) return false;
        // at keeps the first 0xFF while pos moves over fill bytes, so a comment is later copied
        // with its fill bytes included.
        size_t at = pos;
        while (pos + 1 < size && data[pos + 1] == 0xFF) pos++; /* fill bytes */
        if (pos + 2 > size) return false;
        uint8_t marker = data[pos + 1];
        if (marker == 0x01 || (marker >= 0xD0 && marker <= 0xD7)) { /* markers without a length */
            pos += 2;
            continue;
        }
        // A second SOI, an EOI before any scan, or a stuffed zero cannot stand between header
        // segments.
        if (marker == 0xD8 || marker == 0xD9 || marker == 0x00) return false;
        if (pos + 4 > size) return false;
        size_t len = be16(data + pos + 2);
        // len counts its own two bytes but not the marker. The check before it guarantees pos + 4
        // <= size, so the subtraction cannot wrap.
        if (len < 2 || len > size - pos - 2) return false;
        const uint8_t* body = data + pos + 4;
        const uint8_t* end = data + pos + 2 + len;
        if (marker == kStartOfScan) return true;
        // Only the position is stored, so assemble() must be given the same input bytes again.
        if (marker == kComment) scan->comments.push_back({at, pos + 2 + len - at});
        if (marker == kQuantTable && !scan_tables(body, end, scan)) return false;
        pos += 2 + len;
    }
}

size_t assemble(const uint8_t* encoded, size_t encodedSize, const uint8_t* input, const HeaderScan& scan,
                const char* text, size_t textLen, uint8_t* out, size_t cap)
{
    if (encodedSize < 4 || encoded[0] != 0xFF || encoded[1] != 0xD8) return 0;
    if (textLen > kMaxText) textLen = kMaxText;
    // Directly behind SOI unless a JFIF segment comes first: with its usual length of 16 the
    // insertion point is 4 + 16 = 20.
    size_t insertAt = 2;
    if (encodedSize >= 6 && encoded[2] == 0xFF && encoded[3] == kJfif) {
        size_t len = be16(encoded + 4);
        if (len >= 2 && 4 + len <= encodedSize) insertAt = 4 + len;
    }
    size_t comments = 0;
    for (const auto& c : scan.comments) comments += c.bytes;
    // The value of the length field, which counts itself but not the marker: a 3-byte text gives 2
    // + 4 + 3 = 9. The cut to kMaxText keeps it at 1030 or less, so it fits in 16 bits.
    size_t stampBody = 2 + kStampPrefixLen + textLen;
    size_t total = encodedSize + comments + 2 + stampBody;
    // The whole size is known before the first copy, which is why a refusal leaves out untouched.
    if (total > cap) return 0;

    uint8_t* p = out;
    memcpy(p, encoded, insertAt);
    p += insertAt;
    for (const auto& c : scan.comments) {
        memcpy(p, input + c.offset, c.bytes);
        p += c.bytes;
    }
    *p++ = 0xFF;
    *p++ = kComment;
    *p++ = (uint8_t)(stampBody >> 8);
    *p++ = (uint8_t)(stampBody & 0xFF);
    memcpy(p, kStampPrefix, kStampPrefixLen);
    p += kStampPrefixLen;
    memcpy(p, text, textLen);
    p += textLen;
    memcpy(p, encoded + insertAt, encodedSize - insertAt);
    p += encodedSize - insertAt;
    return (size_t)(p - out);
}

}  // namespace osd_host
