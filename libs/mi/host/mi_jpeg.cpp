/* Test-scene JPEG pictures: libjpeg encoding with a restart marker per MCU row, and the per-frame splice of
 * the stamp band in front of the stored rows (see mi_jpeg.h; the pixels come from mi_render.cpp). */
#include "mi_jpeg.h"

#include <setjmp.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>

#include <jpeglib.h>

namespace {

const int kMcu = 16; /* 4:2:0 sampling: 16 x 16 pixels per MCU */

// The stamp needs 9 * scale lines, rounded up to whole MCU rows because only whole rows can be
// replaced. At width 1920 the scale is 4, so 36 lines become 3 rows (48 lines), and the height
// must be at least 64 to leave one stored row under the band.
int band_rows_for(int width, int height)
{
    int scale = sim_stamp_scale(width);
    int rows = (9 * scale + kMcu - 1) / kMcu;
    /* A picture without room below the band is encoded whole for every frame. */
    return height >= (rows + 1) * kMcu ? rows : 0;
}

struct ErrorJump {
    struct jpeg_error_mgr mgr;
    jmp_buf jump;
};

// Replaces libjpeg's default error_exit, which ends the process. The cast holds only while mgr
// stays the first member of ErrorJump, since cinfo->err points at mgr.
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
    // The error manager is set up before jpeg_create_compress, because that call already reports
    // its own failures through it.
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
    // A restart resets the DC prediction and starts on a byte boundary, so a row after a marker
    // decodes without the rows before it. The splice in sim_jpeg_make_frame rests on this.
    cinfo.restart_in_rows = restartRows ? 1 : 0;
    jpeg_start_compress(&cinfo, TRUE);
    while (cinfo.next_scanline < cinfo.image_height) {
        JSAMPROW row = (JSAMPROW)(rgb + (size_t)cinfo.next_scanline * width * 3);
        jpeg_write_scanlines(&cinfo, &row, 1);
    }
    jpeg_finish_compress(&cinfo);
    jpeg_destroy_compress(&cinfo);
    // mem and memSize describe the finished stream only after jpeg_finish_compress. The buffer
    // comes from malloc and belongs to the caller, so it is copied out and then freed.
    out->assign(mem, mem + memSize);
    free(mem);
    return 0;
}

