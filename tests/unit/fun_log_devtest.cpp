// Event log on /config/log.db: class filter, stored texts, trimming, search, CSV export, check and rebuild.
// Runs inside the device sandbox, where the template /usr/customer/config/log.db exists.
#include <gtest/gtest.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <thread>
#include <vector>

#include "av_mem.h"
#include "av_time.h"
#include "db_test_hook.h"
#include "fun_ini.h"
#include "fun_log.h"
#include "sql_db.h"

namespace {

// Drives the event log through its public calls and checks the outcome from outside, by opening
// the database file on a second, short-lived connection. The fixture starts a test on a fresh copy
// of the template with the level at MAIN_OP. Bulk rows are written by one SQL statement in fill(),
// and fill_row() works out the same row in C++ for comparison. Damage comes either from an
// injected error code, which leaves the bytes intact, or from overwriting the file while the log
// is closed. The service holds its row count between records, so when rows are added behind its
// back decides which record trims.
const char LIVE[] = "/config/log.db";
const char BACKUP[] = "/tmp/log_bak.db";
const char TITLE[] = "Time,Operate,Detail\n";
const uint32_t BASE = 1700000000; /* fixture times: BASE, BASE + 1, ... */

struct Row {
    uint32_t time;
    int mainType;
    int subType;
    std::string detail;
    bool operator==(const Row& o) const
    {
        return time == o.time && mainType == o.mainType && subType == o.subType && detail == o.detail;
    }
};

// gtest finds this operator because it shares Row's namespace; without it a failed comparison
// would print a Row as raw bytes.
std::ostream& operator<<(std::ostream& os, const Row& r)
{
    return os << "{" << r.time << "," << r.mainType << "," << r.subType << ",\"" << r.detail << "\"}";
}

// Whole seconds, so a record made within the same second as a bound equals it; the tests therefore
// compare with <= and >=.
uint32_t now()
{
    AvTimespec ts = {0, 0};
    av_get_time(&ts);
    return (uint32_t)ts.sec;
}

bool exists(const char* path)
{
    struct stat st;
    return stat(path, &st) == 0;
}

long long file_size(const char* path)
{
    struct stat st;
    return stat(path, &st) == 0 ? (long long)st.st_size : -1;
}

/* Runs statements on the live file through a connection of its own (the test's view of the database). */
void run_sql(const std::string& text)
{
    HSQLITE db = nullptr;
    // A failed ASSERT leaves only this helper, not the calling test. The statement below uses
    // EXPECT so that the connection is closed even when the SQL fails.
    ASSERT_EQ(0, sql_open(LIVE, &db));
    EXPECT_EQ(0, sql_excute(db, text.c_str())) << text;
    sql_close(db);
}

/* Every row of kxlog in table order. */
std::vector<Row> rows(const char* path = LIVE)
{
    std::vector<Row> out;
    HSQLITE db = nullptr;
    // A file that does not open gives an empty list, the same answer as an empty table.
    if (sql_open(path, &db) != 0) return out;
    HSQLSTMT stmt = nullptr;
    if (sql_prepare(db, "select time, main_type, sub_type, detail from kxlog;", &stmt) == 0) {
        // Any code other than SQL_ROW ends the loop, so a read error cuts the list short just as
        // the end of the table does.
        while (sql_stmt_step(stmt) == SQL_ROW) {
            int t = 0, m = 0, s = 0;
            // Roomy enough for the longest details used here: the service cuts at 511 characters
            // and fill() is asked for 511 at most.
            char d[2048];
            sql_column_int(stmt, 0, &t);
            sql_column_int(stmt, 1, &m);
            sql_column_int(stmt, 2, &s);
            sql_column_text(stmt, 3, d, sizeof(d));
            out.push_back({(uint32_t)t, m, s, d});
        }
    }
    sql_stmt_free(stmt);
    sql_close(db);
    return out;
}

/* Appends `count` rows in one transaction: time BASE + first + i, class 1 + i % 3, source 101 + i % 17,
 * detail "row <i>" padded with '.' to `detailLength` characters when that is longer. */
void fill(int count, int detailLength = 0, int first = 0)
{
    char text[640];
    // The text passes two formatters: snprintf turns %% into %, which leaves the SQL modulo and
    // SQLite's own printf to do the padding. For x = 7 and length 100, "row 7" gets 100 dots and
    // substr cuts the result to 100 characters; with length 0 the cut falls at length('row 7') =
    // 5, so no dot remains. count must be at least 1, because the seed select yields its row
    // before the bound is tested.
    snprintf(text, sizeof(text),
             "insert into kxlog(time, main_type, sub_type, detail) "
             "with recursive c(x) as (select %d union all select x + 1 from c where x < %d) "
             "select %u + x, 1 + x %% 3, 101 + x %% 17, substr('row ' || x || printf('%%.*c', %d, '.'), 1, "
             "max(%d, length('row ' || x))) from c;",
             first, first + count - 1, BASE, detailLength, detailLength);
    run_sql(text);
}

// Must follow the same formulas as the SQL in fill(); change both together. Row 5000, for example,
// has time BASE + 5000, class 1 + 5000 % 3 = 3 and source 101 + 5000 % 17 = 103.
Row fill_row(int i, int detailLength = 0)
{
    std::string d = "row " + std::to_string(i);
    if ((int)d.size() < detailLength) d.append((size_t)(detailLength - (int)d.size()), '.');
    return {BASE + (uint32_t)i, 1 + i % 3, 101 + i % 17, d};
}

std::string date_text(uint32_t t)
{
    char buf[32] = "";
    av_time_to_string_date(t, buf, sizeof(buf));
    return buf;
}

// Reads the settings at call time, so the expected line follows whatever identity the sandbox is
// configured with. The zeroed struct keeps both strings empty if the settings call fills in
// nothing.
std::string device_line()
{
    SysInfo sys;
    memset(&sys, 0, sizeof(sys));
    fun_ini_get_sys(&sys);
    return std::string(sys.mac) + "," + sys.software + "\n";
}

/* The export as text; "<null>" when it failed. */
std::string export_text(LogSearch search, int* lenOut = nullptr)
{
    // A length no text can have, so an export that succeeds without setting it fails the
    // comparison below.
    int len = -12345;
    char* buf = fun_log_export(search, &len);
    if (!buf) return "<null>";
    // The copy stops at the first zero byte, so the length check also catches a zero inside the
    // text. The buffer belongs to the caller and is freed once copied.
    std::string text(buf);
    EXPECT_EQ((int)text.size(), len) << "length is the text's length";
    if (lenOut) *lenOut = len;
    MEM_FREE(buf);
    return text;
}

// Defaults ask for everything: zero times set no range and limit 0 turns paging off. The memset
// also zeroes the class and source fields, which one test sets afterwards.
LogSearch search(uint32_t startTime = 0, uint32_t endTime = 0, int start = 0, int limit = 0)
{
    LogSearch s;
    memset(&s, 0, sizeof(s));
    s.startTime = startTime;
    s.endTime = endTime;
    s.start = start;
    s.limit = limit;
    return s;
}

// The final newline adds no empty element: "a\nb\n" gives {"a", "b"}. A detail that itself holds a
// newline is split too, so such exports have to be compared as whole text.
std::vector<std::string> lines(const std::string& text)
{
    std::vector<std::string> out;
    size_t pos = 0;
    while (pos < text.size()) {
        size_t end = text.find('\n', pos);
        if (end == std::string::npos) end = text.size();
        out.push_back(text.substr(pos, end - pos));
        pos = end + 1;
    }
    return out;
}

/* Overwrites one page of the file with bytes no page can hold. */
void damage_page(const char* path, long long page, long long pageSize = 4096)
{
    // Mode "r+b" overwrites in place and keeps the file's length, where "w" would empty it. Pages
    // count from 0, and pageSize has to match the database's own or the bytes would straddle two
    // pages.
    FILE* f = fopen(path, "r+b");
    ASSERT_NE(nullptr, f);
    ASSERT_EQ(0, fseek(f, (long)(page * pageSize), SEEK_SET));
    std::vector<unsigned char> garbage((size_t)pageSize, 0xa5);
    ASSERT_EQ(garbage.size(), fwrite(garbage.data(), 1, garbage.size(), f));
    fclose(f);
}

class EventLog : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Checked before anything is deleted. A fatal failure in SetUp makes gtest skip the test
        // body.
        ASSERT_TRUE(exists("/config") && exists("/usr/customer/config/log.db"))
            << "run inside the device sandbox (sim/devbox)";
        // The result is ignored, as the log may well be closed already. Closing comes before the
        // unlinks: an open connection would go on using the deleted file. With the live file gone,
        // init has to copy the template in.
        fun_log_deinit();
        sql_test_fail_clear();
        unlink(LIVE);
        unlink(BACKUP);
        fun_log_set_level(MAIN_OP);
        ASSERT_EQ(0, fun_log_init());
        ASSERT_TRUE(exists(LIVE)) << "the template was copied in";
    }
    void TearDown() override
    {
        fun_log_deinit();
        sql_test_fail_clear();
        // The level outlives the log's closing, so it is put back for whatever runs next in this
        // process.
        fun_log_set_level(MAIN_ALL);
    }
};

