/* Debug console: runs the command rows that modules register, for requests of a local console client on
 * "/var/run/qzsocket", and sends the answers back; also copies the process's output to a pseudo-terminal
 * on request (development aid). */
#pragma once

#include "sockdata.h"

#define CLI_SOCKET_PATH "/var/run/qzsocket"
#define CLI_OUTPUT_BLOCK 512 /* bytes of each answer block */

/* One command row, owned by the registering module as a static table. The handler runs on the console's
 * thread with the request's argument text (possibly empty). */
typedef struct {
    const char* module;
    const char* command;
    void (*cli_fn)(const char* argument);
} cli_info;

/* Starts the console and the output-copy thread (which brings the "log" rows). 0, or -1 when either failed. */
int fun_cli_init(void);
int fun_cli_deinit(void);
/* Appends one node per row, in row order (a row whose node cannot be allocated is skipped). */
int fun_cli_register(const cli_info* table, int count);
/* Removes every node that points to one of the table's rows. */
int fun_cli_unregister(const cli_info* table, int count);
/* One request packet as the console service hands it over (header->size bytes of data, then a NUL): the
 * request is checked (a cli_dst_info, each text terminated within its field) and its rows run. 0, or -1
 * for a refused request. */
int fun_cli_receive(packet_header* header, void* data);
/* Sends one answer block (at most 511 characters, zero-padded to 512 bytes) to the console client. */
int fun_cli_printf(const char* format, ...) __attribute__((format(printf, 1, 2)));
