// Planner set-up and lifecycle, the open heap, and the A* search. Costs, g and f are 32-bit
// floats computed in float arithmetic; the node expanded next has the smallest f, and among
// equal f the one put on the open list first. A cell index finds a cell's node in either list
// without a walk. Relies on the containers beside it. All memory is allocated in setup, and
// only where the memory of the set-ups before does not serve the request.
#include "pathfind/planner.h"

#include <algorithm>
#include <cfloat>
#include <cstdlib>

namespace {

// cost when open is true, else PATH_BLOCKED, chosen without a branch.
float open_or_blocked(float cost, bool open) {
  const uint32_t mask = -uint32_t{open};
  return std::bit_cast<float>((std::bit_cast<uint32_t>(cost) & mask) | (std::bit_cast<uint32_t>(PATH_BLOCKED) & ~mask));
}

}  // namespace

Planner::Planner() : state_(1), request_{}, path_(nullptr) {}

Planner::~Planner() { Planner::reset(); }

int Planner::setup(const PathRequest& request) {
  const PathRequest& r = request;
  if (r.start_x < 0 || r.start_x >= r.width || r.start_y < 0 || r.start_y >= r.height) return 0;
  if (r.goal_x < 0 || r.goal_x >= r.width || r.goal_y < 0 || r.goal_y >= r.height) return 0;
  if (r.start_x == r.goal_x && r.start_y == r.goal_y) return 0;
  // Every cell becomes at most one node, so the pool and the open list are sized by the cell
  // count, which must fit their 32-bit counts.
  const int64_t cell_count = int64_t{r.width} * r.height;
  if (cell_count > INT32_MAX || !r.cells || r.node_pool_size < 0 || r.open_list_capacity < 0) return 0;

  // Nodes still on the lists belong to the pool that is about to be rebuilt.
  reset();

  // The grid's blocks are replaced only for a grid they do not serve; the cell index is
  // clear after reset, so a smaller grid can use it as it is.
  const int32_t n = static_cast<int32_t>(cell_count);
  if (!cell_room_.serves(n)) {
    free_grid();
    cell_nodes_.reset(new int32_t[n]());
    grid_.reset(new float[n]);
    cell_room_.now_holds(n);
  }
  float* grid = grid_.get();
  float maximum = 0.0f;
  // Open and blocked cells are told apart by masks, not branches: where walls are scattered
  // a branch would be mispredicted at every other wall.
  for (int32_t i = 0; i < n; ++i) {
    // Not-a-number is no cost: it counts as blocked. Costs beyond float range saturate.
    const double cost = r.cells[i];
    const double positive = std::bit_cast<double>(std::bit_cast<uint64_t>(cost) & -uint64_t{cost > 0});
    const float c = static_cast<float>(positive < FLT_MAX ? positive : FLT_MAX);
    grid[i] = open_or_blocked(c, c > 0.0f);
    maximum = c > maximum ? c : maximum;
  }
  if (maximum <= 0.0f) {
    free_grid();
    return 0;
  }
  for (int32_t i = 0; i < n; ++i) {
    const float c = grid[i];
    grid[i] = open_or_blocked(c / maximum + 1.0f, c != PATH_BLOCKED);
  }

  const int32_t pool_size = r.node_pool_size != 0 ? r.node_pool_size : n;
  pool_.reserve(pool_size);
  if (!slot_room_.serves(pool_size)) {
    open_slots_.reset(new int32_t[pool_size]);
    slot_room_.now_holds(pool_size);
  }
  const int32_t capacity = r.open_list_capacity != 0 ? r.open_list_capacity : n;
  open_.set_capacity(capacity);
  if (!key_room_.serves(capacity)) {
    open_keys_.reset(new OpenKey[capacity]);
    key_room_.now_holds(capacity);
  }
  closed_.resize(r.hash_bits);

  request_ = r;
  // Written so that not-a-number falls to 0, the weight that ranks by cost alone.
  const float w = request_.weight;
  request_.weight = w >= 0.0f ? (w > 1.0f ? 1.0f : w) : 0.0f;
  path_ = nullptr;
  state_ = 1;
  return 1;
}

void Planner::begin() {
  state_ = 0;
  path_ = nullptr;
}

