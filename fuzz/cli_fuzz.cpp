/* Console requests as the camera reads them from a client's connection: the byte stream is split into
 * packets as the socket service splits it (qz_sock_next_packet), and every whole packet goes to the
 * console's request decoding (fun_cli_receive), which runs the rows that match. The rows registered here
 * check what a handler is handed: an argument terminated within its 256-byte field. The first byte of the
 * input picks the client's announced type, so streams that start without an announcing packet are covered. */
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <vector>

#include "fun_cli.h"
#include "qz_socket.h"

namespace {

void check_argument(const char* argument)
{
    if (!argument || strnlen(argument, sizeof(((cli_dst_info*)nullptr)->argument)) >= 256) abort();
}

const cli_info kRows[] = {
    {"fuzz", "run", check_argument},
    {"fuzz", "", check_argument},
    {"", "", check_argument},
};

bool g_registered = [] {
    fun_cli_register(kRows, (int)(sizeof kRows / sizeof kRows[0]));
    return true;
}();

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0) return 0;
    int clientType = data[0] % 2 ? SOCKET_TYPE_CLI : SOCKET_TYPE_NONE;
    size_t pos = 1;
    while (pos < size) {
        packet_header header;
        int whole = qz_sock_next_packet(data + pos, size - pos, clientType, &header);
        if (whole <= 0) break; /* closed, or waiting for more bytes */
        if ((size_t)whole > size - pos || (size_t)whole != sizeof header + (size_t)header.size) abort();
        if (clientType == SOCKET_TYPE_NONE) clientType = header.from;
        if (header.size > 0) {
            /* As the service hands it on: the payload followed by a NUL. */
            std::vector<uint8_t> payload(data + pos + sizeof header, data + pos + whole);
            payload.push_back(0);
            fun_cli_receive(&header, payload.data());
        }
        pos += (size_t)whole;
    }
    return 0;
}
