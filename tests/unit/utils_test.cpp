// Unit tests of the utility library: codecs, list, time texts, locks, threads, allocator and shell lines.
// Nothing here touches device paths (see utils_devtest.cpp for the stored clock).
#include <fcntl.h>
#include <gtest/gtest.h>
#include <pthread.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "av_utils.h"

namespace {

// ---- CRC-8 ----

TEST(Crc8, MatchesMaximVectors)
{
    // The customary check string "123456789" must give 0xA1 in CRC-8/Maxim. The empty text gives
    // 0x00, so the register starts at zero and no final XOR changes it.
    struct Case {
        std::string data;
        uint8_t crc;
    } cases[] = {{"123456789", 0xA1}, {"", 0x00}, {std::string(1, '\x01'), 0x5E}};
    for (const Case& c : cases)
        EXPECT_EQ(c.crc, av_crc8((const uint8_t*)c.data.data(), (int)c.data.size())) << "data \"" << c.data << "\"";
    // A null pointer with a length of 5 must return 0 without reading any byte.
    EXPECT_EQ(0, av_crc8(nullptr, 5));
}

// ---- Base64 ----

struct B64Case {
    const char* plain;
    const char* text;
};
// The vectors cover each remainder modulo three: "f" leaves one byte and takes two padding signs,
// "fo" leaves two and takes one, "foo" takes none. The encode and decode tests below share this
// table.
const B64Case RFC4648[] = {{"", ""},         {"f", "Zg=="},         {"fo", "Zm8="},     {"foo", "Zm9v"},
                           {"foob", "Zm9vYg=="}, {"fooba", "Zm9vYmE="}, {"foobar", "Zm9vYmFy"}};

TEST(Base64, EncodesRfc4648Vectors)
{
    for (const B64Case& c : RFC4648) {
        // The encoder allocates the text it returns, so each round must give it back with
        // MEM_FREE.
        char* text = av_base64_encode((const uint8_t*)c.plain, (int)strlen(c.plain));
        ASSERT_NE(nullptr, text) << c.plain;
        EXPECT_STREQ(c.text, text) << "plain \"" << c.plain << "\"";
        MEM_FREE(text);
    }
}

TEST(Base64, DecodesRfc4648Vectors)
{
    for (const B64Case& c : RFC4648) {
        uint8_t out[16];
        // The fill makes the terminator check below meaningful: the zero at out[length] can only
        // come from the decoder. The longest vector has 6 bytes, so that index stays well within
        // 16.
        memset(out, 0xEE, sizeof out);
        int length = -1;
        ASSERT_EQ(0, av_base64_decode(c.text, out, sizeof out, &length)) << c.text;
        EXPECT_EQ(std::string(c.plain), std::string((const char*)out, (size_t)length)) << c.text;
        EXPECT_EQ(0, out[length]) << "decoded text is terminated when there is room";
    }
}

TEST(Base64, RoundTripsEveryByteValue)
{
    // 256 is 85 groups of three plus one byte, so this also runs the padded end. The encoded text
    // has 86 groups of four, 344 characters.
    std::vector<uint8_t> data(256);
    for (int i = 0; i < 256; i++) data[(size_t)i] = (uint8_t)(255 - i);
    char* text = av_base64_encode(data.data(), (int)data.size());
    ASSERT_NE(nullptr, text);
    // The buffer has exactly the decoded size and leaves no room for a terminator; decoding must
    // succeed all the same.
    std::vector<uint8_t> back(256);
    int length = 0;
    ASSERT_EQ(0, av_base64_decode(text, back.data(), (int)back.size(), &length));
    EXPECT_EQ(256, length);
    EXPECT_EQ(data, back);
    MEM_FREE(text);
}

TEST(Base64, RefusesMalformedText)
{
    // Each text breaks one or more rules of strict Base64: a length that is a multiple of four, no
    // blanks or line ends, padding only at the very end, nothing after it, and the standard
    // alphabet. "Zm9-" and "Zm9_" use letters of the URL alphabet, which is refused here.
    const char* bad[] = {"Zg=",      "Zm9v\n",    "Zm 9",      "Z===",     "=Zg=",     "Zm=v",
                         "Zm9v!A==", "Zg==Zg==",  "Zm9-",      "Zm9_",     "====",     "Zm9vY"};
    for (const char* text : bad) {
        uint8_t out[32];
        // The odd start value shows that a refusal resets the length to 0, so a caller who
        // overlooks the result does not go on with an old length.
        int length = 99;
        EXPECT_EQ(-1, av_base64_decode(text, out, sizeof out, &length)) << "accepted \"" << text << "\"";
        EXPECT_EQ(0, length) << text;
    }
    uint8_t out[4];
    EXPECT_EQ(-1, av_base64_decode(nullptr, out, sizeof out, nullptr));
}

TEST(Base64, RefusesTooSmallBufferButFillsAnExactOne)
{
    uint8_t out[6];
    int length = 0;
    // Eight characters without padding decode to 8 / 4 * 3 = 6 bytes, so 5 is one too few.
    EXPECT_EQ(-1, av_base64_decode("Zm9vYmFy", out, 5, &length));
    ASSERT_EQ(0, av_base64_decode("Zm9vYmFy", out, 6, &length));
    EXPECT_EQ(6, length);
    // The bytes are compared with memcmp because an exactly filled buffer holds no terminator and
    // is not a C string.
    EXPECT_EQ(0, memcmp(out, "foobar", 6));
}

// ---- Text helpers and scrambler ----

TEST(ReplaceChar, ReplacesInPlaceAndCounts)
{
    // The two commas side by side must count separately, which gives three replacements and two
    // blanks between b and c.
    char text[] = "a,b,,c";
    EXPECT_EQ(3, av_replace_char(text, ',', ' '));
    EXPECT_STREQ("a b  c", text);
    EXPECT_EQ(0, av_replace_char(text, 'x', 'y'));
    EXPECT_EQ(0, av_replace_char(nullptr, 'a', 'b'));
}

TEST(Scrambler, RoundTripsEveryByteAtEveryPositionWithoutNul)
{
    const size_t LENGTH = 64; // longer than the 32-character device text
    // The loop starts at 1 because 0 ends the text and cannot be part of it.
    for (int b = 1; b <= 255; b++) {
        std::string plain(LENGTH, (char)b);
        std::vector<char> text(plain.begin(), plain.end());
        text.push_back('\0');
        av_shift_encrypt(text.data());
        // Both scrambler calls are given no length, so a NUL produced in the middle would cut the
        // text short and the rest could not be restored.
        ASSERT_EQ(LENGTH, strlen(text.data())) << "a NUL appeared scrambling byte " << b;
        for (size_t i = 0; i < LENGTH; i++) ASSERT_NE(plain[i], text[i]) << "byte " << b << " unchanged at " << i;
        av_shift_decrypt(text.data());
        ASSERT_EQ(plain, std::string(text.data())) << "byte " << b;
    }
}

TEST(Scrambler, DependsOnPosition)
{
    // Equal letters make position the only difference between neighbours, so a scrambler that
    // treated every place alike would fail here.
    char text[] = "AAAA";
    av_shift_encrypt(text);
    EXPECT_NE(text[0], text[1]);
    EXPECT_NE(text[1], text[2]);
}

// ---- AvDList ----

struct Item {
    int value;
    AvDList node;
};

// Walks the ring from the head and gets from each embedded node back to its Item through
// AV_DLIST_ENTRY. The head is a bare AvDList outside any Item and must not be converted; an empty
// list gives an empty vector.
std::vector<int> values(AvDList* head)
{
    std::vector<int> out;
    AvDList* pos;
    AV_DLIST_FOR_EACH(pos, head) out.push_back(AV_DLIST_ENTRY(pos, Item, node)->value);
    return out;
}

TEST(DList, KeepsInsertionOrderAndUnlinks)
{
    AvDList head;
    av_dlist_init(&head);
    EXPECT_TRUE(av_dlist_empty(&head));
    EXPECT_EQ(0, av_dlist_count(&head));

    // The list links the nodes inside these items and owns nothing, so the array has to outlive
    // every use of the head.
    Item items[4] = {{1, {}}, {2, {}}, {3, {}}, {4, {}}};
    for (Item& it : items) av_dlist_add_tail(&head, &it.node);
    EXPECT_EQ(4, av_dlist_count(&head));
    EXPECT_EQ((std::vector<int>{1, 2, 3, 4}), values(&head));
    // The list is circular: the head's prev is the last node, which is how a tail can be reached
    // without a walk.
    EXPECT_EQ(&items[3].node, head.prev);

    av_dlist_del(&items[1].node);
    EXPECT_EQ((std::vector<int>{1, 3, 4}), values(&head));
    EXPECT_EQ(&items[1].node, items[1].node.next) << "a removed node points to itself";

    AvDList *pos, *tmp;
    // The safe form keeps the next node in tmp. A removed node points to itself, so stepping on
    // from pos after the removal would never leave it.
    AV_DLIST_FOR_EACH_SAFE(pos, tmp, &head) av_dlist_del(pos);
    EXPECT_TRUE(av_dlist_empty(&head));
    EXPECT_EQ(&head, head.prev);
}

// ---- Time ----

class TimeText : public ::testing::Test {
protected:
    // The zone stays in force for later conversions in the process. Each test therefore starts
    // from UTC, and TearDown puts UTC back after tests that choose another zone.
    void SetUp() override { ASSERT_EQ(0, av_set_timezone("UTC0")); }
    void TearDown() override { av_set_timezone("UTC0"); }
    // Turns a failed conversion into "<fail>", so that it shows up as a text mismatch in the
    // caller's comparison. The 16 bytes hold the 14 digits and the terminator.
    static std::string local(uint64_t s)
    {
        char buf[16];
        return av_time_to_string_local(s, buf) == 0 ? buf : "<fail>";
    }
};

TEST_F(TimeText, FormatsAndReadsBackEachForm)
{
    // The rows cover an ordinary time, the leap day of 2000 (a century year divisible by 400), the
    // last second of 2099, which does not fit a signed 32-bit counter, and second 1. Second 0 is
    // left out because the readers return 0 for a refused text.
    struct Case {
        uint64_t seconds;
        const char* local;
        const char* date;
        const char* day;
    } cases[] = {
        {1700000000, "20231114221320", "2023-11-14 22:13:20", "20231114"},
        {951782400, "20000229000000", "2000-02-29 00:00:00", "20000229"},
        {4102444799, "20991231235959", "2099-12-31 23:59:59", "20991231"},
        {1, "19700101000001", "1970-01-01 00:00:01", "19700101"},
    };
    for (const Case& c : cases) {
        char date[32], day[32];
        EXPECT_EQ(c.local, local(c.seconds));
        ASSERT_EQ(0, av_time_to_string_date(c.seconds, date, sizeof date));
        ASSERT_EQ(0, av_time_to_string_day(c.seconds, day, sizeof day));
        EXPECT_STREQ(c.date, date);
        EXPECT_STREQ(c.day, day);
        // Reading back must give the same second, which holds here because in UTC no local time
        // occurs twice or is skipped.
        EXPECT_EQ(c.seconds, av_time_from_string_local(c.local)) << c.local;
        EXPECT_EQ(c.seconds, av_time_from_string_date(c.date)) << c.date;
    }
}

TEST_F(TimeText, ReadsOnlyTheStampOfAFileName)
{
    // Only the first 14 characters, 20231114221320, form the stamp; the rest, "7C.jpg", is ignored
    // even though it begins with another digit.
    EXPECT_EQ(1700000000u, av_time_from_string_local("202311142213207C.jpg"));
}

TEST_F(TimeText, RefusesMalformedTexts)
{
    // In order: empty, 13 digits, month 13, 30 February, hour 24, minute 60, a letter among the
    // seconds, a separated form of 14 characters, and a time before 1970. Out-of-range fields must
    // be refused, not carried over into the next month or hour as mktime would do.
    const char* badLocal[] = {"", "2023111422132", "20231314221320", "20230230000000", "20231114241320",
                              "20231114226020", "2023111422136x", "2023-11-14 22:", "19691231235959"};
    for (const char* t : badLocal) EXPECT_EQ(0u, av_time_from_string_local(t)) << "accepted \"" << t << "\"";
    // The separated form must match as a whole: unlike the stamp reader above, this one refuses
    // even a trailing blank. 29 February fails because 2023 is not a leap year, and "2023-1-14"
    // because the month needs two digits.
    const char* badDate[] = {"", "2023-11-14T22:13:20", "2023-11-14 22:13", "2023-11-14 24:00:00",
                             "2023-11-14 22:13:20 ", "2023-02-29 00:00:00", "20231114221320", "2023-1-14 22:13:20"};
    for (const char* t : badDate) EXPECT_EQ(0u, av_time_from_string_date(t)) << "accepted \"" << t << "\"";
    EXPECT_EQ(0u, av_time_from_string_local(nullptr));
    EXPECT_EQ(0u, av_time_from_string_date(nullptr));
}

TEST_F(TimeText, RefusesShortBuffers)
{
    char buf[32];
    // "2023-11-14 22:13:20" has 19 characters and needs 20 bytes with its terminator; the day text
    // below has 8 digits and needs 9. Both sizes are one byte short.
    EXPECT_NE(0, av_time_to_string_date(1700000000, buf, 19));
    EXPECT_NE(0, av_time_to_string_day(1700000000, buf, 8));
    EXPECT_NE(0, av_time_to_string_local(1700000000, nullptr));
}

TEST_F(TimeText, PassesPosixLabelsUnchanged)
{
    // POSIX labels count west of Greenwich as positive: "UTC-8" is eight hours ahead of UTC.
    struct Case {
        const char* zone;
        const char* local;
    } cases[] = {{"UTC-8", "19700102080000"}, {"UTC+08:00", "19700101160000"}, {"UTC-10:30", "19700102103000"}};
    for (const Case& c : cases) {
        ASSERT_EQ(0, av_set_timezone(c.zone));
        // Second 86400 is 2 January 1970, 00:00 UTC. "UTC+08:00" lies eight hours behind, hence
        // 16:00 on 1 January, while "UTC-10:30" gives 10:30 on 2 January. A day's distance from
        // zero keeps the zones behind UTC from going below it.
        EXPECT_EQ(c.local, local(86400)) << c.zone;
        EXPECT_EQ(86400u, av_time_from_string_local(c.local)) << c.zone;
    }
    EXPECT_EQ(-1, av_set_timezone(nullptr));
    EXPECT_EQ(-1, av_set_timezone(""));
}

TEST_F(TimeText, ReadsDaylightSavingBackFromLocalText)
{
    // Standard time is UTC+1; summer time runs from the last Sunday in March to the last Sunday in
    // October, where it ends at 03:00. The rule is spelled out, so no zone file is needed.
    ASSERT_EQ(0, av_set_timezone("CET-1CEST,M3.5.0,M10.5.0/3"));
    EXPECT_EQ("20230701140000", local(1688212800)); // summer: UTC+2
    EXPECT_EQ("20230101130000", local(1672574400)); // winter: UTC+1
    // The text does not say whether summer time applies, so the reader has to find that out from
    // the date. With a fixed offset one of these two results would be 3600 seconds off.
    EXPECT_EQ(1688212800u, av_time_from_string_local("20230701140000"));
    EXPECT_EQ(1672574400u, av_time_from_string_local("20230101130000"));
}

TEST_F(TimeText, TakesAZoneFilePath)
{
    const char* path = "/usr/share/zoneinfo/Asia/Shanghai";
    if (access(path, R_OK) != 0) GTEST_SKIP() << path << " is not installed";
    ASSERT_EQ(0, av_set_timezone(path));
    // 22:13:20 UTC plus eight hours passes midnight, so the day changes to the 15th as well.
    EXPECT_EQ("20231115061320", local(1700000000));
}

TEST(TimeValidity, BoundsOfAPlausibleClock)
{
    // The lower bound is inclusive, 2023-01-01 00:00:00 UTC, and the upper one exclusive,
    // 2100-01-01 00:00:00 UTC. Both sides of each bound are listed, one second apart.
    struct Case {
        uint64_t seconds;
        bool valid;
    } cases[] = {{0, false},          {946684800, false},  {1672531199, false}, {1672531200, true},
                 {1700000000, true},  {4102444799, true},  {4102444800, false}, {UINT64_MAX, false}};
    for (const Case& c : cases) {
        // The two functions answer opposite questions and must agree on every row. Comparing with
        // 0 first lets them return any non-zero value for true.
        EXPECT_EQ(!c.valid, av_time_is_invalid(c.seconds) != 0) << c.seconds;
        EXPECT_EQ(c.valid, av_time_check_gps_timestamp(c.seconds) != 0) << c.seconds;
    }
}

TEST(Clock, MonotonicAndSleepsMoveForward)
{
    uint64_t before = av_get_monotonic_ms();
    av_msleep(20);
    // Only the lower limit is checked, since a busy machine may wake the thread much later than
    // asked.
    EXPECT_GE(av_get_monotonic_ms(), before + 20);
    AvTimespec ts;
    ASSERT_EQ(0, av_get_time(&ts));
    EXPECT_LT(ts.usec, 1000000u);
    EXPECT_NE(0, av_get_time(nullptr));
}

// ---- Locks and threads ----

TEST(Mutex, TimedLockTimesOutWhileHeldAndTakesAFreeLock)
{
    AvMutex m;
    ASSERT_EQ(0, MUTEX_INIT(&m));
    // The flags put the threads in a fixed order: the main thread tries the lock only once held is
    // set, and the holder keeps it until release is set. The holder also unlocks it, because a
    // mutex has to be released by the thread that locked it.
    std::atomic<bool> held{false}, release{false};
    std::thread holder([&] {
        MUTEX_LOCK(&m);
        held = true;
        while (!release) av_msleep(1);
        MUTEX_UNLOCK(&m);
    });
    while (!held) av_msleep(1);
    EXPECT_EQ(AV_ERR_TIMEOUT, MUTEX_TIMELOCK(&m, 100));
    // A timeout of 0 on a held lock must report the timeout, not wait without end.
    EXPECT_EQ(AV_ERR_TIMEOUT, MUTEX_TIMELOCK(&m, 0));
    release = true;
    holder.join();

    ASSERT_EQ(0, MUTEX_TIMELOCK(&m, 10000));
    // The attempt is made from another thread because the owner's own trylock could succeed on a
    // recursive mutex and would then prove nothing.
    std::thread other([&] { EXPECT_NE(0, pthread_mutex_trylock(&m.realMutex)) << "timed lock did not take the lock"; });
    other.join();
    EXPECT_EQ(0, MUTEX_UNLOCK(&m));
    // With a timeout of 0 a free lock is still taken, so zero means one attempt, not a certain
    // timeout.
    EXPECT_EQ(0, MUTEX_TIMELOCK(&m, 0));
    EXPECT_EQ(0, MUTEX_UNLOCK(&m));
    EXPECT_EQ(0, MUTEX_DESTROY(&m));
}

// Filled by the thread and read by the test after av_thread_destroy has waited for the thread's
// end, so no lock is needed. The name field is larger than the 16 bytes Linux keeps, so a
// shortened name is not the doing of this buffer.
struct NameProbe {
    char name[32];
    int ran;
};

void* read_own_name(void* arg)
{
    NameProbe* p = (NameProbe*)arg;
    av_msleep(10); // destroy must wait for the end
    pthread_getname_np(pthread_self(), p->name, sizeof p->name);
    p->ran = 1;
    return nullptr;
}

TEST(Thread, NamesAreCutToFifteenCharacters)
{
    // Linux holds a thread name in 16 bytes including the terminator, and pthread_setname_np
    // rejects a longer one instead of cutting it. "McuUpdateHandler" has 16 characters and loses
    // its last, "QzPlatfromHandler" has 17 and loses two, and "MsgReceiver" fits.
    struct Case {
        const char* name;
        const char* seen;
        int stack;
        int flag;
    } cases[] = {{"McuUpdateHandler", "McuUpdateHandle", 0, 1},
                 {"QzPlatfromHandler", "QzPlatfromHandl", 256 * 1024, 0},
                 {"MsgReceiver", "MsgReceiver", 1, 1}}; // a tiny stack is raised to the minimum
    for (const Case& c : cases) {
        AvThread t;
        NameProbe probe = {{0}, 0};
        ASSERT_EQ(0, av_thread_create(&t, c.stack, c.name, read_own_name, &probe, c.flag)) << c.name;
        ASSERT_EQ(0, av_thread_destroy(&t));
        EXPECT_EQ(1, probe.ran) << "destroy returned before the thread ended";
        EXPECT_STREQ(c.seen, probe.name);
        // Destroying twice must be harmless, so cleanup code need not remember whether it has
        // already run.
        EXPECT_EQ(0, av_thread_destroy(&t)) << "second destroy";
    }
}

TEST(Thread, DestroyOfAThreadNeverStartedIsSafe)
{
    // The zeroed structure stands for a thread that was never created. The failed create below,
    // with no function to run, must also leave it in a state that destroy accepts.
    AvThread t = {};
    EXPECT_EQ(0, av_thread_destroy(&t));
    EXPECT_NE(0, av_thread_create(&t, 0, "x", nullptr, nullptr, 0));
    EXPECT_EQ(0, av_thread_destroy(&t));
}

// ---- Allocator ----

TEST(Memory, AccountsBlocksAndBytesBackToZero)
{
    // Other code in the process may hold blocks already, so the test compares with these starting
    // values and not with zero.
    size_t bytes0 = av_mem_used_bytes(), blocks0 = av_mem_used_blocks();
    char* a = (char*)MEM_ALLOC(100);
    unsigned char* b = (unsigned char*)MEM_CALLOC(64);
    ASSERT_TRUE(a && b);
    // Exactly the requested sizes count, 100 + 64 = 164; any bookkeeping bytes around a block must
    // stay out of the sum.
    EXPECT_EQ(bytes0 + 164, av_mem_used_bytes());
    EXPECT_EQ(blocks0 + 2, av_mem_used_blocks());
    for (int i = 0; i < 64; i++) ASSERT_EQ(0, b[i]) << "calloc byte " << i;
    // The returned address must suit any standard type, so whatever the allocator may put in front
    // of a block has to keep this alignment.
    EXPECT_EQ(0u, (uintptr_t)a % alignof(std::max_align_t));
    MEM_FREE(a);
    MEM_FREE(b);
    MEM_FREE(nullptr);
    EXPECT_EQ(bytes0, av_mem_used_bytes());
    EXPECT_EQ(blocks0, av_mem_used_blocks());
}

TEST(Memory, AccountsFromManyThreads)
{
    size_t bytes0 = av_mem_used_bytes();
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; t++)
        threads.emplace_back([] {
            // The sizes run from 1 to 97, never 0. An update of the counter lost between threads
            // would leave a difference from bytes0 after the join.
            for (int i = 0; i < 2000; i++) MEM_FREE(MEM_ALLOC((size_t)(i % 97 + 1)));
        });
    for (std::thread& t : threads) t.join();
    EXPECT_EQ(bytes0, av_mem_used_bytes());
}