// A plain TEST, as the labels need no database. The table probes the ends of the bands 1 to 33,
// 101 to 117 and 1001 to 1004 and numbers just outside them, where the label is a dash.
TEST(EventLogLabels, EverySourceHasItsLabel)
{
    struct Case {
        int source;
        const char* label;
    } cases[] = {{0, "-"},      {1, "Modify user"}, {4, "Set ssh"}, {33, "SD remove"}, {34, "-"},
                 {100, "-"},    {101, "Net"},       {102, "4G"},    {117, "ZEL"},      {118, "-"},
                 {1001, "Msg"}, {1004, "Work"},     {999, "-"},     {-1, "-"}};
    for (const Case& c : cases) {
        // The starting "x" shows up in the comparison if the call writes nothing.
        char label[32] = "x";
        convert_sub_desc((LOG_SUB_E)c.source, label, sizeof(label));
        EXPECT_STREQ(c.label, label) << "source " << c.source;
    }
    char cut[5];
    convert_sub_desc(SUB_API_MODIFY_USER, cut, sizeof(cut));
    EXPECT_STREQ("Modi", cut) << "cut to len bytes with the terminator";
}

TEST_F(EventLog, LevelKeepsEveryClassUpToItAndDropsTheRest)
{
    std::vector<Row> expected;
    for (int level = 0; level <= 4; level++) {
        fun_log_set_level((LOG_MAIN_E)level);
        for (int cls = 1; cls <= 4; cls++) {
            // Level 0 stores nothing and level 4 all four classes, so 0 + 1 + 2 + 3 + 4 = 10 of
            // the 20 records are kept; the others must answer -1.
            bool stored = cls <= level;
            std::string detail = "level " + std::to_string(level) + " class " + std::to_string(cls);
            EXPECT_EQ(stored ? 0 : -1, fun_log_record((LOG_MAIN_E)cls, SUB_OP_SYS, "%s", detail.c_str())) << detail;
            if (stored) expected.push_back({0, cls, SUB_OP_SYS, detail});
        }
    }
    std::vector<Row> got = rows();
    // Stored times are not known beforehand, so they are zeroed to match the expected rows.
    for (Row& r : got) r.time = 0;
    EXPECT_EQ(expected, got);
}

