// The three forms of the path command. The core runs on a number grid and writes an integer
// path; the other two convert through a temporary array. Every element access is the
// runtime's bounds-tested one; with the sizes computed here none can fail.
#include "pathfind/path_command.h"

#include "core/maths.h"

namespace {

// Every cell is at most one node, so the default pool and open list (0: width x height)
// cannot run out; 256 buckets keep the closed table small for the grids games use.
constexpr int32_t PATH_HASH_BITS = 8;

// One planner serves every call, so its memory outlives the query: it is kept for grids
// that fit it, grown for larger ones and given back only after a run of far smaller ones (a
// world map and a local map searched in turn keep their blocks), and each reset clears only
// what the last search touched.
AStarPlanner g_path_planner;

}  // namespace

const Planner& path_find_planner() { return g_path_planner; }

PathRequest path_request_for(const double* cells, int32_t width, int32_t height, double weight, int32_t start_x,
                             int32_t start_y, int32_t goal_x, int32_t goal_y) {
  PathRequest r{};
  r.start_x = start_x;
  r.start_y = start_y;
  r.goal_x = goal_x;
  r.goal_y = goal_y;
  r.use_diagonal_cost = 1;
  r.allow_diagonals = 0;
  r.node_pool_size = 0;
  r.open_list_capacity = 0;
  r.hash_bits = PATH_HASH_BITS;
  r.weight = static_cast<float>(math_max_double(math_min_double(weight, 1), 0));
  r.width = width;
  r.height = height;
  r.cells = cells;
  return r;
}

int32_t path_find_cmd(RtArray& grid, RtArray& path, double weight, int32_t start_x, int32_t start_y, int32_t goal_x,
                      int32_t goal_y) {
  return path_find_with(g_path_planner, grid, path, weight, start_x, start_y, goal_x, goal_y);
}

int32_t path_find_with(AStarPlanner& planner, RtArray& grid, RtArray& path, double weight, int32_t start_x,
                       int32_t start_y, int32_t goal_x, int32_t goal_y) {
  const PathRequest request = path_request_for(static_cast<const double*>(grid.data), grid.dim0, grid.dim1, weight,
                                               start_x, start_y, goal_x, goal_y);
  if (!planner.setup(request)) return 0;
  planner.begin();
  planner.search();
  const int32_t n = planner.path_length();
  if (n == 0) {
    planner.reset();
    arr_dim_int(path, 0, 0, 0, 0);
    return 0;
  }
  arr_dim_int(path, n, 2, 0, 0);
  int32_t row = n - 1;
  for (const Node* node = planner.path(); node; node = node->parent, --row) {
    arr_int_at4(path, row, 0, 0, 0) = node->x;
    arr_int_at4(path, row, 1, 0, 0) = node->y;
  }
  planner.reset();
  return path.dim0;
}

int32_t path_find_cmd_float(RtArray& grid, RtArray& path, double weight, int32_t start_x, int32_t start_y,
                            int32_t goal_x, int32_t goal_y) {
  RtArray points{};
  const int32_t n = path_find_cmd(grid, points, weight, start_x, start_y, goal_x, goal_y);
  arr_dim_double(path, points.dim0, 2, 0, 0);
  for (int32_t row = 0; row < points.dim0; ++row) {
    arr_double_at2(path, row, 0) = arr_int_at4(points, row, 0, 0, 0);
    arr_double_at2(path, row, 1) = arr_int_at4(points, row, 1, 0, 0);
  }
  arr_release(points);
  return n;
}

int32_t path_find_cmd_int_grid(RtArray& grid, RtArray& path, double weight, int32_t start_x, int32_t start_y,
                               int32_t goal_x, int32_t goal_y) {
  RtArray costs{};
  arr_dim_double(costs, grid.dim0, grid.dim1, 0, 0);
  for (int32_t j = 0; j < grid.dim1; ++j) {
    for (int32_t i = 0; i < grid.dim0; ++i) arr_double_at2(costs, i, j) = arr_int_at4(grid, i, j, 0, 0);
  }
  const int32_t n = path_find_cmd(costs, path, weight, start_x, start_y, goal_x, goal_y);
  arr_release(costs);
  return n;
}
