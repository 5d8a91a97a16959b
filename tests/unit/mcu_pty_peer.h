/* The MCU's side of the serial link for tests inside the device sandbox: a pseudo-terminal bound at
 * /dev/ttyS3, the framing as the master, and the frames the system sent, by type. start() opens the
 * system's link and waits for its power-on frame. One peer at a time. */
#pragma once

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

#include <vector>

#include "TinyFrame.h"
#include "av_time.h"
#include "msg_server.h"

struct McuFrame {
    int type;
    std::vector<uint8_t> payload;
};

class McuPtyPeer {
public:
    /* types: every message type the test wants to see (the framing keeps at most 60 listeners). */
    bool start(const std::vector<int>& types)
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
        current() = this;
        std::vector<TF_Listener_info> rows;
        for (int t : types) rows.push_back({(TF_REQ_E)t, capture});
        rows.push_back({TF_REQ_SOC_POWER_ON, capture});
        if (!TF_AddListeners(tf_, rows.data(), (int)rows.size())) return false;
        if (init_msg_service() != 0 || start_msg_service() != 0) return false;
        started_ = true;
        return next_of(TF_REQ_SOC_POWER_ON);
    }

    void stop()
    {
        if (started_) stop_msg_receive();
        started_ = false;
        if (tf_) TF_DeInit(tf_);
        tf_ = nullptr;
        if (current() == this) current() = nullptr;
        if (master_ >= 0) close(master_);
        if (slave_ >= 0) close(slave_);
        master_ = slave_ = -1;
    }

    ~McuPtyPeer() { stop(); }

    /* Reads the wire until a frame of the type has been decoded; the frames before it are dropped. */
    bool next_of(int type, McuFrame* out = nullptr, int timeoutMs = 3000)
    {
        uint64_t end = av_get_monotonic_ms() + (uint64_t)timeoutMs;
        do {
            for (size_t i = 0; i < frames_.size(); i++) {
                if (frames_[i].type != type) continue;
                if (out) *out = frames_[i];
                frames_.erase(frames_.begin(), frames_.begin() + (long)i + 1);
                return true;
            }
        } while (read_some(50) || av_get_monotonic_ms() < end);
        return false;
    }

    /* Every frame that arrives within the time. */
    std::vector<McuFrame> collect(int ms)
    {
        uint64_t end = av_get_monotonic_ms() + (uint64_t)ms;
        while (av_get_monotonic_ms() < end) read_some(20);
        std::vector<McuFrame> all;
        all.swap(frames_);
        return all;
    }

private:
    /* The framing hands listeners no context: one peer at a time. */
    static McuPtyPeer*& current()
    {
        static McuPtyPeer* peer = nullptr;
        return peer;
    }

    static TF_Result capture(TinyFrame*, TF_Msg* msg)
    {
        McuPtyPeer* self = current();
        if (self) self->frames_.push_back({msg->type, std::vector<uint8_t>(msg->data, msg->data + msg->len)});
        return TF_STAY;
    }

    bool read_some(int waitMs)
    {
        struct pollfd p = {master_, POLLIN, 0};
        if (poll(&p, 1, waitMs) <= 0) return false;
        uint8_t buf[512];
        ssize_t n = read(master_, buf, sizeof(buf));
        if (n > 0) TF_Accept(tf_, buf, (uint32_t)n);
        return n > 0;
    }

    int master_ = -1;
    int slave_ = -1;
    bool started_ = false;
    TinyFrame* tf_ = nullptr;
    std::vector<McuFrame> frames_;
};
