/* Picture stamp library: draws one line of text into the top-left corner of a JPEG picture and encodes the
 * picture again, with its size, its chroma subsampling and a quality matching the input's tables. */
#pragma once

/* A stamped picture: outBuff holds outSize bytes of JPEG. */
typedef struct {
    unsigned long outSize;
    unsigned char* outBuff;
} OSD_IMGET_T;

/* Stamps text (terminated UTF-8, one line; at most 1024 bytes are used) into the JPEG inBuff of inSize bytes
 * and writes the new JPEG into outBuff, which must hold 2 * inSize bytes. Nothing is ever written past those
 * bytes, and nothing at all unless the whole picture fits.
 *
 * 0: outBuff holds a complete JPEG of osdImage->outSize bytes (1 to 2 * inSize). osdImage->outBuff is not
 * touched. The comment segments of the input are kept, and a comment "OSD:" followed by the text is added.
 * -1: no stamp and osdImage->outSize is 0: a missing argument, an empty text, a picture that does not decode
 * cleanly (or is not YCbCr or greyscale), no font, or a stamped picture larger than 2 * inSize. The console
 * line says which. Safe to call from several threads at once. */
int osd_render(const unsigned char* inBuff, unsigned long inSize, const char* text, unsigned char* outBuff,
               OSD_IMGET_T* osdImage);
