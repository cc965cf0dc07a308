// The key numbers that key messages carry for SDL's scancodes: key events are
// put into SDL's own queue for a real window, and the messages the window
// layer makes of them are read back.
#include <SDL.h>
#include <gtest/gtest.h>

#include "platform/window.h"
#include "shell/input_context.h"
#include "test_window.h"

namespace {

const char* const TITLE = "TORVANE KEY NUMBERS";

// Each test gets its own window, and its SDL window id goes into the events pushed, so that they
// are addressed to that window.
class KeyNumbersTest : public ::testing::Test {
 protected:
  WinHandle window = 0;
  Uint32 sdl_id = 0;

  void SetUp() override {
    TestWindow w = open_test_window(TITLE);
    window = w.handle;
    ASSERT_NE(window, 0u) << plat_last_error();
    ASSERT_NE(w.sdl, nullptr) << "no SDL window is titled " << TITLE;
    sdl_id = SDL_GetWindowID(w.sdl);
    WinMsg ignored;
    // Opening a window can queue messages of its own. They are drained here, for window 0 rather
    // than this one alone, so that a test starts from an empty queue.
    while (plat_peek_message(ignored, 0, true)) {
    }
  }
  // GoogleTest runs this even after a fatal failure in SetUp, so window can still be 0 here.
  void TearDown() override { plat_destroy_window(window); }

