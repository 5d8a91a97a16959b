// Detection engine, manager: start-up against the host IPU and its failure matrix (each fault with its
// message and -1, nothing released twice, nothing left), tear-down in every state, the channel operations,
// the debug switches from the environment, the INI key reader and the frame dump.
#include "iav_engine_fixture.h"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <functional>

using namespace engine_test;

namespace {

// Runs the manager against a simulated IPU and compares what it printed, which MI_IPU calls the
// simulator logged and how often the device callbacks ran. captured() collects the two streams of
// a call, count_of() tells a message printed once from one printed twice, and the StartFault table
// feeds one loop that breaks start-up at a different point per case. The tests work on the
// fixture's manager, so a test that calls deInitManager itself clears the pointer afterwards;
// deInitManager returns 0 for null. The simulator's log grows from call to call, so it is cleared
// before the tear-down calls are compared.
struct Output {
    std::string out, err;
};

// GoogleTest allows one capture per stream at a time, so fn must not call captured() itself. An
// ASSERT inside fn leaves just fn and not the test; return values travel out through variables
// that fn captures by reference.
Output captured(const std::function<void()>& fn)
{
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    fn();
    Output o;
    o.out = testing::internal::GetCapturedStdout();
    o.err = testing::internal::GetCapturedStderr();
    return o;
}

// The search resumes one character after the last match, so overlapping matches count too: "aa" in
// "aaa" gives 2.
int count_of(const std::string& text, const std::string& part)
{
    int n = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) n++;
    return n;
}

// The log holds arguments as well as names, so a changed limit or path fails here just like a
// changed order. The model's static information is read before the device exists, and the tensor
// descriptions after the channel has been created.
TEST_F(Engine, StartsTheModelOnTheIpuInOrderAndTearsItDownInReverse)
{
    AlarmInfo_t info = info_for();
    Output o = captured([&] { start(info); });
    EXPECT_NE(o.out.find("use default ipu_firmware.bin\n"), std::string::npos);
    EXPECT_EQ(calls().firmware, kDefaultFirmware);
    std::vector<std::string> log = mi_ipu_sim_log();
    // Stops the test here if the count is off, because the lines below index the four entries
    // directly.
    ASSERT_EQ(log.size(), 4u);
    EXPECT_EQ(log[0], "MI_IPU_GetOfflineModeStaticInfo model=/tmp/model.img");
    EXPECT_EQ(log[1], "MI_IPU_CreateDevice max=262144 yuvW=16 yuvH=2 xrgbW=16 fw=/config/dla/ipu_firmware.bin");
    EXPECT_EQ(log[2], "MI_IPU_CreateCHN chn=0 subnet=0 out=1 in=0 model=/tmp/model.img");
    EXPECT_EQ(log[3], "MI_IPU_GetInOutTensorDesc chn=0");
    // The input size and format become readable through the manager once start-up has succeeded;
    // after a failed start the width reads 0, as the fault table checks.
    InputAttr_t attr = getInputAttr(manager);
    EXPECT_EQ(attr.width, 640u);
    EXPECT_EQ(attr.height, 352u);
    EXPECT_EQ(attr.format, MI_IPU_FORMAT_NV12);

    // Without this the four start-up calls would still be in the list compared after tear-down.
    mi_ipu_sim_clear_log();
    EXPECT_EQ(deInitManager(manager), 0);
    manager = nullptr;
    // The channel goes before the device it was created on. The device callback is counted apart
    // from the log, by calls().destroy.
    EXPECT_EQ(call_names(), (std::vector<std::string>{"MI_IPU_DestroyCHN", "MI_IPU_DestroyDevice"}));
    EXPECT_EQ(calls().destroy, 1);
}

/* One fault of the start-up: what it changes, what it prints, what the callbacks saw. */
struct StartFault {
    const char* what;
    // Runs after the settings are filled in and just before startAlarm. It may alter the settings,
    // the model or firmware file, or the simulator's next result.
    std::function<void(AlarmInfo_t*)> arrange;
    const char* out; /* on stdout, or null */
    const char* err; /* on stderr, or null */
    // Expected callback counts. A device callback that fails counts as a create with nothing to
    // destroy (1, 0); a later failure must give the device back (1, 1).
    int creates, destroys;
};