TEST_F(EventLog, DetailIsStoredAsGivenWithItsTimeAndSource)
{
    // Spliced into SQL text, the leading quote would end the string and the rest would drop the
    // table; it must come back as plain data.
    const char hostile[] = "'); DROP TABLE kxlog; --";
    const char mixed[] = "a,b \"quoted\" 'single'\nsecond line";
    std::string longText(600, 'x');
    uint32_t before = now();
    ASSERT_EQ(0, fun_log_record(MAIN_EX, SUB_API_CMD, "%s", hostile));
    ASSERT_EQ(0, fun_log_record(MAIN_WN, SUB_OP_MQTT, "%s", mixed));
    ASSERT_EQ(0, fun_log_record(MAIN_OP, (LOG_SUB_E)999, "%s", longText.c_str()));
    ASSERT_EQ(0, fun_log_record(MAIN_OP, SUB_OP_NET, "percent %d%% %s", 7, "done"));
    uint32_t after = now();

    std::vector<Row> got = rows();
    ASSERT_EQ(4u, got.size()) << "the hostile text left the table in place";
    EXPECT_EQ(hostile, got[0].detail);
    EXPECT_EQ(SUB_API_CMD, got[0].subType);
    EXPECT_EQ(MAIN_EX, got[0].mainType);
    EXPECT_EQ(mixed, got[1].detail);
    EXPECT_EQ(std::string(511, 'x'), got[2].detail) << "cut to 511 characters";
    EXPECT_EQ(999, got[2].subType);
    EXPECT_EQ("percent 7% done", got[3].detail);
    for (const Row& r : got) {
        EXPECT_LE(before, r.time);
        EXPECT_GE(after, r.time);
    }
}