  // The number of the key message that a key-down of the scancode becomes.
  int number_of(SDL_Scancode scancode) {
    // The zeroed event leaves the keycode and modifiers at 0, so only the scancode tells which key
    // it is.
    SDL_Event e{};
    e.type = SDL_KEYDOWN;
    e.key.windowID = sdl_id;
    e.key.state = SDL_PRESSED;
    e.key.keysym.scancode = scancode;
    // SDL_PushEvent gives 1 only when the event was queued. The results -1 (not queued) and -2 (no
    // key-down message came) stay apart from 0, which is a key-down message that carries no
    // number.
    if (SDL_PushEvent(&e) != 1) return -1;
    WinMsg msg;
    // Messages before the key-down are taken and dropped, so they cannot be mistaken for the next
    // scancode's answer.
    while (plat_peek_message(msg, window, true)) {
      if (msg.message == WM_KEYDOWN) return static_cast<int>(msg.wparam);
    }
    return -2;
  }
};

TEST_F(KeyNumbersTest, KeysBeyondTheMainBlockHaveTheirNumbers) {
  struct Case {
    SDL_Scancode scancode;
    int number;
  };
  // Two scancodes may share a number, as MUTE and AUDIOMUTE share 0xA0, so a number does not lead
  // back to one scancode. The keys expected to give 0 must still produce a message, since none at
  // all would give -2.
  const Case cases[] = {
      // Keys of the main block and the keypad, for comparison.
      {SDL_SCANCODE_A, 0x1E},
      {SDL_SCANCODE_KP_ENTER, 0x9C},
      {SDL_SCANCODE_F13, 0x64},
      {SDL_SCANCODE_F15, 0x66},
      {SDL_SCANCODE_KP_EQUALS, 0x8D},
      // Japanese and other international keys.
      {SDL_SCANCODE_KP_COMMA, 0xB3},
      {SDL_SCANCODE_INTERNATIONAL6, 0xB3},
      {SDL_SCANCODE_INTERNATIONAL2, 0x70},
      {SDL_SCANCODE_INTERNATIONAL1, 0x73},
      {SDL_SCANCODE_INTERNATIONAL4, 0x79},
      {SDL_SCANCODE_INTERNATIONAL5, 0x7B},
      {SDL_SCANCODE_INTERNATIONAL3, 0x7D},
      {SDL_SCANCODE_LANG5, 0x94},
      // Media, volume, browser and system keys.
      {SDL_SCANCODE_AUDIOPREV, 0x90},
      {SDL_SCANCODE_AUDIONEXT, 0x99},
      {SDL_SCANCODE_MUTE, 0xA0},
      {SDL_SCANCODE_AUDIOMUTE, 0xA0},
      {SDL_SCANCODE_CALCULATOR, 0xA1},
      {SDL_SCANCODE_AUDIOPLAY, 0xA2},
      {SDL_SCANCODE_AUDIOSTOP, 0xA4},
      {SDL_SCANCODE_VOLUMEDOWN, 0xAE},
      {SDL_SCANCODE_VOLUMEUP, 0xB0},
      {SDL_SCANCODE_AC_HOME, 0xB2},
      {SDL_SCANCODE_POWER, 0xDE},
      {SDL_SCANCODE_SLEEP, 0xDF},
      {SDL_SCANCODE_AC_SEARCH, 0xE5},
      {SDL_SCANCODE_AC_BOOKMARKS, 0xE6},
      {SDL_SCANCODE_AC_REFRESH, 0xE7},
      {SDL_SCANCODE_AC_STOP, 0xE8},
      {SDL_SCANCODE_STOP, 0xE8},
      {SDL_SCANCODE_AC_FORWARD, 0xE9},
      {SDL_SCANCODE_AC_BACK, 0xEA},
      {SDL_SCANCODE_COMPUTER, 0xEB},
      {SDL_SCANCODE_MAIL, 0xEC},
      {SDL_SCANCODE_MEDIASELECT, 0xED},
      // Keys without a number.
      {SDL_SCANCODE_F16, 0},
      {SDL_SCANCODE_WWW, 0},
      {SDL_SCANCODE_LANG1, 0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(number_of(c.scancode), c.number)
        << SDL_GetScancodeName(c.scancode) << " (scancode " << c.scancode << ")";
  }
}

}  // namespace

TEST_F(KeyNumbersTest, KeysGiveTheirCharactersWithTheModifiers) {
  struct Case {
    int key;
    SDL_Keymod mods;
    int expected;
  };
  // The keys are message numbers, not SDL scancodes: 0x1E is what SDL_SCANCODE_A becomes in the
  // test above. Caps Lock and Shift cancel out for a letter, so 0x1E with both gives 'a'. Key 0x4F
  // gives '1' only with Num Lock on. The keys -1 and 256 lie just outside 0 to 255 and give 0.
  const Case cases[] = {
      {0x1E, KMOD_NONE, 'a'},     {0x1E, KMOD_LSHIFT, 'A'},  {0x1E, KMOD_CAPS, 'A'},
      {0x1E, SDL_Keymod(KMOD_CAPS | KMOD_RSHIFT), 'a'},      {0x1E, KMOD_LCTRL, 0},
      {0x02, KMOD_NONE, '1'},     {0x02, KMOD_LSHIFT, '!'},  {0x35, KMOD_NONE, '/'},
      {0x35, KMOD_RSHIFT, '?'},   {0x39, KMOD_NONE, ' '},    {0x1C, KMOD_NONE, 10},
      {0x9C, KMOD_NONE, 10},      {0x0E, KMOD_NONE, 8},      {0x0F, KMOD_NONE, 0},
      {0x01, KMOD_NONE, 0},       {0x2A, KMOD_LSHIFT, 0},    {0x3A, KMOD_NONE, 0},
      {0x4F, KMOD_NUM, '1'},      {0x4F, KMOD_NONE, 0},      {0x37, KMOD_NONE, '*'},
      {0xD3, KMOD_NONE, 0},       {0x3B, KMOD_NONE, 0},      {0x00, KMOD_NONE, 0},
      {-1, KMOD_NONE, 0},         {256, KMOD_NONE, 0},
  };
  InputContext context;
  for (const Case& c : cases) {
    // This replaces SDL's whole modifier state, so nothing carries over from the case before.
    SDL_SetModState(c.mods);
    EXPECT_EQ(inp_scancode_to_char(context, c.key), c.expected)
        << "key 0x" << std::hex << c.key << " with modifiers 0x" << c.mods;
  }
  // The modifier state belongs to the whole process, so it is cleared for later tests whatever the
  // last case was.
  SDL_SetModState(KMOD_NONE);
}
