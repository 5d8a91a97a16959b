// The host media pipeline seen through the MI calls the image pipeline makes: boot from the description,
// one time per tick, bounded rings with pollable descriptors, the take/release rules, the detection port,
// injected faults and the command files. Runs in the device sandbox (fresh per test).
#include <gtest/gtest.h>

#include <ctype.h>
#include <poll.h>
#include <sys/stat.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "mi_sim.h"
#include "mi_sys.h"
#include "mi_venc.h"

namespace {

void write_file(const char* path, const std::string& text)
{
    std::ofstream f(path);
    f << text;
}

std::string read_file(const char* path)
{
    std::ifstream f(path);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
}

/* A small two-stream description, written before the pipeline's first call boots it. */
void small_pipeline(int fps0 = 30)
{
    // Only stream 0's encoder rate varies. The sensor and stream 1 stay at 30, so a test can
    // compare a slowed stream with one that gets every tick.
    char text[512];
    snprintf(text, sizeof text,
             "[config]\nr_VideoNum=2\nr_SensorFrameRate=30\nr_Video0VencChn=0\nr_Video0Width=160\n"
             "r_Video0Height=96\nr_Video0EncFrameRate=%d\nr_Video1VencChn=1\nr_Video1Width=128\nr_Video1Height=64\n"
             "r_Video1EncFrameRate=30\nr_Video1InputPort=1\n",
             fps0);
    write_file("/misc/PreloadSetting.txt", text);
}

/* Boots the pipeline in step mode: a command file waiting at boot is taken before the first tick. */
void boot_stepping()
{
    // The results are ignored, so directories that already exist do no harm.
    mkdir("/sim/media", 0755);
    mkdir("/sim/media/in", 0755);
    write_file("/sim/media/in/1.cmd", "step on\n");
    // This call boots the pipeline and so takes the waiting file. Zero ticks confirms that no
    // picture was made before step mode began, which the sequence numbers in the tests depend on.
    MiSimState st;
    ASSERT_EQ(mi_sim_get_state(&st), 0);
    ASSERT_TRUE(st.stepMode);
    ASSERT_EQ(st.ticks, 0u);
}

void command(const char* line)
{
    // ASSERT_EQ leaves the function it stands in with a plain return, so a helper that uses it has
    // to return void. The reply is printed on failure because it holds the reason.
    char reply[128];
    ASSERT_EQ(mi_sim_command(line, reply, sizeof reply), 0) << line << ": " << reply;
}

bool readable(int fd)
{
    // A timeout of zero makes poll look once and return at once, so a test can also check that
    // nothing is waiting.
    struct pollfd p = {fd, POLLIN, 0};
    return poll(&p, 1, 0) == 1;
}

// The ret field holds the code of the first call that failed, or success; when it is not success,
// jpeg stays empty.
struct Taken {
    std::vector<uint8_t> jpeg;
    std::vector<MI_VENC_Pack_t> packs;
    MI_S32 ret = -1;
};

/* Takes and releases the channel's next frame, joining its packs. */
Taken take(MI_VENC_CHN chn)
{
    Taken t;
    MI_VENC_ChnStat_t stat;
    // The query comes first because MI_VENC_GetStream refuses a frame when fewer packs are offered
    // than it has. An empty ring already ends the call here.
    t.ret = MI_VENC_Query(chn, &stat);
    if (t.ret != MI_SUCCESS) return t;
    t.packs.resize(stat.u32CurPacks);
    MI_VENC_Stream_t st;
    memset(&st, 0, sizeof st);
    // The stream points into the vector's storage, so packs must not be resized until the frame
    // has been released.
    st.pstPack = t.packs.data();
    st.u32PackCount = stat.u32CurPacks;
    t.ret = MI_VENC_GetStream(chn, &st, 1);
    if (t.ret != MI_SUCCESS) return t;
    // u32Len counts from the start of the buffer, header included, so the picture bytes are those
    // from u32Offset up to u32Len: offset 16 and length 1016 give 1000 bytes. They are copied
    // before the release, after which the memory is the pipeline's again.
    for (const MI_VENC_Pack_t& p : t.packs) t.jpeg.insert(t.jpeg.end(), p.pu8Addr + p.u32Offset, p.pu8Addr + p.u32Len);
    EXPECT_EQ(MI_VENC_ReleaseStream(chn, &st), MI_SUCCESS);
    return t;
}

/* The stamp comment of a frame ("qzsim ch=.. seq=.. pts=.."), or "". */
std::string stamp_of(const std::vector<uint8_t>& jpeg)
{
    // The array's closing zero byte is left out of the search, as the frame has no such byte
    // behind the key. The copy then runs up to the first byte that is not a letter, digit, equals
    // sign or space, such as the 0xFF of the next marker.
    static const char kKey[] = "qzsim ch=";
    auto it = std::search(jpeg.begin(), jpeg.end(), kKey, kKey + sizeof kKey - 1);
    std::string out;
    for (; it != jpeg.end() && (isalnum(*it) || *it == '=' || *it == ' '); ++it) out += (char)*it;
    return out;
}

MI_SYS_ChnPort_t divp_port(void)
{
    MI_SYS_ChnPort_t p;
    // Zeroing also picks port 0, the one that is served; port 1 is refused in the detection test.
    memset(&p, 0, sizeof p);
    p.eModId = E_MI_MODULE_ID_DIVP;
    return p;
}

TEST(MiSim, BootsTheStreamsOfTheDescription)
{
    small_pipeline(15);
    MiSimState st;
    ASSERT_EQ(mi_sim_get_state(&st), 0);
    EXPECT_EQ(st.sensorFps, 30u);
    EXPECT_EQ(st.venc[0].chn, 0);
    EXPECT_EQ(st.venc[0].width, 160u);
    EXPECT_EQ(st.venc[0].height, 96u);
    EXPECT_EQ(st.venc[0].fps, 15u);
    EXPECT_EQ(st.venc[1].width, 128u);
    EXPECT_EQ(MI_VENC_GetFd(2), MI_ERR_UNEXIST) << "no third encoder";
}

TEST(MiSim, OneTickGivesEveryConsumerTheSameTimeAndAValidStampedJpeg)
{
    small_pipeline();
    boot_stepping();
    // The detection port is switched on and the clock set before the step, so that the one tick
    // serves all three consumers with a time known in advance.
    command("divp 1");
    command("clock 1700000000000000");
    mi_sim_step(1);

    Taken a = take(0), b = take(1);
    ASSERT_EQ(a.ret, MI_SUCCESS);
    ASSERT_EQ(b.ret, MI_SUCCESS);
    EXPECT_EQ(a.packs.size(), 2u) << "frames come as two packs by default";
    for (const MI_VENC_Pack_t& p : a.packs) {
        EXPECT_EQ(p.u32Offset, 16u) << "each pack's bytes start behind a header";
        EXPECT_EQ(p.u64PTS, 1700000000000000ULL);
    }
    // Checked first because the lines below index from both ends. A JPEG begins with FF D8 and
    // ends with FF D9, so this also shows that the packs were joined in order and without their
    // headers.
    ASSERT_GE(a.jpeg.size(), 4u);
    EXPECT_EQ(a.jpeg[0], 0xFF);
    EXPECT_EQ(a.jpeg[1], 0xD8);
    EXPECT_EQ(a.jpeg[a.jpeg.size() - 2], 0xFF);
    EXPECT_EQ(a.jpeg[a.jpeg.size() - 1], 0xD9);
    EXPECT_EQ(stamp_of(a.jpeg), "qzsim ch=0 seq=0 pts=1700000000000000");
    EXPECT_EQ(stamp_of(b.jpeg), "qzsim ch=1 seq=0 pts=1700000000000000");

    MI_SYS_ChnPort_t port = divp_port();
    MI_SYS_BufInfo_t info;
    MI_SYS_BUF_HANDLE h;
    ASSERT_EQ(MI_SYS_ChnOutputPortGetBuf(&port, &info, &h), MI_SUCCESS);
    EXPECT_EQ(info.u64Pts, 1700000000000000ULL) << "the detection picture has the frames' time";
    EXPECT_EQ(MI_SYS_ChnOutputPortPutBuf(h), MI_SUCCESS);
}

TEST(MiSim, ClockFollowsSyncAndStepsByTheFramePeriod)
{
    small_pipeline();
    boot_stepping();
    // The first tick after the sync carries exactly the synced time. The next is 1000000 / 30 =
    // 33333 microseconds later, which gives 5033333.
    ASSERT_EQ(MI_SYS_SyncPts(5000000), MI_SUCCESS);
    mi_sim_step(2);
    EXPECT_EQ(stamp_of(take(0).jpeg), "qzsim ch=0 seq=0 pts=5000000");
    EXPECT_EQ(stamp_of(take(0).jpeg), "qzsim ch=0 seq=1 pts=5033333");
}

TEST(MiSim, EncoderRateBelowTheSensorRateSkipsTicks)
{
    small_pipeline(15);
    boot_stepping();
    // Six ticks at 30 a second give a 15 a second encoder 6 * 15 / 30 = 3 frames, while the other
    // stream gets all six.
    mi_sim_step(6);
    MiSimState st;
    mi_sim_get_state(&st);
    EXPECT_EQ(st.venc[0].produced, 3u);
    EXPECT_EQ(st.venc[1].produced, 6u);
}

TEST(MiSim, RingKeepsEightFramesDropsTheOldestAndItsDescriptorFollowsIt)
{
    small_pipeline();
    boot_stepping();
    // Twelve frames into a ring of eight drop 12 - 8 = 4, numbers 0 to 3, so the first one taken
    // is number 4.
    mi_sim_step(12);
    MiSimState st;
    mi_sim_get_state(&st);
    EXPECT_EQ(st.venc[0].queued, 8u);
    EXPECT_EQ(st.venc[0].dropped, 4u);
    int fd = MI_VENC_GetFd(0);
    ASSERT_GE(fd, 0);
    EXPECT_EQ(MI_VENC_GetFd(0), fd) << "one descriptor per channel until closed";
    for (int i = 0; i < 8; i++) {
        // Looked at before each take: the descriptor must stay readable until the last of the
        // eight frames is gone, not just for the first.
        EXPECT_TRUE(readable(fd)) << "frame " << i;
        Taken t = take(0);
        ASSERT_EQ(t.ret, MI_SUCCESS);
        if (i == 0) {
            // The 17 characters include the space behind the 4, so a number such as 40 would not
            // match.
            EXPECT_EQ(stamp_of(t.jpeg).substr(0, 17), "qzsim ch=0 seq=4 ") << "the four oldest were dropped";
        }
    }
    EXPECT_FALSE(readable(fd));
    MI_VENC_ChnStat_t stat;
    EXPECT_EQ(MI_VENC_Query(0, &stat), MI_ERR_BUF_EMPTY);
    EXPECT_EQ(MI_VENC_CloseFd(0), MI_SUCCESS);
    EXPECT_EQ(MI_VENC_CloseFd(0), MI_ERR_NOT_PERM);
}

TEST(MiSim, FrameIsTakenOnceAndReleasedOnce)
{
    small_pipeline();
    boot_stepping();
    mi_sim_step(2);
    MI_VENC_Pack_t packs[3];
    MI_VENC_Stream_t st;
    memset(&st, 0, sizeof st);
    st.pstPack = packs;
    // A frame has two packs by default, so room for one is too little. The refusal does not take
    // the frame, which is why the release after it finds nothing to give back. Offering three,
    // more than needed, is fine.
    st.u32PackCount = 1;
    EXPECT_EQ(MI_VENC_GetStream(0, &st, 1), MI_ERR_ILLEGAL_PARAM) << "too few packs offered";
    EXPECT_EQ(MI_VENC_ReleaseStream(0, &st), MI_ERR_NOT_PERM) << "nothing taken";
    st.u32PackCount = 3;
    ASSERT_EQ(MI_VENC_GetStream(0, &st, 1), MI_SUCCESS);
    EXPECT_EQ(MI_VENC_GetStream(0, &st, 1), MI_ERR_BUSY) << "one frame at a time";
    EXPECT_EQ(MI_VENC_ReleaseStream(0, &st), MI_SUCCESS);
    MiSimState s;
    mi_sim_get_state(&s);
    // Two frames were made and one was taken and released, so one is left. The refused calls in
    // between used up none.
    EXPECT_EQ(s.venc[0].queued, 1u);
    EXPECT_EQ(s.venc[0].released, 1u);
    EXPECT_EQ(MI_VENC_GetStream(0, nullptr, 1), MI_ERR_NULL_PTR);
}

TEST(MiSim, InjectedFaultsHitTheirCallAndChannelThenStop)
{
    small_pipeline();
    boot_stepping();
    mi_sim_step(4);
    // The numbers after the call's name are the code to return, how many calls to hit and the
    // channel. Channel 1's query passes without using up a hit, then channel 0 fails twice and
    // works on the third call.
    command("fail MI_VENC_Query 0xA0000020 2 0");
    MI_VENC_ChnStat_t stat;
    EXPECT_EQ(MI_VENC_Query(1, &stat), MI_SUCCESS) << "another channel";
    EXPECT_EQ(MI_VENC_Query(0, &stat), MI_ERR_FAILED);
    EXPECT_EQ(MI_VENC_Query(0, &stat), MI_ERR_FAILED);
    EXPECT_EQ(MI_VENC_Query(0, &stat), MI_SUCCESS);
    // This fault lets the call succeed but report no packs, a case that a caller checking only the
    // return code would miss. With no count given, a fault hits one call.
    command("fail MI_VENC_Query nopacks");
    EXPECT_EQ(MI_VENC_Query(0, &stat), MI_SUCCESS);
    EXPECT_EQ(stat.u32CurPacks, 0u);
    command("fail MI_VENC_GetFd -5");
    EXPECT_EQ(MI_VENC_GetFd(0), -5);
    command("fail MI_VENC_ReleaseStream 0xA0000020");
    Taken t;
    {
        MI_VENC_Pack_t packs[3];
        MI_VENC_Stream_t st;
        memset(&st, 0, sizeof st);
        st.pstPack = packs;
        st.u32PackCount = 3;
        ASSERT_EQ(MI_VENC_GetStream(0, &st, 1), MI_SUCCESS);
        EXPECT_EQ(MI_VENC_ReleaseStream(0, &st), MI_ERR_FAILED);
        EXPECT_EQ(MI_VENC_GetStream(0, &st, 1), MI_SUCCESS) << "a failed release still hands the frame back";
        EXPECT_EQ(MI_VENC_ReleaseStream(0, &st), MI_SUCCESS);
    }
    command("fail MI_SYS_SyncPts 0xA0000020");
    EXPECT_EQ(MI_SYS_SyncPts(1), MI_ERR_FAILED);
    command("fail MI_VENC_GetStream 0xA0000020 5");
    // The fault set just before would hit five calls, but it is cleared before any is made, so the
    // take succeeds.
    command("fail clear");
    EXPECT_EQ(take(0).ret, MI_SUCCESS);
}

TEST(MiSim, BadCommandsAreRefusedWithAReason)
{
    small_pipeline();
    // Each line breaks one rule: a missing confidence, a position of 1.5 beyond the picture, an
    // unclosed quote, a rate of 0 or 500, an unknown call, or a command that does not exist. The
    // nopacks fault, accepted for MI_VENC_Query, is refused for MI_VENC_GetStream.
    const char* const bad[] = {
        "object car 0.5 0.5 0.1",        "object car 1.5 0.5 0.1 0.1 0.9", "object \"x 0.5 0.5 0.1 0.1 0.9",
        "fps 0",                         "fps 500",                        "step 0",
        "step x",                        "fail MI_NOPE 1",                 "fail MI_VENC_Query 0",
        "fail MI_VENC_GetStream nopacks", "fail MI_VENC_Query 1 1 7",      "divp 3 8 8",
        "pad -1",                        "set dla.delay_ms abc",           "teleport",
    };
    for (const char* line : bad) {
        char reply[128] = "";
        EXPECT_EQ(mi_sim_command(line, reply, sizeof reply), -1) << line;
        EXPECT_STRNE(reply, "ok") << line;
    }
}

TEST(MiSim, DetectionPortHandsOutAtMostThreePicturesCarryingTheScene)
{
    small_pipeline();
    boot_stepping();
    command("divp 1 64 32");
    command("object car 0.25 0.5 0.2 0.2 0.8");
    command("object person 0.75 0.5 0.1 0.3 0.6");
    // Five pictures into a ring of three leave the three newest, and the loop below takes all of
    // them without putting any back.
    mi_sim_step(5);
    MI_SYS_ChnPort_t port = divp_port();
    MI_S32 fd = -1;
    ASSERT_EQ(MI_SYS_GetFd(&port, &fd), MI_SUCCESS);
    EXPECT_TRUE(readable(fd));
    MI_SYS_BufInfo_t info[4];
    MI_SYS_BUF_HANDLE h[4];
    for (int i = 0; i < 3; i++) ASSERT_EQ(MI_SYS_ChnOutputPortGetBuf(&port, &info[i], &h[i]), MI_SUCCESS) << i;
    EXPECT_FALSE(readable(fd)) << "the ring keeps three: the two oldest were dropped";
    MiSimDivpHeader head;
    // The buffer starts with the header, followed by at least one byte for each of the 64 * 32 =
    // 2048 pixels. The header is copied into a local so that its fields can be read whatever the
    // buffer's alignment.
    ASSERT_GE(info[0].stFrameData.u32BufSize, sizeof head + 64 * 32);
    memcpy(&head, info[0].stFrameData.pVirAddr[0], sizeof head);
    EXPECT_EQ(memcmp(head.magic, "SIMD", 4), 0);
    ASSERT_EQ(head.count, 2u);
    EXPECT_STREQ(head.objects[0].name, "car");
    EXPECT_FLOAT_EQ(head.objects[1].conf, 0.6f);
    EXPECT_EQ(head.pts, info[0].u64Pts);

    // A fresh picture is now waiting, so the refusal comes from the three that are still out and
    // not from an empty ring. Putting one back is enough to let the next one be taken.
    mi_sim_step(1);
    EXPECT_EQ(MI_SYS_ChnOutputPortGetBuf(&port, &info[3], &h[3]), MI_ERR_BUSY) << "three are out";
    EXPECT_EQ(MI_SYS_ChnOutputPortPutBuf(h[0]), MI_SUCCESS);
    EXPECT_EQ(MI_SYS_ChnOutputPortPutBuf(h[0]), MI_ERR_ILLEGAL_PARAM) << "put back twice";
    EXPECT_EQ(MI_SYS_ChnOutputPortGetBuf(&port, &info[3], &h[3]), MI_SUCCESS);
    MI_SYS_ChnPort_t other = port;
    other.u32PortId = 1;
    // The refused call must leave fd as it was, because the same variable is closed in the next
    // line.
    EXPECT_EQ(MI_SYS_GetFd(&other, &fd), MI_ERR_ILLEGAL_PARAM);
    EXPECT_EQ(MI_SYS_CloseFd(fd), MI_SUCCESS);
    EXPECT_EQ(MI_SYS_CloseFd(fd), MI_ERR_ILLEGAL_PARAM);
}

TEST(MiSim, CommandFilesAreTakenInNumberOrderAndAnswered)
{
    small_pipeline();
    /* Waiting before the pipeline boots: taken at boot, in number order. */
    mkdir("/sim/media", 0755);
    mkdir("/sim/media/in", 0755);
    // File 12 is written before file 11, so only sorting by number can put the person ahead of the
    // car in the state.
    write_file("/sim/media/in/12.cmd", "object car 0.5 0.5 0.2 0.2 0.9\n");
    write_file("/sim/media/in/11.cmd", "scene clear\nbogus\nobject person 0.5 0.5 0.2 0.2 0.9\n");
    // This is the first call, so it boots the pipeline and takes both files before the dump is
    // written. The done file holds only the latest answer, that of file 12.
    command("dump");
    EXPECT_EQ(read_file("/sim/media/done"), "12 ok\n");
    EXPECT_NE(access("/sim/media/in/11.cmd", F_OK), 0) << "taken files are removed";
    std::string state = read_file("/sim/media/state.json");
    size_t person = state.find("\"person\""), car = state.find("\"car\"");
    ASSERT_NE(person, std::string::npos) << state;
    ASSERT_NE(car, std::string::npos) << state;
    EXPECT_LT(person, car) << "11 before 12, and a bad line does not stop the rest of its file";

    /* While running: the pipeline's thread takes them and answers each. */
    command("step on");
    // Written under another ending and then renamed, so the running thread cannot pick up a
    // half-written command file; a rename within one directory happens in a single step.
    write_file("/sim/media/in/13.tmp", "bogus\n");
    rename("/sim/media/in/13.tmp", "/sim/media/in/13.cmd");
    // Waits up to 200 * 20 ms = 4 seconds for the thread, and goes on as soon as the answer begins
    // with the file's number.
    for (int i = 0; i < 200 && read_file("/sim/media/done").rfind("13 ", 0) != 0; i++)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(read_file("/sim/media/done"), "13 error: unknown command\n");
}

}  // namespace
