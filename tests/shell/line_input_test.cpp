// The line input driven through the typed-character queue, frame by frame:
// editing, Enter, the blinking cursor's period, the screen copy's lifetime,
// and the number forms. The canvas records what each frame would draw.
#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "core/runtime_state.h"
#include "owned_text.h"
#include "shell/input_context.h"
#include "shell/line_input.h"

namespace {

// Records what the line input draws and feeds it typed characters from inside its own drawing. The
// four canvas callbacks carry no context argument, so they reach the current test's log through
// g_log, which the fixture sets before a test and clears after it. Each print stores the shown
// text as one frame, then queues the characters listed for that frame, so app_input_line finds
// them once the frame is drawn. A test therefore fills log.typing before the call and needs an
// Enter in it for the loop to end.
struct CanvasLog {
  std::vector<std::string> displays;  // one per shown frame, the first before any typing
  std::vector<std::string> calls;
  std::map<size_t, std::string> typing;  // typed after the frame of that index was drawn
};
CanvasLog* g_log = nullptr;

void grab(int32_t handle) { g_log->calls.push_back("grab " + std::to_string(handle)); }
void draw(int32_t handle) { g_log->calls.push_back("draw " + std::to_string(handle)); }
void release(int32_t handle) { g_log->calls.push_back("free " + std::to_string(handle)); }
void print(const RtString& text, double x, double y, int32_t proportional) {
  g_log->calls.push_back("print " + std::to_string(static_cast<int>(x)) + "," +
                         std::to_string(static_cast<int>(y)) + "," + std::to_string(proportional));
  g_log->displays.emplace_back(text.buf, text.length);
  // The text just stored is the current frame, so its index is the size less one: the first print
  // looks up key 0.
  auto typed = g_log->typing.find(g_log->displays.size() - 1);
  if (typed == g_log->typing.end()) return;
  // Bytes above 0x7f turn negative here, 0xe9 becoming -23; the editing test expects them back
  // unchanged.
  for (char c : typed->second) inp_queue_char(static_cast<int8_t>(c));
}

}  // namespace

class LineInputTest : public ::testing::Test {
 protected:
  InputContext context;
  CanvasLog log;

  void SetUp() override {
    inp_context_construct(context);
    g_input = &context;
    g_log = &log;
    g_line_input_canvas = {grab, draw, release, print};
  }
  void TearDown() override {
    // Detached before g_log is cleared, because the callbacks use that pointer without checking
    // it.
    g_line_input_canvas = {nullptr, nullptr, nullptr, nullptr};
    g_log = nullptr;
    g_input = nullptr;
    inp_context_destroy(context);
    // The frames pumped messages, which looked the message hook up: undone for the next test.
    g_msg_hook_state = -1;
    g_msg_hook = nullptr;
  }
};

// Backspace also eats into the starting text: three of the four in the third case empty "old" and
// the fourth does nothing. Both \r and \n end the input.
TEST_F(LineInputTest, EditsTheShownTextAndReturnsItOnEnter) {
  struct Case {
    const char* start;
    std::string typed;
    std::string expected;
  } cases[] = {
      {"Name: ", "ab\bc\r", "Name: ac"},
      {"", "\b\bx\n", "x"},
      {"old", "\b\b\b\bnew\r", "new"},
      {"", std::string("\t\x7f\xe9\xff", 4) + "\r", std::string("\t\x7f\xe9\xff", 4)},
      {"", "\r", ""},
  };
  for (const Case& c : cases) {
    // Assigned in place, so g_log stays valid while frame numbers start again at 0.
    log = {};
    log.typing[0] = c.typed;
    Text text(c.start);
    app_input_line(text.s, 10, 20, 1);
    EXPECT_EQ(text.str(), c.expected) << "typed after \"" << c.start << "\"";
    EXPECT_EQ(text.s.buf[text.s.length], 0);
    EXPECT_EQ(log.displays.front(), c.start);
    EXPECT_EQ(log.calls.front(), "grab 3");
    EXPECT_EQ(log.calls.back(), "free 3");
    EXPECT_EQ(log.calls.at(1), "draw 3");
    EXPECT_EQ(log.calls.at(2), "print 10,20,1");
  }
}

// Three characters make three frames: the Enter taken after "ab" ends the input without another
// print.
TEST_F(LineInputTest, EachFrameTakesOneCharacterAndRedrawsTheScreenCopyUnderTheText) {
  log.typing[0] = "ab\r";
  Text text;
  app_input_line(text.s, 0, 0, 0);
  EXPECT_EQ(log.displays, (std::vector<std::string>{"", "a", "ab"}));
  EXPECT_EQ(log.calls, (std::vector<std::string>{"grab 3", "draw 3", "print 0,0,0", "draw 3", "print 0,0,0",
                                                 "draw 3", "print 0,0,0", "free 3"}));
}

TEST_F(LineInputTest, CursorFirstShowsAfterTwentyOneIdleFramesAndBlinksWithThatPeriod) {
  log.typing[63] = "\r";
  Text text("t");
  app_input_line(text.s, 0, 0, 0);
  ASSERT_EQ(log.displays.size(), 64u);
  for (size_t frame = 0; frame < log.displays.size(); ++frame) {
    // Frames 0 to 20 hide the cursor, 21 to 41 show it, 42 to 62 hide it, and 63 begins the next
    // shown stretch.
    bool shown = (frame >= 21 && frame <= 41) || frame == 63;
    EXPECT_EQ(log.displays[frame], shown ? "t_" : "t") << "frame " << frame;
  }
  EXPECT_EQ(text.str(), "t");
}

// The x is taken after frame 10 without being counted, so the cursor appears at frame 22 instead
// of 21.
TEST_F(LineInputTest, TypingDoesNotAdvanceTheBlinkCounter) {
  log.typing[10] = "x";
  log.typing[25] = "\r";
  Text text;
  app_input_line(text.s, 0, 0, 0);
  EXPECT_EQ(log.displays[11], "x");
  EXPECT_EQ(log.displays[21], "x") << "the frame that took the x must not count";
  EXPECT_EQ(log.displays[22], "x_");
}

TEST_F(LineInputTest, NumberFormsReadTheTypedText) {
  struct Case {
    std::string typed;
    int32_t as_int;
    double as_real;
  } cases[] = {
      {"12a\r", 12, 12.0},
      {"-3.25\r", -3, -3.25},
      {"abc\r", 0, 0.0},
      {"9\b7\r", 7, 7.0},
      {"\r", 0, 0.0},
  };
  for (const Case& c : cases) {
    log = {};
    log.typing[0] = c.typed;
    // Starts at a value no case expects, so a result of 0 proves that the call wrote it.
    int32_t i = -1;
    app_input_int(i, 0, 0, 0);
    EXPECT_EQ(i, c.as_int) << c.typed;
    log = {};
    log.typing[0] = c.typed;
    double d = -1;
    app_input_real(d, 0, 0, 0);
    EXPECT_EQ(d, c.as_real) << c.typed;
    EXPECT_EQ(log.displays.front(), "") << "the number forms start from an empty text";
  }
}

// With no print callback to queue characters, all of them must be waiting before the call.
TEST_F(LineInputTest, EditsWithoutACanvas) {
  g_line_input_canvas = {nullptr, nullptr, nullptr, nullptr};
  inp_queue_char('o');
  inp_queue_char('k');
  inp_queue_char('\r');
  Text text;
  app_input_line(text.s, 0, 0, 0);
  EXPECT_EQ(text.str(), "ok");
}
