// The input context and commands without a window: the typed-character queue,
// the keyboard poll rule, mouse selection and the spare record, the constant
// force, and joysticks read from SDL's virtual controllers (axes, buttons and
// hat through the commands, with the screen orientation, eleven controllers
// of which ten open).
#include <SDL.h>
#include <gtest/gtest.h>

#include <sys/utsname.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "core/runtime_state.h"
#include "gfx2d/device.h"
#include "shell/input_commands.h"
#include "services/scratch_tmpdir.h"
#include "shell/input_context.h"

namespace {

// The tests feed one InputContext by hand, through queued characters, poked key states and SDL
// virtual controllers, and read the results back through the input commands. Those commands take
// no context and find it through g_input, so a test calls open() first, and attaches beforehand
// the controllers that the context is to open. The pads vector holds the test's own handles,
// through which axes, buttons and hats are set. TearDown destroys the context before it detaches
// the controllers, and shuts the joystick subsystem down after both. The mouse-count log test
// stands apart from this fixture and builds its context in a child process.
class InputTest : public ::testing::Test {
 protected:
  InputContext context;
  // In order of attachment, so pads[0] is the first one still attached. detach() takes its pad out
  // again, and TearDown closes what is left.
  std::vector<SDL_Joystick*> pads;

  // SDL counts subsystem starts, so this call is paired with the SDL_QuitSubSystem in TearDown.
  void SetUp() override { ASSERT_EQ(SDL_InitSubSystem(SDL_INIT_JOYSTICK), 0) << SDL_GetError(); }

  // Virtual controllers attached before the context opens them.
  void attach(int count) {
    // The number in the name lets a test tell which controllers were opened: attach(11) makes
    // "Test Pad 0" to "Test Pad 10".
    for (int i = 0; i < count; ++i) attach_pad("Test Pad " + std::to_string(i));
  }

  // One virtual controller, opened here to set its state; null on failure.
  SDL_Joystick* attach_pad(const std::string& name) {
    // Zero-filled so that the callbacks and the fields not set below are empty. SDL checks the
    // version field before it accepts the description.
    SDL_VirtualJoystickDesc desc{};
    desc.version = SDL_VIRTUAL_JOYSTICK_DESC_VERSION;
    desc.type = SDL_JOYSTICK_TYPE_GAMECONTROLLER;
    desc.naxes = 6;
    desc.nbuttons = 12;
    desc.nhats = 1;
    desc.name = name.c_str();
    int index = SDL_JoystickAttachVirtualEx(&desc);
    EXPECT_GE(index, 0) << SDL_GetError();
    // The attach call returns a device index, which shifts as controllers come and go; the opened
    // handle stays with its controller.
    SDL_Joystick* j = index >= 0 ? SDL_JoystickOpen(index) : nullptr;
    EXPECT_NE(j, nullptr) << SDL_GetError();
    // A null handle is not kept, so TearDown has no failed pad to close.
    if (j != nullptr) pads.push_back(j);
    return j;
  }

  // The pad must be in pads, because erase needs a valid position. The instance id is read before
  // the handle is closed, and the device index is then looked up from that id, since earlier
  // detachments may have moved it.
  void detach(SDL_Joystick* pad) {
    SDL_JoystickID id = SDL_JoystickInstanceID(pad);
    SDL_JoystickClose(pad);
    pads.erase(std::find(pads.begin(), pads.end(), pad));
    for (int i = 0; i < SDL_NumJoysticks(); ++i)
      if (SDL_JoystickGetDeviceInstanceID(i) == id) SDL_JoystickDetachVirtual(i);
  }

  // The context is constructed and initialised before g_input points at it. A test may call this
  // again once it has destroyed the context.
  void open() {
    inp_context_construct(context);
    inp_init(context, 0, nullptr, false);
    g_input = &context;
  }

