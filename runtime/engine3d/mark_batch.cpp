/*
 * Projects each mark onto a grid of window cells, chooses its run from the runs recorded in those
 * cells, and finally gathers the vertices run by run. place_by comes before the marks it is to
 * place, since it wipes the record of the cells. add gets the box from cells_of and the run from
 * run_at_or_after, then records that run in the cells, or in least_run when there is no box. sort
 * leaves the batch empty and unplaced, so the next batch needs place_by again.
 */
#include "engine3d/mark_batch.h"

#include <algorithm>
#include <cmath>

#include "engine3d/transforms.h"

namespace {

// Pixels a side of a cell at the least, doubled while the grid would hold
// more cells than this.
constexpr int32_t LEAST_CELL = 2;
constexpr int64_t MOST_GRID_CELLS = 1 << 20;
// Beyond half the size: the smoothing's fringe of a pixel, and a pixel for
// the driver's rounding of the window position.
constexpr float FRINGE = 3.0f;
// A mark over more cells than this counts as reaching any pixel.
constexpr int64_t MOST_CELLS = 4096;

}  // namespace

void MarkBatch::place_by(const float projection[16], const float modelview[16], const int32_t viewport[4]) {
  mat4_multiply(projection, modelview, clip);
  view_w = static_cast<float>(viewport[2]);
  view_h = static_cast<float>(viewport[3]);
  const int64_t w = std::max(0, viewport[2]), h = std::max(0, viewport[3]);
  // A 1920 x 1080 window needs 961 x 541 cells and stays at 2 pixels; 3840 x 2160 would need 1921
  // x 1081, over the limit, and goes to 4.
  cell = LEAST_CELL;
  while ((w / cell + 1) * (h / cell + 1) > MOST_GRID_CELLS) cell *= 2;
  columns = static_cast<int32_t>(w / cell + 1);
  rows = static_cast<int32_t>(h / cell + 1);
  // 0 means no run yet, which is why add stores the run plus 1.
  last_run.assign(static_cast<size_t>(columns) * rows, 0);
  placed = true;
}

bool MarkBatch::cells_of(const float* const* points, int32_t count, float size, int32_t cells[4]) const {
  if (!placed) return false;
  float low[2] = {INFINITY, INFINITY}, high[2] = {-INFINITY, -INFINITY};
  for (int32_t i = 0; i < count; ++i) {
    const float v[4] = {points[i][0], points[i][1], points[i][2], 1.0f};
    float c[4];
    mat4_transform(clip, v, c);
    // Written negated so that NaN fails too. One such point leaves the whole mark without a box.
    if (!(c[3] > 1e-6f)) return false;
    const float window[2] = {(c[0] / c[3] + 1) * 0.5f * view_w, (c[1] / c[3] + 1) * 0.5f * view_h};
    for (int k = 0; k < 2; ++k) {
      low[k] = std::min(low[k], window[k]);
      high[k] = std::max(high[k], window[k]);
    }
  }
  const float reach = size * 0.5f + FRINGE;
  const int32_t last[2] = {columns - 1, rows - 1};
  for (int k = 0; k < 2; ++k) {
    const float from = (low[k] - reach) / cell, to = (high[k] + reach) / cell;
    // Has to precede the casts below: converting NaN or a huge float to an integer is undefined.
    if (!(from > -1e6f && to < 1e6f)) return false;
    // Clamped to the grid: boxes that meet still meet.
    cells[k] = std::clamp(static_cast<int32_t>(std::floor(from)), 0, last[k]);
    cells[2 + k] = std::clamp(static_cast<int32_t>(std::floor(to)), 0, last[k]);
  }
  return int64_t{cells[2] - cells[0] + 1} * (cells[3] - cells[1] + 1) <= MOST_CELLS;
}

// Searches the runs of this exact kind and size for the first index not below least, and opens a
// new run if there is none. A new run has the highest index so far, which keeps each list
// ascending for the binary search.
int32_t MarkBatch::run_at_or_after(uint32_t kind, float size, int32_t least) {
  auto same = std::find_if(size_runs.begin(), size_runs.end(),
                           [&](const SizeRuns& s) { return s.kind == kind && s.size == size; });
  if (same == size_runs.end()) same = size_runs.insert(size_runs.end(), {kind, size, {}});
  const auto at = std::lower_bound(same->runs.begin(), same->runs.end(), least);
  if (at != same->runs.end()) return *at;
  const int32_t run = static_cast<int32_t>(run_list.size());
  run_list.push_back({kind, size, 0, 0});
  same->runs.push_back(run);
  return run;
}

void MarkBatch::add(uint32_t kind, float size, const float* const* points, int32_t count, const float rgba[4]) {
  int32_t cells[4];
  const bool boxed = cells_of(points, count, size, cells);
  int32_t least = least_run;
  // May join the last run but no earlier one, since vertices within a run keep the order they were
  // added in.
  if (!boxed) least = std::max(least, static_cast<int32_t>(run_list.size()) - 1);
  else
    for (int32_t y = cells[1]; y <= cells[3]; ++y)
      for (int32_t x = cells[0]; x <= cells[2]; ++x) least = std::max(least, last_run[y * columns + x] - 1);
  const int32_t run = run_at_or_after(kind, size, least);
  // The chosen run is never below least, so neither this value nor a cell's record can go down.
  if (!boxed) least_run = run;
  else
    for (int32_t y = cells[1]; y <= cells[3]; ++y)
      for (int32_t x = cells[0]; x <= cells[2]; ++x) last_run[y * columns + x] = run + 1;
  marks.push_back({run, static_cast<int32_t>(vertices.size()), count});
  run_list[run].count += count;
  for (int32_t i = 0; i < count; ++i) {
    Vertex v;
    std::copy(points[i], points[i] + 3, v.position);
    std::copy(rgba, rgba + 4, v.rgba);
    vertices.push_back(v);
  }
}

void MarkBatch::sort(std::vector<Vertex>& sorted, std::vector<Run>& runs) {
  int32_t first = 0;
  for (Run& r : run_list) {
    r.first = first;
    first += r.count;
  }
  sorted.resize(vertices.size());
  // A counting sort: runs of 2 and 4 vertices start at 0 and 2. Walking the marks in the order
  // they were added preserves that order inside each run.
  std::vector<int32_t> next(run_list.size());
  for (size_t r = 0; r < run_list.size(); ++r) next[r] = run_list[r].first;
  for (const Mark& m : marks) {
    std::copy(vertices.begin() + m.first, vertices.begin() + m.first + m.count, sorted.begin() + next[m.run]);
    next[m.run] += m.count;
  }
  // The caller's old list comes back in exchange and is emptied by the next line.
  runs.swap(run_list);
  run_list.clear();
  vertices.clear();
  marks.clear();
  size_runs.clear();
  placed = false;
  least_run = 0;
}
