/* Framing of the MCU link: wire bytes, parser resynchronisation, dispatch order and the payload helpers.
 * A TF_MASTER instance plays the MCU; the hooks below record every write per instance. */
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "TinyFrame.h"
#include "av_codec.h"

using Bytes = std::vector<uint8_t>;

/* ---- hooks ---- */

static std::map<const TinyFrame*, std::vector<Bytes>> g_writes; /* one entry per TF_WriteImpl call */
// Answer the claim hook gives. A test sets it to false to play a transmit lock that cannot be had;
// SetUp puts it back to true.
static bool g_claimResult = true;
static bool g_txHeld = false;
// Sticky: one write without the lock sets it and TearDown reports it, so each fixture test checks
// locking without asking for it.
static bool g_writeOutsideLock = false;
static int g_claims = 0;
static int g_releases = 0;

// The bytes are copied under the instance's own key, so slave and master output stay apart. One
// entry per call also lets a test tell a frame written whole from one written in pieces.
extern "C" void TF_WriteImpl(TinyFrame* tf, const uint8_t* buffer, uint32_t length)
{
    if (!g_txHeld) g_writeOutsideLock = true;
    g_writes[tf].emplace_back(buffer, buffer + length);
}

// A refused claim counts too, which lets a test see that the lock was asked for but not had. The
// counters and the held flag are shared by both instances.
extern "C" bool TF_ClaimTx(TinyFrame* tf)
{
    g_claims++;
    if (g_claimResult) g_txHeld = true;
    return g_claimResult;
}

extern "C" void TF_ReleaseTx(TinyFrame* tf)
{
    g_releases++;
    g_txHeld = false;
}

/* ---- what the listeners saw ---- */

struct Received {
    std::string who;
    TF_ID id;
    TF_TYPE type;
    bool isResponse;
    Bytes data;
};
static std::vector<Received> g_received;

// Copies the payload into the record, so the checks made after the feed do not depend on the
// message's data pointer.
static void note(const char* who, const TF_Msg* msg)
{
    g_received.push_back({who, msg->frame_id, msg->type, msg->is_response, Bytes(msg->data, msg->data + msg->len)});
}

// TF_STAY ends the offering of a message, so a listener in a later table does not see what this
// one has recorded.
static TF_Result record_stay(TinyFrame*, TF_Msg* msg)
{
    note("stay", msg);
    return TF_STAY;
}

// The buffer fits the largest frame: 7 header bytes, TF_MAX_PAYLOAD payload bytes and 1 data
// checksum. It is then cut to the length TF_Encode returns, so a refused payload, which returns 0,
// gives an empty vector.
static Bytes encode(TF_ID id, TF_TYPE type, const Bytes& payload)
{
    Bytes out(TF_MAX_PAYLOAD + 8);
    uint32_t n = TF_Encode(id, type, payload.data(), (TF_LEN)payload.size(), out.data());
    out.resize(n);
    return out;
}

static Bytes cat(std::initializer_list<Bytes> parts)
{
    Bytes out;
    for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

static std::string hex(const Bytes& b)
{
    std::string s;
    // Two digits, the space and the terminating zero fill the four bytes exactly.
    char t[4];
    for (uint8_t x : b) {
        snprintf(t, sizeof t, "%02x ", x);
        s += t;
    }
    return s;
}

class TinyFrameTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        g_writes.clear();
        g_received.clear();
        g_claimResult = true;
        g_txHeld = false;
        g_writeOutsideLock = false;
        g_claims = g_releases = 0;
        soc = TF_Init(TF_SLAVE);
        mcu = TF_Init(TF_MASTER);
        ASSERT_NE(soc, nullptr);
        ASSERT_NE(mcu, nullptr);
    }
    void TearDown() override
    {
        TF_DeInit(soc);
        TF_DeInit(mcu);
        EXPECT_FALSE(g_writeOutsideLock) << "a frame was written without the transmit lock";
        // The expected count is taken from g_claimResult as it stands at the end, so a test has to
        // keep one answer for all its sends. With refused claims no release at all is allowed.
        EXPECT_EQ(g_releases, g_claimResult ? g_claims : 0) << "every lock had is released once";
    }
    void feed(TinyFrame* tf, const Bytes& b) { TF_Accept(tf, b.data(), (uint32_t)b.size()); }
    // Registers the row for one type. A failed assertion leaves this helper, not the test that
    // called it.
    void listen(TinyFrame* tf, TF_REQ_E type)
    {
        TF_Listener_info row = {type, record_stay};
        ASSERT_TRUE(TF_AddListeners(tf, &row, 1));
    }
    TinyFrame* soc = nullptr;
    TinyFrame* mcu = nullptr;
};

