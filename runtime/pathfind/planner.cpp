// Planner set-up and lifecycle, and the A* search. Costs, g and f are 32-bit floats computed
// in float arithmetic; the open list is kept sorted by f descending so that its back is the
// node to expand next, and among equal f the node inserted first is expanded first.
// Relies on the containers beside it. All memory is allocated in setup.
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
  free_grid();

  const int32_t n = static_cast<int32_t>(cell_count);
  std::unique_ptr<float[]> grid(new float[n]);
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
  if (maximum <= 0.0f) return 0;
  for (int32_t i = 0; i < n; ++i) {
    if (grid[i] != PATH_BLOCKED) grid[i] = grid[i] / maximum + 1.0f;
  }

  pool_.reserve(r.node_pool_size != 0 ? r.node_pool_size : n);
  open_.set_capacity(r.open_list_capacity != 0 ? r.open_list_capacity : n);
  closed_.resize(r.hash_bits);

  grid_ = std::move(grid);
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
  for (int32_t i = open_.size(); i > 0; --i) pool_.give_back();
  open_.clear();
  closed_.clear(pool_);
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
  path_ = nullptr;
  request_ = PathRequest{};
}

void AStarPlanner::begin() {
  Planner::begin();
  Node* start = pool_.take();
  if (!start) return;
  start->x = request_.start_x;
  start->y = request_.start_y;
  open_.push_back(start);
}

// Binary search for the first position whose f is less than or equal to the node's.
void AStarPlanner::open_insert(Node* node) {
  int32_t lo = 0;
  int32_t hi = open_.size();
  while (lo < hi) {
    const int32_t mid = lo + (hi - lo) / 2;
    if ((*open_.at(mid))->f <= node->f) {
      hi = mid;
    } else {
      lo = mid + 1;
    }
  }
  open_.insert_at(lo, node);
}

// Searched from the back, where the cheapest nodes are.
int32_t AStarPlanner::open_find(int32_t x, int32_t y) {
  for (int32_t i = open_.size() - 1; i >= 0; --i) {
    const Node* n = *open_.at(i);
    if (n->x == x && n->y == y) return i;
  }
  return -1;
}

// The node being expanded goes to the closed table so that reset finds every node.
int AStarPlanner::stop_short(Node* expanding) {
  closed_.insert(expanding);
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
    Node* n = *open_.back();
    open_.pop_back();
    if (n->x == r.goal_x && n->y == r.goal_y) {
      closed_.insert(n);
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

      NodeHashTableIterator closed(closed_);
      Node* node = closed.find(nx, ny);
      if (node) {
        if (node->g <= g || reopen_budget == 0) continue;
        if (open_.full()) return stop_short(n);
        closed.unlink();
        --reopen_budget;
      } else {
        const int32_t i = open_find(nx, ny);
        if (i >= 0) {
          node = *open_.at(i);
          if (node->g <= g) continue;
          open_.erase_at(i);
        } else {
          if (open_.full()) return stop_short(n);
          node = pool_.take();
          if (!node) return stop_short(n);
          node->x = nx;
          node->y = ny;
        }
      }
      node->parent = n;
      node->g = g;
      node->f = f;
      open_insert(node);
    }
    closed_.insert(n);
  }
  state_ = 1;
  return 1;
}
