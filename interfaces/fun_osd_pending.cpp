/* Weak stand-ins for settings readers the configuration store does not define yet; the store's own
 * definitions take their place at link time. Each reads its section through the section getter, so each
 * answers 0 (or "") while the store is closed. */
#include "fun_ini.h"

#include <string.h>

__attribute__((weak)) int fun_ini_is_image_crop(void)
{
    CaptureInfo capture;
    return fun_ini_get_capture(&capture) == 0 && capture.imageType == IMAGE_CROP ? 1 : 0;
}

__attribute__((weak)) int fun_ini_show_osd_time(void)
{
    ImageInfo image;
    return fun_ini_get_image(&image) == 0 ? image.showTimestamp : 0;
}

__attribute__((weak)) int fun_ini_show_osd_device(void)
{
    ImageInfo image;
    return fun_ini_get_image(&image) == 0 ? image.showDeviceName : 0;
}

/* A copy per thread: the pointer stays good until the same thread asks again. */
__attribute__((weak)) const char* fun_ini_get_device_name(void)
{
    static thread_local char name[sizeof(((SysInfo*)nullptr)->deviceName)];
    SysInfo sys;
    if (fun_ini_get_sys(&sys) == 0) {
        memcpy(name, sys.deviceName, sizeof(name));
        name[sizeof(name) - 1] = '\0';
    } else {
        name[0] = '\0';
    }
    return name;
}
