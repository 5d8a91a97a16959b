/* YMODEM-style sender of the MCU firmware image. The image is read 128 bytes at a time, so memory use is
 * one packet; the time is the receiver's: about 200 ms per answer read, a packet's answer waited for up to
 * about 40 s, each packet sent at most 9 times. */
#include "fun_ymodem.h"

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include "av_log.h"
#include "av_time.h"

namespace {

// The receive hook is given no length, so it must store at most this many bytes per call.
const int kReadMax = 16;

// Shared by all transfers and not locked: set the hooks before sending. Without a send hook each
// send fails, without a receive hook each read counts as no answer, and without a sleep hook
// av_msleep is used.
ymodem_func_t g_ymodemFunc = {nullptr, nullptr, nullptr};

void pause_ms(unsigned int milliseconds)
{
    if (g_ymodemFunc.ymodem_msleep)
        g_ymodemFunc.ymodem_msleep(milliseconds);
    else
        av_msleep(milliseconds);
}

int send_bytes(const uint8_t* buffer, int length)
{
    if (!g_ymodemFunc.ymodem_sendchar) return -1;
    return g_ymodemFunc.ymodem_sendchar(buffer, length);
}

/* Closes the image on every way out of the transfer. */
struct FileGuard {
    int fd;
    ~FileGuard()
    {
        if (fd >= 0) close(fd);
    }
};

/* Reads up to length bytes, going on after short reads; the count, -1 on error. */
ssize_t read_piece(int fd, uint8_t* buffer, size_t length)
{
    size_t done = 0;
    // The count is below length only when the file ended early, which the caller relies on to
    // notice a shrunken image.
    while (done < length) {
        ssize_t n = read(fd, buffer + done, length - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            return -1;
        }
        if (n == 0) break;
        done += (size_t)n;
    }
    return (ssize_t)done;
}

/* Sends one packet until the receiver takes it: 1 when it answered ACK 'C', 0 otherwise. */
int send_packet(const uint8_t* data, int length, uint8_t block)
{
    uint8_t packet[YMODEM_PACKET_SIZE];
    // Built once, so a repeat after NAK carries the same block number and bytes.
    ymodem_build_packet(block, data, length, packet);
    for (int sends = 0; sends < YMODEM_MAX_SENDS; sends++) {
        if (send_bytes(packet, YMODEM_PACKET_SIZE) != 0) return 0;
        int answer = ymodem_check_timeout(YMODEM_PACKET_TRIES);
        if (answer == YMODEM_NAK) continue;
        if (answer == YMODEM_ACK_C) return 1;
        // Only NAK leads to a repeat; silence, a lone ACK or any other answer ends the transfer at
        // once.
        printf("receive ack error(no ack and no nak)!!!!\n");
        return 0;
    }
    return 0;
}

}  // namespace

void ymodem_set_func(const ymodem_func_t* func)
{
    // The structure is copied, so the caller's need not outlive the call; null clears the hooks.
    if (func)
        g_ymodemFunc = *func;
    else
        g_ymodemFunc = {nullptr, nullptr, nullptr};
}

uint16_t ymodem_get_crc16(const uint8_t* data, int length)
{
    uint16_t crc = 0;
    for (int i = 0; data && i < length; i++) {
        // CRC-16 with polynomial 0x1021 and start value 0, highest bit first. For the single byte
        // 0x01, crc starts at 0x0100, reaches 0x8000 after seven shifts, and the eighth drops the
        // top bit and gives 0x1021.
        crc = (uint16_t)(crc ^ ((uint16_t)data[i] << 8));
        for (int bit = 0; bit < 8; bit++) crc = (crc & 0x8000) ? (uint16_t)((crc << 1) ^ 0x1021) : (uint16_t)(crc << 1);
    }
    return crc;
}

int u32_to_str(uint32_t value, char* out, int size)
{
    char digits[11];
    int n = 0;
    // Digits come out lowest first and are reversed below: 405 is collected as 5, 0, 4. The body
    // runs at least once, so 0 gives "0". Ten digits are the most a uint32_t needs.
    do {
        digits[n++] = (char)('0' + value % 10);
        value /= 10;
    } while (value);
    if (!out || size < n + 1) return -1;
    for (int i = 0; i < n; i++) out[i] = digits[n - 1 - i];
    out[n] = '\0';
    return n;
}

int ymodem_sendchar(uint8_t byte) { return send_bytes(&byte, 1); }

void ymodem_build_header(const char* name, uint32_t size, uint8_t data[YMODEM_DATA_SIZE])
{
    memset(data, 0, YMODEM_DATA_SIZE);
    // A longer name is cut to YMODEM_NAME_MAX. With a 7-character name and size 1000, the name
    // fills bytes 0 to 6, byte 7 is NUL and the digits take bytes 8 to 11.
    size_t n = name ? strnlen(name, YMODEM_NAME_MAX) : 0;
    memcpy(data, name, n);
    /* data[n] stays NUL; the size's digits follow it (at most 10 of them, so the block never overflows). */
    u32_to_str(size, reinterpret_cast<char*>(data) + n + 1, YMODEM_DATA_SIZE - (int)n - 1);
}