/* ---- wire bytes ---- */

struct KnownFrame {
    const char* what;
    TF_ID id;
    TF_TYPE type;
    Bytes payload;
    // Left empty when the full frame is not spelled out; the test then compares the total size and
    // the first six header bytes.
    Bytes wire;
};

// Layout of a frame: start byte, id, two length bytes, two type bytes, header checksum, payload,
// data checksum. The mode frame reads 01, 80, 00 04, 00 07, e1, then four payload bytes and 0e.
// Without a payload there is no data checksum either, so the first two frames end after 7 bytes.
static const KnownFrame kKnownFrames[] = {
    {"SOC_POWER_ON id 0", 0x00, TF_REQ_SOC_POWER_ON, {}, {0x01, 0x00, 0x00, 0x00, 0x00, 0x01, 0x69}},
    {"MCU_VERSION request id 1", 0x01, TF_REQ_MCU_VERSION, {}, {0x01, 0x01, 0x00, 0x00, 0x00, 0x05, 0xc5}},
    {"SWITCH_MODE work from the MCU",
     0x80,
     TF_REQ_SWITCH_MODE,
     {0x04, 0x00, 0x00, 0x00},
     {0x01, 0x80, 0x00, 0x04, 0x00, 0x07, 0xe1, 0x04, 0x00, 0x00, 0x00, 0x0e}},
    {"MCU version answer",
     0x81,
     TF_REQ_MCU_VERSION,
     Bytes({'M', 'C', 'U', '_', '0', '0', '_', '0', '0', '_', '2', '4', '0', '4', '0', '4', '_', '0'}),
     {0x01, 0x81, 0x00, 0x12, 0x00, 0x05, 0x0b, 'M', 'C', 'U', '_', '0', '0', '_', '0', '0', '_', '2', '4', '0',
      '4', '0', '4', '_', '0', 0x0b}},
    /* Header fields are big-endian: length 0x0100 and type 0x003f must not come out swapped. */
    {"big-endian header fields", 0x05, TF_REQ_SET_GPS_RETRY_CONFIG, Bytes(256, 0x00), {}},
};

TEST_F(TinyFrameTest, EncodesAndParsesKnownFrames)
{
    for (const KnownFrame& k : kKnownFrames) {
        SCOPED_TRACE(k.what);
        Bytes wire = encode(k.id, k.type, k.payload);
        if (!k.wire.empty()) {
            EXPECT_EQ(hex(wire), hex(k.wire));
        } else {
            ASSERT_EQ(wire.size(), 7u + 256u + 1u);
            // Length 256 is 01 00 and type 63 is 00 3f; swapped bytes would show as 00 01 and 3f
            // 00. The header checksum is left out of this comparison.
            EXPECT_EQ(hex(Bytes(wire.begin(), wire.begin() + 6)), "01 05 01 00 00 3f ");
        }
        TF_Listener_info row = {(TF_REQ_E)k.type, record_stay};
        ASSERT_TRUE(TF_AddListeners(soc, &row, 1));
        g_received.clear();
        feed(soc, wire);
        ASSERT_EQ(g_received.size(), 1u);
        EXPECT_EQ(g_received[0].id, k.id);
        EXPECT_EQ(g_received[0].type, k.type);
        EXPECT_FALSE(g_received[0].isResponse);
        EXPECT_EQ(g_received[0].data, k.payload);
        // Removal needs the same type and function as the registration. It leaves the next case
        // with just its own row, although two cases share a type.
        ASSERT_TRUE(TF_RemoveListeners(soc, &row, 1));
    }
}

TEST_F(TinyFrameTest, ChecksumIsCrc8Maxim)
{
    const uint8_t check[] = "123456789";
    // The length 9 leaves out the string's terminating zero. 0xA1 is the published check value of
    // this CRC for the nine digits.
    EXPECT_EQ(av_crc8(check, 9), 0xA1);
}

