/* The MCU for tests inside the device sandbox: a pseudo-terminal linked at /dev/ttyS3, read by a framing
 * master that keeps every frame the SoC sends (type and payload). start() opens the link (the SoC's
 * power-on frame comes first); frames() reads what arrived until the wire has been quiet for a while. */
#pragma once

#include <gtest/gtest.h>

#include <poll.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

#include <utility>
#include <vector>

#include "TinyFrame.h"
#include "msg_server.h"

class McuPeer {
public:
    using Frame = std::pair<int, std::vector<uint8_t>>;

    ~McuPeer() { stop(); }

    /* Opens the pseudo-terminal and the SoC's side of the link; false when either fails. */
    bool start()
    {
        char slave[128];
        if (openpty(&master_, &slave_, slave, nullptr, nullptr) != 0) return false;
        struct termios tio;
        tcgetattr(master_, &tio);
        cfmakeraw(&tio);
        tcsetattr(master_, TCSANOW, &tio);
        unlink(MSG_SERIAL_DEVICE);
        if (symlink(slave, MSG_SERIAL_DEVICE) != 0) return false;
        tf_ = TF_Init(TF_MASTER);
        if (!tf_) return false;
        s_self = this;
        /* Every type but a few that only the MCU sends (the framing keeps at most 60 listeners). */
        std::vector<TF_Listener_info> rows;
        for (int t = TF_REQ_SOC_POWER_ON; t < TF_REQ_MAX; t++) {
            if (t == TF_REQ_RADAR || t == TF_REQ_SWITCH_MODE || t == TF_REQ_CONNECT_TYPEC ||
                t == TF_REQ_DISCONNECT_TYPEC || t == TF_REQ_SET_GPS_RETRY_CONFIG)
                continue;
            rows.push_back({(TF_REQ_E)t, keep});
        }
        if (!TF_AddListeners(tf_, rows.data(), (int)rows.size())) return false;
        if (init_msg_service() != 0 || start_msg_service() != 0) return false;
        started_ = true;
        frames();
        return true;
    }

    void stop()
    {
        if (started_) {
            stop_msg_receive();
            stop_msg_service();
            uninit_msg_service();
            started_ = false;
        }
        if (tf_) TF_DeInit(tf_);
        tf_ = nullptr;
        if (master_ >= 0) close(master_);
        if (slave_ >= 0) close(slave_);
        master_ = slave_ = -1;
        s_self = nullptr;
    }

    /* The frames received since the last call, once the wire has been quiet for quietMs. */
    std::vector<Frame> frames(int quietMs = 300)
    {
        struct pollfd p = {master_, POLLIN, 0};
        while (master_ >= 0 && poll(&p, 1, quietMs) > 0) {
            uint8_t buf[512];
            ssize_t n = read(master_, buf, sizeof buf);
            if (n <= 0) break;
            TF_Accept(tf_, buf, (uint32_t)n);
        }
        std::vector<Frame> out;
        out.swap(got_);
        return out;
    }

    /* The types of frames(). */
    std::vector<int> types(int quietMs = 300)
    {
        std::vector<int> out;
        for (const Frame& f : frames(quietMs)) out.push_back(f.first);
        return out;
    }

private:
    static TF_Result keep(TinyFrame*, TF_Msg* msg)
    {
        if (s_self) s_self->got_.push_back({msg->type, std::vector<uint8_t>(msg->data, msg->data + msg->len)});
        return TF_STAY;
    }

    static McuPeer* s_self;
    TinyFrame* tf_ = nullptr;
    int master_ = -1;
    int slave_ = -1;
    bool started_ = false;
    std::vector<Frame> got_;
};

inline McuPeer* McuPeer::s_self = nullptr;
