/* HTTP transfers. No download runs yet. */
#include "fun_curl.h"

int fun_curl_check_task_over(void) { return 0; }
