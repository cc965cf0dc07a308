// The input context: the key states by the language's key numbers, refreshed
// from the platform keyboard by the keyboard poll, and the queue of typed
// characters that the message pumps fill. This is the keyboard part that the
// show-screen step and the pumps need; mice, joysticks and the input commands
// come with the input module.
// Relies on platform/window.h. Main thread only.
#pragma once

#include <cstdint>

#include "platform/window.h"

constexpr int INP_TYPED_MAX = 16;

struct InputContext {
  int32_t poll_counter;
  uint8_t typed[INP_TYPED_MAX];
  int32_t typed_count;
  bool keyboard_present;
  uint8_t key_states[256];
  WinHandle window;
};

void inp_context_construct(InputContext& context);
void inp_init(InputContext& context, WinHandle window, void* instance, bool hide_mouse);
void inp_context_destroy(InputContext& context);
// Unforced polls refresh on every 101st call; forced ones at once. Only while
// the context's window is the active one.
void inp_poll_keyboard(InputContext& context, bool force);
// 1 while the key is down after the last refresh (the context in g_input).
int32_t inp_key_state(int32_t code);
// Queues a typed character: CR becomes LF, other control characters than
// 8, 9 and 10 are dropped, at most 16 wait.
void inp_queue_char(int32_t c);
// The oldest typed character, 0 when none waits.
int32_t inp_pop_char(InputContext& context);
