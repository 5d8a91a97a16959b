/* Local socket service: packets both ways, the end-of-request mark, addressing by type and client, malformed
 * packets, a client that stops reading, and the socket file's life. Runs inside the sandbox (one user there,
 * so refusing another user's peer is shown by the console's system test). */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <limits.h>
#include <poll.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "qz_socket.h"
#include "socket_peer.h"

namespace {

// Hosts the socket service inside the test process at kPath and drives it with raw clients over a
// real Unix socket. A request goes from Peer to echo, which records it in g_seen and sends
// g_echoCopies answers to the asking client; the test then reads up to the done mark. The Socket
// fixture resets that shared state, starts the service before each test and stops it afterwards,
// while the SocketStart test does its own starting and stopping. The callback works while a test
// waits, so g_seen is guarded by g_seenLock.
const char kPath[] = "/var/run/qzsocket_test";

using socket_peer::Packet;

// Connecting happens in the base constructor, which reports failure only through connected().
struct Peer : socket_peer::Peer {
    Peer() : socket_peer::Peer(kPath) {}
};

struct Seen {
    packet_header header;
    std::string data;
    bool terminated;
};

std::mutex g_seenLock;
std::vector<Seen> g_seen;
// Atomic because the test sets it while the service may be calling echo. With 0 a request is
// answered by its done mark alone.
std::atomic<int> g_echoCopies{1};

/* Answers every request with g_echoCopies copies of its payload, to the client that sent it. */
int echo(void* context, packet_header* header, void* data)
{
    const char* text = static_cast<const char*>(data);
    {
        std::lock_guard<std::mutex> lock(g_seenLock);
        // Reads one byte past the payload on purpose: for "hello" that is text[5], which must be
        // the NUL. The string is built from the explicit size, so a missing NUL shows up in
        // terminated and not as wrong data.
        g_seen.push_back({*header, std::string(text, (size_t)header->size), text[header->size] == '\0'});
    }
    EXPECT_EQ(context, (void*)&g_seen);
    // The lock is released before sending, so a send that blocks cannot hold up seen_count().
    for (int i = 0; i < g_echoCopies; i++) qz_sock_send_msg(SOCKET_TYPE_CLI, header->clientId, data, header->size, 0);
    return 0;
}

size_t seen_count()
{
    std::lock_guard<std::mutex> lock(g_seenLock);
    return g_seen.size();
}

class Socket : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Needs no lock, because the service is not running yet and so no callback can touch the
        // vector.
        g_seen.clear();
        g_echoCopies = 1;
        ASSERT_EQ(qz_sock_init(echo, &g_seen, SOCKET_TYPE_CORE, kPath), 0);
    }
    // Also runs after a test that stopped the service itself; a repeated stop returns 0.
    void TearDown() override { qz_sock_uninit(); }
};

TEST_F(Socket, RequestReachesTheCallbackAndItsAnswersComeBeforeTheDoneMark)
{
    Peer peer;
    ASSERT_TRUE(peer.connected());
    g_echoCopies = 2;
    ASSERT_TRUE(peer.send_packet("hello"));
    std::vector<Packet> answers;
    Packet done;
    // Returns at the done mark, so an answer sent after the mark would be missing from the count
    // of two below.
    ASSERT_TRUE(peer.read_answer(&answers, &done));
    ASSERT_EQ(answers.size(), 2u);
    for (const Packet& a : answers) {
        EXPECT_EQ(a.payload, "hello");
        EXPECT_EQ(a.header.from, SOCKET_TYPE_CORE);
        EXPECT_EQ(a.header.type, SOCKET_TYPE_CLI);
        EXPECT_EQ(a.header.condition, QZ_SOCK_COND_DATA);
        EXPECT_EQ(a.header.clientId, done.header.clientId);
    }
    EXPECT_LT(answers[0].header.count, answers[1].header.count);
    EXPECT_EQ(done.header.size, 0);
    // echo records a request before it answers. With the answers read and no other request sent,
    // g_seen can be read below without the lock.
    ASSERT_EQ(seen_count(), 1u);
    EXPECT_EQ(g_seen[0].data, "hello");
    EXPECT_TRUE(g_seen[0].terminated) << "the callback's data must end in a NUL";
    EXPECT_EQ(g_seen[0].header.from, SOCKET_TYPE_CLI);
    EXPECT_EQ(g_seen[0].header.size, 5);
}

