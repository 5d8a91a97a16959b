/* Picture stamp service: forms the stamp text from the image settings and has the library draw it. The
 * stamped copy needs twice the input's bytes while it is made. */
#include "fun_osd.h"

#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "av_log.h"
#include "av_time.h"
#include "fun_ini.h"

int fun_osd_build_text(unsigned int time, int showTime, int showDevice, const char* name, char* out, int size)
{
    if (!out || size <= 0) return 0;
    out[0] = '\0';
    int len = 0;
    if (showTime) {
        char date[32] = "";
        av_time_to_string_date(time, date, (int)sizeof(date));
        snprintf(out, (size_t)size, "%s  ", date);
        len = (int)strlen(out);
    }
    if (showDevice && name && len < size - 1) {
        snprintf(out + len, (size_t)(size - len), "%s", name);
        len = (int)strlen(out);
    }
    return len;
}

/* The stamp text of the current settings; its length. */
static int osd_convert_text(unsigned int time, char* osdText, int size)
{
    return fun_osd_build_text(time, fun_ini_show_osd_time(), fun_ini_show_osd_device(), fun_ini_get_device_name(),
                              osdText, size);
}

int fun_osd_convert_image(const unsigned char* inBuff, unsigned long inSize, unsigned int time,
                          OSD_IMGET_T* osdImage)
{
    if (!osdImage) return -1;
    if (fun_ini_is_image_crop()) return -1;
    char osdText[OSD_TEXT_SIZE];
    if (osd_convert_text(time, osdText, (int)sizeof(osdText)) <= 0) return -1;
    if (!inBuff || inSize == 0 || inSize > ULONG_MAX / 2) return -1;

    unsigned long room = 2 * inSize;
    unsigned char* outBuff = (unsigned char*)calloc(1, room);
    if (!outBuff) {
        log_error("osdImage->outBuff av_mem_calloc failed");
        return -1;
    }
    osdImage->outBuff = outBuff;
    osdImage->outSize = 0;
    int ret = osd_render(inBuff, inSize, osdText, outBuff, osdImage);
    /* Only a complete picture within the buffer counts; anything else leaves the caller the original. */
    if (ret != 0 || osdImage->outSize == 0 || osdImage->outSize > room) {
        log_warn("osd render failed(%d), size %lu", ret, osdImage->outSize);
        fun_osd_free_image(osdImage);
        return -1;
    }
    return 0;
}

int fun_osd_free_image(OSD_IMGET_T* osdImage)
{
    if (!osdImage) return 0;
    free(osdImage->outBuff);
    osdImage->outBuff = nullptr;
    osdImage->outSize = 0;
    return 0;
}