TEST_F(TinyFrameTest, RoundTripsPayloadLengths)
{
    listen(soc, TF_REQ_MCU_VERSION);
    // 0 has no data checksum, 255 is the last length that fits the low length byte, and 256 needs
    // the high byte and is the largest payload allowed.
    for (size_t len : {0, 1, 255, 256}) {
        SCOPED_TRACE("length " + std::to_string(len));
        Bytes payload(len);
        // Index 0 gives 1, the start byte. As 7 is odd, 256 bytes in a row run through all byte
        // values once, so a parser that looked for a start inside the payload would be caught.
        for (size_t i = 0; i < len; i++) payload[i] = (uint8_t)(i * 7 + 1); /* start bytes inside too */
        g_writes.clear();
        g_received.clear();
        // The counters run on across the lengths, so each pass compares differences: one claim and
        // one release per frame.
        int claims = g_claims, releases = g_releases;
        ASSERT_TRUE(TF_SendSimple(mcu, TF_REQ_MCU_VERSION, payload.data(), (TF_LEN)len));
        ASSERT_EQ(g_writes[mcu].size(), 1u) << "one write per frame";
        // Gives 7, 9, 263 and 264 bytes for the four lengths.
        EXPECT_EQ(g_writes[mcu][0].size(), 7 + len + (len ? 1 : 0));
        EXPECT_EQ(g_claims - claims, 1);
        EXPECT_EQ(g_releases - releases, 1);
        feed(soc, g_writes[mcu][0]);
        ASSERT_EQ(g_received.size(), 1u);
        EXPECT_EQ(g_received[0].data, payload);
    }
}

TEST_F(TinyFrameTest, RefusesPayloadAbove256BytesWithoutWriting)
{
    Bytes payload(257, 0x55);
    EXPECT_FALSE(TF_SendSimple(soc, TF_REQ_MCU_VERSION, payload.data(), 257));
    EXPECT_TRUE(g_writes[soc].empty());
    EXPECT_EQ(g_claims, 0) << "the transmit lock is not even taken";
    // Holds 264 bytes, while a frame with 257 payload bytes would need 265. TF_Encode must
    // therefore refuse by the length and report 0 bytes.
    Bytes out(TF_MAX_PAYLOAD + 8);
    EXPECT_EQ(TF_Encode(0, TF_REQ_MCU_VERSION, payload.data(), 257, out.data()), 0u);
}

TEST_F(TinyFrameTest, SendsNothingWhenTransmitLockIsNotHad)
{
    g_claimResult = false;
    EXPECT_FALSE(TF_SendSimple(soc, TF_REQ_KEEP_HEARTBEAT, nullptr, 0));
    EXPECT_TRUE(g_writes[soc].empty());
    EXPECT_EQ(g_claims, 1);
    EXPECT_EQ(g_releases, 0) << "a lock not had is not released";
}

TEST_F(TinyFrameTest, IdsCountUpWrapAndMarkTheMaster)
{
    // 130 frames pass the end of the 7-bit count: frame 127 has id 127, frame 128 starts again at
    // 0 and frame 129 has 1. Sending from both sides in turn shows that each instance counts for
    // itself.
    for (int i = 0; i < 130; i++) {
        ASSERT_TRUE(TF_SendSimple(soc, TF_REQ_KEEP_HEARTBEAT, nullptr, 0));
        ASSERT_TRUE(TF_SendSimple(mcu, TF_REQ_RADAR, nullptr, 0));
    }
    for (int i = 0; i < 130; i++) {
        EXPECT_EQ(g_writes[soc][i][1], i % 128) << "slave frame " << i;
        // The master sets the top bit, so its ids run from 0x80 to 0xff and then return to 0x80;
        // the count below that bit wraps as on the slave.
        EXPECT_EQ(g_writes[mcu][i][1], 0x80 | (i % 128)) << "master frame " << i;
    }
}

/* ---- parser ---- */

enum FeedMode { WHOLE, BYTE_BY_BYTE };

// The bytes put around kGood to make one stream. Whatever they are, exactly one dispatch is
// expected, that of kGood.
struct StreamCase {
    const char* what;
    Bytes before;
    Bytes after;
};

static const Bytes kGood = encode(0x80, TF_REQ_SWITCH_MODE, {0x04, 0x00, 0x00, 0x00});

// Takes the frame by value, so one source frame can be damaged in several ways without the damage
// adding up.
static Bytes with_byte(Bytes b, size_t at, uint8_t x)
{
    b[at] = x;
    return b;
}

// Builds a header alone, with a correct checksum over its first six bytes and no limit on the
// length. That allows lengths such as 257, which encode refuses.
static Bytes header(TF_ID id, uint16_t len, TF_TYPE type)
{
    Bytes h = {0x01, id, (uint8_t)(len >> 8), (uint8_t)len, (uint8_t)(type >> 8), (uint8_t)type, 0};
    h[6] = av_crc8(h.data(), 6);
    return h;
}

