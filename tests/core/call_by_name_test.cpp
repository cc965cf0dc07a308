// Call by name and the named state loop, against a table of test functions that count their
// calls; the program-ending path runs in a death-test child.
#include <gtest/gtest.h>

#include <string>

#include "core/call_by_name.h"
#include "core/rt_error.h"
#include "platform/debugger.h"

namespace {

int g_tick_calls, g_a_calls, g_b_calls, g_first_calls, g_second_calls;
std::string g_debug_seen;
void capture_debug(const char* text) { g_debug_seen += text; }

std::string text_of(const RtString& s) { return std::string(s.buf, s.length); }

// Called from a function the loop is running, so the inner rt_run_named_loop records a pending
// name and returns instead of nesting a second loop. The local string can go at once, before the
// switch takes place.
void name_next(const char* name) {
  RtString s;
  str_from_cstr(s, name);
  rt_run_named_loop(s);
  str_release(s);
}

void tick() { ++g_tick_calls; }
// Calls 1 and 2 name nothing, so the loop runs A again; call 3 names B, which starts after this
// call has returned.
void a() {
  if (++g_a_calls == 3) name_next("B");
}
void b() {
  ++g_b_calls;
  name_next("");
}
void to_missing() { name_next("Missing"); }
void stops_itself() {
  ++g_tick_calls;
  name_next("");
}
void first() { ++g_first_calls; }
void second() { ++g_second_calls; }
void ender() {
  std::printf("ender ran\n");
  rt_end_named_loop();
}

}  // namespace

// The null pair ends the table. Dup appears twice with different functions to show that the
// earlier entry wins.
NamedFunction g_named_functions[] = {
    {tick, "Tick"},     {a, "A"},         {b, "B"},         {to_missing, "ToMissing"},
    {stops_itself, "Once"}, {first, "Dup"}, {second, "Dup"}, {ender, "Ender"},
    {nullptr, nullptr},
};