void ymodem_build_packet(uint8_t block, const uint8_t* data, int length, uint8_t packet[YMODEM_PACKET_SIZE])
{
    if (length < 0) length = 0;
    if (length > YMODEM_DATA_SIZE) length = YMODEM_DATA_SIZE;
    memset(packet, 0, YMODEM_PACKET_SIZE);
    packet[0] = YMODEM_SOH;
    packet[1] = block;
    // The block number and its complement add up to 255: block 1 is followed by 254.
    packet[2] = (uint8_t)(255 - block);
    if (data && length > 0) memcpy(packet + 3, data, (size_t)length);
    // Covers the whole data field with its zero padding, not just length bytes, and leaves out the
    // three leading bytes. It is stored high byte first.
    uint16_t crc = ymodem_get_crc16(packet + 3, YMODEM_DATA_SIZE);
    packet[3 + YMODEM_DATA_SIZE] = (uint8_t)(crc >> 8);
    packet[4 + YMODEM_DATA_SIZE] = (uint8_t)(crc & 0xFF);
}

int ymodem_check_timeout(int tries)
{
    uint8_t buffer[kReadMax];
    for (int i = 0; i < tries; i++) {
        // A result of 0 or less means nothing has arrived yet: it costs one try and a 1 ms pause.
        int n = g_ymodemFunc.ymodem_recchar ? g_ymodemFunc.ymodem_recchar(buffer) : -1;
        if (n > kReadMax) n = kReadMax;
        // A single byte is handed back as it is; this is how the plain ACK after EOT is
        // recognised.
        if (n == 1) return buffer[0];
        if (n >= 2) {
            // Only the last two bytes decide, so older bytes still queued do no harm: C, C, ACK, C
            // reads as YMODEM_ACK_C. An unknown pair returns 0 without using the remaining tries.
            uint8_t a = buffer[n - 2], b = buffer[n - 1];
            if (a == YMODEM_C && b == YMODEM_C) return YMODEM_C;
            if (a == YMODEM_ACK && b == YMODEM_C) return YMODEM_ACK_C;
            if (a == YMODEM_NAK && b == YMODEM_NAK) return YMODEM_NAK;
            if (a == YMODEM_C && b == YMODEM_NAK) return YMODEM_NAK;
            return 0;
        }
        pause_ms(1);
    }
    return 0;
}

int ymodem_send(void) { return ymodem_send_image(MCU_IMAGE_PATH, MCU_IMAGE_NAME); }

int ymodem_send_image(const char* path, const char* name)
{
    if (!path) return 0;
    FileGuard image{open(path, O_RDONLY | O_CLOEXEC)};
    struct stat st;
    // The size must fit the 32-bit count used for the header and for remaining.
    if (image.fd < 0 || fstat(image.fd, &st) != 0 || st.st_size < 0 || (uint64_t)st.st_size > UINT32_MAX) {
        log_error("[Ymodem]---> cannot read %s", path);
        return 0;
    }
    uint32_t size = (uint32_t)st.st_size;
    printf("the image is %s file_length is %d\n", path, (int)size);

    int result = 0;
    // Nothing is sent until the receiver asks with C; if it never does, result stays 0.
    if (ymodem_check_timeout(YMODEM_START_TRIES) == YMODEM_C) {
        uint8_t data[YMODEM_DATA_SIZE];
        ymodem_build_header(name, size, data);
        if (!send_packet(data, YMODEM_DATA_SIZE, 0)) {
            printf("update failed!!!!!!!!!\r");
            return 0;
        }
        uint32_t remaining = size;
        uint8_t block = 1;
        // An empty image skips the loop, and with it the division by size, and goes straight to
        // EOT. An image of 300 bytes goes out as 128, 128 and 44, showing 0, 42.67 and 85.33
        // percent.
        while (remaining > 0) {
            printf("mcu update:%2.2f%% \r\x1b[k", (1.0 - (double)remaining / (double)size) * 100.0);
            size_t want = remaining < YMODEM_DATA_SIZE ? remaining : YMODEM_DATA_SIZE;
            ssize_t got = read_piece(image.fd, data, want);
            /* A file that shrank under the transfer is as bad as a refused block. */
            if (got != (ssize_t)want || !send_packet(data, (int)got, block)) {
                printf("send data failed!!!!!!!!!   exit update stm\r");
                return 0;
            }
            remaining -= (uint32_t)got;
            // Wraps from 255 to 0, so the 256th data block carries number 0.
            block++;
        }
        // Sent once and its result not looked at: a failed send shows as a missing ACK below.
        ymodem_sendchar(YMODEM_EOT);
        if (ymodem_check_timeout(YMODEM_EOT_TRIES) == YMODEM_ACK) {
            printf("\n update over the EOT is get a ack!....");
            result = 1;
        } else {
            printf("\n transfrom error....");
        }
    }
    fflush(stdout);
    // Reached after success, an unanswered EOT or a missing start signal; a refused header or
    // block returns earlier, without this pause.
    pause_ms(1000);
    return result;
}
