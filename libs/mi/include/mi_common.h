/* Media SDK: base types, module ids and result codes shared by the MI_SYS and MI_VENC calls. Every call
 * answers MI_SUCCESS (0) or one of the MI_ERR_* codes below, except MI_VENC_GetFd (a descriptor or a
 * negative value). */
#pragma once

#include <stdint.h>

typedef int8_t MI_S8;
typedef uint8_t MI_U8;
typedef int16_t MI_S16;
typedef uint16_t MI_U16;
typedef int32_t MI_S32;
typedef uint32_t MI_U32;
typedef int64_t MI_S64;
typedef uint64_t MI_U64;
typedef uint64_t MI_PHY;
typedef uint8_t MI_BOOL;

#define MI_SUCCESS 0

/* Failure codes (printed by callers with %#x). */
#define MI_ERR_ILLEGAL_PARAM ((MI_S32)0xA0000003)
#define MI_ERR_NULL_PTR ((MI_S32)0xA0000006)
#define MI_ERR_UNEXIST ((MI_S32)0xA0000005)
#define MI_ERR_NOT_PERM ((MI_S32)0xA0000009)
#define MI_ERR_BUF_EMPTY ((MI_S32)0xA000000E)
#define MI_ERR_BUSY ((MI_S32)0xA0000012)
#define MI_ERR_FAILED ((MI_S32)0xA0000020)

typedef enum {
    E_MI_MODULE_ID_DIVP = 12, /* the scaler that delivers the detection picture */
} MI_ModuleId_e;