TEST_F(Socket, SendsGoToEveryClientOfTheTypeOrToOneClient)
{
    Peer a, b, silent;
    ASSERT_TRUE(a.connected() && b.connected() && silent.connected());
    // With no echoes, the only data packets the clients can get are the ones sent directly below.
    g_echoCopies = 0;
    std::vector<Packet> none;
    Packet doneA, doneB;
    // The done mark shows that the service has handled the packet and so knows the client's type.
    // Its header also tells the test which id the client was given.
    ASSERT_TRUE(a.send_packet("a") && a.read_answer(&none, &doneA));
    ASSERT_TRUE(b.send_packet("b") && b.read_answer(&none, &doneB));
    ASSERT_TRUE(none.empty());
    EXPECT_NE(doneA.header.clientId, doneB.header.clientId);

    // Client id 0 addresses every announced client of the type; the next call names one of them.
    ASSERT_EQ(qz_sock_send_msg(SOCKET_TYPE_CLI, 0, "all", 3, 0), 0);
    ASSERT_EQ(qz_sock_send_msg(SOCKET_TYPE_CLI, doneB.header.clientId, "only b", 6, 0), 0);
    Packet p;
    ASSERT_TRUE(a.read_packet(&p));
    EXPECT_EQ(p.payload, "all");
    EXPECT_FALSE(a.read_packet(&p, 300)) << "a got " << p.payload;
    ASSERT_TRUE(b.read_packet(&p));
    EXPECT_EQ(p.payload, "all");
    ASSERT_TRUE(b.read_packet(&p));
    EXPECT_EQ(p.payload, "only b");
    EXPECT_FALSE(silent.read_packet(&p, 300)) << "a client that never announced its type gets nothing";

    // Refused in turn: a type outside the range, an id that no client has, and a payload one byte
    // over the limit. The last call passes a much shorter buffer, so the size must be checked
    // before the data is read.
    EXPECT_EQ(qz_sock_send_msg(SOCKET_TYPE_CONN_MAX, 0, "x", 1, 0), -1);
    EXPECT_EQ(qz_sock_send_msg(SOCKET_TYPE_CLI, 999, "x", 1, 0), -1);
    EXPECT_EQ(qz_sock_send_msg(SOCKET_TYPE_CLI, 0, "x", QZ_SOCK_MAX_PAYLOAD + 1, 0), -1);
}

TEST_F(Socket, AnEmptyPacketOnlyAnnouncesTheClient)
{
    Peer peer;
    ASSERT_TRUE(peer.send_packet(""));
    // An empty packet brings no done mark to wait for, so the test gives the service time to call
    // the callback wrongly. The first packet read below must therefore be "log".
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_EQ(seen_count(), 0u);
    ASSERT_EQ(qz_sock_send_msg(SOCKET_TYPE_CLI, 0, "log", 3, 0), 0);
    Packet p;
    ASSERT_TRUE(peer.read_packet(&p));
    EXPECT_EQ(p.payload, "log");
}

TEST_F(Socket, MalformedPacketEndsTheConnectionWithoutTheCallback)
{
    struct Case {
        const char* what;
        int from, type, condition, size;
    };
    // Each row spoils one field of an otherwise valid packet from a client to the core. The size
    // -2 goes out unchanged, since send_packet replaces only kPayloadSize with the payload's
    // length.
    const Case cases[] = {
        {"to a client", SOCKET_TYPE_CLI, SOCKET_TYPE_CLI, QZ_SOCK_COND_DATA, 1},
        {"from the core", SOCKET_TYPE_CORE, SOCKET_TYPE_CORE, QZ_SOCK_COND_DATA, 1},
        {"from nobody", SOCKET_TYPE_NONE, SOCKET_TYPE_CORE, QZ_SOCK_COND_DATA, 1},
        {"unknown type", SOCKET_TYPE_CONN_MAX, SOCKET_TYPE_CORE, QZ_SOCK_COND_DATA, 1},
        {"done mark", SOCKET_TYPE_CLI, SOCKET_TYPE_CORE, QZ_SOCK_COND_DONE, 1},
        {"negative size", SOCKET_TYPE_CLI, SOCKET_TYPE_CORE, QZ_SOCK_COND_DATA, -2},
        {"oversized", SOCKET_TYPE_CLI, SOCKET_TYPE_CORE, QZ_SOCK_COND_DATA, QZ_SOCK_MAX_PAYLOAD + 1},
    };
    for (const Case& c : cases) {
        Peer peer;
        ASSERT_TRUE(peer.connected()) << c.what;
        ASSERT_TRUE(peer.send_packet("x", c.from, c.type, c.condition, c.size)) << c.what;
        // An answer or a done mark would arrive as a readable byte and fail this check; only end
        // of stream or an error counts as closed.
        EXPECT_TRUE(peer.closed_by_service()) << c.what;
    }
    EXPECT_EQ(seen_count(), 0u);

    Peer good;
    ASSERT_TRUE(good.send_packet("still served"));
    std::vector<Packet> answers;
    ASSERT_TRUE(good.read_answer(&answers));
    ASSERT_EQ(answers.size(), 1u);
    EXPECT_EQ(answers[0].payload, "still served");
}

