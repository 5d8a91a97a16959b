/* Queries of an interface's addresses (ioctl), of the DNS server (/etc/resolv.conf) and of the default
 * gateway (the route table). An address is only ever answered as four decimal numbers 0 to 255. */
#include <arpa/inet.h>
#include <errno.h>
#include <net/if.h>
#include <netinet/in.h>
#include <stdio.h>
#include <string.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "av_log.h"
#include "av_system.h"
#include "fun_log.h"
#include "fun_sys.h"
#include "fun_sys_internal.h"

#define RESOLVER_FILE "/etc/resolv.conf"
#define ROUTE_LINE "ip route show | grep default"
// The command is a fixed string; the interface name is matched later on the words of each line, so
// it never becomes part of a shell command.
#define NET_LINE_MAX 127
#define NET_ADDR_SIZE 32 /* callers' buffers hold at least this much */

/* ---- Interface addresses ------------------------------------------------------------------------------ */

static const char* request_name(unsigned long request)
{
    switch (request) {
    case SIOCGIFADDR:
        return "SIOCGIFADDR";
    case SIOCGIFHWADDR:
        return "SIOCGIFHWADDR";
    default:
        // Covers SIOCGIFNETMASK, the one other request the callers in this file pass.
        return "SIOCGIFNETMASK";
    }
}

/* One interface request: the 6 hardware-address bytes, or the IPv4 address in dotted form. */
static int get_ioctl_info(const char* deviceName, unsigned long request, void* out)
{
    if (!deviceName || !out) return -1;
    // The socket only gives the ioctl something to work on; it is never connected.
    int sock = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (sock < 0) {
        LOG_REPORT(MAIN_WN, SUB_OP_IOCTL, "socket fail(%d, %s)", sock, deviceName);
        return -1;
    }
    struct ifreq ifr;
    memset(&ifr, 0, sizeof ifr);
    snprintf(ifr.ifr_name, sizeof ifr.ifr_name, "%.15s", deviceName);
    int ret = ioctl(sock, request, &ifr);
    // Taken before close() and the log calls, which may change errno.
    int err = errno;
    close(sock);
    if (ret < 0) {
        LOG_REPORT(MAIN_WN, SUB_OP_IOCTL, "ioctl failed: %s", strerror(err));
        LOG_REPORT(MAIN_WN, SUB_OP_IOCTL, "%s fail(%s)", request_name(request), deviceName);
        return -1;
    }
    if (request == SIOCGIFHWADDR) {
        // Six raw bytes without a terminator, so here out is a byte array and not a string.
        memcpy(out, ifr.ifr_hwaddr.sa_data, 6);
        return 0;
    }
    const struct sockaddr* sa = request == SIOCGIFADDR ? &ifr.ifr_addr : &ifr.ifr_netmask;
    if (sa->sa_family != AF_INET) return -1;
    struct sockaddr_in in;
    // Copied rather than cast, so that the address is not read through a pointer of another
    // structure type.
    memcpy(&in, sa, sizeof in);
    char text[INET_ADDRSTRLEN];
    if (!inet_ntop(AF_INET, &in.sin_addr, text, sizeof text)) return -1;
    // The buffer's size is not passed in, so NET_ADDR_SIZE stands for it. The longest dotted
    // address needs 16 bytes with its NUL.
    snprintf((char*)out, NET_ADDR_SIZE, "%s", text);
    return 0;
}

int fun_sys_get_mac(const char* deviceName, uint8_t* macAddr)
{
    return get_ioctl_info(deviceName, SIOCGIFHWADDR, macAddr);
}

int fun_sys_get_ip(const char* deviceName, char* ipAddr) { return get_ioctl_info(deviceName, SIOCGIFADDR, ipAddr); }

int fun_sys_get_mask(const char* deviceName, char* maskAddr)
{
    return get_ioctl_info(deviceName, SIOCGIFNETMASK, maskAddr);
}

/* ---- Resolver and route lines ------------------------------------------------------------------------ */

