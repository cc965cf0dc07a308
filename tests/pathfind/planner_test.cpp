// Tests of the A* planner: fixed cases with known answers, its failures, its lifecycle, and
// random grids held against an independent Dijkstra (reference_search.h).
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "pathfind/planner.h"
#include "reference_search.h"

namespace {

struct Grid {
  int32_t width;
  int32_t height;
  std::vector<double> cells;
  Grid(int32_t w, int32_t h, double fill = 1) : width(w), height(h), cells(size_t(w) * size_t(h), fill) {}
  double& at(int32_t x, int32_t y) { return cells[size_t(x) + size_t(y) * size_t(width)]; }
};

PathRequest request_for(const Grid& g, int32_t sx, int32_t sy, int32_t gx, int32_t gy, float weight = 0.5f) {
  PathRequest r{};
  r.start_x = sx;
  r.start_y = sy;
  r.goal_x = gx;
  r.goal_y = gy;
  r.use_diagonal_cost = 1;
  r.hash_bits = 8;
  r.weight = weight;
  r.width = g.width;
  r.height = g.height;
  r.cells = g.cells.data();
  return r;
}

struct Cell {
  int32_t x;
  int32_t y;
  bool operator==(const Cell&) const = default;
};

std::vector<Cell> path_cells(const Planner& p) {
  std::vector<Cell> out;
  for (const Node* n = p.path(); n; n = n->parent) out.insert(out.begin(), Cell{n->x, n->y});
  return out;
}

std::string describe(const std::vector<Cell>& cells) {
  std::string s;
  for (const Cell& c : cells) s += "(" + std::to_string(c.x) + "," + std::to_string(c.y) + ")";
  return s;
}

TEST(Planner, ThreeCellsOfEqualCost) {
  Grid g(3, 1);
  AStarPlanner p;
  ASSERT_EQ(p.setup(request_for(g, 0, 0, 2, 0)), 1);
  p.begin();
  EXPECT_EQ(p.state(), 0);
  EXPECT_EQ(p.search(), 1);
  EXPECT_EQ(p.state(), 1);
  EXPECT_EQ(p.path_length(), 3);
  EXPECT_EQ(p.path_cost(), 4.0f) << "each cell costs 1 / 1 + 1; the start is not counted";
  EXPECT_EQ(path_cells(p), (std::vector<Cell>{{0, 0}, {1, 0}, {2, 0}}));
}

TEST(Planner, SetupRefusesInvalidRequests) {
  Grid ones(4, 3);
  Grid none(4, 3, 0);
  none.at(1, 1) = -5;
  struct Case { const char* what; const Grid* grid; int32_t sx, sy, gx, gy; };
  const Case cases[] = {
      {"start equal to goal", &ones, 1, 1, 1, 1},
      {"goal at x = width", &ones, 0, 0, 4, 0},
      {"goal at y = height", &ones, 0, 0, 0, 3},
      {"negative start x", &ones, -1, 0, 2, 2},
      {"negative goal y", &ones, 0, 0, 2, -1},
      {"start past the grid", &ones, 9, 9, 0, 0},
      {"no positive cost", &none, 0, 0, 3, 2},
  };
  for (const Case& c : cases) {
    AStarPlanner p;
    EXPECT_EQ(p.setup(request_for(*c.grid, c.sx, c.sy, c.gx, c.gy)), 0) << c.what;
    EXPECT_EQ(p.grid(), nullptr) << c.what;
    p.begin();
    EXPECT_EQ(p.search(), 1) << c.what << ": searching anyway finds nothing";
    EXPECT_EQ(p.path(), nullptr) << c.what;
  }
  AStarPlanner p;
  PathRequest r = request_for(ones, 0, 0, 3, 2);
  r.node_pool_size = -1;
  EXPECT_EQ(p.setup(r), 0) << "negative pool size";
  r = request_for(ones, 0, 0, 3, 2);
  r.cells = nullptr;
  EXPECT_EQ(p.setup(r), 0) << "no cells";
  Grid empty(0, 0);
  EXPECT_EQ(p.setup(request_for(empty, 0, 0, 0, 0)), 0) << "empty grid";
}

TEST(Planner, NormalisesCostsIntoOneToTwo) {
  Grid g(6, 1);
  g.cells = {4, 2, 0, -3, 1e-50, std::numeric_limits<double>::quiet_NaN()};
  AStarPlanner p;
  ASSERT_EQ(p.setup(request_for(g, 0, 0, 1, 0)), 1);
  const float expected[] = {2.0f, 1.5f, -1, -1, -1, -1};
  for (int i = 0; i < 6; ++i) EXPECT_EQ(p.grid()[i], expected[i]) << "cell " << i << " of cost " << g.cells[i];

  Grid huge(2, 1);
  huge.cells = {1e300, 1e300};
  ASSERT_EQ(p.setup(request_for(huge, 0, 0, 1, 0)), 1);
  EXPECT_EQ(p.grid()[0], 2.0f) << "a cost beyond float range saturates";
}

TEST(Planner, WallEndsTheSearchWithEveryReachableCellClosed) {
  Grid g(7, 5);
  for (int32_t y = 0; y < 5; ++y) g.at(4, y) = 0;
  AStarPlanner p;
  ASSERT_EQ(p.setup(request_for(g, 0, 2, 6, 2)), 1);
  p.begin();
  EXPECT_EQ(p.search(), 1);
  EXPECT_EQ(p.path(), nullptr);
  EXPECT_EQ(p.path_length(), 0);
  EXPECT_EQ(p.path_cost(), -1.0f);
  EXPECT_EQ(p.closed_count(), 4 * 5);
  EXPECT_EQ(p.open_count(), 0);
  p.reset();
  EXPECT_EQ(p.pool().handed_out(), 0);
}

TEST(Planner, GoalOnABlockedCellIsUnreachableAndABlockedStartStillLeaves) {
  Grid g(4, 4);
  g.at(3, 3) = 0;
  AStarPlanner p;
  ASSERT_EQ(p.setup(request_for(g, 0, 0, 3, 3)), 1);
  p.begin();
  p.search();
  EXPECT_EQ(p.path(), nullptr);

  g.at(3, 3) = 1;
  g.at(0, 0) = -1;
  ASSERT_EQ(p.setup(request_for(g, 0, 0, 3, 3)), 1);
  p.begin();
  p.search();
  EXPECT_EQ(p.path_length(), 7);
  EXPECT_EQ(p.path_cost(), 12.0f);
}

TEST(Planner, DiagonalStepCosts) {
  Grid g(2, 2);
  struct Case { uint8_t allow; uint8_t cost; int32_t length; float path_cost; };
  for (Case c : {Case{1, 0, 2, 2.0f}, Case{1, 1, 2, 2.0f * PATH_DIAGONAL_FACTOR}, Case{0, 1, 3, 4.0f}}) {
    AStarPlanner p;
    PathRequest r = request_for(g, 0, 0, 1, 1);
    r.allow_diagonals = c.allow;
    r.use_diagonal_cost = c.cost;
    ASSERT_EQ(p.setup(r), 1);
    p.begin();
    p.search();
    EXPECT_EQ(p.path_length(), c.length) << "allow " << int(c.allow) << " cost " << int(c.cost);
    EXPECT_EQ(p.path_cost(), c.path_cost) << "allow " << int(c.allow) << " cost " << int(c.cost);
  }
  EXPECT_EQ(std::bit_cast<uint32_t>(PATH_DIAGONAL_FACTOR), 0x3FB504F4u);
  EXPECT_EQ(PATH_DIAGONAL_FACTOR, std::nextafter(float(std::sqrt(2.0)), 2.0f));
}

// From the centre of a 3 x 3 grid all four neighbours tie. They are opened above, right,
// left, below; the one opened first is expanded first and so becomes the corner's parent.
TEST(Planner, EqualPrioritiesAreExpandedOldestFirst) {
  Grid g(3, 3);
  struct Case { Cell corner; Cell via; };
  for (Case c : {Case{{0, 0}, {1, 0}}, Case{{2, 0}, {1, 0}}, Case{{2, 2}, {2, 1}}, Case{{0, 2}, {0, 1}}}) {
    AStarPlanner p;
    ASSERT_EQ(p.setup(request_for(g, 1, 1, c.corner.x, c.corner.y, 0.0f)), 1);
    p.begin();
    p.search();
    EXPECT_EQ(path_cells(p), (std::vector<Cell>{{1, 1}, c.via, c.corner})) << describe(path_cells(p));
  }
}

TEST(Planner, WeightIsClampedToZeroToOne) {
  Grid g(3, 3);
  struct Case { float asked; float used; };
  for (Case c : {Case{-0.5f, 0.0f}, Case{3.0f, 1.0f}, Case{0.25f, 0.25f},
                 Case{std::numeric_limits<float>::quiet_NaN(), 0.0f}}) {
    AStarPlanner p;
    ASSERT_EQ(p.setup(request_for(g, 0, 0, 2, 2, c.asked)), 1);
    EXPECT_EQ(p.request().weight, c.used) << "asked " << c.asked;
  }
}

TEST(Planner, ResetReturnsEveryNodeAndAllowsASecondRun) {
  Grid g(20, 20);
  for (int32_t y = 0; y < 15; ++y) g.at(10, y) = 0;
  AStarPlanner p;
  ASSERT_EQ(p.setup(request_for(g, 0, 0, 19, 0, 0.9f)), 1);
  p.begin();
  p.search();
  const std::vector<Cell> first = path_cells(p);
  const float cost = p.path_cost();
  ASSERT_FALSE(first.empty());
  EXPECT_GT(p.open_count(), 0);
  EXPECT_EQ(p.pool().handed_out(), p.open_count() + p.closed_count());
  p.reset();
  EXPECT_EQ(p.pool().handed_out(), 0);
  EXPECT_EQ(p.path(), nullptr);
  EXPECT_EQ(p.open_count(), 0);
  EXPECT_EQ(p.closed_count(), 0);
  p.begin();
  p.search();
  EXPECT_EQ(path_cells(p), first);
  EXPECT_EQ(p.path_cost(), cost);
}

// Setting up again while the last search's nodes are still listed must not leave the lists
// pointing into the pool that set-up rebuilds.
TEST(Planner, SetupAfterASearchWithoutReset) {
  Grid a(30, 30);
  Grid b(5, 5, 2);
  AStarPlanner p;
  ASSERT_EQ(p.setup(request_for(a, 0, 0, 29, 29)), 1);
  p.begin();
  p.search();
  ASSERT_NE(p.path(), nullptr);
  ASSERT_EQ(p.setup(request_for(b, 0, 0, 4, 0)), 1);
  EXPECT_EQ(p.open_count(), 0);
  EXPECT_EQ(p.closed_count(), 0);
  EXPECT_EQ(p.pool().node_count(), 25);
  p.begin();
  p.search();
  EXPECT_EQ(p.path_length(), 5);
  EXPECT_EQ(p.path_cost(), 8.0f);
  ASSERT_EQ(p.setup(request_for(a, 0, 0, 29, 0)), 1);
  p.free_grid();
  EXPECT_EQ(p.grid(), nullptr);
  EXPECT_EQ(p.request().width, 0);
}

// Set up again and again for a second grid, a planner keeps the blocks that hold it; one over
// four times what the second needs goes at the run's last set-up, and then the planner holds
// just what a planner that saw only the second grid holds. A block too small grows at once.
// The open list alone can be far too large (a small capacity on the same grid): it goes, the
// grid stays.
TEST(Planner, SetupAgainHoldsMemoryInProportionToTheGrid) {
  struct Case { int32_t first_side; int32_t second_side; int32_t second_capacity; bool kept; };
  for (Case c : {Case{400, 10, 0, false}, Case{400, 150, 0, false}, Case{100, 50, 0, true}, Case{100, 60, 0, true},
                 Case{10, 100, 0, false}, Case{400, 400, 100, false}}) {
    const std::string label = std::to_string(c.first_side) + " then " + std::to_string(c.second_side) + " capacity " +
                              std::to_string(c.second_capacity);
    Grid first(c.first_side, c.first_side);
    Grid second(c.second_side, c.second_side);
    const int32_t far = c.second_side - 1;
    PathRequest second_request = request_for(second, 0, 0, far, far, 1.0f);
    second_request.open_list_capacity = c.second_capacity;
    AStarPlanner p;
    ASSERT_EQ(p.setup(request_for(first, 0, 0, c.first_side - 1, c.first_side - 1, 1.0f)), 1) << label;
    p.begin();
    p.search();
    const int64_t held_first = p.held_bytes();

    AStarPlanner fresh;
    ASSERT_EQ(fresh.setup(second_request), 1) << label;
    fresh.begin();
    fresh.search();
    const bool grows = c.second_side > c.first_side;
    for (int32_t i = 1; i <= BlockRoom::OVERSIZED_RUN; ++i) {
      const std::string at = label + ", set-up " + std::to_string(i) + " of the second";
      ASSERT_EQ(p.setup(second_request), 1) << at;
      p.begin();
      p.search();
      const bool fresh_size = grows || (!c.kept && i == BlockRoom::OVERSIZED_RUN);
      ASSERT_EQ(p.held_bytes(), fresh_size ? fresh.held_bytes() : held_first) << at << " (first grid held " << held_first << ")";
      ASSERT_EQ(path_cells(p), path_cells(fresh)) << at;
    }
  }
}

// A search that needs the large grid's blocks starts the run of small ones anew: two runs one
// short of the rule's, with a large search between them, give nothing back.
TEST(Planner, ALargeSearchStartsTheRunOfSmallOnesAnew) {
  Grid large(400, 400);
  Grid small(10, 10);
  AStarPlanner p;
  ASSERT_EQ(p.setup(request_for(large, 0, 0, 399, 399, 1.0f)), 1);
  const int64_t held_large = p.held_bytes();
  for (int32_t run = 1; run <= 2; ++run) {
    for (int32_t i = 0; i < BlockRoom::OVERSIZED_RUN - 1; ++i) {
      ASSERT_EQ(p.setup(request_for(small, 0, 0, 9, 9, 1.0f)), 1);
      p.begin();
      p.search();
      ASSERT_EQ(p.path_length(), 19);
      ASSERT_EQ(p.held_bytes(), held_large) << "run " << run << ", after " << i + 1 << " small searches";
    }
    ASSERT_EQ(p.setup(request_for(large, 0, 0, 399, 399, 1.0f)), 1);
    p.begin();
    p.search();
    ASSERT_EQ(p.path_length(), 799);
    ASSERT_EQ(p.held_bytes(), held_large) << "after run " << run;
  }
}

TEST(Planner, SmallPoolOrOpenListStopsTheSearchShort) {
  Grid g(40, 40);
  struct Case { const char* what; int32_t pool; int32_t open; };
  for (Case c : {Case{"pool of 1", 1, 0}, Case{"pool of 30", 30, 0}, Case{"open list of 1", 0, 1},
                 Case{"open list of 3", 0, 3}}) {
    AStarPlanner p;
    PathRequest r = request_for(g, 0, 0, 39, 39, 0.0f);
    r.node_pool_size = c.pool;
    r.open_list_capacity = c.open;
    ASSERT_EQ(p.setup(r), 1) << c.what;
    p.begin();
    EXPECT_EQ(p.search(), 0) << c.what;
    EXPECT_EQ(p.path(), nullptr) << c.what;
    EXPECT_EQ(p.state(), 1) << c.what;
    EXPECT_EQ(p.pool().handed_out(), p.open_count() + p.closed_count()) << c.what;
    p.reset();
    EXPECT_EQ(p.pool().handed_out(), 0) << c.what;
  }
  // Room enough for a short trip.
  AStarPlanner p;
  PathRequest r = request_for(g, 0, 0, 3, 0, 1.0f);
  r.node_pool_size = 12;
  r.open_list_capacity = 4;
  ASSERT_EQ(p.setup(r), 1);
  p.begin();
  EXPECT_EQ(p.search(), 1);
  EXPECT_EQ(p.path_length(), 4);
}

// ---- Random grids against the reference ----

struct Trial {
  Grid grid;
  int32_t sx, sy, gx, gy;
  float weight;
  bool diagonals;
  bool diagonal_cost;
};

// The estimate is |dx| + |dy| scaled by weight / (1 - weight) against the cost so far; a path
// is optimal while that never overestimates. Every step costs more than 1 (more than
// PATH_DIAGONAL_FACTOR for a costed diagonal) and lowers the estimate by at most 1, or 2 on a
// diagonal.
bool optimal(float weight, bool diagonals, bool diagonal_cost) {
  if (!diagonals) return weight <= 0.5f;
  if (diagonal_cost) return weight <= 0.41f;
  return weight <= 0.33f;
}

Trial random_trial(std::mt19937& rng, int32_t width, int32_t height) {
  std::uniform_real_distribution<double> unit(0, 1);
  Trial t{Grid(width, height), 0, 0, 0, 0, 0, false, false};
  const double densities[] = {0, 0.05, 0.1, 0.2, 0.25, 0.3, 0.4, 0.5, 0.7, 0.9, 1};
  const double density = densities[rng() % 11];
  const int cost_kind = int(rng() % 3);
  for (double& c : t.grid.cells) {
    if (unit(rng) < density) {
      c = rng() % 2 ? 0 : -unit(rng) * 10;
    } else if (cost_kind == 0) {
      c = 1;
    } else if (cost_kind == 1) {
      c = 1 + rng() % 9;
    } else {
      c = 0.001 + unit(rng) * 1000;
    }
  }
  const auto coordinate = [&](int32_t size) {
    // Mostly inside; now and then one step outside either edge.
    const uint32_t r = rng() % 40;
    if (r == 0) return int32_t(-1);
    if (r == 1) return size;
    return int32_t(rng() % uint32_t(size));
  };
  t.sx = coordinate(width);
  t.sy = coordinate(height);
  if (rng() % 25 == 0) {
    t.gx = t.sx;
    t.gy = t.sy;
  } else {
    t.gx = coordinate(width);
    t.gy = coordinate(height);
  }
  const float weights[] = {0.0f, 0.25f, 0.33f, 0.4f, 0.5f, 0.75f, 1.0f, float(unit(rng))};
  t.weight = weights[rng() % 8];
  t.diagonals = rng() % 3 == 0;
  t.diagonal_cost = rng() % 2 == 0;
  return t;
}

// Checks one trial; returns whether the goal was reached.
bool check_trial(const Trial& t, const std::string& label) {
  const Grid& g = t.grid;
  PathRequest r = request_for(g, t.sx, t.sy, t.gx, t.gy, t.weight);
  r.allow_diagonals = t.diagonals;
  r.use_diagonal_cost = t.diagonal_cost;
  AStarPlanner p;
  const std::vector<float> costs = reference_costs(g.cells.data(), g.width, g.height);
  const bool inside = t.sx >= 0 && t.sx < g.width && t.sy >= 0 && t.sy < g.height && t.gx >= 0 &&
                      t.gx < g.width && t.gy >= 0 && t.gy < g.height;
  const bool valid = inside && (t.sx != t.gx || t.sy != t.gy) && !costs.empty();
  EXPECT_EQ(p.setup(r), int(valid)) << label;
  if (!valid) return false;

  p.begin();
  EXPECT_EQ(p.search(), 1) << label;
  const ReferenceResult best =
      reference_search(costs, g.width, g.height, t.sx, t.sy, t.gx, t.gy, t.diagonals, t.diagonal_cost, 0);
  EXPECT_EQ(p.path() != nullptr, best.reached) << label;
  if (!p.path() || !best.reached) return false;

  const std::vector<Cell> cells = path_cells(p);
  EXPECT_EQ(cells.front(), (Cell{t.sx, t.sy})) << label;
  EXPECT_EQ(cells.back(), (Cell{t.gx, t.gy})) << label;
  EXPECT_EQ(int32_t(cells.size()), p.path_length()) << label;
  // Sum the steps the way the rules cost them, in float as the planner stores g.
  float sum = 0;
  for (size_t i = 1; i < cells.size(); ++i) {
    const int32_t dx = std::abs(cells[i].x - cells[i - 1].x);
    const int32_t dy = std::abs(cells[i].y - cells[i - 1].y);
    const bool diagonal = dx == 1 && dy == 1;
    const bool legal = (dx + dy == 1 || (diagonal && t.diagonals)) && cells[i].x >= 0 && cells[i].x < g.width &&
                       cells[i].y >= 0 && cells[i].y < g.height;
    EXPECT_TRUE(legal) << label << ": step " << i << " of " << describe(cells);
    if (!legal) return true;
    const float c = costs[size_t(cells[i].x) + size_t(cells[i].y) * size_t(g.width)];
    EXPECT_GT(c, 0) << label << ": step " << i << " enters a blocked cell";
    sum = sum + c * (diagonal && t.diagonal_cost ? REFERENCE_DIAGONAL_FACTOR : 1.0f);
  }
  const double tolerance = 1e-5 * (1 + best.cost) * std::sqrt(double(cells.size()));
  if (optimal(t.weight, t.diagonals, t.diagonal_cost)) {
    EXPECT_NEAR(p.path_cost(), best.cost, tolerance) << label;
  } else {
    EXPECT_GE(sum, best.cost - tolerance) << label;
  }
  EXPECT_NEAR(p.path_cost(), sum, tolerance) << label << ": reported cost against the steps' sum";
  p.reset();
  EXPECT_EQ(p.pool().handed_out(), 0) << label;
  return true;
}

std::string label_of(int i, const Trial& t) {
  return "trial " + std::to_string(i) + ": " + std::to_string(t.grid.width) + "x" + std::to_string(t.grid.height) +
         " (" + std::to_string(t.sx) + "," + std::to_string(t.sy) + ")->(" + std::to_string(t.gx) + "," +
         std::to_string(t.gy) + ") weight " + std::to_string(t.weight) + (t.diagonals ? " diagonals" : "") +
         (t.diagonals && t.diagonal_cost ? " costed" : "");
}

TEST(PlannerRandom, SmallGridsMatchDijkstraWhereTheWeightAllows) {
  std::mt19937 rng(8101);
  int reached = 0;
  const int trials = 400;
  for (int i = 0; i < trials; ++i) {
    const int32_t width = 1 + int32_t(rng() % (i % 4 == 0 ? 6 : 48));
    const int32_t height = 1 + int32_t(rng() % (i % 4 == 1 ? 6 : 48));
    const Trial t = random_trial(rng, width, height);
    reached += check_trial(t, label_of(i, t));
    if (HasFailure()) return;
  }
  EXPECT_GT(reached, trials / 4) << "too few trials reach their goal to mean much";
}

// Long searches on large grids: a sixth of the cells blocked, costs 1 to 9. The planner's
// open list and closed chains make a search cost about the square of its area, so the grids
// that must match Dijkstra keep start and goal within a few dozen cells.
TEST(PlannerRandom, LargeGrids) {
  std::mt19937 rng(8102);
  struct Case { int32_t width, height, sx, sy, gx, gy; float weight; bool diagonals; };
  const Case cases[] = {
      {512, 512, 0, 0, 511, 511, 1.0f, false},   {512, 512, 10, 500, 500, 10, 0.9f, true},
      {512, 512, 150, 150, 260, 300, 0.5f, false}, {512, 512, 300, 40, 260, 10, 0.0f, true},
      {512, 7, 0, 3, 511, 3, 0.5f, false},        {1, 512, 0, 0, 0, 511, 0.0f, false},
      {300, 200, 150, 100, 110, 70, 0.4f, true},
  };
  int i = 0;
  for (const Case& c : cases) {
    Trial t{Grid(c.width, c.height), c.sx, c.sy, c.gx, c.gy, c.weight, c.diagonals, true};
    const int32_t walls = c.width > 1 && c.height > 1 ? 6 : 1000000;
    for (double& cell : t.grid.cells) cell = rng() % walls == 0 ? 0 : 1 + rng() % 9;
    t.grid.at(c.sx, c.sy) = 1;
    t.grid.at(c.gx, c.gy) = 1;
    EXPECT_TRUE(check_trial(t, label_of(i++, t))) << label_of(i, t) << ": expected a reachable goal";
  }
}

// Weight 1 ranks by the estimate alone; on a grid of mixed costs whose goal is walled in,
// reopened nodes improve each other in cascades (unbounded, this grid takes minutes).
TEST(PlannerRandom, ReopeningStaysBoundedWhenTheEstimateOverrates) {
  std::mt19937 rng(8102);
  {
    Trial t{Grid(256, 256), 0, 0, 255, 255, 1.0f, false, true};
    for (double& cell : t.grid.cells) cell = rng() % 4 == 0 ? 0 : 1 + rng() % 9;
    t.grid.at(0, 0) = 1;
    t.grid.at(255, 255) = 1;
    t.grid.at(254, 255) = 0;
    t.grid.at(255, 254) = 0;
    EXPECT_FALSE(check_trial(t, label_of(0, t)));
  }
}

}  // namespace
