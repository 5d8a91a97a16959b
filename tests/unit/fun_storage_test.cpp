/* Picture store, pure parts: picture names and day directories, reading names back, the FileInfo blob, and
 * the checks that keep the store's file operations on the card. Times are local to a fixed zone, UTC+8. */
#include <gtest/gtest.h>

#include <string.h>
#include <time.h>

#include <string>

#include "av_time.h"
#include "fun_storage.h"
#include "fun_storage_internal.h"

namespace {

/* Seconds of a local time in UTC+8, computed without the code under test. */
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
    // timegm reads the fields as UTC, so the eight hours are taken off afterwards: 10:20:30 local
    // becomes 02:20:30 UTC.
    return (uint64_t)timegm(&tm) - 8 * 3600;
}

// Sets the zone before each test, because names are formed and read back in local time. In the
// POSIX notation the sign is reversed: "CST-8" lies eight hours east of UTC.
class StorageNames : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(av_set_timezone("CST-8"), 0); }
};

TEST_F(StorageNames, PictureNameAndDayDirectoryFollowLocalTime)
{
    struct Case {
        uint64_t seconds;
        int seq;
        SnapType type;
        const char* day;
        const char* name;
    };
    // A name is the 14-digit local stamp, the sequence number without padding, a type letter (T
    // for SNAP_TRIGGER, C for SNAP_TIMIMG) and ".jpg". So 20260417102030, 12 and T give
    // "2026041710203012T.jpg". The last row uses the largest int as its sequence number.
    const Case cases[] = {
        {local8(2026, 4, 17, 10, 20, 30), 12, SNAP_TRIGGER, "20260417", "2026041710203012T.jpg"},
        {local8(2026, 4, 17, 10, 20, 30), 7, SNAP_TIMIMG, "20260417", "202604171020307C.jpg"},
        {local8(2026, 4, 17, 23, 59, 59), 0, SNAP_TRIGGER, "20260417", "202604172359590T.jpg"},
        /* Midnight local is 16:00 UTC of the day before: the local day counts. */
        {local8(2026, 4, 18, 0, 0, 0), 1, SNAP_TIMIMG, "20260418", "202604180000001C.jpg"},
        {local8(2026, 12, 31, 8, 0, 0), 2147483647, SNAP_TRIGGER, "20261231", "202612310800002147483647T.jpg"},
    };
    for (const Case& c : cases) {
        char day[16] = "", name[STORAGE_FIELD_SIZE] = "";
        ASSERT_EQ(storage_make_name(c.seconds, c.seq, c.type, day, sizeof day, name, sizeof name), 0) << c.name;
        EXPECT_STREQ(day, c.day);
        EXPECT_STREQ(name, c.name);
        EXPECT_TRUE(storage_is_picture_name(name)) << name;

        // The outputs start with values no row expects, so a parse that reports success without
        // filling them is noticed.
        time_t t = 0;
        int seq = -1;
        SnapType type = SNAP_ALL;
        ASSERT_EQ(parse_filename(name, &t, &seq, &type), 0) << name;
        EXPECT_EQ((uint64_t)t, c.seconds) << name;
        EXPECT_EQ(seq, c.seq) << name;
        EXPECT_EQ(type, c.type) << name;
    }
}

TEST_F(StorageNames, NamesThatCannotBeFormedAreRefused)
{
    char day[16], name[STORAGE_FIELD_SIZE];
    uint64_t t = local8(2026, 4, 17, 10, 20, 30);
    EXPECT_EQ(storage_make_name(t, -1, SNAP_TRIGGER, day, sizeof day, name, sizeof name), -1) << "negative seq";
    EXPECT_EQ(storage_make_name(t, 1, SNAP_UNKNOWN, day, sizeof day, name, sizeof name), -1);
    EXPECT_EQ(storage_make_name(t, 1, SNAP_ALL, day, sizeof day, name, sizeof name), -1);
    // The name needs 21 characters and a terminator, 22 bytes in all, so 20 are too few. The
    // buffer starts uninitialised, and the refusal must leave an empty string in it.
    char small[20];
    EXPECT_EQ(storage_make_name(t, 12, SNAP_TRIGGER, day, sizeof day, small, sizeof small), -1)
        << "a name is never cut to fit";
    EXPECT_STREQ(small, "");
    // A day is eight digits plus a terminator, so 8 bytes fall one short.
    char shortDay[8];
    EXPECT_EQ(storage_make_name(t, 12, SNAP_TRIGGER, shortDay, sizeof shortDay, name, sizeof name), -1);
}

