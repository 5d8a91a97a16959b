/* Records and codes of the radio layer, shared by the layer and its callers. */
#pragma once

#ifdef __cplusplus
extern "C" {
#endif

/* Results of the operations: 0 (or a value) on success, negative on failure. */
enum {
    RIL_OK = 0,
    RIL_ERR_GENERIC = -1,     /* the modem answered ERROR, or an answer could not be read */
    RIL_ERR_TIMEOUT = -2,     /* no final answer within the command's time */
    RIL_ERR_NO_PORT = -3,     /* the AT port is gone (modem restarting) */
    RIL_ERR_NOT_RUNNING = -4, /* not initialised, or after ril_uninit */
    RIL_ERR_INVALID = -5,     /* a refused argument: nothing was sent */
    RIL_ERR_CME = -6,         /* the modem answered +CME ERROR (the code is in the layer's log) */
};

/* Kinds of report handed to the response callback. Values below 39 are answers; none is reported. */
typedef enum {
    RIL_URC_RESP_TYPE_MODEM_RESET = 39,
    RIL_URC_RESP_TYPE_CFUN_OFF = 40,
    RIL_URC_RESP_TYPE_CPIN_STATE_CHANGED = 41,
    RIL_URC_RESP_TYPE_CPIN_REQUIRED = 42,
    RIL_URC_RESP_TYPE_CPUK_REQUIRED = 43,
    RIL_URC_RESP_TYPE_CPIN_READY = 44,
    RIL_URC_RESP_TYPE_CPIN_NOT_READY = 45,
    RIL_URC_RESP_TYPE_PIN_INCORRECT = 46,
    RIL_URC_RESP_TYPE_NETWORK_REGISTERED = 47,
    RIL_URC_RESP_TYPE_NETWORK_DEREGISTERED = 48,
    RIL_URC_RESP_TYPE_MQTT_CONN_STATE_CHANGE = 49,
    RIL_URC_RESP_TYPE_MQTT_OPEN_NETWORK_RESULT = 50,
    RIL_URC_RESP_TYPE_MQTT_CLOSE_NETWORK_RESULT = 51,
    RIL_URC_RESP_TYPE_MQTT_RECV_MSG = 52,
    RIL_URC_RESP_TYPE_MQTT_CONN_RESULT = 53,
    RIL_URC_RESP_TYPE_MQTT_SUBSCRIBE_RESULT = 54,
    RIL_URC_RESP_TYPE_TCP_CLIENT_CONNECT_REQ = 55,
    RIL_URC_RESP_TYPE_TCP_SOCKET_CREATE_FAILED = 56,
    RIL_URC_RESP_TYPE_TCP_CLIENT_DISCONNECT_REQ = 57,
    RIL_URC_RESP_TYPE_SMS_RECV_MSG = 58,
    RIL_URC_RESP_TYPE_CALL_STATE_CHANGE = 59,
} RilResponseType;

#define RIL_RESULT_BUF_SIZE 8192

/* One report: its kind, a code that depends on the kind (the call state for CALL_STATE_CHANGE, the result
 * of the MQTT reports) and the modem's line that caused it. */
typedef struct {
    RilResponseType type;
    int resultCode;
    char resultBuf[RIL_RESULT_BUF_SIZE];
    int resultStrLen;
} RilResponseInfo;

typedef enum { APN_IP_TYPE_IPV4 = 1, APN_IP_TYPE_IPV6 = 2, APN_IP_TYPE_IPV4V6 = 3 } ApnIpType;
typedef enum {
    APN_AUTH_TYPE_NONE = 0,
    APN_AUTH_TYPE_PAP = 1,
    APN_AUTH_TYPE_CHAP = 2,
    APN_AUTH_TYPE_PAP_OR_CHAP = 3,
} ApnAuthType;

typedef struct {
    char apn_name[256];
    ApnIpType apn_type;
    char user_name[256];
    char passwd[256];
    ApnAuthType auth_type;
} ApnInfo;

typedef enum {
    SIM_STATE_REMOVED = 0,
    SIM_STATE_INSERTED = 1,
    SIM_STATE_UNKNOWN = 2,
    SIM_STATE_CPIN_SIM_NOT_READY = 3,
    SIM_STATE_CPIN_SIM_READY = 4,
    SIM_STATE_CPIN_SIM_NOT_INSERTED = 5,
    SIM_STATE_CPIN_SIM_PIN = 6,
    SIM_STATE_CPIN_SIM_PUK = 7,
    SIM_STATE_CPIN_SIM_FAILURE = 8,
    SIM_STATE_CPIN_SIM_BUSY = 9,
    SIM_STATE_CPIN_SIM_WRONG = 10,
    SIM_STATE_CPIN_INCORRECT_PASSWD = 11,
    SIM_STATE_CPIN_OTHER = 12,
} RilSimState;

typedef enum {
    RIL_RAT_GSM = 0,
    RIL_RAT_WCDMA = 1,
    RIL_RAT_LTE = 2,
    RIL_RAT_CDMA = 3,
    RIL_RAT_HDR = 4,
    RIL_RAT_TDSCDMA = 5,
    RIL_RAT_5G_SA = 6,
    RIL_RAT_5G_NSA = 7,
    RIL_RAT_UNKNOWN = 255,
} RilRat;

typedef struct {
    int mcc;
    int mnc;
    int lac; /* the tracking area code on LTE */
    unsigned int cellId;
} RilCellBasicInfo;

typedef struct {
    int pcid;
    int earfcn;
    int freq_band_ind;
    int ul_bandwidth;
    int dl_bandwidth;
    int tac;
    int rsrp;
    int rsrq;
    int rssi;
    int sinr;
    int srxlev;
} RilLteCellInfo;

typedef struct {
    RilRat ratType;
    RilCellBasicInfo basicInfo;
    union {
        RilLteCellInfo lte;
    } cellInfo;
} ServingCellInfo;

#ifdef __cplusplus
}
#endif