// The cases follow the order of start-up, so the expected counts move from 0, 0 through 1, 0 to 1,
// 1. Tear-down after the failed start must leave the destroy count where it was.
TEST_F(Engine, EachStartFaultFailsWithItsMessageAndLeavesNothing)
{
    const StartFault cases[] = {
        {"alarm callback missing", [](AlarmInfo_t* i) { i->alarm_callback = nullptr; },
         "please set callback function\n", nullptr, 0, 0},
        {"every callback missing",
         [](AlarmInfo_t* i) {
             // Three callbacks are missing at once, yet the message is expected a single time, so
             // validation stops at the first one it finds.
             i->alarm_callback = nullptr;
             i->create_device_callback = nullptr;
             i->destory_device_callback = nullptr;
         },
         "please set callback function\n", nullptr, 0, 0},
        {"destroy callback missing", [](AlarmInfo_t* i) { i->destory_device_callback = nullptr; },
         "please set callback function\n", nullptr, 0, 0},
        {"no model path", [](AlarmInfo_t* i) { i->Model[0] = '\0'; }, "model path invalid\n", nullptr, 0, 0},
        {"model file missing", [](AlarmInfo_t* i) { snprintf(i->Model, sizeof i->Model, "/tmp/none.img"); },
         "get model variable buffer size failed!\n", nullptr, 0, 0},
        {"model file garbled", [](AlarmInfo_t*) { write_file(kModelPath, "ipu-model 1\nnonsense\n"); },
         "get model variable buffer size failed!\n", nullptr, 0, 0},
        {"device callback fails", [](AlarmInfo_t*) { calls().failCreate = true; }, nullptr,
         "create ipu device failed!\n", 1, 0},
        {"firmware missing", [](AlarmInfo_t*) { unlink(kDefaultFirmware); }, nullptr, "create ipu device failed!\n",
         1, 0},
        {"channel creation fails", [](AlarmInfo_t*) { mi_ipu_sim_fail("MI_IPU_CreateCHN", 1, MI_ERR_FAILED); },
         nullptr, "create detect ipu channel failed!\n", 1, 1},
        {"tensor descriptions unreadable",
         [](AlarmInfo_t*) { mi_ipu_sim_fail("MI_IPU_GetInOutTensorDesc", 1, MI_ERR_FAILED); }, nullptr,
         "get model tensor description failed!\n", 1, 1},
        {"a model of two outputs", [](AlarmInfo_t*) { write_file(kModelPath, model_text("fp32", 9, "zeros", "1", 2)); },
         nullptr, "get model tensor description failed!\n", 1, 1},
        {"outputs of different record sizes",
         [](AlarmInfo_t*) {
             std::string t = model_text();
             // Changes just the first match, so one output has another record size than the rest.
             // Both strings are 8 characters long. If the text were not found, replace would throw
             // std::out_of_range and the case could not run on an unchanged model.
             t.replace(t.find(" 9 1 317"), 8, " 7 1 317");
             write_file(kModelPath, t);
         },
         nullptr, "get model tensor description failed!\n", 1, 1},
        {"a model without classes", [](AlarmInfo_t*) { write_file(kModelPath, model_text("fp32", 5, "zeros")); },
         nullptr, "get model tensor description failed!\n", 1, 1},
    };
    for (const StartFault& c : cases) {
        fresh();
        AlarmInfo_t info = info_for();
        // Has to follow info_for(), since several cases blank a field that must be filled in
        // first.
        c.arrange(&info);
        int ret = 0;
        Output o = captured([&] { ret = startAlarm(manager, &info); });
        EXPECT_EQ(ret, -1) << c.what;
        if (c.out) {
            EXPECT_EQ(count_of(o.out, c.out), 1) << c.what << ": stdout was: " << o.out;
        }
        if (c.err) {
            EXPECT_EQ(count_of(o.err, c.err), 1) << c.what << ": stderr was: " << o.err;
        }
        // True for the four cases that fail on the settings themselves; these print "initial
        // failed!" as well. The two model file cases also report on stdout but come after
        // validation, and the stderr cases have a null out, so both groups give false.
        bool validation = c.out && std::string(c.out) != "get model variable buffer size failed!\n";
        EXPECT_EQ(o.out.find("initial failed!") != std::string::npos, validation) << c.what;
        EXPECT_EQ(calls().create, c.creates) << c.what;
        EXPECT_EQ(calls().destroy, c.destroys) << c.what;
        EXPECT_EQ(getInputAttr(manager).width, 0u) << c.what;
        EXPECT_EQ(deInitManager(manager), 0) << c.what;
        manager = nullptr;
        // Compared a second time, now after deInitManager: a device already released by the failed
        // start must not be released again.
        EXPECT_EQ(calls().destroy, c.destroys) << c.what << ": tear-down released again";
        expect_nothing_left(c.what);
    }
}