/* Offset just past APP0 (or past SOI), and the first entropy-coded byte; false when malformed. */
bool find_segments(const std::vector<uint8_t>& j, size_t* commentAt, size_t* dataStart)
{
    // Walks the header segment by segment from SOI to SOS and checks each length against the
    // buffer before stepping over it.
    if (j.size() < 4 || j[0] != 0xFF || j[1] != 0xD8) return false;
    size_t pos = 2;
    *commentAt = 2;
    while (pos + 4 <= j.size()) {
        if (j[pos] != 0xFF) return false;
        uint8_t marker = j[pos + 1];
        // The length is big-endian and counts its own two bytes but not the marker, so the next
        // segment starts at pos + 2 + len. An APP0 of length 16 at offset 2 gives commentAt 20.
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
    // libjpeg puts a marker between MCU rows and none after the last, so a picture of R rows holds
    // R - 1 of them. The spare row that band_rows_for demands is what makes the marker with n =
    // bandRows exist.
    int seen = 0;
    for (size_t i = dataStart; i + 1 < j.size(); i++) {
        if (j[i] != 0xFF) continue;
        uint8_t m = j[i + 1];
        if (m >= 0xD0 && m <= 0xD7) {
            if (!wantEoi && ++seen == n) return i + 2;
            i++;
        } else if (m == 0xD9) {
            // Reaching EOI while still counting markers means there are fewer than n, which is
            // reported as not found.
            return wantEoi ? i : 0;
        } else {
            i++; /* stuffed zero */
        }
    }
    return 0;
}

// The length field counts itself, so a 30-byte text is written with length 32. It has 16 bits, so
// len must not exceed 65533.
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
    // Each segment costs 4 bytes besides its text: pad 100 becomes one segment with 96 bytes of
    // text. A rest of 4 or less cannot hold a segment with text and is dropped, so the output may
    // fall up to 4 bytes short of pad.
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

int sim_jpeg_make_base(const SimPicture& pic, const std::vector<MiSimObject>& objects, SimJpegBase* base)
{
    if (pic.width < 8 || pic.height < 8 || pic.width > 8192 || pic.height > 8192) return -1;
    base->pic = pic;
    // The clamped quality is stored because sim_jpeg_make_frame encodes the band with
    // base->pic.quality. Band and stored rows share the quantization tables in the stored header,
    // so both must be encoded at the same quality.
    base->pic.quality = std::min(std::max(pic.quality, 1), 100);
    base->objects = objects;
    base->bandRows = band_rows_for(pic.width, pic.height);
    base->bytes.clear();
    if (base->bandRows == 0) return 0; /* encoded whole for every frame */

    std::vector<uint8_t> rgb((size_t)pic.width * pic.height * 3);
    // The band's rows are rendered and encoded as well, although a frame replaces them. They give
    // the header its full height and the later restart markers their right numbers.
    sim_render_scene(rgb.data(), pic, 0, pic.height, objects);
    // The look goes on before the layers, so brightness, contrast and saturation leave the
    // regions' colours alone.
    sim_apply_look(rgb.data(), (size_t)pic.width * pic.height, pic.look);
    sim_apply_layers(rgb.data(), pic, 0, pic.height);
    if (encode_rgb(rgb.data(), pic.width, pic.height, base->pic.quality, true, &base->bytes) != 0) return -1;
    if (!find_segments(base->bytes, &base->commentAt, &base->dataStart)) return -1;
    base->bandEnd = find_after_restart(base->bytes, base->dataStart, base->bandRows, false);
    return base->bandEnd ? 0 : -1;
}

// The window stays at its default of size 0, which the renderer takes as the whole sensor picture.
int sim_jpeg_make_base(int width, int height, int quality, bool night, const std::vector<MiSimObject>& objects,
                       SimJpegBase* base)
{
    SimPicture pic;
    pic.width = width;
    pic.height = height;
    pic.quality = quality;
    pic.look.mono = night;
    return sim_jpeg_make_base(pic, objects, base);
}

int sim_jpeg_make_frame(const SimJpegBase& base, int chn, uint32_t seq, uint64_t pts, size_t pad,
                        std::vector<uint8_t>* out)
{
    std::string stamp = sim_jpeg_stamp(chn, seq, pts);
    char text[96];
    snprintf(text, sizeof text, "CH=%d SEQ=%u PTS=%llu", chn, seq, (unsigned long long)pts);

    const SimPicture& pic = base.pic;
    if (base.bandRows == 0) {
        /* Small picture: render and encode it whole. */
        std::vector<uint8_t> rgb((size_t)pic.width * pic.height * 3);
        sim_render_scene(rgb.data(), pic, 0, pic.height, base.objects);
        sim_apply_look(rgb.data(), (size_t)pic.width * pic.height, pic.look);
        int rows = std::min(pic.height, 9 * sim_stamp_scale(pic.width));
        // Rendering the stamp first blacks out its rows, so it has to follow the scene and the
        // look. The layers come last and may cover it, as they do in the band path.
        sim_render_stamp(rgb.data(), pic.width, rows, text);
        sim_apply_layers(rgb.data(), pic, 0, pic.height);
        std::vector<uint8_t> whole;
        size_t commentAt = 0, dataStart = 0;
        if (encode_rgb(rgb.data(), pic.width, pic.height, pic.quality, false, &whole) != 0) return -1;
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
    std::vector<uint8_t> rgb((size_t)pic.width * bandPixels * 3);
    sim_render_stamp(rgb.data(), pic.width, bandPixels, text);
    // The full picture description is passed, not the band's height, so a region's port
    // coordinates scale as they do in the stored rows.
    sim_apply_layers(rgb.data(), pic, 0, bandPixels);
    std::vector<uint8_t> band;
    size_t bandComment = 0, bandData = 0;
    if (encode_rgb(rgb.data(), pic.width, bandPixels, pic.quality, true, &band) != 0) return -1;
    if (!find_segments(band, &bandComment, &bandData)) return -1;
    size_t bandEoi = find_after_restart(band, bandData, 0, true);
    if (!bandEoi) return -1;

    // out is touched only once encoding and parsing have succeeded, so a failed call leaves its
    // old content in place.
    out->clear();
    out->reserve(base.bytes.size() + band.size() + stamp.size() + pad + 16);
    out->insert(out->end(), base.bytes.begin(), base.bytes.begin() + (long)base.commentAt);
    append_comment(out, stamp.data(), stamp.size());
    append_pad(out, pad);
    // The tables and the frame size come from the stored header; the band's own header, with its
    // smaller height, is dropped.
    out->insert(out->end(), base.bytes.begin() + (long)base.commentAt, base.bytes.begin() + (long)base.dataStart);
    out->insert(out->end(), band.begin() + (long)bandData, band.begin() + (long)bandEoi);
    out->push_back(0xFF);
    // The band's last row ends at EOI without a marker, so the missing one is added here. Numbers
    // cycle through 0 to 7: with 3 band rows the band holds D0 and D1, this writes D2, and the
    // stored rows go on with D3.
    out->push_back((uint8_t)(0xD0 + (base.bandRows - 1) % 8));
    out->insert(out->end(), base.bytes.begin() + (long)base.bandEnd, base.bytes.end());
    return 0;
}
