/* Inside the host framework: the SD card service's side of its event thread. */
#pragma once

#include "sd_service.h"

/* Service record of the host board. */
extern const ISdDriverService g_hdfSdService;

/* Looks at the simulated card once: the next event to send (SD_EVENT_INSERTED or SD_EVENT_REMOVED), or 0
 * when nothing changed. A card that disappears is unmounted before its removal event is reported. */
int sd_host_next_event(void);
