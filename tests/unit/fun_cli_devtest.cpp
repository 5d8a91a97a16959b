/* Debug console over its real socket: the command list and its order, matching rows, answers, malformed
 * requests, the "log" rows and the output copy to a pseudo-terminal of the sandbox. Runs inside the sandbox,
 * so /dev/pts/N are the sandbox's own terminals. */
#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "fun_cli.h"
#include "fun_debug.h"
#include "socket_peer.h"

namespace {

using socket_peer::Packet;

/* The answer blocks' texts of one request; fails the test when the done mark does not come. */
std::vector<std::string> ask(const std::string& module, const std::string& command, const std::string& argument = "",
                             std::vector<int>* sizes = nullptr)
{
    // Each call opens a connection of its own, which ends when the function returns.
    socket_peer::Peer peer(CLI_SOCKET_PATH);
    EXPECT_TRUE(peer.connected());
    // Zeroing fixes the bytes behind the texts, and snprintf cuts a long text to its field, so ask
    // can send nothing but terminated fields. A test that needs a malformed request has to build
    // it by hand.
    cli_dst_info request = {};
    snprintf(request.module, sizeof request.module, "%s", module.c_str());
    snprintf(request.command, sizeof request.command, "%s", command.c_str());
    snprintf(request.argument, sizeof request.argument, "%s", argument.c_str());
    EXPECT_TRUE(peer.send_packet(std::string(reinterpret_cast<const char*>(&request), sizeof request)));
    std::vector<Packet> blocks;
    EXPECT_TRUE(peer.read_answer(&blocks)) << "no end of answer for " << module << " " << command;
    std::vector<std::string> texts;
    for (const Packet& b : blocks) {
        // The text ends at the first NUL of the payload, which drops the padding of the block; the
        // full payload length goes to sizes.
        texts.push_back(std::string(b.payload.c_str()));
        if (sizes) sizes->push_back((int)b.payload.size());
    }
    return texts;
}

// Handlers append here while a request is served; the tests look at it after ask has returned,
// when the answer has ended.
std::vector<std::string> g_calls;

void record(const char* tag, const char* argument) { g_calls.push_back(std::string(tag) + "(" + argument + ")"); }
void first_go(const char* argument) { record("first", argument); }
void second_go(const char* argument) { record("second", argument); }
void stay(const char* argument) { record("stay", argument); }
void answer(const char* argument)
{
    // Each call gives one answer block. The second text, 600 characters, is deliberately longer
    // than a block can hold.
    fun_cli_printf("one %s\n", argument);
    fun_cli_printf("%s", std::string(600, 'L').c_str());
}

// twin/go also appears in kSecond, so one request can match rows from two tables. The row counts
// passed with these tables, 3 and 1, must follow any change to them.
const cli_info kFirst[] = {{"twin", "go", first_go}, {"solo", "stay", stay}, {"solo", "answer", answer}};
const cli_info kSecond[] = {{"twin", "go", second_go}};
const cli_info kLong[] = {{"aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa", "x", stay}}; /* 31 characters */

// Polls every 50 ms until the condition holds or the time is up. The condition is tested first, so
// one that already holds returns without sleeping, and it may have side effects, since it runs
// once per round.
bool wait_until(const std::function<bool()>& done, int seconds = 5)
{
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return true;
}

bool exists(const char* path) { return access(path, F_OK) == 0; }

/* Marker-like files in /tmp. */
std::vector<std::string> markers()
{
    std::vector<std::string> out;
    if (DIR* dir = opendir("/tmp")) {
        while (struct dirent* e = readdir(dir))
            if (strncmp(e->d_name, "dup2pts", 7) == 0) out.push_back(e->d_name);
        closedir(dir);
    }
    // readdir gives no particular order, so sorting is what makes the comparisons repeatable.
    std::sort(out.begin(), out.end());
    return out;
}

class Console : public ::testing::Test {
protected:
    void SetUp() override
    {
        g_calls.clear();
        // Leftover markers go before fun_cli_init, because the copy thread would act on them as
        // soon as it runs.
        for (const std::string& m : markers()) unlink(("/tmp/" + m).c_str());
        ASSERT_EQ(fun_cli_init(), 0);
    }
    void TearDown() override
    {
        // Both tables are taken out whether or not the test registered them, so unregistering an
        // absent table has to be harmless. Tests that use another table must remove it themselves.
        fun_cli_unregister(kFirst, 3);
        fun_cli_unregister(kSecond, 1);
        fun_cli_deinit();
        for (const std::string& m : markers()) unlink(("/tmp/" + m).c_str());
    }
};

TEST_F(Console, ShowCommandsListsEveryRowInRegistrationOrder)
{
    fun_cli_register(kFirst, 3);
    fun_cli_register(kSecond, 1);
    std::vector<int> sizes;
    std::vector<std::string> rows = ask("cli", "show commands", "", &sizes);
    // The two log rows come first although the test did not register them: fun_cli_init has
    // already added them. The second twin/go is listed again and not merged with the first.
    EXPECT_EQ(rows, std::vector<std::string>({
                        "module:log command:dup on\n",
                        "module:log command:dup off\n",
                        "module:twin command:go\n",
                        "module:solo command:stay\n",
                        "module:solo command:answer\n",
                        "module:twin command:go\n",
                    }));
    // A block is sent at its fixed size however short its text is.
    for (int size : sizes) EXPECT_EQ(size, CLI_OUTPUT_BLOCK);

    // Removal goes by table and not by name: the twin/go row of kSecond stays even though kFirst
    // held an equal one.
    fun_cli_unregister(kFirst, 3);
    rows = ask("cli", "show commands");
    EXPECT_EQ(rows, std::vector<std::string>({"module:log command:dup on\n", "module:log command:dup off\n",
                                              "module:twin command:go\n"}));
}

TEST_F(Console, EveryMatchingRowRunsWithTheArgument)
{
    fun_cli_register(kFirst, 3);
    fun_cli_register(kSecond, 1);
    // The answer is empty because these handlers print nothing; that they ran shows in g_calls.
    EXPECT_TRUE(ask("twin", "go", "fast lane").empty());
    EXPECT_EQ(g_calls, std::vector<std::string>({"first(fast lane)", "second(fast lane)"}));

    g_calls.clear();
    std::vector<int> sizes;
    std::vector<std::string> blocks = ask("solo", "answer", "x", &sizes);
    ASSERT_EQ(blocks.size(), 2u);
    EXPECT_EQ(blocks[0], "one x\n");
    // The remaining 89 of the 600 characters are dropped and do not continue in a third block.
    EXPECT_EQ(blocks[1], std::string(511, 'L')) << "a block holds at most 511 characters";
    EXPECT_EQ(sizes, std::vector<int>({CLI_OUTPUT_BLOCK, CLI_OUTPUT_BLOCK}));
    // answer leaves no record, so an entry here would mean that solo/stay ran too, on its module
    // name alone.
    EXPECT_TRUE(g_calls.empty());
}

TEST_F(Console, RequestMatchingNothingHasNoEffectAndNoAnswer)
{
    fun_cli_register(kFirst, 3);
    // Near misses of real rows: a shortened command, another letter case, a trailing space and the
    // first word of "show commands". Module and command must both match exactly.
    const char* const requests[][2] = {
        {"nobody", "here"}, {"solo", "sta"}, {"Solo", "stay"}, {"solo", "stay "}, {"cli", "show"}, {"", ""},
    };
    for (const auto& r : requests) EXPECT_TRUE(ask(r[0], r[1], "a").empty()) << r[0] << " " << r[1];
    // The streamed text is evaluated on failure alone, so front() is not called on an empty
    // vector.
    EXPECT_TRUE(g_calls.empty()) << g_calls.front();
}

TEST_F(Console, MalformedRequestsAreIgnored)
{
    // The row's module is 31 times 'a', so a console that cut the unterminated field below to 31
    // characters would run this row by mistake.
    fun_cli_register(kLong, 1);
    socket_peer::Peer peer(CLI_SOCKET_PATH);
    std::vector<Packet> none;
    /* Too short a request. */
    ASSERT_TRUE(peer.send_packet(std::string(10, 'a')));
    // A malformed request still gets its end of answer, and the same connection then takes the
    // next request.
    ASSERT_TRUE(peer.read_answer(&none));
    /* The module text fills its field without a terminator. */
    cli_dst_info request = {};
    memset(request.module, 'a', sizeof request.module);
    snprintf(request.command, sizeof request.command, "x");
    ASSERT_TRUE(peer.send_packet(std::string(reinterpret_cast<const char*>(&request), sizeof request)));
    ASSERT_TRUE(peer.read_answer(&none));
    EXPECT_TRUE(none.empty());
    EXPECT_TRUE(g_calls.empty());
    /* The same row asked for properly. */
    EXPECT_TRUE(ask(kLong[0].module, "x", "ok").empty());
    EXPECT_EQ(g_calls, std::vector<std::string>({"stay(ok)"}));
    // TearDown does not know this table, so it has to be removed here.
    fun_cli_unregister(kLong, 1);
}

/* A handler that holds the console until released, and one that unregisters its own table. */
std::atomic<bool> g_inSlow{false};
std::atomic<bool> g_releaseSlow{false};
void slow(const char*)
{
    g_inSlow = true;
    while (!g_releaseSlow) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    // Cleared as the last step, so whoever sees false knows the handler has nothing left to do.
    g_inSlow = false;
}
const cli_info kSlow[] = {{"slow", "go", slow}};
// Declared ahead because the table names the handler and the handler names the table.
void drop_own(const char*);
const cli_info kSelf[] = {{"self", "drop", drop_own}};
// This runs inside the console's own call of the handler. An unregister that waited for any
// running handler would wait here for itself.
void drop_own(const char*) { fun_cli_unregister(kSelf, 1); }

TEST_F(Console, UnregisterWaitsForAHandlerStillRunning)
{
    // The flags are globals and keep their values when the test is repeated in one process.
    g_inSlow = false;
    g_releaseSlow = false;
    fun_cli_register(kSlow, 1);
    // ask does not return before the handler ends, so the request needs a thread of its own while
    // the test goes on.
    std::thread client([] { ask("slow", "go"); });
    ASSERT_TRUE(wait_until([] { return g_inSlow.load(); })) << "the handler never ran";
    std::atomic<bool> unregistered{false};
    std::thread owner([&] {
        fun_cli_unregister(kSlow, 1);
        /* Once unregistered, the owner may take its service down: the handler must be over. */
        EXPECT_FALSE(g_inSlow.load()) << "unregister returned while the handler was running";
        unregistered = true;
    });
    // Gives a faulty unregister time to return early; the flag must still be false afterwards.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_FALSE(unregistered.load());
    // The release has to precede the joins, since both threads are waiting for the handler to
    // finish.
    g_releaseSlow = true;
    owner.join();
    client.join();
    EXPECT_TRUE(unregistered.load());
    EXPECT_EQ(ask("cli", "show commands").size(), 2u) << "only the log rows are left";
}

TEST_F(Console, AHandlerMayUnregisterItsOwnTable)
{
    fun_cli_register(kSelf, 1);
    EXPECT_TRUE(ask("self", "drop").empty()) << "the request must end";
    EXPECT_EQ(ask("cli", "show commands").size(), 2u);
}

TEST_F(Console, DupRowsTakeOnlyASingleDigit)
{
    struct Case {
        const char* argument;
        const char* marker; /* null: nothing may be created */
    };
    /* Markers 0 and 1 would be acted on by the copy thread; the others only exist. */
    const Case cases[] = {{"5", "dup2pts5"}, {"9", "dup2pts9"}, {"x", nullptr},        {"12", nullptr},
                          {"-1", nullptr},   {"5;touch /tmp/dup2ptsX", nullptr}, {" 5", nullptr}};
    for (const Case& c : cases) {
        ask("log", "dup on", c.argument);
        // The whole marker list is compared, so a stray file such as dup2ptsX from the "5;touch"
        // argument would be noticed as well.
        std::vector<std::string> expected;
        if (c.marker) expected.push_back(c.marker);
        EXPECT_EQ(markers(), expected) << "dup on \"" << c.argument << "\"";
        ask("log", "dup off", c.argument);
        EXPECT_TRUE(markers().empty()) << "dup off \"" << c.argument << "\"";
    }
    /* A marker stays when dup off is given a bad argument. */
    ask("log", "dup on", "7");
    ask("log", "dup off", "77");
    // "77" must be refused as a whole and not taken as its first digit, which would remove the
    // marker for 7.
    EXPECT_EQ(markers(), std::vector<std::string>({"dup2pts7"}));
}

TEST_F(Console, MarkerWithoutItsTerminalIsRemoved)
{
    for (const char* marker : {"/tmp/dup2pts0", "/tmp/dup2pts1"}) {
        // "/tmp/dup2pts" is 12 characters long, so index 12 is the digit that selects the
        // terminal.
        const char* device = marker[12] == '0' ? "/dev/pts/0" : "/dev/pts/1";
        ASSERT_FALSE(exists(device)) << "the sandbox should have no terminal yet";
        // The marker is created directly, without the console. A failed open gives -1, on which
        // close fails too, so this one check covers both calls.
        ASSERT_EQ(close(open(marker, O_CREAT | O_WRONLY, 0644)), 0);
        EXPECT_TRUE(wait_until([&] { return !exists(marker); })) << marker << " stayed";
    }
}

/* Identity of what a descriptor refers to. */
std::pair<dev_t, ino_t> identity(int fd)
{
    struct stat st;
    fstat(fd, &st);
    // Device and inode together name the open file itself, so a standard stream pointed elsewhere
    // is noticed although its descriptor number stays the same.
    return {st.st_dev, st.st_ino};
}

TEST_F(Console, DupOnCopiesTheOutputToTheTerminalUntilDupOff)
{
    int master = -1, slave = -1;
    char name[64];
    ASSERT_EQ(openpty(&master, &slave, name, nullptr, nullptr), 0);
    // The empty argument used below selects terminal 0, so the test means something only if the
    // new terminal got that number.
    if (strcmp(name, "/dev/pts/0") != 0) GTEST_SKIP() << "first terminal is " << name;
    // Both identities are taken before "dup on", while standard output still refers to its
    // original target.
    auto original = identity(STDOUT_FILENO);
    auto terminal = identity(slave);
    // Without this, drain would block in read as soon as the terminal had no more output.
    fcntl(master, F_SETFL, O_NONBLOCK);
    std::string seen;
    // Called in each polling round, because a terminal's buffer is limited and a writer could
    // block if nobody read the other end.
    auto drain = [&] {
        char chunk[4096];
        ssize_t n;
        while ((n = read(master, chunk, sizeof chunk)) > 0) seen.append(chunk, (size_t)n);
    };

    ask("log", "dup on", "");
    EXPECT_TRUE(exists("/tmp/dup2pts0"));
    bool copied = wait_until([&] {
        drain();
        return identity(STDOUT_FILENO) == terminal && identity(STDERR_FILENO) == terminal;
    });
    EXPECT_TRUE(copied) << "standard output never reached /dev/pts/0";
    printf("copied-line\n");
    // The flush must happen while the output still goes to the terminal; a line left in the buffer
    // would come out only after the switch back.
    fflush(stdout);
    EXPECT_TRUE(wait_until([&] {
        drain();
        return seen.find("copied-line") != std::string::npos;
    }));

    ask("log", "dup off", "");
    EXPECT_FALSE(exists("/tmp/dup2pts0"));
    // The switch happens some time after the marker is gone, so it is polled for, and both streams
    // must be back at their original target.
    EXPECT_TRUE(wait_until([&] {
        drain();
        return identity(STDOUT_FILENO) == original && identity(STDERR_FILENO) == original;
    })) << "the output was not restored";
    // Both ends stay open until the output is restored, so the terminal exists for as long as the
    // streams may refer to it.
    close(slave);
    close(master);
}

}  // namespace
