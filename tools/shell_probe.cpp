// A small program in the shape of generated code that exercises the shell the
// way the viewer does not: its callbacks print their names, its frame loop
// clears to a known colour and draws one 2D rectangle, and its options (the
// program's own settings, read from its arguments) set the frame rate,
// pausing, the Escape flag and a frame count after which it measures itself
// and ends through the end statement.
//   shell_probe [--fps N] [--frames N] [--pause on|off] [--escape on|off]
//               [--title TEXT] [--size WxH] [--close-in-quit] [--frame-table N]
//               [--ini FILE] [--lines FILE] [--draw-in-quit] [--stuck-after N]
//               [--ask-in-quit key|mouse|line|yes-or-no] [--poll-in-quit N]
//               [--quit-wait-ms N] [--quit-save FILE] [--quit-save-mb N]
//               [--quit-save-spread-ms N]
//               [--fullscreen] [--mouse] [--start-mouse-hidden]
//               [--wait-keys N] [--show-keys]
// With --frames it prints "frames N elapsed_ms E cpu_ms C" before ending.
// With --frame-table it keeps each frame's number in an array of N elements,
// so that frame N meets the array's bounds error, a fatal runtime error.
// With --close-in-quit its quit callback closes the window once more, as a
// person clicking close again during shutdown would.
// With --ini it opens that INI file and sets 200 keys of section [Probe]
// (key000=value 0 ...); with --lines it writes "changed line" into line 3 of
// that numbered-line file. Neither is saved before program end; once both are
// made it logs "probe: unsaved changes made".
// With --draw-in-quit its quit callback draws and shows one more frame.
// With --stuck-after it stops showing frames after that many and waits for
// good, outside the runtime, logging "probe: stuck".
// With --ask-in-quit its quit callback asks before it ends, as a game asks
// "Save? Y/N": it logs "probe: asking" and waits for a key, a click or a line
// of input, or waits for keys until one is Y or N, printing each answer
// ("answer: key N", "answer: click", "answer: line TEXT").
// With --poll-in-quit its quit callback reads every key, the mouse position
// and the buttons N times, as a frame loop would, and prints how many reads
// found a key or a button down ("polled: keys down K, buttons down B").
// With --quit-wait-ms its quit callback first logs "probe: quit waits" and
// waits that long without writing anything (below 0: for good), as one that
// asks before it saves would. With --quit-save it then writes that file on a
// numbered channel, as a game writes its save: --quit-save-mb MiB (8 by
// default) of 64-byte lines "save line N" (N from 0, padded with dots),
// spread over at least --quit-save-spread-ms (a save computed as it is
// written); it logs "probe: quit save begun" before the open and
// "probe: quit save took N ms" after the close.
// With --fullscreen it starts in full screen at its size. With --mouse it
// prints "mouse X Y B" (the mouse state command's position and first button)
// each time they change. With --start-mouse-hidden its settings start the
// mouse hidden, and its main shows it again, as the viewer does.
// With --wait-keys it first waits for that many keys, printing "waited key K"
// for each. With --show-keys each frame prints "keys K ..." (the key numbers
// down) when they changed and "typed XX" (hex) for each typed character.
#include <GL/gl.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <thread>

#include "core/call_by_name.h"
#include "core/program.h"
#include "core/rt_array.h"
#include "core/runtime_state.h"
#include "gfx2d/device.h"
#include "gfx2d/render_state.h"
#include "services/clock.h"
#include "services/command_line.h"
#include "services/file_channels.h"
#include "services/ini.h"
#include "services/line_data.h"
#include "services/log.h"
#include "shell/entry.h"
#include "shell/input_commands.h"
#include "shell/line_input.h"
#include "shell/program_end.h"
#include "shell/show_screen.h"
#include "shell/shutdown.h"