TEST_F(StorageNames, ReadingANameBack)
{
    struct Case {
        const char* name;
        int rc;
        int seq;
        SnapType type;
    };
    // Reading is more lenient than storage_is_picture_name: an unknown letter, or nothing after
    // the number, still parses and yields SNAP_UNKNOWN. The digits after the stamp must be present
    // and fit an int, so 2147483648 fails where 2147483647 passed in the test above.
    const Case cases[] = {
        {"2026041710203012T.jpg", 0, 12, SNAP_TRIGGER},
        {"202604171020307C.jpg", 0, 7, SNAP_TIMIMG},
        {"202604171020307X.jpg", 0, 7, SNAP_UNKNOWN},
        {"202604171020307", 0, 7, SNAP_UNKNOWN},
        {"20260417102030T.jpg", -1, 0, SNAP_UNKNOWN}, /* no sequence number */
        {"a.jpg", -1, 0, SNAP_UNKNOWN},               /* shorter than a stamp */
        {"", -1, 0, SNAP_UNKNOWN},
        {"2026041710203a1T.jpg", -1, 0, SNAP_UNKNOWN},           /* not 14 digits */
        {"202613171020301T.jpg", -1, 0, SNAP_UNKNOWN},           /* month 13 */
        {"2026041710203012345678901T.jpg", -1, 0, SNAP_UNKNOWN}, /* 11 digits: beyond a sequence number */
        {"202604171020302147483648T.jpg", -1, 0, SNAP_UNKNOWN},  /* above the int range */
    };
    for (const Case& c : cases) {
        // Parsing gets a writable copy, so the literals in the table cannot be touched by it.
        std::string copy = c.name;
        time_t t = 0;
        int seq = -1;
        SnapType type = SNAP_ALL;
        EXPECT_EQ(parse_filename(&copy[0], &t, &seq, &type), c.rc) << c.name;
        // For refused names only the return code is checked; the seq and type in those rows are
        // placeholders.
        if (c.rc != 0) continue;
        // Every accepted row carries the same stamp, so one expected time serves them all.
        EXPECT_EQ((uint64_t)t, local8(2026, 4, 17, 10, 20, 30)) << c.name;
        EXPECT_EQ(seq, c.seq) << c.name;
        EXPECT_EQ(type, c.type) << c.name;
    }
    EXPECT_EQ(parse_filename(nullptr, nullptr, nullptr, nullptr), -1);
}

TEST(StorageCard, OnlyTheStoresOwnPicturesAndDayDirectoriesCount)
{
    EXPECT_TRUE(storage_is_picture_name("2026041710203012T.jpg"));
    EXPECT_TRUE(storage_is_picture_name("202604171020300C.jpg"));
    EXPECT_FALSE(storage_is_picture_name("202604171020307X.jpg"));
    EXPECT_FALSE(storage_is_picture_name("2026041710203012T.JPG"));
    EXPECT_FALSE(storage_is_picture_name("2026041710203012T.jpg.txt"));
    EXPECT_FALSE(storage_is_picture_name("20260417102030T.jpg"));
    EXPECT_FALSE(storage_is_picture_name("index.db"));
    // A name with a path in front is refused even though its last part is a valid picture name.
    EXPECT_FALSE(storage_is_picture_name("../2026041710203012T.jpg"));
    // The first 14 digits are always taken as the stamp. Here they read as year 1742, month 02,
    // day 60, which is no date, although a valid stamp follows further in.
    EXPECT_FALSE(storage_is_picture_name("174202604171020300C.jpg")) << "no time in its stamp";
    EXPECT_FALSE(storage_is_picture_name("202613171020300C.jpg")) << "month 13";

    // A day directory is eight digits directly below /mnt/mmc; the card's root, deeper paths and
    // other parents do not count.
    EXPECT_TRUE(storage_is_day_dir("/mnt/mmc/20260417"));
    EXPECT_FALSE(storage_is_day_dir("/mnt/mmc"));
    EXPECT_FALSE(storage_is_day_dir("/mnt/mmc/debug"));
    EXPECT_FALSE(storage_is_day_dir("/mnt/mmc/20260417/x"));
    // Sharing the prefix is not enough: the mount point must end at a slash.
    EXPECT_FALSE(storage_is_day_dir("/mnt/mmcx/20260417"));
    EXPECT_FALSE(storage_is_day_dir("/config/20260417"));
}