  void TearDown() override {
    // False when the test did not call open(), so a context that was not constructed is not
    // destroyed.
    if (g_input == &context) {
      g_input = nullptr;
      inp_context_destroy(context);
    }
    while (!pads.empty()) detach(pads.back());
    SDL_QuitSubSystem(SDL_INIT_JOYSTICK);
    // Null unless a test made a device to set an orientation; deleting null does nothing.
    delete g_device;
    g_device = nullptr;
  }

  // Drains the queue, one character a call, until an empty string says that nothing waits. The
  // text is copied by its length before the string is released.
  std::string typed() {
    std::string out;
    for (;;) {
      RtString s = inp_typed_char();
      std::string c(s.buf, s.length);
      str_release(s);
      if (c.empty()) return out;
      out += c;
    }
  }
};

TEST_F(InputTest, TypedCharactersKeepTheirOrderAndTheQueueHoldsSixteen) {
  open();
  struct Case {
    int code;
    const char* kept;
  };
  // Code 13 comes out as a newline, while 0, 1, 27 and 31 are not queued. 0xE9 and -23 are the
  // same byte, as 233 - 256 = -23, and give the same character.
  const Case cases[] = {{'a', "a"}, {8, "\b"}, {9, "\t"}, {10, "\n"}, {13, "\n"}, {0, ""},
                        {27, ""},   {1, ""},   {31, ""},  {127, "\x7f"}, {0xE9, "\xe9"},
                        {-23, "\xe9"}};
  for (const Case& c : cases) {
    inp_queue_char(c.code);
    EXPECT_EQ(typed(), c.kept) << "character " << c.code;
  }
  // Seventeen letters: "a" to "p" fill the queue and "q" finds no room, so the oldest are kept.
  for (char c : std::string("abcdefghijklmnopq")) inp_queue_char(c);
  EXPECT_EQ(typed(), "abcdefghijklmnop") << "the 17th character is dropped while 16 wait";

  inp_queue_char(0xE9);
  EXPECT_EQ(inp_pop_char(context), -23) << "popped characters are sign-extended";
  // 0 means an empty queue. It can't be mistaken for a character, since code 0 is not queued.
  EXPECT_EQ(inp_pop_char(context), 0);
  EXPECT_FALSE(inp_pop_any_key(context));
  inp_queue_char('x');
  // The query takes the key out of the queue, as the count of 0 below shows.
  EXPECT_TRUE(inp_pop_any_key(context));
  EXPECT_EQ(context.typed_count, 0);
}

TEST_F(InputTest, UnforcedPollsRefreshOnEvery101stCallAndKeyQueriesCount) {
  open();
  // The window of the context (none) is the active one here, so a refresh
  // reads the keyboard, which holds no key without a display.
  context.key_states[30] = 0x80;
  // The 0x80 set by hand is the marker: a refresh would overwrite it with 0, as no key is held.
  for (int i = 1; i <= 100; ++i) inp_poll_keyboard(context, false);
  EXPECT_EQ(context.poll_counter, 100);
  EXPECT_EQ(context.key_states[30], 0x80) << "100 unforced polls change nothing";
  inp_poll_keyboard(context, false);
  EXPECT_EQ(context.poll_counter, 0);
  EXPECT_EQ(context.key_states[30], 0) << "the 101st refreshes";

  context.key_states[30] = 0x80;
  context.window = 12345;  // another window is active
  inp_poll_keyboard(context, true);
  EXPECT_EQ(context.poll_counter, 0);
  EXPECT_EQ(context.key_states[30], 0) << "an inactive window reads every key up";

  context.key_states[30] = 0x80;
  EXPECT_EQ(inp_key_state(30), 1);
  EXPECT_EQ(inp_key_state(30 + 256), 1) << "codes are taken modulo 256";
  // The query below counts 129, which passes 128, so the count restarts and a second poll joins
  // the usual one: poll_counter goes from 0 to 2.
  g_key_query_count = 128;
  context.poll_counter = 0;
  inp_key_state(30);
  EXPECT_EQ(g_key_query_count, 0) << "passing 128 restarts the query count";
  EXPECT_EQ(context.poll_counter, 2) << "and polls once more";

  inp_build_key_table(context, false);
  // Key 30 was last set to 0x80 by hand, so the 0 does not come from a released key.
  EXPECT_EQ(inp_key_state(30), 0) << "without a keyboard every key reads 0";
  EXPECT_EQ(context.key_table[21], 90);
  EXPECT_EQ(context.key_table[44], 89);
  EXPECT_EQ(context.key_table[156], 28);
  EXPECT_EQ(context.key_table[84], 255);
}

class MouseCountLogTest : public ScratchTmpdir {};

// The version goes to the log on the first count of the process, and earlier tests in this
// process have counted: the counts run in a process started afresh, which prints its log.
TEST_F(MouseCountLogTest, TheFirstCountLogsTheKernelVersionOnce) {
  // The release text starts with the two numbers; "6.8.0-x", for example, yields 6 and 8, and the
  // rest is ignored.
  struct utsname name;
  ASSERT_EQ(uname(&name), 0);
  int major = 0, minor = 0;
  ASSERT_EQ(std::sscanf(name.release, "%d.%d", &major, &minor), 2) << name.release;
  // A regular expression, hence the escaped brackets. The child turns newlines into "/" and puts
  // the log between brackets, so kernel 6.8 must give exactly "log=[Win: 6, 8/]"; a second entry
  // would stand before the closing bracket and break the match.
  const std::string expected =
      "counts=1,1 log=\\[Win: " + std::to_string(major) + ", " + std::to_string(minor) + "/\\]";
  // The "fast" style merely forks, and the child would inherit the counts already made;
  // "threadsafe" runs the test program anew. The child leaves through std::exit, which skips the
  // fixture's teardown, so it removes its scratch folder itself.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        InputContext context;
        inp_context_construct(context);
        int32_t first = inp_ctx_mouse_count(context);
        int32_t second = inp_ctx_mouse_count(context);
        inp_context_destroy(context);
        std::ifstream in(folder + "ErrorLog.txt");
        std::stringstream log;
        log << in.rdbuf();
        std::string text = log.str();
        std::replace(text.begin(), text.end(), '\n', '/');
        std::fprintf(stderr, "counts=%d,%d log=[%s]\n", first, second, text.c_str());
        std::filesystem::remove_all(base);
        std::exit(0);
      },
      ::testing::ExitedWithCode(0), expected);
}

