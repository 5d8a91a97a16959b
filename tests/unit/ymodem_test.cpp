/* YMODEM sender: packet framing against a table, the receiver's answer codes, and whole transfers against a
 * scripted receiver (the image lives in a memory file, the clock is the test's). */
#include <gtest/gtest.h>

#include <string.h>
#include <sys/mman.h>
#include <unistd.h>

#include <deque>
#include <functional>
#include <string>
#include <vector>

#include "fun_ymodem.h"

namespace {

using Bytes = std::vector<uint8_t>;

// strlen stops at the first NUL, so the terminator is not part of the bytes and a text with an
// embedded NUL would be cut short.
Bytes text_bytes(const char* text) { return Bytes(text, text + strlen(text)); }

TEST(YmodemCrc, IsCrc16Xmodem)
{
    // The register starts at 0, so no data and 128 zero bytes both give 0x0000, while the single
    // byte 0x01 yields the polynomial 0x1021 itself.
    const struct {
        Bytes data;
        uint16_t crc;
    } cases[] = {
        {text_bytes("123456789"), 0x31C3},
        {{}, 0x0000},
        {Bytes(128, 0), 0x0000},
        {{0x01}, 0x1021},
        {{0xFF, 0xFF}, 0x1D0F},
    };
    for (const auto& c : cases) EXPECT_EQ(ymodem_get_crc16(c.data.data(), (int)c.data.size()), c.crc) << c.data.size();
}

TEST(YmodemText, SizeIsDecimal)
{
    const struct {
        uint32_t value;
        const char* text;
    } cases[] = {{0, "0"}, {7, "7"}, {10, "10"}, {1500, "1500"}, {4294967295u, "4294967295"}};
    for (const auto& c : cases) {
        char out[16];
        EXPECT_EQ(u32_to_str(c.value, out, sizeof out), (int)strlen(c.text));
        EXPECT_STREQ(out, c.text);
    }
    // Four bytes hold the digits of 1500 but not its NUL, so this is the exact boundary: five
    // bytes are needed and the call must refuse with -1.
    char small[4];
    EXPECT_EQ(u32_to_str(1500, small, sizeof small), -1) << "no room for the terminator";
}

TEST(YmodemPacket, LayoutCrcAndPadding)
{
    // The rows cover the edges: an empty payload (whose data pointer may be null), a full 128
    // bytes that needs no padding, and 127 bytes that leave a single pad byte. Block 255 has the
    // complement 0.
    const struct {
        uint8_t block;
        Bytes data;
    } cases[] = {{1, text_bytes("AB")}, {0, {}}, {255, Bytes(128, 0x5A)}, {7, Bytes(127, 0xFF)}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.block);
        uint8_t packet[YMODEM_PACKET_SIZE];
        ymodem_build_packet(c.block, c.data.data(), (int)c.data.size(), packet);
        EXPECT_EQ(packet[0], YMODEM_SOH);
        EXPECT_EQ(packet[1], c.block);
        EXPECT_EQ(packet[2], 255 - c.block);
        // The CRC covers the zero-padded 128 bytes, not just the payload. It follows the 3 header
        // bytes and the data, hence offsets 131 and 132, high byte first.
        Bytes padded = c.data;
        padded.resize(YMODEM_DATA_SIZE, 0);
        EXPECT_EQ(Bytes(packet + 3, packet + 3 + YMODEM_DATA_SIZE), padded);
        uint16_t crc = ymodem_get_crc16(padded.data(), YMODEM_DATA_SIZE);
        EXPECT_EQ(packet[131], crc >> 8);
        EXPECT_EQ(packet[132], crc & 0xFF);
    }
}

TEST(YmodemPacket, BlockZeroCarriesNameNulSizeAndZeros)
{
    const std::string longName(120, 'n');
    // Explicit lengths keep the embedded NUL, where a plain C string constructor would stop: 22
    // name characters, the NUL and 4 digits make 27. The literals are split after "\0" because
    // "\01500" would be read as the octal escape \015. The 120-character name must come out cut to
    // 110.
    const struct {
        const char* name;
        uint32_t size;
        std::string expected; /* the meaningful prefix; the rest of the 128 bytes is zero */
    } cases[] = {
        {"MCU_00_00_240404_0.bin", 1500, std::string("MCU_00_00_240404_0.bin\0" "1500", 27)},
        {"x", 0, std::string("x\0" "0", 3)},
        {longName.c_str(), 4294967295u, std::string(110, 'n') + std::string("\0" "4294967295", 11)},
    };
    for (const auto& c : cases) {
        uint8_t data[YMODEM_DATA_SIZE];
        ymodem_build_header(c.name, c.size, data);
        Bytes expected(c.expected.begin(), c.expected.end());
        expected.resize(YMODEM_DATA_SIZE, 0);
        EXPECT_EQ(Bytes(data, data + YMODEM_DATA_SIZE), expected) << c.size;
    }
}