TEST(StorageCard, FilePathsStayOnTheCard)
{
    struct Case {
        const char* path;
        const char* name;
        const char* file; /* null: refused */
    };
    // Paths are refused rather than normalised: "..", ".", a doubled slash or a trailing slash all
    // fail, even where the result would still be on the card. Quotes are ordinary characters. The
    // database names are blocked only in the card's root, together with companions such as
    // "index.db-journal", while "index.db.jpg" passes there and "index.db" passes in a day
    // directory.
    const Case cases[] = {
        {"/mnt/mmc/20260417", "2026041710203012T.jpg", "/mnt/mmc/20260417/2026041710203012T.jpg"},
        {"/mnt/mmc", "TestHeat", "/mnt/mmc/TestHeat"},
        {"/mnt/mmc/a'b", "it's.jpg", "/mnt/mmc/a'b/it's.jpg"},
        {"/config", "sys.conf", nullptr},
        {"/mnt/mmcx", "a.jpg", nullptr},
        {"/mnt/mmc/../config", "sys.conf", nullptr},
        {"/mnt/mmc/./20260417", "a.jpg", nullptr},
        {"/mnt/mmc/20260417/", "a.jpg", nullptr},
        {"/mnt/mmc//20260417", "a.jpg", nullptr},
        {"/mnt/mmc/20260417", "../../config/sys.conf", nullptr},
        {"/mnt/mmc/20260417", "..", nullptr},
        {"/mnt/mmc/20260417", "", nullptr},
        {"mnt/mmc/20260417", "a.jpg", nullptr},
        {nullptr, "a.jpg", nullptr},
        {"/mnt/mmc", nullptr, nullptr},
        /* The store's own databases are never pictures, whatever the case of their names. */
        {"/mnt/mmc", "index.db", nullptr},
        {"/mnt/mmc", "backup.db", nullptr},
        {"/mnt/mmc", "INDEX.DB", nullptr},
        {"/mnt/mmc", "Backup.Db", nullptr},
        {"/mnt/mmc", "index.db-journal", nullptr},
        {"/mnt/mmc", "backup.db.tmp", nullptr},
        {"/mnt/mmc", "rebuild.db", nullptr},
        {"/mnt/mmc/20260417", "index.db", "/mnt/mmc/20260417/index.db"},
        {"/mnt/mmc", "index.db.jpg", "/mnt/mmc/index.db.jpg"},
    };
    for (const Case& c : cases) {
        // Starts non-empty so that a refusal is seen to clear the output as well as return false.
        char out[128] = "x";
        bool ok = storage_card_file(c.path, c.name, out, sizeof out);
        std::string what = std::string(c.path ? c.path : "(null)") + " + " + (c.name ? c.name : "(null)");
        EXPECT_EQ(ok, c.file != nullptr) << what;
        EXPECT_STREQ(out, c.file ? c.file : "") << what;
    }
    // The directory alone is 17 characters, already more than these 16 bytes hold.
    char small[16];
    EXPECT_FALSE(storage_card_file("/mnt/mmc/20260417", "2026041710203012T.jpg", small, sizeof small))
        << "a path that does not fit is refused, not cut";
}

TEST(StorageFileInfo, BlobIsThirtyTwoLittleEndianBytes)
{
    FileInfo info;
    memset(&info, 0, sizeof info);
    info.msec = 0x03e7; /* 999 */
    info.dayNight = 2;
    unsigned char blob[32];
    // Filled with a non-zero pattern so that any byte the packing leaves unwritten makes the
    // comparison fail.
    memset(blob, 0xaa, sizeof blob);
    storage_pack_fileinfo(&info, blob);
    // The low byte of msec comes first, then the high byte, then dayNight. The bytes not listed
    // are zero, so the comparison also covers the 29 reserve bytes.
    unsigned char expected[32] = {0xe7, 0x03, 0x02};
    EXPECT_EQ(memcmp(blob, expected, sizeof blob), 0);

    // 250 fits in one byte, so the high byte must go back to 0 from the 3 left by the first
    // packing.
    info.msec = 250;
    info.dayNight = 1;
    storage_pack_fileinfo(&info, blob);
    EXPECT_EQ(blob[0], 250);
    EXPECT_EQ(blob[1], 0);
    EXPECT_EQ(blob[2], 1);

    // Bytes 0x10, 0x02 read back as 0x0210, which shows the order when unpacking. The mark in the
    // last byte lands in reserve[28], because the reserve starts at offset 3 and 3 + 28 = 31.
    unsigned char raw[32] = {0x10, 0x02, 0x01};
    raw[31] = 0x5a;
    FileInfo back;
    storage_unpack_fileinfo(raw, &back);
    EXPECT_EQ(back.msec, 0x0210);
    EXPECT_EQ(back.dayNight, 1);
    EXPECT_EQ(back.reserve[28], 0x5a) << "offset 31 is the last reserve byte";
    // The struct has the same size as the blob, so it holds no padding beyond the 2 + 1 + 29
    // bytes.
    EXPECT_EQ(sizeof(FileInfo), 32u);
}

}  // namespace
