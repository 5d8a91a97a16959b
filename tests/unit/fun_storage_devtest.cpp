/* Picture store and picture index on the simulated card (/mnt/mmc, driven through /sim/sd/): saving into day
 * directories with the index row, search and upload selection, update and delete, recycling on a full card,
 * the check, the repair from the backup and the rebuild from the files, the card coming and going, and a
 * save killed half-way. Runs inside the sandbox; times are local to UTC+8. */
#include <gtest/gtest.h>

#include <dirent.h>
#include <errno.h>
#include <signal.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "av_time.h"
#include "db_test_hook.h"
#include "fun_ini.h"
#include "fun_log.h"
#include "fun_storage.h"
#include "fun_storage_internal.h"
#include "hdf.h"
#include "sd_service.h"
#include "sql_db.h"

namespace {

const char INDEX[] = STORAGE_INDEX_DB;
const char BACKUP[] = STORAGE_BACKUP_DB;

// Turns a wall-clock time at UTC+8 into epoch seconds. timegm reads the fields as UTC, so taking
// off eight hours gives the real instant: 10:20:30 local becomes 02:20:30 UTC. The process's own
// zone setting plays no part, which keeps expected values independent of the code under test.
uint64_t local8(int year, int month, int day, int hour, int minute, int second)
{
    struct tm tm;
    memset(&tm, 0, sizeof tm);
    tm.tm_year = year - 1900;
    tm.tm_mon = month - 1;
    tm.tm_mday = day;
    tm.tm_hour = hour;
    tm.tm_min = minute;
    tm.tm_sec = second;
    return (uint64_t)timegm(&tm) - 8 * 3600;
}

/* A small JPEG-shaped blob whose bytes tell it apart. */
std::string jpeg(size_t size, int seed)
{
    // Sizes below four are raised to four, so that the two-byte start and end markers written
    // below do not overlap.
    std::string data(size < 4 ? 4 : size, '\0');
    // Byte i is (31 * i + 7 * seed) modulo 256: with seed 1, byte 2 is 62 + 7 = 69. Seeds less
    // than 256 apart differ in every byte between the markers, so a swapped or mixed-up file
    // shows.
    for (size_t i = 0; i < data.size(); i++) data[i] = (char)((i * 31 + (size_t)seed * 7) & 0xff);
    data[0] = '\xff';
    data[1] = '\xd8';
    data[data.size() - 2] = '\xff';
    data[data.size() - 1] = '\xd9';
    return data;
}

// Saves a blob through the store's public call with a fixed 1920 x 1080 size. The sequence number,
// the time in microseconds and the timing flag decide the file's name, so a test that needs a
// known path must choose all three.
int save(const std::string& data, int seq, uint64_t usec, int isTiming)
{
    return fun_storage_save_jpg((void*)data.data(), (int)data.size(), 1920, 1080, seq, usec, isTiming);
}

// Returns the file's bytes. A file that cannot be opened gives an empty string, so comparing two
// reads says nothing about whether the files are there; use exists() for that.
std::string read_all(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// Replaces the file's contents. The stream is a temporary, so it is flushed and closed before the
// function returns. The directory must already be there, and a failure is not reported.
void write_all(const std::string& path, const std::string& data) { std::ofstream(path, std::ios::binary) << data; }

// Asks with lstat, so a symbolic link counts as present even when its target is not, and the link
// itself is what is looked at.
bool exists(const std::string& path)
{
    struct stat st;
    return lstat(path.c_str(), &st) == 0;
}

// Sets one control file of the simulated card. The text goes to a .tmp file first and is renamed
// over the real name, so whoever polls the control file reads either the old text or the whole new
// one.
void write_sim(const char* name, const std::string& text)
{
    mkdir("/sim/sd", 0755);
    std::string path = std::string("/sim/sd/") + name;
    write_all(path + ".tmp", text);
    ASSERT_EQ(rename((path + ".tmp").c_str(), path.c_str()), 0);
}

// Polls every 10 ms for up to 1000 rounds, about ten seconds, then asks one last time after the
// final sleep. The condition may run many times, so it must be harmless to repeat.
bool wait_until(const std::function<bool()>& done)
{
    for (int i = 0; i < 1000; i++) {
        if (done()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return done();
}

// One row of the snapshot table, copied out so that it outlives the connection it was read
// through.
struct Row {
    std::string name;
    int size, time, type;
    std::string path;
    std::string finfo; /* empty for NULL */
    int bUpload;
    // Has the same "directory/name" form as the keys that walk() makes, which lets rows and files
    // be compared directly.
    std::string key() const { return path + "/" + name; }
};

/* The index as another reader sees it. */
std::vector<Row> rows(const char* db = INDEX)
{
    // An index that cannot be opened or queried gives an empty list, just as an empty table does.
    // Tests that expect no rows therefore often check the files or a row count as well.
    std::vector<Row> out;
    HSQLITE h = nullptr;
    if (sql_open(db, &h) != 0) return out;
    HSQLSTMT st = nullptr;
    // Ordering by rowid gives the order of insertion, which is why tests may take r[0] as the
    // picture saved first.
    if (sql_prepare(h, "select name, size, time, type, path, finfo, bUpload from snapshot order by rowid;", &st) == 0) {
        while (sql_stmt_step(st) == SQL_ROW) {
            Row r;
            // Much longer than the names and paths the store accepts, so an overlong row can still
            // be seen whole here.
            char text[256];
            sql_column_text(st, 0, text, sizeof text);
            r.name = text;
            sql_column_int(st, 1, &r.size);
            sql_column_int(st, 2, &r.time);
            sql_column_int(st, 3, &r.type);
            sql_column_text(st, 4, text, sizeof text);
            r.path = text;
            char blob[64];
            int n = sql_column_blob(st, 5, blob, sizeof blob);
            // A NULL column or a failed read gives no positive length, and the string is then left
            // empty.
            r.finfo.assign(blob, n > 0 ? (size_t)n : 0);
            sql_column_int(st, 6, &r.bUpload);
            out.push_back(r);
        }
    }
    sql_stmt_free(st);
    sql_close(h);
    return out;
}

// Runs SQL over a connection of its own, behind the store's back, to plant rows or triggers that
// the store's own calls would refuse. When the database file is missing, as after the card is
// wiped, opening it creates a new one.
void run_sql(const std::string& text, const char* db = INDEX)
{
    HSQLITE h = nullptr;
    ASSERT_EQ(sql_open(db, &h), 0);
    // An expectation rather than an assertion, so that a failing statement still reaches the close
    // below.
    EXPECT_EQ(sql_excute(h, text.c_str()), 0) << text;
    sql_close(h);
}

// Returns -1 when the index cannot be opened or the query fails, so a missing table is not
// mistaken for an empty one when a test expects 0.
int count_of(const char* table)
{
    HSQLITE h = nullptr;
    if (sql_open(INDEX, &h) != 0) return -1;
    HSQLSTMT st = nullptr;
    int n = -1;
    std::string text = std::string("select count(*) from ") + table + ";";
    if (sql_prepare(h, text.c_str(), &st) == 0 && sql_stmt_step(st) == SQL_ROW) sql_column_int(st, 0, &n);
    sql_stmt_free(st);
    sql_close(h);
    return n;
}

/* Every .jpg file below a card directory: "dir/name" -> size. */
void walk(const std::string& dir, std::map<std::string, long long>* out)
{
    DIR* d = opendir(dir.c_str());
    if (!d) return;
    while (struct dirent* e = readdir(d)) {
        std::string name = e->d_name;
        if (name == "." || name == "..") continue;
        std::string path = dir + "/" + name;
        struct stat st;
        // lstat keeps the walk on the card: a link to a directory is not a directory here, so it
        // is not entered. The loop then compares the ending by exact case, so a .JPG file is left
        // out.
        if (lstat(path.c_str(), &st) != 0) continue;
        if (S_ISDIR(st.st_mode))
            walk(path, out);
        else if (name.size() > 4 && name.compare(name.size() - 4, 4, ".jpg") == 0)
            (*out)[path] = st.st_size;
    }
    closedir(d);
}

std::map<std::string, long long> card_pictures()
{
    std::map<std::string, long long> out;
    walk("/mnt/mmc", &out);
    return out;
}

/* Every row has its file with its size, every picture file has one row. */
void expect_card_and_index_agree()
{
    std::map<std::string, long long> files = card_pictures(), indexed;
    for (const Row& r : rows()) {
        // A second row with the same key would just overwrite the first in the map and be lost in
        // the final comparison, so duplicates are caught here.
        EXPECT_EQ(indexed.count(r.key()), 0u) << "two rows for " << r.key();
        indexed[r.key()] = r.size;
    }
    // One map comparison covers both directions: a row without a file, a file without a row, or a
    // size that differs makes the maps unequal.
    EXPECT_EQ(indexed, files);
}

/* Waits for a rebuild of the index to end with the index open. */
bool wait_rebuilt()
{
    // Both conditions are needed. The working database disappears when the rebuild is over, and
    // the item call answers 0 once the index is open. An empty index answers 0 too, so callers
    // still have to check the rows.
    return wait_until([] {
        SqlItem item;
        memset(&item, 0, sizeof item);
        return !exists(STORAGE_REBUILD_DB) && fun_storage_get_one_item(&item) == 0;
    });
}

/* Event-log details of a source (the store's own: 110). */
std::vector<std::string> storage_records(int source = 110)
{
    std::vector<std::string> out;
    HSQLITE h = nullptr;
    if (sql_open("/config/log.db", &h) != 0) return out;
    HSQLSTMT st = nullptr;
    // The source number picks the part of the program that wrote the record; rowid order puts the
    // oldest record first.
    std::string text = "select detail from kxlog where sub_type=" + std::to_string(source) + " order by rowid;";
    if (sql_prepare(h, text.c_str(), &st) == 0) {
        while (sql_stmt_step(st) == SQL_ROW) {
            char text[512];
            sql_column_text(st, 0, text, sizeof text);
            out.push_back(text);
        }
    }
    sql_stmt_free(st);
    sql_close(h);
    return out;
}

// Compares whole records, not parts of them, so the expected text must match the logged line
// exactly.
bool has(const std::vector<std::string>& v, const std::string& s)
{
    for (const std::string& x : v)
        if (x == s) return true;
    return false;
}

/* Seeds pictures straight onto the card and into the index, in one transaction. */
void seed(const std::string& day, int count, int firstTime, size_t size, int seqBase = 0)
{
    // Writes count pictures one second apart, starting at firstTime, then their rows. The upload
    // flag is left to the table's default and finfo stays NULL. The day string is not checked
    // against firstTime, so the caller must keep the two in step.
    std::string dir = "/mnt/mmc/" + day;
    mkdir(dir.c_str(), 0755);
    std::string sql = "begin;";
    for (int i = 0; i < count; i++) {
        char name[32];
        char stamp[16];
        av_time_to_string_local((uint64_t)(firstTime + i), stamp);
        // The name follows the store's own pattern of local stamp, sequence and letter, so that
        // recycling accepts the file as its own. For a day starting at 08:00:00, picture 61 is
        // 2026010108010161T.jpg: the stamp 20260101080101, then 61, then T.
        snprintf(name, sizeof name, "%s%dT.jpg", stamp, seqBase + i);
        write_all(dir + "/" + name, jpeg(size, i));
        sql += "insert into snapshot(name, size, time, type, path) values('" + std::string(name) + "', " +
               std::to_string(size) + ", " + std::to_string(firstTime + i) + ", 2, '" + dir + "');";
    }
    // With a single commit for thousands of inserts, SQLite does not have to sync the file after
    // each row.
    sql += "commit;";
    run_sql(sql);
}

// Brings up the log, the settings, the driver services and then the store for each test, and takes
// them down in the opposite order. A test that stops one of these itself must start it again
// before it ends.
class Storage : public ::testing::Test {
protected:
    void SetUp() override
    {
        struct stat st;
        // Several tests empty /mnt/mmc with rm -rf, so nothing may run where the sandbox's /sim
        // directory is absent.
        ASSERT_TRUE(stat("/sim", &st) == 0 && S_ISDIR(st.st_mode)) << "run inside the device sandbox (sim/devbox)";
        // POSIX zone strings count westwards, so CST-8 means eight hours ahead of UTC, the same
        // offset that local8() uses.
        ASSERT_EQ(av_set_timezone("CST-8"), 0);
        sql_test_fail_clear();
        fun_log_init();
        fun_ini_init();
        ASSERT_EQ(hdf_start(), 0);
        start();
    }
    void TearDown() override
    {
        // The test's file operations and a database failure still armed are withdrawn first.
        // Otherwise the shutdown below, or the next test, could run into them.
        storage_set_file_ops(nullptr);
        sql_test_fail_clear();
        fun_storage_deinit();
        hdf_stop();
        fun_ini_deinit();
        fun_log_deinit();
    }
    /* The store comes up on a mounted card, as after a reboot (a stop unmounts it). */
    static void start()
    {
        const ISdDriverService* sd = static_cast<const ISdDriverService*>(hdf_service_bind(SD_SERVICE_NAME));
        if (sd) sd->sd_mount();
        fun_storage_init();
    }
    void stop() { fun_storage_deinit(); }
};

/* ---- Saving ---- */

TEST_F(Storage, PicturesOfTwoDaysLandInTheirDayDirectoriesAndTheIndex)
{
    const std::string a = jpeg(3000, 1), b = jpeg(4000, 2), c = jpeg(5000, 3);
    AvTimespec ts = {local8(2026, 4, 17, 10, 20, 30), 250000};
    // The system clock moves on after it is set, so the time is read back and the expected names
    // are built from that reading rather than from the literal date.
    ASSERT_EQ(av_set_systime(&ts), 0);
    AvTimespec now;
    av_get_time(&now);
    uint64_t first = now.sec * 1000000 + now.usec;
    ASSERT_EQ(save(a, 12, first, 0), 0);
    // One second later, with the next sequence number and the timing flag set, which turns the
    // letter from T into C.
    ASSERT_EQ(save(b, 13, first + 1000000, 1), 0);

    // Moves to the next local day, so the third picture has to open a second day directory.
    ts = {local8(2026, 4, 18, 6, 0, 0), 0};
    ASSERT_EQ(av_set_systime(&ts), 0);
    av_get_time(&now);
    uint64_t second = now.sec * 1000000 + now.usec;
    ASSERT_EQ(save(c, 1, second, 0), 0);

    char stamp[16];
    av_time_to_string_local(first / 1000000, stamp);
    std::string nameA = std::string(stamp) + "12T.jpg";
    av_time_to_string_local(first / 1000000 + 1, stamp);
    std::string nameB = std::string(stamp) + "13C.jpg";
    av_time_to_string_local(second / 1000000, stamp);
    std::string nameC = std::string(stamp) + "1T.jpg";
    EXPECT_EQ(read_all("/mnt/mmc/20260417/" + nameA), a);
    EXPECT_EQ(read_all("/mnt/mmc/20260417/" + nameB), b);
    EXPECT_EQ(read_all("/mnt/mmc/20260418/" + nameC), c);

    std::vector<Row> r = rows();
    ASSERT_EQ(r.size(), 3u);
    EXPECT_EQ(r[0].key(), "/mnt/mmc/20260417/" + nameA);
    EXPECT_EQ(r[1].key(), "/mnt/mmc/20260417/" + nameB);
    EXPECT_EQ(r[2].key(), "/mnt/mmc/20260418/" + nameC);
    EXPECT_EQ((r[0].type), SNAP_TRIGGER);
    EXPECT_EQ((r[1].type), SNAP_TIMIMG);
    EXPECT_EQ(r[2].time, (int)(second / 1000000));
    for (const Row& row : r) {
        EXPECT_EQ(row.bUpload, 0);
        // The packed file information has a fixed length of 32 bytes; FileInfo is unpacked from it
        // in the next test.
        EXPECT_EQ(row.finfo.size(), 32u);
    }
    expect_card_and_index_agree();
    EXPECT_EQ(count_of("pending"), 0) << "no picture left marked as being written";
}

TEST_F(Storage, APictureIsNamedByItsLocalStampSequenceAndLetter)
{
    struct Case {
        int isTiming;
        int seq;
        const char* file;
        int type;
    };
    // Both cases share the second and the sequence number, so the letter alone keeps the two files
    // apart.
    const Case cases[] = {
        {0, 12, "/mnt/mmc/20260417/2026041710203012T.jpg", SNAP_TRIGGER},
        {1, 12, "/mnt/mmc/20260417/2026041710203012C.jpg", SNAP_TIMIMG},
    };
    // The 250123 microseconds past the second must come back as 250 whole milliseconds in the file
    // information, while the row's time keeps just the second.
    const uint64_t usec = local8(2026, 4, 17, 10, 20, 30) * 1000000 + 250123;
    for (const Case& c : cases) ASSERT_EQ(save(jpeg(100, c.seq), c.seq, usec, c.isTiming), 0) << c.file;
    std::vector<Row> r = rows();
    ASSERT_EQ(r.size(), 2u);
    for (size_t i = 0; i < r.size(); i++) {
        EXPECT_EQ(r[i].key(), cases[i].file);
        EXPECT_EQ(r[i].type, cases[i].type);
        EXPECT_EQ(r[i].time, (int)local8(2026, 4, 17, 10, 20, 30));
        EXPECT_EQ(r[i].size, 100);
        ASSERT_EQ(r[i].finfo.size(), 32u);
        FileInfo info;
        storage_unpack_fileinfo((const unsigned char*)r[i].finfo.data(), &info);
        EXPECT_EQ(info.msec, 250);
        EXPECT_EQ(info.dayNight, 1) << "day";
    }
}

TEST_F(Storage, SavingNeedsAnOpenIndexAndLeavesNothingWhenItFails)
{
    const uint64_t usec = local8(2026, 4, 17, 10, 20, 30) * 1000000;
    // Closes the index under a store that is otherwise running. The save has to refuse before it
    // makes the day directory, or a picture without a row would be left behind.
    fun_storage_close_sqlite();
    EXPECT_EQ(save(jpeg(100, 1), 1, usec, 0), -1);
    EXPECT_FALSE(exists("/mnt/mmc/20260417")) << "nothing is written without an index";
    ASSERT_EQ(fun_storage_open_sqlite(INDEX), 0);

    /* The row cannot be written (not damage): the picture is not reported as saved, and is not kept. */
    run_sql("create trigger refuse before insert on snapshot begin select raise(abort, 'refused'); end;");
    EXPECT_EQ(save(jpeg(100, 2), 2, usec, 0), -1);
    EXPECT_TRUE(card_pictures().empty());
    EXPECT_FALSE(exists("/mnt/mmc/20260417")) << "the day directory made for it goes too";
    // A save marks its picture in the pending table while it is being written. A failed save must
    // clear that mark too, not just the file.
    EXPECT_EQ(count_of("pending"), 0);
    // The name in the record is the stamp 20260417102030, then sequence 2, then T.
    EXPECT_TRUE(has(storage_records(), "Save 202604171020302T.jpg fail"));
    run_sql("drop trigger refuse;");

    /* A write that fails with anything but a full card ends the save at once. */
    static int writes;
    // The counter is static because the operations are plain function pointers, and a lambda
    // turned into one cannot capture a local. It is reset here since a static is initialised once,
    // however often the test is repeated.
    writes = 0;
    StorageFileOps failing = {[](const char* p, mode_t m) { return mkdir(p, m); },
                              [](const char* p, const char* m) { return fopen(p, m); },
                              [](const void*, size_t, size_t, FILE*) -> size_t {
                                  writes++;
                                  // EIO stands for a failing card. ENOSPC would instead make the
                                  // store recycle old pictures and write again, which a broken
                                  // card must not trigger.
                                  errno = EIO;
                                  return 0;
                              },
                              nullptr};
    storage_set_file_ops(&failing);
    EXPECT_EQ(save(jpeg(100, 3), 3, usec, 0), -1);
    // Exactly one attempt: nothing was deleted to make room and the write was not repeated.
    EXPECT_EQ(writes, 1);
    EXPECT_TRUE(card_pictures().empty()) << "the partial file is removed";
    EXPECT_TRUE(rows().empty());
}

/* Order of what a save does, as the file operations and the index see it. */
std::vector<std::string> g_saveSteps;

TEST_F(Storage, APicturesBytesAndItsDirectoryAreOnTheCardBeforeItsRowIsCommitted)
{
    g_saveSteps.clear();
    // The first three operations pass straight through to the system calls, so the save really
    // happens; the sync step just notes what is visible at that moment.
    StorageFileOps watched = {[](const char* p, mode_t m) { return mkdir(p, m); },
                              [](const char* p, const char* m) { return fopen(p, m); },
                              [](const void* d, size_t s, size_t n, FILE* f) { return fwrite(d, s, n, f); },
                              [](const char* p) {
                                  /* What a reader of the index sees at the moment of each sync. */
                                  g_saveSteps.push_back(std::string("sync ") + p + " rows=" +
                                                        std::to_string(rows().size()));
                                  // Reports success without syncing anything. The test is about
                                  // the order of the steps, which the recorded list shows.
                                  return 0;
                              }};
    storage_set_file_ops(&watched);
    const uint64_t usec = local8(2026, 4, 17, 10, 20, 30) * 1000000;
    ASSERT_EQ(save(jpeg(100, 1), 1, usec, 0), 0);
    // rows() reads over a second connection, so it sees committed rows. Zero at all three syncs
    // proves the commit comes last. The top directory is synced as well because it has just gained
    // an entry for the new day.
    const std::vector<std::string> first = {"sync /mnt/mmc/20260417/202604171020301T.jpg rows=0",
                                            "sync /mnt/mmc/20260417 rows=0", "sync /mnt/mmc rows=0"};
    EXPECT_EQ(g_saveSteps, first) << "the file, its new day directory and the card's top directory";
    g_saveSteps.clear();
    ASSERT_EQ(save(jpeg(100, 2), 2, usec, 0), 0);
    // The one row seen here belongs to the first picture. The top directory has no new entry this
    // time, so two syncs are enough.
    const std::vector<std::string> second = {"sync /mnt/mmc/20260417/202604171020302T.jpg rows=1",
                                             "sync /mnt/mmc/20260417 rows=1"};
    EXPECT_EQ(g_saveSteps, second) << "an existing day directory";
    EXPECT_EQ(rows().size(), 2u);

    /* A picture that cannot be synced is not reported as saved, and is not kept. */
    StorageFileOps unsynced = watched;
    // Only the sync operation is replaced in the copy, so the bytes are written normally and the
    // failure comes after a complete write, just before the commit.
    unsynced.sync_path = [](const char*) {
        errno = EIO;
        return -1;
    };
    storage_set_file_ops(&unsynced);
    EXPECT_EQ(save(jpeg(100, 3), 3, usec, 0), -1);
    EXPECT_EQ(rows().size(), 2u);
    EXPECT_FALSE(exists("/mnt/mmc/20260417/202604171020303T.jpg"));
    EXPECT_EQ(count_of("pending"), 0);
}

TEST_F(Storage, ARowOfAnUnknownTypeIsHandedOutAsUnknown)
{
    // In binary 6 has two bits set and -1 has every bit set, so both pass a bit-mask search
    // although neither is one of the types the store writes. The raw number must not reach the
    // caller.
    run_sql("insert into snapshot(name, size, time, type, path) values('a.jpg', 1, 1, 6, '/mnt/mmc/x'), "
            "('b.jpg', 1, 2, -1, '/mnt/mmc/x');");
    SqlResult* result = fun_storage_search_begin_sqlite(0, 10, SNAP_ALL, 0, 10);
    ASSERT_NE(result, nullptr);
    ASSERT_EQ(result->curCnt, 2) << "both share a bit with the mask";
    AvDList* pos;
    AV_DLIST_FOR_EACH(pos, &result->list)
    {
        EXPECT_EQ((int)AV_DLIST_ENTRY(pos, SqlItem, node)->type, (int)SNAP_UNKNOWN);
    }
    fun_storage_search_end_sqlite(result);
}

/* ---- Index operations ---- */

TEST_F(Storage, SearchByTimeAndTypeIsPagedNewestFirst)
{
    // Times are counted from local midnight, so each case reads as an offset, and the two groups
    // leave a gap between t0+14 and t0+20.
    const int t0 = (int)local8(2026, 4, 17, 0, 0, 0);
    /* Trigger pictures at t0+10..t0+14, timing pictures at t0+20..t0+22. */
    for (int i = 0; i < 5; i++) {
        std::string name = "trigger" + std::to_string(i) + ".jpg";
        ASSERT_EQ(
            fun_storage_insert_sqlite("/mnt/mmc/20260417", &name[0], 100 + i, t0 + 10 + i, SNAP_TRIGGER, nullptr, 0),
            0);
    }
    for (int i = 0; i < 3; i++) {
        std::string name = "timing" + std::to_string(i) + ".jpg";
        ASSERT_EQ(
            fun_storage_insert_sqlite("/mnt/mmc/20260417", &name[0], 200 + i, t0 + 20 + i, SNAP_TIMIMG, nullptr, 0), 0);
    }
    // total is the number of matches before paging, names is the page itself in the expected
    // order.
    struct Case {
        int from, to;
        SnapType mask;
        int start, limit;
        int total;
        std::vector<std::string> names;
    };
    // With start 2 and limit 2, the five trigger pictures give trigger2 and trigger1 while the
    // total stays 5. A start past the end or a limit of 0 gives an empty page with the same total.
    // The range t0+13 to t0+20 holds trigger3, trigger4 and timing0, two of them exactly on its
    // ends.
    const std::vector<Case> cases = {
        {t0, t0 + 100, SNAP_TRIGGER, 0, 2, 5, {"trigger4.jpg", "trigger3.jpg"}},
        {t0, t0 + 100, SNAP_TRIGGER, 2, 2, 5, {"trigger2.jpg", "trigger1.jpg"}},
        {t0, t0 + 100, SNAP_TRIGGER, 4, 2, 5, {"trigger0.jpg"}},
        {t0, t0 + 100, SNAP_TRIGGER, 6, 2, 5, {}},
        {t0, t0 + 100, SNAP_TIMIMG, 0, 10, 3, {"timing2.jpg", "timing1.jpg", "timing0.jpg"}},
        {t0, t0 + 100, SNAP_ALL, 0, 3, 8, {"timing2.jpg", "timing1.jpg", "timing0.jpg"}},
        {t0 + 13, t0 + 20, SNAP_ALL, 0, 10, 3, {"timing0.jpg", "trigger4.jpg", "trigger3.jpg"}}, /* inclusive */
        {t0, t0 + 100, SNAP_UNKNOWN, 0, 10, 0, {}},
        {t0 + 30, t0 + 100, SNAP_ALL, 0, 10, 0, {}},
        {t0, t0 + 100, SNAP_ALL, 0, 0, 8, {}},
    };
    for (const Case& c : cases) {
        SqlResult* result = fun_storage_search_begin_sqlite(c.from, c.to, c.mask, c.start, c.limit);
        ASSERT_NE(result, nullptr);
        std::vector<std::string> names;
        AvDList* pos;
        // Copies the names out, because the list belongs to the result and goes away with the end
        // call below.
        AV_DLIST_FOR_EACH(pos, &result->list) names.push_back(AV_DLIST_ENTRY(pos, SqlItem, node)->name);
        std::string what = "mask " + std::to_string(c.mask) + " from " + std::to_string(c.from - t0) + " start " +
                           std::to_string(c.start);
        EXPECT_EQ(result->totalCnt, c.total) << what;
        EXPECT_EQ(result->curCnt, (int)c.names.size()) << what;
        EXPECT_EQ(names, c.names) << what;
        fun_storage_search_end_sqlite(result);
    }
    // A search that fails hands out null, so callers may pass that on to the end call.
    fun_storage_search_end_sqlite(nullptr);
}

TEST_F(Storage, UploadSelectionTakesUnsentRowsOneAtATimeAndUpdatesReportFailure)
{
    const uint64_t usec = local8(2026, 4, 17, 10, 20, 30) * 1000000;
    // The picture times run backwards, +2 s, +1 s and +0 s, so that insertion order and time order
    // differ and the loop below can tell which of them the selection follows.
    for (int i = 0; i < 3; i++) ASSERT_EQ(save(jpeg(100 + i, i), i, usec + (uint64_t)(2 - i) * 1000000, 0), 0);
    std::vector<Row> all = rows();
    ASSERT_EQ(all.size(), 3u);

    for (int i = 0; i < 3; i++) {
        SqlItem item;
        memset(&item, 0, sizeof item);
        ASSERT_EQ(fun_storage_get_one_item(&item), 0);
        EXPECT_EQ(std::string(item.path) + "/" + item.name, all[i].key()) << "first inserted first";
        EXPECT_EQ(item.size, all[i].size);
        char entry[] = "bUpload";
        // Setting the flag is what moves the selection on; without it the next call would hand out
        // the same row again.
        ASSERT_EQ(fun_storage_update_sqlite(&item, entry, 1), 0);
    }
    SqlItem none;
    memset(&none, 0, sizeof none);
    // Having nothing to send is not an error: the call answers 0. The caller recognises it by an
    // item that is still zeroed, so the item must be cleared before each call.
    EXPECT_EQ(fun_storage_get_one_item(&none), 0);
    EXPECT_EQ(none.size, 0) << "nothing unsent: the item is left as it was";

    SqlItem gone;
    memset(&gone, 0, sizeof gone);
    snprintf(gone.path, sizeof gone.path, "/mnt/mmc/20260417");
    snprintf(gone.name, sizeof gone.name, "nothere.jpg");
    char entry[] = "bUpload";
    EXPECT_EQ(fun_storage_update_sqlite(&gone, entry, 1), -1) << "no row changed";
    SqlItem first;
    memset(&first, 0, sizeof first);
    snprintf(first.path, sizeof first.path, "%s", all[0].path.c_str());
    snprintf(first.name, sizeof first.name, "%s", all[0].name.c_str());
    char column[] = "name";
    EXPECT_EQ(fun_storage_update_sqlite(&first, column, 1), -1) << "only the upload flag is set";
    // Arms a failure inside the database layer for the index, so the update is a valid one and
    // fails for a reason the store cannot foresee.
    ASSERT_EQ(sql_test_fail_next(INDEX, SQL_READONLY, 1), 0);
    EXPECT_EQ(fun_storage_update_sqlite(&first, entry, 0), -1) << "a failed update is reported";
    // Neither the refused column nor the failed update may have changed the flag set in the loop
    // above.
    EXPECT_EQ(rows()[0].bUpload, 1);

    unsigned char uploading = 1;
    SqlResult* all3 = fun_storage_search_upload_begin(&uploading);
    ASSERT_NE(all3, nullptr);
    // Each of the three rows was marked as sent above and the attempt to clear one failed, so the
    // upload search finds nothing.
    EXPECT_EQ(all3->curCnt, 0);
    fun_storage_search_end_sqlite(all3);
}

TEST_F(Storage, DeleteRemovesTheFileTheRowAndTheEmptyDayDirectory)
{
    const uint64_t usec = local8(2026, 4, 17, 10, 20, 30) * 1000000;
    ASSERT_EQ(save(jpeg(100, 1), 1, usec, 0), 0);
    ASSERT_EQ(save(jpeg(100, 2), 2, usec, 0), 0);
    SqlItem item;
    memset(&item, 0, sizeof item);
    ASSERT_EQ(fun_storage_get_one_item(&item), 0);
    ASSERT_EQ(fun_storage_delete_sqlite(&item), 0);
    EXPECT_TRUE(exists("/mnt/mmc/20260417")) << "one picture of the day is left";
    // The item still names the deleted picture, so a second delete finds no row and must not be
    // reported as done.
    EXPECT_EQ(fun_storage_delete_sqlite(&item), -1) << "no row any more";
    memset(&item, 0, sizeof item);
    ASSERT_EQ(fun_storage_get_one_item(&item), 0);
    ASSERT_EQ(fun_storage_delete_sqlite(&item), 0);
    EXPECT_FALSE(exists("/mnt/mmc/20260417")) << "the last picture of the day takes its directory";
    EXPECT_TRUE(rows().empty());

    /* Quotes are stored, found and deleted exactly. */
    mkdir("/mnt/mmc/o'dir", 0755);
    write_all("/mnt/mmc/o'dir/it's.jpg", "x");
    // The insert and update calls take a writable char pointer, which a string literal cannot
    // give; hence the arrays here and in the other tests.
    char quoted[] = "it's.jpg";
    ASSERT_EQ(fun_storage_insert_sqlite("/mnt/mmc/o'dir", quoted, 1, 5, SNAP_TRIGGER, nullptr, 0), 0);
    memset(&item, 0, sizeof item);
    ASSERT_EQ(fun_storage_get_one_item(&item), 0);
    EXPECT_STREQ(item.name, "it's.jpg");
    EXPECT_STREQ(item.path, "/mnt/mmc/o'dir");
    ASSERT_EQ(fun_storage_delete_sqlite(&item), 0);
    EXPECT_FALSE(exists("/mnt/mmc/o'dir/it's.jpg"));
    EXPECT_TRUE(rows().empty());

    /* A row that names a file off the card (a crafted index) touches nothing. */
    ASSERT_TRUE(exists("/config/sys.conf"));
    char conf[] = "sys.conf";
    ASSERT_EQ(fun_storage_insert_sqlite("/config", conf, 1, 5, SNAP_TRIGGER, nullptr, 0), 0);
    memset(&item, 0, sizeof item);
    ASSERT_EQ(fun_storage_get_one_item(&item), 0);
    // The directory of the row lies outside the card, so the delete is refused before any file is
    // touched.
    EXPECT_EQ(fun_storage_delete_sqlite(&item), -1);
    EXPECT_TRUE(exists("/config/sys.conf"));
    char buf[16];
    EXPECT_EQ(fun_storage_dump_jpg_by_item(&item, buf, 1), -1) << "nor is it read";

    /* A failed row delete is reported. */
    ASSERT_EQ(save(jpeg(100, 3), 3, usec, 0), 0);
    // The planted row is older than the new picture and unsent, so the selection would hand it out
    // first if it stayed.
    run_sql("delete from snapshot where path='/config';");
    memset(&item, 0, sizeof item);
    ASSERT_EQ(fun_storage_get_one_item(&item), 0);
    ASSERT_EQ(sql_test_fail_next(INDEX, SQL_READONLY, 1), 0);
    EXPECT_EQ(fun_storage_delete_sqlite(&item), -1);
}

TEST_F(Storage, LinksOnTheCardLeadNoReadOrDeleteOffIt)
{
    ASSERT_TRUE(exists("/config/sys.conf"));
    const std::string before = read_all("/config/sys.conf");
    struct Case {
        const char* dir;  /* the row's path */
        const char* name; /* the row's name */
        const char* why;
    };
    /* A card formatted elsewhere may carry links: a directory link and a file link to the configuration. */
    ASSERT_EQ(symlink("/config", "/mnt/mmc/20260418"), 0);
    mkdir("/mnt/mmc/20260419", 0755);
    ASSERT_EQ(symlink("/config/sys.conf", "/mnt/mmc/20260419/2026041910203012T.jpg"), 0);
    const Case cases[] = {
        {"/mnt/mmc/20260418", "sys.conf", "a directory link"},
        {"/mnt/mmc/20260419", "2026041910203012T.jpg", "a file link"},
    };
    for (const Case& c : cases) {
        // Leaves the case's own row as the only one, so the item call cannot return another.
        run_sql("delete from snapshot;");
        // Written with plain SQL, as a card prepared elsewhere would bring it, without passing
        // through the store's own insert.
        run_sql(std::string("insert into snapshot(name, size, time, type, path) values('") + c.name + "', 1, 5, 2, '" +
                c.dir + "');");
        SqlItem item;
        memset(&item, 0, sizeof item);
        ASSERT_EQ(fun_storage_get_one_item(&item), 0) << c.why;
        char buf[16];
        EXPECT_EQ(fun_storage_dump_jpg_by_item(&item, buf, 1), -1) << c.why << ": a system file was read";
        // The answer is ignored on purpose: removing the link itself would be acceptable. What
        // counts is that the file it leads to survives.
        fun_storage_delete_sqlite(&item);
        EXPECT_TRUE(exists("/config/sys.conf")) << c.why << ": a system file was removed";
    }
    EXPECT_EQ(read_all("/config/sys.conf"), before);
}

TEST_F(Storage, APictureIsNeverWrittenThroughALinkOnTheCard)
{
    const uint64_t usec = local8(2026, 4, 17, 10, 20, 30) * 1000000;
    mkdir("/tmp/elsewhere", 0755);
    write_all("/tmp/elsewhere/target", "keep");
    /* The day directory a link elsewhere. */
    ASSERT_EQ(symlink("/tmp/elsewhere", "/mnt/mmc/20260417"), 0);
    // The bytes would land in the linked directory if the store took the existing name for its day
    // directory, so the save has to fail.
    EXPECT_EQ(save(jpeg(100, 1), 1, usec, 0), -1);
    EXPECT_FALSE(exists("/tmp/elsewhere/202604171020301T.jpg")) << "written off the card";
    /* The picture's own name a link to a file elsewhere. */
    ASSERT_EQ(unlink("/mnt/mmc/20260417"), 0);
    mkdir("/mnt/mmc/20260417", 0755);
    // The link bears the exact name the next save will build, the stamp followed by sequence 2 and
    // T, so that opening it for writing would truncate the target.
    ASSERT_EQ(symlink("/tmp/elsewhere/target", "/mnt/mmc/20260417/202604171020302T.jpg"), 0);
    EXPECT_EQ(save(jpeg(100, 2), 2, usec, 0), -1);
    EXPECT_EQ(read_all("/tmp/elsewhere/target"), "keep") << "a file off the card was overwritten";
    EXPECT_TRUE(rows().empty());
    /* A plain day directory takes the next picture. */
    EXPECT_EQ(save(jpeg(100, 3), 3, usec, 0), 0);
    EXPECT_TRUE(exists("/mnt/mmc/20260417/202604171020303T.jpg"));
}

TEST_F(Storage, PathsAndNamesLongerThanTheirFieldsAreRefusedNotCut)
{
    // With the ending these are 27 + 4 = 31 and 28 + 4 = 32 characters. The first still leaves
    // room for the terminator in a 32-byte field, the second does not.
    std::string name31(27, 'n'), name32(28, 'n');
    name31 += ".jpg";
    name32 += ".jpg";
    // The prefix has 9 characters, so the path comes to 9 + 23 = 32, one more than fits with its
    // terminator.
    std::string path32 = "/mnt/mmc/" + std::string(23, 'p');
    EXPECT_EQ(fun_storage_insert_sqlite("/mnt/mmc/20260417", &name31[0], 1, 1, SNAP_TRIGGER, nullptr, 0), 0);
    EXPECT_EQ(fun_storage_insert_sqlite("/mnt/mmc/20260417", &name32[0], 1, 1, SNAP_TRIGGER, nullptr, 0), -1);
    EXPECT_EQ(fun_storage_insert_sqlite(path32.c_str(), &name31[0], 1, 1, SNAP_TRIGGER, nullptr, 0), -1);
    EXPECT_EQ(rows().size(), 1u);

    /* A longer row written by someone else is not handed out cut into another file's name. */
    run_sql("delete from snapshot;");
    run_sql("insert into snapshot(name, size, time, type, path) values('" + name32 + "', 1, 1, 2, '/mnt/mmc/d');");
    SqlItem item;
    memset(&item, 0, sizeof item);
    // The call fails and leaves the item empty. A shortened name could match a different file,
    // which a later delete would then remove.
    EXPECT_EQ(fun_storage_get_one_item(&item), -1);
    EXPECT_STREQ(item.name, "");
    SqlResult* result = fun_storage_search_begin_sqlite(0, 100, SNAP_ALL, 0, 10);
    ASSERT_NE(result, nullptr);
    // The search still succeeds; the row that does not fit is just left out of the page.
    EXPECT_EQ(result->curCnt, 0);
    fun_storage_search_end_sqlite(result);
}

/* ---- Recycling ---- */

TEST_F(Storage, AFullCardRecyclesTheOldestDayAndTheIndexAgrees)
{
    const int day1 = (int)local8(2026, 1, 1, 8, 0, 0), day2 = (int)local8(2026, 1, 2, 8, 0, 0);
    // One thousand pictures is the most a single recycling removes, as the next test shows, so one
    // round can clear this day completely and leave the second day whole.
    seed("20260101", 1000, day1, 100);
    seed("20260102", 200, day2, 100, 5000);

    /* The card is full: writes fail with ENOSPC while the picture is larger than the free space. */
    static int fulls;
    fulls = 0;
    StorageFileOps full = {[](const char* p, mode_t m) { return mkdir(p, m); },
                           [](const char* p, const char* m) { return fopen(p, m); },
                           [](const void* d, size_t s, size_t n, FILE* f) -> size_t {
                               unsigned long long cap = 0, left = 0;
                               unsigned char status = 0;
                               fun_storage_status(&cap, &left, &status);
                               if (left < s * n) {
                                   fulls++;
                                   // ENOSPC is the one write error that makes the save recycle and
                                   // try again.
                                   errno = ENOSPC;
                                   return 0;
                               }
                               return fwrite(d, s, n, f);
                           },
                           nullptr};
    storage_set_file_ops(&full);
    unsigned long long cap = 0, left = 0;
    unsigned char status = 0;
    uint64_t used = 0;
    for (auto& f : card_pictures()) used += (uint64_t)f.second;
    struct stat st;
    ASSERT_EQ(stat(INDEX, &st), 0);
    // The index takes room on the card as well, so it is counted before the capacity is set.
    used += (uint64_t)st.st_size;
    // Leaves about 40,000 bytes free, a little less through rounding down to whole kilobytes. The
    // 60,000-byte picture does not fit until 1000 pictures of 100 bytes have gone, which frees
    // another 100,000.
    write_sim("capacity_kb", std::to_string((used + 40000) / 1024));
    ASSERT_EQ(fun_storage_status(&cap, &left, &status), 0);
    // Confirms the setup: the picture must not fit at first, or the save would succeed without
    // recycling anything.
    ASSERT_LT(left, 60000u);

    const std::string picture = jpeg(60000, 9);
    ASSERT_EQ(save(picture, 1, local8(2026, 1, 3, 8, 0, 0) * 1000000, 0), 0);
    EXPECT_EQ(fulls, 1) << "one full write, then room after the recycling";
    EXPECT_FALSE(exists("/mnt/mmc/20260101")) << "the oldest day is gone with its directory";
    std::map<std::string, long long> files = card_pictures();
    // The 200 pictures of the second day and the new one.
    EXPECT_EQ(files.size(), 201u);
    EXPECT_EQ(read_all("/mnt/mmc/20260103/202601030800001T.jpg"), picture);
    std::vector<Row> r = rows();
    ASSERT_EQ(r.size(), 201u);
    for (const Row& row : r) EXPECT_GE(row.time, day2) << row.key();
    expect_card_and_index_agree();
}

TEST_F(Storage, RecyclingIsBoundedAndRemovesOnlyTheStoresOwnPictures)
{
    const int t = (int)local8(2026, 1, 1, 8, 0, 0);
    seed("20260101", 1200, t, 10);
    /* Oldest of all: rows for files the store did not name. */
    write_all("/mnt/mmc/notes.jpg", "mine");
    // Times 1, 2 and 3 put these rows ahead of every seeded picture in age, so a recycling that
    // went by age alone would take them first.
    run_sql("insert into snapshot(name, size, time, type, path) values('notes.jpg', 4, 1, 2, '/mnt/mmc');");
    run_sql("insert into snapshot(name, size, time, type, path) values('sys.conf', 4, 2, 2, '/config');");
    // The name follows the store's pattern but the directory is not named after a day, so the name
    // alone must not be enough to make it the store's own.
    run_sql(
        "insert into snapshot(name, size, time, type, path) values('2026010108000099T.jpg', 4, 3, 2, "
        "'/mnt/mmc/debug');");
    mkdir("/mnt/mmc/debug", 0755);
    write_all("/mnt/mmc/debug/2026010108000099T.jpg", "dbg!");

    // Asks for far more than there is; one call still removes 1000 at most, so a wrong request
    // cannot empty the card.
    ASSERT_EQ(fun_storage_recycle_jpg(5000), 0);
    EXPECT_TRUE(exists("/mnt/mmc/notes.jpg"));
    EXPECT_TRUE(exists("/config/sys.conf"));
    EXPECT_TRUE(exists("/mnt/mmc/debug/2026010108000099T.jpg"));
    std::vector<Row> r = rows();
    /* The three rows left alone are passed over: 1,000 of the store's own pictures went. */
    EXPECT_EQ(r.size(), 1203u - 1000u);
    std::map<std::string, long long> files = card_pictures();
    int ownLeft = 0;
    for (const Row& row : r)
        if (row.path == "/mnt/mmc/20260101") {
            ownLeft++;
            // Pictures t to t+999 are gone, so the oldest one left was taken at t+1000.
            EXPECT_GE(row.time, t + 1000) << "the oldest went first";
            EXPECT_EQ(files.count(row.key()), 1u) << row.key();
        }
    EXPECT_EQ(ownLeft, 200);
    int ownFiles = 0;
    // rfind with position 0 is a test for the prefix, and each match adds one to the count.
    for (auto& f : files) ownFiles += f.first.rfind("/mnt/mmc/20260101/", 0) == 0;
    EXPECT_EQ(ownFiles, 200) << "every recycled row took its file, no other file went";
}

TEST_F(Storage, RowsTheStoreLeavesAloneNeverHoldUpTheRecyclingOfAFullCard)
{
    /* A rebuild indexed 1,500 picture-named files outside the day directories, older than every picture. */
    mkdir("/mnt/mmc/DCIM", 0755);
    std::string sql = "begin;";
    // More than the 1000 pictures that one call may remove. If skipped rows used up that limit,
    // the call would end before it reached a picture it may delete.
    for (int i = 0; i < 1500; i++) {
        char name[32];
        snprintf(name, sizeof name, "20250101080000%dT.jpg", i);
        write_all(std::string("/mnt/mmc/DCIM/") + name, "x");
        sql += std::string("insert into snapshot(name, size, time, type, path) values('") + name + "', 1, " +
               std::to_string(1000 + i) + ", 2, '/mnt/mmc/DCIM');";
    }
    run_sql(sql + "commit;");
    const int t = (int)local8(2026, 1, 1, 8, 0, 0);
    seed("20260101", 300, t, 10);
    // The second round has to get past the same 1500 rows again. The store's own pictures go from
    // 300 to 200 and then to 100.
    for (int round = 0; round < 2; round++) {
        ASSERT_EQ(fun_storage_recycle_jpg(100), 0);
        int own = 0;
        for (const Row& row : rows()) own += row.path == "/mnt/mmc/20260101";
        EXPECT_EQ(own, 300 - 100 * (round + 1)) << "round " << round << ": the store's own oldest pictures go";
    }
    EXPECT_EQ(card_pictures().size(), 1500u + 100u);
    expect_card_and_index_agree();
}

TEST_F(Storage, RowsNamingTheCardsDatabasesAreNeverDeletedOrExported)
{
    const uint64_t usec = local8(2026, 4, 17, 10, 20, 30) * 1000000;
    ASSERT_EQ(save(jpeg(100, 1), 1, usec, 0), 0);
    ASSERT_EQ(fun_storage_check_db(), 0);
    const std::string index = read_all(INDEX), backup = read_all(BACKUP);
    // The upper-case name is tried too, because a FAT file system takes INDEX.DB and index.db for
    // the same file.
    for (const char* name : {"index.db", "backup.db", "INDEX.DB"}) {
        SCOPED_TRACE(name);
        run_sql("delete from snapshot;");
        run_sql(std::string("insert into snapshot(name, size, time, type, path) values('") + name +
                "', 10, 5, 2, '/mnt/mmc');");
        SqlItem item;
        memset(&item, 0, sizeof item);
        ASSERT_EQ(fun_storage_get_one_item(&item), 0);
        ASSERT_STREQ(item.name, name);
        char buf[10];
        EXPECT_EQ(fun_storage_dump_jpg_by_item(&item, buf, sizeof buf), -1) << "exported as a picture";
        EXPECT_EQ(fun_storage_delete_sqlite(&item), -1);
        // Finding nothing it may delete is not a failure for the recycling, so it answers 0 and
        // leaves the row alone.
        EXPECT_EQ(fun_storage_recycle_jpg(10), 0);
        EXPECT_TRUE(exists(INDEX));
        EXPECT_TRUE(exists(BACKUP));
    }
    EXPECT_EQ(read_all(BACKUP), backup);
}

/* ---- Check, repair, rebuild ---- */

TEST_F(Storage, AnIndexWhoseSnapshotIsNoTableIsRepaired)
{
    struct Case {
        const char* what;
        const char* schema;
    };
    // SQLite lets a view be read but not inserted into, so the first schema answers the store's
    // queries and would fail at the next save. The second has the right table name but lacks most
    // of the columns.
    const Case cases[] = {
        {"a view", "create table t(name, size, time, type, path, finfo, bUpload); "
                   "create view snapshot as select * from t;"},
        {"a table of another shape", "create table snapshot(path TEXT, name TEXT);"},
    };
    for (const Case& c : cases) {
        // The store must let go of its index before the card is emptied and a different database
        // is put in its place.
        stop();
        system("rm -rf /mnt/mmc/*");
        mkdir("/mnt/mmc/20260417", 0755);
        write_all("/mnt/mmc/20260417/2026041710203012T.jpg", jpeg(300, 1));
        run_sql(c.schema);
        start();
        ASSERT_TRUE(wait_rebuilt()) << c.what;
        std::vector<Row> r = rows();
        ASSERT_EQ(r.size(), 1u) << c.what;
        EXPECT_EQ(r[0].key(), "/mnt/mmc/20260417/2026041710203012T.jpg") << c.what;
        EXPECT_TRUE(has(storage_records(), "Format /mnt/mmc/index.db fail")) << c.what;
        EXPECT_EQ(save(jpeg(100, 2), 2, local8(2026, 4, 17, 10, 20, 31) * 1000000, 0), 0) << c.what;
    }
}

TEST_F(Storage, ABackupWrittenWhenKilledLeavesTheLastGoodOne)
{
    const uint64_t usec = local8(2026, 4, 17, 10, 20, 30) * 1000000;
    ASSERT_EQ(save(jpeg(100, 1), 1, usec, 0), 0);
    ASSERT_EQ(fun_storage_check_db(), 0);
    const std::string before = read_all(BACKUP);
    // The larger index makes the next backup take longer to copy, and its row count tells the new
    // backup from the old one.
    seed("20260418", 3000, (int)local8(2026, 4, 18, 0, 0, 0), 10); /* an index of some size */
    // The index is closed before the fork, because an open SQLite connection must not be used on
    // both sides of one.
    stop();
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        write_all("/sim/slow", std::string(BACKUP) + " 5000\n");
        start();
        fun_storage_check_db();
        // Ends the child without running the test framework's exit handling, which belongs to the
        // parent.
        _exit(0);
    }
    /* Killed while the new copy is written: the backup is still the last good one, whole. */
    ASSERT_TRUE(wait_until([] { return exists(std::string(BACKUP) + ".tmp") && exists("/sim/slow"); }));
    // The temporary copy exists by now; the pause lets some of it be written, so the kill falls
    // inside the copy.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    kill(child, SIGKILL);
    int status = 0;
    waitpid(child, &status, 0);
    unlink("/sim/slow");
    // Proves the child died from the signal. Had it finished and reached _exit(0), the test would
    // have shown nothing about an interrupted copy.
    ASSERT_TRUE(WIFSIGNALED(status));
    EXPECT_EQ(read_all(BACKUP), before) << "the backup was overwritten in place";
    start();
    // One row is the state before the 3000 pictures were seeded, so this is the earlier backup.
    EXPECT_EQ(rows(BACKUP).size(), 1u);
    /* The next check replaces it whole. */
    ASSERT_EQ(fun_storage_check_db(), 0);
    EXPECT_EQ(read_all(BACKUP), read_all(INDEX));
    EXPECT_EQ(rows(BACKUP).size(), 3001u);
}

TEST_F(Storage, APassedCheckLeavesTheBackupEqualToTheIndex)
{
    const uint64_t usec = local8(2026, 4, 17, 10, 20, 30) * 1000000;
    ASSERT_EQ(save(jpeg(100, 1), 1, usec, 0), 0);
    ASSERT_EQ(fun_storage_check_db(), 0);
    ASSERT_TRUE(exists(BACKUP));
    EXPECT_EQ(read_all(BACKUP), read_all(INDEX));
    EXPECT_EQ(rows(BACKUP).size(), 1u);
    EXPECT_TRUE(has(storage_records(), "cp -f /mnt/mmc/index.db /mnt/mmc/backup.db"));
}

TEST_F(Storage, DamageMetByAnyOperationBringsTheBackupBack)
{
    struct Case {
        const char* what;
        const char* record;
        std::function<bool()> call; /* true when it answered failure */
    };
    // The 11 in the records is SQLite's result code for a damaged database. The check differs from
    // the other calls: it repairs the damage itself and answers 0, so its case tests for that.
    const std::vector<Case> cases = {
        {"insert", "Db is bad(11)",
         [] {
             char n[] = "x.jpg";
             return fun_storage_insert_sqlite("/mnt/mmc/d", n, 1, 1, SNAP_TRIGGER, nullptr, 0) == -1;
         }},
        {"get one", "Get item fail(11)",
         [] {
             SqlItem item;
             memset(&item, 0, sizeof item);
             return fun_storage_get_one_item(&item) == -1;
         }},
        {"search", "Select count fail(11)",
         [] { return fun_storage_search_begin_sqlite(0, INT32_MAX, SNAP_ALL, 0, 5) == nullptr; }},
        {"recycle", "Query fail(11)", [] { return fun_storage_recycle_jpg(10) == -1; }},
        {"check", "Check db fail", [] { return fun_storage_check_db() == 0; }},
    };
    const uint64_t usec = local8(2026, 4, 17, 10, 20, 30) * 1000000;
    ASSERT_EQ(save(jpeg(100, 1), 1, usec, 0), 0);
    ASSERT_EQ(fun_storage_check_db(), 0);
    ASSERT_EQ(save(jpeg(100, 2), 2, usec, 0), 0); /* newer than the backup */
    for (const Case& c : cases) {
        // Each recovery moves the backup into the index's place and so uses it up; a new one has
        // to be made before the next case.
        ASSERT_EQ(fun_storage_check_db(), 0) << c.what;
        const std::vector<Row> backup = rows(BACKUP);
        ASSERT_EQ(sql_test_fail_next(INDEX, SQL_CORRUPT, c.what == std::string("check") ? 2 : 1), 0);
        EXPECT_TRUE(c.call()) << c.what;
        // rows() opens the same index below and must not run into a failure that is still armed.
        sql_test_fail_clear();
        EXPECT_FALSE(exists(BACKUP)) << c.what << ": the backup became the index";
        std::vector<Row> now = rows();
        ASSERT_EQ(now.size(), backup.size()) << c.what;
        for (size_t i = 0; i < now.size(); i++) EXPECT_EQ(now[i].key(), backup[i].key()) << c.what;
        std::vector<std::string> records = storage_records();
        EXPECT_TRUE(has(records, c.record)) << c.what;
        EXPECT_TRUE(has(records, "Recover")) << c.what;
        EXPECT_TRUE(has(records, "mv /mnt/mmc/backup.db /mnt/mmc/index.db")) << c.what;
        // The recovery flag stays set after the backup is back, since the backup may lack newer
        // pictures. It is cleared by the rebuild at the end of the test.
        EXPECT_EQ(fun_ini_is_storage_recover(), 1) << c.what;
        SqlItem item;
        memset(&item, 0, sizeof item);
        EXPECT_EQ(fun_storage_get_one_item(&item), 0) << c.what << ": the index is open again";
    }
    /* A rebuild from the card brings the newest picture back and ends the recovery. */
    ASSERT_EQ(fun_storage_restore_db(), 0);
    EXPECT_EQ(rows().size(), 2u);
    EXPECT_EQ(fun_ini_is_storage_recover(), 0);
}

TEST_F(Storage, WithoutAUsableBackupTheIndexIsRebuiltFromTheCardsPictures)
{
    struct Case {
        const char* what;
        const char* backup; /* null: none */
    };
    const Case cases[] = {{"no backup", nullptr}, {"damaged backup", "this is not a database, not at all......"}};
    for (const Case& c : cases) {
        stop();
        // The second pattern takes hidden files with at least two characters after the dot, so it
        // does not match the entries "." and "..".
        system("rm -rf /mnt/mmc/* /mnt/mmc/.??*");
        mkdir("/mnt/mmc/20260417", 0755);
        mkdir("/mnt/mmc/20260418", 0755);
        mkdir("/mnt/mmc/debug", 0755);
        write_all("/mnt/mmc/20260417/2026041710203012T.jpg", jpeg(300, 1));
        write_all("/mnt/mmc/20260417/202604171020317C.jpg", jpeg(400, 2));
        write_all("/mnt/mmc/20260418/202604180600001T.jpg", jpeg(500, 3));
        write_all("/mnt/mmc/debug/202604180600002X.jpg", jpeg(50, 4));    /* any directory, unknown letter */
        write_all("/mnt/mmc/20260418/202604180600003T.jpg", "");          /* empty */
        write_all("/mnt/mmc/20260418/202604180600004T.JPG", jpeg(60, 5)); /* not .jpg */
        write_all("/mnt/mmc/20260418/a.jpg", jpeg(70, 6));                /* not a picture name */
        mkdir("/mnt/mmc/a-folder-whose-path-is-too-long", 0755);          /* too long for the index */
        write_all("/mnt/mmc/a-folder-whose-path-is-too-long/202604180600005T.jpg", jpeg(80, 7));
        // Not a database at all, so the store fails to open it and has to fall back on the backup
        // or, without a usable one, on the files.
        write_all(INDEX, "garbage garbage garbage garbage garbage garbage garbage garbage garbage garbage");
        if (c.backup) write_all(BACKUP, c.backup);
        start(); /* the open fails: repaired at once, the rebuild on a thread of its own */
        ASSERT_TRUE(wait_rebuilt()) << c.what;

        std::map<std::string, Row> byKey;
        for (const Row& r : rows()) byKey[r.key()] = r;
        // Three pictures from the day directories and the one under debug. The empty file, the
        // upper-case ending, the foreign name and the overlong path, 40 characters, stay out.
        ASSERT_EQ(byKey.size(), 4u) << c.what;
        const Row& t12 = byKey["/mnt/mmc/20260417/2026041710203012T.jpg"];
        EXPECT_EQ(t12.size, 300) << c.what;
        EXPECT_EQ(t12.time, (int)local8(2026, 4, 17, 10, 20, 30)) << c.what;
        EXPECT_EQ(t12.type, SNAP_TRIGGER) << c.what;
        // The time and the type are recovered from the file name, but the name holds no file
        // information, so that column stays empty.
        EXPECT_TRUE(t12.finfo.empty()) << c.what;
        EXPECT_EQ(byKey["/mnt/mmc/20260417/202604171020317C.jpg"].type, SNAP_TIMIMG) << c.what;
        EXPECT_EQ(byKey["/mnt/mmc/debug/202604180600002X.jpg"].type, SNAP_UNKNOWN) << c.what;
        for (auto& kv : byKey) EXPECT_EQ(kv.second.bUpload, 0) << c.what;
        EXPECT_TRUE(has(storage_records(), "Restore success")) << c.what;
        EXPECT_FALSE(exists(BACKUP)) << c.what;
    }
}

/* ---- The card coming and going ---- */

TEST_F(Storage, CardRemovalClosesTheIndexAndInsertionOpensItAgain)
{
    const uint64_t usec = local8(2026, 4, 17, 10, 20, 30) * 1000000;
    ASSERT_EQ(save(jpeg(100, 1), 1, usec, 0), 0);
    SqlItem item;
    write_sim("state", "removed");
    // The store learns of the removal on its own thread, so the test polls until the index is
    // closed instead of expecting it at once.
    ASSERT_TRUE(wait_until([&] { return fun_storage_get_one_item(&item) == -1; })) << "the index stays open";
    EXPECT_EQ(fun_storage_is_mounted(), 0);
    EXPECT_EQ(save(jpeg(100, 2), 2, usec, 0), -1) << "a save while the card is out";
    EXPECT_EQ(card_pictures().size(), 1u);

    // Takes the index away while the store has it closed, so that the card comes back without one.
    unlink(INDEX);
    write_sim("state", "inserted");
    ASSERT_TRUE(wait_until([&] { return fun_storage_get_one_item(&item) == 0; })) << "the index was not opened";
    EXPECT_EQ(fun_storage_is_mounted(), 1);
    EXPECT_TRUE(exists(INDEX)) << "a card without an index gets a new one";
    EXPECT_EQ(save(jpeg(100, 3), 3, usec, 0), 0);

    /* Removal asked for by the user: the store lets go of the card too. */
    ASSERT_EQ(fun_storage_remove(), 0);
    ASSERT_TRUE(wait_until([&] { return fun_storage_get_one_item(&item) == -1; }));
    // Starts with values the call has to overwrite, so the zeros and the offline state below
    // cannot be leftovers.
    unsigned long long cap = 1, left = 1;
    unsigned char status = 9;
    ASSERT_EQ(fun_storage_status(&cap, &left, &status), 0);
    EXPECT_EQ(status, STORAGE_OFFLINE);
    EXPECT_EQ(cap, 0u);
    EXPECT_EQ(left, 0u);
}

TEST_F(Storage, AWriteProtectedCardIsSearchedButNothingIsWrittenOrReportedDone)
{
    const uint64_t usec = local8(2026, 4, 17, 10, 20, 30) * 1000000;
    ASSERT_EQ(save(jpeg(100, 1), 1, usec, 0), 0);
    SqlItem item;
    write_sim("state", "readonly"); /* the card swapped for a write-protected one with the same contents */
    // Waits for the mount record first. Until then the index of the old card may still be open,
    // and it would satisfy the next wait with the same row.
    ASSERT_TRUE(wait_until([] { return has(storage_records(0), "mount /mnt/mmc ret=0"); }))
        << "the store did not mount the new card";
    ASSERT_TRUE(wait_until([&] {
        // Cleared on each try, because an index without unsent rows answers 0 and leaves the item
        // alone. The size of 100 then shows that a row was really read.
        memset(&item, 0, sizeof item);
        return fun_storage_get_one_item(&item) == 0 && item.size == 100;
    })) << "the index of the write-protected card was not opened";
    SqlResult* result = fun_storage_search_begin_sqlite(0, INT32_MAX, SNAP_ALL, 0, 10);
    ASSERT_NE(result, nullptr);
    EXPECT_EQ(result->totalCnt, 1);
    fun_storage_search_end_sqlite(result);

    EXPECT_EQ(save(jpeg(100, 2), 2, usec, 0), -1);
    char entry[] = "bUpload";
    // The index can be read here but not changed, so the update must answer failure; the flag is
    // checked again at the end through a separate connection.
    EXPECT_EQ(fun_storage_update_sqlite(&item, entry, 1), -1);
    EXPECT_EQ(fun_storage_delete_sqlite(&item), -1);
    EXPECT_EQ(card_pictures().size(), 1u);
    std::vector<Row> r = rows();
    ASSERT_EQ(r.size(), 1u);
    EXPECT_EQ(r[0].bUpload, 0);
}

TEST_F(Storage, StatusAndFormatFollowTheCard)
{
    write_sim("capacity_kb", "1000");
    unsigned long long cap = 0, left = 0;
    unsigned char status = 9;
    ASSERT_EQ(fun_storage_status(&cap, &left, &status), 0);
    EXPECT_EQ(status, STORAGE_NORMAL);
    // The control file counts in kilobytes and the status in bytes: 1000 * 1024 = 1024000.
    EXPECT_EQ(cap, 1024000u);
    EXPECT_LE(left, cap);
    EXPECT_EQ(fun_storage_status(nullptr, &left, &status), -1);

    const uint64_t usec = local8(2026, 4, 17, 10, 20, 30) * 1000000;
    ASSERT_EQ(save(jpeg(100, 1), 1, usec, 0), 0);
    // Makes a backup, so that its absence after the format means something.
    ASSERT_EQ(fun_storage_check_db(), 0);
    ASSERT_EQ(fun_storage_format(), 0);
    EXPECT_TRUE(card_pictures().empty());
    EXPECT_FALSE(exists(BACKUP));
    EXPECT_TRUE(rows().empty()) << "a fresh index";
    EXPECT_EQ(save(jpeg(100, 2), 2, usec, 0), 0);

    // Names the step that the simulated card refuses. Here the formatting itself works and the
    // mount after it fails, which must still count as a failed format.
    write_sim("fail", "mount\n");
    EXPECT_EQ(fun_storage_format(), -1) << "the card did not mount after formatting";
    EXPECT_EQ(save(jpeg(100, 3), 3, usec, 0), -1);
    write_sim("fail", "format\n");
    EXPECT_EQ(fun_storage_format(), -1) << "a failed format is not reported as done";

    /* A card the board cannot mount. */
    write_sim("fail", "");
    write_sim("state", "unformatted");
    // The mount state and the reported status are awaited separately, as the store follows the
    // card in the background.
    ASSERT_TRUE(wait_until([] { return fun_storage_is_mounted() == 0; }));
    ASSERT_TRUE(wait_until([&] {
        fun_storage_status(&cap, &left, &status);
        return status == STORAGE_UNFORMATTED;
    }));
    ASSERT_EQ(fun_storage_format(), 0);
    EXPECT_EQ(fun_storage_is_mounted(), 1);
}

/* ---- A rebuild stopped half-way ---- */

/* A card of pictures without an index: rebuilt at the next start. */
void card_without_index(int pictures)
{
    system("rm -rf /mnt/mmc/*");
    mkdir("/mnt/mmc/20260417", 0755);
    for (int i = 0; i < pictures; i++) {
        char name[32];
        // Every picture has the same second and its own sequence number, so names run from
        // 202604171020300T.jpg upwards.
        snprintf(name, sizeof name, "20260417102030%dT.jpg", i);
        write_all(std::string("/mnt/mmc/20260417/") + name, jpeg(50, i));
    }
    write_all(INDEX, "garbage garbage garbage garbage garbage garbage garbage garbage garbage garbage");
}

TEST_F(Storage, ARebuildRunsBesideTheStartAndSavesFailMeanwhile)
{
    stop();
    card_without_index(40);
    // Must be in place before the start, because the rebuild begins there and could be over before
    // a later change took effect.
    write_all("/sim/slow", std::string(STORAGE_REBUILD_DB) + " 50\n");
    start();
    /* The start-up is through while the walk goes on. */
    EXPECT_TRUE(exists(STORAGE_REBUILD_DB)) << "the rebuild ran on the starting thread";
    const uint64_t usec = local8(2026, 4, 17, 10, 20, 30) * 1000000;
    // Sequence 999 lies outside the 0 to 39 already on the card, so the save can fail here just
    // because the index is being rebuilt, not because of a name clash.
    EXPECT_EQ(save(jpeg(100, 1), 999, usec, 0), -1) << "a save while the index is rebuilt";
    EXPECT_FALSE(exists("/mnt/mmc/20260417/20260417102030999T.jpg"));
    unlink("/sim/slow");
    ASSERT_TRUE(wait_rebuilt());
    EXPECT_EQ(rows().size(), 40u);
    // The same picture that was refused above, which shows that the refusal lasted no longer than
    // the rebuild.
    EXPECT_EQ(save(jpeg(100, 1), 999, usec, 0), 0);
}

TEST_F(Storage, ARebuildStoppedByTheStoreStoppingIsDoneAgainAtTheNextStart)
{
    stop();
    card_without_index(200);
    write_all("/sim/slow", std::string(STORAGE_REBUILD_DB) + " 20\n");
    start();
    /* The walk is under way once the rebuild's first batch has its journal. */
    ASSERT_TRUE(wait_until([] { return exists(STORAGE_REBUILD_JOURNAL); }));
    // Measured on the monotonic clock, which a change of the system time does not disturb.
    uint64_t began = av_get_monotonic_ms();
    stop();
    EXPECT_LT(av_get_monotonic_ms() - began, 2000u) << "the stop waited for the whole walk";
    unlink("/sim/slow");
    // The working database left on the card is the sign that a rebuild is still owed; the next
    // start acts on it.
    EXPECT_TRUE(exists(STORAGE_REBUILD_DB)) << "the rebuild owed is not marked";
    // The index is read before the next start. A smaller count also covers an index that cannot be
    // opened, for which rows() gives none.
    EXPECT_LT(rows().size(), 200u) << "a part-made index took the index's place";
    start();
    ASSERT_TRUE(wait_rebuilt());
    EXPECT_EQ(rows().size(), 200u);
    expect_card_and_index_agree();
}

TEST_F(Storage, ARebuildKilledAnywhereLeavesNoIndexThatLooksComplete)
{
    // The store goes first, then the settings and the log, so that the children inherit none of
    // their open databases.
    stop();
    fun_ini_deinit();
    fun_log_deinit();
    for (int round = 0; round < 4; round++) {
        card_without_index(150);
        pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            // Slows down work under the whole card directory, not just on the working database, so
            // the kill can land in any phase of the rebuild.
            write_all("/sim/slow", "/mnt/mmc/ 5\n");
            start();
            // Keeps the child alive while the rebuild goes on in its own thread, until the signal
            // ends it.
            for (;;) pause();
        }
        // The four rounds kill after 100, 350, 600 and 850 ms, to reach different stages of the
        // rebuild.
        std::this_thread::sleep_for(std::chrono::milliseconds(100 + round * 250));
        kill(child, SIGKILL);
        int status = 0;
        waitpid(child, &status, 0);
        unlink("/sim/slow");

        start();
        ASSERT_TRUE(wait_rebuilt()) << "round " << round;
        EXPECT_EQ(rows().size(), 150u) << "round " << round << ": pictures missing from the index";
        expect_card_and_index_agree();
        stop();
    }
    // TearDown closes the log, the settings and the store, so they are brought back here.
    fun_log_init();
    fun_ini_init();
    start();
}

/* ---- A save killed half-way ---- */

TEST_F(Storage, AKilledSaveLeavesAnIndexThatAgreesWithTheCard)
{
    /* Nothing open crosses the fork: the child opens its own index. */
    stop();
    fun_ini_deinit();
    fun_log_deinit();
    for (int round = 0; round < 6; round++) {
        pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            start();
            // Saves without end until killed. Sizes go from 100,000 to 280,000 bytes in seven
            // steps, so a write takes a while, and the sequence starts at round * 100000, which
            // keeps the names of different rounds apart.
            for (int i = 0;; i++)
                save(jpeg(100000 + (size_t)(i % 7) * 30000, i), round * 100000 + i,
                     (local8(2026, 4, 17, 10, 0, 0) + (uint64_t)round * 1000 + (uint64_t)i) * 1000000, i % 2);
        }
        /* Let it write a few, then kill it wherever it is. */
        size_t before = card_pictures().size();
        // Two more pictures show that the child is well into its loop. The answer is not used; the
        // signal check below covers a child that ended early.
        wait_until([&] { return card_pictures().size() >= before + 2; });
        // The delay grows from 3 to 58 ms in steps of 11, so the rounds hit a save at different
        // points.
        std::this_thread::sleep_for(std::chrono::milliseconds(3 + round * 11));
        kill(child, SIGKILL);
        int status = 0;
        waitpid(child, &status, 0);
        ASSERT_TRUE(WIFSIGNALED(status)) << "round " << round;

        start();
        SqlItem item;
        memset(&item, 0, sizeof item);
        // The start has to clear up whatever the kill left: a file without a row, or a mark in the
        // pending table. The next two checks look for both.
        EXPECT_EQ(fun_storage_get_one_item(&item), 0) << "round " << round << ": the index opens";
        expect_card_and_index_agree();
        EXPECT_EQ(count_of("pending"), 0) << "round " << round;
        // Closes the index again before the next round forks.
        stop();
    }
    start();
}

}  // namespace
