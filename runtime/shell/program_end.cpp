// Program end and shutdown: the debug report, the program's quit callback,
// the release of every singleton in a fixed order (each pointer cleared as it
// goes, so a second shutdown releases nothing), "exit" on standard output and
// the end of the process: code 0 after a normal end, 1 after a fatal error.
// The 3D engine is released before the device, while its context still exists.
// The session worker is woken and waited for a bounded time, and so are the
// saves handed to the saver thread. Once the display is lost the waits for
// input answer nothing, and a second one ends the process from where it is
// called.
// Relies on the runtime state, call by name, the log, the saves, the session record and
// the socket layer, the thread layer and the entry's exit hook.
#include "shell/program_end.h"

#include <cstdio>
#include <cstdlib>

#include "core/rt_error.h"
#include "core/runtime_state.h"
#include "engine3d/engine.h"
#include "gfx2d/device.h"
#include "net/session.h"
#include "platform/debugger.h"
#include "platform/window.h"
#include "services/file_channel_turns.h"
#include "services/log.h"
#include "services/pack_archive.h"
#include "services/threads.h"
#include "shell/entry.h"
#include "shell/input_context.h"
#include "shell/show_screen.h"
#include "shell/shutdown.h"
#include "shell/sound.h"
#include "shell/video.h"

namespace {

void log_number(int32_t value) {
  char line[16];
  std::snprintf(line, sizeof line, "%d\n", value);
  log_error_append(line);
}

// How long shutdown waits for the session worker: 100 polls of 50 ms.
constexpr int WORKER_STOP_POLLS = 100;

// The session's listen and connection slots as they stand, read under the
// mutex that the worker's end writes them under; -1 for a slot it holds none in.
struct SessionSlots {
  SockSlotRef listener{-1};
  SockSlotRef connection{-1};
};

SessionSlots session_slots(NetSession& s) {
  SessionLock hold(s);
  return {{s.listen_slot, s.listen_serial}, {s.connection_slot, s.connection_serial}};
}

// Asks the worker to stop, wakes whatever socket call it is blocked in and
// waits for it a bounded time; false when it is still running.
bool stop_worker(NetSession& s) {
  if (!sess_worker_running(s)) return true;
  {
    SessionLock hold(s);
    s.stop_request = 1;
  }
  SessionSlots slots = session_slots(s);
  if (slots.listener.slot != -1) sock_wake(slots.listener);
  if (slots.connection.slot != -1) sock_wake(slots.connection);
  for (int poll = 0; poll < WORKER_STOP_POLLS; ++poll) {
    if (!sess_worker_running(s)) return true;
    thread_sleep(50);
  }
  return !sess_worker_running(s);
}

void release_session(NetSession& s) {
  for (SessionPlayer* p = s.local_players.head; p; p = p->next) {
    if (p->id < 1 || p->id > SESS_LAST_PLAYER_ID) continue;
    sess_send_packet(s, {SESS_PACKET_PLAYER_LEAVES, 0, SESS_RECIPIENT_HOST, p->id}, nullptr);
  }
  bool stopped = stop_worker(s);
  // The slots of a worker that did not stop are closed under it: a call of its
  // in progress keeps its descriptor until it returns.
  SessionSlots slots = session_slots(s);
  if (slots.listener.slot != -1) sock_close(slots.listener);
  if (slots.connection.slot != -1) sock_close(slots.connection);
  sock_shutdown();
  sock_shutdown();
  // A worker that did not stop may still reach the record and its mutex: they
  // are left to it, the process ends soon after shutdown.
  if (!stopped) {
    log_error_append("session worker did not stop\n");
    return;
  }
  mutex_destroy(&s.mutex);
  delete &s;  // with every list and queue
}

// A wait for input has answered nothing for the lost display; the next one
// ends the program.
bool g_wait_answered_after_display_loss = false;
// A wait after the lost display has begun program end's last steps.
bool g_last_steps_begun_by_a_wait = false;

// Program end's steps after shutdown.
[[noreturn]] void say_exit_and_end_the_process() {
  chan_saves_settle();
  std::printf("exit\n");
  std::fflush(stdout);
  std::exit(g_fatal_error ? 1 : 0);
}

}  // namespace

void app_shutdown() {
  if (g_shutdown_started == 0) {
    g_shutdown_started = 1;
    rt_call_by_name_cstr("TVN_ON_QUIT");
  }
  if (!g_device) return;
  log_error_append("Shut down TVN\n");
  video_bg_stop();
  app_change_to_exe_folder();
  app_close_files_and_exit_hook();
  if (NetSession* s = g_session) {
    g_session = nullptr;
    release_session(*s);
  }
  for (int i = 0; i < 16; ++i) sock_shutdown();
  if (InputContext* input = g_input) {
    g_input = nullptr;
    inp_context_destroy(*input);
    delete input;
  }
  snd_release_slots();
  snd_release_device();
  if (Prisms3D* engine = g_prisms3d) {
    g_prisms3d = nullptr;
    delete engine;
  }
  if (OpenGLPrisms* device = g_device) {
    g_device = nullptr;
    delete device;
  }
  pak_release_lookups();
  if (WinHandle window = g_main_window) {
    g_main_window = 0;
    plat_destroy_window(window);
  }
  log_error_append("tvn is shut down\n");
}

void app_end() {
  if (g_end_started != 0) return;
  g_end_started = 1;
  // Nothing resumes a program that is ending (after a lost display or a
  // signal nothing could): a frame its quit callback shows must not wait in
  // the pause loop.
  g_paused = 0;
  if (g_debug_mode != 0) {
    log_error_append("-End On Line\n");
    log_number(g_last_error);
    log_number(g_error_position);
    log_number(g_current_position);
    log_number(g_debug_word);
  }
  app_shutdown();
  say_exit_and_end_the_process();
}

bool app_wait_ended_by_lost_display() {
  if (!plat_window_display_lost()) return false;
  if (!g_wait_answered_after_display_loss) {
    g_wait_answered_after_display_loss = true;
    return true;
  }
  log_error_append("input: a second wait after the display was lost ends the program\n");
  if (g_end_started == 0) app_end();
  // Inside program end, most likely its quit callback: shutdown goes on from
  // here, once, whatever a later step (the program's exit hook) waits for.
  if (!g_last_steps_begun_by_a_wait) {
    g_last_steps_begun_by_a_wait = true;
    app_shutdown();
  }
  say_exit_and_end_the_process();
}

int32_t app_set_escape_ends(int32_t flag) {
  g_escape_ends = flag != 0 ? 1 : 0;
  return g_escape_ends;
}

void app_debug_break(int32_t value) {
  if (!plat_debugger_present()) return;
  char text[32];
  std::snprintf(text, sizeof text, "BP%x", static_cast<unsigned>(value));
  // The debugger gets the mouse; the next change of windows takes it back.
  if (g_input && g_input->mouse_device) plat_mouse_set_exclusive(g_input->window, false);
  plat_debug_output(text);
  g_paused = 0;
  if (g_input) {
    inp_poll_keyboard(*g_input, false);
    inp_update_all_mice(*g_input);
  }
  g_activation_request = 1;
}