void Planner::reset() {
  // Only handed-out nodes are listed for cells. Their cells are cleared one by one, or the
  // whole index at once where that writes fewer bytes than reading the nodes would: either
  // way the cost follows what the last search touched.
  if (grid_) {
    const int64_t cells = int64_t{request_.width} * request_.height;
    if (sizeof(Node) * pool_.handed_out() >= sizeof(int32_t) * cells) {
      std::fill_n(cell_nodes_.get(), cells, 0);
    } else {
      for (int32_t i = 0; i < pool_.handed_out(); ++i) {
        const Node* node = pool_.node_at(i);
        cell_nodes_[node->x + int64_t{node->y} * request_.width] = 0;
      }
    }
  }
  for (int32_t i = open_.size() + closed_nodes_; i > 0; --i) pool_.give_back();
  open_.clear();
  closed_.zero_buckets();
  closed_nodes_ = 0;
  path_ = nullptr;
  state_ = 1;
}

float Planner::path_cost() const { return path_ ? path_->g : -1.0f; }

int32_t Planner::path_length() const {
  int32_t n = 0;
  for (const Node* p = path_; p; p = p->parent) ++n;
  return n;
}

int64_t Planner::held_bytes() const {
  const int64_t per_cell = sizeof(float) + sizeof(int32_t);  // grid and cell index
  return cell_room_.room() * per_cell + slot_room_.room() * int64_t{sizeof(int32_t)} +
         key_room_.room() * int64_t{sizeof(OpenKey)} + pool_.allocated() * int64_t{sizeof(Node)} +
         open_.allocated() * int64_t{2 * sizeof(Node*)} + closed_.bucket_count() * int64_t{sizeof(Node*)};
}

void Planner::free_grid() {
  if (!grid_) return;
  grid_.reset();
  cell_nodes_.reset();
  cell_room_.now_holds(0);
  path_ = nullptr;
  request_ = PathRequest{};
}

// The heap lives in open_keys_[0..size-1], which only ever grows and shrinks at the back;
// the deque keeps the count and gets the open nodes when a search stops. Every opening takes
// a new sequence number, so no two keys are equal and the order of expansion does not depend
// on the heap's shape.
Planner::OpenHeap Planner::open_heap() { return OpenHeap{open_keys_.get(), open_slots_.get()}; }

void Planner::OpenHeap::place(int32_t slot, const OpenKey& key) {
  keys[slot] = key;
  slots[key.pool_index()] = slot;
}

void Planner::OpenHeap::sift_up(int32_t slot, const OpenKey& key) {
  while (slot > 0) {
    const int32_t parent = (slot - 1) / 2;
    if (!(key < keys[parent])) break;
    place(slot, keys[parent]);
    slot = parent;
  }
  place(slot, key);
}

// The hole goes down to a leaf along the smaller children and the key climbs back from
// there: one comparison a level, and a key from the bottom seldom climbs far.
void Planner::OpenHeap::sift_down(int32_t slot, int32_t size, const OpenKey& key) {
  for (;;) {
    int32_t child = 2 * slot + 1;
    if (child >= size) break;
    // Added rather than branched on: which child is smaller cannot be predicted.
    if (child + 1 < size) child += keys[child + 1] < keys[child];
    place(slot, keys[child]);
    slot = child;
  }
  sift_up(slot, key);
}

int Planner::open_push(Node* node) {
  if (!open_.push_back(node)) return 0;
  open_heap().sift_up(open_.size() - 1, open_key(node));
  return 1;
}

Node* Planner::open_pop() {
  OpenHeap heap = open_heap();
  const int32_t top = heap.keys[0].pool_index();
  heap.slots[top] = -1;
  const int32_t last = open_.size() - 1;
  const OpenKey moved = heap.keys[last];
  open_.pop_back();
  if (last > 0) heap.sift_down(0, last, moved);
  return pool_.node_at(top);
}

void Planner::list_open() {
  for (int32_t i = 0; i < open_.size(); ++i) *open_.at(i) = pool_.node_at(open_keys_[i].pool_index());
}

void Planner::reopen(int32_t x, int32_t y) {
  NodeHashTableIterator closed(closed_);
  closed.find(x, y);
  closed.unlink();
  --closed_nodes_;
}