static std::vector<StreamCase> stream_cases()
{
    // Its id 0x81 and first payload byte 0x02 differ from kGood, so a damaged frame let through by
    // mistake cannot pass for the good one. In these 12 bytes, index 6 is the header checksum and
    // index 11 the data checksum.
    Bytes bad = encode(0x81, TF_REQ_SWITCH_MODE, {0x02, 0x00, 0x00, 0x00});
    // In the swallowing case the false header waits for 40 payload bytes and a checksum, 41 in
    // all. The good frame brings 12 and the trailing 0x55 bytes 40, enough to complete the false
    // frame and make it fail. With fewer than 29 trailing bytes it would stay open and the good
    // frame would stay hidden.
    return {
        {"good frame alone", {}, {}},
        {"garbage before", {0xff, 0x00, 0x7e, 0x55, 0x02, 0x80}, {}},
        {"stray start bytes before", {0x01, 0x01, 0x13, 0x01}, {}},
        {"start byte and half a header before", {0x01, 0x80, 0x00}, {}},
        {"bad header checksum before", with_byte(bad, 6, bad[6] ^ 0x01), {}},
        {"bad data checksum before", with_byte(bad, 11, bad[11] ^ 0x80), {}},
        {"length 257 with a good header checksum", cat({header(0x82, 257, TF_REQ_SWITCH_MODE), Bytes(10, 0)}), {}},
        /* A header that claims 40 bytes swallows the good frame; its data checksum fails and the good frame
         * is found again inside what it swallowed. */
        {"long header swallows the frame", header(0x82, 40, TF_REQ_SWITCH_MODE), Bytes(40, 0x55)},
        {"garbage after", {}, {0x01, 0x00, 0x00}},
    };
}

class TinyFrameStreamTest : public TinyFrameTest, public ::testing::WithParamInterface<FeedMode> {};

TEST_P(TinyFrameStreamTest, FindsTheGoodFrameWhateverSurroundsIt)
{
    for (const StreamCase& c : stream_cases()) {
        SCOPED_TRACE(c.what);
        // Some cases end with a frame still open, such as the one with garbage after; a shared
        // parser would carry those bytes into the next case.
        TinyFrame* tf = TF_Init(TF_SLAVE); /* fresh parser per case */
        TF_Listener_info row = {TF_REQ_SWITCH_MODE, record_stay};
        ASSERT_TRUE(TF_AddListeners(tf, &row, 1));
        Bytes stream = cat({c.before, kGood, c.after});
        g_received.clear();
        if (GetParam() == WHOLE) {
            feed(tf, stream);
        } else {
            // One byte per call makes the parser keep its state between calls; the result must
            // match that of the whole stream in one call.
            for (uint8_t b : stream) TF_Accept(tf, &b, 1);
        }
        ASSERT_EQ(g_received.size(), 1u) << hex(stream);
        EXPECT_EQ(g_received[0].id, 0x80);
        EXPECT_EQ(g_received[0].data, Bytes({0x04, 0x00, 0x00, 0x00}));
        TF_DeInit(tf);
    }
}

INSTANTIATE_TEST_SUITE_P(Feeds, TinyFrameStreamTest, ::testing::Values(WHOLE, BYTE_BY_BYTE),
                         [](const ::testing::TestParamInfo<FeedMode>& p) {
                             return p.param == WHOLE ? std::string("Whole") : std::string("ByteByByte");
                         });

TEST_F(TinyFrameTest, DispatchesTwoFramesOfOneCallInOrder)
{
    listen(soc, TF_REQ_SWITCH_MODE);
    listen(soc, TF_REQ_BOOT_OVER);
    feed(soc, cat({kGood, encode(0x81, TF_REQ_BOOT_OVER, {})}));
    ASSERT_EQ(g_received.size(), 2u);
    EXPECT_EQ(g_received[0].type, TF_REQ_SWITCH_MODE);
    EXPECT_EQ(g_received[1].type, TF_REQ_BOOT_OVER);
    EXPECT_EQ(g_received[1].id, 0x81);
}

