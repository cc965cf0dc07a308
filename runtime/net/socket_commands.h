// The language's socket commands: the socket layer behind runtime strings and
// plain integers. Addresses cross as binary address strings of exactly 4 (IPv4)
// or 16 (IPv6) raw bytes in network order; any other length raises runtime
// error 4 and the command goes on with no address. Ports use their low 16
// bits. Every other failure is a neutral result (-1, 0, "", 4 zero bytes) with
// the reason in the socket layer's last error. Main thread only.
#pragma once

#include <cstdint>

#include "core/rt_string.h"
#include "net/socket_layer.h"

// Length 4 gives IPv4, 16 IPv6, both with the port; any other raises error 4
// and gives the none record (port 0).
NetAddress sock_addr_from_blob(const RtString& blob, int32_t port);
// 16 bytes for family 23, else the first 4.
RtString sock_addr_to_blob(const NetAddress& address);

int32_t sock_init_cmd();
int32_t sock_shutdown_cmd();
// 6 IPv6, 4 IPv4, anything else raises error 4 and selects IPv4; the family code.
int32_t sock_select_family(int32_t version);
int32_t sock_listen_cmd(int32_t port);
int32_t sock_connect_cmd(const RtString& host, int32_t port, int32_t ms);
// The string is emptied, then holds the peer's address string on success.
int32_t sock_accept_cmd(int32_t slot, RtString& peer);
int32_t sock_udp_open_cmd(int32_t port);
// A UDP slot always gives -1 here.
int32_t sock_send_cmd(int32_t slot, const RtString& data);
int32_t sock_send_to_cmd(int32_t slot, const RtString& data, const RtString& address, int32_t port);
// At most n bytes, which may hold zeros; other results leave the string empty.
// n <= 0 gives 0 and an empty string.
int32_t sock_receive_cmd(int32_t slot, RtString& data, int32_t n);
// A failed lookup gives 4 zero bytes.
RtString sock_resolve_cmd(const RtString& host);
// An invalid string raises error 4 and gives 0.0.0.0.
RtString sock_blob_to_text_cmd(const RtString& blob);
RtString sock_slot_addr_cmd(int32_t slot);
int32_t sock_slot_port_cmd(int32_t slot);
// 1 when the system closed the socket, else 0; the slot is free either way.
int32_t sock_close_cmd(int32_t slot);
int32_t sock_set_blocking_cmd(int32_t slot, int32_t flag);
// "a|b|...|loopback", or "" when there are none.
RtString sock_local_ip_text();
RtString sock_error_text_cmd();