TEST_F(EventLog, RecordsFromManyThreadsAreAllStored)
{
    const int kThreads = 4, kEach = 50;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; t++) {
        // t is captured by value, because the loop changes it while the threads run. The results
        // of the calls go unchecked here; a lost record shows up in the row count of 4 * 50 = 200.
        threads.emplace_back([t] {
            for (int i = 0; i < kEach; i++) fun_log_record(MAIN_OP, (LOG_SUB_E)(101 + t), "thread %d record %d", t, i);
        });
    }
    for (std::thread& th : threads) th.join();
    std::vector<Row> got = rows();
    ASSERT_EQ((size_t)(kThreads * kEach), got.size());
    // Holds the record number expected next from each thread. Threads may interleave freely, but a
    // row with source 103 belongs to thread 2 and must carry that thread's next number.
    std::vector<int> next(kThreads, 0);
    for (const Row& r : got) {
        int t = r.subType - 101;
        ASSERT_TRUE(t >= 0 && t < kThreads) << r;
        EXPECT_EQ("thread " + std::to_string(t) + " record " + std::to_string(next[(size_t)t]), r.detail)
            << "each thread's records in its own order";
        next[(size_t)t]++;
    }
}

TEST_F(EventLog, ClosedLogAnswersFailure)
{
    ASSERT_EQ(0, fun_log_deinit());
    EXPECT_EQ(-1, fun_log_deinit());
    EXPECT_EQ(-1, fun_log_record(MAIN_EX, SUB_ALL, "dropped"));
    int len = 77, count = 77;
    EXPECT_EQ(nullptr, fun_log_export(search(), &len));
    EXPECT_EQ(77, len) << "length untouched";
    EXPECT_EQ(-1, fun_log_search(search(), &count, nullptr, 0));
    EXPECT_EQ(-1, fun_log_check_db());
    // Reopening the same file would reveal a record that had been held back while closed and
    // written later.
    ASSERT_EQ(0, fun_log_init());
    EXPECT_EQ(0, fun_log_init()) << "already open";
    EXPECT_TRUE(rows().empty()) << "nothing was stored while closed";
}

TEST_F(EventLog, MissingTemplateTableIsCreated)
{
    ASSERT_EQ(0, fun_log_deinit());
    // Mode "w" cuts the template copy down to zero bytes, which SQLite accepts as a valid empty
    // database.
    FILE* f = fopen(LIVE, "w"); /* an empty file: a database without the table */
    ASSERT_NE(nullptr, f);
    fclose(f);
    ASSERT_EQ(0, fun_log_init());
    ASSERT_EQ(0, fun_log_record(MAIN_OP, SUB_OP_BOOT, "first"));
    ASSERT_EQ(1u, rows().size());
}

