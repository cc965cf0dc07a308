// The node pool, the closed-set hash table and its cursor of the grid path search.
// Relies on nothing but the C++ library; allocation happens only in a reserve that resizes
// the pool's block, a resize that changes the bucket count, and the table copies
// (std::bad_alloc on failure, the old state kept).
#include "pathfind/containers.h"

NodeFactory::~NodeFactory() { delete[] nodes_; }

int NodeFactory::reserve(int32_t n) {
  if (n <= 0) return 0;
  if (!room_.serves(n)) {
    // Allocated before the old block is deleted, so a throwing new leaves the old nodes and count
    // in place.
    Node* fresh = new Node[n];
    delete[] nodes_;
    nodes_ = fresh;
    room_.now_holds(n);
  }
  // The count is n even when a larger kept block serves: with room for 100 and n = 30, take stops
  // after 30 nodes.
  node_count_ = n;
  handed_out_ = 0;
  return 1;
}

// With 0 bits the mask in bucket_index is 0, so every cell falls in bucket 0 and the table works
// before any resize.
NodeHashTable::NodeHashTable() : buckets_(new Node*[1]()), bucket_count_(1), bits_(0) {}

NodeHashTable::NodeHashTable(const NodeHashTable& other) { copy_from(other); }

NodeHashTable& NodeHashTable::operator=(const NodeHashTable& other) {
  if (this != &other) copy_from(other);
  return *this;
}

NodeHashTable::~NodeHashTable() { release_buckets(); }

void NodeHashTable::copy_from(const NodeHashTable& other) {
  if (this == &other) return;
  Node** fresh = other.bucket_count_ > 0 ? new Node*[other.bucket_count_] : nullptr;
  for (int32_t b = 0; b < other.bucket_count_; ++b) fresh[b] = other.buckets_[b];
  release_buckets();
  buckets_ = fresh;
  bucket_count_ = other.bucket_count_;
  bits_ = other.bits_;
}

int32_t NodeHashTable::resize(int32_t bits) {
  if (bits > MAX_BITS) bits = MAX_BITS;
  if (bits < 0) bits = 0;
  // bucket_index gives half the bits to x and half to y, so an odd count loses one: 7 becomes 6,
  // or 64 buckets.
  bits &= ~1;
  const int32_t n = int32_t{1} << bits;
  if (buckets_ && n == bucket_count_) {
    zero_buckets();
    return bits;
  }
  Node** fresh = new Node*[n]();
  release_buckets();
  buckets_ = fresh;
  bucket_count_ = n;
  bits_ = bits;
  return bits;
}

// The low half bits of x and y sit side by side. With 8 bits, (17, 2) gives 1 | 2 << 4 = 33; cells
// 16 apart on either axis share a bucket.
int32_t NodeHashTable::bucket_index(int32_t x, int32_t y) const {
  const int32_t half = bits_ / 2;
  const uint32_t m = (uint32_t{1} << half) - 1;
  return static_cast<int32_t>((static_cast<uint32_t>(x) & m) | ((static_cast<uint32_t>(y) & m) << half));
}

int NodeHashTable::insert(Node* node) {
  if (!node || !buckets_) return 0;
  Node*& head = buckets_[bucket_index(node->x, node->y)];
  // Compares pointers, not cells, so two nodes of one cell can both be linked. Relinking the head
  // would make it its own successor, and chain walks would never end.
  for (Node* n = head; n; n = n->next) {
    if (n == node) return 0;
  }
  insert_unlisted(node);
  return 1;
}

void NodeHashTable::insert_unlisted(Node* node) {
  Node*& head = buckets_[bucket_index(node->x, node->y)];
  node->next = head;
  head = node;
}

int32_t NodeHashTable::count() const {
  int32_t total = 0;
  for (int32_t b = 0; b < bucket_count_; ++b) {
    for (Node* n = buckets_[b]; n; n = n->next) ++total;
  }
  return total;
}

void NodeHashTable::zero_buckets() {
  for (int32_t b = 0; b < bucket_count_; ++b) buckets_[b] = nullptr;
}

// give_back only lowers a count: with 5 nodes out and 3 linked here, take next hands out index 2,
// whichever nodes were linked. Nodes still held elsewhere may thus be reused.
void NodeHashTable::clear(NodeFactory& pool) {
  for (int32_t b = 0; b < bucket_count_; ++b) {
    for (Node* n = buckets_[b]; n; n = n->next) pool.give_back();
  }
  zero_buckets();
}

void NodeHashTable::release_buckets() {
  delete[] buckets_;
  buckets_ = nullptr;
  bucket_count_ = 0;
}

Node* NodeHashTableIterator::settle_from(int32_t b) {
  for (; b < table_->bucket_count_; ++b) {
    if (table_->buckets_[b]) {
      bucket_ = b;
      link_ = &table_->buckets_[b];
      current_ = *link_;
      return current_;
    }
  }
  bucket_ = table_->bucket_count_;
  link_ = nullptr;
  current_ = nullptr;
  return nullptr;
}

Node* NodeHashTableIterator::first() { return settle_from(0); }

Node* NodeHashTableIterator::next() {
  if (!current_) return nullptr;
  if (current_->next) {
    link_ = &current_->next;
    current_ = current_->next;
    return current_;
  }
  return settle_from(bucket_ + 1);
}

// On a miss current is null, so next returns null too instead of going on to later buckets.
Node* NodeHashTableIterator::find(int32_t x, int32_t y) {
  if (!table_->buckets_) {
    current_ = nullptr;
    link_ = nullptr;
    return nullptr;
  }
  bucket_ = table_->bucket_index(x, y);
  link_ = &table_->buckets_[bucket_];
  while (*link_ && ((*link_)->x != x || (*link_)->y != y)) link_ = &(*link_)->next;
  current_ = *link_;
  return current_;
}

Node* NodeHashTableIterator::unlink() {
  if (!current_) return nullptr;
  *link_ = current_->next;
  return current_;
}

Node* NodeHashTableIterator::erase_and_next() {
  Node* removed = unlink();
  if (!removed) return nullptr;
  // link now points at the removed node's successor, if any.
  current_ = *link_;
  // The removed node ended its chain, so the cursor goes to the next non-empty bucket. A loop
  // reads current() after this call; next() would skip a node.
  if (!current_) settle_from(bucket_ + 1);
  return removed;
}
