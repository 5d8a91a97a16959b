/* The radio layer's reading of modem output, as pure functions (no port, no threads): the line splitter,
 * the final result codes, the decoders of the answers and reports it uses, the masking of secrets in the
 * lines it logs and the check of texts placed into commands. Every decoder reads only the line it is given
 * (no terminator needed) and fails on a malformed line rather than guessing. */
#pragma once

#include <stddef.h>

#include <string>
#include <string_view>
#include <vector>

#include "RilCommonTypes.h"

namespace ril {

/* Longest line kept; a longer one is dropped whole (no modem answer the layer reads comes near it). */
constexpr size_t kMaxLine = 2048;

/* Cuts the byte stream into lines at CR or LF; empty lines are skipped. */
class LineSplitter {
public:
    /* Appends the complete lines of data to out (without their ends). */
    void feed(const char* data, size_t length, std::vector<std::string>& out);
    void reset();
    /* Bytes of the unfinished line. */
    size_t pending() const { return m_buf.size(); }
    /* Lines dropped for their length. */
    unsigned dropped() const { return m_dropped; }

private:
    std::string m_buf;
    bool m_overflow = false;
    unsigned m_dropped = 0;
};

enum class Final { None, Ok, Error, CmeError, CmsError };
struct FinalResult {
    Final kind = Final::None;
    int code = -1; /* the +CME/+CMS error code, -1 for a text one */
};
/* The line as a final result code ("OK", "ERROR", "+CME ERROR: <n>", "+CMS ERROR: <n>"), else Final::None. */
FinalResult parse_final(std::string_view line);

/* The parameters after prefix (e.g. "+CEREG:"), split at commas outside quotes, surrounding blanks and the
 * quotes removed. False when the line does not start with the prefix or a quote is left open. */
bool split_params(std::string_view line, std::string_view prefix, std::vector<std::string>& out);
/* A whole decimal number (optional sign) within int; false otherwise. */
bool parse_int(std::string_view text, int& out);
/* A whole hexadecimal number within 32 bits. */
bool parse_hex(std::string_view text, unsigned& out);

/* "+CPIN: <code>" into a SIM state. */
bool parse_cpin(std::string_view line, RilSimState& state);
/* The SIM state that a +CME ERROR code stands for (10 not inserted, 13 failure, 14 busy, 15 wrong, 16
 * incorrect password); SIM_STATE_CPIN_OTHER for other codes. */
RilSimState sim_state_from_cme(int code);

enum RegDomain { REG_CS = 0, REG_GPRS = 1, REG_EPS = 2, REG_DOMAINS = 3 };
/* A registration line of one domain ("+CREG:", "+CGREG:", "+CEREG:"): its domain and <stat>. An answer to the
 * query carries <n> first; a report starts with <stat>. */
bool parse_reg(std::string_view line, bool isAnswer, int& domain, int& stat);
/* 1 home, 5 roaming. */
inline bool reg_is_registered(int stat) { return stat == 1 || stat == 5; }

bool parse_cfun(std::string_view line, int& fun);
/* "+CGPADDR: <cid>[,"<address>"]" for that context; an address of zeros gives "". */
bool parse_cgpaddr(std::string_view line, int contextId, std::string& address);
/* "+COPS: <mode>[,<format>,"<operator>"[,<act>]]": the operator's name ("" when none). */
bool parse_cops(std::string_view line, std::string& name);
/* "+QCCID: <iccid>". */
bool parse_qccid(std::string_view line, std::string& iccid);
/* "+QSIMSTAT: <enable>,<inserted>". */
bool parse_qsimstat(std::string_view line, int& inserted);
/* "+QPINC: "SC",<pin attempts>,<puk attempts>". */
bool parse_qpinc(std::string_view line, int& pinAttempts);
/* "+QENG: "servingcell",<state>,"<rat>",...": RAT and cell; LTE fills the LTE record. A "SEARCH" or
 * "LIMSRV" state without cell gives RIL_RAT_UNKNOWN and true. */
bool parse_qeng_servingcell(std::string_view line, ServingCellInfo& info);
/* "+CLCC: <id>,<dir>,<stat>,...": the call state. */
bool parse_clcc(std::string_view line, int& stat);
/* A line of identity digits (IMEI, IMSI): 6 to 20 decimal digits. */
bool is_identity_line(std::string_view line);

/* The line with the secrets of the commands that carry them replaced by "***": the PIN of AT+CPIN (and the
 * codes of AT+CPWD and AT+CLCK), the user name and password of AT+QICSGP and of its answer, those of
 * AT+QMTCONN. Other lines come back unchanged. */
std::string mask_secrets(std::string_view line);

/* True for a text that may stand between quotes in a command: printable ASCII without '"' and without any
 * character of forbidden. */
bool at_text_ok(std::string_view text, std::string_view forbidden);

}  // namespace ril
