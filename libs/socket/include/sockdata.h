/* Records of the local socket service: the packet header, the peer types and the console request.
 *
 * On the wire a packet is its header (eight native ints, 32 bytes) followed by `size` bytes of payload.
 * A client sends packets with `type` SOCKET_TYPE_CORE and its own type in `from`; its first packet fixes
 * that type, and a packet without payload only announces it. The core answers with `from` SOCKET_TYPE_CORE,
 * `clientId` the connection's number and `count` its own sequence number, and after the receive callback
 * for a client's packet has returned it sends that client a header-only packet with `condition`
 * QZ_SOCK_COND_DONE, so a client knows that every answer to its request has arrived. crc and reserve are 0. */
#pragma once

typedef enum {
    SOCKET_TYPE_NONE = 0,
    SOCKET_TYPE_CORE = 1, /* the main application, which hosts the service */
    SOCKET_TYPE_CLI = 2,  /* the console client */
    SOCKET_TYPE_CONN_MAX = 3,
} qz_socket_type;

enum {
    QZ_SOCK_COND_DATA = 0,
    QZ_SOCK_COND_DONE = 1, /* no payload: the request was handled */
};

#define QZ_SOCK_MAX_PAYLOAD 4096

typedef struct {
    int clientId;
    int condition;
    int type; /* destination */
    int from; /* source */
    int size; /* payload bytes that follow */
    int count;
    int crc;
    int reserve;
} packet_header;

/* A console request. The texts are not trusted to be terminated. */
typedef struct {
    char module[32];
    char command[64];
    char argument[256];
} cli_dst_info;
