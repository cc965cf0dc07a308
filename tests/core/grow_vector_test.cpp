/*
 * Tests a growing array: when its block is replaced, how large the new one is, and what becomes of
 * the elements when memory or an element copy fails. An allocator that refuses on demand and an
 * element type that counts and logs its lifetime make these events visible, while text pairs show
 * that owned strings are copied. Elements are added through one helper that reserves room, fills
 * the slot and then raises the size.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "core/grow_vector.h"
#include "core/rt_alloc.h"
#include "core/rt_string.h"

namespace {

// Refuses the next `g_refusals` allocations made through rt_alloc.
int g_refusals = 0;

void* refusing_alloc(size_t bytes) {
  if (g_refusals > 0) {
    --g_refusals;
    return nullptr;
  }
  return std::malloc(bytes);
}

// Installs the refusing allocator for one scope and puts the earlier one back, also when an
// assertion leaves the scope early. Declare it after the setup additions, whose allocations would
// otherwise use up the refusals.
struct OutOfMemory {
  RtAllocFunction previous;
  explicit OutOfMemory(int refusals) {
    g_refusals = refusals;
    previous = rt_alloc_set_function(refusing_alloc);
  }
  ~OutOfMemory() { rt_alloc_set_function(previous); }
};

// An element that records its life, like the runtime's constructed element types.
struct Traced {
  static inline std::vector<std::string> log;
  static inline int alive = 0;
  static inline int copies_before_failure = -1;  // -1: copies never fail
  int value = -1;

  Traced() { ++alive; }
  ~Traced() {
    --alive;
    log.push_back("destroy " + std::to_string(value));
  }
  // Copies succeed until the counter reaches 0, then throw before the value changes: with 1, the
  // first copy works and the second fails.
  Traced& operator=(const Traced& other) {
    if (copies_before_failure == 0) throw std::bad_alloc();
    if (copies_before_failure > 0) --copies_before_failure;
    value = other.value;
    return *this;
  }
};

// A key/value pair of texts, as the INI documents keep them.
struct TextPair {
  RtString key;
  RtString value;
  TextPair() {
    str_init(key);
    str_init(value);
  }
  ~TextPair() {
    str_release(value);
    str_release(key);
  }
  // Assigns into strings the constructor has already set up and leaves each pair with its own
  // buffers, so destroying one pair does not touch the other.
  TextPair& operator=(const TextPair& other) {
    str_assign(key, other.key);
    str_assign(value, other.value);
    return *this;
  }
};

// The owners' way of adding an element.
template <typename T, typename Fill>
bool add(GrowVector<T>& v, Fill fill) {
  // Reserving may move the block, so the element's address is taken afterwards. The size rises
  // after fill, which lets fill read it as the index of the new element.
  if (v.size >= v.capacity && !vec_reserve(v, v.size + 1)) return false;
  fill(v.data[v.size]);
  ++v.size;
  return true;
}

void add_ints(GrowVector<int32_t>& v, int count) {
  for (int i = 0; i < count; ++i) ASSERT_TRUE(add(v, [&](int32_t& e) { e = v.size * 3; }));
}

TEST(GrowVectorReserve, FollowsTheStepAndMinimumRule) {
  GrowVector<int32_t> v;
  struct Step { int32_t n; int32_t capacity; bool new_block; };
  // A count below the capacity changes nothing. Otherwise a count up to the minimum, 512 here,
  // gives the minimum, and a larger one gives (n / 128 + 1) * 128: 513 gives 5 * 128 = 640. Asking
  // for exactly the capacity therefore replaces the block, as 512 does without growing it and 640
  // does by going to 768.
  const Step steps[] = {
      {-4, 0, false}, {1, 512, true}, {511, 512, false}, {512, 512, true},
      {513, 640, true}, {600, 640, false}, {640, 768, true}, {0, 768, false},
  };
  for (Step s : steps) {
    const int32_t* before = v.data;
    ASSERT_TRUE(vec_reserve(v, s.n)) << "reserve " << s.n;
    EXPECT_EQ(v.capacity, s.capacity) << "reserve " << s.n;
    EXPECT_EQ(v.data != before, s.new_block) << "reserve " << s.n;
  }
  EXPECT_EQ(v.size, 0);

  GrowVector<int32_t> fresh;
  ASSERT_TRUE(vec_reserve(fresh, 0));
  EXPECT_EQ(fresh.capacity, 512);
  EXPECT_NE(fresh.data, nullptr);

  GrowVector<int32_t> exact;
  exact.step = 1;
  exact.minimum = 1;
  ASSERT_TRUE(vec_reserve(exact, 10));
  EXPECT_EQ(exact.capacity, 11);

  // A step of 0 would divide by zero; it counts as 1.
  GrowVector<int32_t> no_step;
  no_step.step = 0;
  ASSERT_TRUE(vec_reserve(no_step, 600));
  EXPECT_EQ(no_step.capacity, 601);
}

TEST(GrowVectorReserve, AdditionsKeepTheirContentsAcrossGrowth) {
  GrowVector<int32_t> v;
  add_ints(v, 1000);
  EXPECT_EQ(v.size, 1000);
  EXPECT_EQ(v.capacity, 1024);  // 512, 640, 768, 896, 1024
  for (int i = 0; i < v.size; ++i) ASSERT_EQ(v.data[i], i * 3) << "element " << i;

  GrowVector<TextPair> pairs;
  for (int i = 0; i < 600; ++i) {
    ASSERT_TRUE(add(pairs, [&](TextPair& p) {
      str_from_int(p.key, i);
      str_assign_cstr(p.value, "value");
    }));
  }
  EXPECT_EQ(pairs.capacity, 640);
  EXPECT_STREQ(pairs.data[0].key.buf, "0");
  EXPECT_STREQ(pairs.data[599].key.buf, "599");
  EXPECT_STREQ(pairs.data[599].value.buf, "value");
}

TEST(GrowVectorReserve, ConstructsTheWholeBlockAndDestroysLastToFirst) {
  Traced::log.clear();
  {
    GrowVector<Traced> v;
    v.minimum = 3;
    ASSERT_TRUE(vec_reserve(v, 1));
    EXPECT_EQ(Traced::alive, 3) << "every element of the block is constructed";
    v.data[0].value = 10;
    v.data[1].value = 11;
    v.size = 2;
    // The count equals the capacity, so a second block of three is constructed, the two used
    // elements are copied and the old block is destroyed from its last element to its first. The
    // unused third one logs its initial -1.
    ASSERT_TRUE(vec_reserve(v, 3));
    EXPECT_EQ(v.capacity, 3);
    EXPECT_EQ(Traced::alive, 3);
    EXPECT_EQ(Traced::log, (std::vector<std::string>{"destroy -1", "destroy 11", "destroy 10"}));
    EXPECT_EQ(v.data[0].value, 10);
    EXPECT_EQ(v.data[1].value, 11);
    EXPECT_EQ(v.data[2].value, -1);
  }
  EXPECT_EQ(Traced::alive, 0);
}

TEST(GrowVectorFailure, AFailedGrowthKeepsTheBlockAndAnswersFalse) {
  GrowVector<int32_t> v;
  add_ints(v, 512);
  int32_t* block = v.data;
  {
    OutOfMemory refuse(1);
    EXPECT_FALSE(vec_reserve(v, 513));
  }
  EXPECT_EQ(v.data, block);
  EXPECT_EQ(v.size, 512);
  EXPECT_EQ(v.capacity, 512);
  for (int i = 0; i < v.size; ++i) ASSERT_EQ(v.data[i], i * 3) << "element " << i;
  // An owner's addition fails and adds nothing; with memory back it succeeds.
  {
    OutOfMemory refuse(1);
    EXPECT_FALSE(add(v, [](int32_t& e) { e = 99; }));
  }
  EXPECT_EQ(v.size, 512);
  EXPECT_TRUE(add(v, [](int32_t& e) { e = 99; }));
  EXPECT_EQ(v.capacity, 640);
  EXPECT_EQ(v.data[511], 511 * 3);
  EXPECT_EQ(v.data[512], 99);

  // A count whose block cannot exist fails the same way.
  EXPECT_FALSE(vec_reserve(v, INT32_MAX));
  // Rounded up to a multiple of 128, the refused count would be 2147483648, one more than int32_t
  // holds.
  EXPECT_EQ(v.capacity, 640);
  EXPECT_EQ(v.data[512], 99);
}

TEST(GrowVectorFailure, AFailedElementCopyKeepsTheOldElements) {
  Traced::log.clear();
  {
    GrowVector<Traced> v;
    v.step = 1;
    v.minimum = 1;
    ASSERT_TRUE(vec_reserve(v, 1));
    for (int i = 0; i < 3; ++i) {
      ASSERT_TRUE(add(v, [&](Traced& t) { t.value = 20 + i; }));
    }
    Traced* block = v.data;
    const int32_t capacity = v.capacity;
    // The capacity is 3 here, so the request builds a block of 4. The second of three copies
    // throws; vec_reserve must catch it, destroy the four new elements and keep the old block,
    // which brings the live count back to 3.
    Traced::copies_before_failure = 1;
    EXPECT_FALSE(vec_reserve(v, v.capacity));
    Traced::copies_before_failure = -1;
    EXPECT_EQ(v.data, block);
    EXPECT_EQ(v.capacity, capacity);
    EXPECT_EQ(Traced::alive, capacity) << "the half-copied block was not destroyed";
    for (int i = 0; i < 3; ++i) EXPECT_EQ(v.data[i].value, 20 + i);
  }
  EXPECT_EQ(Traced::alive, 0);
}

TEST(GrowVectorCopy, OwnersCopyRuleFixesTheCapacity) {
  struct Case { int32_t source_capacity; int32_t copy_capacity; };
  // The copy's capacity comes from reserving the source's capacity under the default step and
  // minimum: 513 gives 640 and 2000 gives 16 * 128 = 2048. The copy still ends up with the
  // source's step and minimum; had that step of 1 been used, 513 would give 514.
  for (Case c : {Case{0, 512}, Case{1, 512}, Case{512, 512}, Case{513, 640}, Case{640, 768}, Case{2000, 2048}}) {
    GrowVector<int32_t> source;
    source.step = 1;
    source.minimum = 1;
    if (c.source_capacity > 0) {
      // With step and minimum at 1, a request for one less than the wanted capacity yields exactly
      // that capacity: 512 gives 512 / 1 + 1 = 513.
      ASSERT_TRUE(vec_reserve(source, c.source_capacity - 1));
    }
    ASSERT_EQ(source.capacity, c.source_capacity);
    const int32_t count = c.source_capacity > 0 ? c.source_capacity - 1 : 0;
    for (int i = 0; i < count; ++i) source.data[i] = i + 1;
    source.size = count;

    GrowVector<int32_t> copy;
    add_ints(copy, 5);
    vec_assign(copy, source);
    EXPECT_EQ(copy.capacity, c.copy_capacity) << "source capacity " << c.source_capacity;
    EXPECT_EQ(copy.size, count);
    EXPECT_EQ(copy.step, 1);
    EXPECT_EQ(copy.minimum, 1);
    for (int i = 0; i < count; ++i) ASSERT_EQ(copy.data[i], i + 1);
  }
}

TEST(GrowVectorCopy, CopiesTextsAndSurvivesSelfAndFailure) {
  GrowVector<TextPair> source;
  for (const char* key : {"alpha", "beta"}) {
    ASSERT_TRUE(add(source, [&](TextPair& p) { str_assign_cstr(p.key, key); }));
  }
  GrowVector<TextPair> copy;
  vec_assign(copy, source);
  ASSERT_EQ(copy.size, 2);
  EXPECT_STREQ(copy.data[1].key.buf, "beta");
  EXPECT_NE(copy.data[1].key.buf, source.data[1].key.buf);

  vec_assign(copy, copy);
  ASSERT_EQ(copy.size, 2);
  EXPECT_STREQ(copy.data[0].key.buf, "alpha");

  TextPair* block = copy.data;
  {
    OutOfMemory refuse(1);
    // Unlike vec_reserve, which answers false, vec_assign throws when it gets no memory, and the
    // target keeps its old pairs.
    EXPECT_THROW(vec_assign(copy, source), std::bad_alloc);
  }
  EXPECT_EQ(copy.data, block);
  EXPECT_EQ(copy.size, 2);
  EXPECT_STREQ(copy.data[1].key.buf, "beta");

  // A source with a negative capacity gives a copy without a block.
  GrowVector<TextPair> broken;
  broken.capacity = -1;
  vec_assign(copy, broken);
  EXPECT_EQ(copy.data, nullptr);
  EXPECT_EQ(copy.capacity, 0);
  EXPECT_EQ(copy.size, 0);
}

TEST(GrowVectorClear, KeepsOrFreesTheBlock) {
  GrowVector<TextPair> v;
  for (int i = 0; i < 3; ++i) {
    ASSERT_TRUE(add(v, [&](TextPair& p) { str_from_int(p.key, i); }));
  }
  TextPair* block = v.data;
  // Without freeing, the size drops to 0 but the elements stay constructed, so the next addition
  // can assign over the old text in slot 0.
  vec_clear(v, false);
  EXPECT_EQ(v.size, 0);
  EXPECT_EQ(v.capacity, 512);
  EXPECT_EQ(v.data, block);
  EXPECT_STREQ(v.data[2].key.buf, "2") << "kept pairs keep their texts until assigned anew";
  ASSERT_TRUE(add(v, [](TextPair& p) { str_assign_cstr(p.key, "again"); }));
  EXPECT_EQ(v.data, block);

  vec_clear(v, true);
  EXPECT_EQ(v.data, nullptr);
  EXPECT_EQ(v.size, 0);
  EXPECT_EQ(v.capacity, 0);
}

}  // namespace
