/* Framing of the MCU serial link: encoder, resynchronising parser and type-listener dispatch.
 *
 * One instance is about 1 KiB (the transmit frame, the receive frame, the replay queue and 60 listener rows).
 * Receiving: bytes are parsed one at a time; a candidate frame that turns out bad (header checksum, length
 * above TF_MAX_PAYLOAD, data checksum) is dropped and every byte after its start byte is parsed again, so a
 * stray start byte in line noise never swallows the real frame behind it. Sending: one frame per claim of
 * the program's transmit lock, written with one TF_WriteImpl call. */
#include "TinyFrame.h"

#include <pthread.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

#include "av_codec.h"

#define TF_HEAD_SIZE 7 /* SOF, id, len (2), type (2), head checksum */
#define TF_FRAME_MAX (TF_HEAD_SIZE + TF_MAX_PAYLOAD + 1)

struct TinyFrame_ {
    TF_Peer peer;

    /* Transmit side; used only between TF_ClaimTx and TF_ReleaseTx. */
    uint8_t nextId; /* 0x00..0x7F */
    uint8_t tx[TF_FRAME_MAX];

    /* Receive side; used only by TF_Accept. */
    uint8_t rx[TF_FRAME_MAX]; /* the candidate frame from its start byte on */
    uint32_t rxLen;
    uint32_t rxNeed; /* whole frame length once the header is good, else 0 */
    uint64_t lastRxMs;
    uint8_t queue[TF_FRAME_MAX]; /* bytes still to parse: the rest of a dropped candidate */
    bool inAccept;

    /* Type listeners in registration order. */
    pthread_mutex_t listenerLock;
    TF_Listener_info listeners[TF_TYPE_LISTENERS];
    int listenerCount;
};

static uint64_t monotonic_ms(void)
{
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return (uint64_t)ts.tv_sec * 1000u + (uint64_t)ts.tv_nsec / 1000000u;
}

uint32_t TF_Encode(TF_ID id, TF_TYPE type, const uint8_t* data, TF_LEN len, uint8_t* out)
{
    if (!out || len > TF_MAX_PAYLOAD || (len > 0 && !data)) return 0;
    out[0] = TF_SOF_BYTE;
    out[1] = id;
    out[2] = (uint8_t)(len >> 8);
    out[3] = (uint8_t)len;
    out[4] = (uint8_t)(type >> 8);
    out[5] = (uint8_t)type;
    out[6] = av_crc8(out, 6);
    if (len == 0) return TF_HEAD_SIZE;
    memcpy(out + TF_HEAD_SIZE, data, len);
    out[TF_HEAD_SIZE + len] = av_crc8(data, len);
    return TF_HEAD_SIZE + len + 1u;
}

TinyFrame* TF_Init(TF_Peer peer)
{
    if (peer != TF_SLAVE && peer != TF_MASTER) return nullptr;
    TinyFrame* tf = (TinyFrame*)calloc(1, sizeof(TinyFrame));
    if (!tf) return nullptr;
    if (pthread_mutex_init(&tf->listenerLock, nullptr) != 0) {
        free(tf);
        return nullptr;
    }
    tf->peer = peer;
    return tf;
}

void TF_DeInit(TinyFrame* tf)
{
    if (!tf) return;
    pthread_mutex_destroy(&tf->listenerLock);
    free(tf);
}

bool TF_SendSimple(TinyFrame* tf, TF_TYPE type, const uint8_t* data, TF_LEN len)
{
    if (!tf || len > TF_MAX_PAYLOAD || (len > 0 && !data)) return false;
    if (!TF_ClaimTx(tf)) return false;
    TF_ID id = (TF_ID)(tf->peer == TF_MASTER ? (0x80u | tf->nextId) : tf->nextId);
    tf->nextId = (uint8_t)((tf->nextId + 1u) & 0x7Fu);
    uint32_t n = TF_Encode(id, type, data, len, tf->tx);
    TF_WriteImpl(tf, tf->tx, n);
    TF_ReleaseTx(tf);
    return true;
}

bool TF_AddListeners(TinyFrame* tf, const TF_Listener_info* rows, int count)
{
    if (!tf || count < 0 || (count > 0 && !rows)) return false;
    for (int i = 0; i < count; i++)
        if (!rows[i].fn) return false;
    pthread_mutex_lock(&tf->listenerLock);
    bool fits = count <= TF_TYPE_LISTENERS - tf->listenerCount;
    if (fits) {
        memcpy(&tf->listeners[tf->listenerCount], rows, (size_t)count * sizeof(*rows));
        tf->listenerCount += count;
    }
    pthread_mutex_unlock(&tf->listenerLock);
    return fits;
}

