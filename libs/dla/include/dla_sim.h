/* The host detector: what it was asked, for tests. Its behaviour is set through the media controls
 * ("set NAME VALUE", mi_sim.h):
 *   dla.delay_ms   report each find this many milliseconds after the picture was given (0: at once, inside
 *                  dla_detect)
 *   dla.fail       the next N dla_detect calls fail
 *   dla.roi        report every find in this region (-1: in none) instead of the one that holds it
 *   dla.long_name  1: report every object under a 40-character name
 * The state also appears as "dla" in the media state dump. */
#pragma once

#include "dla.h"

typedef struct {
    int initCount;
    int uninitCount;
    int running;              /* between dla_init and dla_uninit */
    float threshold;          /* the last one given to dla_init */
    RoiInfo roi[2];           /* the last regions given */
    int debug;
    unsigned long long detectCount;
    unsigned long long lastPts; /* of the last dla_detect */
    unsigned long long reported; /* callbacks made */
} DlaSimState;

void dla_sim_get_state(DlaSimState* state);
