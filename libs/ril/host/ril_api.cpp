/* The operations of the radio layer, each one or a few AT commands on the current session. The commands are
 * those of 3GPP TS 27.007 and of the modem's AT manual (Quectel EG95). */
#include <stdio.h>
#include <string.h>

#include "ril_engine.h"
#include "ril_host.h"

using ril::Answer;
using ril::Session;

namespace {

const char kDefaultPort[] = "/dev/ttyUSB2";
/* The data context used for the APN, the dial-up, sockets and MQTT. */
constexpr int kDefaultContext = 1;
/* The radio switch may take the modem up to 15 s; the PIN check up to 5 s. */
const int kCfunTimeoutMs = 15000;
const int kPinTimeoutMs = 5000;

std::mutex g_initLock; /* ril_init and ril_uninit */
// Guards g_port alone. It is separate from g_initLock, so the port can be set while ril_init is
// still waiting for a modem.
std::mutex g_portLock;
std::string g_port = kDefaultPort;

// Returns a copy made under the lock, so ril_init opens and logs the same path even if
// ril_host_set_port runs meanwhile.
std::string port_path()
{
    std::lock_guard<std::mutex> lock(g_portLock);
    return g_port;
}

/* The first intermediate line of a query starting with prefix. */
int query_line(Session& s, const char* cmd, const char* prefix, std::string& line, int timeoutMs = ril::kCommandTimeoutMs)
{
    Answer a;
    int r = s.command(cmd, prefix, timeoutMs, a);
    if (r != RIL_OK) return r;
    // The final result alone is not enough: the lines are searched again for prefix, and an answer
    // of RIL_OK without such a line becomes RIL_ERR_GENERIC. An empty prefix accepts the first
    // line whatever it holds.
    for (const auto& l : a.lines) {
        if (!prefix[0] || l.compare(0, strlen(prefix), prefix) == 0) {
            line = l;
            return RIL_OK;
        }
    }
    return RIL_ERR_GENERIC;
}

// For commands where only the final result counts; intermediate lines are dropped.
int simple(const char* cmd, int timeoutMs = ril::kCommandTimeoutMs)
{
    auto s = ril::current_session();
    if (!s) return RIL_ERR_NOT_RUNNING;
    Answer a;
    return s->command(cmd, "", timeoutMs, a);
}

// Text that does not fit is cut and still gives RIL_OK: "12345" into a buffer of size 4 leaves
// "123" and the terminator.
int copy_text(const std::string& text, char* buffer, int size)
{
    if (!buffer || size < 1) return RIL_ERR_INVALID;
    size_t n = std::min(text.size(), (size_t)size - 1);
    memcpy(buffer, text.data(), n);
    buffer[n] = '\0';
    return RIL_OK;
}

/* A number read by parse from the first answer line with prefix; negative on failure. */
int number_query(const char* cmd, const char* prefix, bool (*parse)(std::string_view, int&))
{
    auto s = ril::current_session();
    if (!s) return RIL_ERR_NOT_RUNNING;
    std::string line;
    int r = query_line(*s, cmd, prefix, line);
    if (r != RIL_OK) return r;
    int value;
    // Value and error share the return, so callers tell them apart by sign; parse must therefore
    // yield no negative values.
    return parse(line, value) ? value : RIL_ERR_GENERIC;
}

/* A text read by parse from the first answer line with prefix, into the caller's buffer ("" on failure). */
int parsed_text(const char* cmd, const char* prefix, bool (*parse)(std::string_view, std::string&), char* buffer,
                int size)
{
    if (!buffer || size < 1) return RIL_ERR_INVALID;
    // Cleared before the first step that can fail, so a caller that ignores the result still reads
    // a terminated string.
    buffer[0] = '\0';
    auto s = ril::current_session();
    if (!s) return RIL_ERR_NOT_RUNNING;
    std::string line, text;
    int r = query_line(*s, cmd, prefix, line);
    if (r != RIL_OK) return r;
    return parse(line, text) ? copy_text(text, buffer, size) : RIL_ERR_GENERIC;
}

// Binds the context id, because parsed_text takes a plain function pointer that has no room for a
// third argument.
bool parse_default_address(std::string_view line, std::string& address)
{
    return ril::parse_cgpaddr(line, kDefaultContext, address);
}

/* A text answer without prefix (identities, versions): the first printable line. */
int text_query(const char* cmd, bool digitsOnly, char* buffer, int size)
{
    if (!buffer || size < 1) return RIL_ERR_INVALID;
    buffer[0] = '\0';
    auto s = ril::current_session();
    if (!s) return RIL_ERR_NOT_RUNNING;
    Answer a;
    int r = s->command(cmd, "", ril::kCommandTimeoutMs, a);
    if (r != RIL_OK) return r;
    // Lines that fail the test are skipped rather than treated as an error; the query fails only
    // when none passes.
    for (const auto& l : a.lines) {
        if (digitsOnly ? ril::is_identity_line(l) : ril::at_text_ok(l, "")) return copy_text(l, buffer, size);
    }
    return RIL_ERR_GENERIC;
}

// Asks one domain for its registration, hands the result to the session as well as to the caller.
// domain indexes the table unchecked, so it must be one of the REG_ constants and the rows must
// stay in the order of their values.
int reg_query(Session& s, int domain, int& stat)
{
    static const char* const kQueries[ril::REG_DOMAINS][2] = {
        {"AT+CREG?", "+CREG:"}, {"AT+CGREG?", "+CGREG:"}, {"AT+CEREG?", "+CEREG:"}};
    std::string line;
    int r = query_line(s, kQueries[domain][0], kQueries[domain][1], line);
    if (r != RIL_OK) return r;
    int d;
    if (!ril::parse_reg(line, true, d, stat)) return RIL_ERR_GENERIC;
    // The domain recorded is the one parse_reg read from the answer, not the one asked for.
    s.note_reg(d, stat);
    return RIL_OK;
}

// Reads the SIM state and records it in the session. A +CME ERROR counts as an answer here, since
// its code is mapped to a state. Timeouts, other failures and unparsable lines return
// SIM_STATE_UNKNOWN without note_sim, so they do not overwrite what was recorded before.
RilSimState sim_query(Session& s)
{
    std::string line;
    Answer a;
    int r = s.command("AT+CPIN?", "+CPIN:", ril::kCommandTimeoutMs, a);
    RilSimState state = SIM_STATE_UNKNOWN;
    if (r == RIL_ERR_CME) {
        state = ril::sim_state_from_cme(a.cme);
    } else if (r == RIL_OK && !a.lines.empty() && ril::parse_cpin(a.lines.front(), state)) {
    } else {
        return SIM_STATE_UNKNOWN;
    }
    s.note_sim(state);
    return state;
}

}  // namespace

