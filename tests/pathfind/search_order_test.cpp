// The planner's search held step for step against a plain rendering of its rules: an open
// list kept as a vector sorted by f descending (binary insertion before the first f less or
// equal, expansion from the back, membership by a scan from the back), a closed set with
// the table's bucket rule, and the same limits (pool size, open-list capacity, reopenings).
// On random grids the whole outcome must agree: result, path, cost to the bit, the closed
// table walked bucket by bucket in chain order, the open nodes and the pool count.
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cstdlib>
#include <random>
#include <string>
#include <tuple>
#include <vector>

#include "pathfind/planner.h"

namespace {

// Everything the search leaves behind about one node.
struct Listed {
  int32_t x, y;
  uint32_t g_bits, f_bits;
  int32_t parent_x, parent_y;  // -1, -1 for none
  bool operator==(const Listed&) const = default;
  bool operator<(const Listed& o) const { return std::tie(x, y) < std::tie(o.x, o.y); }
};

struct Outcome {
  int result = 0;
  std::vector<std::pair<int32_t, int32_t>> path;
  uint32_t cost_bits = 0;
  std::vector<Listed> closed;  // in table walk order: buckets ascending, each chain newest first
  std::vector<Listed> open;    // sorted by cell
  int32_t handed_out = 0;
  int32_t reopenings = 0;  // counted by the reference only
};

std::string describe(const Listed& l) {
  return "(" + std::to_string(l.x) + "," + std::to_string(l.y) + ") g " + std::to_string(std::bit_cast<float>(l.g_bits)) +
         " f " + std::to_string(std::bit_cast<float>(l.f_bits)) + " from (" + std::to_string(l.parent_x) + "," +
         std::to_string(l.parent_y) + ")";
}

// ---- The reference ----

struct RefNode {
  int32_t x, y;
  float g, f;
  int32_t parent;
};

Outcome reference_search(const PathRequest& r, const float* grid) {
  const int32_t cells = r.width * r.height;
  const int32_t pool = r.node_pool_size ? r.node_pool_size : cells;
  const size_t capacity = size_t(r.open_list_capacity ? r.open_list_capacity : cells);
  std::vector<RefNode> nodes;
  std::vector<int32_t> open;     // node ids, f descending
  std::vector<int32_t> closed;   // node ids in insertion order
  std::vector<uint8_t> is_closed(size_t(cells), 0);
  Outcome out;

  const auto take = [&](int32_t x, int32_t y) {
    if (int32_t(nodes.size()) == pool) return -1;
    nodes.push_back({x, y, 0, 0, -1});
    return int32_t(nodes.size()) - 1;
  };
  const auto cell_of = [&](int32_t id) { return size_t(nodes[id].x) + size_t(nodes[id].y) * size_t(r.width); };
  const auto insert = [&](int32_t id) {
    size_t lo = 0, hi = open.size();
    while (lo < hi) {
      const size_t mid = (lo + hi) / 2;
      if (nodes[open[mid]].f <= nodes[id].f) {
        hi = mid;
      } else {
        lo = mid + 1;
      }
    }
    open.insert(open.begin() + ptrdiff_t(lo), id);
  };
  const auto close = [&](int32_t id) {
    closed.push_back(id);
    is_closed[cell_of(id)] = 1;
  };

  int32_t found = -1;
  open.push_back(take(r.start_x, r.start_y));
  int64_t reopen_budget = cells;
  const int32_t steps[8][2] = {{-1, -1}, {0, -1}, {1, -1}, {1, 0}, {-1, 0}, {-1, 1}, {0, 1}, {1, 1}};
  out.result = 1;
  while (!open.empty() && found < 0 && out.result) {
    const int32_t n = open.back();
    open.pop_back();
    if (nodes[n].x == r.goal_x && nodes[n].y == r.goal_y) {
      close(n);
      found = n;
      break;
    }
    for (const auto& s : steps) {
      const bool diagonal = s[0] != 0 && s[1] != 0;
      if (diagonal && !r.allow_diagonals) continue;
      const int32_t nx = nodes[n].x + s[0];
      const int32_t ny = nodes[n].y + s[1];
      if (nx < 0 || nx >= r.width || ny < 0 || ny >= r.height) continue;
      const float c = grid[nx + ny * r.width];
      if (c == PATH_BLOCKED) continue;
      const float k = diagonal && r.use_diagonal_cost ? PATH_DIAGONAL_FACTOR : 1.0f;
      const float g = nodes[n].g + c * k;
      const float h = float(std::abs(r.goal_x - nx) + std::abs(r.goal_y - ny));
      const float f = g + r.weight * (h - g);
      const size_t cell = size_t(nx) + size_t(ny) * size_t(r.width);
      int32_t id = -1;
      if (is_closed[cell]) {
        id = *std::find_if(closed.begin(), closed.end(), [&](int32_t m) { return cell_of(m) == cell; });
        if (nodes[id].g <= g || reopen_budget == 0) continue;
        if (open.size() == capacity) {
          out.result = 0;
          break;
        }
        closed.erase(std::find(closed.begin(), closed.end(), id));
        is_closed[cell] = 0;
        --reopen_budget;
        ++out.reopenings;
      } else {
        auto at = std::find_if(open.rbegin(), open.rend(), [&](int32_t m) { return cell_of(m) == cell; });
        if (at != open.rend()) {
          id = *at;
          if (nodes[id].g <= g) continue;
          open.erase(std::next(at).base());
        } else {
          if (open.size() == capacity || (id = take(nx, ny)) < 0) {
            out.result = 0;
            break;
          }
        }
      }
      nodes[id].parent = n;
      nodes[id].g = g;
      nodes[id].f = f;
      insert(id);
    }
    close(n);
  }

  const auto listed = [&](int32_t id) {
    const RefNode& m = nodes[id];
    const int32_t p = m.parent;
    return Listed{m.x, m.y, std::bit_cast<uint32_t>(m.g), std::bit_cast<uint32_t>(m.f), p < 0 ? -1 : nodes[p].x,
                  p < 0 ? -1 : nodes[p].y};
  };
  if (found >= 0) {
    for (int32_t id = found; id >= 0; id = nodes[id].parent) out.path.insert(out.path.begin(), {nodes[id].x, nodes[id].y});
    out.cost_bits = std::bit_cast<uint32_t>(nodes[found].g);
  } else {
    out.cost_bits = std::bit_cast<uint32_t>(-1.0f);
  }
  NodeHashTable rule;
  rule.resize(r.hash_bits);
  for (int32_t b = 0; b < rule.bucket_count(); ++b) {
    for (auto it = closed.rbegin(); it != closed.rend(); ++it) {
      if (rule.bucket_index(nodes[*it].x, nodes[*it].y) == b) out.closed.push_back(listed(*it));
    }
  }
  for (int32_t id : open) out.open.push_back(listed(id));
  std::sort(out.open.begin(), out.open.end());
  out.handed_out = int32_t(nodes.size());
  return out;
}

// ---- The planner, read from the inside ----

class ProbedPlanner : public AStarPlanner {
 public:
  Outcome outcome(int result) {
    Outcome out;
    out.result = result;
    for (const Node* n = path(); n; n = n->parent) out.path.insert(out.path.begin(), {n->x, n->y});
    out.cost_bits = std::bit_cast<uint32_t>(path_cost());
    NodeHashTableIterator it(closed_);
    for (const Node* n = it.first(); n; n = it.next()) out.closed.push_back(listed(n));
    for (int32_t i = 0; i < open_count(); ++i) out.open.push_back(listed(*open_.at(i)));
    std::sort(out.open.begin(), out.open.end());
    out.handed_out = pool().handed_out();
    return out;
  }

