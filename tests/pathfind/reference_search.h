// An independent grid search to hold the planner against: costs normalised the planner's
// way (each positive cell c becomes c / max + 1 as a float, 0 or less blocks), a binary-heap
// best-first search with lazy deletion, and an optional Manhattan estimate times a scale.
// Scale 0 is Dijkstra; scale 1 is textbook A* (admissible on 4-connected grids, as every
// step costs more than 1). Shared by the planner tests and the path-finding benchmark.
#pragma once

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <limits>
#include <queue>
#include <utility>
#include <vector>

struct ReferenceResult {
  bool reached = false;
  double cost = -1;        // sum of the step costs, the start's own cost not counted
  int64_t expansions = 0;  // nodes taken off the heap and expanded
};

// The planner's diagonal factor, spelled from its bits here so that a wrong constant there shows.
inline constexpr float REFERENCE_DIAGONAL_FACTOR = std::bit_cast<float>(0x3FB504F4u);

// Normalised costs; negative for blocked cells. Empty when no cell is positive.
inline std::vector<float> reference_costs(const double* cells, int32_t width, int32_t height) {
  const size_t n = size_t(width) * size_t(height);
  std::vector<float> costs(n, -1.0f);
  float maximum = 0;
  for (size_t i = 0; i < n; ++i) {
    if (cells[i] > 0 && float(cells[i]) > 0) {
      costs[i] = float(cells[i]);
      maximum = std::max(maximum, costs[i]);
    }
  }
  if (maximum == 0) return {};
  for (float& c : costs) {
    if (c > 0) c = c / maximum + 1.0f;
  }
  return costs;
}

inline ReferenceResult reference_search(const std::vector<float>& costs, int32_t width, int32_t height,
                                        int32_t sx, int32_t sy, int32_t gx, int32_t gy,
                                        bool diagonals, bool diagonal_cost, double heuristic_scale) {
  ReferenceResult result;
  const size_t n = size_t(width) * size_t(height);
  std::vector<double> best(n, std::numeric_limits<double>::infinity());
  std::vector<uint8_t> done(n, 0);
  using Entry = std::pair<double, int64_t>;  // (rank, cell)
  std::priority_queue<Entry, std::vector<Entry>, std::greater<Entry>> heap;
  const auto estimate = [&](int32_t x, int32_t y) {
    return heuristic_scale * double(std::abs(gx - x) + std::abs(gy - y));
  };
  const int64_t start = sx + int64_t(sy) * width;
  best[start] = 0;
  heap.push({estimate(sx, sy), start});
  const double diagonal = diagonal_cost ? double(REFERENCE_DIAGONAL_FACTOR) : 1.0;
  while (!heap.empty()) {
    const int64_t cell = heap.top().second;
    heap.pop();
    if (done[cell]) continue;
    done[cell] = 1;
    ++result.expansions;
    const int32_t x = int32_t(cell % width);
    const int32_t y = int32_t(cell / width);
    if (x == gx && y == gy) {
      result.reached = true;
      result.cost = best[cell];
      return result;
    }
    for (int32_t dy = -1; dy <= 1; ++dy) {
      for (int32_t dx = -1; dx <= 1; ++dx) {
        const bool is_diagonal = dx != 0 && dy != 0;
        if ((dx == 0 && dy == 0) || (is_diagonal && !diagonals)) continue;
        const int32_t nx = x + dx;
        const int32_t ny = y + dy;
        if (nx < 0 || nx >= width || ny < 0 || ny >= height) continue;
        const int64_t next = nx + int64_t(ny) * width;
        if (costs[next] < 0 || done[next]) continue;
        const double g = best[cell] + double(costs[next]) * (is_diagonal ? diagonal : 1.0);
        if (g < best[next]) {
          best[next] = g;
          heap.push({g + estimate(nx, ny), next});
        }
      }
    }
  }
  return result;
}
