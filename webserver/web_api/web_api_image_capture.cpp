/* Capture resource: one document joining the capture settings, the posting channels (HTTP, plate service),
 * the MQTT broker connection and its topics, and the presence of the three TLS files. A set stores the
 * capture record, the broker settings (a TLS upload waiting counts as a change, so that the MQTT client
 * reconnects with the new files), the topics and the capture time-out; a changed capture record is flagged
 * for the main loop and sent to the MCU.
 *
 * The document is the largest reply of the API: a set whose texts would make it longer than a reply can
 * hold is refused, so that the resource can always be read back. */
#include <string.h>
#include <unistd.h>

#include "fun_ini.h"
#include "fun_log.h"
#include "fun_sys.h"
#include "msg_server.h"
#include "web_api_handlers.h"
#include "web_api_settings.h"

namespace {

/* What the capture resource carries besides the two records. */
typedef struct {
    // Kept outside CaptureInfo because it is read and stored through calls of its own.
    int32_t captureTimeout;
    uint8_t caExist;
    uint8_t certExist;
    uint8_t keyExist;
} CaptureExtra;

// Holding all three parts in one object lets a set copy, compare and wipe the document as a whole.
// The parts are records 0, 1 and 2 of the field table, in this order.
struct CaptureDoc {
    CaptureInfo capture;
    MqttInfo mqtt;
    CaptureExtra extra;
};

// The limits are int64_t, like the bounds of web_json_get_int, so 4294967295 stays a positive
// number.
const int64_t kU32Max = UINT32_MAX;
// The upper limit for captureTimeout, which is a signed 32-bit member: 2147483647 is the largest
// value it can hold.
const int64_t kS32Max = INT32_MAX;
const int64_t kSpeedMax = 70;
const uint32_t kMark = WEB_FIELD_NO_MARK;

// The first number in these five macros picks the entry of the records array: 0 capture, 1 MQTT, 2
// extra. The arrays in doc_object and set_capture_info must both follow this numbering.
#define CAP(member, key, lo, hi, flags) WEB_NUM_AT(0, CaptureInfo, member, key, lo, hi, flags)
#define CAP_TEXT(member, key, flags) WEB_TEXT_AT(0, CaptureInfo, member, key, flags)
#define MQTT(member, key, lo, hi) WEB_NUM_AT(1, MqttInfo, member, key, lo, hi, 0)
#define MQTT_TEXT(member, key, flags) WEB_TEXT_AT(1, MqttInfo, member, key, flags)
#define EXTRA(member, key, lo, hi, flags) WEB_NUM_AT(2, CaptureExtra, member, key, lo, hi, flags)

// The keys of three records are mixed here into one flat JSON object, and the same rows build the
// reply and check a request. A row limits its own value only, for example postCaptureNum to 1 to
// 11; rules that join two fields belong in capture_refused.
const WebField g_captureFields[] = {
    CAP(imageType, "imageType", 0, 1, 0),
    CAP(width, "width", 0, kU32Max, 0),
    CAP(height, "height", 0, kU32Max, 0),
    CAP(indicator, "indicator", 0, 1, 0),
    CAP(radarSensitivity, "radarSensitivity", 1, 255, 0),
    CAP(lowSpeedLimit, "lowSpeedLimit", 0, kSpeedMax, 0),
    CAP(highSpeedLimit, "highSpeedLimit", 0, kSpeedMax, 0),
    EXTRA(captureTimeout, "captureTimeout", 1, kS32Max, 0),
    CAP(continuous, "continuous", 0, 255, 0),
    CAP(intervalUnit, "intervalUnit", 0, 255, 0),
    CAP(interval, "interval", 0, kU32Max, 0),
    CAP(uploadMode, "uploadMode", 0, 1, 0),
    CAP(frequency, "frequency", 0, 255, 0),
    CAP_TEXT(time1, "time1", kMark | WEB_FIELD_CLOCK),
    CAP_TEXT(time2, "time2", kMark | WEB_FIELD_CLOCK),
    CAP(postType, "postType", 0, 2, 0),
    CAP(postDelete, "postDelete", 0, 1, 0),
    MQTT_TEXT(host, "host", kMark),
    MQTT_TEXT(port, "port", kMark | WEB_FIELD_PORT),
    MQTT_TEXT(name, "userName", kMark),
    MQTT_TEXT(password, "password", kMark | WEB_FIELD_SECRET),
    MQTT(tlsEnable, "tlsEnable", 0, 1),
    MQTT(tlsType, "tlsType", 0, 255),
    MQTT(keepalive, "keepalive", 0, 65535),
    MQTT(keepaliveSoc, "keepaliveSoc", 0, 65535),
    MQTT(QOS, "QOS", 0, 2),
    MQTT(snapshotEnable, "snapshotEnable", 0, 1),
    MQTT(alarmEnable, "alarmEnable", 0, 1),
    MQTT(statusEnable, "statusEnable", 0, 1),
    MQTT_TEXT(snapshotTopic, "snapshotTopic", kMark),
    MQTT_TEXT(alarmTopic, "alarmTopic", kMark),
    MQTT_TEXT(statusTopic, "statusTopic", kMark),
    MQTT_TEXT(configTopic, "configTopic", kMark),
    MQTT_TEXT(configRespTopic, "configRespTopic", kMark),
    CAP_TEXT(httpUrl, "httpUrl", kMark),
    CAP(httpPort, "httpPort", 0, 65535, 0),
    CAP_TEXT(httpUserName, "httpUserName", kMark),
    CAP_TEXT(httpPassword, "httpPassword", kMark | WEB_FIELD_SECRET),
    CAP_TEXT(plateUrl, "plateUrl", kMark),
    CAP_TEXT(plateToken, "plateToken", kMark | WEB_FIELD_SECRET),
    CAP_TEXT(plateRegions, "plateRegions", kMark),
    CAP_TEXT(plateId, "plateId", kMark),
    CAP(plateMMC, "plateMMC", 0, 1, 0),
    CAP(cropX, "cropX", 0, kU32Max, 0),
    CAP(cropY, "cropY", 0, kU32Max, 0),
    CAP(cropW, "cropW", 0, kU32Max, 0),
    CAP(cropH, "cropH", 0, kU32Max, 0),
    CAP(postCaptureEnable, "postCaptureEnable", 0, 1, 0),
    CAP(postCaptureNum, "postCaptureNum", 1, 11, 0),
    CAP(postCaptureInterval, "postCaptureInterval", 1, 60, 0),
    CAP(imageQuality, "imageQuality", 0, 2, 0),
    CAP(mqttEncodeType, "mqttEncodeType", 0, 1, 0),
    CAP(httpEncodeType, "httpEncodeType", 0, 1, 0),
    EXTRA(caExist, "caExist", 0, 0, WEB_FIELD_SHOW_ONLY),
    EXTRA(certExist, "certExist", 0, 0, WEB_FIELD_SHOW_ONLY),
    EXTRA(keyExist, "keyExist", 0, 0, WEB_FIELD_SHOW_ONLY),
    /* A one-time request to the MCU: absent means no. */
    CAP(pushNow, "pushNow", 0, 1, WEB_FIELD_TAKE_ONLY),
};

// Tests presence only: an empty or unreadable file still counts as existing, because F_OK looks at
// neither content nor permissions.
uint8_t file_exists(const char* path) { return access(path, F_OK) == 0 ? 1 : 0; }

/* The stored document; 0 or the code of the failing read (logged). */
int read_doc(CaptureDoc* doc)
{
    // Gives every member a known value before the reads, so a document left half filled by a
    // failed read holds zeros and not old stack contents.
    memset(doc, 0, sizeof(*doc));
    int ret = fun_ini_get_capture(&doc->capture);
    // A failure ends the read at once, so the document is complete only when the result is 0, and
    // both callers return without using it otherwise.
    if (ret != 0) return web_store_failed("fun_ini_get_capture", ret);
    ret = fun_ini_get_mqtt(&doc->mqtt);
    if (ret != 0) return web_store_failed("fun_ini_get_mqtt", ret);
    doc->extra.captureTimeout = fun_ini_get_capture_timeout();
    // Looked up at each read and not remembered, so an uploaded file shows in the very next reply.
    doc->extra.caExist = file_exists("/config/ca.pem");
    doc->extra.certExist = file_exists("/config/cert.pem");
    doc->extra.keyExist = file_exists("/config/key.pem");
    return 0;
}

/* The reply object of a document (null when it cannot be built). */
cJSON* doc_object(CaptureDoc* doc)
{
    // The caller owns the returned tree; both callers hand it straight to a JsonGuard, which
    // deletes it.
    cJSON* root = cJSON_CreateObject();
    if (!root) return nullptr;
    // The order must match the record numbers in the field macros.
    void* records[] = {&doc->capture, &doc->mqtt, &doc->extra};
    web_fields_show(root, records, g_captureFields, WEB_FIELD_COUNT(g_captureFields));
    return root;
}

/* 1 when the document's reply fits the reply record. */
bool doc_fits(CaptureDoc* doc)
{
    JsonGuard root(doc_object(doc));
    // Builds the reply for real to measure it, because escaping makes the JSON longer than the
    // stored texts: a quotation mark inside a value takes two characters.
    char* text = root.json ? cJSON_PrintUnformatted(root.json) : nullptr;
    // Strictly less, which leaves one byte for the closing zero: a text of exactly
    // WEB_RESP_DATA_SIZE characters does not fit. A tree or text that could not be built also
    // counts as not fitting, so the set is refused.
    bool fits = text && strlen(text) < WEB_RESP_DATA_SIZE;
    // The printed text is a separate allocation that the guard does not cover.
    cJSON_free(text);
    return fits;
}

/* The change records, each written when one of its values differs from the stored one. */
struct ChangeRecord {
    // Here a is the new document and s the stored one. These are plain function pointers, so the
    // lambdas in the table can capture nothing and must get all they need through their arguments.
    bool (*changed)(const CaptureDoc& a, const CaptureDoc& s);
    void (*write)(const CaptureDoc& a);
};

// True means different, the reverse of strcmp's zero for equal. Both texts must be
// zero-terminated.
bool text_differs(const char* a, const char* b) { return strcmp(a, b) != 0; }

// Each row pairs a test with the line it writes, and the line repeats its whole group even when
// one value changed. Rows are independent, so one set can write several lines, in table order. A
// new setting needs adding to both halves of its row, or its change is either missed or not shown.
const ChangeRecord g_changeRecords[] = {
    {[](const CaptureDoc& a, const CaptureDoc& s) {
         return a.capture.imageType != s.capture.imageType || a.capture.width != s.capture.width ||
                a.capture.height != s.capture.height;
     },
     [](const CaptureDoc& a) {
         LOG_REPORT(MAIN_OP, SUB_API_SET_CAPTURE, "ImageType:%d;Width:%d;Height:%d", (int)a.capture.imageType,
                    (int)a.capture.width, (int)a.capture.height);
     }},
    {[](const CaptureDoc& a, const CaptureDoc& s) {
         return a.capture.cropX != s.capture.cropX || a.capture.cropY != s.capture.cropY ||
                a.capture.cropW != s.capture.cropW || a.capture.cropH != s.capture.cropH;
     },
     [](const CaptureDoc& a) {
         // The four numbers carry no labels; they are x, y, width and height.
         LOG_REPORT(MAIN_OP, SUB_API_SET_CAPTURE, "Crop=%d:%d:%d:%d", (int)a.capture.cropX, (int)a.capture.cropY,
                    (int)a.capture.cropW, (int)a.capture.cropH);
     }},
    {[](const CaptureDoc& a, const CaptureDoc& s) {
         // The time-out comes from the extra part but is reported with the radar and speed
         // settings.
         return a.capture.indicator != s.capture.indicator || a.capture.radarSensitivity != s.capture.radarSensitivity ||
                a.capture.lowSpeedLimit != s.capture.lowSpeedLimit ||
                a.capture.highSpeedLimit != s.capture.highSpeedLimit ||
                a.extra.captureTimeout != s.extra.captureTimeout;
     },
     [](const CaptureDoc& a) {
         LOG_REPORT(MAIN_OP, SUB_API_SET_CAPTURE,
                    "Indicator:%d;RadarSensitivity:%d;LowSpeedLimit:%d;HighSpeedLimit:%d;CaptureTimeout=%d",
                    a.capture.indicator, a.capture.radarSensitivity, a.capture.lowSpeedLimit,
                    a.capture.highSpeedLimit, a.extra.captureTimeout);
     }},
    {[](const CaptureDoc& a, const CaptureDoc& s) {
         return a.capture.continuous != s.capture.continuous || a.capture.intervalUnit != s.capture.intervalUnit ||
                a.capture.interval != s.capture.interval;
     },
     [](const CaptureDoc& a) {
         LOG_REPORT(MAIN_OP, SUB_API_SET_CAPTURE, "Continuous:%d;IntervalUnit:%d;Interval:%d", a.capture.continuous,
                    a.capture.intervalUnit, (int)a.capture.interval);
     }},
    {[](const CaptureDoc& a, const CaptureDoc& s) {
         // The two clock times are texts and need text_differs; comparing the arrays with != would
         // compare their addresses, which always differ between two documents.
         return a.capture.uploadMode != s.capture.uploadMode || a.capture.postType != s.capture.postType ||
                a.capture.frequency != s.capture.frequency || text_differs(a.capture.time1, s.capture.time1) ||
                text_differs(a.capture.time2, s.capture.time2);
     },
     [](const CaptureDoc& a) {
         LOG_REPORT(MAIN_OP, SUB_API_SET_CAPTURE, "UploadMode:%d;PostType:%d;Frequency:%d;Time1:%s;Time2:%s",
                    a.capture.uploadMode, a.capture.postType, a.capture.frequency, a.capture.time1, a.capture.time2);
     }},
    {[](const CaptureDoc& a, const CaptureDoc& s) {
         // A new password alone is enough to write this line.
         return a.capture.httpPort != s.capture.httpPort || text_differs(a.capture.httpUrl, s.capture.httpUrl) ||
                text_differs(a.capture.httpUserName, s.capture.httpUserName) ||
                text_differs(a.capture.httpPassword, s.capture.httpPassword);
     },
     [](const CaptureDoc& a) {
         LOG_REPORT(MAIN_OP, SUB_API_SET_CAPTURE, "HttpPort:%d;HttpUrl:%s;HttpUser:%s;HttpPassword:%s",
                    (int)a.capture.httpPort, a.capture.httpUrl, a.capture.httpUserName, "");
     }},
    {[](const CaptureDoc& a, const CaptureDoc& s) {
         // Covers the connection to the broker only; the switches and the topics have rows of
         // their own below.
         return text_differs(a.mqtt.host, s.mqtt.host) || text_differs(a.mqtt.port, s.mqtt.port) ||
                text_differs(a.mqtt.name, s.mqtt.name) || text_differs(a.mqtt.password, s.mqtt.password) ||
                a.mqtt.tlsEnable != s.mqtt.tlsEnable || a.mqtt.tlsType != s.mqtt.tlsType ||
                a.mqtt.keepalive != s.mqtt.keepalive;
     },
     [](const CaptureDoc& a) {
         LOG_REPORT(MAIN_OP, SUB_API_SET_CAPTURE,
                    "MqttHost:%s;Port:%s;User:%s;Password:%s;tlsEnable:%d;tlsType:%d;Keepalive=%d", a.mqtt.host,
                    a.mqtt.port, a.mqtt.name, "", a.mqtt.tlsEnable, a.mqtt.tlsType, a.mqtt.keepalive);
     }},
    {[](const CaptureDoc& a, const CaptureDoc& s) {
         return a.mqtt.snapshotEnable != s.mqtt.snapshotEnable || a.mqtt.alarmEnable != s.mqtt.alarmEnable ||
                a.mqtt.statusEnable != s.mqtt.statusEnable;
     },
     [](const CaptureDoc& a) {
         LOG_REPORT(MAIN_OP, SUB_API_SET_CAPTURE, "SnapshotEnable:%d;AlarmEnable:%d;StatusEnable:%d",
                    a.mqtt.snapshotEnable, a.mqtt.alarmEnable, a.mqtt.statusEnable);
     }},
    {[](const CaptureDoc& a, const CaptureDoc& s) {
         return text_differs(a.mqtt.snapshotTopic, s.mqtt.snapshotTopic) ||
                text_differs(a.mqtt.statusTopic, s.mqtt.statusTopic) ||
                text_differs(a.mqtt.alarmTopic, s.mqtt.alarmTopic) ||
                text_differs(a.mqtt.configTopic, s.mqtt.configTopic) ||
                text_differs(a.mqtt.configRespTopic, s.mqtt.configRespTopic);
     },
     [](const CaptureDoc& a) {
         // The topics are told apart by position only: snapshot, status, alarm, configuration,
         // configuration response. The order differs from the field table, where alarm comes
         // before status.
         LOG_REPORT(MAIN_OP, SUB_API_SET_CAPTURE, "Topic=%s;%s;%s;%s;%s", a.mqtt.snapshotTopic, a.mqtt.statusTopic,
                    a.mqtt.alarmTopic, a.mqtt.configTopic, a.mqtt.configRespTopic);
     }},
    {[](const CaptureDoc& a, const CaptureDoc& s) {
         return a.capture.postCaptureEnable != s.capture.postCaptureEnable ||
                a.capture.postCaptureNum != s.capture.postCaptureNum ||
                a.capture.postCaptureInterval != s.capture.postCaptureInterval;
     },
     [](const CaptureDoc& a) {
         LOG_REPORT(MAIN_OP, SUB_API_SET_CAPTURE, "PostCaptureEnable:%d;PostCaptureNum:%d;PostCaptureInterval:%d",
                    a.capture.postCaptureEnable, (int)a.capture.postCaptureNum, (int)a.capture.postCaptureInterval);
     }},
};

/* The cross-field checks of the capture record; the key of the first bad value, or null. */
const char* capture_refused(const CaptureInfo& c)
{
    // A high limit of 0 switches the comparison off, so low 30 with high 0 passes. Otherwise low
    // must be strictly below high: 30 and 70 pass, 40 and 40 are refused. The values are the
    // merged ones, so a request that only lowers the high limit can be refused under the key
    // lowSpeedLimit.
    if (c.highSpeedLimit != 0 && c.lowSpeedLimit >= c.highSpeedLimit) return "lowSpeedLimit";
    return nullptr;
}

/* Holds a document that may carry secrets; wiped when the scope ends. */
struct DocHolder {
    CaptureDoc doc;
    // Declared after doc, so it is destroyed first and clears the storage while it still exists.
    // It keeps a pointer to its own holder's doc; copying a whole DocHolder would leave the copy
    // pointing at the original, so only the doc member may be copied.
    SecretWipe wipe{&doc, sizeof(doc)};
};

}  // namespace

