// The host media pipeline's settings calls as the image pipeline relies on them: an encoder channel is
// destroyed only when stopped and comes back at its new size, records outside their ranges are refused,
// the tuning file must have been made with the caller's key, regions are created, attached and removed in
// order, and the start-up scripts' picture settings are read from the description. Device sandbox.
#include <gtest/gtest.h>

#include <stdio.h>
#include <string.h>
#include <sys/stat.h>

#include <fstream>
#include <string>

#include "mi_isp.h"
#include "mi_rgn.h"
#include "mi_sim.h"
#include "mi_venc.h"
#include "mi_vpe.h"

namespace {

void write_file(const char* path, const std::string& text)
{
    std::ofstream f(path);
    f << text;
}

// Both files must be in place before mi_sim_get_state, the first call, boots the pipeline. The
// waiting command turns step mode on, so pictures come only from mi_sim_step and the counts in the
// tests are exact. The extra lines land in the same [config] section, behind the stream settings.
void pipeline(const std::string& extra = "")
{
    write_file("/misc/PreloadSetting.txt",
               "[config]\nr_VideoNum=2\nr_Video0VencChn=0\nr_Video0Width=160\nr_Video0Height=96\n"
               "r_Video1VencChn=1\nr_Video1Width=128\nr_Video1Height=64\nr_Video1InputPort=1\n" +
                   extra);
    mkdir("/sim/media", 0755);
    mkdir("/sim/media/in", 0755);
    write_file("/sim/media/in/1.cmd", "step on\n");
    MiSimState st;
    ASSERT_EQ(mi_sim_get_state(&st), 0);
}

MiSimState state()
{
    MiSimState s;
    mi_sim_get_state(&s);
    return s;
}

TEST(MiSettings, EncoderIsDestroyedOnlyWhenStoppedAndComesBackAtItsNewSize)
{
    pipeline();
    MI_VENC_ChnAttr_t attr;
    ASSERT_EQ(MI_VENC_GetChnAttr(0, &attr), MI_SUCCESS);
    EXPECT_EQ(attr.stVeAttr.eType, E_MI_VENC_MODTYPE_JPEGE);
    EXPECT_EQ(attr.stVeAttr.stAttrJpeg.u32PicWidth, 160u);
    // Two separate things hold the channel, receiving and an open descriptor. The test removes
    // them one at a time and tries to destroy the channel after each, so either one alone is shown
    // to be enough for a refusal.
    EXPECT_EQ(MI_VENC_DestroyChn(0), MI_ERR_BUSY) << "still receiving";
    ASSERT_EQ(MI_VENC_StopRecvPic(0), MI_SUCCESS);
    int fd = MI_VENC_GetFd(0);
    ASSERT_GE(fd, 0);
    EXPECT_EQ(MI_VENC_DestroyChn(0), MI_ERR_BUSY) << "its descriptor is out";
    ASSERT_EQ(MI_VENC_CloseFd(0), MI_SUCCESS);
    mi_sim_step(2);
    EXPECT_EQ(state().venc[0].queued, 0u) << "a stopped channel takes no pictures";
    ASSERT_EQ(MI_VENC_DestroyChn(0), MI_SUCCESS);
    EXPECT_EQ(MI_VENC_GetFd(0), MI_ERR_UNEXIST);
    EXPECT_EQ(MI_VENC_StartRecvPic(0), MI_ERR_UNEXIST);

    // Each bad record starts as a copy of the attributes that worked, so the width is the only
    // reason for the refusal: 8 is too small, and 200 exceeds the maximum that came with the 160
    // wide channel.
    MI_VENC_ChnAttr_t bad = attr;
    bad.stVeAttr.stAttrJpeg.u32PicWidth = 8;
    EXPECT_EQ(MI_VENC_CreateChn(0, &bad), MI_ERR_ILLEGAL_PARAM);
    bad = attr;
    bad.stVeAttr.stAttrJpeg.u32PicWidth = 200; /* beyond its maximum */
    EXPECT_EQ(MI_VENC_CreateChn(0, &bad), MI_ERR_ILLEGAL_PARAM);
    MI_VENC_ChnAttr_t next = attr;
    next.stVeAttr.stAttrJpeg = MI_VENC_AttrJpeg_t{96, 64, 96, 64, 0, 1};
    ASSERT_EQ(MI_VENC_CreateChn(0, &next), MI_SUCCESS);
    EXPECT_EQ(MI_VENC_CreateChn(0, &next), MI_ERR_BUSY);
    ASSERT_EQ(MI_VENC_StartRecvPic(0), MI_SUCCESS);
    // Creating a channel does not start it; after MI_VENC_StartRecvPic one step queues exactly one
    // picture. The created count is 2 because the channel made at boot counts as the first.
    mi_sim_step(1);
    MiSimState s = state();
    EXPECT_EQ(s.venc[0].width, 96u);
    EXPECT_EQ(s.venc[0].queued, 1u);
    EXPECT_EQ(s.venc[0].created, 2u);
    EXPECT_EQ(s.venc[0].quality, 70u) << "a new channel has the default quality";

    // The record is read first and only u32Qfactor is changed, so a refusal can only be due to the
    // quality. The loop tries a value just beyond each end of the range, 0 and 100.
    MI_VENC_ParamJpeg_t q;
    ASSERT_EQ(MI_VENC_GetJpegParam(0, &q), MI_SUCCESS);
    for (unsigned bad : {0u, 100u}) {
        q.u32Qfactor = bad;
        EXPECT_EQ(MI_VENC_SetJpegParam(0, &q), MI_ERR_ILLEGAL_PARAM) << bad;
    }
    q.u32Qfactor = 20;
    EXPECT_EQ(MI_VENC_SetJpegParam(0, &q), MI_SUCCESS);
    EXPECT_EQ(state().venc[0].quality, 20u);
}

TEST(MiSettings, RecordsOutsideTheirRangesAreRefused)
{
    pipeline();
    MI_VPE_PortMode_t mode;
    ASSERT_EQ(MI_VPE_GetPortMode(0, 1, &mode), MI_SUCCESS);
    EXPECT_EQ(mode.u16Width, 128u) << "the port that feeds the preview encoder";
    EXPECT_EQ(MI_VPE_GetPortMode(1, 0, &mode), MI_ERR_ILLEGAL_PARAM) << "scaler channel 0 only";
    mode.u16Width = 0;
    EXPECT_EQ(MI_VPE_SetPortMode(0, 1, &mode), MI_ERR_ILLEGAL_PARAM);
    // The input picture is 1920x1080. The first crop ends at 1000 + 1000 = 2000 across, the second
    // at 1000 + 100 = 1100 down, and the third has a height but no width.
    const MI_SYS_WindowRect_t crops[] = {{1000, 0, 1000, 100}, {0, 1000, 100, 100}, {0, 0, 0, 100}};
    for (MI_SYS_WindowRect_t c : crops) EXPECT_EQ(MI_VPE_SetPortCrop(0, 0, &c), MI_ERR_ILLEGAL_PARAM);
    // The accepted crop touches both edges exactly: 920 + 1000 = 1920 and 80 + 1000 = 1080. A
    // record of four zeros is also accepted, although a zero width with a height is not; it stands
    // for no crop.
    MI_SYS_WindowRect_t none = {0, 0, 0, 0}, ok = {920, 80, 1000, 1000};
    EXPECT_EQ(MI_VPE_SetPortCrop(0, 0, &ok), MI_SUCCESS);
    EXPECT_EQ(MI_VPE_SetPortCrop(0, 0, &none), MI_SUCCESS);

    MI_ISP_IQ_BrightnessAttr_t b;
    ASSERT_EQ(MI_ISP_IQ_GetBrightness(0, &b), MI_SUCCESS);
    b.stManual.u32Lev = 101;
    EXPECT_EQ(MI_ISP_IQ_SetBrightness(0, &b), MI_ERR_ILLEGAL_PARAM);
    EXPECT_EQ(MI_ISP_IQ_GetBrightness(1, &b), MI_ERR_ILLEGAL_PARAM) << "processor channel 0 only";
    MI_ISP_IQ_NRDeSpikeAttr_t nr;
    ASSERT_EQ(MI_ISP_IQ_GetNRDeSpike(0, &nr), MI_SUCCESS);
    // One entry out of range is enough to refuse the whole record, even though the other entries
    // are as the pipeline returned them.
    nr.stAuto[3].u8BlendRatio = 16;
    EXPECT_EQ(MI_ISP_IQ_SetNRDeSpike(0, &nr), MI_ERR_ILLEGAL_PARAM);
    // The first two numbers are the shortest and longest shutter times. 100 to 4000 is in order;
    // raising the minimum to 5000 breaks the pair although only one field changed.
    MI_ISP_AE_ExposureLimit_t e = {100, 4000, 18, 18, 1024, 1024, 65536, 1024};
    EXPECT_EQ(MI_ISP_AE_SetExposureLimit(0, &e), MI_SUCCESS);
    e.u32MinShutterUS = 5000; /* above its maximum */
    EXPECT_EQ(MI_ISP_AE_SetExposureLimit(0, &e), MI_ERR_ILLEGAL_PARAM);
    MiSimIspState isp;
    mi_sim_get_isp(&isp);
    EXPECT_EQ(isp.exposure.u32MaxShutterUS, 4000u) << "a refused record leaves the last one";
}

TEST(MiSettings, TuningFileMustBeMadeWithTheCallersKey)
{
    pipeline();
    // The key line is compared with the number given to the load call, so 78 is refused and 77
    // accepted. The mode and ircut lines are what later appear as night and irCutRemoved.
    write_file("/misc/t.bin", "QZIQ 1\nkey 77\nmode night\nircut removed\n");
    char path[] = "/misc/t.bin", missing[] = "/misc/none.bin";
    EXPECT_EQ(MI_ISP_API_CmdLoadBinFile(0, path, 78), MI_ERR_NOT_PERM);
    EXPECT_EQ(MI_ISP_API_CmdLoadBinFile(0, missing, 77), MI_ERR_UNEXIST);
    // Read between the refused and the accepted loads, to show that a refusal has changed nothing;
    // without this the later night check could not tell which call set it.
    MiSimIspState isp;
    mi_sim_get_isp(&isp);
    EXPECT_FALSE(isp.night);
    ASSERT_EQ(MI_ISP_API_CmdLoadBinFile(0, path, 77), MI_SUCCESS);
    mi_sim_get_isp(&isp);
    EXPECT_TRUE(isp.night);
    EXPECT_TRUE(isp.irCutRemoved);
    EXPECT_STREQ(isp.binPath, "/misc/t.bin");
}

TEST(MiSettings, RegionsAreCreatedAttachedDetachedAndDestroyedInOrder)
{
    pipeline();
    MI_RGN_Attr_t attr;
    memset(&attr, 0, sizeof attr);
    attr.eType = E_MI_RGN_TYPE_OSD;
    attr.stOsdInitParam.ePixelFmt = E_MI_RGN_PIXEL_FORMAT_I4;
    // At four bits a pixel, a row of 100 pixels needs 50 bytes; the next multiple of 8 is 56, the
    // stride expected below. Code that draws into the canvas must step by the stride, not by the
    // width.
    attr.stOsdInitParam.stSize = {100, 20};
    EXPECT_EQ(MI_RGN_Create(0, &attr), MI_ERR_NOT_PERM) << "before MI_RGN_Init";
    MI_RGN_PaletteTable_t palette;
    memset(&palette, 0, sizeof palette);
    ASSERT_EQ(MI_RGN_Init(&palette), MI_SUCCESS);
    // The same attributes that were refused a moment ago now pass, so the missing MI_RGN_Init was
    // the only obstacle.
    ASSERT_EQ(MI_RGN_Create(0, &attr), MI_SUCCESS);
    EXPECT_EQ(MI_RGN_Create(0, &attr), MI_ERR_BUSY);
    MI_RGN_CanvasInfo_t canvas;
    ASSERT_EQ(MI_RGN_GetCanvasInfo(0, &canvas), MI_SUCCESS);
    EXPECT_EQ(canvas.u32Stride, 56u) << "50 bytes rounded up to 8";
    EXPECT_NE(canvas.virtAddr, nullptr);
    // The two ports differ only in their last number, 1 against 9, so the refusal is about the
    // port and not the module or channel.
    MI_RGN_ChnPort_t port = {E_MI_RGN_MODID_VPE, 0, 0, 1}, wrong = {E_MI_RGN_MODID_VPE, 0, 0, 9};
    MI_RGN_ChnPortParam_t param;
    memset(&param, 0, sizeof param);
    param.bShow = 1;
    EXPECT_EQ(MI_RGN_AttachToChn(0, &wrong, &param), MI_ERR_ILLEGAL_PARAM);
    ASSERT_EQ(MI_RGN_AttachToChn(0, &port, &param), MI_SUCCESS);
    EXPECT_EQ(MI_RGN_AttachToChn(0, &port, &param), MI_ERR_BUSY);
    EXPECT_EQ(MI_RGN_Destroy(0), MI_ERR_BUSY) << "attached";
    // Detaching has to come before destroying. A second detach is an illegal parameter while the
    // region still exists; once it is destroyed, calls on its handle report that it does not
    // exist.
    ASSERT_EQ(MI_RGN_DetachFromChn(0, &port), MI_SUCCESS);
    EXPECT_EQ(MI_RGN_DetachFromChn(0, &port), MI_ERR_ILLEGAL_PARAM);
    ASSERT_EQ(MI_RGN_Destroy(0), MI_SUCCESS);
    EXPECT_EQ(MI_RGN_UpdateCanvas(0), MI_ERR_UNEXIST);
}

TEST(MiSettings, StartupScriptsApplyTheDescriptionsPictureSettings)
{
    // These settings are applied while the pipeline boots, with no MI call from the test. Stream 0
    // is cropped to the right half of the picture, x from 960 to 1920, which halves its width;
    // stream 1 has no crop lines and so keeps a crop width of 0.
    pipeline("r_DayNightMode=1\nr_BrightnessStrength=80\nr_SaturationStrength=125\nr_Video0Maxqp=20\n"
             "r_Video0VPECropx=960\nr_Video0VPECropy=0\nr_Video0VPECropw=960\nr_Video0VPECroph=1080\n"
             "r_MaxShutterUS=3000\n");
    MiSimState s = state();
    // For a JPEG channel the r_Video0Maxqp value arrives as the picture quality.
    EXPECT_EQ(s.venc[0].quality, 20u);
    EXPECT_EQ(s.vpe[0].crop.u16X, 960);
    EXPECT_EQ(s.vpe[0].width, 80u) << "160 x 960 / 1920";
    EXPECT_EQ(s.vpe[1].crop.u16Width, 0);
    MiSimIspState isp;
    mi_sim_get_isp(&isp);
    EXPECT_TRUE(isp.night);
    EXPECT_TRUE(isp.irCutRemoved);
    EXPECT_STREQ(isp.binPath, "/misc/isp_api_night0.bin");
    EXPECT_EQ(isp.brightness.stManual.u32Lev, 80u);
    EXPECT_EQ(isp.brightness.enOpType, SS_OP_TYP_MANUAL);
    EXPECT_EQ(isp.saturation.stManual.u8SatAllStr, 125);
    EXPECT_EQ(isp.exposure.u32MaxShutterUS, 3000u);
}

}  // namespace