TEST_F(InputTest, MouseSelectionAndTheSpareRecord) {
  open();
  EXPECT_EQ(inp_mouse_count(), 1);
  EXPECT_EQ(context.mice.size, 1);
  EXPECT_EQ(context.mice.capacity, 4);
  // With one mouse, index 40 is out of range and mouse 0 is the selected one afterwards, both
  // through the command and through the context function.
  inp_mouse_select(40);
  EXPECT_EQ(context.selected_mouse, 0);
  inp_ctx_select_mouse(context, 40);
  EXPECT_EQ(context.selected_mouse, 0);

  // The previous position is set along with the current one, so the jump does not count as motion.
  inp_set_mouse(7, 9);
  MouseRecord r = context.mice.data[0];
  EXPECT_EQ(r.x, 7);
  EXPECT_EQ(r.prev_x, 7);
  EXPECT_EQ(r.y, 9);
  EXPECT_EQ(r.prev_y, 9);

  inp_mouse_select(-3);
  EXPECT_EQ(context.selected_mouse, -3) << "a negative selection is kept";
  inp_set_mouse(55, 66);
  // Compares addresses: with -3 selected, the record handed out lies outside the list, so writing
  // 55 and 66 leaves mouse 0 at 7 and 9.
  EXPECT_NE(&inp_selected_mouse(context), &context.mice.data[0]);
  EXPECT_EQ(inp_selected_mouse(context).prev_x, 55);
  EXPECT_EQ(context.mice.data[0].prev_x, 7) << "the spare record stands in for the mouse";
}