 private:
  static Listed listed(const Node* n) {
    return Listed{n->x, n->y, std::bit_cast<uint32_t>(n->g), std::bit_cast<uint32_t>(n->f),
                  n->parent ? n->parent->x : -1, n->parent ? n->parent->y : -1};
  }
};

// Reports the first difference of two node lists.
void expect_same(const std::vector<Listed>& got, const std::vector<Listed>& expected, const std::string& what) {
  EXPECT_EQ(got.size(), expected.size()) << what << " count";
  const size_t n = std::min(got.size(), expected.size());
  for (size_t i = 0; i < n; ++i) {
    if (got[i] == expected[i]) continue;
    ADD_FAILURE() << what << " entry " << i << ": expected " << describe(expected[i]) << ", got " << describe(got[i]);
    return;
  }
}

void expect_same_outcome(const Outcome& got, const Outcome& expected, const std::string& what) {
  EXPECT_EQ(got.result, expected.result) << what;
  EXPECT_EQ(got.path, expected.path) << what;
  EXPECT_EQ(got.cost_bits, expected.cost_bits) << what;
  expect_same(got.closed, expected.closed, what + ": closed table");
  expect_same(got.open, expected.open, what + ": open list");
  EXPECT_EQ(got.handed_out, expected.handed_out) << what;
}

struct Trial {
  int32_t width, height;
  std::vector<double> cells;
  PathRequest request;
};

Trial random_trial(std::mt19937& rng) {
  std::uniform_real_distribution<double> unit(0, 1);
  Trial t{1 + int32_t(rng() % 40), 1 + int32_t(rng() % 40), {}, {}};
  if (rng() % 5 == 0) t.height = 1 + int32_t(rng() % 3);
  const int32_t cells = t.width * t.height;
  const double density = unit(rng) * 0.5;
  // Equal costs give the most ties; a few levels give some; reals give almost none.
  const int kind = int(rng() % 3);
  t.cells.resize(size_t(cells));
  for (double& c : t.cells) {
    if (unit(rng) < density) {
      c = 0;
    } else {
      c = kind == 0 ? 1 : kind == 1 ? double(1 + rng() % 4) : 0.01 + unit(rng) * 100;
    }
  }
  PathRequest& r = t.request;
  r.width = t.width;
  r.height = t.height;
  r.cells = t.cells.data();
  do {
    r.start_x = int32_t(rng() % uint32_t(t.width));
    r.start_y = int32_t(rng() % uint32_t(t.height));
    r.goal_x = int32_t(rng() % uint32_t(t.width));
    r.goal_y = int32_t(rng() % uint32_t(t.height));
  } while (cells > 1 && r.start_x == r.goal_x && r.start_y == r.goal_y);
  t.cells[size_t(r.start_x) + size_t(r.start_y) * size_t(t.width)] = 1;
  if (rng() % 4) t.cells[size_t(r.goal_x) + size_t(r.goal_y) * size_t(t.width)] = 1;
  const float weights[] = {0.0f, 0.25f, 0.5f, 0.5f, 0.75f, 0.9f, 1.0f, float(unit(rng))};
  r.weight = weights[rng() % 8];
  r.allow_diagonals = rng() % 3 == 0;
  r.use_diagonal_cost = rng() % 2;
  r.hash_bits = int32_t(rng() % 3) * 4;
  // Now and then a pool or open list too small for the grid, so that the search stops short.
  if (rng() % 6 == 0) r.node_pool_size = 1 + int32_t(rng() % uint32_t(cells));
  if (rng() % 6 == 0) r.open_list_capacity = 1 + int32_t(rng() % uint32_t(std::max(2, cells / 4)));
  return t;
}

std::string label_of(int i, const PathRequest& r) {
  return "trial " + std::to_string(i) + ": " + std::to_string(r.width) + "x" + std::to_string(r.height) + " (" +
         std::to_string(r.start_x) + "," + std::to_string(r.start_y) + ")->(" + std::to_string(r.goal_x) + "," +
         std::to_string(r.goal_y) + ") weight " + std::to_string(r.weight) + (r.allow_diagonals ? " diagonals" : "") +
         (r.use_diagonal_cost ? " costed" : "") + " pool " + std::to_string(r.node_pool_size) + " open " +
         std::to_string(r.open_list_capacity) + " bits " + std::to_string(r.hash_bits);
}

TEST(SearchOrder, RandomGridsMatchTheSortedListRules) {
  std::mt19937 rng(8102);
  int reached = 0, short_stops = 0, reopening = 0, compared = 0;
  for (int i = 0; i < 600; ++i) {
    Trial t = random_trial(rng);
    const std::string label = label_of(i, t.request);
    ProbedPlanner p;
    if (!p.setup(t.request)) continue;
    ++compared;
    p.begin();
    const int result = p.search();
    const Outcome expected = reference_search(p.request(), p.grid());
    // A second run after reset must repeat the first exactly.
    for (int run = 0; run < 2; ++run) {
      const std::string what = label + (run ? " (after reset)" : "");
      expect_same_outcome(p.outcome(result), expected, what);
      if (run == 0) {
        p.reset();
        p.begin();
        EXPECT_EQ(p.search(), result) << what;
      }
    }
    reached += !expected.path.empty();
    short_stops += expected.result == 0;
    reopening += expected.reopenings > 0;
    if (HasFailure()) return;
  }
  EXPECT_GT(compared, 500);
  EXPECT_GT(reached, compared / 3) << "too few trials reach their goal to mean much";
  EXPECT_GT(short_stops, 20) << "too few trials run out of pool or open list";
  EXPECT_GT(reopening, 20) << "too few trials open closed nodes again";
}

// One planner set up for grid after grid, larger and smaller than the last, with and without
// a reset in between: what it keeps from one search must not show in the next.
TEST(SearchOrder, OnePlannerServesGridAfterGrid) {
  std::mt19937 rng(8104);
  ProbedPlanner p;
  int compared = 0, grown = 0;
  int64_t largest = 0;
  for (int i = 0; i < 300; ++i) {
    Trial t = random_trial(rng);
    if (!p.setup(t.request)) continue;
    ++compared;
    const int64_t cells = int64_t{t.width} * t.height;
    grown += cells > largest;
    largest = std::max(largest, cells);
    p.begin();
    const int result = p.search();
    expect_same_outcome(p.outcome(result), reference_search(p.request(), p.grid()),
                        label_of(i, t.request) + " (planner of the trials before)");
    if (HasFailure()) return;
    if (rng() % 2) p.reset();
  }
  EXPECT_GT(compared, 250);
  EXPECT_GT(grown, 3) << "too few grids larger than all before";
}

}  // namespace
