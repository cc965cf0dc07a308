// The runtime state's variables and accessors.
#include "core/runtime_state.h"

#include <cstdlib>

#include "core/rt_error.h"

// Gives the process-wide variables their storage and load values, all constant, so they hold
// before any dynamic initialiser runs; the accessors read or write them directly, and only the
// caption needs set-up at run time.
Prisms3D* g_prisms3d = nullptr;
OpenGLPrisms* g_device = nullptr;
NetSession* g_session = nullptr;
int32_t g_paused = 0;
double g_frame_time = 0.0;
double g_prev_frame_time = 0.0;
int32_t g_fullscreen = 0;
int32_t g_start_mouse_hidden = 0;
int32_t g_start_fps = 0;
int32_t g_debug_mode = 0;
int32_t g_multisample = 0;
int32_t g_desktop_height = 0;
int32_t g_desktop_width = 0;
int32_t g_screen_height = 0;
int32_t g_screen_width = 0;
int32_t g_key_query_count = 0;
ProgramFunction g_msg_hook = nullptr;
double g_bg_video_loop_time = 0.0;
EnableMouseInPointerFn g_enable_mouse_in_pointer = nullptr;
GetPointerTouchInfoFn g_get_pointer_touch_info = nullptr;
TouchSlot g_touch_slots[TOUCH_SLOTS] = {};
WinHandle g_bg_video_window = 0;
WinHandle g_main_window = 0;
int32_t g_activation_request = 0;
int32_t g_debug_word = 0;
InputContext* g_input = nullptr;
int32_t g_idle_frames = 0;
int32_t g_shutdown_started = 0;
uint8_t g_end_started = 0;

int32_t g_pause_enabled = 1;
int32_t g_escape_ends = 1;
int32_t g_msg_hook_state = -1;

namespace {

bool g_caption_made = false;
// Zero-filled at load, so its buf is null rather than the shared empty buffer that RtString
// routines expect; reach it through app_caption_string, which runs str_init first.
RtString g_caption;

void app_caption_string_dtor() { str_release(g_caption); }

}  // namespace

RtString& app_caption_string() {
  if (!g_caption_made) {
    g_caption_made = true;
    str_init(g_caption);
    // Exit handlers run in reverse order of registration, so one registered before the first call
    // here still finds the caption, by then released to empty.
    std::atexit(app_caption_string_dtor);
  }
  return g_caption;
}

WinHandle win_main_window() { return g_main_window; }

void app_set_debug_position(int32_t first, int32_t second) {
  g_debug_word = first;
  g_current_position = second;
}

int32_t rt_shell_ends_program() { return g_escape_ends != 0 ? 1 : 0; }

// Either pointer may be null when the caller wants one dimension.
void rt_screen_size(int32_t* width, int32_t* height) {
  if (width) *width = g_screen_width;
  if (height) *height = g_screen_height;
}
