/* SNTP client. Not built yet: no update is made. */
#include "fun_ntp.h"

#include "av_log.h"

int fun_ntp_update(void)
{
    log_once(LOG_WARN, "[NTP]---> SNTP client not built");
    return -1;
}