TEST(Memory, BudgetIsNotALimitAndReportNamesHoldingSites)
{
    ASSERT_EQ(0, av_mem_create_pool(1024));
    // The allocation must stay on the line directly after this one, because the report is searched
    // for that line number. Anything inserted between the two, even a comment, makes the test
    // fail.
    int line = __LINE__ + 1;
    void* big = MEM_ALLOC(4096);
    ASSERT_NE(nullptr, big) << "allocation beyond the budget must still succeed";

    testing::internal::CaptureStdout();
    av_mem_show_state();
    std::string report = testing::internal::GetCapturedStdout();
    EXPECT_NE(std::string::npos, report.find("utils_test.cpp:" + std::to_string(line))) << report;
    EXPECT_NE(std::string::npos, report.find("4096 bytes")) << report;

    MEM_FREE(big);
    // After the free the same site must be gone from the report, which shows that it lists blocks
    // still held and not every allocation ever made.
    testing::internal::CaptureStdout();
    av_mem_show_state();
    report = testing::internal::GetCapturedStdout();
    EXPECT_EQ(std::string::npos, report.find("utils_test.cpp:" + std::to_string(line))) << report;
    av_mem_destroy_pool();
}

TEST(Memory, ReadsSystemMemory)
{
    int total = mem_get_size(MEM_TYPE_TOTAL), avail = mem_get_size(MEM_TYPE_FREE);
    EXPECT_GT(total, 0);
    EXPECT_GT(avail, 0);
    EXPECT_LE(avail, total);
}

