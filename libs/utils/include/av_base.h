/* Base types and result codes of the platform utility library. */
#pragma once

#include <stddef.h>
#include <stdint.h>

typedef int8_t AV_S8;
typedef uint8_t AV_U8;
typedef int16_t AV_S16;
typedef uint16_t AV_U16;
typedef int32_t AV_S32;
typedef uint32_t AV_U32;
typedef int64_t AV_S64;
typedef uint64_t AV_U64;
typedef float AV_FLOAT;
typedef double AV_DOUBLE;

typedef enum { AV_FALSE = 0, AV_TRUE = 1 } AV_BOOL;

/* Results: 0 success, negative failure. */
enum {
    AV_SUCCESS = 0,
    AV_FAILURE = -1,
    AV_ERR_NO_MEMORY = -2,
    AV_ERR_INVALID_PARAM = -3,
    AV_ERR_NOT_INIT = -4,
    AV_ERR_BUSY = -5,
    AV_ERR_NOT_FOUND = -6,
    AV_ERR_TIMEOUT = -7,
    AV_ERR_BAD_FD = -18,
};

/* Picture coordinates run from 0 to 1. */
typedef struct {
    AV_FLOAT x;
    AV_FLOAT y;
} AV_POINT;

typedef struct {
    AV_POINT leftTop;
    AV_POINT rightTop;
    AV_POINT rightBottom;
    AV_POINT leftBottom;
} AV_QUAD;

#define AV_ARRAY_SIZE(a) (sizeof(a) / sizeof((a)[0]))