TEST_F(TinyFrameTest, DropsFrameWithoutListenerAndGoesOn)
{
    listen(soc, TF_REQ_SWITCH_MODE);
    // Two frames are passed over for different reasons: an existing type nobody registered for,
    // and 999, which lies above the known types. Neither may stop the parser from reaching kGood.
    feed(soc, cat({encode(0x80, TF_REQ_UPGRADE, {0x01, 0x02}), encode(0x81, 999, {}), kGood}));
    ASSERT_EQ(g_received.size(), 1u);
    EXPECT_EQ(g_received[0].type, TF_REQ_SWITCH_MODE);
}

TEST_F(TinyFrameTest, DropsStalePartialFrameAfterTimeout)
{
    listen(soc, TF_REQ_SWITCH_MODE);
    Bytes stale = encode(0x81, TF_REQ_SWITCH_MODE, {0x02, 0x00, 0x00, 0x00});
    // The first 8 of 12 bytes: a complete header and one payload byte, so the parser is left
    // waiting for four more.
    feed(soc, Bytes(stale.begin(), stale.begin() + 8));
    usleep((TF_PARSER_TIMEOUT_MS + 50) * 1000);
    /* Without the timeout the rest of the stale frame would complete it. */
    feed(soc, cat({Bytes(stale.begin() + 8, stale.end()), kGood}));
    ASSERT_EQ(g_received.size(), 1u);
    EXPECT_EQ(g_received[0].id, 0x80);
}

TEST_F(TinyFrameTest, RecoversFrameHeldBehindFalseHeaderAfterTimeout)
{
    listen(soc, TF_REQ_SWITCH_MODE);
    /* Noise that forms a good header claiming 40 bytes holds the real frame behind it as payload. */
    feed(soc, cat({header(0x82, 40, TF_REQ_SWITCH_MODE), kGood}));
    // The false header wants 41 bytes and has 12, so nothing can be decided yet.
    EXPECT_TRUE(g_received.empty());
    usleep((TF_PARSER_TIMEOUT_MS + 50) * 1000);
    // A different frame is fed after the wait, so both can be told apart. The held one must come
    // out first, as it arrived first.
    feed(soc, encode(0x81, TF_REQ_SWITCH_MODE, {0x02, 0x00, 0x00, 0x00}));
    ASSERT_EQ(g_received.size(), 2u) << "the held frame is parsed again once the false one is dropped";
    EXPECT_EQ(g_received[0].id, 0x80);
    EXPECT_EQ(g_received[1].id, 0x81);
}

/* ---- dispatch ---- */

static TF_Result g_resultA = TF_NEXT, g_resultB = TF_NEXT;
// The comma makes the call recorded before the result is returned. The results of A and B are set
// by the tests, while C stays whatever happens.
static TF_Result listen_a(TinyFrame*, TF_Msg* m) { return note("A", m), g_resultA; }
static TF_Result listen_b(TinyFrame*, TF_Msg* m) { return note("B", m), g_resultB; }
static TF_Result listen_c(TinyFrame*, TF_Msg* m) { return note("C", m), TF_STAY; }
static TF_Result listen_b_other(TinyFrame*, TF_Msg* m) { return note("B8", m), TF_STAY; }

static const TF_Listener_info kTableA[] = {{TF_REQ_SWITCH_MODE, listen_a}};
// The row for the other type comes first, so a dispatch that looked at a table's first row alone
// would miss listen_b. The name B8 shows which of the two rows ran.
static const TF_Listener_info kTableB[] = {{TF_REQ_PUSH, listen_b_other}, {TF_REQ_SWITCH_MODE, listen_b}};
static const TF_Listener_info kTableC[] = {{TF_REQ_SWITCH_MODE, listen_c}, {TF_REQ_PUSH, listen_c}};

// Joins the names in call order with a space after each, which is why the expected strings end in
// a space.
static std::string who_ran()
{
    std::string s;
    for (const Received& r : g_received) s += r.who + " ";
    return s;
}

TEST_F(TinyFrameTest, OffersMessageToTablesInRegistrationOrderUntilOneStops)
{
    ASSERT_TRUE(TF_AddListeners(soc, kTableA, 1));
    ASSERT_TRUE(TF_AddListeners(soc, kTableB, 2));
    ASSERT_TRUE(TF_AddListeners(soc, kTableC, 2));
    // Just TF_NEXT passes the message on. TF_STAY, TF_RENEW and TF_CLOSE each end the offering, so
    // with A passing and B closing the listeners run as A, B and C is not reached.
    struct {
        TF_Result a, b;
        const char* ran;
    } cases[] = {
        {TF_NEXT, TF_NEXT, "A B C "}, {TF_NEXT, TF_STAY, "A B "},  {TF_STAY, TF_NEXT, "A "},
        {TF_RENEW, TF_NEXT, "A "},    {TF_NEXT, TF_CLOSE, "A B "},
    };
    for (const auto& c : cases) {
        g_resultA = c.a;
        g_resultB = c.b;
        g_received.clear();
        feed(soc, kGood);
        EXPECT_EQ(who_ran(), c.ran) << "results " << c.a << " " << c.b;
    }
    g_received.clear();
    feed(soc, encode(0x80, TF_REQ_PUSH, {}));
    EXPECT_EQ(who_ran(), "B8 ") << "only the first listener of type 8, which stays";
}

