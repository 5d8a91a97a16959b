/* SNTP client. */
#pragma once

int fun_ntp_update(void);
