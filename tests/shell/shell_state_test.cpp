// The shell's state and its rules that need no window: pause and resume
// callbacks, the screen-size accessors, the touch table kept from pointer
// messages, the window procedure's message table on a window that does not
// exist, and DLL binding with its log lines.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "core/call_by_name.h"
#include "core/rt_error.h"
#include "core/runtime_state.h"
#include "gfx2d/device.h"
#include "net/session.h"
#include "platform/debugger.h"
#include "platform/process_info.h"
#include "services/archive_builder.h"
#include "services/pack_archive.h"
#include "services/scratch_tmpdir.h"
#include "services/threads.h"
#include "shell/dll_imports.h"
#include "shell/program_end.h"
#include "shell/show_screen.h"
#include "shell/shutdown.h"
#include "shell/video.h"
#include "shell/win_proc.h"
#include "video_films.h"

namespace {

// The callbacks below append their names here, so a test can compare both which callbacks ran and
// in what order. It outlives a single test, which is why the fixtures clear it.
std::vector<std::string> g_calls;
// Set only inside an EXPECT_EXIT statement, which runs in a child process, so the test process
// keeps it false.
bool g_end_in_quit = false;
int g_exit_hook_calls = 0;
void on_pause() { g_calls.push_back("TVN_ON_PAUSE"); }
void on_resume() { g_calls.push_back("TVN_ON_RESUME"); }
// With the flag set, the program's end is asked for again while the first end is still running
// this callback; that nested call has to return for the function to finish.
void on_quit() {
  g_calls.push_back("TVN_ON_QUIT");
  if (g_end_in_quit) app_end();
}

// Reported at exit, so that a test can see what a process did before it ended.
void report_at_exit() {
  // Written to stderr because EXPECT_EXIT matches its pattern against the child's stderr.
  std::fprintf(stderr, "quits=%d hooks=%d\n",
               static_cast<int>(std::count(g_calls.begin(), g_calls.end(), "TVN_ON_QUIT")),
               g_exit_hook_calls);
}

}  // namespace

// Has external linkage, unlike the callbacks above, so that code outside this file can link to it;
// the shutdown tests read the count.
void viewer_exit_hook() { ++g_exit_hook_calls; }

// Ties each callback to the name it is found by. The pair of nulls ends the table, so a new entry
// goes before it.
NamedFunction g_named_functions[] = {
    {on_pause, "TVN_ON_PAUSE"},
    {on_resume, "TVN_ON_RESUME"},
    {on_quit, "TVN_ON_QUIT"},
    {nullptr, nullptr},
};

class PauseTest : public ::testing::Test {
 protected:
  // The pause flags are process-wide, so they are set before each test and put back after it;
  // otherwise the result would depend on which test ran earlier.
  void SetUp() override {
    g_calls.clear();
    g_paused = 0;
    g_pause_enabled = 1;
    g_debug_mode = 0;
  }
  void TearDown() override {
    g_paused = 0;
    g_pause_enabled = 1;
    g_debug_mode = 0;
  }
};

TEST_F(PauseTest, DeactivationPausesOnceAndActivationResumes) {
  rt_set_window_inactive(1);
  // The second notice arrives while already paused and must add no call: the list at the end holds
  // one pause, not two.
  rt_set_window_inactive(1);
  EXPECT_EQ(g_paused, 1);
  rt_set_window_inactive(0);
  EXPECT_EQ(g_paused, 0);
  EXPECT_EQ(g_calls, (std::vector<std::string>{"TVN_ON_PAUSE", "TVN_ON_RESUME"}));
}

TEST_F(PauseTest, PausingOffChangesNothingOnDeactivation) {
  rt_set_pause_enabled(0);
  rt_set_window_inactive(1);
  EXPECT_EQ(g_paused, 0);
  EXPECT_TRUE(g_calls.empty());
}

TEST_F(PauseTest, SwitchingPausingOffResumesAtOnce) {
  rt_set_window_inactive(1);
  // Switching pausing off while paused clears the flag and runs the resume callback, without
  // waiting for the window to become active.
  rt_set_pause_enabled(0);
  EXPECT_EQ(g_paused, 0);
  // Enabling again never pauses by itself.
  rt_set_pause_enabled(1);
  EXPECT_EQ(g_paused, 0);
  EXPECT_EQ(g_calls, (std::vector<std::string>{"TVN_ON_PAUSE", "TVN_ON_RESUME"}));
}

