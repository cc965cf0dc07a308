// Tests of the path command in its three forms, on the language's arrays: fixed cases, the
// failures and what they leave in the path array, the memory its shared planner keeps from
// call to call, and random grids against the reference Dijkstra of reference_search.h.
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <new>
#include <ostream>
#include <random>
#include <string>
#include <vector>

#include "core/rt_array.h"
#include "pathfind/path_command.h"
#include "reference_search.h"

namespace {

struct Array {
  RtArray a{};
  Array() = default;
  Array(const Array&) = delete;
  Array& operator=(const Array&) = delete;
  ~Array() { arr_release(a); }
};

// A number grid [width][height] of the given costs, laid out x + y * width.
struct NumberGrid : Array {
  NumberGrid(int32_t width, int32_t height, double fill = 1) {
    arr_dim_double(a, width, height, 0, 0);
    for (int32_t y = 0; y < height; ++y) {
      for (int32_t x = 0; x < width; ++x) at(x, y) = fill;
    }
  }
  double& at(int32_t x, int32_t y) { return arr_double_at2(a, x, y); }
  const double* cells() const { return static_cast<const double*>(a.data); }
};

struct Point {
  int32_t x;
  int32_t y;
  bool operator==(const Point&) const = default;
};

void PrintTo(const Point& p, std::ostream* os) { *os << "(" << p.x << "," << p.y << ")"; }

std::vector<Point> int_points(RtArray& path) {
  std::vector<Point> out;
  for (int32_t row = 0; row < path.dim0; ++row) {
    out.push_back({arr_int_at4(path, row, 0, 0, 0), arr_int_at4(path, row, 1, 0, 0)});
  }
  return out;
}

std::string describe(const std::vector<Point>& points) {
  std::string s;
  for (const Point& p : points) s += "(" + std::to_string(p.x) + "," + std::to_string(p.y) + ")";
  return s;
}

// A path array that a failed call must leave as it was.
void fill_marker(RtArray& path) {
  arr_dim_int(path, 3, 2, 0, 0);
  for (int32_t i = 0; i < 6; ++i) static_cast<int32_t*>(path.data)[i] = 70 + i;
}

bool is_marker(const RtArray& path) {
  if (path.dim0 != 3 || path.dim1 != 2) return false;
  for (int32_t i = 0; i < 6; ++i) {
    if (static_cast<const int32_t*>(path.data)[i] != 70 + i) return false;
  }
  return true;
}

TEST(PathCommand, CrossesAnOpenGridWithEdgeStepsOnly) {
  NumberGrid grid(5, 5);
  Array path;
  ASSERT_EQ(path_find_cmd(grid.a, path.a, 0.5, 0, 0, 4, 4), 9);
  EXPECT_EQ(path.a.dim0, 9);
  EXPECT_EQ(path.a.dim1, 2);
  const std::vector<Point> points = int_points(path.a);
  EXPECT_EQ(points.front(), (Point{0, 0}));
  EXPECT_EQ(points.back(), (Point{4, 4}));
  for (size_t i = 1; i < points.size(); ++i) {
    EXPECT_EQ(std::abs(points[i].x - points[i - 1].x) + std::abs(points[i].y - points[i - 1].y), 1)
        << "row " << i << " of " << describe(points);
  }
}

TEST(PathCommand, BlockedColumnEmptiesThePath) {
  NumberGrid grid(6, 4);
  for (int32_t y = 0; y < 4; ++y) grid.at(3, y) = 0;
  Array path;
  fill_marker(path.a);
  EXPECT_EQ(path_find_cmd(grid.a, path.a, 0.5, 0, 0, 5, 3), 0);
  EXPECT_EQ(path.a.dim0, 0);
  EXPECT_EQ(path.a.ndims, 0);
  EXPECT_EQ(path.a.count, 0);

  Array numbers;
  EXPECT_EQ(path_find_cmd_float(grid.a, numbers.a, 0.5, 0, 0, 5, 3), 0);
  EXPECT_EQ(numbers.a.dim0, 0);
  EXPECT_EQ(numbers.a.dim1, 2);
}

TEST(PathCommand, InvalidRequestsLeaveThePathArrayAlone) {
  NumberGrid grid(4, 4);
  NumberGrid blocked(4, 4, -2);
  Array line;
  arr_dim_double(line.a, 8, 0, 0, 0);
  for (int32_t i = 0; i < 8; ++i) arr_at1<double>(line.a, i) = 1;
  Array empty;
  struct Case { const char* what; RtArray* grid; int32_t sx, sy, gx, gy; };
  const Case cases[] = {
      {"start equal to goal", &grid.a, 2, 2, 2, 2},
      {"start left of the grid", &grid.a, -1, 0, 3, 3},
      {"goal below the grid", &grid.a, 0, 0, 3, 4},
      {"goal far outside", &grid.a, 0, 0, 1 << 30, 0},
      {"no positive cost", &blocked.a, 0, 0, 3, 3},
      {"one-dimensional grid", &line.a, 0, 0, 5, 0},
      {"empty grid", &empty.a, 0, 0, 0, 0},
  };
  for (const Case& c : cases) {
    Array path;
    fill_marker(path.a);
    EXPECT_EQ(path_find_cmd(*c.grid, path.a, 0.5, c.sx, c.sy, c.gx, c.gy), 0) << c.what;
    EXPECT_TRUE(is_marker(path.a)) << c.what << ": the path array changed";

    Array ints;
    fill_marker(ints.a);
    EXPECT_EQ(path_find_cmd_int_grid(*c.grid, ints.a, 0.5, c.sx, c.sy, c.gx, c.gy), 0) << c.what;
    EXPECT_TRUE(is_marker(ints.a)) << c.what << ": the path array changed";

    Array numbers;
    arr_dim_double(numbers.a, 5, 2, 0, 0);
    EXPECT_EQ(path_find_cmd_float(*c.grid, numbers.a, 0.5, c.sx, c.sy, c.gx, c.gy), 0) << c.what;
    EXPECT_EQ(numbers.a.dim0, 0) << c.what;
    EXPECT_EQ(numbers.a.dim1, 2) << c.what;
  }
}

// From (0, 1) to (8, 1) straight along a dear row, or round it through the cheap row above:
// ranking by cost alone takes the detour, ranking by the estimate alone the straight way.
struct DetourGrid : NumberGrid {
  DetourGrid() : NumberGrid(9, 3, 9) {
    for (int32_t x = 0; x < 9; ++x) at(x, 0) = 1;
    at(0, 1) = 1;
    at(8, 1) = 1;
  }
};

TEST(PathCommand, WeightIsClampedToZeroToOne) {
  DetourGrid grid;
  const auto path_for = [&](double weight) {
    Array path;
    path_find_cmd(grid.a, path.a, weight, 0, 1, 8, 1);
    return int_points(path.a);
  };
  const std::vector<Point> by_cost = path_for(0);
  const std::vector<Point> by_estimate = path_for(1);
  ASSERT_NE(by_cost, by_estimate) << "the grid should tell the two weights apart";
  EXPECT_EQ(path_for(-1), by_cost);
  EXPECT_EQ(path_for(2), by_estimate);
  EXPECT_EQ(path_for(std::numeric_limits<double>::quiet_NaN()), by_estimate);
  EXPECT_EQ(path_for(std::numeric_limits<double>::infinity()), by_estimate);
}

TEST(PathCommand, TheThreeFormsAgree) {
  DetourGrid grid;
  Array ints;
  arr_dim_int(ints.a, 9, 3, 0, 0);
  for (int32_t y = 0; y < 3; ++y) {
    for (int32_t x = 0; x < 9; ++x) arr_int_at4(ints.a, x, y, 0, 0) = int32_t(grid.at(x, y));
  }
  for (double weight : {0.0, 0.5, 1.0}) {
    Array from_numbers;
    Array from_ints;
    Array as_numbers;
    const int32_t n = path_find_cmd(grid.a, from_numbers.a, weight, 0, 1, 8, 1);
    ASSERT_GT(n, 0);
    EXPECT_EQ(path_find_cmd_int_grid(ints.a, from_ints.a, weight, 0, 1, 8, 1), n);
    EXPECT_EQ(int_points(from_ints.a), int_points(from_numbers.a)) << "weight " << weight;
    EXPECT_EQ(path_find_cmd_float(grid.a, as_numbers.a, weight, 0, 1, 8, 1), n);
    ASSERT_EQ(as_numbers.a.dim0, n);
    ASSERT_EQ(as_numbers.a.dim1, 2);
    const std::vector<Point> points = int_points(from_numbers.a);
    for (int32_t row = 0; row < n; ++row) {
      EXPECT_EQ(arr_double_at2(as_numbers.a, row, 0), double(points[row].x)) << "row " << row;
      EXPECT_EQ(arr_double_at2(as_numbers.a, row, 1), double(points[row].y)) << "row " << row;
    }
  }
}

// The command keeps its planner from call to call. Grids larger and smaller than the last,
// a call without a path and a refused call in between: every call gives what a planner of
// its own gives.
TEST(PathCommand, CallAfterCallMatchesAFreshPlanner) {
  struct Call {
    int32_t width, height;
    double density;  // of blocked cells
    int32_t wall_x;  // a blocked column, or -1
    double weight;
    int32_t sx, sy, gx, gy;
  };
  const Call calls[] = {
      {200, 150, 0.2, -1, 0.5, 3, 4, 190, 140},
      {9, 4, 0.1, -1, 0.5, 0, 0, 8, 3},
      {200, 150, 0.3, -1, 0.8, 199, 0, 0, 149},
      {260, 260, 0.2, -1, 0.5, 10, 250, 250, 10},
      {30, 20, 0, 12, 0.5, 0, 0, 29, 19},
      {3, 1, 0, -1, 0.5, 1, 0, 1, 0},
      {40, 300, 0.25, -1, 1, 39, 299, 0, 0},
      {260, 260, 0.1, -1, 0.5, 250, 250, 5, 5},
  };
  std::mt19937 rng(8105);
  std::uniform_real_distribution<double> unit(0, 1);
  int found = 0;
  for (const Call& c : calls) {
    const std::string label = std::to_string(c.width) + "x" + std::to_string(c.height) + " (" + std::to_string(c.sx) +
                              "," + std::to_string(c.sy) + ")->(" + std::to_string(c.gx) + "," + std::to_string(c.gy) + ")";
    NumberGrid grid(c.width, c.height);
    for (int32_t y = 0; y < c.height; ++y) {
      for (int32_t x = 0; x < c.width; ++x) {
        grid.at(x, y) = x == c.wall_x || unit(rng) < c.density ? 0 : 1 + rng() % 9;
      }
    }
    grid.at(c.sx, c.sy) = 1;
    grid.at(c.gx, c.gy) = 1;

    AStarPlanner fresh;
    std::vector<Point> expected;
    if (fresh.setup(path_request_for(grid.cells(), c.width, c.height, c.weight, c.sx, c.sy, c.gx, c.gy))) {
      fresh.begin();
      fresh.search();
      for (const Node* n = fresh.path(); n; n = n->parent) expected.insert(expected.begin(), {n->x, n->y});
    }
    Array path;
    EXPECT_EQ(path_find_cmd(grid.a, path.a, c.weight, c.sx, c.sy, c.gx, c.gy), int32_t(expected.size())) << label;
    EXPECT_EQ(int_points(path.a), expected) << label;
    found += !expected.empty();
  }
  EXPECT_GE(found, 5) << "too few calls find a path to mean much";
}

// The calls share one planner: after a large search it keeps the large blocks through a run of
// small searches one short of the rule's, and after the run's last one it holds what a planner
// that only ever saw the small grid holds.
TEST(PathCommand, ARunOfSmallSearchesAfterALargeOneGivesTheMemoryBack) {
  NumberGrid large(600, 600);
  NumberGrid small(20, 20);
  Array path;
  ASSERT_EQ(path_find_cmd(large.a, path.a, 1, 0, 0, 599, 599), 1199);
  const int64_t held_large = path_find_planner().held_bytes();
  EXPECT_GE(held_large, 600 * 600 * int64_t{sizeof(Node)}) << "the large search holds its pool at least";
  for (int32_t i = 1; i < BlockRoom::OVERSIZED_RUN; ++i) {
    ASSERT_EQ(path_find_cmd(small.a, path.a, 1, 0, 0, 19, 19), 39);
    ASSERT_EQ(path_find_planner().held_bytes(), held_large) << "after small search " << i;
  }
  ASSERT_EQ(path_find_cmd(small.a, path.a, 1, 0, 0, 19, 19), 39);

  AStarPlanner fresh;
  ASSERT_EQ(fresh.setup(path_request_for(small.cells(), 20, 20, 1, 0, 0, 19, 19)), 1);
  EXPECT_EQ(path_find_planner().held_bytes(), fresh.held_bytes()) << "held after the large search: " << held_large;
}

// Blocks the planner allocates: the array form of new, which is what its blocks are made by.
std::atomic<int64_t> g_array_news{0};

// A large search and a small one in turn, as a world map and a local map each frame: the
// planner holds the large grid's blocks throughout and allocates only in the first pair.
TEST(PathCommand, LargeAndSmallSearchesInTurnKeepTheLargeBlocks) {
  NumberGrid large(600, 600);
  NumberGrid small(20, 20);
  Array path;
  int64_t held_large = 0;
  for (int pair = 1; pair <= 100; ++pair) {
    const int64_t news_before = g_array_news;
    ASSERT_EQ(path_find_cmd(large.a, path.a, 1, 0, 0, 599, 599), 1199);
    if (pair == 1) held_large = path_find_planner().held_bytes();
    ASSERT_EQ(path_find_cmd(small.a, path.a, 1, 0, 0, 19, 19), 39);
    ASSERT_EQ(path_find_planner().held_bytes(), held_large) << "pair " << pair;
    if (pair > 1) {
      ASSERT_EQ(g_array_news - news_before, 0) << "blocks allocated in pair " << pair;
    }
  }
}

// Random grids from 1 x 1 to 512 x 512: the path is a chain of edge steps over open cells
// from start to goal whenever Dijkstra reaches the goal, and as cheap as Dijkstra's while
// the weight is at most one half (the estimate then never overrates a 4-connected path).
TEST(PathCommandRandom, PathsAreValidAndOptimalWhereTheWeightAllows) {
  std::mt19937 rng(8103);
  std::uniform_real_distribution<double> unit(0, 1);
  const double densities[] = {0, 0.1, 0.2, 0.3, 0.4, 0.6, 1};
  int reached = 0;
  const int trials = 160;
  for (int i = 0; i < trials; ++i) {
    const bool large = i % 40 == 39;
    const int32_t width = large ? 512 : 1 + int32_t(rng() % 40);
    const int32_t height = large ? 512 : 1 + int32_t(rng() % 40);
    NumberGrid grid(width, height);
    const double density = large ? 0.2 : densities[rng() % 7];
    for (int32_t y = 0; y < height; ++y) {
      for (int32_t x = 0; x < width; ++x) grid.at(x, y) = unit(rng) < density ? 0 : 1 + rng() % 20;
    }
    int32_t sx = int32_t(rng() % uint32_t(width));
    int32_t sy = int32_t(rng() % uint32_t(height));
    int32_t gx = int32_t(rng() % uint32_t(width));
    int32_t gy = int32_t(rng() % uint32_t(height));
    if (large) {
      // Long enough to matter, short enough for the planner's linear open list.
      sx = 200 + int32_t(rng() % 40);
      sy = 200 + int32_t(rng() % 40);
      gx = sx + 60;
      gy = sy + 60;
    }
    const double weights[] = {0, 0.25, 0.5, 0.7, 1, unit(rng)};
    const double weight = weights[rng() % 6];
    const std::string label = "trial " + std::to_string(i) + ": " + std::to_string(width) + "x" +
                              std::to_string(height) + " (" + std::to_string(sx) + "," + std::to_string(sy) +
                              ")->(" + std::to_string(gx) + "," + std::to_string(gy) + ") weight " +
                              std::to_string(weight);

    Array path;
    const int32_t n = path_find_cmd(grid.a, path.a, weight, sx, sy, gx, gy);
    const std::vector<float> costs = reference_costs(grid.cells(), width, height);
    if ((sx == gx && sy == gy) || costs.empty()) {
      EXPECT_EQ(n, 0) << label;
      continue;
    }
    const ReferenceResult best = reference_search(costs, width, height, sx, sy, gx, gy, false, false, 0);
    ASSERT_EQ(n > 0, best.reached) << label;
    if (!best.reached) {
      EXPECT_EQ(path.a.dim0, 0) << label;
      continue;
    }
    ++reached;
    ASSERT_EQ(path.a.dim0, n) << label;
    const std::vector<Point> points = int_points(path.a);
    EXPECT_EQ(points.front(), (Point{sx, sy})) << label;
    EXPECT_EQ(points.back(), (Point{gx, gy})) << label;
    double cost = 0;
    for (size_t k = 1; k < points.size(); ++k) {
      const Point& p = points[k];
      ASSERT_EQ(std::abs(p.x - points[k - 1].x) + std::abs(p.y - points[k - 1].y), 1) << label << ": row " << k;
      ASSERT_TRUE(p.x >= 0 && p.x < width && p.y >= 0 && p.y < height) << label << ": row " << k;
      const float c = costs[size_t(p.x) + size_t(p.y) * size_t(width)];
      ASSERT_GT(c, 0) << label << ": row " << k << " enters a blocked cell";
      cost += c;
    }
    const double tolerance = 1e-5 * (1 + best.cost) * std::sqrt(double(points.size()));
    if (weight <= 0.5) {
      EXPECT_NEAR(cost, best.cost, tolerance) << label;
    } else {
      EXPECT_GE(cost, best.cost - tolerance) << label;
    }
  }
  EXPECT_GT(reached, trials / 3) << "too few trials reach their goal to mean much";
}

}  // namespace

// Replaced to count the planner's blocks; the array delete beside it frees what it gives.
void* operator new[](size_t bytes) {
  ++g_array_news;
  if (void* block = std::malloc(bytes ? bytes : 1)) return block;
  throw std::bad_alloc();
}
void operator delete[](void* block) noexcept { std::free(block); }
void operator delete[](void* block, size_t) noexcept { std::free(block); }