// Opened anew: a new sequence number, and f may have moved either way.
void Planner::open_rekey(Node* node) {
  OpenHeap heap = open_heap();
  const int32_t slot = heap.slots[pool_.index_of(node)];
  const OpenKey key = open_key(node);
  if (slot > 0 && key < heap.keys[(slot - 1) / 2]) {
    heap.sift_up(slot, key);
  } else {
    heap.sift_down(slot, open_.size(), key);
  }
}

void AStarPlanner::begin() {
  Planner::begin();
  Node* start = pool_.take();
  if (!start) return;
  start->x = request_.start_x;
  start->y = request_.start_y;
  // Without a grid (a set-up that failed) there is no cell to index; the start is the goal.
  if (grid_) list_cell(start);
  open_push(start);
}

// The node being expanded goes to the closed table so that reset finds every node.
int AStarPlanner::stop_short(Node* expanding) {
  close(expanding);
  list_open();
  path_ = nullptr;
  state_ = 1;
  return 0;
}

namespace {

struct Step {
  int32_t dx;
  int32_t dy;
  bool diagonal;
};

constexpr Step STEPS[8] = {
    {-1, -1, true}, {0, -1, false}, {1, -1, true}, {1, 0, false},
    {-1, 0, false}, {-1, 1, true},  {0, 1, false}, {1, 1, true},
};

// A step the search takes, with the factor of its cost.
struct Move {
  int32_t dx;
  int32_t dy;
  float k;
};

}  // namespace

int AStarPlanner::search() {
  // The request, the grid and the indexes are read into locals once: writes to the indexes
  // would otherwise make the compiler read them again for every neighbour.
  const int32_t width = request_.width;
  const int32_t height = request_.height;
  const int32_t goal_x = request_.goal_x;
  const int32_t goal_y = request_.goal_y;
  const float weight = request_.weight;
  const float* grid = grid_.get();
  const int32_t* cell_nodes = cell_nodes_.get();
  const int32_t* open_slots = open_slots_.get();
  Node* nodes = pool_.node_at(0);
  Move moves[8];
  int32_t move_count = 0;
  for (const Step& s : STEPS) {
    if (s.diagonal && !request_.allow_diagonals) continue;
    moves[move_count++] = {s.dx, s.dy, s.diagonal && request_.use_diagonal_cost ? PATH_DIAGONAL_FACTOR : 1.0f};
  }
  // A closed node reached more cheaply is opened again. With a weight above one half the
  // estimate can overrate, and on grids of mixed costs the reopened nodes improve others in
  // cascades without end in sight (millions of expansions on a 512 x 512 grid). After as
  // many reopenings as the grid has cells, closed nodes stay closed, which bounds the search
  // at two expansions per cell and keeps every path valid.
  int64_t reopen_budget = int64_t{width} * height;
  while (!open_.empty()) {
    Node* n = open_pop();
    if (n->x == goal_x && n->y == goal_y) {
      close(n);
      list_open();
      path_ = n;
      state_ = 1;
      return 1;
    }
    for (int32_t m = 0; m < move_count; ++m) {
      const Move& s = moves[m];
      const int32_t nx = n->x + s.dx;
      const int32_t ny = n->y + s.dy;
      if (nx < 0 || nx >= width || ny < 0 || ny >= height) continue;
      const int32_t cell = nx + ny * width;
      const float c = grid[cell];
      if (c == PATH_BLOCKED) continue;
      const float g = n->g + c * s.k;

      // The cell index holds pool index + 1 of the cell's node, 0 for none.
      const int32_t listed = cell_nodes[cell];
      Node* node = listed ? nodes + (listed - 1) : nullptr;
      const bool open = node && open_slots[listed - 1] >= 0;
      if (node) {
        if (node->g <= g) continue;
        if (!open) {
          if (reopen_budget == 0) continue;
          if (open_.full()) return stop_short(n);
          reopen(nx, ny);
          --reopen_budget;
        }
      } else {
        if (open_.full()) return stop_short(n);
        node = pool_.take();
        if (!node) return stop_short(n);
        node->x = nx;
        node->y = ny;
        list_cell(node);
      }
      // Only a node that is opened or improved needs its f.
      const float h = static_cast<float>(std::abs(goal_x - nx) + std::abs(goal_y - ny));
      node->parent = n;
      node->g = g;
      node->f = g + weight * (h - g);
      if (open) {
        open_rekey(node);
      } else {
        open_push(node);
      }
    }
    close(n);
  }
  state_ = 1;
  return 1;
}
