// The session commands: host or join a session, register players, send and
// receive texts, ask the host about its players, learn who left, stop. Each
// works on the runtime state's one session and runs on the main thread; they
// hand work to the worker through the session's lists and wait by polling.
// Every failure is a neutral result (0, "", "NO_DATA"); none raises an error.
#pragma once

#include <cstdint>

#include "core/rt_string.h"

// Sender id of the last text taken by sess_receive_text.
extern int32_t g_sess_last_sender;

// Port below 1: 27910; otherwise its low 16 bits. 1 when hosting has started.
int32_t sess_host(int32_t port);
// 1 when connected and the host answered the alive request within 5 s.
int32_t sess_join(const RtString& host, int32_t port);
// Ends the session: the worker is stopped and waited for, the sockets closed
// and the session's start reference released once. The release's result, or
// the start count when the session held no reference.
int32_t sess_stop();
void sess_set_accepting(int32_t flag);
int32_t sess_is_running();
// The id the host gave the new local player, or 0.
int32_t sess_create_player(const RtString& name);
// Ids 1..0xFEFF only; the local record stays.
void sess_player_leave(int32_t id);
// Recipient 0 is everybody. A text above 1024 bytes is not sent. 1 when sent.
int32_t sess_send_text(int32_t sender, int32_t recipient, const RtString& text);
// The oldest text for that local player, or "".
RtString sess_receive_text(int32_t id);
int32_t sess_last_sender();
int32_t sess_player_count();
int32_t sess_player_id_at(int32_t index);
// At most 255 characters; "NO_DATA" when the host has no such player or does not answer.
RtString sess_player_name(int32_t id);
// On the host the newest id that left (removed from the queue), else 0.
int32_t sess_next_left_player();