namespace {

struct ProbeOptions {
  int fps = 60;
  int frames = 0;
  bool pause = true;
  bool escape = true;
  const char* title = "TORVANE PROBE";
  int width = 640;
  int height = 480;
  bool close_in_quit = false;
  int frame_table = 0;
  const char* ini = nullptr;
  const char* lines = nullptr;
  bool draw_in_quit = false;
  int stuck_after = 0;
  const char* ask_in_quit = nullptr;
  int poll_in_quit = 0;
  int quit_wait_ms = 0;
  const char* quit_save = nullptr;
  int quit_save_mb = 8;
  int quit_save_spread_ms = 0;
  bool fullscreen = false;
  bool mouse = false;
  bool start_mouse_hidden = false;
  int wait_keys = 0;
  bool show_keys = false;
};

ProbeOptions g_options;

void say(const char* name) {
  std::printf("%s\n", name);
  std::fflush(stdout);
}

void on_pause() { say("TVN_ON_PAUSE"); }
void on_resume() { say("TVN_ON_RESUME"); }
void on_hide() { say("TVN_ON_HIDE"); }

double cpu_ms() { return std::clock() * 1000.0 / CLOCKS_PER_SEC; }

// The rectangle the tests look for: x 100..199, y 50..149 of the 2D screen.
void draw_rectangle() {
  dev_set_colour(0.0f, 1.0f, 0.0f, 1.0f);
  glBegin(GL_QUADS);
  glVertex2f(100, 50);
  glVertex2f(200, 50);
  glVertex2f(200, 150);
  glVertex2f(100, 150);
  glEnd();
}

RtString text(const char* s) {
  RtString t;
  str_from_cstr(t, s);
  return t;
}

void answer_key(int32_t key) {
  std::printf("answer: key %d\n", key);
  std::fflush(stdout);
}

void ask() {
  const char* how = g_options.ask_in_quit;
  log_error_append("probe: asking\n");
  if (std::strcmp(how, "key") == 0) {
    answer_key(inp_wait_key());
  } else if (std::strcmp(how, "mouse") == 0) {
    inp_wait_mouse();
    say("answer: click");
  } else if (std::strcmp(how, "line") == 0) {
    RtString line = text("Save? ");
    app_input_line(line, 10, 10, 0);
    std::printf("answer: line %s\n", line.buf);
    std::fflush(stdout);
    str_release(line);
  } else if (std::strcmp(how, "yes-or-no") == 0) {
    constexpr int32_t KEY_Y = 0x15, KEY_N = 0x31;
    int32_t key;
    do {
      key = inp_wait_key();
      answer_key(key);
    } while (key != KEY_Y && key != KEY_N);
  }
}

void poll() {
  int keys_down = 0, buttons_down = 0;
  for (int i = 0; i < g_options.poll_in_quit; ++i) {
    for (int32_t key = 1; key <= 255; ++key) keys_down += inp_key_state(key);
    int32_t x, y, button1, button2;
    inp_mouse_state(x, y, button1, button2);
    buttons_down += button1 + button2 + inp_mouse_value(5);
  }
  std::printf("polled: keys down %d, buttons down %d\n", keys_down, buttons_down);
  std::fflush(stdout);
}

void wait_in_quit() {
  log_error_append("probe: quit waits\n");
  if (g_options.quit_wait_ms < 0)
    for (;;) std::this_thread::sleep_for(std::chrono::seconds(1));
  std::this_thread::sleep_for(std::chrono::milliseconds(g_options.quit_wait_ms));
}

void save_in_quit() {
  constexpr int LINE_BYTES = 64;
  const int lines = g_options.quit_save_mb * (1 << 20) / LINE_BYTES;
  const int steps = 100;
  log_error_append("probe: quit save begun\n");
  const double start = clock_elapsed_ms();
  RtString name = text(g_options.quit_save), line;
  str_init(line);
  const int32_t channel = chan_find_free();
  chan_open(channel, name, 0);
  char buffer[LINE_BYTES];
  for (int i = 0; i < lines; ++i) {
    // 62 characters and the line end chan_write_line adds.
    int n = std::snprintf(buffer, sizeof buffer, "save line %d ", i);
    std::memset(buffer + n, '.', LINE_BYTES - 2 - n);
    buffer[LINE_BYTES - 2] = 0;
    str_assign_cstr(line, buffer);
    chan_write_line(channel, line);
    if (g_options.quit_save_spread_ms > 0 && (i + 1) % (lines / steps) == 0) {
      const double due = start + g_options.quit_save_spread_ms * ((i + 1) / (lines / steps)) / double(steps);
      while (clock_elapsed_ms() < due) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  }
  chan_close(channel);
  str_release(name);
  str_release(line);
  char took[64];
  std::snprintf(took, sizeof took, "probe: quit save took %.0f ms\n", clock_elapsed_ms() - start);
  log_error_append(took);
}

void on_quit() {
  say("TVN_ON_QUIT");
  if (g_options.ask_in_quit) ask();
  if (g_options.poll_in_quit > 0) poll();
  if (g_options.quit_wait_ms != 0) wait_in_quit();
  if (g_options.quit_save) save_in_quit();
  if (g_options.close_in_quit) plat_send_message(g_main_window, WM_CLOSE, 0, 0);
  if (g_options.draw_in_quit) {
    draw_rectangle();
    app_show_screen();
  }
}

void print_mouse_when_changed() {
  static int32_t last[3] = {-1, -1, -1};
  int32_t x, y, button1, button2;
  inp_mouse_state(x, y, button1, button2);
  if (x == last[0] && y == last[1] && button1 == last[2]) return;
  last[0] = x;
  last[1] = y;
  last[2] = button1;
  std::printf("mouse %d %d %d\n", x, y, button1);
  std::fflush(stdout);
}

void make_unsaved_changes() {
  if (g_options.ini) {
    RtString file = text(g_options.ini), section = text("Probe");
    ini_open(file);
    for (int i = 0; i < 200; ++i) {
      char key[16], value[16];
      std::snprintf(key, sizeof key, "key%03d", i);
      std::snprintf(value, sizeof value, "value %d", i);
      RtString k = text(key), v = text(value);
      ini_set(section, k, v);
      str_release(k);
      str_release(v);
    }
    str_release(file);
    str_release(section);
  }
  if (g_options.lines) {
    RtString file = text(g_options.lines), line = text("changed line");
    fs_linefile_write_str(file, 3, line);
    str_release(file);
    str_release(line);
  }
  if (g_options.ini || g_options.lines) log_error_append("probe: unsaved changes made\n");
}

void wait_for_keys() {
  for (int i = 0; i < g_options.wait_keys; ++i) {
    std::printf("waited key %d\n", inp_wait_key());
    std::fflush(stdout);
  }
}

// The keys down and the characters typed since the last frame.
void show_keys() {
  static std::string shown = "none";
  std::string keys = "keys";
  for (int32_t code = 1; code <= 255; ++code)
    if (inp_key_state(code) != 0) keys += " " + std::to_string(code);
  if (keys != shown) std::printf("%s\n", keys.c_str());
  shown = keys;
  for (;;) {
    RtString c = inp_typed_char();
    const bool typed = c.length > 0;
    if (typed) std::printf("typed %02x\n", static_cast<unsigned char>(c.buf[0]));
    str_release(c);
    if (!typed) break;
  }
  std::fflush(stdout);
}

bool option(int argc, char** argv, int& i, const char* name) {
  return std::strcmp(argv[i], name) == 0 && i + 1 < argc && ++i;
}

}  // namespace

NamedFunction g_named_functions[] = {
    {on_pause, "TVN_ON_PAUSE"},
    {on_resume, "TVN_ON_RESUME"},
    {on_hide, "TVN_ON_HIDE"},
    {on_quit, "TVN_ON_QUIT"},
    {nullptr, nullptr},
};

void viewer_project_settings() {
  g_screen_width = g_options.width;
  g_screen_height = g_options.height;
  g_fullscreen = g_options.fullscreen ? 1 : 0;
  g_start_mouse_hidden = g_options.start_mouse_hidden ? 1 : 0;
  g_start_fps = 6000;
  g_debug_mode = 0;
  g_multisample = 0;
  str_assign_cstr(sys_app_name(), g_options.title);
}

void viewer_exit_hook() {}

void viewer_main() {
  if (g_options.start_mouse_hidden) inp_show_mouse(1);
  rt_set_pause_enabled(g_options.pause ? 1 : 0);
  app_set_escape_ends(g_options.escape ? 1 : 0);
  scr_set_frame_rate(g_options.fps, 0);
  // Blue 0x30, green 0x20, red 0x10.
  draw_set_clear_colour(0x302010);
  RtArray frame_numbers{};
  if (g_options.frame_table > 0) arr_dim_int(frame_numbers, g_options.frame_table, 0, 0, 0);
  make_unsaved_changes();
  wait_for_keys();
  double start = 0, cpu_start = 0;
  for (int frame = 0;; ++frame) {
    if (g_options.frame_table > 0) arr_at1<int32_t>(frame_numbers, frame) = frame;
    if (frame == 1) {
      start = clock_elapsed_ms();
      cpu_start = cpu_ms();
    }
    if (g_options.stuck_after > 0 && frame == g_options.stuck_after) {
      log_error_append("probe: stuck\n");
      for (;;) std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    draw_rectangle();
    app_show_screen();
    if (g_options.mouse) print_mouse_when_changed();
    if (g_options.show_keys) show_keys();
    if (g_options.frames > 0 && frame == g_options.frames) {
      std::printf("frames %d elapsed_ms %.1f cpu_ms %.1f\n", g_options.frames,
                  clock_elapsed_ms() - start, cpu_ms() - cpu_start);
      app_end();
    }
  }
}

int main(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    if (option(argc, argv, i, "--fps")) g_options.fps = std::atoi(argv[i]);
    else if (option(argc, argv, i, "--frames")) g_options.frames = std::atoi(argv[i]);
    else if (option(argc, argv, i, "--pause")) g_options.pause = std::strcmp(argv[i], "on") == 0;
    else if (option(argc, argv, i, "--escape")) g_options.escape = std::strcmp(argv[i], "on") == 0;
    else if (option(argc, argv, i, "--title")) g_options.title = argv[i];
    else if (option(argc, argv, i, "--size")) std::sscanf(argv[i], "%dx%d", &g_options.width, &g_options.height);
    else if (std::strcmp(argv[i], "--close-in-quit") == 0) g_options.close_in_quit = true;
    else if (option(argc, argv, i, "--frame-table")) g_options.frame_table = std::atoi(argv[i]);
    else if (option(argc, argv, i, "--ini")) g_options.ini = argv[i];
    else if (option(argc, argv, i, "--lines")) g_options.lines = argv[i];
    else if (std::strcmp(argv[i], "--draw-in-quit") == 0) g_options.draw_in_quit = true;
    else if (option(argc, argv, i, "--stuck-after")) g_options.stuck_after = std::atoi(argv[i]);
    else if (option(argc, argv, i, "--ask-in-quit")) g_options.ask_in_quit = argv[i];
    else if (option(argc, argv, i, "--poll-in-quit")) g_options.poll_in_quit = std::atoi(argv[i]);
    else if (option(argc, argv, i, "--quit-wait-ms")) g_options.quit_wait_ms = std::atoi(argv[i]);
    else if (option(argc, argv, i, "--quit-save")) g_options.quit_save = argv[i];
    else if (option(argc, argv, i, "--quit-save-mb")) g_options.quit_save_mb = std::atoi(argv[i]);
    else if (option(argc, argv, i, "--quit-save-spread-ms")) g_options.quit_save_spread_ms = std::atoi(argv[i]);
    else if (std::strcmp(argv[i], "--fullscreen") == 0) g_options.fullscreen = true;
    else if (std::strcmp(argv[i], "--mouse") == 0) g_options.mouse = true;
    else if (std::strcmp(argv[i], "--start-mouse-hidden") == 0) g_options.start_mouse_hidden = true;
    else if (option(argc, argv, i, "--wait-keys")) g_options.wait_keys = std::atoi(argv[i]);
    else if (std::strcmp(argv[i], "--show-keys") == 0) g_options.show_keys = true;
  }
  win_main(nullptr, nullptr, nullptr, 1);
}
