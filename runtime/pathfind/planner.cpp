// Planner set-up and lifecycle, the open heap, and the A* search. Costs, g and f are 32-bit
// floats computed in float arithmetic; the node expanded next has the smallest f, and among
// equal f the one put on the open list first. A cell index finds a cell's node in either list
// without a walk. Relies on the containers beside it. All memory is allocated in setup.
#include "pathfind/planner.h"

#include <cfloat>
#include <cstdlib>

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

  // The grid's blocks are replaced only for a larger grid; the cell index is clear after
  // reset, so a smaller grid can use it as it is.
  const int32_t n = static_cast<int32_t>(cell_count);
  if (n > cell_room_) {
    free_grid();
    cell_nodes_.reset(new int32_t[n]());
    grid_.reset(new float[n]);
    cell_room_ = n;
  }
  float* grid = grid_.get();
  float maximum = 0.0f;
  for (int32_t i = 0; i < n; ++i) {
    // Not-a-number is no cost: it counts as blocked. Costs beyond float range saturate.
    const double cost = r.cells[i];
    if (cost > 0) {
      const float c = cost > FLT_MAX ? FLT_MAX : static_cast<float>(cost);
      grid[i] = c > 0.0f ? c : PATH_BLOCKED;
      if (c > maximum) maximum = c;
    } else {
      grid[i] = PATH_BLOCKED;
    }
  }
  if (maximum <= 0.0f) {
    free_grid();
    return 0;
  }
  for (int32_t i = 0; i < n; ++i) {
    if (grid[i] != PATH_BLOCKED) grid[i] = grid[i] / maximum + 1.0f;
  }

  const int32_t pool_size = r.node_pool_size != 0 ? r.node_pool_size : n;
  pool_.reserve(pool_size);
  if (pool_size > slot_room_) {
    open_slots_.reset(new int32_t[pool_size]);
    slot_room_ = pool_size;
  }
  const int32_t capacity = r.open_list_capacity != 0 ? r.open_list_capacity : n;
  open_.set_capacity(capacity);
  if (capacity > key_room_) {
    open_keys_.reset(new OpenKey[capacity]);
    key_room_ = capacity;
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
  // Only handed-out nodes are listed for cells, so clearing their cells clears the index at
  // the cost of what the last search touched.
  if (grid_) {
    for (int32_t i = 0; i < pool_.handed_out(); ++i) {
      const Node* node = pool_.node_at(i);
      cell_nodes_[node->x + int64_t{node->y} * request_.width] = 0;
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

void Planner::free_grid() {
  if (!grid_) return;
  grid_.reset();
  cell_nodes_.reset();
  cell_room_ = 0;
  path_ = nullptr;
  request_ = PathRequest{};
}

// The heap lives in the deque's slots 0..size-1, which only ever grows and shrinks at the
// back, with each slot's key beside it in open_keys_. Every opening takes a new sequence
// number, so no two keys are equal and the order of expansion does not depend on the heap's
// shape.
void Planner::open_place(int32_t slot, Node* node, const OpenKey& key) {
  *open_.at(slot) = node;
  open_keys_[slot] = key;
  open_slots_[pool_.index_of(node)] = slot;
}

void Planner::open_sift_up(int32_t slot, Node* node, const OpenKey& key) {
  while (slot > 0) {
    const int32_t parent = (slot - 1) / 2;
    if (!(key < open_keys_[parent])) break;
    open_place(slot, *open_.at(parent), open_keys_[parent]);
    slot = parent;
  }
  open_place(slot, node, key);
}

// The hole goes down to a leaf along the smaller children and the node climbs back from
// there: one comparison a level, and a node from the bottom seldom climbs far.
void Planner::open_sift_down(int32_t slot, Node* node, const OpenKey& key) {
  const int32_t size = open_.size();
  for (;;) {
    int32_t child = 2 * slot + 1;
    if (child >= size) break;
    if (child + 1 < size && open_keys_[child + 1] < open_keys_[child]) ++child;
    open_place(slot, *open_.at(child), open_keys_[child]);
    slot = child;
  }
  open_sift_up(slot, node, key);
}

int Planner::open_push(Node* node) {
  if (!open_.push_back(node)) return 0;
  open_sift_up(open_.size() - 1, node, OpenKey{node->f, open_order_++});
  return 1;
}

Node* Planner::open_pop() {
  Node* top = *open_.at(0);
  open_slots_[pool_.index_of(top)] = -1;
  const int32_t last = open_.size() - 1;
  Node* moved = *open_.at(last);
  const OpenKey key = open_keys_[last];
  open_.pop_back();
  if (last > 0) open_sift_down(0, moved, key);
  return top;
}

void Planner::reopen(int32_t x, int32_t y) {
  NodeHashTableIterator closed(closed_);
  closed.find(x, y);
  closed.unlink();
  --closed_nodes_;
}

// Opened anew: a new sequence number, and f may have moved either way.
void Planner::open_rekey(Node* node) {
  const int32_t slot = open_slots_[pool_.index_of(node)];
  const OpenKey key{node->f, open_order_++};
  if (slot > 0 && key < open_keys_[(slot - 1) / 2]) {
    open_sift_up(slot, node, key);
  } else {
    open_sift_down(slot, node, key);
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

}  // namespace

int AStarPlanner::search() {
  const PathRequest& r = request_;
  // A closed node reached more cheaply is opened again. With a weight above one half the
  // estimate can overrate, and on grids of mixed costs the reopened nodes improve others in
  // cascades without end in sight (millions of expansions on a 512 x 512 grid). After as
  // many reopenings as the grid has cells, closed nodes stay closed, which bounds the search
  // at two expansions per cell and keeps every path valid.
  int64_t reopen_budget = int64_t{r.width} * r.height;
  while (!open_.empty()) {
    Node* n = open_pop();
    if (n->x == r.goal_x && n->y == r.goal_y) {
      close(n);
      path_ = n;
      state_ = 1;
      return 1;
    }
    for (const Step& s : STEPS) {
      if (s.diagonal && !r.allow_diagonals) continue;
      const int32_t nx = n->x + s.dx;
      const int32_t ny = n->y + s.dy;
      if (nx < 0 || nx >= r.width || ny < 0 || ny >= r.height) continue;
      const float c = grid_[nx + ny * r.width];
      if (c == PATH_BLOCKED) continue;
      const float k = s.diagonal && r.use_diagonal_cost ? PATH_DIAGONAL_FACTOR : 1.0f;
      const float g = n->g + c * k;
      const float h = static_cast<float>(std::abs(r.goal_x - nx) + std::abs(r.goal_y - ny));
      const float f = g + r.weight * (h - g);

      Node* node = cell_node(nx, ny);
      if (node && is_open(node)) {
        if (node->g <= g) continue;
        node->parent = n;
        node->g = g;
        node->f = f;
        open_rekey(node);
        continue;
      }
      if (node) {
        if (node->g <= g || reopen_budget == 0) continue;
        if (open_.full()) return stop_short(n);
        reopen(nx, ny);
        --reopen_budget;
      } else {
        if (open_.full()) return stop_short(n);
        node = pool_.take();
        if (!node) return stop_short(n);
        node->x = nx;
        node->y = ny;
        list_cell(node);
      }
      node->parent = n;
      node->g = g;
      node->f = f;
      open_push(node);
    }
    close(n);
  }
  state_ = 1;
  return 1;
}
