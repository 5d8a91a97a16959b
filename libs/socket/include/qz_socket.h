/* Local socket service: the main application hosts a Unix stream socket that console clients connect to.
 * Only processes of the application's own user are served (checked on each connection). */
#pragma once

#include <stddef.h>

#include "sockdata.h"

/* Called on the service's thread, one packet at a time; data holds header->size bytes followed by a NUL. */
typedef int (*qz_sock_recv_cb)(void* context, packet_header* header, void* data);

/* Hosts the service at path as ownType (only SOCKET_TYPE_CORE hosts). 0 when registered; -1 when already
 * running, on a bad argument or when the socket cannot be set up. A stale socket file at path is replaced;
 * any other file there is left alone and the call fails. */
int qz_sock_init(qz_sock_recv_cb callback, void* context, int ownType, const char* path);
/* Sends length bytes (at most QZ_SOCK_MAX_PAYLOAD) to the clients of dstType: clientId 0 means every such
 * client, another number that client alone. condition is QZ_SOCK_COND_DATA. 0 when at least one client got
 * it; -1 when none did. Safe from any thread; a client that does not take its data within 2 s is dropped. */
int qz_sock_send_msg(int dstType, int clientId, const void* data, int length, int condition);
/* Stops the service, closes every connection and removes the socket file. Not from the callback. */
int qz_sock_uninit(void);

/* The first packet of a client's byte stream (how the service reads each connection): its length, header
 * and payload, when data holds it whole; 0 when more bytes are needed; -1 when its header breaks the rules
 * (wrong destination or condition, a source that is no client type or not the type the client's first
 * packet fixed, a size outside 0 to QZ_SOCK_MAX_PAYLOAD), after which the connection is closed. clientType
 * is SOCKET_TYPE_NONE until the client's first packet. The header read is copied to *header. */
int qz_sock_next_packet(const void* data, size_t length, int clientType, packet_header* header);
