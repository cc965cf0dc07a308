// The path command: finds a path across a 2-D cost array of the language (element [x][y] is
// the cost of cell (x, y); 0 or less blocks it) and writes it as an n x 2 array of cell
// coordinates, start in row 0 and goal in row n-1. Moves are between edge-adjacent cells
// only. The calls share one AStarPlanner and run on the calling thread, one at a time.
// Relies on RtArray (dimensioning and bounds-tested access) and the maths min/max.
#pragma once

#include <cstdint>

#include "core/rt_array.h"
#include "pathfind/planner.h"

// The request the command makes of a grid of width x height numbers at cells (x + y * width);
// the weight is clamped to 0..1 (not-a-number becomes 1).
PathRequest path_request_for(const double* cells, int32_t width, int32_t height, double weight, int32_t start_x,
                             int32_t start_y, int32_t goal_x, int32_t goal_y);

// The planner the calls share; what it holds between calls is read through it.
const Planner& path_find_planner();

// Number grid, integer path. Returns the number of path points, or 0: with the path array
// untouched when the request is invalid (start or goal off the grid, start equal to goal, no
// positive cost), emptied when there is no path.
int32_t path_find_cmd(RtArray& grid, RtArray& path, double weight, int32_t start_x, int32_t start_y, int32_t goal_x,
                      int32_t goal_y);
// path_find_cmd on a planner of the caller's in place of the shared one.
int32_t path_find_with(AStarPlanner& planner, RtArray& grid, RtArray& path, double weight, int32_t start_x,
                       int32_t start_y, int32_t goal_x, int32_t goal_y);

// Number grid, number path; the path array becomes 0 x 2 when there is no path or the
// request is invalid.
int32_t path_find_cmd_float(RtArray& grid, RtArray& path, double weight, int32_t start_x, int32_t start_y,
                            int32_t goal_x, int32_t goal_y);

// Integer grid, integer path: as path_find_cmd on a number copy of the grid.
int32_t path_find_cmd_int_grid(RtArray& grid, RtArray& path, double weight, int32_t start_x, int32_t start_y,
                               int32_t goal_x, int32_t goal_y);
