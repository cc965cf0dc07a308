// Path queries per second of the path command on 512 x 512 grids (open, a quarter of the
// cells blocked at random, a maze), against a plain Dijkstra and a textbook binary-heap A*
// (tests/pathfind/reference_search.h) run on the same queries in the same process. Every
// query starts from the language's number grid, so each method pays for its own cost
// normalisation and set-up. Weight 0.5 is the path command's g + h ranking. Prints each
// method's queries per second and node expansions per query, then the ratios.
// Then grids that alternate: a large and a small grid searched in turn through the command's
// one planner, against the same searches by two planners that each keep one size, timed in
// turns. Prints the time per pair of each and their ratio.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <map>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "../tests/best_in_turns.h"
#include "../tests/pathfind/reference_search.h"
#include "core/rt_array.h"
#include "pathfind/path_command.h"

namespace {

constexpr int32_t SIZE = 512;
constexpr int QUERIES = 4;
constexpr double WEIGHT = 0.5;

struct Query {
  int32_t sx, sy, gx, gy;
};

struct Scene {
  std::string name;
  RtArray grid{};
  std::vector<Query> queries;
  const double* cells() const { return static_cast<const double*>(grid.data); }
  double& at(int32_t x, int32_t y) { return arr_double_at2(grid, x, y); }
};

// Corridors one cell wide between walls, carved by a depth-first walk over the odd cells.
void carve_maze(Scene& s, std::mt19937& rng) {
  for (int32_t y = 0; y < SIZE; ++y) {
    for (int32_t x = 0; x < SIZE; ++x) s.at(x, y) = 0;
  }
  std::vector<std::pair<int32_t, int32_t>> stack{{1, 1}};
  s.at(1, 1) = 1;
  while (!stack.empty()) {
    const auto [x, y] = stack.back();
    std::pair<int32_t, int32_t> options[4];
    int n = 0;
    for (auto [dx, dy] : {std::pair{2, 0}, std::pair{-2, 0}, std::pair{0, 2}, std::pair{0, -2}}) {
      const int32_t nx = x + dx;
      const int32_t ny = y + dy;
      if (nx > 0 && nx < SIZE - 1 && ny > 0 && ny < SIZE - 1 && s.at(nx, ny) == 0) options[n++] = {nx, ny};
    }
    if (n == 0) {
      stack.pop_back();
      continue;
    }
    const auto [nx, ny] = options[rng() % n];
    s.at((x + nx) / 2, (y + ny) / 2) = 1;
    s.at(nx, ny) = 1;
    stack.push_back({nx, ny});
  }
}

// Start and goal on open cells that the Dijkstra reaches from each other.
void pick_queries(Scene& s, std::mt19937& rng) {
  const std::vector<float> costs = reference_costs(s.cells(), SIZE, SIZE);
  while (int(s.queries.size()) < QUERIES) {
    const Query q{int32_t(rng() % SIZE), int32_t(rng() % SIZE), int32_t(rng() % SIZE), int32_t(rng() % SIZE)};
    if (s.at(q.sx, q.sy) <= 0 || s.at(q.gx, q.gy) <= 0 || (q.sx == q.gx && q.sy == q.gy)) continue;
    if (!reference_search(costs, SIZE, SIZE, q.sx, q.sy, q.gx, q.gy, false, false, 0).reached) continue;
    s.queries.push_back(q);
  }
}

std::vector<Scene>& scenes() {
  static std::vector<Scene> all = [] {
    std::vector<Scene> out(3);
    std::mt19937 rng(512);
    out[0].name = "open";
    out[1].name = "random 25%";
    out[2].name = "maze";
    for (Scene& s : out) arr_dim_double(s.grid, SIZE, SIZE, 0, 0);
    for (int32_t y = 0; y < SIZE; ++y) {
      for (int32_t x = 0; x < SIZE; ++x) {
        out[0].at(x, y) = 1;
        out[1].at(x, y) = rng() % 4 == 0 ? 0 : 1 + rng() % 9;
      }
    }
    carve_maze(out[2], rng);
    for (Scene& s : out) pick_queries(s, rng);
    return out;
  }();
  return all;
}

enum Method { COMMAND, DIJKSTRA, ASTAR };
const char* const METHOD_NAMES[] = {"path command", "Dijkstra", "binary-heap A*"};

struct Measure {
  double queries_per_second = 0;
  double expansions_per_query = 0;
};
std::map<std::pair<int, int>, Measure> g_results;

// One query by the given method; returns its node expansions (for the planner: the cells in
// its closed table when it stops, which is what it expanded).
int64_t run_query(Method method, Scene& s, const Query& q, RtArray& path) {
  if (method == COMMAND) {
    benchmark::DoNotOptimize(path_find_cmd(s.grid, path, WEIGHT, q.sx, q.sy, q.gx, q.gy));
    return 0;
  }
  const std::vector<float> costs = reference_costs(s.cells(), SIZE, SIZE);
  const ReferenceResult r =
      reference_search(costs, SIZE, SIZE, q.sx, q.sy, q.gx, q.gy, false, false, method == ASTAR ? 1.0 : 0.0);
  benchmark::DoNotOptimize(r.cost);
  return r.expansions;
}

int64_t planner_expansions(Scene& s, const Query& q) {
  AStarPlanner planner;
  planner.setup(path_request_for(s.cells(), SIZE, SIZE, WEIGHT, q.sx, q.sy, q.gx, q.gy));
  planner.begin();
  planner.search();
  return planner.closed_count();
}

void bm_queries(benchmark::State& state, int scene, Method method) {
  Scene& s = scenes()[scene];
  RtArray path{};
  int64_t queries = 0;
  int64_t expansions = 0;
  double seconds = 0;
  for (auto _ : state) {
    const auto t0 = std::chrono::steady_clock::now();
    for (const Query& q : s.queries) expansions += run_query(method, s, q, path);
    seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    queries += int64_t(s.queries.size());
  }
  if (method == COMMAND) {
    expansions = 0;
    for (const Query& q : s.queries) expansions += planner_expansions(s, q);
    expansions *= queries / int64_t(s.queries.size());
  }
  arr_release(path);
  state.SetItemsProcessed(queries);
  state.counters["expansions/query"] = double(expansions) / double(queries);
  g_results[{scene, method}] = {double(queries) / seconds, double(expansions) / double(queries)};
}

void register_all() {
  for (int scene = 0; scene < 3; ++scene) {
    for (Method m : {COMMAND, DIJKSTRA, ASTAR}) {
      const std::string name = scenes()[scene].name + "/" + METHOD_NAMES[m];
      benchmark::RegisterBenchmark(name.c_str(), bm_queries, scene, m)->Iterations(10)->Unit(
          benchmark::kMillisecond);
    }
  }
}

void print_ratios() {
  std::printf("\n512 x 512, %d queries per grid, weight %.1f\n", QUERIES, WEIGHT);
  std::printf("%-12s %-16s %14s %18s %14s %14s\n", "grid", "method", "queries/s", "expansions/query", "vs Dijkstra",
              "vs A*");
  for (int scene = 0; scene < 3; ++scene) {
    const auto dijkstra = g_results.find({scene, DIJKSTRA});
    const auto astar = g_results.find({scene, ASTAR});
    for (int m : {COMMAND, DIJKSTRA, ASTAR}) {
      const auto r = g_results.find({scene, m});
      if (r == g_results.end() || dijkstra == g_results.end() || astar == g_results.end()) continue;
      std::printf("%-12s %-16s %14.2f %18.0f %13.4fx %13.4fx\n", scenes()[scene].name.c_str(), METHOD_NAMES[m],
                  r->second.queries_per_second, r->second.expansions_per_query,
                  r->second.queries_per_second / dijkstra->second.queries_per_second,
                  r->second.queries_per_second / astar->second.queries_per_second);
    }
  }
}

// A large grid and a small one, as a world map and a local map searched each frame. Costs
// 1..9 without walls, so every query has a path; the small query runs corner to corner, the
// large one too or only a few cells.
struct Alternation {
  int32_t large;
  int32_t small;
  bool short_large_path;
};
constexpr Alternation ALTERNATIONS[] = {{256, 32, false}, {512, 64, false}, {1000, 10, true}};
// Each turn times one pair by each method: short turns let a change in the machine's load
// fall on both alike.
constexpr int ALTERNATION_TURNS = 25;

struct AlternationGrid {
  RtArray grid{};
  Query query{};
  AlternationGrid(int32_t side, bool short_path, std::mt19937& rng) {
    arr_dim_double(grid, side, side, 0, 0);
    for (int32_t y = 0; y < side; ++y) {
      for (int32_t x = 0; x < side; ++x) arr_double_at2(grid, x, y) = 1 + rng() % 9;
    }
    const int32_t c = side / 2;
    query = short_path ? Query{c, c, c + 5, c + 3} : Query{0, 0, side - 1, side - 1};
  }
  AlternationGrid(const AlternationGrid&) = delete;
  AlternationGrid& operator=(const AlternationGrid&) = delete;
  ~AlternationGrid() { arr_release(grid); }
  // Through the command's shared planner when planner is null.
  void find(AStarPlanner* planner, RtArray& path) {
    const Query& q = query;
    benchmark::DoNotOptimize(planner ? path_find_with(*planner, grid, path, WEIGHT, q.sx, q.sy, q.gx, q.gy)
                                     : path_find_cmd(grid, path, WEIGHT, q.sx, q.sy, q.gx, q.gy));
  }
};

void run_alternations() {
  std::printf("\nGrids in turn, best pair of %d turns, weight %.1f\n", ALTERNATION_TURNS, WEIGHT);
  std::printf("%-26s %18s %18s %10s\n", "large / small", "command ms/pair", "kept ms/pair", "ratio");
  std::mt19937 rng(1000);
  for (const Alternation& a : ALTERNATIONS) {
    AlternationGrid large(a.large, a.short_large_path, rng);
    AlternationGrid small(a.small, false, rng);
    AStarPlanner kept_large;
    AStarPlanner kept_small;
    RtArray path{};
    const auto command_pair = [&] {
      large.find(nullptr, path);
      small.find(nullptr, path);
    };
    const auto kept_pair = [&] {
      large.find(&kept_large, path);
      small.find(&kept_small, path);
    };
    const std::vector<double> best = best_seconds_in_turns(ALTERNATION_TURNS, {command_pair, kept_pair});
    arr_release(path);
    const std::string name = std::to_string(a.large) + "^2 / " + std::to_string(a.small) + "^2, " +
                             (a.short_large_path ? "short path" : "long path");
    std::printf("%-26s %18.4f %18.4f %9.3fx\n", name.c_str(), best[0] * 1e3, best[1] * 1e3, best[0] / best[1]);
  }
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  register_all();
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  print_ratios();
  run_alternations();
  for (Scene& s : scenes()) arr_release(s.grid);
  return 0;
}