TEST_F(InputTest, ConstantForceFromDirectionAndDuration) {
  struct Case {
    float duration_ms, x, y;
    int32_t dx, dy, magnitude, duration_us;
  };
  // The rows fit components clamped to -1..1, directions of 32767 times the component cut toward
  // zero, and a magnitude of 5000 * (x² + y²). For (-0.5, 0.5) that is -16383, 16383 and 5000 *
  // 0.5 = 2500. Milliseconds become microseconds, and 3e9 ms stops at the largest int32_t.
  const Case cases[] = {
      {250, 1, 1, 32767, 32767, 10000, 250000},
      {1.5f, 2, 0, 32767, 0, 5000, 1500},
      {10, -0.5f, 0.5f, -16383, 16383, 2500, 10000},
      {0, 0, -7, 0, -32767, 5000, 0},
      {3e9f, 0, 0, 0, 0, 0, 2147483647},
  };
  for (const Case& c : cases) {
    PlatConstantForce f = inp_constant_force(c.duration_ms, c.x, c.y);
    EXPECT_EQ(f.direction_x, c.dx) << c.x << ", " << c.y;
    EXPECT_EQ(f.direction_y, c.dy) << c.x << ", " << c.y;
    EXPECT_EQ(f.magnitude, c.magnitude) << c.x << ", " << c.y;
    EXPECT_EQ(f.duration_us, c.duration_us) << c.duration_ms;
  }
}

TEST_F(InputTest, VirtualJoystickAxesButtonsAndHatThroughTheCommands) {
  attach(1);
  open();
  ASSERT_EQ(inp_joy_count(), 1);
  RtString name = inp_joy_name(0);
  EXPECT_STREQ(name.buf, "Test Pad 0, Test Pad 0");
  str_release(name);
  SDL_Joystick* pad = pads[0];

  struct AxisCase {
    int16_t value;
    double expected;
  };
  // Values are divided by 32767, so -32768 would fall just below -1 and is held at -1.0. The
  // fractions are divided as floats, because a division in double would differ by more than
  // EXPECT_DOUBLE_EQ allows.
  const AxisCase axis_cases[] = {{32767, 1.0}, {-32768, -1.0}, {0, 0.0},
                                 {16384, 16384.0f / 32767.0f}, {-100, -100.0f / 32767.0f}};
  // In the order of SDL's axis numbers, so that readers[a] belongs to axis a.
  double (*const readers[])(int32_t) = {inp_joy_x, inp_joy_y, inp_joy_z, inp_joy_rx, inp_joy_ry,
                                        inp_joy_rz};
  for (int a = 0; a < 6; ++a) {
    for (const AxisCase& c : axis_cases) {
      SDL_JoystickSetVirtualAxis(pad, a, c.value);
      EXPECT_DOUBLE_EQ(readers[a](0), c.expected) << "axis " << a << " at " << c.value;
    }
    SDL_JoystickSetVirtualAxis(pad, a, 0);
  }

  SDL_JoystickSetVirtualAxis(pad, 0, 32767);
  // -31000 / 32767 is about -0.95, which must read as -1: the integer form rounds and does not cut
  // toward zero.
  SDL_JoystickSetVirtualAxis(pad, 1, -31000);
  int32_t x, y, b1, b2;
  SDL_JoystickSetVirtualButton(pad, 1, SDL_PRESSED);
  inp_joystick0_int(x, y, b1, b2);
  EXPECT_EQ(x, 1);
  EXPECT_EQ(y, -1);
  EXPECT_EQ(b1, 0);
  EXPECT_EQ(b2, 128);
  EXPECT_EQ(inp_joy_button(0, 1), 128);
  EXPECT_EQ(inp_joy_button(0, 0), 0);
  // 32 and -1 lie outside the pad's twelve buttons and read as not pressed.
  EXPECT_EQ(inp_joy_button(0, 32), 0);
  EXPECT_EQ(inp_joy_button(0, -1), 0);

  // A quarter turn: the stick's (x, y) reads as (-y, x).
  g_device = new OpenGLPrisms;
  g_device->orientation = 1;
  // The stick still holds x = 32767 and y = -31000 from above, so x now reads 31000 / 32767 and y
  // reads 1.0.
  EXPECT_DOUBLE_EQ(inp_joy_x(0), 31000.0f / 32767.0f);
  EXPECT_DOUBLE_EQ(inp_joy_y(0), 1.0);
  g_device->orientation = 0;

  struct HatCase {
    uint8_t hat;
    int x, y;
  };
  // y grows downward, so up is -1; a diagonal sets both values.
  const HatCase hat_cases[] = {
      {SDL_HAT_UP, 0, -1},       {SDL_HAT_RIGHTUP, 1, -1},  {SDL_HAT_RIGHT, 1, 0},
      {SDL_HAT_RIGHTDOWN, 1, 1}, {SDL_HAT_DOWN, 0, 1},      {SDL_HAT_LEFTDOWN, -1, 1},
      {SDL_HAT_LEFT, -1, 0},     {SDL_HAT_LEFTUP, -1, -1},  {SDL_HAT_CENTERED, 0, 0},
  };
  for (const HatCase& c : hat_cases) {
    SDL_JoystickSetVirtualHat(pad, 0, c.hat);
    EXPECT_EQ(inp_joy_pov_x(0), c.x) << "hat " << int(c.hat);
    EXPECT_EQ(inp_joy_pov_y(0), c.y) << "hat " << int(c.hat);
  }
  SDL_JoystickSetVirtualHat(pad, 0, SDL_HAT_RIGHT);
  g_device->orientation = 1;
  // Right is (1, 0), which the quarter turn (-y, x) makes (0, 1).
  EXPECT_EQ(inp_joy_pov_x(0), 0) << "the hat turns as the stick does";
  EXPECT_EQ(inp_joy_pov_y(0), 1);

  // A joystick that does not exist reads as zeros; its force does nothing.
  EXPECT_EQ(inp_joy_x(1), 0.0);
  EXPECT_EQ(inp_joy_pov_y(1), 0);
  EXPECT_EQ(inp_joy_button(1, 1), 0);
  RtString none = inp_joy_name(1);
  EXPECT_EQ(none.length, 0u);
  str_release(none);
  // Neither call has a result to check; the test asks that they return.
  inp_joy_force(1, 100, 1, 1);
  inp_joy_force(0, 100, 1, 1);  // a virtual pad has no force feedback
}

