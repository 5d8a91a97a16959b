/* HTTP transfers. */
#pragma once

/* Joins download threads that have finished. */
int fun_curl_check_task_over(void);
