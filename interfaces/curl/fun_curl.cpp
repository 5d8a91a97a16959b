/* HTTP transfers. No download runs yet. */
#include "fun_curl.h"

int fun_curl_check_task_over(void) { return 0; }
int fun_curl_check_download_status(void) { return UG_NONE; }
