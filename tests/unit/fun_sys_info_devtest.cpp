/* Device information in the boot variable dev_info, the zone database and the interface queries, inside
 * the device sandbox (the zone database and the zone files are the ones the sandbox shows under /usr). */
#include <gtest/gtest.h>

#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

#include <string>

#include "av_codec.h"
#include "av_time.h"
#include "fun_ini.h"
#include "fun_sys.h"
#include "fun_sys_internal.h"
#include "fw_env.h"
#include "sql_db.h"

namespace {

/* ---- Device information ----------------------------------------------------------------------------- */

std::string stored_dev_info()
{
    // The result of fw_get_env() is not looked at: the zeroed buffer makes a variable that cannot
    // be read come back as an empty string.
    char value[64] = {0};
    fw_get_env("dev_info", value, sizeof value);
    return value;
}

/* The scrambled form of text with its CRC-8 in place 31, as the factory writes it. */
std::string factory_dev_info(const std::string& text31, int crcDelta = 0)
{
    // The buffer is zeroed, so the 31 characters and the CRC are followed by a NUL and the result
    // is read as a C string of 32 characters. text31 must hold at least 31 characters, because
    // that many are copied without a check. A crcDelta of 1 makes a text whose only error is the
    // CRC.
    char buffer[64] = {0};
    memcpy(buffer, text31.data(), 31);
    buffer[31] = (char)(av_crc8((const uint8_t*)buffer, 31) + crcDelta);
    av_shift_encrypt(buffer);
    return buffer;
}

const char kChip[] = "1120110101102000000000000000000"; /* 31 characters */

TEST(FunSysChip, ChangeStoresTheFirst31CharactersAndTheirCrcScrambled)
{
    // Characters 32 and 33 must have no effect. What is stored is 31 characters plus one CRC byte,
    // 32 in all, and equals the factory text made from kChip alone.
    std::string chip = std::string(kChip) + "99"; /* 33 characters */
    ASSERT_EQ(fun_sys_change_chip_info(chip.c_str()), 0);
    std::string stored = stored_dev_info();
    ASSERT_EQ(stored.size(), 32u);
    EXPECT_EQ(stored, factory_dev_info(kChip)) << "the CRC covers the first 31 characters only";
    char plain[64] = {0};
    // av_shift_decrypt() works in place, so it gets a copy in a zeroed buffer. Place 31 then holds
    // the CRC, which is why only the first 31 characters are compared.
    memcpy(plain, stored.data(), stored.size());
    av_shift_decrypt(plain);
    EXPECT_EQ(std::string(plain, 31), kChip);
    EXPECT_EQ(fun_sys_update_chip_info(), 0) << "the stored text reads back";
}

TEST(FunSysChip, ShortTextsAreRefusedAndNothingIsStored)
{
    // The last text has 30 characters, one fewer than needed, and marks the boundary. Null is
    // tested outside the loop because the failure message calls strlen().
    const char* refused[] = {"", "123", "112011010110200000000000000000" /* 30 */};
    for (const char* chip : refused) EXPECT_EQ(fun_sys_change_chip_info(chip), -1) << strlen(chip);
    EXPECT_EQ(fun_sys_change_chip_info(nullptr), -1);
    EXPECT_EQ(stored_dev_info(), "");
}

TEST(FunSysChip, TextWhoseCrcIsZeroIsRefusedInsteadOfBeingStoredCut)
{
    /* Find a 31-character text whose CRC-8 is 0: its NUL would end the stored text after 31 characters. */
    char text[32] = {0};
    memcpy(text, kChip, 31);
    bool found = false;
    // Only the last two characters vary, each over the 75 codes from '0' to 'z', which gives up to
    // 5625 tries for a CRC with 256 possible values. Both loops stop on found, so text still holds
    // the hit afterwards.
    for (int a = '0'; a <= 'z' && !found; a++) {
        for (int b = '0'; b <= 'z' && !found; b++) {
            text[29] = (char)a;
            text[30] = (char)b;
            found = av_crc8((const uint8_t*)text, 31) == 0;
        }
    }
    // Without a hit, text would hold just the last try and the refusal below would prove nothing.
    ASSERT_TRUE(found);
    EXPECT_EQ(fun_sys_change_chip_info(text), -1);
    EXPECT_EQ(stored_dev_info(), "");
}

TEST(FunSysChip, MissingOrDamagedDeviceInformationIsRefused)
{
    struct Case {
        std::string value;
        int expected;
        const char* why;
    };
    // The stored text must have exactly 32 characters with a matching CRC. One character fewer,
    // one more, or a CRC that is off by 1 is each enough for -1.
    const Case cases[] = {
        {factory_dev_info(kChip), 0, "factory text"},
        {factory_dev_info(kChip).substr(0, 31), -1, "31 characters"},
        {factory_dev_info(kChip) + "A", -1, "33 characters"},
        {factory_dev_info(kChip, 1), -1, "CRC does not match"},
        {"", -1, "missing"},
    };
    for (const Case& c : cases) {
        if (c.value.empty()) {
            // Clears the text left by the case before. The variable is read anew on each call, so
            // a good text seen earlier must not help a later case.
            fw_set_env("dev_info", "");
        } else {
            ASSERT_EQ(fw_set_env("dev_info", c.value.c_str()), 0) << c.why;
        }
        EXPECT_EQ(fun_sys_update_chip_info(), c.expected) << c.why;
    }
}

/* ---- Time zone -------------------------------------------------------------------------------------- */

const char kFixtureDb[] = "/tmp/zonedb";

// Gives each test a small zone database with known rows, so the lookups do not depend on the rows
// of the device's own database.
class FunSysZone : public ::testing::Test {
protected:
    void SetUp() override
    {
        HSQLITE db = nullptr;
        ASSERT_EQ(sql_open(kFixtureDb, &db), 0);
        // CREATE TABLE fails when the table is already there, so each test needs a /tmp without
        // the database of the test before. The last row names a path of 35 characters for the
        // buffer size test.
        ASSERT_EQ(sql_excute(db,
                             "CREATE TABLE zonemap(timezone TEXT, name TEXT, zonefile TEXT);"
                             "INSERT INTO zonemap VALUES('UTC-08:00','Asia/Shanghai','/usr/share/zoneinfo/Asia/Shanghai');"
                             "INSERT INTO zonemap VALUES('UTC+05:00','America/New_York','/usr/share/zoneinfo/America/New_York');"
                             "INSERT INTO zonemap VALUES('UTC5','USA','/usr/share/zoneinfo/America/New_York');"
                             "INSERT INTO zonemap VALUES('UTC-1','GER','/a/very/long/path/that/does/not/fit');"),
                  0);
        sql_close(db);
    }
};

TEST_F(FunSysZone, TranslationTable)
{
    struct Case {
        const char* timeZone;
        const char* name;
        const char* expected; /* null: -1 */
    };
    // Label and name have to match in the same row. 'UTC+08:00' with 'Asia/Shanghai' fails
    // although the name is there, because its row has the label 'UTC-08:00'. Upper and lower case
    // count as different.
    const Case cases[] = {
        {"UTC-08:00", "Asia/Shanghai", "/usr/share/zoneinfo/Asia/Shanghai"},
        {"UTC+05:00", "America/New_York", "/usr/share/zoneinfo/America/New_York"},
        {"UTC5", "USA", "/usr/share/zoneinfo/America/New_York"},
        {"UTC+08:00", "Asia/Shanghai", nullptr},     /* both texts must match */
        {"UTC-08:00", "asia/shanghai", nullptr},     /* exactly */
        {"UTC-08:00", "x' OR '1'='1", nullptr},      /* values are bound, not spliced into the statement */
        {"", "", nullptr},
    };
    for (const Case& c : cases) {
        char file[128] = "untouched";
        int ret = sys_translate_timezone_db(kFixtureDb, c.timeZone, c.name, file, sizeof file);
        if (c.expected) {
            EXPECT_EQ(ret, 0) << c.timeZone << "|" << c.name;
            EXPECT_STREQ(file, c.expected);
        } else {
            EXPECT_EQ(ret, -1) << c.timeZone << "|" << c.name;
        }
    }
}

// The same row is asked for twice and only the buffer size differs. The path needs 36 bytes with
// its NUL, so 16 bytes give -1 instead of a cut path, and 128 bytes give 0. The file named does
// not exist, so the lookup does not check for it.
TEST_F(FunSysZone, ZoneFileThatDoesNotFitTheBufferIsRefused)
{
    char file[16];
    EXPECT_EQ(sys_translate_timezone_db(kFixtureDb, "UTC-1", "GER", file, sizeof file), -1);
    char big[128];
    EXPECT_EQ(sys_translate_timezone_db(kFixtureDb, "UTC-1", "GER", big, sizeof big), 0);
}

TEST_F(FunSysZone, MissingOrDamagedDatabaseFailsAndIsNotCreated)
{
    char file[128];
    EXPECT_EQ(sys_translate_timezone_db("/tmp/nozonedb", "UTC5", "USA", file, sizeof file), -1);
    // sql_open() creates a missing file, which SetUp() relies on, so the lookup has to keep that
    // from happening for a wrong path.
    EXPECT_NE(access("/tmp/nozonedb", F_OK), 0) << "a lookup must not create the database";
    // This file exists and can be read but holds plain text, so the failure must come from its
    // content.
    FILE* f = fopen("/tmp/notadb", "w");
    fputs("not a database\n", f);
    fclose(f);
    EXPECT_EQ(sys_translate_timezone_db("/tmp/notadb", "UTC5", "USA", file, sizeof file), -1);
}

TEST_F(FunSysZone, WithDaylightSavingOffTheLabelIsNotTranslated)
{
    char file[128] = "untouched";
    // The check secures the condition of the test. The device's database has a row for this label
    // and name, so the -1 that follows comes from the daylight saving setting, not from a failed
    // lookup. The caller's buffer must stay as it was.
    ASSERT_EQ(fun_ini_get_dst(), 0) << "factory settings have daylight saving off";
    EXPECT_EQ(fun_sys_translate_timezone("UTC-08:00", "Asia/Shanghai", file, sizeof file), -1);
    EXPECT_STREQ(file, "untouched");
}

/* The zone database of the device: every row names a zone file the device has, and the zone file sets the
 * local time as the zone's rules say (daylight saving included). */
TEST(FunSysZoneDb, EveryRowNamesAnExistingZoneFile)
{
    HSQLITE db = nullptr;
    // Comes before sql_open(), which may create a missing file and would then hide that the
    // database is not there.
    ASSERT_EQ(access(SYS_ZONE_DB, R_OK), 0);
    ASSERT_EQ(sql_open(SYS_ZONE_DB, &db), 0);
    HSQLSTMT stmt = nullptr;
    ASSERT_EQ(sql_prepare(db, "SELECT timezone, name, zonefile FROM zonemap", &stmt), 0);
    int rows = 0;
    // The loop ends on any answer other than SQL_ROW, an error included. The minimum row count at
    // the end catches an empty table or a read that stopped early.
    while (sql_stmt_step(stmt) == SQL_ROW) {
        char label[32], name[64], file[128];
        sql_column_text(stmt, 0, label, sizeof label);
        sql_column_text(stmt, 1, name, sizeof name);
        sql_column_text(stmt, 2, file, sizeof file);
        EXPECT_EQ(strncmp(label, "UTC", 3), 0) << label;
        EXPECT_EQ(access(file, R_OK), 0) << label << "|" << name << " -> " << file;
        rows++;
    }
    sql_stmt_free(stmt);
    sql_close(db);
    EXPECT_GE(rows, 10);
}

// The sign in the labels is the reverse of the usual one: UTC-08:00 lies east of Greenwich and
// UTC+05:00 west. Noon UTC in New York is 12 - 5 = 07:00 in January and 08:00 in July, with one
// hour of daylight saving. Berlin gives 13:00 and 14:00. The label itself stays the same all year;
// the zone file supplies the shift.
TEST(FunSysZoneDb, ZoneLabelSetsLocalTimeAsTheDatabaseSays)
{
    struct Case {
        const char* timeZone;
        const char* name;
        uint64_t utc;
        const char* local;
    };
    const uint64_t kJuly = 1719835200;   /* 2024-07-01 12:00:00 UTC */
    const uint64_t kJanuary = 1705320000; /* 2024-01-15 12:00:00 UTC */
    const Case cases[] = {
        {"UTC-08:00", "Asia/Shanghai", kJuly, "20240701200000"},
        {"UTC-8", "CHN", kJanuary, "20240115200000"},
        {"UTC+05:00", "America/New_York", kJuly, "20240701080000"},   /* daylight saving */
        {"UTC+05:00", "America/New_York", kJanuary, "20240115070000"},
        {"UTC-01:00", "Europe/Berlin", kJuly, "20240701140000"},
        {"UTC-01:00", "Europe/Berlin", kJanuary, "20240115130000"},
        {"UTC+00:00", "UTC", kJuly, "20240701120000"},
    };
    for (const Case& c : cases) {
        char file[128];
        ASSERT_EQ(sys_translate_timezone_db(SYS_ZONE_DB, c.timeZone, c.name, file, sizeof file), 0)
            << c.timeZone << "|" << c.name;
        // Changes the zone of the whole process, and each case sets its own before it converts a
        // time. The last zone stays in force after the test.
        ASSERT_EQ(av_set_timezone(file), 0);
        // Fourteen digits and the NUL take 15 bytes.
        char local[16];
        av_time_to_string_local(c.utc, local);
        EXPECT_STREQ(local, c.local) << c.name;
    }
}

/* ---- Interface queries ------------------------------------------------------------------------------ */

TEST(FunSysNetQuery, LoopbackAddressesAndMissingInterfaces)
{
    char ip[32] = {0}, mask[32] = {0};
    // Filled with ones so that the zero address of the loopback interface has to be written by the
    // call and cannot be left over from the start.
    uint8_t mac[6] = {1, 1, 1, 1, 1, 1};
    ASSERT_EQ(fun_sys_get_ip("lo", ip), 0);
    EXPECT_STREQ(ip, "127.0.0.1");
    ASSERT_EQ(fun_sys_get_mask("lo", mask), 0);
    EXPECT_STREQ(mask, "255.0.0.0");
    ASSERT_EQ(fun_sys_get_mac("lo", mac), 0);
    for (uint8_t b : mac) EXPECT_EQ(b, 0);

    // Covers interfaces that are not there, a name of 18 characters, longer than the 15 that Linux
    // allows, and an empty name. All three queries share one buffer, so its unchanged text shows
    // that none of them wrote to it on failure.
    const char* missing[] = {"eth0", "wwan0", "averyverylongname0", ""};
    for (const char* name : missing) {
        char out[32] = "untouched";
        EXPECT_EQ(fun_sys_get_ip(name, out), -1) << name;
        EXPECT_EQ(fun_sys_get_mask(name, out), -1) << name;
        EXPECT_EQ(fun_sys_get_mac(name, (uint8_t*)out), -1) << name;
        EXPECT_STREQ(out, "untouched");
    }
}

// Both calls answer 0 even when there is no address to give, and then leave the buffer alone. A
// caller therefore has to look at the buffer, not just at the result. Whether a name server is set
// depends on the surroundings, so both outcomes are accepted for it.
TEST(FunSysNetQuery, DnsAndGatewayAnswerAnAddressOrNothing)
{
    char dns[32] = "untouched";
    ASSERT_EQ(fun_sys_get_dns(dns), 0);
    EXPECT_TRUE(strcmp(dns, "untouched") == 0 || sys_is_ipv4(dns)) << dns;
    char gateway[32] = "untouched";
    ASSERT_EQ(fun_sys_get_gateway("lo", gateway), 0);
    EXPECT_STREQ(gateway, "untouched") << "the sandbox has no default route";
}

}  // namespace