TEST_F(PauseTest, WindowProcedureActivationFollowsThePauseRules) {
  win_proc(0, WM_ACTIVATE, WA_INACTIVE, 0);
  EXPECT_EQ(g_paused, 1);
  // WA_CLICKACTIVE is 2, the other activating state beside WA_ACTIVE, and it resumes in the same
  // way.
  win_proc(0, WM_ACTIVATE, WA_CLICKACTIVE, 0);
  EXPECT_EQ(g_paused, 0);
  // States other than 0, 1 and 2 do nothing.
  win_proc(0, WM_ACTIVATE, 3, 0);
  EXPECT_EQ(g_paused, 0);
  g_debug_mode = 1;
  // In debug mode a deactivation is answered with 0 but pauses nothing. The call list below still
  // has only the two entries from before the mode was switched on.
  EXPECT_EQ(win_proc(0, WM_ACTIVATE, WA_INACTIVE, 0), 0);
  EXPECT_EQ(g_paused, 0);
  EXPECT_EQ(g_calls, (std::vector<std::string>{"TVN_ON_PAUSE", "TVN_ON_RESUME"}));
}

TEST(WindowProcedure, SwallowsScreenSaverAndAnswersTheFixedMessages) {
  // Windows uses the low four bits of a WM_SYSCOMMAND parameter internally, so the command has to
  // be recognised with each of the 16 values they can take.
  for (uintptr_t low = 0; low < 16; ++low) {
    EXPECT_EQ(win_proc(0, WM_SYSCOMMAND, SC_SCREENSAVE | low, 0), 0);
    EXPECT_EQ(win_proc(0, WM_SYSCOMMAND, SC_MONITORPOWER | low, 0), 0);
  }
  // A nonzero answer tells Windows that the background has been dealt with, so it is not erased.
  EXPECT_EQ(win_proc(0, WM_ERASEBKGND, 0, 0), 1);
  EXPECT_EQ(win_proc(0, WM_SYSKEYUP, 0x3E, 0), 0);
}

TEST(RuntimeState, LoadValuesAndAccessors) {
  // The first three checks read values as they are at load, so they hold only while no earlier
  // test in the process has changed them.
  EXPECT_EQ(win_main_window(), 0u);
  EXPECT_EQ(g_msg_hook_state, -1);
  EXPECT_EQ(rt_shell_ends_program(), 1);
  EXPECT_EQ(app_set_escape_ends(0), 0);
  EXPECT_EQ(rt_shell_ends_program(), 0);
  // The setter answers with the setting now in force, reduced to 0 or 1: 5 is taken as 1. This
  // also puts back the value found at load.
  EXPECT_EQ(app_set_escape_ends(5), 1);
  int32_t h = -1;
  g_screen_width = 1280;
  g_screen_height = 768;
  // Either output pointer may be null and is then skipped; the second call still delivers the
  // height alone.
  rt_screen_size(nullptr, nullptr);
  rt_screen_size(nullptr, &h);
  EXPECT_EQ(h, 768);
}