namespace ril {

// Queries SIM and registration for their side effect only: sim_query and reg_query pass what they
// find to note_sim and note_reg.
void Session::synthesise()
{
    sim_query(*this);
    /* Packet domains first: they carry the data. */
    for (int domain : {REG_EPS, REG_GPRS, REG_CS}) {
        int stat;
        // A domain that fails in another way is passed over, but once the session has stopped the
        // remaining queries are pointless.
        if (reg_query(*this, domain, stat) == RIL_ERR_NOT_RUNNING) return;
    }
}

}  // namespace ril

extern "C" {

// Takes effect at the next ril_init; a session already open keeps its port. Null restores the
// default.
void ril_host_set_port(const char* path)
{
    std::lock_guard<std::mutex> lock(g_portLock);
    g_port = path ? path : kDefaultPort;
}

// Returns 0 when started, 1 when a session already exists and -1 on failure. The lock is held
// throughout, so a second caller waits and then gets 1 instead of opening the port again.
int ril_init(const char* config)
{
    (void)config;
    std::lock_guard<std::mutex> lock(g_initLock);
    if (ril::current_session()) return 1;
    auto s = std::make_shared<Session>();
    std::string port = port_path();
    int r = s->open(port);
    if (r < 0) {
        ril::ril_log(2, "cannot open the AT port %s: %s", port.c_str(), strerror(-r));
        return -1;
    }
    r = s->prepare(ril::kInitAttempts);
    if (r != RIL_OK) {
        s->stop();
        ril::ril_log(2, "no answer from the modem on %s (%d)", port.c_str(), r);
        return -1;
    }
    // Published last, so other calls see either no session or one that has finished prepare.
    ril::set_session(s);
    return 0;
}

// Runs the session on the calling thread and returns when run does. g_initLock is not taken, so
// ril_uninit can get in and stop the session meanwhile.
int ril_run(void)
{
    auto s = ril::current_session();
    if (!s) return RIL_ERR_NOT_RUNNING;
    s->run();
    return 0;
}

// Starts no thread; it only reports whether there is a session.
int ril_run_debug_thread(void) { return ril::current_session() ? 0 : RIL_ERR_NOT_RUNNING; }
int ril_exit_debug_thread(void) { return 0; }

int ril_setUrcCache(int enable)
{
    char cmd[48];
    snprintf(cmd, sizeof cmd, "AT+QCFG=\"urc/cache\",%d", enable ? 1 : 0);
    return simple(cmd);
}

int ril_uninit(void)
{
    std::lock_guard<std::mutex> lock(g_initLock);
    auto s = ril::current_session();
    // The session is withdrawn before it is stopped, so new calls get RIL_ERR_NOT_RUNNING instead
    // of a session that is shutting down. Without a session the call does nothing and still
    // returns 0.
    ril::set_session(nullptr);
    if (s) s->stop();
    return 0;
}

int ril_getCfunState(void) { return number_query("AT+CFUN?", "+CFUN:", ril::parse_cfun); }

int ril_setCfun(int fun)
{
    if (fun != 0 && fun != 1 && fun != 4) return RIL_ERR_INVALID;
    char cmd[24];
    snprintf(cmd, sizeof cmd, "AT+CFUN=%d", fun);
    return simple(cmd, kCfunTimeoutMs);
}

RilSimState ril_getSimCardState(void)
{
    auto s = ril::current_session();
    return s ? sim_query(*s) : SIM_STATE_UNKNOWN;
}

// Asks for the insertion status first and falls back on the SIM state when that query fails or
// cannot be parsed. Without a session the answer is 0, not an error code.
int ril_isSimInserted(void)
{
    auto s = ril::current_session();
    if (!s) return 0;
    std::string line;
    int inserted;
    if (query_line(*s, "AT+QSIMSTAT?", "+QSIMSTAT:", line) == RIL_OK && ril::parse_qsimstat(line, inserted))
        return inserted;
    RilSimState state = sim_query(*s);
    // A locked card is still an inserted one: SIM_STATE_CPIN_SIM_PUK, for example, gives 1.
    return state != SIM_STATE_UNKNOWN && state != SIM_STATE_REMOVED && state != SIM_STATE_CPIN_SIM_NOT_INSERTED;
}

int ril_setPin(const char* pin, int length)
{
    if (!pin || length < 4 || length > 8) return RIL_ERR_INVALID;
    // Only digits go between the quotes of the command. The length is explicit, so pin needs no
    // terminator.
    for (int i = 0; i < length; i++)
        if (pin[i] < '0' || pin[i] > '9') return RIL_ERR_INVALID;
    auto s = ril::current_session();
    if (!s) return RIL_ERR_NOT_RUNNING;
    std::string cmd = "AT+CPIN=\"" + std::string(pin, (size_t)length) + "\"";
    Answer a;
    int r = s->command(cmd, "", kPinTimeoutMs, a);
    if (r == RIL_ERR_CME) {
        ril::ril_log(2, "the SIM refused the PIN (+CME ERROR: %d)", a.cme);
        // Code 16 means a wrong PIN and is passed on as a report; code 12 means the PUK is now
        // required, so the recorded SIM state changes. The caller gets RIL_ERR_CME in both cases.
        if (a.cme == 16) s->note_report(RIL_URC_RESP_TYPE_PIN_INCORRECT, a.cme, "+CME ERROR: 16");
        if (a.cme == 12) s->note_sim(SIM_STATE_CPIN_SIM_PUK);
    }
    return r;
}

int ril_getPinRemainTimes(void) { return number_query("AT+QPINC=\"SC\"", "+QPINC:", ril::parse_qpinc); }

int ril_setNetworkSelectType(int type)
{
    if (type < 0 || type > 3) return RIL_ERR_INVALID;
    char cmd[40];
    snprintf(cmd, sizeof cmd, "AT+QCFG=\"nwscanmode\",%d,1", type);
    return simple(cmd);
}

int ril_getDefaultPdpContextId(void) { return kDefaultContext; }

int ril_setApnInfo(int contextId, const ApnInfo* info)
{
    if (!info || contextId < 1 || contextId > 16) return RIL_ERR_INVALID;
    if (info->apn_type < APN_IP_TYPE_IPV4 || info->apn_type > APN_IP_TYPE_IPV4V6 ||
        info->auth_type < APN_AUTH_TYPE_NONE || info->auth_type > APN_AUTH_TYPE_PAP_OR_CHAP)
        return RIL_ERR_INVALID;
    // strnlen stops at the array size, so a field filled to its last byte without a terminator is
    // not read past its end.
    std::string apn(info->apn_name, strnlen(info->apn_name, sizeof info->apn_name));
    std::string user(info->user_name, strnlen(info->user_name, sizeof info->user_name));
    std::string pass(info->passwd, strnlen(info->passwd, sizeof info->passwd));
    // Picks the first field that cannot stand inside the quoted command. A comma is refused in the
    // APN but allowed in the user name and password. The log names the field, never its content.
    const char* refused = !ril::at_text_ok(apn, ";,")   ? "APN"
                          : !ril::at_text_ok(user, ";") ? "user name"
                          : !ril::at_text_ok(pass, ";") ? "password"
                                                        : nullptr;
    if (refused) {
        ril::ril_log(1, "APN settings of context %d refused: the %s holds a quote, a separator or a control character",
                     contextId, refused);
        return RIL_ERR_INVALID;
    }
    auto s = ril::current_session();
    if (!s) return RIL_ERR_NOT_RUNNING;
    char head[32];
    snprintf(head, sizeof head, "AT+QICSGP=%d,%d,", contextId, (int)info->apn_type);
    std::string cmd = std::string(head) + "\"" + apn + "\",\"" + user + "\",\"" + pass + "\"," +
                      std::to_string((int)info->auth_type);
    Answer a;
    return s->command(cmd, "", ril::kCommandTimeoutMs, a);
}

int ril_getDefaultPdpContextIpAddr(char* buffer, int size)
{
    // Ties the literal 1 in the command to the context that parse_default_address looks for;
    // changing the constant alone stops the build.
    static_assert(kDefaultContext == 1, "the command names the default context");
    return parsed_text("AT+CGPADDR=1", "+CGPADDR:", parse_default_address, buffer, size);
}

// The first registered domain wins, in the order EPS, GPRS, CS. With none registered, the first
// state read is returned: 2, 0, 3 gives 2, while 2, a failed query, 1 gives 1. An error is
// returned only when no domain answered or the session or port is gone.
int ril_getNetworkRegState(void)
{
    auto s = ril::current_session();
    if (!s) return RIL_ERR_NOT_RUNNING;
    int result = RIL_ERR_GENERIC;
    for (int domain : {ril::REG_EPS, ril::REG_GPRS, ril::REG_CS}) {
        int stat;
        int r = reg_query(*s, domain, stat);
        if (r == RIL_ERR_NOT_RUNNING || r == RIL_ERR_NO_PORT) return r;
        if (r != RIL_OK) continue;
        if (ril::reg_is_registered(stat)) return stat;
        // Tests for negative because 0 is a valid state that a later domain must not replace.
        if (result < 0) result = stat;
    }
    return result;
}

int ril_isNetworkRegistered(void)
{
    int stat = ril_getNetworkRegState();
    // Errors pass through as negative values, so a caller must not treat every nonzero result as
    // registered.
    return stat < 0 ? stat : (ril::reg_is_registered(stat) ? 1 : 0);
}

int ril_getImei(char* buffer, int size) { return text_query("AT+CGSN", true, buffer, size); }
int ril_getImsi(char* buffer, int size) { return text_query("AT+CIMI", true, buffer, size); }
int ril_getModemVersion(char* buffer, int size) { return text_query("AT+CGMR", false, buffer, size); }
int ril_getModemVersionDetail(char* buffer, int size) { return text_query("AT+QGMR", false, buffer, size); }

int ril_getIccid(char* buffer, int size) { return parsed_text("AT+QCCID", "+QCCID:", ril::parse_qccid, buffer, size); }
int ril_getIsp(char* buffer, int size) { return parsed_text("AT+COPS?", "+COPS:", ril::parse_cops, buffer, size); }

int ril_getServingCellInfo(ServingCellInfo* info)
{
    if (!info) return RIL_ERR_INVALID;
    auto s = ril::current_session();
    if (!s) return RIL_ERR_NOT_RUNNING;
    std::string line;
    int r = query_line(*s, "AT+QENG=\"servingcell\"", "+QENG:", line);
    if (r != RIL_OK) return r;
    // Only the first +QENG: line is parsed; further ones are ignored.
    return ril::parse_qeng_servingcell(line, *info) ? RIL_OK : RIL_ERR_GENERIC;
}

}  // extern "C"
