// Tests of the path-search containers: the ring buffer against std::deque as a model, the
// closed-set hash table and its cursor, and the node pool.
#include <gtest/gtest.h>

#include <deque>
#include <random>
#include <string>
#include <vector>

#include "pathfind/containers.h"

namespace {

// Reads by logical index from the front, so comparisons do not depend on where the elements lie in
// the ring.
std::vector<int> contents(FixedDeque<int>& d) {
  std::vector<int> out;
  for (int32_t i = 0; i < d.size(); ++i) out.push_back(*d.at(i));
  return out;
}

TEST(FixedDeque, PushesAtBothEndsAndErasesByLogicalIndex) {
  FixedDeque<int> d(4);
  ASSERT_EQ(d.push_back(1), 1);  // a
  ASSERT_EQ(d.push_back(2), 1);  // b
  // The front push wraps the head round to the last of the slots 0 to 3, so the logical order 3,
  // 1, 2 differs from the physical one.
  ASSERT_EQ(d.push_front(3), 1); // c
  EXPECT_EQ(contents(d), (std::vector<int>{3, 1, 2}));
  EXPECT_EQ(d.head(), 3) << "c sits at physical index 3";
  EXPECT_EQ(*d.back(), 2);

  // Index 2 is the last element here and index 0 below is the first, so both ends are erased by
  // index.
  ASSERT_EQ(d.erase_at(2), 1);
  EXPECT_EQ(contents(d), (std::vector<int>{3, 1}));
  ASSERT_EQ(d.push_back(2), 1);
  ASSERT_EQ(d.erase_at(0), 1);
  EXPECT_EQ(contents(d), (std::vector<int>{1, 2}));
}

TEST(FixedDeque, RefusesWhatDoesNotFit) {
  FixedDeque<int> d(3);
  for (int v : {1, 2, 3}) ASSERT_EQ(d.push_back(v), 1);
  EXPECT_EQ(d.push_back(4), 0);
  EXPECT_EQ(d.push_front(4), 0);
  EXPECT_EQ(d.insert_at(1, 4), 0);
  EXPECT_EQ(contents(d), (std::vector<int>{1, 2, 3}));
  EXPECT_EQ(d.size(), 3);

  // Makes room, so the refusals that follow come from the index and not from a full ring.
  ASSERT_EQ(d.pop_front(), 1);
  EXPECT_EQ(d.insert_at(3, 9), 0) << "i = size + 1";
  // With size 2 and capacity 3 the index is 5, which equals 2 modulo 3. A check made after
  // wrapping would take it for an append, so the range has to be checked on the logical index.
  EXPECT_EQ(d.insert_at(2 + d.capacity(), 9), 0) << "an index that wraps onto the tail slot";
  EXPECT_EQ(d.erase_at(2), 0);
  EXPECT_EQ(d.erase_at(-1), 0);
  EXPECT_EQ(d.insert_at(2, 9), 1) << "i = size appends";
  EXPECT_EQ(contents(d), (std::vector<int>{2, 3, 9}));
}

TEST(FixedDeque, PopOfTheOnlyElementLeavesItEmpty) {
  FixedDeque<int> d(4);
  d.push_back(1);
  d.push_back(2);
  // Moves the head off its first slot, so the ring becomes empty somewhere other than where it
  // began.
  d.pop_front();
  ASSERT_EQ(d.pop_back(), 1);
  EXPECT_TRUE(d.empty());
  EXPECT_EQ(d.head(), d.tail());
  EXPECT_EQ(d.size(), 0);
  EXPECT_EQ(d.pop_back(), 0);
  EXPECT_EQ(d.pop_front(), 0);
}

// A middle insertion that fills the ring must leave it full: a later push is refused rather
// than written one past the buffer.
TEST(FixedDeque, MiddleInsertionThatFillsTheRingLeavesItFull) {
  FixedDeque<int> d(3);
  d.push_back(1);
  d.push_back(3);
  ASSERT_EQ(d.insert_at(1, 2), 1);
  EXPECT_EQ(d.size(), 3);
  EXPECT_EQ(d.push_back(4), 0);
  EXPECT_EQ(d.push_front(0), 0);
  EXPECT_EQ(contents(d), (std::vector<int>{1, 2, 3}));
  // One pop frees exactly one slot, and the next push must be able to use it.
  ASSERT_EQ(d.pop_front(), 1);
  ASSERT_EQ(d.push_back(4), 1);
  EXPECT_EQ(contents(d), (std::vector<int>{2, 3, 4}));
}

TEST(FixedDeque, CapacityZeroHoldsNothing) {
  FixedDeque<int> d(0);
  EXPECT_EQ(d.push_back(1), 0);
  EXPECT_EQ(d.push_front(1), 0);
  EXPECT_EQ(d.insert_at(0, 1), 0);
  EXPECT_TRUE(d.empty());
  ASSERT_EQ(d.set_capacity(2), 1);
  EXPECT_EQ(d.push_back(1), 1);
  // Succeeds although an element is held, and drops it.
  EXPECT_EQ(d.set_capacity(0), 1);
  EXPECT_TRUE(d.empty());
  EXPECT_EQ(d.push_back(1), 0);
}

TEST(FixedDeque, MatchesStdDequeUnderRandomOperations) {
  // A fixed seed repeats the same operations on every run, so the step named in a failure can be
  // reached again.
  std::mt19937 rng(20261215);
  // Small capacities make the ring wrap, fill and empty often within the 4000 steps.
  for (int32_t capacity : {1, 2, 3, 5, 8, 17}) {
    FixedDeque<int> d(capacity);
    std::deque<int> model;
    for (int step = 0; step < 4000; ++step) {
      const int op = int(rng() % 6);
      const int value = int(rng() % 1000);
      const int32_t size = int32_t(model.size());
      // Ranges from -1 to size + 1, so both sides of each bound are tried: with size 3 the first
      // draw gives 0 to 4, and about one time in eight it is lowered by 1.
      const int32_t i = int32_t(rng() % uint32_t(size + 2)) - (rng() % 8 == 0 ? 1 : 0);
      int got = 0;
      int expected = 0;
      switch (op) {
        case 0:
          got = d.push_back(value);
          expected = size < capacity;
          if (expected) model.push_back(value);
          break;
        case 1:
          got = d.push_front(value);
          expected = size < capacity;
          if (expected) model.push_front(value);
          break;
        case 2:
          got = d.pop_back();
          expected = size > 0;
          if (expected) model.pop_back();
          break;
        case 3:
          got = d.pop_front();
          expected = size > 0;
          if (expected) model.pop_front();
          break;
        case 4:
          got = d.insert_at(i, value);
          // An insertion may name i = size, which appends; an erase may not, since no element is
          // there.
          expected = i >= 0 && i <= size && size < capacity;
          if (expected) model.insert(model.begin() + i, value);
          break;
        default:
          got = d.erase_at(i);
          expected = i >= 0 && i < size;
          if (expected) model.erase(model.begin() + i);
          break;
      }
      // Everything is compared after each step and the first mismatch ends the test, so the
      // message names the operation that went wrong and not a later effect of it.
      ASSERT_EQ(got, expected) << "capacity " << capacity << ", step " << step << ", op " << op << ", i " << i;
      ASSERT_EQ(d.size(), int32_t(model.size())) << "capacity " << capacity << ", step " << step;
      ASSERT_EQ(d.empty(), model.empty());
      ASSERT_EQ(contents(d), std::vector<int>(model.begin(), model.end()))
          << "capacity " << capacity << ", step " << step << ", op " << op;
      // back() of an empty std::deque is undefined, so the model cannot be asked then.
      if (!model.empty()) {
        ASSERT_EQ(*d.back(), model.back());
      }
    }
  }
}

// The braces initialize the other fields too, so no node enters a table with indeterminate values.
Node make_node(int32_t x, int32_t y) {
  Node n{};
  n.x = x;
  n.y = y;
  return n;
}

TEST(NodeHashTable, ResizeClampsAndRoundsBits) {
  NodeHashTable t;
  EXPECT_EQ(t.bits(), 0);
  EXPECT_EQ(t.bucket_count(), 1);
  struct Case { int32_t asked; int32_t bits; };
  // Odd requests round down to even, as x and y each take half of the bits. Negative ones become 0
  // and large ones stop at 24: 9 gives 8 bits and 256 buckets, 1 gives 0 bits and one bucket.
  for (Case c : {Case{9, 8}, Case{8, 8}, Case{1, 0}, Case{-3, 0}, Case{30, 24}}) {
    EXPECT_EQ(t.resize(c.asked), c.bits) << "asked " << c.asked;
    EXPECT_EQ(t.bucket_count(), 1 << c.bits) << "asked " << c.asked;
    EXPECT_EQ(t.count(), 0);
  }
}

TEST(NodeHashTable, BucketsByLowBitsOfXAndY) {
  NodeHashTable t;
  t.resize(8);
  // With 8 bits, x gives its low four bits and y its low four shifted up by 4, here 1 + 32 = 33.
  // Cell (17, 18) has the same low bits and so the same bucket.
  EXPECT_EQ(t.bucket_index(1, 2), 1 | (2 << 4));
  EXPECT_EQ(t.bucket_index(17, 18), t.bucket_index(1, 2));
  EXPECT_EQ(t.bucket_index(15, 15), 255);
  EXPECT_EQ(t.bucket_index(-1, 0), 15) << "negative cells still land in the table";

  // Both nodes fall into bucket 33, so the second insertion has to chain and find has to tell them
  // apart by their coordinates.
  Node a = make_node(1, 2);
  Node b = make_node(17, 18);
  ASSERT_EQ(t.insert(&a), 1);
  ASSERT_EQ(t.insert(&b), 1);
  EXPECT_EQ(t.insert(&a), 0) << "already in its chain";
  EXPECT_EQ(t.insert(nullptr), 0);
  EXPECT_EQ(t.count(), 2);

  NodeHashTableIterator it(t);
  EXPECT_EQ(it.find(1, 2), &a);
  EXPECT_EQ(it.find(17, 18), &b);
  EXPECT_EQ(it.find(33, 34), nullptr);
  // Cells (33, 34) and (1, 18) also map to bucket 33. The latter has the x of a and the y of b, so
  // a find that compared only one coordinate would answer wrongly.
  EXPECT_EQ(it.find(1, 18), nullptr);
}

TEST(NodeHashTable, CursorWalksUnlinksAndErases) {
  NodeHashTable t;
  t.resize(4);  // 4 x 4 cells per bucket pattern
  std::vector<Node> nodes;
  // x runs from 0 to 4 and y is 0 or 4. The low two bits of 4 are 0, so bucket 0 gets four nodes
  // and buckets 1 to 3 get two each: the walk meets both long chains and empty buckets.
  for (int32_t i = 0; i < 10; ++i) nodes.push_back(make_node(i % 5, i / 5 * 4));
  // A separate loop, because the table keeps pointers and a push_back that regrew the vector would
  // leave them dangling.
  for (Node& n : nodes) ASSERT_EQ(t.insert(&n), 1);

  NodeHashTableIterator it(t);
  int seen = 0;
  for (Node* n = it.first(); n; n = it.next()) ++seen;
  EXPECT_EQ(seen, 10);

  ASSERT_EQ(it.find(4, 0), &nodes[4]);
  EXPECT_EQ(it.unlink(), &nodes[4]);
  EXPECT_EQ(it.current(), &nodes[4]) << "the cursor stays on the removed node";
  EXPECT_EQ(t.count(), 9);
  // A fresh cursor looks again from the table itself, whatever node the first cursor still holds.
  EXPECT_EQ(NodeHashTableIterator(t).find(4, 0), nullptr);

  // Erase every node in walking order; each step lands on the node that followed.
  int erased = 0;
  // The cursor is still on the unlinked node, so it has to be put back on a linked one.
  it.first();
  while (it.current()) {
    // The result is non-null even for the last node, so it cannot end the walk; current() does.
    ASSERT_NE(it.erase_and_next(), nullptr);
    ++erased;
  }
  EXPECT_EQ(erased, 9);
  EXPECT_EQ(t.count(), 0);
  EXPECT_EQ(it.unlink(), nullptr);
  EXPECT_EQ(it.erase_and_next(), nullptr);
}

TEST(NodeHashTable, CopiesShareTheNodes) {
  NodeHashTable t;
  t.resize(2);
  Node a = make_node(0, 0);
  Node b = make_node(1, 1);
  t.insert(&a);
  t.insert(&b);
  NodeHashTable copy(t);
  EXPECT_EQ(copy.bits(), 2);
  EXPECT_EQ(copy.count(), 2);
  // The copy finds b itself, not a duplicate of it, so the nodes must outlive both tables.
  EXPECT_EQ(NodeHashTableIterator(copy).find(1, 1), &b);
  NodeHashTable assigned;
  assigned = t;
  const NodeHashTable& itself = assigned;
  // Assigning a table to itself must keep its two nodes, not drop the buckets it is about to copy
  // from.
  assigned = itself;
  EXPECT_EQ(assigned.count(), 2);
  copy.zero_buckets();
  EXPECT_EQ(copy.count(), 0);
  EXPECT_EQ(t.count(), 2) << "zeroing a copy leaves the original's chains";
}

TEST(NodeHashTable, ReleasedBucketsHoldNothing) {
  NodeHashTable t;
  t.resize(8);
  Node a = make_node(3, 3);
  t.insert(&a);
  t.release_buckets();
  EXPECT_EQ(t.count(), 0);
  // Without buckets an insertion is refused, and a cursor finds nothing to stand on.
  EXPECT_EQ(t.insert(&a), 0);
  EXPECT_EQ(NodeHashTableIterator(t).find(3, 3), nullptr);
  EXPECT_EQ(NodeHashTableIterator(t).first(), nullptr);
}

TEST(NodeFactory, HandsOutInOrderAndCountsBack) {
  NodeFactory pool;
  EXPECT_EQ(pool.take(), nullptr) << "never reserved";
  EXPECT_EQ(pool.reserve(0), 0);
  EXPECT_EQ(pool.reserve(-4), 0);
  ASSERT_EQ(pool.reserve(3), 1);
  Node* a = pool.take();
  Node* b = pool.take();
  Node* c = pool.take();
  ASSERT_NE(a, nullptr);
  EXPECT_NE(a, b);
  EXPECT_NE(b, c);
  EXPECT_EQ(pool.take(), nullptr) << "exhausted";
  EXPECT_EQ(pool.handed_out(), 3);
  // A refused reserve must leave both the pool and its count as they were, even when the pool is
  // used up.
  EXPECT_EQ(pool.reserve(0), 0);
  EXPECT_EQ(pool.node_count(), 3) << "reserve(0) keeps the old pool";
  EXPECT_EQ(pool.handed_out(), 3);
  // Takes no node: it only lowers the count by one.
  pool.give_back();
  EXPECT_EQ(pool.handed_out(), 2);
  // A successful reserve starts the count again from 0 although two nodes were still out; a, b and
  // c are not used after it.
  ASSERT_EQ(pool.reserve(5), 1);
  EXPECT_EQ(pool.node_count(), 5);
  EXPECT_EQ(pool.handed_out(), 0);
}

TEST(NodeFactory, TableClearGivesEveryLinkedNodeBack) {
  NodeFactory pool;
  pool.reserve(8);
  NodeHashTable t;
  t.resize(8);
  for (int32_t i = 0; i < 5; ++i) {
    Node* n = pool.take();
    n->x = i;
    // The five nodes land in buckets 0, 65, 130, 195 and 4, so clear has to visit the whole table
    // to give them all back.
    n->y = 20 * i;
    ASSERT_EQ(t.insert(n), 1);
  }
  EXPECT_EQ(pool.handed_out(), 5);
  t.clear(pool);
  EXPECT_EQ(pool.handed_out(), 0);
  EXPECT_EQ(t.count(), 0);

  NodeFactory other;
  other.reserve(8);
  other.take();
  other.take();
  for (int32_t i = 0; i < 5; ++i) {
    // Works only because the clear above brought the count back to 0: a pool of 8 with five still
    // out would run dry at the fourth take.
    Node* n = pool.take();
    n->x = i;
    n->y = 0;
    t.insert(n);
  }
  // Five nodes are given back to a pool that handed out two, so the count has to stop at 0 instead
  // of reaching -3.
  t.clear(other);
  EXPECT_EQ(other.handed_out(), 0) << "never below 0";
}

}  // namespace