// Shutdown runs here in the test process: the fixture puts back its run-once guard, the
// calls seen and the working folder, so that the next test meets them as at load.
class LoggedTest : public ScratchTmpdir {
 protected:
  // Taken when the fixture is built, before the test body runs, because shutdown changes the
  // folder of the whole process.
  std::string working_folder = std::filesystem::current_path();
  void TearDown() override {
    g_shutdown_started = 0;
    g_exit_hook_calls = 0;
    g_calls.clear();
    std::filesystem::current_path(working_folder);
    ScratchTmpdir::TearDown();
  }
  // Gives the whole log, or an empty string when there is none. Tests compare it in full, so an
  // unexpected extra line fails them too.
  std::string log_text() {
    std::ifstream in(folder + "ErrorLog.txt");
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
};

TEST_F(LoggedTest, ScreenSizeNoticeLogsAndSetsBothSizes) {
  rt_notify_screen_size(800, 600);
  EXPECT_EQ(log_text(), "tvn_notify_screen_size 800x600\n");
  EXPECT_EQ(g_screen_width, 800);
  EXPECT_EQ(g_desktop_width, 800);
  EXPECT_EQ(g_screen_height, 600);
  EXPECT_EQ(g_desktop_height, 600);
}

// Kept outside the test so that the sink lambda can reach it without a capture.
std::string g_debugger_text;

TEST_F(LoggedTest, DllBindingFindsEntriesAndLogsWhatIsMissing) {
  // Stands in for a debugger, which receives each report as well.
  g_debugger_text.clear();
  plat_set_debug_sink([](const char* text) { g_debugger_text += text; });
  using CosFn = double (*)(double);
  CosFn cos_fn = nullptr;
  // Both pointers start as a non-null dummy, so finding null later proves that the binding code
  // wrote to them.
  void* missing_entry = reinterpret_cast<void*>(1);
  void* missing_module = reinterpret_cast<void*>(1);
  sys_declare_import("libm.so.6", "cos", reinterpret_cast<void**>(&cos_fn));
  sys_declare_import("libm.so.6", "no_such_function_here", &missing_entry);
  sys_declare_import("nosuchlibrary.dll", "f", &missing_module);
  // Checked before anything is resolved: declaring an import already clears its pointer.
  EXPECT_EQ(missing_entry, nullptr);
  sys_resolve_imports();
  plat_set_debug_sink(nullptr);
  ASSERT_NE(cos_fn, nullptr);
  EXPECT_DOUBLE_EQ(cos_fn(0.0), 1.0);
  EXPECT_EQ(missing_entry, nullptr);
  EXPECT_EQ(missing_module, nullptr);
  std::string log = log_text();
  EXPECT_NE(log.find("Delay load DLLs\n"), std::string::npos) << log;
  EXPECT_NE(log.find("DECLARE entry not found: no_such_function_here\n"), std::string::npos) << log;
  EXPECT_NE(log.find("DECLARE module not found: nosuchlibrary.dll\n"), std::string::npos) << log;
  EXPECT_NE(g_debugger_text.find("TXDECLARE entry not found: no_such_function_here\n"), std::string::npos)
      << g_debugger_text;
  // The window unit's two declarations: user32 is the layer's own, loaded once
  // for both; it provides the touch information and withholds the mouse switch,
  // which is no missing entry: neither the log nor a debugger hears of it.
  EXPECT_NE(g_get_pointer_touch_info, nullptr);
  EXPECT_EQ(g_enable_mouse_in_pointer, nullptr);
  EXPECT_EQ(log.find("EnableMouseInPointer"), std::string::npos) << log;
  EXPECT_EQ(g_debugger_text.find("EnableMouseInPointer"), std::string::npos) << g_debugger_text;
  int user32_modules = 0;
  // Counts the registry's rows for user32.dll; two declarations naming the same module must share
  // one row.
  DllImportRegistry& r = sys_import_registry();
  for (int32_t i = 0; i < r.module_names.size; ++i)
    user32_modules += str_equals_cstr(r.module_names.data[i], "user32.dll") ? 1 : 0;
  EXPECT_EQ(user32_modules, 1);
}

TEST(DllBinding, LibraryNameFallsBackToLibSo) {
  void* fn = nullptr;
  // "z.dll" is no file; "libz.so" is the development link of zlib.
  sys_resolve_import("Z.dll", "zlibVersion", &fn);
  EXPECT_NE(fn, nullptr);
}

namespace {

struct FakeTouch {
  uint32_t flags;
  int x, y;
};
// Indexed by pointer id. It has an entry for every 16-bit id, so an id taken from a message's low
// word needs no range check.
FakeTouch g_fake_touch[0x10000];

bool fake_touch_info(uint32_t id, PointerTouchInfo* out) {
  out->pointer_flags = g_fake_touch[id].flags;
  out->screen_x = g_fake_touch[id].x;
  out->screen_y = g_fake_touch[id].y;
  return true;
}

}  // namespace

class TouchTest : public ::testing::Test {
 protected:
  // The real function is put back after each test, since the DLL binding test expects this global
  // to hold it.
  GetPointerTouchInfoFn saved = nullptr;
  void SetUp() override {
    saved = g_get_pointer_touch_info;
    g_get_pointer_touch_info = fake_touch_info;
    // A pointer id of 0 marks a slot as free, so this empties the table.
    for (TouchSlot& s : g_touch_slots) s = {0, 0, 0, 0};
  }
  void TearDown() override { g_get_pointer_touch_info = saved; }
  // Must be called before the event it is meant for: the message carries only the id, and flags
  // and position are asked for when it is handled.
  void set(uint32_t id, uint32_t flags, int x, int y) { g_fake_touch[id] = {flags, x, y}; }
};

TEST_F(TouchTest, DownMoveUpKeepsTheSlotAndTheReleasePoint) {
  set(7, POINTER_FLAG_FIRSTBUTTON, 10, 20);
  win_proc(0, WM_POINTERDOWN, 7, 0);
  EXPECT_EQ(g_touch_slots[0].pointer_id, 7);
  EXPECT_EQ(g_touch_slots[0].buttons, 1);
  set(7, POINTER_FLAG_FIRSTBUTTON | POINTER_FLAG_THIRDBUTTON, 30, 40);
  win_proc(0, WM_POINTERUPDATE, 7, 0);
  // The button flags become bits: the first button gives 1 and the third gives 4, together 5.
  EXPECT_EQ(g_touch_slots[0].buttons, 5);
  set(7, 0, 33, 44);
  win_proc(0, WM_POINTERUP, 7, 0);
  const TouchSlot& s = g_touch_slots[0];
  // Releasing frees the slot by clearing its id but leaves the last position in it, so the release
  // point can still be read.
  EXPECT_EQ(s.pointer_id, 0);
  EXPECT_EQ(s.buttons, 0);
  EXPECT_EQ(s.x, 33);
  EXPECT_EQ(s.y, 44);
}

TEST_F(TouchTest, PointerKeepsItsSlotWhenEarlierSlotsFree) {
  for (uint32_t id = 1; id <= 4; ++id) {
    set(id, POINTER_FLAG_FIRSTBUTTON, 0, 0);
    inp_on_pointer_event(1, id);
  }
  set(1, 0, 0, 0);
  // This frees slot 0 while pointer 4 still holds slot 3. The next event must look for the
  // pointer's own slot before a free one, or 5, 6 would land in slot 0.
  inp_on_pointer_event(-1, 1);
  set(4, POINTER_FLAG_FIRSTBUTTON, 5, 6);
  inp_on_pointer_event(0, 4);
  EXPECT_EQ(g_touch_slots[3].pointer_id, 4);
  EXPECT_EQ(g_touch_slots[3].x, 5);
  EXPECT_EQ(g_touch_slots[0].x, 0);
}

TEST_F(TouchTest, HoverUsesFirstFreeSlotWithoutClaimingIt) {
  set(9, 0, 12, 13);
  // No button is down, so the position is written but the id stays 0, and the slot remains free
  // for the next pointer.
  inp_on_pointer_event(0, 9);
  EXPECT_EQ(g_touch_slots[0].x, 12);
  EXPECT_EQ(g_touch_slots[0].pointer_id, 0);
}

TEST_F(TouchTest, ThirtyThirdPointerIsIgnoredAndIdZeroChangesNothing) {
  for (uint32_t id = 1; id <= 32; ++id) {
    set(id, POINTER_FLAG_FIRSTBUTTON, 1, 1);
    inp_on_pointer_event(1, id);
  }
  set(33, POINTER_FLAG_FIRSTBUTTON, 99, 99);
  inp_on_pointer_event(1, 33);
  inp_on_pointer_event(-1, 33);
  inp_on_pointer_event(1, 0x10000);  // pointer id 0 in the low word
  // Every slot still holds x = 1 from the first 32 pointers; a stray write would show as 99 from
  // pointer 33 or 0 from pointer 0.
  for (const TouchSlot& s : g_touch_slots) {
    EXPECT_NE(s.pointer_id, 33);
    EXPECT_EQ(s.x, 1);
  }
}

TEST_F(TouchTest, NumbersOutsideTheTableReadAsNoTouch) {
  set(7, POINTER_FLAG_FIRSTBUTTON, 5, 6);
  inp_on_pointer_event(1, 7);
  // TOUCH_SLOTS itself is the first number past the end; the extremes catch a range check that
  // looks at one side only.
  for (int32_t n : {-1, TOUCH_SLOTS, INT32_MIN, INT32_MAX}) {
    // The outputs start at 1, so a call that left them untouched would give a sum of 3.
    int32_t x = 1, y = 1, buttons = 1;
    inp_touch_state(n, x, y, buttons);
    EXPECT_EQ(x + y + buttons, 0) << "slot " << n;
  }
}

TEST_F(LoggedTest, DebugModeEndReportsTheErrorAndPositionWords) {
  EXPECT_EXIT(
      {
        g_debug_mode = 1;
        g_last_error = 9;
        app_end();
      },
      ::testing::ExitedWithCode(0), "");
  // The 9 is the error set in the child, followed by three position words, all zero here. The
  // child wrote the log; this process only reads it.
  EXPECT_EQ(log_text(), "-End On Line\n9\n0\n0\n0\n");
}

TEST(ProgramEnd, FatalErrorEndsWithCodeOne) {
  EXPECT_EXIT(rt_raise_fatal(ERR_OUT_OF_BOUNDS), ::testing::ExitedWithCode(1), "");
}

TEST(ProgramEnd, EndFromTheQuitCallbackReturnsAtOnceAndShutdownGoesOn) {
  // The first end runs the quit callback, whose own call to end returns; shutdown then finishes
  // and the process exits with 0. One quit in the report shows that the nested call did not start
  // a second round.
  EXPECT_EXIT(
      {
        std::atexit(report_at_exit);
        g_end_in_quit = true;
        app_end();
      },
      ::testing::ExitedWithCode(0), "quits=1 hooks=0");
}

TEST(ProgramEnd, ShutdownWithoutADeviceOnlyCallsQuitOnce) {
  // Shutdown returns to its caller, so the child exits explicitly, which also runs the report.
  // With no device the exit hook is not called.
  EXPECT_EXIT(
      {
        std::atexit(report_at_exit);
        app_shutdown();
        app_shutdown();
        std::exit(0);
      },
      ::testing::ExitedWithCode(0), "quits=1 hooks=0");
}

TEST_F(LoggedTest, ShutdownReleasesEverySingletonOnceAndReturnsToTheExecutablesFolder) {
  // Starting from the root folder makes the folder check at the end meaningful: only shutdown can
  // have moved the process.
  ASSERT_EQ(chdir("/"), 0);
  g_device = new OpenGLPrisms;
  NetSession* s = new NetSession{};
  // The braces leave zeros, so both slots are set to -1 to say that none is in use.
  s->listen_slot = s->connection_slot = -1;
  ASSERT_EQ(mutex_create(&s->mutex), 0);
  for (uint16_t id : {uint16_t{3}, uint16_t{0xFFFE}}) {
    SessionPlayer* p = new SessionPlayer{};
    p->id = id;
    p->inbox.head = p->inbox.tail = new SessionMessage{};
    (s->local_players.tail ? s->local_players.tail->next : s->local_players.head) = p;
    // The new player is already linked behind the old tail, or as the head of an empty list. After
    // both turns the head is player 3 and the tail 0xFFFE.
    s->local_players.tail = p;
  }
  s->incoming.head = new SessionMessage{};
  // From here shutdown owns the session with its players and messages; the test frees none of
  // them.
  g_session = s;
  app_shutdown();
  app_shutdown();
  EXPECT_EQ(g_device, nullptr);
  EXPECT_EQ(g_session, nullptr);
  EXPECT_EQ(g_prisms3d, nullptr);
  EXPECT_EQ(g_input, nullptr);
  EXPECT_EQ(g_main_window, 0u);
  EXPECT_EQ(g_bg_video_window, 0u);
  EXPECT_EQ(g_exit_hook_calls, 1);
  std::string exe = plat_executable_path();
  char here[4096];
  ASSERT_NE(getcwd(here, sizeof here), nullptr);
  EXPECT_EQ(std::string(here), exe.substr(0, exe.rfind('/')));
  EXPECT_EQ(log_text(), "Shut down TVN\ntvn is shut down\n");
}

// The texture backup and the copy a packed program's film plays from lie in the
// private temporary folder until shutdown.
TEST_F(LoggedTest, ShutdownLeavesNoTemporaryFiles) {
  g_device = new OpenGLPrisms;
  const std::string name = g_device->backup_file_name();
  // Searching backwards from position 0 can match only at the start, so this asks whether the name
  // begins with the folder.
  ASSERT_EQ(name.rfind(folder, 0), 0u) << name;
  { std::ofstream(name) << "a backup"; }
  ASSERT_TRUE(write_film(base + "/film.avi", {{255, 0, 0}, {0, 0, 255}}, 10, 32, 32, false));
  std::ifstream in(base + "/film.avi", std::ios::binary);
  const std::string film((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::ofstream(base + "/game.bin", std::ios::binary)
      << archive_test::build({{"Intro.avi", archive_test::pack_with_codec(film)}});
  RtString archive, intro;
  str_from_cstr(archive, (base + "/game.bin").c_str());
  // The archive's entry is "Intro.avi"; the lookup has to find it despite the folder in front and
  // the different case.
  str_from_cstr(intro, "Media/intro.avi");
  pak_set_lookup_paths(archive, archive);
  video_bg_play(intro, 0);
  str_release(archive);
  str_release(intro);
  ASSERT_NE(g_bg_video_window, 0u);
  // Lists the folder afresh at each call. The log is left out because it is meant to stay after
  // shutdown.
  auto left = [&] {
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(folder)) {
      if (e.path().filename() != "ErrorLog.txt") names.push_back(e.path().filename());
    }
    return names;
  };
  // Both files must be there first, or the empty list after shutdown would prove nothing.
  ASSERT_EQ(left().size(), 2u) << "the backup and the film's copy";
  app_shutdown();
  EXPECT_EQ(left(), std::vector<std::string>{});
}

// A stand-in for the session worker: it stops on the stop request unless told
// to ignore it, and leaves only when the test lets it go.
class SessionWorkerTest : public LoggedTest {
 protected:
  // Kept beside g_session, which shutdown sets to null, so that a test can still reach a session
  // left to its worker.
  NetSession* session = nullptr;
  // Atomic because the test writes them while the worker thread reads them.
  std::atomic<bool> ignore_stop{false}, let_go{false};
  std::thread worker;

  void start() {
    g_device = new OpenGLPrisms;
    session = new NetSession{};
    session->listen_slot = session->connection_slot = -1;
    ASSERT_EQ(mutex_create(&session->mutex), 0);
    // Set before the thread starts, so shutdown cannot find a session whose worker seems to have
    // ended already.
    session->thread_running = 1;
    g_session = session;
    worker = std::thread([this] {
      for (;;) {
        mutex_lock(&session->mutex);
        bool stop = session->stop_request != 0 && !ignore_stop;
        // Cleared under the mutex, as the worker's last change to the session. After unlocking it
        // no longer touches the record, which shutdown may then free.
        if (stop) session->thread_running = 0;
        mutex_unlock(&session->mutex);
        if (stop || let_go) return;
        thread_sleep(10);
      }
    });
  }
};

TEST_F(SessionWorkerTest, ShutdownStopsTheWorkerAndFreesTheSession) {
  start();
  app_shutdown();
  // The thread has to be joined before the fixture goes: destroying a std::thread that is still
  // joinable ends the whole process.
  worker.join();
  EXPECT_EQ(g_session, nullptr);
  EXPECT_EQ(log_text(), "Shut down TVN\ntvn is shut down\n");
}

TEST_F(SessionWorkerTest, AWorkerThatNeverStopsHoldsShutdownOnlyFiveSeconds) {
  ignore_stop = true;
  start();
  auto begin = std::chrono::steady_clock::now();
  app_shutdown();
  double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
  // The bounds leave room around the five seconds: a little below for timer rounding, more above
  // for a busy machine.
  EXPECT_GE(seconds, 4.9);
  EXPECT_LT(seconds, 8.0);
  EXPECT_EQ(g_session, nullptr);
  EXPECT_EQ(g_device, nullptr) << "the rest of shutdown went on";
  EXPECT_EQ(log_text(), "Shut down TVN\nsession worker did not stop\ntvn is shut down\n");
  // The record was left to the worker, which may still lock its mutex.
  EXPECT_EQ(session->stop_request, 1);
  // The order matters: the worker locks the mutex on every turn, so it must be let go and joined
  // before the mutex is destroyed and the session deleted.
  let_go = true;
  worker.join();
  mutex_destroy(&session->mutex);
  delete session;
}