/* ---- a scripted receiver behind the byte hooks -------------------------------------------------------- */

struct Receiver {
    Bytes wire;                      /* everything the sender wrote */
    std::deque<Bytes> reads;         /* what each read gets; an empty entry is a read that times out */
    std::function<Bytes(const Bytes&)> answer; /* answer to one write of the sender */
    int readCalls = 0;
    unsigned sleptMs = 0;
};

// The hooks take no context argument, so they reach the running test's receiver through this
// pointer. It must be set whenever a hook can run.
Receiver* g_rx = nullptr;

// One call is taken as one complete write. The answer is queued behind any reads still waiting,
// and an empty answer queues nothing, so the next read then times out.
int fake_send(const uint8_t* buffer, int length)
{
    Bytes written(buffer, buffer + length);
    g_rx->wire.insert(g_rx->wire.end(), written.begin(), written.end());
    Bytes a = g_rx->answer ? g_rx->answer(written) : Bytes();
    if (!a.empty()) g_rx->reads.push_back(a);
    return 0;
}

int fake_receive(uint8_t* buffer)
{
    // Counted before the queue is checked, so reads that time out count as well; the answer code
    // test relies on this for its 5 and 200 silent tries.
    g_rx->readCalls++;
    if (g_rx->reads.empty()) return 0;
    Bytes a = g_rx->reads.front();
    g_rx->reads.pop_front();
    // The hook is given no buffer size, so one read delivers at most 16 bytes; the rest of a
    // longer entry is dropped, not kept for the next read.
    size_t n = a.size() < 16 ? a.size() : 16;
    if (n > 0) memcpy(buffer, a.data(), n);
    return (int)n;
}

// Only adds up the requested time, so waits in the sender cost the test nothing.
void fake_sleep(unsigned int ms) { g_rx->sleptMs += ms; }

class Ymodem : public ::testing::Test {
protected:
    void SetUp() override
    {
        g_rx = &rx_;
        const ymodem_func_t hooks = {fake_send, fake_receive, fake_sleep};
        ymodem_set_func(&hooks);
    }
    void TearDown() override
    {
        // The hooks are taken out before g_rx is cleared, because each of them dereferences it.
        ymodem_set_func(nullptr);
        if (fd_ >= 0) close(fd_);
        g_rx = nullptr;
    }

    /* The image as a memory file, reachable by path without writing any disk. */
    std::string image(const Bytes& content)
    {
        // Overwrites fd_, so a test that calls this in a loop must close the previous descriptor
        // first.
        fd_ = memfd_create("mcu-image", 0);
        EXPECT_GE(fd_, 0);
        EXPECT_EQ(write(fd_, content.data(), content.size()), (ssize_t)content.size());
        // The path works only while fd_ stays open. Opening it gives a new file description that
        // starts at offset 0, although the write above left this descriptor's offset at the end.
        return "/proc/self/fd/" + std::to_string(fd_);
    }

    Receiver rx_;
    int fd_ = -1;
};

Bytes pattern(size_t size)
{
    Bytes b(size);
    // The values repeat every 256 bytes, so neighbouring blocks differ (they start with 3 and 131)
    // and a swapped or repeated neighbour shows up in the stream.
    for (size_t i = 0; i < size; i++) b[i] = (uint8_t)(i * 7 + 3);
    return b;
}

// Uses the sender's own packet builder, so stream comparisons check order, numbering and chunking;
// the framing itself is checked by the YmodemPacket tests.
Bytes packet_of(uint8_t block, const uint8_t* data, int length)
{
    uint8_t p[YMODEM_PACKET_SIZE];
    ymodem_build_packet(block, data, length, p);
    return Bytes(p, p + YMODEM_PACKET_SIZE);
}

