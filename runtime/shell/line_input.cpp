// The line input: a frame loop over the frozen screen that takes one typed
// character per frame, edits the text, blinks a "_" cursor and ends on Enter.
// Relies on g_input's typed-character queue and keyboard poll, the
// show-screen step and the drawing entries of g_line_input_canvas, which draw
// through the device in g_device (nothing without one).
// Limit: there is no way out but Enter; the program's end ends it. Once the
// display is lost the line is taken as it stands, as Enter would.
#include "shell/line_input.h"

#include "core/runtime_state.h"
#include "core/string_operators.h"
#include "gfx2d/device.h"
#include "gfx2d/fonts.h"
#include "shell/input_context.h"
#include "shell/program_end.h"
#include "shell/show_screen.h"

LineInputCanvas g_line_input_canvas = {
    [](int32_t handle) {
      if (!g_device) return;
      dev_close_shadow_pass();
      g_device->grab_screen_auto(handle);
    },
    [](int32_t handle) {
      if (g_device) g_device->draw_background(handle);
    },
    [](int32_t handle) {
      if (g_device) g_device->free_auto_sprite(handle);
    },
    font_print};

namespace {

// Frames without typing before the cursor changes: it flips when the counter
// passes this, so every 21st idle frame.
constexpr int32_t BLINK_FRAMES = 20;
constexpr int32_t BACKSPACE = 8;

void draw_frame(const RtString& display, int32_t x, int32_t y, int32_t proportional) {
  const LineInputCanvas& canvas = g_line_input_canvas;
  if (canvas.draw_screen) canvas.draw_screen(LINE_INPUT_SCREEN_HANDLE);
  if (canvas.print) canvas.print(display, x, y, proportional);
  app_show_frame();
}

void cut_last_character(RtString& text) {
  if (text.length == 0) return;
  --text.length;
  text.buf[text.length] = 0;
}

}  // namespace

void app_input_line(RtString& text, int32_t x, int32_t y, int32_t proportional) {
  if (g_line_input_canvas.grab_screen) g_line_input_canvas.grab_screen(LINE_INPUT_SCREEN_HANDLE);
  draw_frame(text, x, y, proportional);
  int32_t blink = 0;
  bool cursor_visible = false;
  RtString display;
  str_init(display);
  for (;;) {
    app_frame_reset_2d();
    int32_t c = 0;
    if (app_wait_ended_by_lost_display()) {
      c = '\r';
    } else if (g_input) {
      inp_poll_keyboard(*g_input, false);
      c = inp_pop_char(*g_input);
    }
    if (c == 0) {
      if (++blink > BLINK_FRAMES) {
        blink = 0;
        cursor_visible = !cursor_visible;
      }
    } else if (c == 13 || c == 10) {
      break;
    } else if (c == BACKSPACE) {
      cut_last_character(text);
    } else {
      str_append_char(text, static_cast<char>(c));
    }
    str_assign(display, text);
    if (cursor_visible) display += "_";
    draw_frame(display, x, y, proportional);
  }
  str_release(display);
  if (g_line_input_canvas.free_screen) g_line_input_canvas.free_screen(LINE_INPUT_SCREEN_HANDLE);
}

void app_input_int(int32_t& value, int32_t x, int32_t y, int32_t proportional) {
  RtString text;
  str_init(text);
  app_input_line(text, x, y, proportional);
  value = str_to_int(text);
  str_release(text);
}

void app_input_real(double& value, int32_t x, int32_t y, int32_t proportional) {
  RtString text;
  str_init(text);
  app_input_line(text, x, y, proportional);
  value = str_to_double(text);
  str_release(text);
}