// ---- Log ----

TEST(Log, OneLinePerCallAtDebugAndAbove)
{
    testing::internal::CaptureStdout();
    log_log(LOG_TRACE, "a/b/x.cpp", "fn", 7, "hidden %d", 1);
    // The path is cut to its last part, and the line end in the format must not add an empty line;
    // the count of two line ends below depends on it.
    log_log(LOG_DEBUG, "a/b/x.cpp", "fn", 7, "shown %d\n", 2);
    // A missing file and function name must be accepted, and the 3000 characters must come out
    // whole, beyond what a small fixed line buffer would hold.
    log_log(LOG_ERROR, nullptr, nullptr, 0, "%s", std::string(3000, 'z').c_str());
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(std::string::npos, out.find("hidden"));
    size_t first = out.find('\n');
    ASSERT_NE(std::string::npos, first);
    EXPECT_EQ("DEBUG x.cpp:7 fn: shown 2", out.substr(0, first));
    EXPECT_NE(std::string::npos, out.find(std::string(3000, 'z') + "\n")) << "long line cut";
    EXPECT_EQ(2, std::count(out.begin(), out.end(), '\n'));
}

// ---- Shell lines ----

TEST(Shell, SystemReturnsTheExitStatus)
{
    // A normal exit gives its own status. A shell that kills itself, "$$" being its process id,
    // has no exit status and gives -1, as does an empty line.
    struct Case {
        const char* line;
        int status;
    } cases[] = {{"true", 0}, {"false", 1}, {"exit 3", 3}, {"kill -9 $$", -1}, {"", -1}};
    for (const Case& c : cases) EXPECT_EQ(c.status, av_system(c.line)) << c.line;
    EXPECT_EQ(-1, av_system(nullptr));
}

