// Containers of the grid path search: the search node, a node pool that hands nodes out
// without allocating, a bucket hash table of nodes keyed by cell (the closed set) with its
// cursor, and a fixed-capacity ring buffer of pointers (the open list).
// Everything is sized up front; taking, linking and moving nodes never allocates. Sizing
// again reuses the memory whenever it holds the new size (BlockRoom), so a container set up
// over and over allocates only when it grows, and gives back memory far larger than its
// sizes only after a run of them. The table and the deque hold pointers and own no nodes.
// Nothing here is thread-safe.
#pragma once

#include <cstdint>
#include <utility>

// The room of a block that is sized again and again. A block that holds the need is kept;
// one over four times the need is given back only when it has been so for a run of sizings:
// sizes that alternate (a large grid and a small one in turn) keep their blocks, and what
// stays after a far larger need has passed follows the sizes in use.
class BlockRoom {
 public:
  static constexpr int32_t OVERSIZED_RUN = 16;

  // Whether the block serves a need of n at this sizing; when not, the caller allocates n
  // elements and says so with now_holds. Counts the run of oversized sizings.
  bool serves(int64_t n) {
    if (n > room_) return false;
    if (room_ <= 4 * n) {
      oversized_run_ = 0;
      return true;
    }
    return ++oversized_run_ < OVERSIZED_RUN;
  }
  void now_holds(int32_t n) {
    room_ = n;
    oversized_run_ = 0;
  }
  int32_t room() const { return room_; }

 private:
  int32_t room_ = 0;
  int32_t oversized_run_ = 0;
};

struct Node {
  Node* parent;
  int32_t x;
  int32_t y;
  float f;
  float g;
  Node* next;  // next node in its hash-table bucket chain
};

// Nodes live in one block allocated by reserve; take hands them out in order and give_back
// only counts them back, so emptying the pool is a matter of resetting the count.
class NodeFactory {
 public:
  NodeFactory() = default;
  NodeFactory(const NodeFactory&) = delete;
  NodeFactory& operator=(const NodeFactory&) = delete;
  virtual ~NodeFactory();

  // 0 (and the pool unchanged) for n <= 0; otherwise a fresh pool of n nodes, none out.
  int reserve(int32_t n);
  // The next unused node, or null when the pool is exhausted or was never reserved.
  Node* take() {
    if (handed_out_ >= node_count_) return nullptr;
    Node* node = &nodes_[handed_out_++];
    *node = Node{};
    return node;
  }
  void give_back() {
    if (handed_out_ > 0) --handed_out_;
  }
  // Place of a node of this pool in its block, 0..node count - 1: the key of per-node data.
  int32_t index_of(const Node* node) const { return static_cast<int32_t>(node - nodes_); }
  Node* node_at(int32_t index) const { return nodes_ + index; }

  int32_t node_count() const { return node_count_; }
  int32_t handed_out() const { return handed_out_; }
  int32_t allocated() const { return room_.room(); }

 private:
  int32_t node_count_ = 0;
  Node* nodes_ = nullptr;
  int32_t handed_out_ = 0;
  BlockRoom room_;  // nodes in the block, at least the node count
};

class NodeHashTable {
 public:
  static constexpr int32_t MAX_BITS = 24;

  NodeHashTable();
  NodeHashTable(const NodeHashTable& other);
  NodeHashTable& operator=(const NodeHashTable& other);
  virtual ~NodeHashTable();

  // Shares the other table's chains: its bucket heads are copied, the nodes are not.
  void copy_from(const NodeHashTable& other);
  // Bits are clamped to 0..24 and rounded down to even; returns the bits used. All buckets
  // are null afterwards; the array is kept when its size stays.
  int32_t resize(int32_t bits);
  int32_t bucket_index(int32_t x, int32_t y) const;
  // 1 when linked in as its chain's new head; 0 for null or a node already in the chain.
  int insert(Node* node);
  // Links a node that the caller knows is in no chain as its chain's head, skipping the
  // chain walk of insert.
  void insert_unlisted(Node* node);
  int32_t count() const;
  void zero_buckets();
  // Every linked node goes back to the pool (one give_back each), then all chains are dropped.
  void clear(NodeFactory& pool);
  // Frees the buckets; the table then holds nothing until the next resize.
  void release_buckets();

  int32_t bits() const { return bits_; }
  int32_t bucket_count() const { return bucket_count_; }

 private:
  friend class NodeHashTableIterator;

  Node** buckets_ = nullptr;
  int32_t bucket_count_ = 0;
  int32_t bits_ = 0;
};

// A cursor over a NodeHashTable. link is the pointer that points at the current node (a
// bucket head or the previous node's next field), which is what unlinking rewrites.
class NodeHashTableIterator {
 public:
  explicit NodeHashTableIterator(NodeHashTable& table) : table_(&table) {}

  Node* first();
  Node* next();
  // Positions the cursor on the node of cell (x, y), or on the end of that cell's chain.
  Node* find(int32_t x, int32_t y);
  // Removes the current node from its chain; the cursor stays on it.
  Node* unlink();
  // Removes the current node and moves on to the node that followed it.
  Node* erase_and_next();

