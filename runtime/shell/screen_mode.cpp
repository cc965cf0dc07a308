// The screen-mode command and the steps that follow any mode change.
// Relies on g_device, g_input, g_sound_device and the show-screen step.
#include "shell/screen_mode.h"

#include "core/runtime_state.h"
#include "gfx2d/device.h"
#include "shell/input_context.h"
#include "shell/show_screen.h"
#include "shell/sound.h"

namespace {

// Frames shown after a mode change, so that the display has settled and the
// program's next frame draws into the new mode.
constexpr int SETTLE_FRAMES = 5;

}  // namespace

void app_follow_device_window() {
  // On the context's window as it was before the change.
  if (g_input) inp_apply_mouse_visibility(*g_input, g_input->mouse_shown != 0);
  WinHandle window = g_device->window;
  if (g_input) g_input->window = window;
  g_main_window = window;
  if (g_sound_device) snd_device_set_window(*g_sound_device, window);
  for (int i = 0; i < SETTLE_FRAMES; ++i) {
    app_show_frame();
    app_frame_reset_2d();
  }
}

void app_set_screen(int32_t width, int32_t height, int32_t fullscreen) {
  g_screen_width = width;
  g_screen_height = height;
  g_fullscreen = fullscreen;
  if (!g_device) return;
  g_device->set_mode(width, height, 0, fullscreen);
  app_follow_device_window();
}