bool TF_RemoveListeners(TinyFrame* tf, const TF_Listener_info* rows, int count)
{
    if (!tf || count < 0 || (count > 0 && !rows)) return false;
    bool all = true;
    pthread_mutex_lock(&tf->listenerLock);
    for (int r = 0; r < count; r++) {
        int i = 0;
        while (i < tf->listenerCount &&
               !(tf->listeners[i].req == rows[r].req && tf->listeners[i].fn == rows[r].fn))
            i++;
        if (i == tf->listenerCount) {
            all = false;
            continue;
        }
        memmove(&tf->listeners[i], &tf->listeners[i + 1],
                (size_t)(tf->listenerCount - i - 1) * sizeof(tf->listeners[0]));
        tf->listenerCount--;
    }
    pthread_mutex_unlock(&tf->listenerLock);
    return all;
}

/* Offers the frame in tf->rx to the listeners of its type. No lock is held while a listener runs:
 * listeners send from here, and the rows are a copy taken under the lock. */
static void dispatch(TinyFrame* tf)
{
    TF_Msg msg;
    memset(&msg, 0, sizeof(msg));
    msg.frame_id = tf->rx[1];
    msg.is_response = false;
    msg.len = (TF_LEN)((tf->rx[2] << 8) | tf->rx[3]);
    msg.type = (TF_TYPE)((tf->rx[4] << 8) | tf->rx[5]);
    msg.data = tf->rx + TF_HEAD_SIZE;

    TF_Listener fns[TF_TYPE_LISTENERS];
    int n = 0;
    pthread_mutex_lock(&tf->listenerLock);
    for (int i = 0; i < tf->listenerCount; i++)
        if ((TF_TYPE)tf->listeners[i].req == msg.type) fns[n++] = tf->listeners[i].fn;
    pthread_mutex_unlock(&tf->listenerLock);

    for (int i = 0; i < n; i++)
        if (fns[i](tf, &msg) != TF_NEXT) break;
}

/* Parses one byte. False when the candidate frame in tf->rx (this byte included) is to be dropped. */
static bool parse_byte(TinyFrame* tf, uint8_t b)
{
    if (tf->rxLen == 0) {
        if (b == TF_SOF_BYTE) tf->rx[tf->rxLen++] = b;
        return true;
    }
    tf->rx[tf->rxLen++] = b;
    if (tf->rxLen < TF_HEAD_SIZE) return true;
    if (tf->rxLen == TF_HEAD_SIZE) {
        uint32_t len = ((uint32_t)tf->rx[2] << 8) | tf->rx[3];
        if (av_crc8(tf->rx, 6) != tf->rx[6] || len > TF_MAX_PAYLOAD) return false;
        if (len > 0) {
            tf->rxNeed = TF_HEAD_SIZE + len + 1;
            return true;
        }
    } else if (tf->rxLen < tf->rxNeed) {
        return true;
    } else if (av_crc8(tf->rx + TF_HEAD_SIZE, (int)(tf->rxNeed - TF_HEAD_SIZE - 1)) != tf->rx[tf->rxNeed - 1]) {
        return false;
    }
    dispatch(tf);
    tf->rxLen = 0;
    tf->rxNeed = 0;
    return true;
}

/* Parses tf->queue[0..tail); after each dropped candidate, the bytes that followed its start byte are
 * put back in front of the rest. Each byte parsed moves from the queue into rx, so queued and candidate
 * bytes together never exceed one frame. */
static void drain(TinyFrame* tf, uint32_t tail)
{
    uint32_t head = 0;
    while (head < tail) {
        if (parse_byte(tf, tf->queue[head++])) continue;
        uint32_t back = tf->rxLen - 1, rest = tail - head;
        memmove(tf->queue + back, tf->queue + head, rest);
        memcpy(tf->queue, tf->rx + 1, back);
        head = 0;
        tail = back + rest;
        tf->rxLen = 0;
        tf->rxNeed = 0;
    }
}

void TF_Accept(TinyFrame* tf, const uint8_t* bytes, uint32_t count)
{
    if (!tf || !bytes || count == 0 || tf->inAccept) return; /* listeners must not feed their own instance */
    tf->inAccept = true;
    uint64_t now = monotonic_ms();
    if (tf->rxLen > 0 && now - tf->lastRxMs > TF_PARSER_TIMEOUT_MS) {
        /* The rest of that frame never came: drop it, and look again at what followed its start byte. */
        uint32_t back = tf->rxLen - 1;
        memcpy(tf->queue, tf->rx + 1, back);
        tf->rxLen = 0;
        tf->rxNeed = 0;
        drain(tf, back);
    }
    tf->lastRxMs = now;
    for (uint32_t i = 0; i < count; i++) {
        tf->queue[0] = bytes[i];
        drain(tf, 1);
    }
    tf->inAccept = false;
}