int sys_is_ipv4(const char* text)
{
    if (!text) return 0;
    const char* p = text;
    for (int part = 0; part < 4; part++) {
        if (part > 0) {
            if (*p != '.') return 0;
            p++;
        }
        int digits = 0, value = 0;
        // Up to four digits are taken so that a part that is too long shows as digits == 4 and is
        // refused below; the limit also keeps value at 9999 or less. Thus 1234 fails on its length
        // and 256 on its value, while leading zeros such as 010 pass.
        while (*p >= '0' && *p <= '9' && digits < 4) {
            value = value * 10 + (*p - '0');
            p++;
            digits++;
        }
        if (digits == 0 || digits > 3 || value > 255) return 0;
    }
    // Anything after the fourth part, such as a slash and prefix length or a blank, makes the text
    // invalid.
    return *p == '\0';
}

/* The blank-separated words of a line. */
static std::vector<std::string> words_of(const char* line)
{
    std::vector<std::string> words;
    std::string word;
    for (const char* p = line;; p++) {
        // The terminating NUL counts as a blank, so the last word is stored before the loop ends.
        bool blank = *p == '\0' || *p == ' ' || *p == '\t' || *p == '\r' || *p == '\n';
        if (!blank) {
            word += *p;
        } else if (!word.empty()) {
            words.push_back(word);
            word.clear();
        }
        if (*p == '\0') break;
    }
    return words;
}

static int copy_address(const std::string& address, char* out, int size)
{
    // The text must be shorter than size to leave room for the NUL: an 11-character address needs
    // size 12. On refusal out is not written.
    if (!sys_is_ipv4(address.c_str()) || size < 1 || (int)address.size() >= size) return 0;
    memcpy(out, address.c_str(), address.size() + 1);
    return 1;
}

int sys_dns_from_line(const char* line, char* dnsAddr, int size)
{
    if (!line || !dnsAddr) return 0;
    std::vector<std::string> words = words_of(line);
    // Words after the address are ignored; a commented-out line fails because its first word is
    // not exactly "nameserver".
    if (words.size() < 2 || words[0] != "nameserver") return 0;
    return copy_address(words[1], dnsAddr, size);
}

int sys_gateway_from_line(const char* line, const char* deviceName, char* gateway, int size)
{
    if (!line || !deviceName || !gateway) return 0;
    std::vector<std::string> words = words_of(line);
    if (words.empty() || words[0] != "default") return 0;
    const std::string* via = nullptr;
    bool onDevice = false;
    // Stops one word early because words[i + 1] is read. In "default via A dev B" i runs from 1 to
    // 3, finding via at 1 and dev at 3. The two pairs may come in either order, and a route
    // without via gives no gateway.
    for (size_t i = 1; i + 1 < words.size(); i++) {
        if (words[i] == "via") via = &words[i + 1];
        if (words[i] == "dev" && words[i + 1] == deviceName) onDevice = true;
    }
    return onDevice && via ? copy_address(*via, gateway, size) : 0;
}

/* Calls take(line) for each line of the stream (cut to NET_LINE_MAX characters) until it answers true. */
template <typename Take> static void scan_lines(FILE* stream, Take take)
{
    std::string line;
    // An int, so that EOF stays distinct from the byte 0xFF.
    int c;
    bool done = false;
    while (!done && (c = fgetc(stream)) != EOF) {
        if (c != '\n') {
            // The excess of a long line is dropped up to its line break, so its tail is never
            // taken for a line of its own.
            if (line.size() < NET_LINE_MAX) line += (char)c;
            continue;
        }
        done = take(line.c_str());
        line.clear();
    }
    // A last line without a line break is still offered.
    if (!done && !line.empty()) take(line.c_str());
}

int fun_sys_get_dns(char* dnsAddr)
{
    if (!dnsAddr) return -1;
    FILE* f = fopen(RESOLVER_FILE, "re");
    if (!f) return -1;
    // The first usable nameserver line wins. The function's 0 means that the file was read:
    // without such a line dnsAddr keeps what the caller put there.
    scan_lines(f, [&](const char* line) { return sys_dns_from_line(line, dnsAddr, NET_ADDR_SIZE) == 1; });
    fclose(f);
    return 0;
}

int fun_sys_get_gateway(const char* deviceName, char* gateway)
{
    if (!deviceName || !gateway) return -1;
    FILE* p = av_vpopen(ROUTE_LINE, "r");
    if (!p) return -1;
    // As with the DNS server, 0 is returned even when no route matches, and gateway is then
    // unchanged.
    scan_lines(p, [&](const char* line) {
        return sys_gateway_from_line(line, deviceName, gateway, NET_ADDR_SIZE) == 1;
    });
    av_vpclose(p);
    return 0;
}