TEST_F(TinyFrameTest, RemovesWholeTableAndKeepsTheOthersInOrder)
{
    g_resultA = g_resultB = TF_NEXT;
    ASSERT_TRUE(TF_AddListeners(soc, kTableA, 1));
    ASSERT_TRUE(TF_AddListeners(soc, kTableB, 2));
    ASSERT_TRUE(TF_AddListeners(soc, kTableC, 2));
    // Takes away both rows of B, the one for the other type too.
    ASSERT_TRUE(TF_RemoveListeners(soc, kTableB, 2));
    feed(soc, kGood);
    EXPECT_EQ(who_ran(), "A C ");
    EXPECT_FALSE(TF_RemoveListeners(soc, kTableB, 2)) << "rows no longer there";
    /* Same function under another type is another row. */
    const TF_Listener_info wrongType[] = {{TF_REQ_PUSH, listen_a}};
    EXPECT_FALSE(TF_RemoveListeners(soc, wrongType, 1));
    // Added again, B goes to the end rather than back to its old place. C now stands before it for
    // both types and stays, so neither row of B is reached.
    ASSERT_TRUE(TF_AddListeners(soc, kTableB, 2));
    g_received.clear();
    feed(soc, kGood);
    EXPECT_EQ(who_ran(), "A C ") << "C stays; B now comes after it";
    g_received.clear();
    feed(soc, encode(0x80, TF_REQ_PUSH, {}));
    EXPECT_EQ(who_ran(), "C ");
}

TEST_F(TinyFrameTest, RefusesTableThatDoesNotFit)
{
    // Fills all places but one with the same row repeated; equal rows are accepted and each takes
    // a place.
    std::vector<TF_Listener_info> rows(TF_TYPE_LISTENERS - 1, TF_Listener_info{TF_REQ_RADAR, listen_c});
    ASSERT_TRUE(TF_AddListeners(soc, rows.data(), (int)rows.size()));
    EXPECT_FALSE(TF_AddListeners(soc, kTableB, 2)) << "one row free, two asked";
    // The first row of kTableB listens for this type. Had the refused call put in the one row that
    // fitted, it would answer here.
    feed(soc, encode(0x80, TF_REQ_PUSH, {}));
    EXPECT_EQ(who_ran(), "") << "a refused table adds no row at all";
    EXPECT_TRUE(TF_AddListeners(soc, kTableA, 1));
    // The row before took the last free place, so now even a single row is refused.
    EXPECT_FALSE(TF_AddListeners(soc, kTableA, 1));
}

/* A listener that answers and unregisters itself from inside the dispatch: no lock may be held. */
static TF_Result answer_once(TinyFrame* tf, TF_Msg* m);
// The table names the function and the function removes the table, hence the declaration ahead of
// both.
static const TF_Listener_info kAnswerTable[] = {{TF_REQ_SYNC_TIME, answer_once}};
static TF_Result answer_once(TinyFrame* tf, TF_Msg* m)
{
    note("answer", m);
    TF_SendSimple(tf, TF_REQ_SYNC_TIME, nullptr, 0);
    TF_RemoveListeners(tf, kAnswerTable, 1);
    return TF_STAY;
}

TEST_F(TinyFrameTest, ListenerMaySendAndUnregisterDuringDispatch)
{
    ASSERT_TRUE(TF_AddListeners(soc, kAnswerTable, 1));
    // Both copies arrive in one feed. The first is answered and its listener removed, so the
    // second finds nobody: one record and one write. The answer has id 0, being the first frame
    // this slave sends.
    Bytes sync = encode(0x80, TF_REQ_SYNC_TIME, Bytes(8, 0));
    feed(soc, cat({sync, sync}));
    EXPECT_EQ(who_ran(), "answer ");
    ASSERT_EQ(g_writes[soc].size(), 1u);
    EXPECT_EQ(hex(g_writes[soc][0]), hex(encode(0x00, TF_REQ_SYNC_TIME, {})));
}

