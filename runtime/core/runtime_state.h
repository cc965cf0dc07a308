// The runtime state: the process-wide variables that every layer reads, zero
// at load (three flags beside them are not), holding the singletons that the
// shell's start-up creates and its shutdown releases, the main window, the frame clock
// readings, the project settings, the pause and activation state, the touch
// table and the run-once guards; and its small accessors. The error and
// position words live with the runtime error routine (core/rt_error.h), the
// start-up time stamp g_start_time with the clock (services/clock.h), the two
// archive lookups with the archive (services/pack_archive.h), the sound device
// and slots with the sound module.
// Main thread only; nothing is locked.
#pragma once

#include <cstdint>

#include "core/rt_string.h"
#include "platform/dynlib.h"
#include "platform/window.h"

class OpenGLPrisms;
class Prisms3D;
struct NetSession;
struct InputContext;

struct TouchSlot {
  int32_t x, y;
  int32_t buttons;
  int32_t pointer_id;  // 0: free
};
constexpr int TOUCH_SLOTS = 32;

using ProgramFunction = void (*)();
using EnableMouseInPointerFn = int (*)(int enable);

extern Prisms3D* g_prisms3d;
extern OpenGLPrisms* g_device;
extern NetSession* g_session;
extern int32_t g_paused;
extern double g_frame_time;
extern double g_prev_frame_time;
extern int32_t g_fullscreen;
extern int32_t g_start_mouse_hidden;
extern int32_t g_start_fps;
extern int32_t g_debug_mode;
extern int32_t g_multisample;
extern int32_t g_desktop_height;
extern int32_t g_desktop_width;
extern int32_t g_screen_height;
extern int32_t g_screen_width;
extern int32_t g_key_query_count;
extern ProgramFunction g_msg_hook;
extern double g_bg_video_loop_time;
extern EnableMouseInPointerFn g_enable_mouse_in_pointer;
extern GetPointerTouchInfoFn g_get_pointer_touch_info;
extern TouchSlot g_touch_slots[TOUCH_SLOTS];
extern WinHandle g_bg_video_window;
extern WinHandle g_main_window;
extern int32_t g_activation_request;
extern int32_t g_debug_word;
extern InputContext* g_input;
extern int32_t g_idle_frames;
extern int32_t g_shutdown_started;
extern uint8_t g_end_started;

// Beside the record, with load values other than zero.
extern int32_t g_pause_enabled;    // 1
extern int32_t g_escape_ends;      // 1
extern int32_t g_msg_hook_state;   // -1: not looked up, 0: not found, 1: found

// The main window's caption, made empty on first use and released at exit.
RtString& app_caption_string();
WinHandle win_main_window();
void app_set_debug_position(int32_t first, int32_t second);
int32_t rt_shell_ends_program();
void rt_screen_size(int32_t* width, int32_t* height);