TEST_F(EventLog, FullTableLosesItsOldestFiveThousandRowsBeforeTheNextInsert)
{
    fill(50000);
    /* The first record reads the count (50,000) and adds its row; the next one finds 50,001 and trims. */
    ASSERT_EQ(0, fun_log_record(MAIN_OP, SUB_OP_SYS, "one"));
    ASSERT_EQ(50001u, rows().size());
    ASSERT_EQ(0, fun_log_record(MAIN_OP, SUB_OP_SYS, "two"));
    std::vector<Row> got = rows();
    // 50,001 rows less 5,000, plus the new one, make 45,002. Rows 0 to 4999 are gone, so row 5000
    // comes first.
    ASSERT_EQ(45002u, got.size());
    EXPECT_EQ(fill_row(5000), got.front()) << "the 5,000 oldest went";
    EXPECT_EQ("one", got[got.size() - 2].detail);
    EXPECT_EQ("two", got.back().detail);
    /* The count is held again: the next record does not trim. */
    ASSERT_EQ(0, fun_log_record(MAIN_OP, SUB_OP_SYS, "three"));
    EXPECT_EQ(45003u, rows().size());
}

TEST_F(EventLog, TrimmingTakesTheOldestRowsOnlyWhateverTheirTimes)
{
    /* Two runs under one clock: every row has the same time. Only 5,000 rows may go. */
    fill(50000);
    // With equal times, a delete that took every row up to the 5,000th oldest time would empty the
    // whole table; the rows have to be picked by their place instead.
    run_sql("update kxlog set time = 1700000000;");
    ASSERT_EQ(0, fun_log_record(MAIN_OP, SUB_OP_SYS, "one"));
    ASSERT_EQ(0, fun_log_record(MAIN_OP, SUB_OP_SYS, "two"));
    std::vector<Row> got = rows();
    ASSERT_EQ(45002u, got.size()) << "rows that only shared a time with the oldest went too";
    EXPECT_EQ("row 5000", got.front().detail);
    EXPECT_EQ("two", got.back().detail);
}

TEST_F(EventLog, FileAboveFourMebibytesIsTrimmedAndShrinks)
{
    // 9,000 details of 500 characters make 4,500,000 bytes, past the limit of 4,194,304, while the
    // row count stays far below 50,000. Only the file size can set off this trim.
    fill(9000, 500);
    ASSERT_GT(file_size(LIVE), 4194304);
    ASSERT_EQ(0, fun_log_record(MAIN_OP, SUB_OP_SYS, "after"));
    std::vector<Row> got = rows();
    // The very first record trims, unlike in the row count case: 9,000 - 5,000 + 1 = 4,001.
    ASSERT_EQ(4001u, got.size());
    EXPECT_EQ(fill_row(5000, 500), got.front());
    EXPECT_EQ("after", got.back().detail);
    // Deleting rows only marks their pages as free inside the file; it takes a VACUUM to make the
    // file smaller.
    EXPECT_LT(file_size(LIVE), 4194304) << "VACUUM gave the space back";
}

TEST_F(EventLog, SearchCountsTheTimeRangeOnly)
{
    fill(10);
    struct Case {
        LogSearch s;
        int expected;
        const char* what;
    } cases[] = {
        {search(), 10, "no range"},
        {search(BASE + 2, BASE + 5), 4, "inclusive range"},
        {search(BASE + 9, BASE + 100), 1, "range at the end"},
        {search(BASE + 20, BASE + 30), 0, "empty range"},
        {search(BASE + 2, BASE + 5, 1, 2), 4, "paging does not change the count"},
    };
    // Taken by reference and not const, because the second query of a case sets class and source
    // in it. Both ends of a range count: BASE + 2 to BASE + 5 is four rows.
    for (Case& c : cases) {
        int count = -1;
        char buf[16] = "junk";
        EXPECT_EQ(0, fun_log_search(c.s, &count, buf, sizeof(buf))) << c.what;
        EXPECT_EQ(c.expected, count) << c.what;
        c.s.mainType = MAIN_EX;
        c.s.subType = SUB_OP_NET;
        EXPECT_EQ(0, fun_log_search(c.s, &count, buf, sizeof(buf))) << c.what;
        EXPECT_EQ(c.expected, count) << c.what << ": class and source select nothing";
    }
}

