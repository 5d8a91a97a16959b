/* The whole utility library. */
#pragma once

#include "av_base.h"
#include "av_codec.h"
#include "av_dlist.h"
#include "av_log.h"
#include "av_mem.h"
#include "av_system.h"
#include "av_thread.h"
#include "av_time.h"
#include "av_wake.h"
