/* MCU serial link. The receiver thread "MsgReceiver" owns reading; it feeds the framing library, which runs
 * the modules' handlers on that thread, one message at a time. Senders come from every thread: the transmit
 * lock keeps frames whole, and the link lock keeps the framing instance alive while a send is under way.
 *
 * The receiver waits on the port and on its wake-up, so a stop ends it at once. A port that reports the end
 * of its input (a hang-up) is reported once; the receiver then tries to open it again once a second. */
#include "msg_server.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <stdio.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <mutex>
#include <shared_mutex>

#include "av_log.h"
#include "av_thread.h"
#include "av_time.h"
#include "av_wake.h"
#include "fun_io.h"
#include "fun_log.h"
#include "fun_sys.h"

namespace {

struct MsgServerConfig {
    std::atomic<int> initFlag{0};
    std::atomic<int> serialFd{-1};
    std::atomic<int> msgEnable{0};
    std::atomic<int> msgThreadRuinning{0};
    /* Set by msg_enable(0) once the port is open: the firmware transfer owns the port and no frame is
     * written, not even by the direct senders. Changed only under tfMutex, so a frame is never cut. */
    std::atomic<int> portPaused{0};
    AvThread msgThread{};
    TinyFrame* tfHandler = nullptr;
    AvMutex tfMutex{};
    /* Raised to stop the receiver. */
    AvWake wake = AV_WAKE_NONE;
    /* The port reported the end of its input and has given no byte since. */
    std::atomic<int> hungUp{0};
};

MsgServerConfig g_msgServerConfig;
/* Shared by every send, exclusive while the framing instance is destroyed. */
std::shared_mutex g_linkLock;
/* Set while this thread already holds the transmit lock around a frame it sends itself. */
thread_local bool t_holdsTx = false;

const int kReadBufferSize = 4096;
const int kSelectTimeoutMs = 200;
const unsigned int kPausedWaitMs = 100;
const unsigned int kReopenWaitMs = 1000;

/* Waits up to timeoutMs for the port (and, when wakeFd is not -1, the wake-up): 1 when the port is readable
 * or reports an end or an error, 0 on time-out or when woken, -1 when the wait failed. */
int wait_readable(int fd, int wakeFd, int timeoutMs)
{
    struct pollfd p[2] = {{fd, POLLIN, 0}, {wakeFd, POLLIN, 0}};
    int n = poll(p, wakeFd >= 0 ? 2 : 1, timeoutMs);
    if (n <= 0) return n;
    if (p[0].revents) return 1;
    return 0;
}

int set_read_mode(int fd, int vmin)
{
    struct termios tio;
    if (tcgetattr(fd, &tio) != 0) return -1;
    tio.c_cc[VMIN] = (cc_t)vmin;
    tio.c_cc[VTIME] = 1;
    return tcsetattr(fd, TCSANOW, &tio);
}

int open_serial(const char* device)
{
    int fd = open(device, O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) return -1;
    struct termios tio;
    if (tcgetattr(fd, &tio) != 0) {
        close(fd);
        return -1;
    }
    cfmakeraw(&tio);
    cfsetispeed(&tio, B115200);
    cfsetospeed(&tio, B115200);
    tio.c_cflag &= ~(tcflag_t)(CSIZE | PARENB | CSTOPB | CRTSCTS);
    tio.c_cflag |= CS8 | CREAD | CLOCAL;
    tio.c_oflag &= ~(tcflag_t)OPOST;
    tio.c_cc[VMIN] = 1;
    tio.c_cc[VTIME] = 1;
    if (tcsetattr(fd, TCSAFLUSH, &tio) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

/* Sends one frame through the framing, holding the link lock so the instance cannot go away under it. */
int link_send(int type, const void* data, int length)
{
    std::shared_lock<std::shared_mutex> lock(g_linkLock);
    TinyFrame* tf = g_msgServerConfig.tfHandler;
    if (!tf) return -1;
    return TF_SendSimple(tf, (TF_TYPE)type, (const uint8_t*)data, (TF_LEN)length) ? 0 : -1;
}

int direct_send(int type)
{
    if (g_msgServerConfig.portPaused) {
        log_warn("uart busy or disable, message[%d] can not be send now", type);
        return -1;
    }
    log_info("<- %s", tf_req_name(type));
    return link_send(type, nullptr, 0);
}

/* Writes all bytes to the port, going on after partial writes; false when the port failed. */
bool write_all(int fd, const uint8_t* buffer, uint32_t length)
{
    uint32_t done = 0;
    while (done < length) {
        ssize_t n = write(fd, buffer + done, length - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            if (errno == EAGAIN) {
                av_msleep(1);
                continue;
            }
            log_warn("[Msg]---> serial write failed(%d)", errno);
            return false;
        }
        done += (uint32_t)n;
    }
    return true;
}

void destroy_link(void)
{
    std::unique_lock<std::shared_mutex> lock(g_linkLock);
    g_msgServerConfig.msgEnable = 0;
    if (g_msgServerConfig.tfHandler) {
        TF_DeInit(g_msgServerConfig.tfHandler);
        g_msgServerConfig.tfHandler = nullptr;
    }
    int fd = g_msgServerConfig.serialFd.exchange(-1);
    if (fd >= 0) close(fd);
}

/* The port gave the end of its input: reported once, then one attempt a second to open it again. The
 * descriptor to read from next. */
int after_hang_up(int fd)
{
    MsgServerConfig& cfg = g_msgServerConfig;
    if (!cfg.hungUp.exchange(1)) LOG_REPORT(MAIN_WN, SUB_OP_MSG, "Serial port hung up, waiting for it to come back");
    if (av_wake_sleep(&cfg.wake, kReopenWaitMs) || !cfg.msgThreadRuinning) return fd;
    int reopened = open_serial(MSG_SERIAL_DEVICE);
    if (reopened < 0) return fd;
    if (!cfg.msgEnable) set_read_mode(reopened, 32);
    /* Under the transmit lock, so that no frame is half on the old port and half on the new. */
    MUTEX_LOCK(&cfg.tfMutex);
    cfg.serialFd = reopened;
    MUTEX_UNLOCK(&cfg.tfMutex);
    close(fd);
    log_info("[Msg]---> serial port opened again");
    return reopened;
}

void* msg_receiver(void*)
{
    MsgServerConfig& cfg = g_msgServerConfig;
    int fd = open_serial(MSG_SERIAL_DEVICE);
    if (fd < 0) {
        LOG_REPORT(MAIN_EX, SUB_OP_MSG, "Failed to open serial");
        return nullptr;
    }
    /* Power-on is the first frame on the wire: the port becomes usable to other senders (McuCheck may already
     * be asking for the version) only once it has been written under the transmit lock. */
    MUTEX_LOCK(&cfg.tfMutex);
    t_holdsTx = true;
    cfg.serialFd = fd;
    msg_sent_startup();
    t_holdsTx = false;
    MUTEX_UNLOCK(&cfg.tfMutex);
    cfg.msgEnable = 1;

    AvTimespec now;
    av_get_time(&now);
    if (av_time_is_invalid(now.sec)) {
        LOG_REPORT(MAIN_EX, SUB_OP_MSG, "RTC loss power");
        send_msg_logged(TF_REQ_UPDATE_TIME, nullptr, 0);
    }

    uint8_t buffer[kReadBufferSize];
    while (cfg.msgThreadRuinning) {
        if (!cfg.msgEnable) {
            av_wake_sleep(&cfg.wake, kPausedWaitMs);
            continue;
        }
        if (wait_readable(fd, av_wake_fd(&cfg.wake), kSelectTimeoutMs) <= 0) continue;
        ssize_t n = read(fd, buffer, sizeof(buffer));
        if (n == 0) {
            fd = after_hang_up(fd);
            continue;
        }
        if (n < 0) {
            if (errno == EINTR || errno == EAGAIN) continue;
            LOG_REPORT(MAIN_WN, SUB_OP_MSG, "Failed to read serial(%d)", (int)n);
            cfg.msgThreadRuinning = 0;
            break;
        }
        cfg.hungUp = 0;
        TF_Accept(cfg.tfHandler, buffer, (uint32_t)n);
    }
    return nullptr;
}

}  // namespace

extern "C" void TF_WriteImpl(TinyFrame* tf, const uint8_t* buffer, uint32_t length)
{
    (void)tf;
    int fd = g_msgServerConfig.serialFd;
    if (fd < 0) return; /* no port open: the frame goes nowhere */
    /* Called under tfMutex: a frame that got the lock after the transfer took the port is dropped whole. */
    if (g_msgServerConfig.portPaused) return;
    write_all(fd, buffer, length);
}

extern "C" bool TF_ClaimTx(TinyFrame* tf)
{
    (void)tf;
    if (t_holdsTx) return true;
    return MUTEX_TIMELOCK(&g_msgServerConfig.tfMutex, 30000) == 0;
}

extern "C" void TF_ReleaseTx(TinyFrame* tf)
{
    (void)tf;
    if (t_holdsTx) return;
    MUTEX_UNLOCK(&g_msgServerConfig.tfMutex);
}

int init_msg_service(void)
{
    MsgServerConfig& cfg = g_msgServerConfig;
    TinyFrame* tf = TF_Init(TF_SLAVE);
    if (!tf) return -1;
    MUTEX_INIT(&cfg.tfMutex);
    if (av_wake_fd(&cfg.wake) < 0) av_wake_init(&cfg.wake);
    std::unique_lock<std::shared_mutex> lock(g_linkLock);
    cfg.tfHandler = tf;
    return 0;
}

int start_msg_service(void)
{
    MsgServerConfig& cfg = g_msgServerConfig;
    if (cfg.initFlag) return 0;
    cfg.initFlag = 1;
    /* The loop flag is raised here, before the thread exists, so a stop asked for during start-up is seen. */
    cfg.msgThreadRuinning = 1;
    cfg.hungUp = 0;
    av_wake_clear(&cfg.wake);
    int ret = av_thread_create(&cfg.msgThread, 256 * 1024, "MsgReceiver", msg_receiver, nullptr, 1);
    if (ret != 0) {
        LOG_REPORT(MAIN_EX, SUB_OP_MSG, "Failed to create MsgReceiver thread");
        cfg.msgThreadRuinning = 0;
        cfg.initFlag = 0;
        return ret;
    }
    return 0;
}

int stop_msg_receive(void)
{
    MsgServerConfig& cfg = g_msgServerConfig;
    if (!cfg.initFlag) return -1;
    cfg.msgThreadRuinning = 0;
    av_wake_raise(&cfg.wake);
    if (av_thread_destroy(&cfg.msgThread) != 0) {
        LOG_REPORT(MAIN_EX, SUB_OP_MSG, "Failed to destroy MsgReceiver thread");
    }
    return 0;
}

int stop_msg_service(void)
{
    MsgServerConfig& cfg = g_msgServerConfig;
    if (!cfg.initFlag) return -1;
    cfg.initFlag = 0;
    if (!fun_sys_is_reboot() && !fun_sys_is_hardwave_reset()) {
        fun_io_deinit();
        send_msg_logged(TF_REQ_SOC_POWER_OFF, nullptr, 0);
        destroy_link();
    } else {
        destroy_link();
        fun_sys_check_reboot();
    }
    printf("stop_msg_service over \n");
    fflush(stdout);
    return 0;
}

void uninit_msg_service(void)
{
    destroy_link();
    MUTEX_DESTROY(&g_msgServerConfig.tfMutex);
    av_wake_destroy(&g_msgServerConfig.wake);
}

int tf_request_register(const TF_Listener_info* rows, int count)
{
    std::shared_lock<std::shared_mutex> lock(g_linkLock);
    if (!g_msgServerConfig.tfHandler) return -1;
    return TF_AddListeners(g_msgServerConfig.tfHandler, rows, count) ? 0 : -1;
}

int tf_request_unregister(const TF_Listener_info* rows, int count)
{
    std::shared_lock<std::shared_mutex> lock(g_linkLock);
    if (!g_msgServerConfig.tfHandler) return -1;
    return TF_RemoveListeners(g_msgServerConfig.tfHandler, rows, count) ? 0 : -1;
}

int send_msg_by_TF(int type, const void* data, int length)
{
    if (!g_msgServerConfig.msgEnable) {
        log_warn("uart busy or disable, message[%d] can not be send now", type);
        return -1;
    }
    link_send(type, data, length);
    return 0;
}

int send_msg_logged(int type, const void* data, int length)
{
    log_info("<- %s", tf_req_name(type));
    return send_msg_by_TF(type, data, length);
}

void msg_enable(int able)
{
    MsgServerConfig& cfg = g_msgServerConfig;
    /* Without an open port (never opened, or closed at the end) the link stays as it is: a transfer
     * attempted then must not enable a link that has no port. */
    if (cfg.serialFd < 0) return;
    /* Taking the transmit lock waits for a frame on the wire to end before the port changes hands. */
    MUTEX_LOCK(&cfg.tfMutex);
    cfg.msgEnable = able ? 1 : 0;
    cfg.portPaused = able ? 0 : 1;
    int fd = cfg.serialFd;
    MUTEX_UNLOCK(&cfg.tfMutex);
    if (fd >= 0) set_read_mode(fd, able ? 1 : 32);
}

int msg_sent_startup(void) { return direct_send(TF_REQ_SOC_POWER_ON); }
int msg_get_mcu_version(void) { return direct_send(TF_REQ_MCU_VERSION); }
int msg_sent_mcu_update(void) { return direct_send(TF_REQ_MCU_UPDATE); }

int msg_flush_input(void)
{
    int fd = g_msgServerConfig.serialFd;
    if (fd < 0) return -1;
    return tcflush(fd, TCIFLUSH) == 0 ? 0 : -1;
}

int qz_select_read_yodem(uint8_t* buffer, int length)
{
    int fd = g_msgServerConfig.serialFd;
    if (fd < 0 || !buffer || length <= 0) return -1;
    int ready = wait_readable(fd, -1, kSelectTimeoutMs);
    if (ready < 0) {
        printf("\n read error ");
        return -1;
    }
    if (ready == 0) return 0;
    ssize_t n = read(fd, buffer, (size_t)length);
    if (n < 0) {
        printf("\n read error ");
        return -1;
    }
    return (int)n;
}

int receive_char(uint8_t* buffer) { return qz_select_read_yodem(buffer, 16); }

int send_char(const uint8_t* buffer, int length)
{
    if (!buffer || length < 0) return -1;
    int fd = g_msgServerConfig.serialFd;
    if (fd < 0) return -1;
    return write_all(fd, buffer, (uint32_t)length) ? 0 : -1;
}
