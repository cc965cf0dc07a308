// The keyboard part of the input context and the typed-character queue.
// Relies on the platform keyboard state and on g_input.
#include "shell/input_context.h"

#include <cstring>

#include "shell/runtime_state.h"

void inp_context_construct(InputContext& context) { std::memset(&context, 0, sizeof context); }

void inp_init(InputContext& context, WinHandle window, void* instance, bool hide_mouse) {
  context.window = window;
  std::memset(context.key_states, 0, sizeof context.key_states);
  context.keyboard_present = true;
}

void inp_context_destroy(InputContext& context) {
  context.keyboard_present = false;
  context.typed_count = 0;
}

void inp_poll_keyboard(InputContext& context, bool force) {
  if (!force) {
    int32_t next = context.poll_counter + 1;
    if (next <= 100) {
      context.poll_counter = next;
      return;
    }
  }
  context.poll_counter = 0;
  if (plat_active_window() != context.window) return;
  if (context.keyboard_present) plat_keyboard_state(context.key_states);
  else std::memset(context.key_states, 0, sizeof context.key_states);
}

int32_t inp_key_state(int32_t code) {
  if (!g_input || !g_input->keyboard_present || code < 0 || code > 255) return 0;
  return (g_input->key_states[code] & 0x80) != 0 ? 1 : 0;
}

void inp_queue_char(int32_t c) {
  if (!g_input) return;
  if (c == 13) c = 10;
  if (c >= 0 && c < 32 && c != 8 && c != 9 && c != 10) return;
  InputContext& context = *g_input;
  if (context.typed_count >= INP_TYPED_MAX) return;
  context.typed[context.typed_count++] = static_cast<uint8_t>(c);
}

int32_t inp_pop_char(InputContext& context) {
  if (context.typed_count == 0) return 0;
  int32_t c = static_cast<int8_t>(context.typed[0]);
  std::memmove(context.typed, context.typed + 1, static_cast<size_t>(context.typed_count - 1));
  --context.typed_count;
  return c;
}
