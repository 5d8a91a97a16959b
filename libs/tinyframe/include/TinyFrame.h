/* Framing of the MCU serial link.
 *
 * Wire format of one frame:
 *   SOF 0x01 | id u8 | len u16 BE | type u16 BE | head checksum u8 (over SOF..type)
 *   then, only when len > 0: payload (len <= TF_MAX_PAYLOAD) | data checksum u8 (over the payload)
 * Both checksums are CRC-8/MAXIM. Frames from the master (the MCU) have bit 7 of the id set.
 * Payload records themselves are little-endian (TF_Config.h). */
#pragma once

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#include "TF_Config.h"

typedef uint8_t TF_ID;
typedef uint16_t TF_LEN;
typedef uint16_t TF_TYPE;
typedef uint8_t TF_CKSUM;
typedef uint8_t TF_COUNT;

#define TF_SOF_BYTE 0x01
#define TF_MAX_PAYLOAD 256
#define TF_ID_LISTENERS 20
#define TF_TYPE_LISTENERS 60
#define TF_GENERIC_LISTENERS 20
/* A partial frame is dropped when its bytes are further apart than this. */
#define TF_PARSER_TIMEOUT_MS 100

typedef enum { TF_SLAVE = 0, TF_MASTER = 1 } TF_Peer;

typedef enum { TF_NEXT = 0, TF_STAY = 1, TF_RENEW = 2, TF_CLOSE = 3 } TF_Result;

typedef struct TinyFrame_ TinyFrame;

typedef struct {
    TF_ID frame_id;
    bool is_response;
    TF_TYPE type;
    const uint8_t* data; /* valid only during the listener call */
    TF_LEN len;
    void* userdata;
    void* userdata2;
} TF_Msg;

typedef TF_Result (*TF_Listener)(TinyFrame* tf, TF_Msg* msg);

typedef struct {
    TF_REQ_E req;
    TF_Listener fn;
} TF_Listener_info;

TinyFrame* TF_Init(TF_Peer peer);
void TF_DeInit(TinyFrame* tf);
/* Feeds received bytes; each complete valid frame is dispatched before the call returns. */
void TF_Accept(TinyFrame* tf, const uint8_t* bytes, uint32_t count);
/* One frame; false when len is above TF_MAX_PAYLOAD or the transmit lock could not be had. */
bool TF_SendSimple(TinyFrame* tf, TF_TYPE type, const uint8_t* data, TF_LEN len);
bool TF_AddListeners(TinyFrame* tf, const TF_Listener_info* rows, int count);
bool TF_RemoveListeners(TinyFrame* tf, const TF_Listener_info* rows, int count);

/* Encodes one frame into out (at least TF_MAX_PAYLOAD + 8 bytes); its length, 0 when len is too large. */
uint32_t TF_Encode(TF_ID id, TF_TYPE type, const uint8_t* data, TF_LEN len, uint8_t* out);

/* Zeroes the record, then copies min(msg->len, recordSize) payload bytes into it; the bytes copied.
 * Handlers read payloads only through this, so a short frame is never read past its end. */
size_t tf_copy_payload(void* record, size_t recordSize, const TF_Msg* msg);

/* Hooks the program supplies. */
#ifdef __cplusplus
extern "C" {
#endif
void TF_WriteImpl(TinyFrame* tf, const uint8_t* buffer, uint32_t length);
bool TF_ClaimTx(TinyFrame* tf);
void TF_ReleaseTx(TinyFrame* tf);
#ifdef __cplusplus
}
#endif