TEST(Shell, ExecuteCapturesAndCutsOutput)
{
    char out[16];
    int length = -1;
    EXPECT_EQ(5, av_execute_cmd("printf hello", out, sizeof out, &length));
    EXPECT_STREQ("hello", out);
    EXPECT_EQ(5, length);

    // A buffer of 5 takes 4 characters and the terminator. The result counts what was stored, not
    // the 10 characters the command printed.
    EXPECT_EQ(4, av_execute_cmd("printf 0123456789", out, 5, &length));
    EXPECT_STREQ("0123", out);

    // Far more than a pipe holds: the rest is drained so the child ends.
    EXPECT_EQ(15, av_execute_cmd("head -c 1000000 /dev/zero | tr '\\0' a", out, sizeof out, nullptr));
    EXPECT_STREQ("aaaaaaaaaaaaaaa", out);

    // The test accepts zero or a negative result for a command without output. The text and the
    // length must still be reset, since both hold values from the calls before.
    EXPECT_LT(av_execute_cmd("true", out, sizeof out, &length), 1);
    EXPECT_STREQ("", out);
    EXPECT_EQ(0, length);
}

TEST(Shell, ChildrenGetNoOtherDescriptors)
{
    int fd = open("/dev/null", O_RDONLY); // deliberately without O_CLOEXEC, like a serial port
    // Numbers 0 to 2 are the standard streams, which a child does inherit; the probe makes sense
    // only for a higher one.
    ASSERT_GE(fd, 3);
    // "$$" is the process id of the shell that runs the line, so the probe looks into the child's
    // own descriptor table. test returns 1 when the entry is missing, which is the wanted result.
    std::string probe = "test -e /proc/$$/fd/" + std::to_string(fd);
    EXPECT_EQ(1, av_system(probe.c_str())) << "av_system child inherited fd " << fd;
    char out[8];
    // Both outcomes print a word, so a command that did not run at all cannot pass for a closed
    // descriptor.
    ASSERT_GT(av_execute_cmd((probe + " && echo inherited || echo clean").c_str(), out, sizeof out, nullptr), 0);
    EXPECT_STREQ("clean\n", out) << "av_execute_cmd child inherited fd " << fd;
    FILE* f = av_vpopen((probe + "; echo $?").c_str(), "r");
    ASSERT_NE(nullptr, f);
    char line[8] = {0};
    ASSERT_NE(nullptr, fgets(line, sizeof line, f));
    EXPECT_STREQ("1\n", line) << "av_vpopen child inherited fd " << fd;
    EXPECT_EQ(0, av_vpclose(f));
    close(fd);
}