/* The whole byte stream of a clean transfer of content under name. */
Bytes expected_stream(const Bytes& content, const char* name)
{
    uint8_t header[YMODEM_DATA_SIZE];
    ymodem_build_header(name, (uint32_t)content.size(), header);
    Bytes out = packet_of(0, header, YMODEM_DATA_SIZE);
    // Eight bits wide so that it wraps as the protocol does: 32,769 bytes make 257 data blocks,
    // and the last one is numbered 1.
    uint8_t block = 1;
    for (size_t at = 0; at < content.size(); at += YMODEM_DATA_SIZE, block++) {
        // The last chunk may be short: 1500 bytes give 11 full blocks and one of 92. Empty content
        // skips the loop, leaving block 0 and EOT.
        size_t n = content.size() - at < YMODEM_DATA_SIZE ? content.size() - at : YMODEM_DATA_SIZE;
        Bytes p = packet_of(block, content.data() + at, (int)n);
        out.insert(out.end(), p.begin(), p.end());
    }
    out.push_back(YMODEM_EOT);
    return out;
}

/* A well-behaved boot loader: ACK 'C' for every packet, a lone ACK for EOT. */
Bytes good_answer(const Bytes& written)
{
    // Length tells EOT from a packet, since a packet is written as 133 bytes at once.
    if (written.size() == 1 && written[0] == YMODEM_EOT) return {YMODEM_ACK};
    return {YMODEM_ACK, YMODEM_C};
}

TEST_F(Ymodem, AnswerCodesFollowTheLastTwoBytesOfARead)
{
    // Each silent read uses up one try, whereas bytes that form no known answer end the wait at
    // once with 0, after a single read.
    const struct {
        std::vector<Bytes> reads;
        int tries;
        int code;
        int readCalls;
    } cases[] = {
        {{{YMODEM_C}}, 5, YMODEM_C, 1},
        {{{YMODEM_ACK}}, 5, YMODEM_ACK, 1},
        {{{YMODEM_NAK}}, 5, YMODEM_NAK, 1},
        {{{YMODEM_ACK, YMODEM_C}}, 5, YMODEM_ACK_C, 1},
        {{{YMODEM_C, YMODEM_C, YMODEM_C}}, 5, YMODEM_C, 1},
        {{{YMODEM_NAK, YMODEM_NAK}}, 5, YMODEM_NAK, 1},
        {{{YMODEM_C, YMODEM_NAK}}, 5, YMODEM_NAK, 1},
        {{{'x', YMODEM_ACK, YMODEM_C}}, 5, YMODEM_ACK_C, 1},
        {{{YMODEM_ACK, YMODEM_ACK}}, 5, 0, 1},
        {{{0x18, 0x18}}, 5, 0, 1}, /* a cancel is nothing usable */
        {{}, 5, 0, 5},
        {{}, 200, 0, 200},
        {{{}, {}, {YMODEM_C}}, 5, YMODEM_C, 3},
    };
    for (const auto& c : cases) {
        // Assigning in place clears leftover reads and counters while g_rx keeps pointing at the
        // same object.
        rx_ = Receiver();
        for (const Bytes& r : c.reads) rx_.reads.push_back(r);
        EXPECT_EQ(ymodem_check_timeout(c.tries), c.code) << c.reads.size() << " reads, " << c.tries << " tries";
        EXPECT_EQ(rx_.readCalls, c.readCalls);
    }
}

TEST_F(Ymodem, CleanTransfersSendTheExactStream)
{
    /* 0 bytes: block 0 then EOT; 129: two data blocks, the second one byte and 127 zeros; 128 * 256 + 1:
     * block numbers go on from 255 to 0, 1. */
    const size_t sizes[] = {0, 1, 128, 129, 1500, 128 * 256 + 1};
    for (size_t size : sizes) {
        SCOPED_TRACE(size);
        rx_ = Receiver();
        rx_.reads.push_back({YMODEM_C});
        rx_.answer = good_answer;
        Bytes content = pattern(size);
        std::string path = image(content);
        EXPECT_EQ(ymodem_send_image(path.c_str(), MCU_IMAGE_NAME), 1);
        EXPECT_TRUE(rx_.wire == expected_stream(content, MCU_IMAGE_NAME)) << "stream of " << rx_.wire.size() << " bytes";
        // Resetting fd_ to -1 after the close keeps TearDown from closing the same number again.
        close(fd_);
        fd_ = -1;
    }
}

