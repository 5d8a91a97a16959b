/* The stamp: decode the JPEG to its YCbCr planes, draw the text (light glyphs in a dark rim) into the luma
 * plane and take the colour out of the chroma under it, encode the planes with the input's subsampling
 * and quality, and hand the result over only when it fits in the caller's buffer.
 *
 * Cost for a 1920x1080 picture: one decode and one encode without colour conversion, three planes of about
 * 3 MiB, and the encoder's own buffer of the same order. The quality is the standard quality whose
 * luminance table is nearest to the input's (90 when the input has none). */
#include <limits.h>
#include <string.h>
#include <turbojpeg.h>

#include <algorithm>
#include <memory>

#include "av_log.h"
#include "osd.h"
#include "osd_host.h"

using namespace osd_host;

namespace {

const int kDefaultQuality = 90;
const uint8_t kLight = 255;
const uint8_t kDark = 0;
const uint8_t kNeutral = 128;

struct TjCloser {
    void operator()(void* h) const { tjDestroy(h); }
};
using TjHandle = std::unique_ptr<void, TjCloser>;

struct TjBuffer {
    unsigned char* data = nullptr;
    unsigned long size = 0;
    ~TjBuffer() { tjFree(data); }
};

/* A decoded picture: one plane (grey) or three. */
struct Planes {
    int width = 0, height = 0, subsamp = 0, count = 0;
    int w[3] = {0, 0, 0}, h[3] = {0, 0, 0};
    std::vector<uint8_t> plane[3];
};

/* Letter size and outline for a picture height: about 30 lines of text would fill the picture. */
int letter_size(int height) { return std::min(256, std::max(10, height / 30)); }
int outline_of(int size) { return std::max(1, size / 12); }

uint8_t mix(uint8_t base, uint8_t top, uint8_t alpha)
{
    return (uint8_t)((base * (255 - alpha) + top * alpha + 127) / 255);
}

bool decode(tjhandle tj, const unsigned char* in, unsigned long size, Planes* pic)
{
    int colorspace = 0;
    if (tjDecompressHeader3(tj, in, size, &pic->width, &pic->height, &pic->subsamp, &colorspace) != 0) {
        log_warn("osd: not a JPEG picture (%s)", tjGetErrorStr2(tj));
        return false;
    }
    if ((colorspace != TJCS_YCbCr && colorspace != TJCS_GRAY) || pic->subsamp < 0 || pic->subsamp >= TJ_NUMSAMP) {
        log_warn("osd: unsupported picture (colour space %d, subsampling %d)", colorspace, pic->subsamp);
        return false;
    }
    pic->count = pic->subsamp == TJSAMP_GRAY ? 1 : 3;
    unsigned char* dst[3] = {nullptr, nullptr, nullptr};
    for (int i = 0; i < pic->count; i++) {
        pic->w[i] = tjPlaneWidth(i, pic->width, pic->subsamp);
        pic->h[i] = tjPlaneHeight(i, pic->height, pic->subsamp);
        if (pic->w[i] <= 0 || pic->h[i] <= 0) return false;
        pic->plane[i].resize((size_t)pic->w[i] * pic->h[i]);
        dst[i] = pic->plane[i].data();
    }
    /* A warning (such as data cut short) is a failure too. */
    if (tjDecompressToYUVPlanes(tj, in, size, dst, pic->width, nullptr, pic->height, TJFLAG_LIMITSCANS) != 0) {
        log_warn("osd: picture does not decode (%s)", tjGetErrorStr2(tj));
        return false;
    }
    return true;
}

/* Draws the mask with its top-left corner at (x0, y0). */
void draw(const TextMask& mask, int x0, int y0, Planes* pic)
{
    uint8_t* luma = pic->plane[0].data();
    for (int y = 0; y < mask.height; y++) {
        uint8_t* row = luma + (size_t)(y0 + y) * pic->w[0] + x0;
        const uint8_t* e = &mask.edge[(size_t)y * mask.width];
        const uint8_t* g = &mask.glyph[(size_t)y * mask.width];
        for (int x = 0; x < mask.width; x++) {
            if (e[x]) row[x] = mix(mix(row[x], kDark, e[x]), kLight, g[x]);
        }
    }
    if (pic->count < 3) return;
    /* Each chroma sample covers sx x sy luma samples: take its colour out as far as the rim reaches. */
    int sx = std::max(1, pic->w[0] / std::max(1, pic->w[1]));
    int sy = std::max(1, pic->h[0] / std::max(1, pic->h[1]));
    int cx0 = x0 / sx, cy0 = y0 / sy;
    int cx1 = std::min(pic->w[1], (x0 + mask.width + sx - 1) / sx);
    int cy1 = std::min(pic->h[1], (y0 + mask.height + sy - 1) / sy);
    for (int cy = cy0; cy < cy1; cy++) {
        for (int cx = cx0; cx < cx1; cx++) {
            uint8_t a = 0;
            for (int ly = cy * sy - y0; ly < (cy + 1) * sy - y0; ly++) {
                if (ly < 0 || ly >= mask.height) continue;
                for (int lx = cx * sx - x0; lx < (cx + 1) * sx - x0; lx++) {
                    if (lx >= 0 && lx < mask.width) a = std::max(a, mask.edge[(size_t)ly * mask.width + lx]);
                }
            }
            if (!a) continue;
            for (int i = 1; i < 3; i++) {
                uint8_t* c = &pic->plane[i][(size_t)cy * pic->w[i] + cx];
                *c = mix(*c, kNeutral, a);
            }
        }
    }
}

bool encode(const Planes& pic, int quality, TjBuffer* out)
{
    TjHandle tj(tjInitCompress());
    if (!tj) return false;
    const unsigned char* src[3] = {pic.plane[0].data(), nullptr, nullptr};
    for (int i = 1; i < pic.count; i++) src[i] = pic.plane[i].data();
    /* The encoder's own buffer, grown as needed: its fixed-size mode trusts the buffer to hold a worst case
     * picture, so the caller's buffer is filled by copying, after the size is known. */
    if (tjCompressFromYUVPlanes(tj.get(), src, pic.width, nullptr, pic.height, pic.subsamp, &out->data,
                                &out->size, quality, 0) != 0) {
        log_warn("osd: encode failed (%s)", tjGetErrorStr2(tj.get()));
        return false;
    }
    return true;
}

int stamp(const unsigned char* in, unsigned long inSize, const char* text, unsigned char* out, unsigned long cap,
          unsigned long* outSize)
{
    HeaderScan scan;
    if (!scan_header(in, inSize, &scan)) {
        log_warn("osd: not a JPEG picture (%lu bytes)", inSize);
        return -1;
    }
    TjHandle dec(tjInitDecompress());
    Planes pic;
    if (!dec || !decode(dec.get(), in, inSize, &pic)) return -1;
    dec.reset();

    int size = letter_size(pic.height), rim = outline_of(size), margin = size / 2;
    TextMask mask;
    size_t textLen = strnlen(text, kMaxText);
    if (!render_text(text, textLen, size, rim, pic.width - margin, pic.height - margin, &mask)) return -1;
    if (mask.width > 0 && mask.height > 0) draw(mask, margin, margin, &pic);

    TjBuffer encoded;
    if (!encode(pic, scan.quality > 0 ? scan.quality : kDefaultQuality, &encoded)) return -1;
    size_t n = assemble(encoded.data, encoded.size, in, scan, text, textLen, out, cap);
    if (n == 0) {
        log_warn("osd: stamped picture does not fit (%lu bytes, room %lu)", encoded.size, cap);
        return -1;
    }
    *outSize = n;
    return 0;
}

}  // namespace

int osd_render(const unsigned char* inBuff, unsigned long inSize, const char* text, unsigned char* outBuff,
               OSD_IMGET_T* osdImage)
{
    if (!osdImage) return -1;
    osdImage->outSize = 0;
    if (!inBuff || !outBuff || !text || !*text || inSize == 0 || inSize > ULONG_MAX / 2) return -1;
    unsigned long outSize = 0;
    if (stamp(inBuff, inSize, text, outBuff, 2 * inSize, &outSize) != 0) return -1;
    osdImage->outSize = outSize;
    return 0;
}