// Without a matching row the export leaves out the device line as well, which leaves the 20
// characters of the title.
TEST_F(EventLog, EmptyExportIsTheTitleLineAlone)
{
    int len = 0;
    EXPECT_EQ(TITLE, export_text(search(), &len));
    EXPECT_EQ(20, len);
    fill(3);
    EXPECT_EQ(TITLE, export_text(search(BASE + 10, BASE + 20))) << "an empty range";
}

// Carries no quoting or escaping, just like the export, and no newline, since lines() strips it.
std::string csv_line(const Row& r, const char* label)
{
    return date_text(r.time) + "," + label + "," + r.detail;
}

TEST_F(EventLog, ExportOrderPagingAndRange)
{
    run_sql("insert into kxlog values(1700000000, 3, 1001, 'oldest'), (1700000001, 1, 999, 'middle'), "
            "(1700000002, 4, 0, 'newest');");
    std::string oldest = csv_line({BASE, 3, 1001, "oldest"}, "Msg");
    std::string middle = csv_line({BASE + 1, 1, 999, "middle"}, "-");
    std::string newest = csv_line({BASE + 2, 4, 0, "newest"}, "-");
    std::string dev = device_line();
    // The newline goes because the comparison is made on the pieces lines() returns.
    dev.pop_back();

    struct Case {
        LogSearch s;
        std::vector<std::string> body;
        const char* what;
    } cases[] = {
        {search(), {oldest, middle, newest}, "unpaged: oldest first"},
        {search(0, 0, 0, 2), {newest, middle}, "limit 2: the two newest, newest first"},
        {search(0, 0, 1, 2), {middle, oldest}, "start 1"},
        {search(0, 0, 0, -1), {oldest, middle, newest}, "a negative limit pages nothing"},
        {search(BASE + 1, BASE + 2), {middle, newest}, "range"},
        {search(BASE, BASE + 1, 0, 1), {middle}, "range and paging"},
    };
    // Paging also turns the order round: a positive limit counts from the newest row backwards, so
    // start 1 with limit 2 skips "newest" and gives "middle", then "oldest". The range applies
    // first: within BASE to BASE + 1 the newest row is "middle".
    for (const Case& c : cases) {
        std::vector<std::string> expected = {dev, "Time,Operate,Detail"};
        expected.insert(expected.end(), c.body.begin(), c.body.end());
        EXPECT_EQ(expected, lines(export_text(c.s))) << c.what;
    }
}

TEST_F(EventLog, ASourceOfNoKnownNumberIsExportedWithTheDash)
{
    /* Numbers a damaged or foreign file may hold, outside every source. */
    run_sql("insert into kxlog values(1700000000, 3, 5000, 'a'), (1700000001, 3, -7, 'b'), "
            "(1700000002, 3, 2147483647, 'c'), (1700000003, 3, 117, 'd');");
    std::vector<std::string> got = lines(export_text(search()));
    // The device line and the title come first, so four rows make six lines and row i stands at
    // index i + 2.
    ASSERT_EQ(6u, got.size());
    EXPECT_EQ(csv_line({BASE, 3, 5000, "a"}, "-"), got[2]);
    EXPECT_EQ(csv_line({BASE + 1, 3, -7, "b"}, "-"), got[3]);
    EXPECT_EQ(csv_line({BASE + 2, 3, 2147483647, "c"}, "-"), got[4]);
    EXPECT_EQ(csv_line({BASE + 3, 3, 117, "d"}, "ZEL"), got[5]);
}