TEST_F(Ymodem, BlockNumbersWrapAfter255)
{
    rx_.reads.push_back({YMODEM_C});
    rx_.answer = good_answer;
    std::string path = image(pattern(128 * 257));
    // Fatal on failure, because the offsets below assume a complete stream without repeated
    // packets.
    ASSERT_EQ(ymodem_send_image(path.c_str(), "x"), 1);
    /* Packet k (k = 0 for block 0) starts at k * 133. */
    const struct {
        int packet;
        uint8_t block;
    } cases[] = {{1, 1}, {255, 255}, {256, 0}, {257, 1}};
    for (const auto& c : cases) {
        size_t at = (size_t)c.packet * YMODEM_PACKET_SIZE;
        ASSERT_LT(at + 2, rx_.wire.size());
        EXPECT_EQ(rx_.wire[at + 1], c.block) << "packet " << c.packet;
        EXPECT_EQ(rx_.wire[at + 2], 255 - c.block) << "packet " << c.packet;
    }
}

struct FaultCase {
    const char* name;
    std::function<Bytes(const Bytes&, int)> answer; /* answer to the n-th write (from 0) */
    bool startsWithC;
    int result;
    // Repeats count too: one NAK on block 1 of a two-block image gives 4 packets, namely block 0,
    // block 1 twice and block 2.
    size_t packetsSent; /* whole packets on the wire */
    bool eotSent;
};

TEST_F(Ymodem, ReceiverFaultsEndTheTransfer)
{
    // A NAK makes the sender repeat the packet, but silence, a cancel or a lone ACK on a data
    // block ends the transfer without a repeat. A wrong answer to EOT fails the transfer even
    // though all 3 packets went out.
    const FaultCase cases[] = {
        {"no C from the receiver", nullptr, false, 0, 0, false},
        {"lone ACK on the first data block fails it", [](const Bytes&, int n) {
             return n == 0 ? Bytes{YMODEM_ACK, YMODEM_C} : Bytes{YMODEM_ACK};
         }, true, 0, 2, false},
        {"NAK on every try sends block 0 nine times", [](const Bytes&, int) { return Bytes{YMODEM_NAK}; },
         true, 0, 9, false},
        {"a NAK, then the block is taken", [](const Bytes& w, int n) {
             if (w.size() == 1) return Bytes{YMODEM_ACK};
             return n == 1 ? Bytes{YMODEM_NAK} : Bytes{YMODEM_ACK, YMODEM_C};
         }, true, 1, 4, true},
        {"a cancel on a data block", [](const Bytes&, int n) {
             return n == 0 ? Bytes{YMODEM_ACK, YMODEM_C} : Bytes{0x18, 0x18};
         }, true, 0, 2, false},
        {"no answer to a packet", [](const Bytes&, int) { return Bytes(); }, true, 0, 1, false},
        {"EOT answered with ACK C is a transfer error", [](const Bytes&, int) {
             return Bytes{YMODEM_ACK, YMODEM_C};
         }, true, 0, 3, true},
    };
    for (const FaultCase& c : cases) {
        SCOPED_TRACE(c.name);
        rx_ = Receiver();
        if (c.startsWithC) rx_.reads.push_back({YMODEM_C});
        int writes = 0;
        auto answer = c.answer;
        // The lambda refers to this row's local counter, so it must not be called after the
        // iteration ends; the next row replaces it. The null check serves the first row, which has
        // no answer function.
        rx_.answer = [&writes, answer](const Bytes& w) { return answer ? answer(w, writes++) : Bytes(); };
        std::string path = image(pattern(200)); /* two data blocks */
        EXPECT_EQ(ymodem_send_image(path.c_str(), MCU_IMAGE_NAME), c.result);
        // Judged by the last byte alone. If a packet's CRC happened to end in that value, the
        // remainder check below would fail with 132 instead of 0.
        bool eot = !rx_.wire.empty() && rx_.wire.back() == YMODEM_EOT;
        EXPECT_EQ(eot, c.eotSent);
        EXPECT_EQ((rx_.wire.size() - (eot ? 1 : 0)) / YMODEM_PACKET_SIZE, c.packetsSent);
        EXPECT_EQ((rx_.wire.size() - (eot ? 1 : 0)) % YMODEM_PACKET_SIZE, 0u);
        close(fd_);
        fd_ = -1;
    }
}

TEST_F(Ymodem, AMissingImageSendsNothing)
{
    // The C is queued although it must stay unread: zero reads show that the image is opened
    // before the receiver is polled.
    rx_.reads.push_back({YMODEM_C});
    rx_.answer = good_answer;
    EXPECT_EQ(ymodem_send_image("/nonexistent/Orb.bin", MCU_IMAGE_NAME), 0);
    EXPECT_TRUE(rx_.wire.empty());
    EXPECT_EQ(rx_.readCalls, 0);
}

}  // namespace
