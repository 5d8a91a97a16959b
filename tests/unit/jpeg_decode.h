// Test helper: a JPEG decoded to RGB with libjpeg-turbo, without smoothing across MCU rows (rows compare
// exactly), with the decoder's warning count.
#pragma once

#include <setjmp.h>
#include <stddef.h>
#include <stdint.h>
#include <stdio.h>

#include <vector>

#include <jpeglib.h>

// Decodes an in-memory JPEG into packed RGB rows, three bytes a pixel. decode_jpeg passes its
// result to decode_into, which sets ok last. A fatal libjpeg error jumps back there and leaves ok
// false, so check ok before using the pixels.
struct DecodedJpeg {
    bool ok = false;
    int warnings = 0;
    int width = 0, height = 0;
    std::vector<uint8_t> rgb;
    const uint8_t* at(int x, int y) const { return &rgb[((size_t)y * width + x) * 3]; }
};

namespace jpeg_decode_detail {

struct ErrJump {
    jpeg_error_mgr mgr;
    jmp_buf jump;
};

// The cast holds because mgr is the first member of ErrJump. libjpeg requires that error_exit
// never returns, hence the jump.
inline void on_error(j_common_ptr c) { longjmp(((ErrJump*)c->err)->jump, 1); }
// Silences the text only; libjpeg still counts warnings in num_warnings.
inline void on_message(j_common_ptr) {}

/* Only plain data lives across setjmp. */
inline void decode_into(const uint8_t* data, size_t size, DecodedJpeg* out)
{
    jpeg_decompress_struct d;
    ErrJump err;
    d.err = jpeg_std_error(&err.mgr);
    err.mgr.error_exit = on_error;
    err.mgr.output_message = on_message;
    if (setjmp(err.jump)) {
        jpeg_destroy_decompress(&d);
        out->ok = false;
        return;
    }
    jpeg_create_decompress(&d);
    jpeg_mem_src(&d, data, (unsigned long)size);
    jpeg_read_header(&d, TRUE);
    d.out_color_space = JCS_RGB;
    d.do_fancy_upsampling = FALSE;
    jpeg_start_decompress(&d);
    out->width = (int)d.output_width;
    out->height = (int)d.output_height;
    // Sized before the loop because libjpeg writes each row straight into this buffer: at width
    // 160, row 2 starts at byte 960.
    out->rgb.resize((size_t)out->width * out->height * 3);
    while (d.output_scanline < d.output_height) {
        JSAMPROW row = out->rgb.data() + (size_t)d.output_scanline * out->width * 3;
        jpeg_read_scanlines(&d, &row, 1);
    }
    jpeg_finish_decompress(&d);
    out->warnings = (int)err.mgr.num_warnings;
    jpeg_destroy_decompress(&d);
    out->ok = true;
}

}  // namespace jpeg_decode_detail

inline DecodedJpeg decode_jpeg(const std::vector<uint8_t>& jpeg)
{
    DecodedJpeg out;
    jpeg_decode_detail::decode_into(jpeg.data(), jpeg.size(), &out);
    return out;
}