// A zero-filled record would read as the hat pushed up (POV angle 0).
TEST_F(InputTest, AMissingOrLostJoystickReadsCentredUntilTheSameOneComesBack) {
  open();
  // No controller is attached yet. 9 is the last number that ten open controllers could use, and
  // -1 lies below the range.
  for (int32_t n : {0, 1, 9, -1}) {
    EXPECT_EQ(inp_joy_pov_x(n), 0) << "joystick " << n;
    EXPECT_EQ(inp_joy_pov_y(n), 0) << "joystick " << n;
  }
  g_input = nullptr;
  EXPECT_EQ(inp_joy_pov_x(0), 0) << "no input context";
  EXPECT_EQ(inp_joy_pov_y(0), 0) << "no input context";
  g_input = &context;
  // Controllers attached later need a fresh start, so the context is destroyed here and open()
  // builds it again below.
  inp_context_destroy(context);

  attach(1);
  open();
  SDL_JoystickSetVirtualHat(pads[0], 0, SDL_HAT_LEFT);
  SDL_JoystickSetVirtualButton(pads[0], 1, SDL_PRESSED);
  // Shows that the hat was read off centre before the loss, so the zeros after it come from the
  // lost controller.
  ASSERT_EQ(inp_joy_pov_x(0), -1);
  detach(pads[0]);
  EXPECT_EQ(inp_joy_count(), 1) << "the context keeps the controller it opened";
  EXPECT_EQ(inp_joy_pov_x(0), 0) << "a controller whose read fails";
  EXPECT_EQ(inp_joy_pov_y(0), 0) << "a controller whose read fails";
  EXPECT_EQ(inp_joy_x(0), 0.0);
  EXPECT_EQ(inp_joy_button(0, 1), 0);

  // Another controller attached meanwhile neither counts nor stands in.
  SDL_Joystick* other = attach_pad("Other Pad");
  ASSERT_NE(other, nullptr);
  // Pushed fully over, so that reading the wrong controller would show as 1.0.
  SDL_JoystickSetVirtualAxis(other, 0, 32767);
  EXPECT_EQ(inp_joy_x(0), 0.0) << "a new controller was read as the lost one";
  EXPECT_EQ(inp_joy_count(), 1);

  // The same controller plugged in again, held: read again through its number.
  SDL_Joystick* back = attach_pad("Test Pad 0");
  ASSERT_NE(back, nullptr);
  SDL_JoystickSetVirtualAxis(back, 0, 32767);
  SDL_JoystickSetVirtualButton(back, 1, SDL_PRESSED);
  SDL_JoystickSetVirtualHat(back, 0, SDL_HAT_LEFT);
  EXPECT_EQ(inp_joy_x(0), 1.0) << "the controller that came back is not read";
  EXPECT_EQ(inp_joy_button(0, 1), 128);
  EXPECT_EQ(inp_joy_pov_x(0), -1);
  EXPECT_EQ(inp_joy_pov_y(0), 0);
  EXPECT_EQ(inp_joy_count(), 1);
  RtString name = inp_joy_name(0);
  EXPECT_STREQ(name.buf, "Test Pad 0, Test Pad 0");
  str_release(name);
  SDL_JoystickSetVirtualAxis(back, 0, -32768);
  EXPECT_EQ(inp_joy_x(0), -1.0) << "later moves read too";
}

