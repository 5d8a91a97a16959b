/* HTTP transfers. */
#pragma once

/* Result of the last download. */
typedef enum { UG_NONE = 0, UG_SUCC = 1, UG_NOT_READY = 2, UG_CURL_ERR = 3, UG_THREAD_ERR = 4 } UPGRADE_STATUS_E;

/* Joins download threads that have finished. */
int fun_curl_check_task_over(void);
/* UG_NOT_READY while a download runs, else the result of the last one (UG_NONE when none ran). */
int fun_curl_check_download_status(void);