TEST_F(Socket, PacketArrivingByteByByteIsPutTogether)
{
    Peer peer;
    packet_header h = {};
    h.type = SOCKET_TYPE_CORE;
    h.from = SOCKET_TYPE_CLI;
    h.size = 4;
    std::string wire(reinterpret_cast<const char*>(&h), sizeof h);
    wire += "abcd";
    // Sends the header and the four payload bytes singly, with a pause after each, so that the
    // service meets both a partial header and a partial payload.
    for (char c : wire) {
        ASSERT_TRUE(peer.send_raw(&c, 1));
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    std::vector<Packet> answers;
    ASSERT_TRUE(peer.read_answer(&answers));
    ASSERT_EQ(seen_count(), 1u);
    EXPECT_EQ(g_seen[0].data, "abcd");
}

TEST_F(Socket, ClientThatStopsReadingIsDroppedAndDoesNotStopTheService)
{
    Peer stuck;
    ASSERT_TRUE(stuck.send_packet("register"));
    std::vector<Packet> answers;
    // Once the mark is read the client is registered, so the sends below are addressed to it. It
    // reads nothing from here on.
    ASSERT_TRUE(stuck.read_answer(&answers));
    std::string block(QZ_SOCK_MAX_PAYLOAD, 'z');
    auto start = std::chrono::steady_clock::now();
    // Full-size blocks fill the connection's buffers until a send fails. The cap of 100000 ends
    // the loop if none does, and the check below then reports it.
    int sent = 0;
    while (qz_sock_send_msg(SOCKET_TYPE_CLI, 0, block.data(), (int)block.size(), 0) == 0 && sent < 100000) sent++;
    EXPECT_LT(sent, 100000) << "sends to a client that reads nothing never failed";
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(30));

    // The stuck client's own socket is still open here, so the service must serve a new client
    // beside it.
    Peer fresh;
    ASSERT_TRUE(fresh.send_packet("after"));
    answers.clear();
    ASSERT_TRUE(fresh.read_answer(&answers));
    ASSERT_EQ(answers.size(), 1u);
}

TEST_F(Socket, SocketFileIsOwnerOnlyAndGoesWithTheService)
{
    struct stat st;
    ASSERT_EQ(lstat(kPath, &st), 0);
    EXPECT_TRUE(S_ISSOCK(st.st_mode));
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    // The refused start must leave the running service alone: the stop below still has to remove
    // its file.
    EXPECT_EQ(qz_sock_init(echo, nullptr, SOCKET_TYPE_CORE, kPath), -1) << "already running";
    ASSERT_EQ(qz_sock_uninit(), 0);
    EXPECT_NE(lstat(kPath, &st), 0) << "the socket file must be removed";
    EXPECT_EQ(qz_sock_uninit(), 0);
}

TEST(SocketStart, RefusesBadArgumentsAndForeignFiles)
{
    // The path is 9 + 120 = 129 characters long, more than the 108 bytes Linux has for sun_path.
    std::string longPath = "/var/run/" + std::string(120, 'a');
    EXPECT_EQ(qz_sock_init(echo, nullptr, SOCKET_TYPE_CORE, longPath.c_str()), -1);
    EXPECT_EQ(qz_sock_init(echo, nullptr, SOCKET_TYPE_CLI, kPath), -1) << "only the core hosts";
    EXPECT_EQ(qz_sock_init(echo, nullptr, SOCKET_TYPE_CORE, nullptr), -1);

    // The temporary stream is closed at the end of the statement, so the text is in the file
    // before the service looks at the path.
    std::ofstream(kPath) << "keep me";
    EXPECT_EQ(qz_sock_init(echo, nullptr, SOCKET_TYPE_CORE, kPath), -1);
    std::ifstream in(kPath);
    std::string content;
    std::getline(in, content);
    EXPECT_EQ(content, "keep me") << "a file that is no socket is left alone";
    unlink(kPath);

    /* A socket left behind by an earlier run is replaced. */
    int stale = socket(AF_UNIX, SOCK_STREAM, 0);
    struct sockaddr_un addr = {};
    addr.sun_family = AF_UNIX;
    strcpy(addr.sun_path, kPath);
    ASSERT_EQ(bind(stale, (struct sockaddr*)&addr, sizeof addr), 0);
    // Closing a bound socket does not remove its file, so the path stays taken and a plain bind to
    // it would fail.
    close(stale);
    ASSERT_EQ(qz_sock_init(echo, &g_seen, SOCKET_TYPE_CORE, kPath), 0);
    Peer peer;
    EXPECT_TRUE(peer.connected());
    qz_sock_uninit();
}

}  // namespace
