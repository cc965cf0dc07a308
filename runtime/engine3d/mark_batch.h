// The points and lines of a batch of debug marks sorted into runs of one kind
// and size, each run one draw. A mark joins the earliest run of its kind and
// size that comes after every run holding an earlier mark whose pixels it may
// share, so every pixel is drawn by the same marks in the same order as one by
// one. Which pixels a mark may reach is a box on the window, in cells of a
// grid, from where the transform puts its points, widened by half its size and
// the smoothing's fringe; a mark whose box cannot be told (a point behind the
// eye) or is large counts as sharing pixels with every mark. No OpenGL here.
#pragma once

#include <cstdint>
#include <vector>

class MarkBatch {
 public:
  struct Vertex {
    float position[3];
    float rgba[4];
  };
  struct Run {
    uint32_t kind;  // GL_POINTS or GL_LINES
    float size;
    int32_t first, count;  // of the sorted vertices
  };

  // Marks from here on are placed by clip = projection x modelview and the
  // viewport (x, y, w, h), and may move past marks whose pixels they cannot
  // share; without it each mark keeps its place.
  void place_by(const float projection[16], const float modelview[16], const int32_t viewport[4]);
  // Count is 1 for a point, 2 for a line.
  void add(uint32_t kind, float size, const float* const* points, int32_t count, const float rgba[4]);
  bool empty() const { return marks.empty(); }
  // The vertices in run order, and the runs; then the batch is empty again,
  // each mark in its place.
  void sort(std::vector<Vertex>& sorted, std::vector<Run>& runs);

 private:
  struct Mark {
    int32_t run, first, count;
  };
  struct SizeRuns {
    uint32_t kind;
    float size;
    std::vector<int32_t> runs;  // ascending
  };
  int32_t run_at_or_after(uint32_t kind, float size, int32_t least);
  // The grid cells of the mark's box, false when it may reach any pixel.
  bool cells_of(const float* const* points, int32_t count, float size, int32_t cells[4]) const;

  std::vector<Vertex> vertices;
  std::vector<Mark> marks;
  std::vector<SizeRuns> size_runs;
  std::vector<Run> run_list;
  bool placed = false;
  float clip[16] = {};
  float view_w = 0, view_h = 0;
  int32_t cell = 1, columns = 0, rows = 0;
  std::vector<int32_t> last_run;  // per cell, the latest run over it plus 1
  int32_t least_run = 0;          // the run of the latest mark that reaches any pixel
};
