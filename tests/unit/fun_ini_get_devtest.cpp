/* The store's life cycle and its readers: section getters before, during and after the store is open, and
 * the keys read from the live file on each use. Runs inside the device sandbox with the factory files. */
#include <gtest/gtest.h>

#include <string.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "fun_ini_internal.h"

namespace {

// The unnamed namespace keeps this helper local, so a function of the same name in another test
// source does not clash when they are linked together.
void write_text(const char* path, const std::string& text)
{
    std::ofstream f(path, std::ios::binary | std::ios::trunc);
    f << text;
}

struct FileKey {
    const char* key;
    int (*read)(void);
    // What the reader answers when the live file lacks the key, and also while the store is
    // closed.
    int def;
};

const FileKey kFileKeys[] = {
    {"others:web_timeout", fun_ini_get_web_timeout, 300},
    {"others:wake_interval", fun_ini_get_wake_interval, 60},
    {"others:push_interval", fun_ini_get_push_interval, 60},
    {"others:radar_enable", fun_ini_get_radar_enable, 1},
    {"others:push_enable", fun_ini_get_push_enable, 1},
    {"others:capture_timeout", fun_ini_get_capture_timeout, 3},
    {"others:detect_timeout", fun_ini_get_detect_timeout, 3},
    {"others:curl_debug", fun_ini_get_curl_debug, 0},
    {"others:log_level", fun_ini_get_log_level, 3},
    {"others:radar_debug", fun_ini_get_radar_debug, 1},
    {"others:sd_recover", fun_ini_is_storage_recover, 0},
    {"capture:num", fun_ini_get_capture_num, 1},
    {"capture:intervalMs", fun_ini_get_capture_interval_ms, 300},
    {"cellular:apn_update", fun_ini_is_apn_update, 0},
};

// Relies on a closed store at the beginning, so a test that runs before it in the same process has
// to close the store behind it.
TEST(StoreLifeCycle, GettersAnswerOnlyWhileTheStoreIsOpen)
{
    ImageInfo image;
    EXPECT_EQ(fun_ini_get_image(&image), -1) << "not open yet";
    EXPECT_EQ(fun_ini_deinit(), -1);

    ASSERT_EQ(fun_ini_init(), 0);
    EXPECT_EQ(fun_ini_init(), -1) << "a second start changes nothing";
    // With the store open, a null target gives -3, distinct from the -1 of a closed store.
    EXPECT_EQ(fun_ini_get_image(nullptr), -3);
    // Cleared so that the values checked next can have come just from the getter.
    memset(&image, 0, sizeof(image));
    EXPECT_EQ(fun_ini_get_image(&image), 0);
    EXPECT_EQ(image.brightness, 50);
    EXPECT_EQ(image.maxShutter, 60u);

    UserInfo user;
    SysInfo sys;
    SecurityInfo security;
    DateTimeInfo time;
    CellularStatus status;
    MqttInfo mqtt;
    DaySection days;
    EXPECT_EQ(fun_ini_get_user(&user), 0);
    EXPECT_STREQ(user.name, "admin");
    EXPECT_EQ(fun_ini_get_sys(&sys), 0);
    EXPECT_STREQ(sys.software, "C_21.1.0.8-r6");
    EXPECT_STREQ(fun_ini_get_sys_software(), "C_21.1.0.8-r6");
    EXPECT_EQ(fun_ini_get_security(&security), 0);
    EXPECT_EQ(security.sshPort, 6022u);
    EXPECT_EQ(fun_ini_get_date_time(&time), 0);
    EXPECT_STREQ(time.timezone, fun_ini_get_time_zone());
    EXPECT_EQ(fun_ini_get_cellular_status(&status), 0);
    EXPECT_STREQ(status.connectStatus, "Disconnect");
    EXPECT_EQ(fun_ini_get_mqtt(&mqtt), 0);
    EXPECT_STREQ(mqtt.snapshotTopic, "Pelorwatch/Snapshot");
    EXPECT_EQ(fun_ini_get_day_section(&days), 0);
    EXPECT_EQ(days.time[11].hourStop, 17);
    EXPECT_EQ(fun_ini_is_remote_wake(), 1);
    EXPECT_EQ(fun_ini_is_call_wake(), 1);
    EXPECT_EQ(g_systemConf.demotionLimit, 1u) << "the downgrade limit is on at every start-up";

    ASSERT_EQ(fun_ini_deinit(), 0);
    EXPECT_EQ(fun_ini_get_user(&user), -1) << "closed again";
    // A section getter can report the closed store with -1, but a one-value reader has just its
    // return value and falls back to its default.
    EXPECT_EQ(fun_ini_get_wake_interval(), 60) << "a closed store answers the default";
}

TEST(StoreLifeCycle, KeysOfTheFileAreReadOnEachUseWithTheirDefaults)
{
    // The header and footer are present, but the sections hold none of the keys in the table.
    write_text(INI_LIVE_FILE, "[header]\ncode=11223344\nversion=2\n[others]\n[capture]\n[cellular]\n"
                              "[footer]\ncode=44332211\n");
    // Emptied so that the missing keys cannot be filled in from the factory defaults; the answers
    // must come from the readers themselves.
    write_text(INI_DEFAULT_FILE, "");
    ASSERT_EQ(fun_ini_init(), 0);
    for (const FileKey& k : kFileKeys) EXPECT_EQ(k.read(), k.def) << k.key << " absent";
    int value = 7;
    // Goes through the store's handle and not its writers, so a reader that kept its own copy
    // would miss the change. The values run from 7 to 20 in table order, so a reader tied to the
    // wrong key shows up.
    for (const FileKey& k : kFileKeys) ASSERT_EQ(qz_ini_setint(g_configHandle, k.key, value++), 0) << k.key;
    value = 7;
    // Values come back as stored, switches included: others:radar_enable answers 10, not 1.
    for (const FileKey& k : kFileKeys) EXPECT_EQ(k.read(), value++) << k.key << " after a change of the file";
    fun_ini_deinit();
}

TEST(StoreLifeCycle, ReadersAndWritersWithoutTheLockRaceTheStoreClosingAndOpeningSafely)
{
    ASSERT_EQ(fun_ini_init(), 0);
    // Stored before the threads start, so that each later opening loads a text of 32 characters
    // for the readers to find.
    ASSERT_EQ(fun_ini_set_dev_info("0123456789abcdef0123456789abcdef"), 0);
    ASSERT_EQ(fun_ini_deinit(), 0);

    std::atomic<bool> stop{false};
    std::atomic<long> texts{0};
    // Results are mostly ignored, because the store may be closed at any moment. What matters is
    // that the calls neither crash nor hand out unreadable memory.
    auto reader = [&] {
        while (!stop) {
            (void)fun_ini_get_web_timeout();
            (void)fun_ini_is_storage_recover();
            // Null while the store is closed, hence the check before the length is taken.
            const char* info = fun_ini_get_dev_info();
            /* A text handed out stays readable whatever the store does meanwhile. */
            if (info && strlen(info) == 32) texts++;
            char schedule[64];
            fun_ini_get_trigger_schedule_str(schedule, sizeof schedule);
            (void)fun_ini_get_modem_version_detail();
            UserInfo user;
            fun_ini_get_user(&user);
        }
    };
    auto writer = [&] {
        // Changing values keep the live file being rewritten while the main thread closes and
        // opens the store. Writes that meet a closed store may fail, so their results are not
        // checked.
        for (int i = 0; !stop; i++) {
            fun_ini_set_web_timeout(300 + i % 7);
            fun_ini_set_net_fail_count(i % 3);
            fun_ini_set_mqtt_timeout((uint32_t)i);
        }
    };
    std::vector<std::thread> threads;
    threads.emplace_back(reader);
    threads.emplace_back(reader);
    threads.emplace_back(writer);
    // Just this thread opens and closes the store, so both calls must succeed in each of the 25
    // cycles. The pause of 5 ms gives the other threads time to meet an open store.
    for (int cycle = 0; cycle < 25; cycle++) {
        ASSERT_EQ(fun_ini_init(), 0) << "cycle " << cycle;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        ASSERT_EQ(fun_ini_deinit(), 0) << "cycle " << cycle;
    }
    stop = true;
    // The threads must have ended before the last checks, or the writer could still be changing
    // the file.
    for (std::thread& t : threads) t.join();
    // Guards against an empty success: without one complete text read, the race was not exercised.
    EXPECT_GT(texts.load(), 0) << "the readers never saw the store open";
    ASSERT_EQ(fun_ini_init(), 0);
    // No thread writes this key, so it must come back exactly as it was stored before the race.
    EXPECT_STREQ(fun_ini_get_dev_info(), "0123456789abcdef0123456789abcdef");
    int header = qz_ini_getint(g_configHandle, "header:code", 0);
    EXPECT_EQ(header, INI_HEADER_CODE) << "the live file stayed sound";
    fun_ini_deinit();
}

}  // namespace