// Two controllers of one model: while player 1's is away, player 2's is
// taken by its own number only, and player 1's reads again once it is back.
TEST_F(InputTest, ATwinPadPulledOutIsNotReadThroughTheOtherTwin) {
  SDL_Joystick* first = attach_pad("Twin Pad");
  SDL_Joystick* second = attach_pad("Twin Pad");
  ASSERT_TRUE(first != nullptr && second != nullptr);
  open();
  ASSERT_EQ(inp_joy_count(), 2);
  // The second twin differs from the first in axis and button, so a mix-up between them shows in
  // either reading.
  SDL_JoystickSetVirtualAxis(second, 0, 32767);
  SDL_JoystickSetVirtualButton(second, 1, SDL_PRESSED);
  ASSERT_EQ(inp_joy_x(0), 0.0);
  ASSERT_EQ(inp_joy_x(1), 1.0);

  detach(first);
  // The remaining twin matches the lost one's description but is already joystick 1, so it must
  // not serve as joystick 0 too.
  EXPECT_EQ(inp_joy_x(0), 0.0) << "the pulled-out pad reads its twin";
  EXPECT_EQ(inp_joy_button(0, 1), 0) << "the pulled-out pad reads its twin's button";
  EXPECT_EQ(inp_joy_x(1), 1.0);
  EXPECT_EQ(inp_joy_button(1, 1), 128);

  SDL_Joystick* back = attach_pad("Twin Pad");
  ASSERT_NE(back, nullptr);
  // The opposite end from the twin's 1.0, so the two readings can't be confused.
  SDL_JoystickSetVirtualAxis(back, 0, -32768);
  EXPECT_EQ(inp_joy_x(0), -1.0) << "player 1's pad, back, is not read through its number";
  EXPECT_EQ(inp_joy_button(0, 1), 0);
  EXPECT_EQ(inp_joy_x(1), 1.0) << "player 2's pad";
  EXPECT_EQ(inp_joy_button(1, 1), 128);
}

TEST_F(InputTest, AnEleventhControllerIsNotOpened) {
  attach(11);
  open();
  EXPECT_EQ(inp_joy_count(), 10);
  // Number 9 is the tenth controller: the first ten in order of attachment were opened, and "Test
  // Pad 10" was left out.
  RtString last = inp_joy_name(9);
  EXPECT_STREQ(last.buf, "Test Pad 9, Test Pad 9");
  str_release(last);
}

}  // namespace
