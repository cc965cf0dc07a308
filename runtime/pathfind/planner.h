// The grid path planner: a caller fills a PathRequest, sets a planner up with it (which
// copies and normalises the cost grid and sizes the node pool, open list and closed table),
// runs begin and search, reads the path from the goal node back through the parent links,
// and resets or destroys the planner. Planner owns the data; AStarPlanner is the weighted
// A* search over it. Relies on the containers beside it; keeps no global state; one thread.
// The search allocates nothing; with a pool or open list smaller than the grid it can run
// out of room, and then stops without a path (search returns 0). The open list is a binary
// heap of keys beside the deque, ordered by f and then by when each node was opened, which
// expands nodes in the order of a list sorted by f with the oldest first among equal f; the
// deque counts the open nodes and holds them whenever no search is running.
// Beside the lists, setup sizes indexes that make every lookup direct: 4 bytes a cell, 4 a
// pool node and 16 an open-list slot. Setting a planner up again reuses each block that
// holds the new request and reallocates the others; a block over four times the need is
// given back only after a run of such set-ups (BlockRoom). Reset clears only what the search
// touched. So one planner serves query after query without allocating, also when a large
// grid and a small one take turns, and after a far larger grid has passed it holds again
// only what the grids in use need.
// A closed node reached more cheaply is opened again, but at most as many times in a search
// as the grid has cells; after that closed nodes stay closed.
#pragma once

#include <bit>
#include <cstdint>
#include <memory>

#include "pathfind/containers.h"

struct PathRequest {
  int32_t start_x;
  int32_t start_y;
  int32_t goal_x;
  int32_t goal_y;
  uint8_t use_diagonal_cost;  // a diagonal step costs the cell's cost times PATH_DIAGONAL_FACTOR
  uint8_t allow_diagonals;    // the four diagonal neighbours are searched too
  int32_t node_pool_size;     // 0: width x height
  int32_t open_list_capacity; // 0: width x height
  int32_t hash_bits;          // bits of the closed table
  float weight;               // 0 ranks by cost so far, 1 by the estimate alone
  int32_t width;
  int32_t height;
  const double* cells;        // cost of (x, y) at cells[x + y * width]; 0 or less is blocked
};

// One float step above the float nearest the square root of 2.
inline constexpr float PATH_DIAGONAL_FACTOR = std::bit_cast<float>(0x3FB504F4u);

// Grid value of a blocked cell; open cells hold their cost normalised into (1, 2].
constexpr float PATH_BLOCKED = -1.0f;

class Planner {
 public:
  Planner();
  Planner(const Planner&) = delete;
  Planner& operator=(const Planner&) = delete;
  virtual ~Planner();

  // 1 when ready to search; 0 for a start or goal off the grid, start equal to goal, a grid
  // without any positive cost, or sizes the request cannot have.
  int setup(const PathRequest& request);
  virtual void begin();
  // 1 when the search ran to its end (path() tells whether the goal was reached).
  virtual int search() = 0;
  // Every node goes back to the pool; grid and request stay, so begin and search can run again.
  virtual void reset();

  float path_cost() const;
  int32_t path_length() const;
  int32_t open_count() const { return open_.size(); }
  int32_t closed_count() const { return closed_.count(); }
  void free_grid();
  // Bytes of every block the planner holds: grid, indexes, pool, open list and closed table.
  int64_t held_bytes() const;

  const Node* path() const { return path_; }
  uint8_t state() const { return state_; }
  const PathRequest& request() const { return request_; }
  const NodeFactory& pool() const { return pool_; }
  const float* grid() const { return grid_.get(); }

 protected:
  uint8_t state_;
  NodeFactory pool_;
  PathRequest request_;
  std::unique_ptr<float[]> grid_;
  FixedDeque<Node*> open_;
  NodeHashTable closed_;
  Node* path_;

  // The open heap: push, take the cheapest (oldest among equal f), and re-key a node in it
  // after its f changed. 0 from open_push when the open list is full.
  int open_push(Node* node);
  Node* open_pop();
  void open_rekey(Node* node);
  // Records a node as the one listed for its cell (open, closed or being expanded).
  void list_cell(Node* node) { cell_nodes_[node->x + int64_t{node->y} * request_.width] = pool_.index_of(node) + 1; }

  // Links a node that is in neither list into the closed table, and unlinks the node of a
  // cell from it; both keep the count that lets reset give the closed nodes back unwalked.
  void close(Node* node) {
    closed_.insert_unlisted(node);
    ++closed_nodes_;
  }
  void reopen(int32_t x, int32_t y);

  // f, below it when the node was last put on the open list, and below that the node's
  // place in the pool, as one unsigned number: one comparison, without branches (ties are
  // common and their outcome unpredictable), and the heap moves nothing but keys.
  struct OpenKey {
    unsigned __int128 rank;
    bool operator<(const OpenKey& o) const { return rank < o.rank; }
    int32_t pool_index() const { return static_cast<int32_t>(static_cast<uint32_t>(rank)); }
  };
  OpenKey open_key(const Node* node) {
    // f is never not-a-number; adding 0 makes -0 the +0 it equals.
    const uint32_t bits = std::bit_cast<uint32_t>(node->f + 0.0f);
    // With the sign bit set, other floats order as their bits do; negative ones, all bits
    // flipped, order below them.
    const uint32_t ordered = bits >> 31 ? ~bits : bits | 0x80000000u;
    return OpenKey{(static_cast<unsigned __int128>(ordered) << 96) | (static_cast<unsigned __int128>(open_order_++) << 32) |
                   static_cast<uint32_t>(pool_.index_of(node))};
  }
  // Puts the open nodes into the open list's slots, which the heap leaves behind.
  void list_open();

  // Indexes of the lists, so that the search never walks them, sized in setup: for each cell
  // the node listed for it (pool index + 1, 0 for none; no array while there is no grid), for
  // each pool node its heap slot (-1 when not open), and for each heap slot its node's key.
  // Only nodes that were put on the open list have a slot entry.
  std::unique_ptr<int32_t[]> cell_nodes_;
  std::unique_ptr<int32_t[]> open_slots_;
  std::unique_ptr<OpenKey[]> open_keys_;
  // Elements allocated in the grid and the cell index (one room for both), the slot index
  // and the key array.
  BlockRoom cell_room_;
  BlockRoom slot_room_;
  BlockRoom key_room_;
  uint64_t open_order_ = 0;
  int32_t closed_nodes_ = 0;

 private:
  // The heap's arrays, read once for an operation: each slot's key and each pool node's slot.
  struct OpenHeap {
    OpenKey* keys;
    int32_t* slots;
    void place(int32_t slot, const OpenKey& key);
    void sift_up(int32_t slot, const OpenKey& key);
    void sift_down(int32_t slot, int32_t size, const OpenKey& key);
  };
  OpenHeap open_heap();
};

class AStarPlanner : public Planner {
 public:
  // Puts the start node on the open list.
  void begin() override;
  // 1 when the search ran to its end; 0 when it ran out of pool nodes or open-list room and
  // stopped without a path.
  int search() override;

 private:
  int stop_short(Node* expanding);
};
