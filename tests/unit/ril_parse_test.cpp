/* The radio layer's reading of modem output: lines, final result codes, the answers and reports it decodes,
 * the masking of secrets in its log lines and the check of texts placed into commands. */
#include <gtest/gtest.h>

#include <string.h>

#include <string>
#include <vector>

#include "ril_parse.h"

using namespace ril;

namespace {

// Feeds the chunks in order and returns only the lines completed by this call. The splitter
// belongs to the caller, so an unfinished line carries over to the next call.
std::vector<std::string> split(const std::vector<std::string>& chunks, LineSplitter& s)
{
    std::vector<std::string> out;
    for (const auto& c : chunks) s.feed(c.data(), c.size(), out);
    return out;
}

TEST(RilLines, CutsAtCrOrLfSkipsEmptyLinesAndKeepsAPartialLine)
{
    LineSplitter s;
    // The chunks break inside lines on purpose: "+CPIN: RE" and "ADY" must join into one line,
    // while the runs of CR and LF between lines yield nothing.
    auto lines = split({"AT+CPIN?\r\r\n+CPIN: RE", "ADY\r\n\r\nOK\r\n\r\n+CEREG: 1", ",\"1A2B\""}, s);
    EXPECT_EQ(lines, (std::vector<std::string>{"AT+CPIN?", "+CPIN: READY", "OK"}));
    // The tail has no line end yet, so it is counted as pending, 16 bytes from two chunks, and is
    // handed out only when the "\n" below arrives.
    EXPECT_EQ(s.pending(), strlen("+CEREG: 1,\"1A2B\""));
    lines = split({"\n"}, s);
    EXPECT_EQ(lines, (std::vector<std::string>{"+CEREG: 1,\"1A2B\""}));
}

TEST(RilLines, DropsAnOverlongLineWholeAndGoesOn)
{
    LineSplitter s;
    std::string longLine(kMaxLine + 10, 'x');
    // The overlong line comes in two pieces and its end in a third, so the splitter has to
    // remember between feeds that it is discarding. Otherwise the rest of the line would come out
    // as a line of its own.
    auto lines = split({longLine.substr(0, 100), longLine.substr(100), "\r\nOK\r\n"}, s);
    EXPECT_EQ(lines, (std::vector<std::string>{"OK"}));
    // Counts lines, not bytes or chunks.
    EXPECT_EQ(s.dropped(), 1u);
    // Uses the same splitter again, which also shows that the earlier drop leaves nothing behind.
    std::string exact(kMaxLine, 'y');
    lines = split({exact + "\n"}, s);
    ASSERT_EQ(lines.size(), 1u) << "a line of exactly the maximum is kept";
    EXPECT_EQ(lines[0].size(), kMaxLine);
}

TEST(RilFinal, ResultCodesTable)
{
    struct Case {
        const char* line;
        Final kind;
        int code;
    };
    // A code of -1 means that the line carries no number, as with an error given in words. Blanks
    // around the code are ignored, but the rest must match whole, so "OKAY" is no final result.
    const Case cases[] = {
        {"OK", Final::Ok, -1},
        {"ERROR", Final::Error, -1},
        {"+CME ERROR: 16", Final::CmeError, 16},
        {"+CME ERROR: incorrect password", Final::CmeError, -1},
        {"+CMS ERROR: 500", Final::CmsError, 500},
        {" OK ", Final::Ok, -1},
        {"OKAY", Final::None, -1},
        {"+CPIN: READY", Final::None, -1},
        {"", Final::None, -1},
    };
    for (const Case& c : cases) {
        FinalResult r = parse_final(c.line);
        EXPECT_EQ(r.kind, c.kind) << c.line;
        EXPECT_EQ(r.code, c.code) << c.line;
    }
}

TEST(RilParams, SplitsOutsideQuotesOnly)
{
    std::vector<std::string> p;
    // Quotes are removed, a comma inside them does not split, an empty quoted text still counts as
    // a parameter, and the blank before 7 is skipped.
    ASSERT_TRUE(split_params("+QICSGP: 1,\"a,b\",\"\", 7", "+QICSGP:", p));
    EXPECT_EQ(p, (std::vector<std::string>{"1", "a,b", "", "7"}));
    EXPECT_FALSE(split_params("+QICSGP: 1,\"open", "+QICSGP:", p)) << "a quote left open";
    EXPECT_FALSE(split_params("+QICSGP: 1,\"a\"b", "+QICSGP:", p)) << "text after a closing quote";
    EXPECT_FALSE(split_params("+CPIN: READY", "+QICSGP:", p)) << "another prefix";
    int v;
    EXPECT_TRUE(parse_int("-113", v) && v == -113);
    // One above the largest 32-bit int, so it must be refused and not wrap to a negative number.
    EXPECT_FALSE(parse_int("2147483648", v));
    EXPECT_FALSE(parse_int("12a", v));
    EXPECT_FALSE(parse_int("-", v));
    unsigned h;
    // Hex digits come without a 0x prefix, the way the modem writes cell ids.
    EXPECT_TRUE(parse_hex("1A2D001", h) && h == 0x1A2D001u);
    EXPECT_FALSE(parse_hex("123456789", h)) << "above 32 bits";
}

TEST(RilSim, CpinAndErrorCodesTable)
{
    struct Case {
        const char* line;
        bool ok;
        RilSimState state;
    };
    // A lock that has no state of its own, such as PH-SIM PIN, is still a valid answer and becomes
    // OTHER. A missing value or a longer command name is a parse failure.
    const Case cases[] = {
        {"+CPIN: READY", true, SIM_STATE_CPIN_SIM_READY},
        {"+CPIN: SIM PIN", true, SIM_STATE_CPIN_SIM_PIN},
        {"+CPIN: SIM PUK", true, SIM_STATE_CPIN_SIM_PUK},
        {"+CPIN: NOT READY", true, SIM_STATE_CPIN_SIM_NOT_READY},
        {"+CPIN: PH-SIM PIN", true, SIM_STATE_CPIN_OTHER},
        {"+CPIN:", false, SIM_STATE_UNKNOWN},
        {"+CPINX: READY", false, SIM_STATE_UNKNOWN},
    };
    for (const Case& c : cases) {
        RilSimState s = SIM_STATE_UNKNOWN;
        EXPECT_EQ(parse_cpin(c.line, s), c.ok) << c.line;
        // The state is compared only after a success, so the test leaves open what a failed parse
        // does to it.
        if (c.ok) {
            EXPECT_EQ(s, c.state) << c.line;
        }
    }
    // Error numbers lead to the same states as +CPIN texts. 100 stands for the codes without a
    // state of their own.
    EXPECT_EQ(sim_state_from_cme(10), SIM_STATE_CPIN_SIM_NOT_INSERTED);
    EXPECT_EQ(sim_state_from_cme(13), SIM_STATE_CPIN_SIM_FAILURE);
    EXPECT_EQ(sim_state_from_cme(14), SIM_STATE_CPIN_SIM_BUSY);
    EXPECT_EQ(sim_state_from_cme(16), SIM_STATE_CPIN_INCORRECT_PASSWD);
    EXPECT_EQ(sim_state_from_cme(100), SIM_STATE_CPIN_OTHER);
    int attempts = -1, inserted = -1;
    // The number right after the facility is taken: 2 here, not the 10 behind it.
    EXPECT_TRUE(parse_qpinc("+QPINC: \"SC\",2,10", attempts) && attempts == 2);
    EXPECT_FALSE(parse_qpinc("+QPINC: \"P2\",3,10", attempts)) << "the PIN2 counter";
    // The second number tells whether a card is inserted, so "0,1" gives 1 and "1,0" gives 0. A
    // line with one number cannot tell and is refused.
    EXPECT_TRUE(parse_qsimstat("+QSIMSTAT: 0,1", inserted) && inserted == 1);
    EXPECT_TRUE(parse_qsimstat("+QSIMSTAT: 1,0", inserted) && inserted == 0);
    EXPECT_FALSE(parse_qsimstat("+QSIMSTAT: 1", inserted));
}

TEST(RilRegistration, AnswersCarryTheModeReportsStartWithTheState)
{
    struct Case {
        const char* line;
        bool answer;
        bool ok;
        int domain, stat;
    };
    // The line alone is ambiguous, so the caller must say whether it is an answer. "+CEREG: 2" is
    // state 2 as a report, but as an answer it is a mode without a state and fails. Likewise
    // "2,1,..." gives state 1 as an answer, since the leading 2 is the mode.
    const Case cases[] = {
        {"+CEREG: 2,1,\"1A2B\",\"1A2D001\",7", true, true, REG_EPS, 1},
        {"+CEREG: 1,\"1A2B\",\"1A2D001\",7", false, true, REG_EPS, 1},
        {"+CEREG: 2", false, true, REG_EPS, 2},
        {"+CEREG: 0,5", true, true, REG_EPS, 5},
        {"+CREG: 0", false, true, REG_CS, 0},
        {"+CGREG: 2,3", true, true, REG_GPRS, 3},
        {"+CEREG: 2", true, false, 0, 0},
        {"+CEREG: 12", false, false, 0, 0},
        {"+CEREG: x", false, false, 0, 0},
        {"+CEREG: 9,1", true, false, 0, 0},
    };
    for (const Case& c : cases) {
        // -1 is no valid result, so a parser that reports success without filling both values is
        // caught.
        int domain = -1, stat = -1;
        EXPECT_EQ(parse_reg(c.line, c.answer, domain, stat), c.ok) << c.line;
        if (c.ok) {
            EXPECT_EQ(domain, c.domain) << c.line;
            EXPECT_EQ(stat, c.stat) << c.line;
        }
    }
    // In the 3GPP numbering 1 is registered at home and 5 is registered while roaming; both count
    // as registered.
    EXPECT_TRUE(reg_is_registered(1) && reg_is_registered(5));
    EXPECT_FALSE(reg_is_registered(0) || reg_is_registered(2) || reg_is_registered(3));
}

TEST(RilAnswers, DataContextOperatorIccidCallTable)
{
    std::string text;
    EXPECT_TRUE(parse_cgpaddr("+CGPADDR: 1,\"10.64.1.2\"", 1, text) && text == "10.64.1.2");
    // The text still holds the address from the line above, so this also proves that an inactive
    // context clears it.
    EXPECT_TRUE(parse_cgpaddr("+CGPADDR: 1,\"0.0.0.0\"", 1, text) && text.empty()) << "inactive";
    EXPECT_TRUE(parse_cgpaddr("+CGPADDR: 1", 1, text) && text.empty());
    EXPECT_FALSE(parse_cgpaddr("+CGPADDR: 2,\"10.64.1.2\"", 1, text)) << "another context";
    EXPECT_FALSE(parse_cgpaddr("+CGPADDR: 1,\"10.64.1.2;x\"", 1, text)) << "no address";
    EXPECT_TRUE(parse_cops("+COPS: 0,0,\"Sim Operator\",7", text) && text == "Sim Operator");
    // Without an operator name the parse succeeds with an empty text, and the name from the line
    // above is gone.
    EXPECT_TRUE(parse_cops("+COPS: 0", text) && text.empty());
    EXPECT_TRUE(parse_qccid("+QCCID: 89490200001234567890", text) && text == "89490200001234567890");
    EXPECT_FALSE(parse_qccid("+QCCID: 8949;x", text));
    int stat = -1;
    // The state is the third number, 4 for an incoming call, so a line with only two numbers is
    // refused.
    EXPECT_TRUE(parse_clcc("+CLCC: 1,1,4,0,0,\"+491701234567\",145", stat) && stat == 4);
    EXPECT_FALSE(parse_clcc("+CLCC: 1,1", stat));
    // Identity answers have no prefix and can be told from other lines only by their digits.
    EXPECT_TRUE(is_identity_line("866123045678901"));
    EXPECT_FALSE(is_identity_line("86612304567890X"));
    EXPECT_FALSE(is_identity_line("OK"));
}

TEST(RilServingCell, LteWcdmaAndSearch)
{
    ServingCellInfo info;
    ASSERT_TRUE(parse_qeng_servingcell("+QENG: \"servingcell\",\"NOCONN\",\"LTE\",\"FDD\",262,01,1A2D001,123,1300,3,"
                                       "5,5,1A2B,-95,-10,-65,15,40",
                                       info));
    EXPECT_EQ(info.ratType, RIL_RAT_LTE);
    // Country and network codes are read as decimal, so "01" becomes 1, while the cell id and the
    // area code below are hex.
    EXPECT_EQ(info.basicInfo.mcc, 262);
    EXPECT_EQ(info.basicInfo.mnc, 1);
    EXPECT_EQ(info.basicInfo.cellId, 0x1A2D001u);
    EXPECT_EQ(info.cellInfo.lte.tac, 0x1A2B);
    // The values follow the area code 1A2B in a fixed order: -95 comes first, then two that are
    // not checked here, then 15.
    EXPECT_EQ(info.cellInfo.lte.rsrp, -95);
    EXPECT_EQ(info.cellInfo.lte.sinr, 15);
    // WCDMA lines lack the FDD field, so the numbers start one place earlier than for LTE and the
    // cell id is 5C3, behind 1A2B.
    ASSERT_TRUE(parse_qeng_servingcell("+QENG: \"servingcell\",\"NOCONN\",\"WCDMA\",262,02,1A2B,5C3,10700,122,-80,-90,"
                                       "0,32",
                                       info));
    EXPECT_EQ(info.ratType, RIL_RAT_WCDMA);
    EXPECT_EQ(info.basicInfo.cellId, 0x5C3u);
    // A modem that is still searching gives a valid answer without a cell. As info is reused, the
    // type must be set back from WCDMA to unknown.
    ASSERT_TRUE(parse_qeng_servingcell("+QENG: \"servingcell\",\"SEARCH\"", info));
    EXPECT_EQ(info.ratType, RIL_RAT_UNKNOWN);
    EXPECT_FALSE(parse_qeng_servingcell("+QENG: \"servingcell\",\"NOCONN\",\"LTE\",\"FDD\",262", info)) << "cut short";
    EXPECT_FALSE(parse_qeng_servingcell("+QENG: \"neighbourcell\",\"LTE\"", info));
}

TEST(RilSecrets, MaskedInEveryCommandThatCarriesThem)
{
    struct Case {
        const char* line;
        const char* masked;
    };
    // Empty credentials are masked too, so the log does not show whether any were set. A comma
    // inside a quoted password must not end the masking early, and with an unclosed quote
    // everything after the equals sign is hidden. The APN stays readable, and lines without
    // secrets pass unchanged.
    const Case cases[] = {
        {"AT+CPIN=\"1234\"", "AT+CPIN=\"***\""},
        {"at+cpin=\"1234\"", "at+cpin=\"***\""},
        {"AT+CPIN=\"12345678\",\"4321\"", "AT+CPIN=\"***\",\"***\""},
        {"AT+QICSGP=1,1,\"internet\",\"camuser\",\"pw-5ecret\",2", "AT+QICSGP=1,1,\"internet\",\"***\",\"***\",2"},
        {"AT+QICSGP=1,1,\"internet\",\"\",\"\",0", "AT+QICSGP=1,1,\"internet\",\"***\",\"***\",0"},
        {"AT+QMTCONN=0,\"wake_1\",\"user\",\"pa,ss\"", "AT+QMTCONN=0,\"wake_1\",\"***\",\"***\""},
        {"+QICSGP: 1,\"internet\",\"camuser\",\"pw\",2", "+QICSGP: 1,\"internet\",\"***\",\"***\",2"},
        {"AT+CPIN=\"12", "AT+CPIN=***"},
        {"AT+CPIN?", "AT+CPIN?"},
        {"+CPIN: SIM PIN", "+CPIN: SIM PIN"},
        {"AT+CGSN", "AT+CGSN"},
    };
    for (const Case& c : cases) EXPECT_EQ(mask_secrets(c.line), c.masked) << c.line;
}

TEST(RilTexts, QuotesSeparatorsAndControlCharactersAreRefused)
{
    // The second argument lists characters to refuse on top of the fixed ones. A comma therefore
    // passes with ";" but fails with ";,", while quotes, control characters and non-ASCII bytes
    // fail even with an empty list.
    EXPECT_TRUE(at_text_ok("internet.example-1", ";,"));
    EXPECT_TRUE(at_text_ok("", ";,"));
    EXPECT_TRUE(at_text_ok("p@ss w,rd", ";"));
    EXPECT_FALSE(at_text_ok("inter\"net", ""));
    EXPECT_FALSE(at_text_ok("internet;+CFUN=0", ";,"));
    EXPECT_FALSE(at_text_ok("a,b", ";,"));
    EXPECT_FALSE(at_text_ok("a\rAT+CFUN=0", ""));
    EXPECT_FALSE(at_text_ok("caf\xc3\xa9", ""));
}

}  // namespace
