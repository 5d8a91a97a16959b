/* Picture stamp: the capture time and the device name, as the image settings choose, drawn into a JPEG by
 * the picture stamp library. Callers zero the OSD_IMGET_T record, use the stamped copy only when the call
 * answered 0, and give the record back with fun_osd_free_image on every path. */
#pragma once

#include "osd.h" /* OSD_IMGET_T */

/* Room of the stamp text, terminator included. */
#define OSD_TEXT_SIZE 256

/* Stamps the JPEG inBuff of inSize bytes taken at time (seconds since 1970). 0: osdImage holds a complete
 * JPEG of outSize bytes (1 to 2 * inSize) from the system allocator. -1: no stamp and no buffer handed
 * back (a zeroed record stays zeroed): the image crop setting is on, both stamp settings are off, the
 * buffer could not be allocated, or the library did not stamp. */
int fun_osd_convert_image(const unsigned char* inBuff, unsigned long inSize, unsigned int time,
                          OSD_IMGET_T* osdImage);
/* Frees outBuff when there is one and clears the record; 0. */
int fun_osd_free_image(OSD_IMGET_T* osdImage);

/* The stamp text from the given settings: the date text and two spaces when showTime, then the device name
 * when showDevice, cut to size - 1 bytes. The text's length; 0 means no stamp. */
int fun_osd_build_text(unsigned int time, int showTime, int showDevice, const char* name, char* out, int size);