/* ---- payload helpers ---- */

TEST(TfCopyPayload, CopiesNoMoreThanTheFrameOrTheRecordHolds)
{
    // Covers an empty frame, one shorter than the record, an exact fit and one longer than the
    // record, whose surplus is left out.
    struct {
        size_t frameLen;
        size_t copied;
    } cases[] = {{0, 0}, {3, 3}, {sizeof(ReqSyncTime), sizeof(ReqSyncTime)}, {20, sizeof(ReqSyncTime)}};
    for (const auto& c : cases) {
        SCOPED_TRACE("frame length " + std::to_string(c.frameLen));
        /* Exactly frameLen bytes on the heap, so reading past them is caught by the address sanitizer. */
        std::vector<uint8_t> heap(c.frameLen);
        for (size_t i = 0; i < c.frameLen; i++) heap[i] = (uint8_t)(0x10 + i);
        TF_Msg msg = {};
        msg.type = TF_REQ_SYNC_TIME;
        msg.data = c.frameLen ? heap.data() : nullptr;
        msg.len = (TF_LEN)c.frameLen;
        // One guard byte follows the record. The 0xAA fill also shows that the helper clears what
        // the frame does not cover: for 3 bytes the record starts 10 11 12 and the rest is 0.
        uint8_t rec[sizeof(ReqSyncTime) + 1];
        memset(rec, 0xAA, sizeof rec);
        EXPECT_EQ(tf_copy_payload(rec, sizeof(ReqSyncTime), &msg), c.copied);
        for (size_t i = 0; i < sizeof(ReqSyncTime); i++)
            EXPECT_EQ(rec[i], i < c.copied ? (uint8_t)(0x10 + i) : 0) << "byte " << i;
        EXPECT_EQ(rec[sizeof(ReqSyncTime)], 0xAA) << "nothing written past the record";
    }
}

TEST(TfReqName, NamesEveryTypeOnceAndUnknownOtherwise)
{
    EXPECT_STREQ(tf_req_name(TF_REQ_ANY), "TF_REQ_ANY");
    EXPECT_STREQ(tf_req_name(1), "TF_REQ_SOC_POWER_ON");
    EXPECT_STREQ(tf_req_name(3), "TF_REQ_SOC_POWER_OFF_READY");
    EXPECT_STREQ(tf_req_name(16), "TF_REQ_SET_CAPTURE_CONFIG");
    EXPECT_STREQ(tf_req_name(27), "TF_REQ_SET_TIME");
    EXPECT_STREQ(tf_req_name(60), "TF_REQ_HEARTBEAT_TIMEOUT");
    EXPECT_STREQ(tf_req_name(63), "TF_REQ_SET_GPS_RETRY_CONFIG");
    for (int bad : {-1, (int)TF_REQ_MAX, 255, 65535}) EXPECT_STREQ(tf_req_name(bad), "TF_REQ_UNKNOWN") << bad;
    std::set<std::string> names;
    for (int t = 0; t < TF_REQ_MAX; t++) names.insert(tf_req_name(t));
    // A set drops duplicates, so its size matches just when all names differ. A single type
    // without a name would still count as one distinct entry, which is why the unknown name is
    // looked for separately.
    EXPECT_EQ(names.size(), (size_t)TF_REQ_MAX);
    EXPECT_EQ(names.count("TF_REQ_UNKNOWN"), 0u);
}

/* ---- robustness ---- */

static TF_Result count_marked(TinyFrame*, TF_Msg* m)
{
    if (m->len == 8 && memcmp(m->data, "SEQ", 3) == 0) note("marked", m);
    return TF_STAY;
}

/* True when a frame starting at p would be accepted and would cover the start of a real frame. */
static bool swallows_real_frame(const Bytes& s, size_t p, const std::set<size_t>& starts)
{
    if (s[p] != TF_SOF_BYTE || p + 7 > s.size() || av_crc8(&s[p], 6) != s[p + 6]) return false;
    // The same steps as a parser takes: start byte, header checksum, length limit, data checksum.
    // A payload of 8 gives n = 7 + 8 + 1 = 16.
    size_t len = ((size_t)s[p + 2] << 8) | s[p + 3];
    if (len > TF_MAX_PAYLOAD) return false;
    size_t n = 7 + len + (len ? 1 : 0);
    if (p + n > s.size()) return false;
    if (len && av_crc8(&s[p + 7], (int)len) != s[p + n - 1]) return false;
    // The nearest real start after p is enough to look at: if that one lies beyond the candidate's
    // end, so do the later ones.
    auto next = starts.upper_bound(p);
    return next != starts.end() && *next < p + n;
}