TEST(Shell, PipesReadAndWrite)
{
    FILE* r = av_vpopen("printf abc; exit 4", "r");
    ASSERT_NE(nullptr, r);
    char buf[8] = {0};
    ASSERT_NE(nullptr, fgets(buf, sizeof buf, r));
    EXPECT_STREQ("abc", buf);
    // The close waits for the child and hands back its exit status, here 4, after the output has
    // been read.
    EXPECT_EQ(4, av_vpclose(r));

    FILE* w = av_vpopen("read x; test \"$x\" = ping", "w");
    ASSERT_NE(nullptr, w);
    fputs("ping\n", w);
    // The text may sit in the stream's buffer until the close flushes it. Status 0 shows that the
    // shell received "ping" and that the close waited for its comparison.
    EXPECT_EQ(0, av_vpclose(w));

    EXPECT_EQ(nullptr, av_vpopen("true", "x"));
    EXPECT_EQ(nullptr, av_vpopen(nullptr, "r"));
    EXPECT_EQ(-1, av_vpclose(nullptr));
}

} // namespace

TEST(PrintableCopy, ShowsOutsideBytesSafelyAndStaysInItsBuffer)
{
    // len is the number of input bytes that may be read and size the room in the output, so the
    // input needs no terminator. Each unprintable byte becomes one question mark, keeping the
    // other characters in place.
    struct Case {
        std::string in;
        size_t len;
        size_t size;
        const char* expected;
    };
    const Case cases[] = {
        {"MCU_00", 6, 32, "MCU_00"},
        {std::string("ab\x1b[2Jc", 7), 7, 32, "ab?[2Jc"},  /* an escape sequence is not passed to a terminal */
        {std::string("ab\0cd", 5), 5, 32, "ab"},          /* ends at the first NUL */
        {"abcdef", 4, 32, "abcd"},                        /* no further than the given length */
        {"abcdef", 6, 4, "abc"},                          /* cut to the buffer with its terminator */
        {std::string("\xff\x80\n", 3), 3, 32, "???"},
    };
    for (const Case& c : cases) {
        char out[32];
        // The fill leaves no zero behind, so a copy that forgot its terminator would show extra x
        // characters in the comparison.
        memset(out, 'x', sizeof out);
        av_printable_copy(out, c.size, c.in.data(), c.len);
        EXPECT_STREQ(out, c.expected);
    }
}

