/* Reading of modem output (see ril_parse.h). The formats are those of 3GPP TS 27.007 and of the modem's AT
 * manual (Quectel EG95: +QCCID, +QSIMSTAT, +QPINC, +QENG). */
#include "ril_parse.h"

#include <limits.h>
#include <string.h>

namespace ril {

/* ---- Lines ------------------------------------------------------------------------------------------ */

void LineSplitter::feed(const char* data, size_t length, std::vector<std::string>& out)
{
    // Lines may arrive in pieces: what has no end yet stays in m_buf for the next call. CR and LF
    // each end a line and empty lines are skipped, so CR LF OK CR LF gives just OK.
    for (size_t i = 0; i < length; i++) {
        char c = data[i];
        if (c == '\r' || c == '\n') {
            if (m_overflow) {
                // An overlong line is counted once, when its end arrives.
                m_dropped++;
            } else if (!m_buf.empty()) {
                out.push_back(m_buf);
            }
            m_buf.clear();
            m_overflow = false;
            continue;
        }
        if (m_overflow) continue;
        // A line of exactly kMaxLine characters still passes. One more discards the whole line
        // rather than cutting it, so that no partial line reaches the parsers.
        if (m_buf.size() >= kMaxLine) {
            m_overflow = true;
            m_buf.clear();
            continue;
        }
        m_buf.push_back(c);
    }
}

void LineSplitter::reset()
{
    // m_dropped is not cleared, so it counts across re-opens of the port.
    m_buf.clear();
    m_overflow = false;
}

static bool starts_with(std::string_view s, std::string_view prefix)
{
    return s.size() >= prefix.size() && s.compare(0, prefix.size(), prefix) == 0;
}

static std::string_view trim(std::string_view s)
{
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
    return s;
}

FinalResult parse_final(std::string_view line)
{
    FinalResult r;
    line = trim(line);
    // Only a whole line counts as OK or ERROR; text that merely begins with one of them does not
    // end the answer.
    if (line == "OK") {
        r.kind = Final::Ok;
    } else if (line == "ERROR") {
        r.kind = Final::Error;
    } else if (starts_with(line, "+CME ERROR:") || starts_with(line, "+CMS ERROR:")) {
        // The fourth character tells +CME from +CMS. An error given as text instead of a number
        // gets the code -1.
        r.kind = line[3] == 'E' ? Final::CmeError : Final::CmsError;
        int code;
        r.code = parse_int(trim(line.substr(11)), code) ? code : -1;
    }
    return r;
}

/* ---- Parameters ------------------------------------------------------------------------------------- */

bool parse_int(std::string_view text, int& out)
{
    text = trim(text);
    if (text.empty()) return false;
    bool negative = false;
    size_t i = 0;
    if (text[0] == '-' || text[0] == '+') {
        negative = text[0] == '-';
        i = 1;
    }
    // A lone sign is no number.
    if (i >= text.size()) return false;
    long long value = 0;
    for (; i < text.size(); i++) {
        char c = text[i];
        if (c < '0' || c > '9') return false;
        value = value * 10 + (c - '0');
        // The check in each round keeps value far from overflow. One above INT_MAX is let through
        // because -2147483648 needs it; a positive 2147483648 then fails the range check below.
        if (value > (long long)INT_MAX + 1) return false;
    }
    if (negative) value = -value;
    if (value > INT_MAX || value < INT_MIN) return false;
    out = (int)value;
    return true;
}

bool parse_hex(std::string_view text, unsigned& out)
{
    text = trim(text);
    // Eight digits fill 32 bits, so value cannot overflow.
    if (text.empty() || text.size() > 8) return false;
    unsigned value = 0;
    for (char c : text) {
        int d;
        if (c >= '0' && c <= '9')
            d = c - '0';
        else if (c >= 'a' && c <= 'f')
            d = c - 'a' + 10;
        else if (c >= 'A' && c <= 'F')
            d = c - 'A' + 10;
        else
            return false;
        value = value * 16 + (unsigned)d;
    }
    out = value;
    return true;
}

bool split_params(std::string_view line, std::string_view prefix, std::vector<std::string>& out)
{
    // A line that has only the prefix gives one empty parameter, so out is never empty on success.
    // On failure it may hold the fields read so far.
    out.clear();
    if (!starts_with(line, prefix)) return false;
    std::string_view rest = line.substr(prefix.size());
    std::string field;
    bool quoted = false, wasQuoted = false;
    // One round past the last character flushes the last field.
    for (size_t i = 0; i <= rest.size(); i++) {
        if (i == rest.size() || (!quoted && rest[i] == ',')) {
            if (quoted) return false;
            // Quoted text keeps its spaces and commas, a bare value is trimmed: +QPINC: "SC",3,10
            // gives SC, 3 and 10.
            out.push_back(wasQuoted ? field : std::string(trim(field)));
            field.clear();
            wasQuoted = false;
            continue;
        }
        char c = rest[i];
        if (c == '"') {
            if (!quoted && !trim(field).empty()) return false; /* a quote in the middle of a bare value */
            if (!quoted) field.clear();
            quoted = !quoted;
            wasQuoted = true;
            continue;
        }
        if (wasQuoted && !quoted) {
            if (c != ' ' && c != '\t') return false; /* text after a closing quote */
            continue;
        }
        field.push_back(c);
    }
    return true;
}

/* ---- SIM -------------------------------------------------------------------------------------------- */

bool parse_cpin(std::string_view line, RilSimState& state)
{
    if (!starts_with(line, "+CPIN:")) return false;
    std::string_view code = trim(line.substr(6));
    static const struct {
        const char* text;
        RilSimState state;
    } kCodes[] = {
        {"READY", SIM_STATE_CPIN_SIM_READY},          {"SIM PIN", SIM_STATE_CPIN_SIM_PIN},
        {"SIM PUK", SIM_STATE_CPIN_SIM_PUK},          {"NOT READY", SIM_STATE_CPIN_SIM_NOT_READY},
        {"NOT INSERTED", SIM_STATE_CPIN_SIM_NOT_INSERTED},
    };
    for (const auto& c : kCodes) {
        // An exact comparison, so SIM PIN2 is not taken for SIM PIN.
        if (code == c.text) {
            state = c.state;
            return true;
        }
    }
    // An empty code is no state and leaves the caller's value alone.
    if (code.empty()) return false;
    state = SIM_STATE_CPIN_OTHER; /* PH-SIM PIN, SIM PIN2 and the other locks */
    return true;
}

RilSimState sim_state_from_cme(int code)
{
    switch (code) {
    case 10: return SIM_STATE_CPIN_SIM_NOT_INSERTED;
    case 11: return SIM_STATE_CPIN_SIM_PIN;
    case 12: return SIM_STATE_CPIN_SIM_PUK;
    case 13: return SIM_STATE_CPIN_SIM_FAILURE;
    case 14: return SIM_STATE_CPIN_SIM_BUSY;
    case 15: return SIM_STATE_CPIN_SIM_WRONG;
    case 16: return SIM_STATE_CPIN_INCORRECT_PASSWD;
    // Also for -1, the code when the error had no number. sim_report_kind() makes no report of
    // this state.
    default: return SIM_STATE_CPIN_OTHER;
    }
}

bool parse_qsimstat(std::string_view line, int& inserted)
{
    std::vector<std::string> p;
    int enable, value;
    if (!split_params(line, "+QSIMSTAT:", p) || p.size() != 2) return false;
    if (!parse_int(p[0], enable) || !parse_int(p[1], value) || (value != 0 && value != 1 && value != 2))
        return false;
    inserted = value == 1 ? 1 : 0; /* 2: unknown, taken as absent */
    return true;
}

bool parse_qpinc(std::string_view line, int& pinAttempts)
{
    std::vector<std::string> p;
    int pin, puk;
    if (!split_params(line, "+QPINC:", p) || p.size() != 3 || p[0] != "SC") return false;
    // The PUK counter must be a number, but it is neither returned nor checked for its range.
    if (!parse_int(p[1], pin) || !parse_int(p[2], puk) || pin < 0 || pin > 99) return false;
    pinAttempts = pin;
    return true;
}

/* ---- Registration and radio ------------------------------------------------------------------------- */

bool parse_reg(std::string_view line, bool isAnswer, int& domain, int& stat)
{
    static const struct {
        const char* prefix;
        int domain;
    } kDomains[] = {{"+CREG:", REG_CS}, {"+CGREG:", REG_GPRS}, {"+CEREG:", REG_EPS}};
    for (const auto& d : kDomains) {
        std::vector<std::string> p;
        if (!split_params(line, d.prefix, p)) continue;
        // An answer carries the report mode first, so +CREG: 2,1 means state 1; a report such as
        // +CREG: 1 starts with the state. Read as a report, the first line would give state 2.
        size_t at = isAnswer ? 1 : 0;
        int value;
        if (p.size() <= at || !parse_int(p[at], value) || value < 0 || value > 11) return false;
        if (isAnswer) {
            int n;
            if (!parse_int(p[0], n) || n < 0 || n > 5) return false;
        }
        // Set only after every check, so a bad line leaves both outputs alone.
        domain = d.domain;
        stat = value;
        return true;
    }
    return false;
}

bool parse_cfun(std::string_view line, int& fun)
{
    std::vector<std::string> p;
    int value;
    if (!split_params(line, "+CFUN:", p) || p.empty() || !parse_int(p[0], value) || value < 0 || value > 127)
        return false;
    fun = value;
    return true;
}

static bool is_ipv4(const std::string& text)
{
    int parts = 0;
    size_t i = 0;
    // A part takes at most three digits, so value stays below 1000, and a fourth digit fails the
    // test for the dot or for the end of the text. Leading zeros are accepted.
    while (parts < 4) {
        size_t start = i;
        int value = 0;
        while (i < text.size() && text[i] >= '0' && text[i] <= '9' && i - start < 3) value = value * 10 + (text[i++] - '0');
        if (i == start || value > 255) return false;
        parts++;
        if (parts < 4) {
            if (i >= text.size() || text[i] != '.') return false;
            i++;
        }
    }
    return i == text.size();
}

bool parse_cgpaddr(std::string_view line, int contextId, std::string& address)
{
    std::vector<std::string> p;
    int cid;
    // A line for another context is no match, rather than an empty address.
    if (!split_params(line, "+CGPADDR:", p) || p.empty() || !parse_int(p[0], cid) || cid != contextId) return false;
    address.clear();
    if (p.size() < 2 || p[1].empty()) return true;
    if (!is_ipv4(p[1])) return false;
    if (p[1] != "0.0.0.0") address = p[1];
    return true;
}

bool parse_cops(std::string_view line, std::string& name)
{
    std::vector<std::string> p;
    int mode;
    if (!split_params(line, "+COPS:", p) || p.empty() || !parse_int(p[0], mode)) return false;
    // +COPS: 0,0,"Net",7 gives Net, while +COPS: 0 gives an empty name and is still a valid
    // answer.
    name = p.size() >= 3 ? p[2] : "";
    return true;
}

bool parse_qccid(std::string_view line, std::string& iccid)
{
    std::vector<std::string> p;
    if (!split_params(line, "+QCCID:", p) || p.size() != 1 || p[0].empty() || p[0].size() > 22) return false;
    for (char c : p[0]) {
        bool ok = (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F') || (c >= 'a' && c <= 'f');
        if (!ok) return false;
    }
    // Kept as text: 22 digits are more than a 64-bit integer holds.
    iccid = p[0];
    return true;
}

bool is_identity_line(std::string_view line)
{
    // Such a line has no prefix, so its form alone has to mark it: 6 to 20 digits and nothing
    // else, not even a space.
    if (line.size() < 6 || line.size() > 20) return false;
    for (char c : line)
        if (c < '0' || c > '9') return false;
    return true;
}

static RilRat rat_of(const std::string& text)
{
    static const struct {
        const char* text;
        RilRat rat;
    } kRats[] = {{"GSM", RIL_RAT_GSM},     {"WCDMA", RIL_RAT_WCDMA},     {"LTE", RIL_RAT_LTE},
                 {"CDMA", RIL_RAT_CDMA},   {"HDR", RIL_RAT_HDR},         {"TDSCDMA", RIL_RAT_TDSCDMA},
                 {"NR5G-SA", RIL_RAT_5G_SA}, {"NR5G-NSA", RIL_RAT_5G_NSA}};
    // Exact and case-sensitive; an unlisted name makes parse_qeng_servingcell() refuse the line.
    for (const auto& r : kRats)
        if (text == r.text) return r.rat;
    return RIL_RAT_UNKNOWN;
}

bool parse_qeng_servingcell(std::string_view line, ServingCellInfo& info)
{
    std::vector<std::string> p;
    if (!split_params(line, "+QENG:", p) || p.size() < 2 || p[0] != "servingcell") return false;
    // Filled aside and copied at the end, so a bad line leaves info alone. The zeros remain in the
    // fields that a technology does not set.
    ServingCellInfo out;
    memset(&out, 0, sizeof out);
    out.ratType = RIL_RAT_UNKNOWN;
    // A missing third parameter is a valid answer with RIL_RAT_UNKNOWN, whereas an unknown name in
    // that place is an error.
    if (p.size() < 3) { /* "SEARCH", "LIMSRV": no cell */
        info = out;
        return true;
    }
    RilRat rat = rat_of(p[2]);
    if (rat == RIL_RAT_LTE) {
        /* "servingcell",<state>,"LTE",<is_tdd>,<MCC>,<MNC>,<cellID>,<PCID>,<earfcn>,<band>,<ul_bw>,<dl_bw>,<TAC>,
         * <RSRP>,<RSRQ>,<RSSI>,<SINR>,<srxlev> */
        if (p.size() < 18) return false;
        // v uses the same index as p. Index 3 is not read, 6 and 12 are hexadecimal and parsed
        // apart. One field that is no number refuses the whole line.
        int v[18] = {0};
        unsigned cellId, tac;
        for (int i : {4, 5, 7, 8, 9, 10, 11, 13, 14, 15, 16, 17})
            if (!parse_int(p[(size_t)i], v[i])) return false;
        if (!parse_hex(p[6], cellId) || !parse_hex(p[12], tac)) return false;
        out.basicInfo.mcc = v[4];
        out.basicInfo.mnc = v[5];
        out.basicInfo.cellId = cellId;
        // For LTE the TAC stands in for the LAC and is stored in both places.
        out.basicInfo.lac = (int)tac;
        RilLteCellInfo& lte = out.cellInfo.lte;
        lte.pcid = v[7];
        lte.earfcn = v[8];
        lte.freq_band_ind = v[9];
        lte.ul_bandwidth = v[10];
        lte.dl_bandwidth = v[11];
        lte.tac = (int)tac;
        lte.rsrp = v[13];
        lte.rsrq = v[14];
        lte.rssi = v[15];
        lte.sinr = v[16];
        lte.srxlev = v[17];
    } else if (rat == RIL_RAT_GSM || rat == RIL_RAT_WCDMA) {
        /* "servingcell",<state>,"GSM"|"WCDMA",<MCC>,<MNC>,<LAC>,<cellID>,... */
        if (p.size() < 7) return false;
        int mcc, mnc;
        unsigned lac, cellId;
        if (!parse_int(p[3], mcc) || !parse_int(p[4], mnc) || !parse_hex(p[5], lac) || !parse_hex(p[6], cellId))
            return false;
        out.basicInfo.mcc = mcc;
        out.basicInfo.mnc = mnc;
        out.basicInfo.lac = (int)lac;
        out.basicInfo.cellId = cellId;
    } else if (rat == RIL_RAT_UNKNOWN) {
        return false;
    }
    // CDMA, HDR, TDSCDMA and both 5G kinds get here with the type only; their other fields are 0.
    out.ratType = rat;
    info = out;
    return true;
}

bool parse_clcc(std::string_view line, int& stat)
{
    std::vector<std::string> p;
    int id, dir, value;
    if (!split_params(line, "+CLCC:", p) || p.size() < 3) return false;
    if (!parse_int(p[0], id) || !parse_int(p[1], dir) || !parse_int(p[2], value) || value < 0 || value > 7)
        return false;
    stat = value;
    return true;
}

/* ---- Secrets and command texts ---------------------------------------------------------------------- */

/* Commands whose quoted parameters at these positions (counted from 0 among all parameters) are secret. */
static const struct {
    // Must be in upper case: mask_secrets() converts the letters of the line, not these.
    const char* prefix;
    // For example, 0x18 has bits 3 and 4 set, the user name and password of AT+QICSGP=, and 0x3
    // has bits 0 and 1.
    unsigned secretMask; /* bit n: parameter n */
} kSecretCommands[] = {
    {"AT+CPIN=", 0x3},      /* PIN, new PIN */
    {"AT+CPWD=", 0x6},      /* facility, old, new */
    {"AT+CLCK=", 0x4},      /* facility, mode, password */
    {"AT+QICSGP=", 0x18},   /* context, type, APN, user name, password, authentication */
    {"AT+QMTCONN=", 0xC},   /* client, client id, user name, password */
    {"+QICSGP:", 0xC},      /* the answer to a query: type, APN, user name, password, authentication */
};

std::string mask_secrets(std::string_view line)
{
    for (const auto& cmd : kSecretCommands) {
        size_t plen = strlen(cmd.prefix);
        if (line.size() < plen) continue;
        bool match = true;
        for (size_t i = 0; i < plen; i++) {
            char a = line[i], b = cmd.prefix[i];
            if (a >= 'a' && a <= 'z') a = (char)(a - 'a' + 'A');
            if (a != b) {
                match = false;
                break;
            }
        }
        if (!match) continue;
        /* Rewrite parameter by parameter; a secret parameter (quoted or not) becomes "***". */
        std::string out(line.substr(0, plen));
        unsigned index = 0;
        bool quoted = false;
        std::string field;
        auto flush = [&](bool last) {
            // AT+QICSGP=1,1,"net","me","pw",1 becomes AT+QICSGP=1,1,"net","***","***",1. An empty
            // parameter stays empty, so the log shows that none was given. The limit of 32 keeps
            // the shift defined.
            if (index < 32 && (cmd.secretMask >> index) & 1u)
                out += field.empty() ? "" : (field.front() == '"' ? "\"***\"" : "***");
            else
                out += field;
            if (!last) out += ',';
            field.clear();
            index++;
        };
        for (size_t i = plen; i < line.size(); i++) {
            char c = line[i];
            if (c == '"') quoted = !quoted;
            // A comma inside quotes must not advance index, or the mask would hit the wrong
            // parameter.
            if (c == ',' && !quoted) {
                flush(false);
                continue;
            }
            field.push_back(c);
        }
        /* An unfinished quote hides the rest of the line whatever its position. */
        if (quoted) {
            // The field in work is dropped, not flushed: where it ends is unknown, and so is the
            // position of whatever follows it.
            out += "***";
            return out;
        }
        flush(true);
        return out;
    }
    // Other texts pass unchanged, so a new command with a secret needs a row in the table.
    return std::string(line);
}

bool at_text_ok(std::string_view text, std::string_view forbidden)
{
    for (char c : text) {
        // A CR would end the command line and a quote the parameter, so either could alter the
        // command. Bytes from 0x80 are refused whether char is signed or not: they are negative as
        // signed and above 0x7e as unsigned. An empty text passes.
        if (c < 0x20 || c > 0x7e || c == '"') return false;
        if (forbidden.find(c) != std::string_view::npos) return false;
    }
    return true;
}

}  // namespace ril