int get_capture_info(WebRespData* reply, const char* text, void* connection)
{
    (void)text;
    (void)connection;
    // The holder wipes the document on each way out, including a failed read.
    DocHolder stored;
    int ret = read_doc(&stored.doc);
    if (ret != 0) return ret;
    JsonGuard root(doc_object(&stored.doc));
    return web_reply_object(reply, root.json);
}

int set_capture_info(WebRespData* reply, const char* text, void* connection, MsgCallback callback)
{
    (void)connection;
    (void)callback;
    DocHolder stored;
    int ret = read_doc(&stored.doc);
    if (ret != 0) return ret;
    DocHolder next;
    // Copies the document only, leaving next's own wipe pointer in place. Values the request does
    // not mention keep their stored setting.
    next.doc = stored.doc;
    // Cleared before the request is read, so a value left in the stored record cannot repeat the
    // one-time request; only this request can set it.
    next.doc.capture.pushNow = 0;
    void* records[] = {&next.doc.capture, &next.doc.mqtt, &next.doc.extra};
    const char* bad = nullptr;
    // This and the next two checks all come before the first write, so a refused request leaves
    // the store, the MCU and the upload flag untouched.
    if (web_take_request(text, records, g_captureFields, WEB_FIELD_COUNT(g_captureFields), &bad) != 0) return web_refuse(reply, "set_capture_info", bad);
    if ((bad = capture_refused(next.doc.capture)) != nullptr) return web_refuse(reply, "set_capture_info", bad);
    // Measures the merged document and not the request: a short request can be refused when the
    // texts already stored take up the room.
    if (!doc_fits(&next.doc)) return web_refuse(reply, "set_capture_info", "the texts (too long together)");

    CaptureDoc& n = next.doc;
    int captureChanged = fun_ini_set_capture(&n.capture);
    // The capture record is written first, and a failure here returns before the broker settings,
    // topics and time-outs are written and before the TLS upload flag is consumed.
    if (captureChanged < 0) return web_store_write_failed(reply, "fun_ini_set_capture", captureChanged);
    /* A TLS file uploaded since the last broker change makes the client reconnect. */
    fun_ini_set_mqtt(&n.mqtt, g_uploadCaFlag.exchange(0));
    // The topics sit in the same MqttInfo as the broker settings but are stored by a separate
    // call.
    fun_ini_set_topic(&n.mqtt);
    fun_ini_set_capture_timeout(n.extra.captureTimeout);
    // The single captureTimeout of the document feeds two settings, the capture and the detect
    // time-out.
    fun_ini_set_detect_timeout(n.extra.captureTimeout);
    // Depends on the capture record alone: a set that changes only broker settings, topics or the
    // time-out sends nothing to the MCU from here.
    if (captureChanged == 1) {
        fun_sys_update_capture();
        send_msg_capture_config(&n.capture);
    }
    response_ok(reply);
    // stored.doc still holds the values read at the start, so the comparison shows what this
    // request changed. A set that changes nothing writes no line.
    for (const ChangeRecord& r : g_changeRecords) {
        if (r.changed(n, stored.doc)) r.write(n);
    }
    return API_SUCCESS;
}
