// The line input commands: an on-screen text entry drawn over a frozen copy
// of the screen, running its own frame loop until Enter, in a text, an
// integer and a real form.
// Relies on the typed-character queue of the input context and the
// show-screen step; draws through LineInputCanvas. Main thread only.
#pragma once

#include <cstdint>

#include "core/rt_string.h"

// What the line input draws with, set at load: the device's screen copy in an
// automatic sprite handle (grab_screen_auto, draw_background,
// free_auto_sprite), and text in the current font (font_print). An entry left
// unset draws nothing, and the editing works all the same.
struct LineInputCanvas {
  void (*grab_screen)(int32_t handle);
  void (*draw_screen)(int32_t handle);
  void (*free_screen)(int32_t handle);
  void (*print)(const RtString& text, double x, double y, int32_t proportional);
};
extern LineInputCanvas g_line_input_canvas;

// The automatic sprite handle that holds the frozen screen while a line input runs.
constexpr int32_t LINE_INPUT_SCREEN_HANDLE = 3;

// Edits text (its content is shown first and can be deleted) until Enter.
void app_input_line(RtString& text, int32_t x, int32_t y, int32_t proportional);
// The typed line read as a number; 0 for text that is not one.
void app_input_int(int32_t& value, int32_t x, int32_t y, int32_t proportional);
void app_input_real(double& value, int32_t x, int32_t y, int32_t proportional);