TEST_F(TinyFrameTest, EveryRealFrameIsDispatchedOnceAmidRandomNoise)
{
    // A fixed seed gives the same stream and the same cuts on each run, so a failure can be
    // repeated.
    std::mt19937 rng(20240404);
    auto rnd = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
    Bytes stream;
    std::set<size_t> starts;
    std::vector<size_t> noise; /* positions of noise bytes */
    const int kFrames = 3000;
    for (int seq = 0; seq < kFrames; seq++) {
        // Half of the rounds put random bytes before the frame, three in ten a lone header, one in
        // ten a cut frame. A 9 adds nothing, so some real frames follow each other directly.
        int kind = rnd(0, 9);
        size_t from = stream.size();
        if (kind < 5) { /* random bytes, start bytes more often than chance */
            for (int i = rnd(0, 40); i > 0; i--) stream.push_back(rnd(0, 3) == 0 ? 0x01 : (uint8_t)rnd(0, 255));
        } else if (kind < 8) { /* a header that is good by itself and claims a payload */
            // Lengths up to 300 go past the limit of 256, so some of these headers must be
            // rejected although their checksum is right.
            Bytes h = header((TF_ID)rnd(0, 255), (uint16_t)rnd(0, 300), (TF_TYPE)rnd(0, 70));
            stream.insert(stream.end(), h.begin(), h.end());
        } else if (kind == 8) { /* a real frame cut short */
            // At least the start byte is kept and at least the last byte is cut, so this is never
            // a complete frame.
            Bytes f = encode((TF_ID)rnd(0, 255), TF_REQ_MCU_LOG, Bytes(rnd(1, 60), 0x5a));
            stream.insert(stream.end(), f.begin(), f.begin() + rnd(1, (int)f.size() - 1));
        }
        for (size_t i = from; i < stream.size(); i++) noise.push_back(i);
        // Bytes 4 and 5 hold the number, low byte first: 2999 is 0x0bb7 and gives b7 0b. The id
        // cannot serve for this, as it repeats after 128 frames. The two start bytes at the end
        // invite a false start inside a real frame.
        Bytes payload = {'S', 'E', 'Q', 0, (uint8_t)seq, (uint8_t)(seq >> 8), 0x01, 0x01};
        starts.insert(stream.size());
        Bytes f = encode((TF_ID)(0x80 | (seq & 0x7f)), TF_REQ_MCU_LOG, payload);
        stream.insert(stream.end(), f.begin(), f.end());
    }
    stream.insert(stream.end(), 300, 0x00); /* completes any candidate still open at the end */
    /* Noise that happens to form a whole valid frame over a real one cannot be told apart by any parser;
     * break such noise, last first, so earlier candidates see the final bytes. */
    int broken = 0;
    for (auto it = noise.rbegin(); it != noise.rend(); ++it)
        if (swallows_real_frame(stream, *it, starts)) stream[*it] = 0x00, broken++;
    EXPECT_LT(broken, kFrames / 100) << "the noise should rarely need breaking";

    TF_Listener_info row = {TF_REQ_MCU_LOG, count_marked};
    ASSERT_TRUE(TF_AddListeners(soc, &row, 1));
    for (size_t at = 0; at < stream.size();) {
        // Pieces of 1 to 97 bytes, while a real frame has 16: some calls end inside a frame and
        // others carry several.
        size_t n = std::min(stream.size() - at, (size_t)rnd(1, 97));
        TF_Accept(soc, &stream[at], (uint32_t)n);
        at += n;
    }
    std::vector<int> seen(kFrames, 0);
    for (const Received& r : g_received) seen[r.data[4] | (r.data[5] << 8)]++;
    int missing = 0, repeated = 0;
    for (int seq = 0; seq < kFrames; seq++) {
        if (seen[seq] == 0) missing++;
        if (seen[seq] > 1) repeated++;
        EXPECT_EQ(seen[seq], 1) << "frame " << seq;
        // Stops after a handful of failures, so a broken parser does not print thousands of lines.
        if (seen[seq] != 1 && missing + repeated > 5) break;
    }
    EXPECT_EQ(g_received.size(), (size_t)kFrames);
}