size_t tf_copy_payload(void* record, size_t recordSize, const TF_Msg* msg)
{
    if (!record || recordSize == 0) return 0;
    memset(record, 0, recordSize);
    if (!msg || !msg->data) return 0;
    size_t n = msg->len < recordSize ? msg->len : recordSize;
    memcpy(record, msg->data, n);
    return n;
}

#define TF_NAME(x) {x, #x}
static const struct {
    int type;
    const char* name;
} s_reqNames[] = {
    TF_NAME(TF_REQ_ANY), TF_NAME(TF_REQ_SOC_POWER_ON), TF_NAME(TF_REQ_SOC_POWER_OFF),
    TF_NAME(TF_REQ_SOC_POWER_OFF_READY), TF_NAME(TF_REQ_MCU_UPDATE), TF_NAME(TF_REQ_MCU_VERSION),
    TF_NAME(TF_REQ_RADAR), TF_NAME(TF_REQ_SWITCH_MODE), TF_NAME(TF_REQ_PUSH), TF_NAME(TF_REQ_UPGRADE),
    TF_NAME(TF_REQ_UPGRADE_READY), TF_NAME(TF_REQ_REBOOT_READY), TF_NAME(TF_REQ_RESET_READY),
    TF_NAME(TF_REQ_CONFIG_MODE), TF_NAME(TF_REQ_BOOT_OVER), TF_NAME(TF_REQ_CONFIG_OVER),
    TF_NAME(TF_REQ_SET_CAPTURE_CONFIG), TF_NAME(TF_REQ_SET_DAY_NIGHT_CONFIG), TF_NAME(TF_REQ_GET_CAPTURE_CONFIG),
    TF_NAME(TF_REQ_GET_DAY_NIGHT_CONFIG), TF_NAME(TF_REQ_BATTERY), TF_NAME(TF_REQ_LIGHT_ADC),
    TF_NAME(TF_REQ_HARDWARE_RESET), TF_NAME(TF_REQ_DAY_NIGHT_MODE), TF_NAME(TF_REQ_G4_STATE),
    TF_NAME(TF_REQ_SYNC_GPS), TF_NAME(TF_REQ_SYNC_TIME), TF_NAME(TF_REQ_SET_TIME), TF_NAME(TF_REQ_GET_TIME),
    TF_NAME(TF_REQ_LOW_POWER), TF_NAME(TF_REQ_OUT_LOW_POWER), TF_NAME(TF_REQ_CONNECT_TYPEC),
    TF_NAME(TF_REQ_DISCONNECT_TYPEC), TF_NAME(TF_REQ_G4_WAKEUP_CALL), TF_NAME(TF_REQ_G4_WAKEUP_MQTT),
    TF_NAME(TF_REQ_SAVE_PICTURE), TF_NAME(TF_REQ_GREEN_LED_BLINK), TF_NAME(TF_REQ_KEEP_HEARTBEAT),
    TF_NAME(TF_REQ_RADAR_STATE), TF_NAME(TF_REQ_LED_CTRL), TF_NAME(TF_REQ_SELF_CHECK),
    TF_NAME(TF_REQ_SYSTEM_INFO), TF_NAME(TF_REQ_GPS_POWER_ON), TF_NAME(TF_REQ_G4_HEART_BEAT),
    TF_NAME(TF_REQ_SOC_DEBUG), TF_NAME(TF_REQ_RADAR_ENABLE), TF_NAME(TF_REQ_G4_WAKEUP_SET),
    TF_NAME(TF_REQ_TRIGGER_TASK), TF_NAME(TF_REQ_MCU_INFO), TF_NAME(TF_REQ_INTERVAL_PUSH),
    TF_NAME(TF_REQ_SOC_WAKEUP_MQTT), TF_NAME(TF_REQ_UPDATE_TIME), TF_NAME(TF_REQ_DAY_NIGHT_TASK),
    TF_NAME(TF_REQ_TRIGGER_STATUS), TF_NAME(TF_REQ_HW_INFO), TF_NAME(TF_REQ_TEST_HEAT),
    TF_NAME(TF_REQ_DEV_RUN_STATUS), TF_NAME(TF_REQ_MCU_LOG), TF_NAME(TF_REQ_DEV_DEBUG),
    TF_NAME(TF_REQ_RADAR_TARGET_INFO), TF_NAME(TF_REQ_HEARTBEAT_TIMEOUT), TF_NAME(TF_REQ_GET_SYS_CONFIG),
    TF_NAME(TF_REQ_SET_SYS_CONFIG), TF_NAME(TF_REQ_SET_GPS_RETRY_CONFIG),
};
#undef TF_NAME
static_assert(sizeof(s_reqNames) / sizeof(s_reqNames[0]) == TF_REQ_MAX, "one name per message type");

const char* tf_req_name(int type)
{
    for (const auto& row : s_reqNames)
        if (row.type == type) return row.name;
    return "TF_REQ_UNKNOWN";
}
