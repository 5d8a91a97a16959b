/* Detector library: finds objects in the scaled detection picture and reports, through the callback given
 * to dla_init, each object whose confidence reaches the threshold with the region that holds it (-1 for
 * none) and the presentation time of the picture it was found in. The callback may come on the library's
 * own thread; after dla_uninit returns it does not come any more. */
#pragma once

typedef void (*DLA_CALLBACK)(int roi_id, char* obj_name, unsigned long long pts);

typedef struct {
    float x;
    float y;
} Point;

typedef struct {
    Point left_top;
    Point right_top;
    Point left_bottom;
    Point right_bottom;
} QuadRect;

typedef struct {
    int id;
    bool isUsed;
    QuadRect quadRect;
} RoiInfo;

int dla_init(DLA_CALLBACK callback, float threshold);
/* Two regions; a region is looked at only when isUsed. */
int dla_roi_config(RoiInfo roi[2]);
/* One picture: its first plane's address, the plane's size in bytes and its time. Non-zero on failure. */
int dla_detect(void* address, unsigned int size, unsigned long long pts);
int dla_uninit(void);
int dla_debug_enable(int enable);