TEST(Wake, ARaiseEndsTheSleepAndStaysUntilCleared)
{
    // A raise sets a state that stays until cleared and is not counted: two raises need one clear.
    // Sleep returns 1 when raised and 0 when the time ran out.
    AvWake wake = AV_WAKE_NONE;
    ASSERT_EQ(av_wake_init(&wake), 0);
    EXPECT_EQ(av_wake_sleep(&wake, 20), 0) << "not raised: the whole time";
    av_wake_raise(&wake);
    EXPECT_EQ(av_wake_sleep(&wake, 10000), 1) << "raised before the sleep: it is not lost";
    EXPECT_EQ(av_wake_sleep(&wake, 10000), 1) << "a sleep does not clear it";
    av_wake_raise(&wake);
    av_wake_clear(&wake);
    EXPECT_EQ(av_wake_sleep(&wake, 20), 0) << "cleared once, however often raised";

    std::thread raiser([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        av_wake_raise(&wake);
    });
    EXPECT_EQ(av_wake_sleep(&wake, 10000), 1) << "raised from another thread during the sleep";
    // The thread uses the wake object, so it must have ended before the object is destroyed.
    raiser.join();
    av_wake_destroy(&wake);
    EXPECT_EQ(av_wake_fd(&wake), -1);
}

TEST(Wake, WithoutADescriptorItIsAPlainSleep)
{
    // Without av_wake_init there is nothing to raise, so the raise is ignored and the sleep lasts
    // its full 30 milliseconds. A null pointer behaves the same way.
    AvWake none = AV_WAKE_NONE;
    av_wake_raise(&none);
    uint64_t start = av_get_monotonic_ms();
    EXPECT_EQ(av_wake_sleep(&none, 30), 0);
    EXPECT_GE(av_get_monotonic_ms() - start, 30u);
    EXPECT_EQ(av_wake_sleep(nullptr, 1), 0);
    av_wake_clear(nullptr);
    av_wake_raise(nullptr);
}
