/* Services the picture store calls that are not built yet. Each has a weak stand-in in
 * fun_storage_pending.cpp that logs once and returns a neutral value; the service's own definition, once
 * linked, takes its place. Remove this file when every service below exists. */
#pragma once

#include "fun_iav.h"

/* Image pipeline: the day/night mode in force. */
DayNightMode fun_iav_get_daynight_mode(void);