namespace {

struct Name {
  RtString s;
  explicit Name(const char* text) { str_from_cstr(s, text); }
  // Builds a string whose length disagrees with its text: for "Tick\0x" and 6 the append stops at
  // the zero after four characters, then the length is set to 6. The lookup must not take it for
  // Tick.
  Name(const char* text, uint32_t n) {
    str_init(s);
    str_append_cstr(s, text);
    s.length = n;
  }
  ~Name() { str_release(s); }
};

class CallByNameTest : public ::testing::Test {
 protected:
  void SetUp() override {
    g_tick_calls = g_a_calls = g_b_calls = g_first_calls = g_second_calls = 0;
    g_debug_seen.clear();
    g_last_error = 0;
    // The loop's names are globals that outlive a test. A name left in g_loop_current, as after a
    // stop at a missing name, would make the next test's first loop call record a switch instead
    // of running.
    str_release(g_loop_current);
    str_release(g_loop_pending);
    plat_set_debug_sink(capture_debug);
  }
  void TearDown() override { plat_set_debug_sink(nullptr); }
};

TEST_F(CallByNameTest, LookupMatchesLengthAndBytesExactly) {
  struct Case { const char* name; NamedFunctionPtr expected; };
  for (Case c : {Case{"Tick", tick}, Case{"tick", nullptr}, Case{"TICK", nullptr}, Case{"Tic", nullptr},
                 Case{"Tick ", nullptr}, Case{" Tick", nullptr}, Case{"", nullptr}, Case{"Dup", first}}) {
    Name n(c.name);
    EXPECT_EQ(rt_find_named_function(n.s), c.expected) << "name \"" << c.name << "\"";
  }
  Name with_zero("Tick\0x", 6);
  EXPECT_EQ(rt_find_named_function(with_zero.s), nullptr);
}

TEST_F(CallByNameTest, CallRunsTheFunctionAndAnswersOne) {
  Name n("Tick");
  EXPECT_EQ(rt_call_by_name(n.s), 1);
  EXPECT_EQ(g_tick_calls, 1);
  EXPECT_EQ(g_debug_seen, "");
}

// The last two names differ from the optional TVN_ON_QUIT in case or by one character, so going
// unreported needs an exact match. A failed call leaves g_last_error at 0.
TEST_F(CallByNameTest, MissingRequiredCallbackIsReportedToTheDebugger) {
  for (const char* name : {"TVN_ON_PAUSE", "TVN_ON_RESUME", "TVN_ON_LOOP", "tvn_on_quit", "TVN_ON_QUIT2"}) {
    g_debug_seen.clear();
    Name n(name);
    EXPECT_EQ(rt_call_by_name(n.s), 0) << name;
    EXPECT_EQ(g_debug_seen, std::string("TXCALLBYNAME \"") + name + "\" *** failed ***\n");
  }
  EXPECT_EQ(g_last_error, 0);
}

TEST_F(CallByNameTest, OptionalCallbacksFailSilently) {
  for (const char* name : {"TVN_ON_QUIT", "TVN_ON_HIDE", "TVN_WIN32_MSG"}) {
    Name n(name);
    EXPECT_EQ(rt_call_by_name(n.s), 0) << name;
  }
  EXPECT_EQ(g_debug_seen, "");
}

TEST_F(CallByNameTest, NoReportWithoutADebugger) {
  plat_set_debug_sink(nullptr);
  testing::internal::CaptureStderr();
  Name n("TVN_ON_PAUSE");
  EXPECT_EQ(rt_call_by_name(n.s), 0);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}

TEST_F(CallByNameTest, LoopWithTheEmptyNameRunsNothing) {
  Name empty("");
  rt_run_named_loop(empty.s);
  EXPECT_EQ(text_of(g_loop_current), "");
  EXPECT_EQ(g_tick_calls + g_a_calls + g_b_calls, 0);
}

TEST_F(CallByNameTest, LoopSwitchesAfterTheCurrentCallAndStopsOnTheEmptyName) {
  Name start("A");
  rt_run_named_loop(start.s);
  EXPECT_EQ(g_a_calls, 3);
  EXPECT_EQ(g_b_calls, 1);
  EXPECT_EQ(text_of(g_loop_current), "");
  EXPECT_EQ(text_of(g_loop_pending), "");
}

// After ToMissing names Missing, the lookup fails and the loop returns with g_loop_current still
// set. The next call therefore looks like one made inside a loop: it stores Once as pending, and
// the current name is emptied. With no current name left, the third call runs Once, which then
// stops the loop.
TEST_F(CallByNameTest, LoopStoppedAtAMissingNameTakesTheNextCallAsASwitch) {
  Name start("ToMissing");
  rt_run_named_loop(start.s);
  EXPECT_EQ(text_of(g_loop_current), "Missing");

  Name once("Once");
  rt_run_named_loop(once.s);
  EXPECT_EQ(g_tick_calls, 0) << "the call after a stop at a missing name only records a switch";
  EXPECT_EQ(text_of(g_loop_current), "");
  EXPECT_EQ(text_of(g_loop_pending), "Once");

  rt_run_named_loop(once.s);
  EXPECT_EQ(g_tick_calls, 1);
  EXPECT_EQ(text_of(g_loop_current), "");
}

TEST_F(CallByNameTest, LoopOfANameMissingFromTheStartRunsNothing) {
  Name missing("Nowhere");
  rt_run_named_loop(missing.s);
  EXPECT_EQ(text_of(g_loop_current), "Nowhere");
}

// The child writes to the parent's capture file. Exit code 0 sets this ending apart from a fatal
// error, which prints the same exit line but ends with code 1.
TEST(CallByNameDeathTest, EndingTheLoopEndsTheProgramNormally) {
  testing::internal::CaptureStdout();
  EXPECT_EXIT(
      {
        Name n("Ender");
        rt_run_named_loop(n.s);
      },
      testing::ExitedWithCode(0), "");
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "ender ran\nexit\n");
}

}  // namespace