TEST_F(EventLog, ExportHoldsEveryRowHoweverLongTheDetails)
{
    /* At 120 bytes a row these would not fit: every row must still be there. */
    fill(2000, 511);
    std::string text = export_text(search());
    std::vector<std::string> got = lines(text);
    ASSERT_EQ(2002u, got.size());
    for (int i = 0; i < 2000; i++) {
        Row r = fill_row(i, 511);
        char label[32];
        convert_sub_desc((LOG_SUB_E)r.subType, label, sizeof(label));
        // The unpaged export runs oldest first, so line i + 2 must be row i. ASSERT stops at the
        // first mismatch instead of reporting up to 2,000.
        ASSERT_EQ(csv_line(r, label), got[(size_t)i + 2]) << "row " << i;
    }

    /* A single long row next to the device line. */
    run_sql("delete from kxlog;");
    std::string longDetail(511, 'y');
    ASSERT_EQ(0, fun_log_record(MAIN_OP, SUB_OP_WORK, "%s", longDetail.c_str()));
    got = lines(export_text(search()));
    ASSERT_EQ(3u, got.size());
    // The record's time is not known here, so the comparison starts at the comma after the date.
    EXPECT_EQ(",Work," + longDetail, got[2].substr(got[2].find(',')));
}

TEST_F(EventLog, ExportWritesCommasQuotesAndNewlinesAsTheyAre)
{
    const char detail[] = "cmd \"a,b\", 'c'\nnext";
    ASSERT_EQ(0, fun_log_record(MAIN_OP, SUB_API_CMD, "%s", detail));
    std::string text = export_text(search());
    std::string date = date_text(rows()[0].time);
    // Compared as one text, because lines() would split the row at the newline inside its detail.
    EXPECT_EQ(device_line() + TITLE + date + ",Cmd," + detail + "\n", text);
}

TEST_F(EventLog, DamageMetByAnInsertRebuildsWithEverySourceAndARestoreRow)
{
    ASSERT_EQ(0, fun_log_record(MAIN_EX, SUB_OP_CELLULAR, "modem lost"));
    ASSERT_EQ(0, fun_log_record(MAIN_WN, SUB_API_SET_TIME, "time set"));
    ASSERT_EQ(0, fun_log_record(MAIN_OP, SUB_OP_MSG, "power off"));
    std::vector<Row> before = rows();

    // Only the reported code is faked; the file stays sound, which is why all three earlier rows
    // can be expected back.
    ASSERT_EQ(0, sql_test_fail_next(LIVE, SQL_CORRUPT, 1));
    uint32_t t0 = now();
    // The call answers 0 although its own text is not stored: the restore row stands in its place,
    // so three old rows and that one make four.
    EXPECT_EQ(0, fun_log_record(MAIN_OP, SUB_OP_SYS, "lost record"));
    uint32_t t1 = now();

    std::vector<Row> got = rows();
    ASSERT_EQ(4u, got.size());
    for (size_t i = 0; i < 3; i++) EXPECT_EQ(before[i], got[i]) << "row " << i << " kept with its source";
    EXPECT_EQ(MAIN_EX, got[3].mainType);
    EXPECT_EQ(SUB_ALL, got[3].subType);
    EXPECT_EQ("[DB]-> Restore database", got[3].detail);
    EXPECT_LE(t0, got[3].time);
    EXPECT_GE(t1, got[3].time);
    EXPECT_FALSE(exists(BACKUP)) << "the old file is removed after the rebuild";

    ASSERT_EQ(0, fun_log_record(MAIN_OP, SUB_OP_SYS, "next"));
    EXPECT_EQ(5u, rows().size()) << "the count goes on from the rebuilt table";
}