// Two messages are expected: one from initAlarm about the null settings and one from the start
// that called it. The empty log shows that it gave up before any IPU call.
TEST_F(Engine, StartWithoutSettingsNamesItself)
{
    Output o = captured([&] { EXPECT_EQ(startAlarm(manager, nullptr), -1); });
    EXPECT_NE(o.out.find("[initAlarm 856] param invaild\n"), std::string::npos) << o.out;
    EXPECT_NE(o.out.find("initial failed!\n"), std::string::npos);
    EXPECT_TRUE(mi_ipu_sim_log().empty());
}

TEST_F(Engine, TearDownOfAManagerNeverStartedCallsNothing)
{
    EXPECT_EQ(deInitManager(nullptr), 0);
    Box_t r{};
    // Puts an alarm channel in the manager's list, so the tear-down is not of an empty manager.
    // Such a channel has no IPU channel behind it until a start succeeds.
    ASSERT_EQ(addAlarmChn(manager, 1, &r, 1), 1);
    EXPECT_EQ(deInitManager(manager), 0);
    manager = nullptr;
    EXPECT_TRUE(mi_ipu_sim_log().empty()) << "no channel to destroy";
    EXPECT_EQ(calls().destroy, 0) << "no device, and no callback given";
}

TEST_F(Engine, ASecondStartIsRefusedAndLeaksNothing)
{
    start(info_for());
    AlarmInfo_t info = info_for();
    Output o = captured([&] { EXPECT_EQ(startAlarm(manager, &info), -1); });
    EXPECT_NE(o.out.find("alarm already started"), std::string::npos);
    // Still 1 from the first start: the refusal comes before the device callback is called again.
    EXPECT_EQ(calls().create, 1);
}

TEST_F(Engine, PathsAreCutTo127Characters)
{
    AlarmInfo_t info = info_for();
    std::string fw(200, 'f');
    // memcpy reads as many bytes as the field holds, so the 200-character source must not be
    // shorter than the field. The model path is built to 200 characters as well, 5 + 195.
    memcpy(info.ipu_firmware_path, fw.data(), sizeof info.ipu_firmware_path); /* no terminator at all */
    std::string model = "/tmp/" + std::string(195, 'm');
    memcpy(info.Model, model.data(), sizeof info.Model);
    // The start fails because no model file has the shortened name. The settings kept in the
    // manager can still be read after that.
    EXPECT_EQ(startAlarm(manager, &info), -1);
    EXPECT_EQ(std::string(m()->info.ipu_firmware_path), fw.substr(0, 127));
    EXPECT_EQ(std::string(m()->info.Model), model.substr(0, 127));
    EXPECT_EQ(mi_ipu_sim_log().at(0), "MI_IPU_GetOfflineModeStaticInfo model=" + model.substr(0, 127) + " failed 0xa0000005");
}

