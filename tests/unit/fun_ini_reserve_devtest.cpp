/* Options kept over a factory reset: what the reserve file holds for each choice, the copy back into a fresh
 * live file, and the kept bits. Runs inside the device sandbox (/config). */
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <string>

#include "fun_ini_internal.h"
#include "fun_sys.h"

namespace {

// The live configuration the options are taken from, and the file that carries them over the
// reset.
const char LIVE[] = "/config/sys.conf";
const char RESERVE[] = "/config/reserve.conf";

// The values differ from the load's defaults where it matters, such as mtu 1400 instead of 1500
// and remote_wake 0 instead of 1, so a default cannot pass for a copy. The password contains # and
// ;, which must survive the copying. redial and traffic are in the section but do not belong to
// the kept keys.
const char kLiveText[] =
    "[header]\ncode=11223344\nversion=2\n"
    "[user]\nname=operator\npassword=p#ss;word\nlevel=2\n"
    "[cellular]\nenable=1\napn=internet.example\nuser_name=cell user\npassword=cellpw\npin_code=1234\n"
    "access_num=*99#\nauth_type=2\nnetwork_type=3\nmtu=1400\nbill_day=15\nremote_wake=0\ncall_wake=0\n"
    "ping_enable=0\nping_addr=1.1.1.1\nredial=1\ntraffic=77\n"
    "[footer]\ncode=44332211\n";

/* The cellular group: key and its value in kLiveText. */
const std::pair<const char*, const char*> kCellular[] = {
    {"cellular:enable", "1"},      {"cellular:apn", "internet.example"}, {"cellular:user_name", "cell user"},
    {"cellular:password", "cellpw"}, {"cellular:pin_code", "1234"},     {"cellular:access_num", "*99#"},
    {"cellular:auth_type", "2"},   {"cellular:network_type", "3"},       {"cellular:mtu", "1400"},
    {"cellular:bill_day", "15"},   {"cellular:remote_wake", "0"},        {"cellular:call_wake", "0"},
    {"cellular:ping_enable", "0"}, {"cellular:ping_addr", "1.1.1.1"},
};
// The user group with its values in kLiveText.
const std::pair<const char*, const char*> kUser[] = {
    {"user:name", "operator"}, {"user:password", "p#ss;word"}, {"user:level", "2"}};

void write_text(const char* path, const std::string& text)
{
    std::ofstream f(path, std::ios::binary | std::ios::trunc);
    f << text;
}

// A missing key gives "(absent)", so tests can tell it from a key that is present with an empty
// value. The text is copied before the handle closes, so nothing depends on the library's pointer
// afterwards.
std::string value_of(const char* path, const char* key)
{
    INI_HANDLE h = qz_ini_open(path);
    const char* v = qz_ini_getstr(h, key);
    std::string out = v ? v : "(absent)";
    qz_ini_close(h);
    return out;
}

// The reserve functions take no handle, so the fixture publishes the open live file in
// g_configHandle. Each test starts with the same live text and without a reserve file.
class Reserve : public ::testing::Test {
protected:
    void SetUp() override
    {
        static bool once = false;
        if (!once) qz_ini_init(RESET_NONE);
        once = true;
        write_text(LIVE, kLiveText);
        unlink(RESERVE);
        g_configHandle = qz_ini_open(LIVE);
        ASSERT_NE(g_configHandle.load(), nullptr);
    }
    // The exchange clears the global before the close, so it is not left holding a closed handle.
    void TearDown() override { qz_ini_close(g_configHandle.exchange(nullptr)); }
};

TEST_F(Reserve, TheChoiceDecidesTheGroupsAndBits)
{
    struct Case {
        int keepUser, keepCellular;
        const char* bits;
    };
    // Bit 1 stands for the user group and bit 2 for the cellular group. 5 and 9 show that a
    // nonzero choice counts as yes: the result is 1 + 2 = 3, not a mix of the given numbers.
    const Case cases[] = {{0, 1, "2"}, {1, 0, "1"}, {5, 9, "3"}};
    for (const Case& c : cases) {
        SCOPED_TRACE("keepUser " + std::to_string(c.keepUser) + " keepCellular " + std::to_string(c.keepCellular));
        ReserveOptions options = {c.keepUser, c.keepCellular};
        EXPECT_EQ(fun_ini_check_reserve(&options), 1);
        // The reserve file is not removed between cases. The second case expects the cellular keys
        // to be absent, so the export must not leave entries of the first one behind.
        ASSERT_EQ(fun_ini_export_reserve(&options), 0);
        EXPECT_EQ(value_of(RESERVE, "others:reserve_options"), c.bits);
        for (const auto& kv : kCellular)
            EXPECT_EQ(value_of(RESERVE, kv.first), c.keepCellular ? kv.second : "(absent)") << kv.first;
        for (const auto& kv : kUser)
            EXPECT_EQ(value_of(RESERVE, kv.first), c.keepUser ? kv.second : "(absent)") << kv.first;
        EXPECT_EQ(value_of(RESERVE, "cellular:redial"), "(absent)") << "only the listed keys are kept";
        EXPECT_EQ(value_of(RESERVE, "cellular:traffic"), "(absent)");
    }
}

TEST_F(Reserve, KeepingNothingRemovesAnOldFileAndWritesNone)
{
    // Left over from an earlier reset. If it stayed, the next import would bring back options that
    // were not chosen this time.
    write_text(RESERVE, "[others]\nreserve_options=3\n");
    ReserveOptions none = {0, 0};
    EXPECT_EQ(fun_ini_check_reserve(&none), 0);
    EXPECT_EQ(fun_ini_export_reserve(&none), 0);
    EXPECT_NE(access(RESERVE, F_OK), 0);
    EXPECT_EQ(fun_ini_export_reserve(nullptr), -3);
    EXPECT_EQ(fun_ini_check_reserve(nullptr), 0);
}

TEST_F(Reserve, ImportCopiesTheKeptGroupsIntoAFreshFile)
{
    ReserveOptions cellularOnly = {0, 1};
    ASSERT_EQ(fun_ini_export_reserve(&cellularOnly), 0);
    /* The restart: a fresh factory copy becomes the live file. */
    qz_ini_close(g_configHandle.exchange(nullptr));
    // Differs from the kept values and lacks several kept keys, such as pin_code, so the import
    // has to add keys as well as overwrite them. redial is 0 here but was 1 before, which shows
    // whether it was wrongly carried over.
    write_text(LIVE, "[header]\ncode=11223344\n[user]\nname=admin\npassword=\nlevel=0\n"
                     "[cellular]\nenable=0\napn=\nmtu=1500\nredial=0\n[footer]\ncode=44332211\n");
    // The import writes to the live file through this handle, so it has to refer to the fresh
    // copy.
    g_configHandle = qz_ini_open(LIVE);
    ASSERT_EQ(fun_ini_import_reserve(), 0);
    for (const auto& kv : kCellular) EXPECT_EQ(value_of(LIVE, kv.first), kv.second) << kv.first;
    EXPECT_EQ(value_of(LIVE, "user:name"), "admin") << "the user was not kept";
    EXPECT_EQ(value_of(LIVE, "user:password"), "");
    EXPECT_EQ(value_of(LIVE, "cellular:redial"), "0");
    EXPECT_EQ(value_of(LIVE, "footer:code"), "44332211");

    // Cleared first, so the bits checked below must come from this call. Its return value is just
    // a status; the bits go into the global record.
    g_systemConf.reserveOptions = 0;
    EXPECT_EQ(fun_ini_get_reserve_options(), 0);
    EXPECT_EQ(g_systemConf.reserveOptions, KEEP_CELLULAR);
}

// A missing reserve file is the normal case without a reset and counts as success: both calls
// return 0 and the live file is untouched.
TEST_F(Reserve, NoReserveFileImportsNothingAndReadsNoBits)
{
    g_systemConf.reserveOptions = 0;
    EXPECT_EQ(fun_ini_import_reserve(), 0);
    EXPECT_EQ(fun_ini_get_reserve_options(), 0);
    EXPECT_EQ(g_systemConf.reserveOptions, 0);
    EXPECT_EQ(value_of(LIVE, "user:name"), "operator");
}

TEST_F(Reserve, AReserveFileThatCannotBeOpenedIsReported)
{
    // A directory at this path exists but cannot be opened as a file, which separates an open
    // failure, -1, from a missing file, 0.
    ASSERT_EQ(mkdir(RESERVE, 0755), 0);
    EXPECT_EQ(fun_ini_import_reserve(), -1);
    EXPECT_EQ(fun_ini_get_reserve_options(), -1);
    // SetUp uses unlink, which does not remove a directory, so the test has to clear it away
    // itself.
    rmdir(RESERVE);
}

TEST_F(Reserve, AnUpgradeWithResetWritesTheKeptOptionsBeforeItsMarker)
{
    /* The burn at shutdown, killed while the kept options are written: a marker must never stand without
     * them, or the next start resets the user and the cellular settings away. */
    const char* marker = "/config/ResetFlag";
    unlink(marker);
    write_text("/tmp/KXImage", "firmware image");
    // Slows the export down so that the kill can land in the middle of it. It is removed again
    // before the second run.
    write_text("/sim/slow", std::string(RESERVE) + " 300\n");
    // The burn runs in a child process, so it can be killed at an arbitrary point while the test
    // goes on to inspect the files.
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        fun_sys_upgrade_reset(1);
        fun_sys_upgrade_ready();
        fun_sys_check_upgrade();
        // Leaves without running the exit handlers and test teardown inherited from the parent.
        _exit(0);
    }
    // The file's appearance marks the start of the export; the loop waits about five seconds at
    // most.
    for (int i = 0; i < 500 && access(RESERVE, F_OK) != 0; i++) usleep(10000);
    usleep(400000); /* a key or two in */
    kill(child, SIGKILL);
    int status = 0;
    waitpid(child, &status, 0);
    unlink("/sim/slow");
    // If the child had ended by itself, the export would be complete and the checks below would
    // say nothing about an interruption.
    ASSERT_TRUE(WIFSIGNALED(status)) << "the burn ended before it could be killed";
    ASSERT_EQ(access(RESERVE, F_OK), 0) << "killed before the options were written";
    EXPECT_NE(access(marker, F_OK), 0) << "the reset marker stands while the kept options are incomplete";
    // The bits were not yet written when the child was killed, so their presence in the finished
    // run below goes together with a complete set of keys.
    EXPECT_EQ(value_of(RESERVE, "others:reserve_options"), "(absent)");

    /* Not killed: both are there, the options complete. */
    unlink(RESERVE);
    fun_sys_upgrade_reset(1);
    fun_sys_upgrade_ready();
    fun_sys_check_upgrade();
    EXPECT_EQ(access(marker, F_OK), 0);
    EXPECT_EQ(value_of(RESERVE, "others:reserve_options"), "3");
    for (const auto& kv : kCellular) EXPECT_EQ(value_of(RESERVE, kv.first), kv.second) << kv.first;
    unlink(marker);
    // Both flags live in /config and would otherwise remain for the tests that follow.
    unlink("/config/RebootFlag");
}

}  // namespace