TEST_F(EventLog, DamagedPageKeepsTheRowsThatCanStillBeRead)
{
    fill(300, 100);
    std::vector<Row> before = rows();
    ASSERT_EQ(0, fun_log_deinit());
    long long pages = file_size(LIVE) / 4096;
    ASSERT_GT(pages, 4);
    // The last page is hit, well away from page 0 with the file header. The log was closed above,
    // so the damage is first met when it opens again.
    damage_page(LIVE, pages - 1);

    ASSERT_EQ(0, fun_log_init());
    ASSERT_EQ(0, fun_log_record(MAIN_OP, SUB_OP_BOOT, "after damage"));
    std::vector<Row> got = rows();
    ASSERT_GE(got.size(), 2u);
    EXPECT_EQ("after damage", got.back().detail);
    // Leaves out the record added after the damage. The rows that remain must be an unbroken run
    // from the start of the old table, so recovery may stop early but may not skip or reorder.
    size_t kept = got.size() - 1;
    EXPECT_GT(kept, 0u) << "rows before the damaged page come back";
    EXPECT_LT(kept, before.size()) << "the damaged page's rows are gone";
    for (size_t i = 0; i < kept; i++) ASSERT_EQ(before[i], got[i]) << "row " << i;
    EXPECT_EQ(0, fun_log_check_db()) << "the rebuilt file is sound";
}

TEST_F(EventLog, GarbageFileIsReplacedAtStart)
{
    ASSERT_EQ(0, fun_log_deinit());
    FILE* f = fopen(LIVE, "w");
    ASSERT_NE(nullptr, f);
    // A SQLite file begins with a fixed header text, so these bytes are no database at all. There
    // is nothing to recover, and the new record ends up as the only row.
    for (int i = 0; i < 8192; i++) fputc('G', f);
    fclose(f);
    ASSERT_EQ(0, fun_log_init());
    ASSERT_EQ(0, fun_log_record(MAIN_OP, SUB_OP_BOOT, "fresh"));
    std::vector<Row> got = rows();
    ASSERT_EQ(1u, got.size());
    EXPECT_EQ("fresh", got[0].detail);
    EXPECT_FALSE(exists(BACKUP));
}

TEST_F(EventLog, CheckPassesASoundDatabase)
{
    fill(100);
    EXPECT_EQ(0, fun_log_check_db());
    EXPECT_EQ(100u, rows().size());
}

TEST_F(EventLog, CheckRebuildsAFileAboveFiveMebibytesKeepingEachRow)
{
    // 11,000 details of 511 characters make 5,621,000 bytes, above the limit of 5,242,880. No
    // record is made before the check, so the trim an insert would bring cannot shrink the file
    // first.
    fill(11000, 511);
    ASSERT_GT(file_size(LIVE), 5242880);
    std::vector<Row> before = rows();
    // Here -1 reports that a rebuild took place, not that data was lost; a sound file within the
    // limit answers 0.
    EXPECT_EQ(-1, fun_log_check_db());
    std::vector<Row> got = rows();
    ASSERT_EQ(before.size(), got.size());
    EXPECT_EQ(before.front(), got.front());
    EXPECT_EQ(before.back(), got.back());
    EXPECT_EQ(before[1234], got[1234]) << "time, class, detail and source are kept";
}

TEST_F(EventLog, CheckRebuildKeepsAtMostFiftyThousandOldestRows)
{
    // Ten rows over what a rebuild keeps: rows 0 to 49,999 are copied, and the ten newest, 50,000
    // to 50,009, are dropped.
    fill(50010);
    ASSERT_EQ(0, sql_test_fail_next(LIVE, SQL_CORRUPT, 1)); /* the integrity check meets damage */
    EXPECT_EQ(-1, fun_log_check_db());
    std::vector<Row> got = rows();
    ASSERT_EQ(50000u, got.size());
    EXPECT_EQ(fill_row(0), got.front());
    EXPECT_EQ(fill_row(49999), got.back());
    /* The rebuilt count is held: the next record trims first. */
    ASSERT_EQ(0, fun_log_record(MAIN_OP, SUB_OP_SYS, "next"));
    // 50,000 - 5,000 + 1 = 45,001. A count held from the rebuild makes the first record trim,
    // whereas after a plain fill() the first record only reads the count.
    EXPECT_EQ(45001u, rows().size());
}

}  // namespace