TEST_F(Engine, DebugSwitchesComeFromTheEnvironment)
{
    AlarmInfo_t info = info_for();
    // Calls initAlarm without a start, which is enough to read the switches. Variables that are
    // not set are given the value "0".
    ASSERT_EQ(initAlarm(manager, &info), 0);
    EXPECT_EQ(pf, 0);
    for (const char* v : {"SS_ALGO", "SS_ALGO_A", "SS_ALGO_S"}) EXPECT_STREQ(getenv(v), "0") << v;
    // The overwrite argument must be 1, because the first initAlarm has already set these
    // variables to "0".
    setenv("SS_ALGO", "1", 1);
    setenv("SS_ALGO_A", "2", 1);
    setenv("SS_ALGO_S", "/tmp/algo.ini", 1);
    ASSERT_EQ(initAlarm(manager, &info), 0);
    EXPECT_EQ(pf, 1);
    EXPECT_EQ(save_button, 2);
    EXPECT_EQ(save_path, "/tmp/algo.ini");
    EXPECT_STREQ(getenv("SS_ALGO"), "1") << "a value already set stays";
}

TEST_F(Engine, ChannelOperations)
{
    Box_t a{}, b{};
    a.x = 1;
    b.x = 2;
    Line_t l = {1, 2, 3, 4};
    // The return value is the length of the list after the addition. Region and line channels
    // share that list, hence 1, 2 and then 3.
    EXPECT_EQ(addAlarmChn(manager, 1, &a, 1), 1);
    EXPECT_EQ(addAlarmChn(manager, 1, &b, 1), 2) << "ids need not be unique";
    EXPECT_EQ(addAlarmLineChn(manager, 2, &l, 1), 3);
    // The list is now b's channel with id 1 followed by the line channel with id 2; the indexes 0
    // and 1 below rely on this.
    EXPECT_EQ(delAlarmChn(manager, 1), 0);
    ASSERT_EQ(m()->channels.size(), 2u);
    EXPECT_EQ(m()->channels[0].second.boxes.at(0).x, 2u) << "the first with the id went";
    EXPECT_EQ(delAlarmChn(manager, 7), -1);

    EXPECT_EQ(addAlarmRgn(manager, &a, 1, 1), 0);
    EXPECT_EQ(m()->channels[0].second.boxes.size(), 2u);
    EXPECT_EQ(addAlarmRgn(manager, &a, 1, 9), -1);
    EXPECT_EQ(addAlarmLine(manager, &l, 1, 2), 0);
    EXPECT_EQ(m()->channels[1].second.lines.size(), 2u);
    // Empties the channel's lines but keeps the channel, which is removed later by
    // delAlarmLineChn.
    EXPECT_EQ(delAlarmLine(manager, 2), 0);
    EXPECT_TRUE(m()->channels[1].second.lines.empty());
    EXPECT_EQ(delAlarmLine(manager, 9), -1);

    // Returns 0 although id 2 is not the first channel's id and nothing changes, so 0 does not
    // prove that a reset took place.
    EXPECT_EQ(resetAlarmRgn(manager, &a, 1, 2), 0) << "only the first channel is looked at";
    EXPECT_EQ(m()->channels[0].second.boxes.size(), 2u);
    EXPECT_EQ(resetAlarmRgn(manager, &a, 1, 1), 0);
    ASSERT_EQ(m()->channels[0].second.boxes.size(), 1u);
    EXPECT_EQ(m()->channels[0].second.boxes[0].x, 1u);

    EXPECT_EQ(setTracker(manager, -1, 1, 1), -1);
    EXPECT_EQ(setTracker(manager, 1, 1, 42), 0) << "an unknown id changes nothing";
    EXPECT_EQ(m()->channels[0].second.use_tracker, 0);
    EXPECT_EQ(setTracker(manager, 1, 1, 1), 0);
    EXPECT_EQ(m()->channels[0].second.use_tracker, 1);
    EXPECT_EQ(m()->channels[0].second.orien_mode, 1);

    EXPECT_EQ(delAlarmLineChn(manager, 2), 0);
    EXPECT_EQ(delAlarmChn(manager, 1), 0);
    // Both channels are gone by now. An empty list gives -1, whereas an id that did not match gave
    // 0 above.
    EXPECT_EQ(resetAlarmLine(manager, &l, 1, 1), -1) << "an empty list";
    EXPECT_EQ(addAlarmChn(nullptr, 1, &a, 1), -1);
    EXPECT_EQ(addAlarmChn(manager, 1, &a, -1), -1);
    EXPECT_EQ(addAlarmChn(manager, 1, nullptr, 1), -1);
}