  Node* current() const { return current_; }
  int32_t bucket() const { return bucket_; }

 private:
  // Moves to the head of the first non-empty bucket from b on.
  Node* settle_from(int32_t b);

  NodeHashTable* table_;
  int32_t bucket_ = 0;
  Node* current_ = nullptr;
  Node** link_ = nullptr;
};

// A ring buffer of fixed capacity. Pushes at either end touch one slot; an insertion or
// removal in the middle rebuilds the ring in order in the second buffer and swaps the two,
// which leaves it unwrapped. head == tail is empty when the flag says so, else full.
template <typename T>
class FixedDeque {
 public:
  explicit FixedDeque(int32_t capacity = 0) { allocate(capacity); }
  FixedDeque(const FixedDeque&) = delete;
  FixedDeque& operator=(const FixedDeque&) = delete;
  virtual ~FixedDeque() { free_buffers(); }

  // Keeps the buffers while they serve n (BlockRoom).
  int set_capacity(int32_t n) {
    if (!room_.serves(n)) {
      free_buffers();
      allocate(n);
    } else {
      capacity_ = n > 0 ? n : 0;
      clear();
    }
    return 1;
  }

  void clear() {
    head_ = 0;
    tail_ = 0;
    empty_ = true;
  }

  int32_t size() const {
    if (empty_) return 0;
    if (tail_ > head_) return tail_ - head_;
    return capacity_ - head_ + tail_;
  }

  bool empty() const { return empty_; }
  bool full() const { return size() == capacity_; }
  int32_t capacity() const { return capacity_; }
  int32_t allocated() const { return room_.room(); }
  int32_t head() const { return head_; }
  int32_t tail() const { return tail_; }

  T* at(int32_t i) { return &items_[physical(i)]; }
  T* back() { return &items_[tail_ == 0 ? capacity_ - 1 : tail_ - 1]; }

  int push_back(T x) {
    if (full()) return 0;
    items_[tail_] = x;
    tail_ = tail_ + 1 == capacity_ ? 0 : tail_ + 1;
    empty_ = false;
    return 1;
  }

  int push_front(T x) {
    if (full()) return 0;
    head_ = head_ == 0 ? capacity_ - 1 : head_ - 1;
    items_[head_] = x;
    empty_ = false;
    return 1;
  }

  int pop_back() {
    if (empty_) return 0;
    tail_ = tail_ == 0 ? capacity_ - 1 : tail_ - 1;
    empty_ = tail_ == head_;
    return 1;
  }

  int pop_front() {
    if (empty_) return 0;
    head_ = head_ + 1 == capacity_ ? 0 : head_ + 1;
    empty_ = head_ == tail_;
    return 1;
  }

  // The range is checked before the physical slot is computed, so an index past the end
  // can never alias a valid slot of the ring.
  int insert_at(int32_t i, T x) {
    const int32_t n = size();
    if (i < 0 || i > n) return 0;
    if (i == n) return push_back(x);
    if (i == 0) return push_front(x);
    if (full()) return 0;
    for (int32_t k = 0; k < i; ++k) scratch_[k] = items_[physical(k)];
    scratch_[i] = x;
    for (int32_t k = i; k < n; ++k) scratch_[k + 1] = items_[physical(k)];
    adopt_scratch(n + 1);
    return 1;
  }

  int erase_at(int32_t i) {
    const int32_t n = size();
    if (i < 0 || i >= n) return 0;
    if (i == n - 1) return pop_back();
    if (i == 0) return pop_front();
    for (int32_t k = 0; k < i; ++k) scratch_[k] = items_[physical(k)];
    for (int32_t k = i + 1; k < n; ++k) scratch_[k - 1] = items_[physical(k)];
    adopt_scratch(n - 1);
    return 1;
  }

  void free_buffers() {
    if (items_) {
      delete[] items_;
      delete[] scratch_;
    }
    items_ = nullptr;
    scratch_ = nullptr;
    capacity_ = 0;
    room_.now_holds(0);
    clear();
  }

 private:
  void allocate(int32_t n) {
    if (n > 0) {
      items_ = new T[n];
      scratch_ = new T[n];
      capacity_ = n;
      room_.now_holds(n);
    }
    clear();
  }

  int32_t physical(int32_t i) const {
    const int32_t p = head_ + i;
    return p >= capacity_ ? p - capacity_ : p;
  }

  // The rebuilt ring starts at 0; a ring that is now full ends where it starts.
  void adopt_scratch(int32_t n) {
    std::swap(items_, scratch_);
    head_ = 0;
    tail_ = n == capacity_ ? 0 : n;
    empty_ = n == 0;
  }

  T* items_ = nullptr;
  T* scratch_ = nullptr;
  int32_t capacity_ = 0;
  BlockRoom room_;  // slots in each buffer, at least the capacity
  int32_t head_ = 0;
  int32_t tail_ = 0;
  bool empty_ = true;
};
