/*
 * Checks the clock, mutex and thread services through their return codes. The clock tests run on a
 * fake clock that moves only when a test advances it or calls thread_sleep, so they expect exact
 * readings; one last clock test uses the real clock. The clock keeps its state in process-wide
 * globals, which have to be cleared between tests. Mutex tests that need a second thread run a
 * small function on a kept thread, whose exit code carries the result back through thread_join.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <cmath>
#include <cstdlib>

#include "core/rt_alloc.h"
#include "platform/fake_clock.h"
#include "services/clock.h"
#include "services/threads.h"

namespace {

// A later clock_init keeps a start point already taken, so without this a test would measure from
// the start point of the one before.
void reset_clock_state() {
  g_clock_has_counter = 0;
  g_clock_frequency = 0;
  g_clock_start_ms = 0;
  g_start_time = 0;
}

class FakeClock : public ::testing::Test {
 protected:
  void SetUp() override {
    fake_clock_install();
    reset_clock_state();
  }
  void TearDown() override {
    fake_clock_remove();
    reset_clock_state();
  }
};

constexpr int64_t MS = 1'000'000;

// At 10,000,000 counts a second one count is 100 ns, so 250.5 ms are 2,505,000 counts and the half
// millisecond survives. The sleep then moves the fake clock itself: 250.5 + 250 = 500.5.
TEST_F(FakeClock, CounterGivesMillisecondsWithFractionsFromTheFirstReading) {
  fake_clock_set_ns(123'456 * MS);
  clock_init();
  EXPECT_EQ(g_clock_has_counter, 1);
  EXPECT_EQ(g_clock_frequency, 10'000'000.0);
  EXPECT_EQ(clock_elapsed_ms(), 0.0);
  fake_clock_advance_ns(250 * MS + 500'000);
  EXPECT_DOUBLE_EQ(clock_elapsed_ms(), 250.5);
  thread_sleep(250);
  EXPECT_DOUBLE_EQ(clock_elapsed_ms(), 500.5);
  // A later clock_init keeps the start point.
  clock_init();
  EXPECT_DOUBLE_EQ(clock_elapsed_ms(), 500.5);
}

TEST_F(FakeClock, TickCountServesInWholeMillisecondsWithoutACounter) {
  fake_clock_set_frequency(0);
  fake_clock_set_ns(5000 * MS + 300'000);
  clock_init();
  EXPECT_EQ(g_clock_has_counter, 0);
  EXPECT_EQ(clock_elapsed_ms(), 0.0);
  fake_clock_advance_ns(250 * MS + 900'000);
  EXPECT_EQ(clock_elapsed_ms(), 251.0);  // 5000.3 -> 5251.2: whole ticks 5000 and 5251
}

// The first reading takes tick 7 as the start point. At 7.5 ms the whole tick is still 7, giving
// 0; at 8 ms it gives 1.
TEST_F(FakeClock, BeforeInitTheTickCountServes) {
  fake_clock_set_ns(7 * MS);
  EXPECT_EQ(clock_elapsed_ms(), 0.0);
  fake_clock_advance_ns(MS / 2);
  EXPECT_EQ(clock_elapsed_ms(), 0.0);
  fake_clock_advance_ns(MS / 2);
  EXPECT_EQ(clock_elapsed_ms(), 1.0);
}

// Zero also means that no start point is taken yet. The reading at 0 ms stores 0, so the one at 5
// ms takes the start point anew, and 8 ms then reads as 8 - 5 = 3.
TEST_F(FakeClock, AStartPointOfZeroIsTakenAgain) {
  clock_init();
  EXPECT_EQ(clock_elapsed_ms(), 0.0);
  EXPECT_EQ(g_clock_start_ms, 0.0);
  fake_clock_advance_ns(5 * MS);
  EXPECT_EQ(clock_elapsed_ms(), 0.0) << "the start point was taken again at 5 ms";
  fake_clock_advance_ns(3 * MS);
  EXPECT_EQ(clock_elapsed_ms(), 3.0);
}

TEST_F(FakeClock, ACounterPastTheWrappingProductStillReads) {
  // count * 1000 no longer fits in 64 bits; it wraps like the counter arithmetic.
  fake_clock_set_ns(int64_t{3} << 60);
  clock_init();
  EXPECT_EQ(clock_elapsed_ms(), 0.0);
  fake_clock_advance_ns(2 * MS);
  // Readings that far from zero keep about four decimals.
  EXPECT_NEAR(clock_elapsed_ms(), 2.0, 1e-3);
}

TEST_F(FakeClock, SinceStartSubtractsTheStartUpStamp) {
  fake_clock_set_ns(1000 * MS);
  clock_init();
  // Read for its effect: the start point must be taken before the clock advances, or the 40 ms
  // below could be lost.
  clock_elapsed_ms();
  fake_clock_advance_ns(40 * MS);
  // The stamp is still 0 here, so both readings agree.
  EXPECT_EQ(clock_since_start_ms(), clock_elapsed_ms());
  g_start_time = clock_elapsed_ms();
  EXPECT_EQ(g_start_time, 40.0);
  fake_clock_advance_ns(10 * MS);
  EXPECT_EQ(clock_since_start_ms(), 10.0);
  // A long pause of the program changes nothing in the difference.
  thread_sleep(600'000);
  EXPECT_EQ(clock_elapsed_ms() - clock_since_start_ms(), 40.0);
  EXPECT_EQ(clock_since_start_ms(), 600'010.0);
}

TEST(SystemClock, ReadsTheMonotonicClockAndSleeps) {
  reset_clock_state();
  clock_init();
  EXPECT_EQ(g_clock_has_counter, 1);
  EXPECT_EQ(clock_elapsed_ms(), 0.0);
  thread_sleep(20);
  const double after = clock_elapsed_ms();
  EXPECT_GE(after, 20.0);
  // The upper bound is wide because a busy machine may wake the sleeper late.
  EXPECT_LT(after, 5000.0);
  thread_yield();
  EXPECT_GE(clock_elapsed_ms(), after);
  reset_clock_state();
}

// Allocation through rt_alloc refused while one of these lives.
struct NoMemory {
  RtAllocFunction previous;
  NoMemory() { previous = rt_alloc_set_function([](size_t) -> void* { return nullptr; }); }
  ~NoMemory() { rt_alloc_set_function(previous); }
};

// A mutex made for a test and destroyed after it.
struct TestMutex {
  RtMutex* m = nullptr;
  TestMutex() { EXPECT_EQ(mutex_create(&m), 0); }
  ~TestMutex() {
    // The pointer is still null when the creation failed, as the EXPECT in the constructor does
    // not end the test.
    if (m) mutex_destroy(&m);
  }
};

// Packs both answers into one exit code, the lock's times 100: 0 means that both calls succeeded,
// 2201 a lock answering 22 and an unlock answering 1.
uint32_t lock_and_release(void* argument) {
  RtMutex** m = static_cast<RtMutex**>(argument);
  const int32_t locked = mutex_lock(m);
  const int32_t unlocked = mutex_unlock(m);
  return static_cast<uint32_t>(locked * 100 + unlocked);
}

uint32_t unlock_only(void* argument) { return static_cast<uint32_t>(mutex_unlock(static_cast<RtMutex**>(argument))); }

// Runs function(argument) on a kept thread and gives its exit code.
uint32_t run_on_thread(ThreadFunction function, void* argument) {
  const int32_t handle = thread_create(function, argument, 1);
  EXPECT_GT(handle, 0);
  // Not 0, so that a failed join cannot pass for a thread that ended well.
  uint32_t code = 0xffffffff;
  EXPECT_EQ(thread_join(handle, &code), 0);
  return code;
}

TEST(Mutex, NullArgumentsAreInvalid) {
  RtMutex* none = nullptr;
  EXPECT_EQ(mutex_create(nullptr), 22);
  // Two kinds of null: no address at all, and a valid address holding a null pointer.
  for (RtMutex** address : {static_cast<RtMutex**>(nullptr), &none}) {
    EXPECT_EQ(mutex_lock(address), 22);
    EXPECT_EQ(mutex_unlock(address), 22);
    EXPECT_EQ(mutex_destroy(address), 22);
  }
}

TEST(Mutex, OwnersSecondLockGetsRelockedAndOneUnlockFreesIt) {
  TestMutex t;
  EXPECT_EQ(mutex_lock(&t.m), 0);
  EXPECT_EQ(mutex_lock(&t.m), 36);
  EXPECT_EQ(mutex_unlock(&t.m), 0);
  EXPECT_EQ(mutex_unlock(&t.m), 1) << "the mutex was held twice";
  EXPECT_EQ(run_on_thread(lock_and_release, &t.m), 0u) << "another thread could not take the mutex";
}

TEST(Mutex, OnlyTheOwnerUnlocks) {
  TestMutex t;
  EXPECT_EQ(mutex_unlock(&t.m), 1) << "nobody holds it";
  EXPECT_EQ(mutex_lock(&t.m), 0);
  EXPECT_EQ(run_on_thread(unlock_only, &t.m), 1u);
  // 36 is the answer to a lock by the present owner; had the other thread's unlock worked, this
  // would give 0.
  EXPECT_EQ(mutex_lock(&t.m), 36) << "the owner lost the mutex";
  EXPECT_EQ(mutex_unlock(&t.m), 0);
}

struct Contender {
  RtMutex** mutex;
  std::atomic<int> got{0};
};

uint32_t contend(void* argument) {
  auto* c = static_cast<Contender*>(argument);
  const int32_t locked = mutex_lock(c->mutex);
  c->got = 1;
  mutex_unlock(c->mutex);
  return static_cast<uint32_t>(locked);
}

TEST(Mutex, AnotherThreadWaitsWhileItIsHeld) {
  TestMutex t;
  Contender c{&t.m};
  ASSERT_EQ(mutex_lock(&t.m), 0);
  const int32_t handle = thread_create(contend, &c, 1);
  ASSERT_GT(handle, 0);
  // Time for the other thread to reach its lock. If it starts later than that, the check below
  // still passes, so a slow machine causes no false failure.
  thread_sleep(30);
  EXPECT_EQ(c.got.load(), 0) << "the other thread entered a held mutex";
  EXPECT_EQ(mutex_unlock(&t.m), 0);
  uint32_t code = 99;
  EXPECT_EQ(thread_join(handle, &code), 0);
  EXPECT_EQ(code, 0u);
  EXPECT_EQ(c.got.load(), 1);
}

// Destroying writes null through the address, so later calls meet the null case and answer 22.
TEST(Mutex, DestroyClearsThePointer) {
  RtMutex* m = nullptr;
  ASSERT_EQ(mutex_create(&m), 0);
  ASSERT_NE(m, nullptr);
  EXPECT_EQ(mutex_destroy(&m), 0);
  EXPECT_EQ(m, nullptr);
  EXPECT_EQ(mutex_destroy(&m), 22);
  EXPECT_EQ(mutex_lock(&m), 22);
  EXPECT_EQ(mutex_unlock(&m), 22);
}

TEST(Mutex, OutOfMemoryLeavesThePointerAlone) {
  // A made-up address, compared but never followed: it shows whether a failed creation writes to
  // the pointer.
  RtMutex* m = reinterpret_cast<RtMutex*>(0x1234);
  NoMemory no_memory;
  EXPECT_EQ(mutex_create(&m), 12);
  EXPECT_EQ(m, reinterpret_cast<RtMutex*>(0x1234));
}

uint32_t give_code(void* argument) { return *static_cast<uint32_t*>(argument); }

struct Flag {
  std::atomic<int> value{0};
};

uint32_t raise_flag(void* argument) {
  static_cast<Flag*>(argument)->value = 1;
  return 0;
}

TEST(Threads, KeptHandleJoinsWithTheExitCodeOnce) {
  // The top bit is set, so the check covers all 32 bits of the exit code.
  uint32_t code = 0xdeadbeef;
  const int32_t handle = thread_create(give_code, &code, 1);
  ASSERT_GT(handle, 0);
  uint32_t got = 0;
  EXPECT_EQ(thread_join(handle, &got), 0);
  EXPECT_EQ(got, 0xdeadbeefu);
  EXPECT_EQ(thread_join(handle, &got), 22) << "the handle was not closed";
  EXPECT_EQ(thread_join(0, nullptr), 22);
  EXPECT_EQ(thread_join(-1, nullptr), 22);

  const int32_t other = thread_create(give_code, &code, 1);
  ASSERT_GT(other, 0);
  EXPECT_EQ(thread_join(other, nullptr), 0);
}

struct SelfJoin {
  std::atomic<int32_t> handle{0};
};

// The thread may run before thread_create has returned its handle to the creator, so it yields
// until the handle is stored.
uint32_t join_self(void* argument) {
  auto* s = static_cast<SelfJoin*>(argument);
  while (s->handle == 0) thread_yield();
  return static_cast<uint32_t>(thread_join(s->handle, nullptr));
}

TEST(Threads, AFailedWaitLeavesTheHandleOpen) {
  SelfJoin s;
  const int32_t handle = thread_create(join_self, &s, 1);
  ASSERT_GT(handle, 0);
  s.handle = handle;
  uint32_t code = 0;
  // The thread's join on itself has failed by now; this one succeeds only if the handle is still
  // open, and brings that failure back as the exit code.
  EXPECT_EQ(thread_join(handle, &code), 0) << "the failed wait closed the handle";
  EXPECT_EQ(code, 22u) << "a thread waiting for itself";
}

TEST(Threads, DetachedThreadRunsAndGivesNoHandle) {
  Flag flag;
  EXPECT_EQ(thread_create(raise_flag, &flag, 0), 0);
  // Without a handle there is nothing to join, so the flag is polled, for about a second at least
  // before giving up.
  for (int i = 0; i < 500 && !flag.value; ++i) thread_sleep(2);
  EXPECT_EQ(flag.value.load(), 1) << "the detached thread did not run";
}

TEST(Threads, OutOfMemoryFailsWithErrnoTwelve) {
  Flag flag;
  errno = 0;
  {
    NoMemory no_memory;
    EXPECT_EQ(thread_create(raise_flag, &flag, 1), -1);
  }
  EXPECT_EQ(errno, 12);
  // Gives a thread started in spite of the failure time to raise the flag.
  thread_sleep(5);
  EXPECT_EQ(flag.value.load(), 0);
}

}  // namespace