// Matching begins at the wanted section and does not stop at the next header. So /before is passed
// over because it precedes [SET_ENV], the two commented lines are skipped, and the value under
// [LATER] is found.
TEST_F(Engine, IniKeyReaderFollowsItsRulesAndKeepsToTheBuffer)
{
    write_file("/tmp/algo.ini",
               "SS_ALGO_I=/before\n[OTHER]\n# SS_ALGO_I=/hash\n[SET_ENV]\n// SS_ALGO_I=/slash\n#SS_ALGO_I=/comment\n"
               "FOO=1\nNOEQUALS\n[LATER]\nSS_ALGO_I=   /later/dir\nLONG=" + std::string(300, 'x') + "\n");
    char value[200];
    EXPECT_EQ(getIniKeyString("SET_ENV", "SS_ALGO_I", "/tmp/algo.ini", value, sizeof value), 0);
    EXPECT_STREQ(value, "/later/dir") << "a later section matches; spaces and the newline are not the value";
    // "FO" finds the line FOO=1, so a key that is the beginning of another key can return the
    // other's value.
    EXPECT_EQ(getIniKeyString("SET_ENV", "FO", "/tmp/algo.ini", value, sizeof value), 0);
    EXPECT_STREQ(value, "1") << "the key is compared over its own length";
    EXPECT_EQ(getIniKeyString("SET_ENV", "LONG", "/tmp/algo.ini", value, sizeof value), 0);
    // 199 characters and the terminator fill the 200-byte buffer; the value in the file has 300.
    EXPECT_EQ(std::string(value), std::string(199, 'x')) << "cut to the buffer";
    EXPECT_EQ(getIniKeyString("SET_ENV", "NOEQUALS", "/tmp/algo.ini", value, sizeof value), -1);
    EXPECT_EQ(getIniKeyString("NONE", "SS_ALGO_I", "/tmp/algo.ini", value, sizeof value), -1);
    Output o = captured([&] { EXPECT_EQ(getIniKeyString("SET_ENV", "K", "/tmp/none.ini", value, sizeof value), -1); });
    EXPECT_NE(o.err.find("fopen"), std::string::npos);
}

TEST_F(Engine, FrameDumpsGoToNumberedFiles)
{
    mkdir("/tmp/dumps", 0755);
    // The counter is global and goes into the file name, so its present value is read rather than
    // taken to be 0.
    int first = debug;
    Output o = captured([&] { EXPECT_EQ(save_buffer_to_file("abcdef", 6, "/tmp/dumps", 0), 6); });
    std::string path = "/tmp/dumps/dla_post_" + std::to_string(first) + ".argb";
    EXPECT_EQ(read_file(path), "abcdef");
    struct stat st;
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0644u);
    EXPECT_NE(o.out.find("write 6 bytes\n"), std::string::npos);
    EXPECT_NE(o.out.find("write " + path + " names\n"), std::string::npos);
    EXPECT_EQ(save_buffer_to_file("abc", 3, "0", 0), 0);
    // One step for the dump that was written and one for the directory "0".
    EXPECT_EQ(debug, first + 2) << "the directory 0 writes nothing but counts";
    o = captured([&] { EXPECT_LT(save_buffer_to_file("abc", 3, "/tmp/absent", 0), 0); });
    EXPECT_NE(o.out.find("fail to open :/tmp/absent/dla_post_"), std::string::npos);
    EXPECT_EQ(debug, first + 2) << "a failed open does not count";
}

}  // namespace
