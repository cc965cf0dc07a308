// Debug drawing in the 3D scene: points, lines, the coordinate axes, wire
// spheres and wire boxes, unlit, untextured and in one flat colour, leaving the
// colour white with the device's global alpha; sprites and text at a 3D point
// through the device; and the normal-mode command. Points, lines, spheres and
// boxes are placed with the current modelview matrix (the camera's view during
// a scene), the axes always in world coordinates; points and lines may wait in
// a batch and go down run by run. Relies on the device and a
// current OpenGL context; lighting and the other capabilities switch through
// the render-state cache.
#include <GL/gl.h>

#include <algorithm>

#include "core/runtime_state.h"
#include "engine3d/engine.h"
#include "engine3d/transforms.h"
#include "gfx2d/device.h"
#include "gfx2d/fonts.h"
#include "gfx2d/render_state.h"

namespace {

// The three axes as line strips in a unit frame: each runs from the origin to
// its tip, then draws two arrow barbs a quarter back from it.
constexpr float AXES[3][8][3] = {
    {{0, 0, 0}, {1, 0, 0}, {0.75f, 0.25f, 0}, {0.75f, -0.25f, 0}, {1, 0, 0}, {0.75f, 0, 0.25f}, {0.75f, 0, -0.25f},
     {1, 0, 0}},
    {{0, 0, 0}, {0, 1, 0}, {0, 0.75f, 0.25f}, {0, 0.75f, -0.25f}, {0, 1, 0}, {0.25f, 0.75f, 0}, {-0.25f, 0.75f, 0},
     {0, 1, 0}},
    {{0, 0, 0}, {0, 0, 1}, {0.25f, 0, 0.75f}, {-0.25f, 0, 0.75f}, {0, 0, 1}, {0, 0.25f, 0.75f}, {0, -0.25f, 0.75f},
     {0, 0, 1}},
};

// The regular icosahedron on the unit sphere, and its faces in drawing order.
constexpr float ICO_X = 0.525731112119133606f, ICO_Z = 0.850650808352039932f;
constexpr float ICOSAHEDRON[12][3] = {
    {-ICO_X, 0, ICO_Z}, {ICO_X, 0, ICO_Z},  {-ICO_X, 0, -ICO_Z}, {ICO_X, 0, -ICO_Z}, {0, ICO_Z, ICO_X},  {0, ICO_Z, -ICO_X},
    {0, -ICO_Z, ICO_X}, {0, -ICO_Z, -ICO_X}, {ICO_Z, ICO_X, 0},   {-ICO_Z, ICO_X, 0}, {ICO_Z, -ICO_X, 0}, {-ICO_Z, -ICO_X, 0},
};
constexpr int ICOSAHEDRON_FACES[20][3] = {
    {0, 4, 1},  {0, 9, 4},  {9, 5, 4},  {4, 5, 8},  {4, 8, 1},  {8, 10, 1}, {8, 3, 10}, {5, 3, 8},  {5, 2, 3},  {2, 7, 3},
    {7, 10, 3}, {7, 6, 10}, {7, 11, 6}, {11, 0, 6}, {0, 1, 6},  {6, 1, 10}, {9, 0, 11}, {9, 11, 2}, {9, 2, 5},  {7, 2, 11},
};

void set_colour_word(int32_t colour) {
  float rgba[4];
  e3d_colour_floats(colour, 1.0f, rgba);
  dev_set_colour(rgba[0], rgba[1], rgba[2], rgba[3]);
}

void white_with_global_alpha(const OpenGLPrisms& device) { dev_set_colour(1.0f, 1.0f, 1.0f, device.global_alpha); }

// The unit vector halfway between two points of the unit sphere.
void midpoint(const float a[3], const float b[3], float out[3]) {
  for (int i = 0; i < 3; ++i) out[i] = a[i] + b[i];
  e3d_normalise(out);
}

// Lighting is switched only while a GL light is on, so that drawing leaves it
// as it found it.
void unlit_begin(const Prisms3D& e) {
  if (e.light_mask != 0) dev_state_disable(RS_LIGHTING);
}

void unlit_end(const Prisms3D& e) {
  if (e.light_mask != 0) dev_state_enable(RS_LIGHTING);
}

// Wire marks are drawn unlit, untextured and unblended (blending stays off).
void wire_begin(const Prisms3D& e, int32_t colour, int16_t width) {
  unlit_begin(e);
  e.device->bind_sprite(-1, -1, 0);
  dev_state_disable(RS_BLEND);
  dev_state_enable(RS_COLOR_MATERIAL);
  glLineWidth(width);
  glPushMatrix();
  set_colour_word(colour);
}

void wire_end(const Prisms3D& e) {
  glLineWidth(1.0f);
  dev_state_disable(RS_COLOR_MATERIAL);
  glPopMatrix();
  unlit_end(e);
  white_with_global_alpha(*e.device);
}

// A software driver's queued work grows by tens of kilobytes at each change
// between smoothed points and smoothed lines, up to tens of megabytes before
// it is handed on, and each lot handed on stays held until its memory is
// reused: handed on every so many runs, the lots stay small and alike, and
// waited for every so many lots, few of them are ever queued at once.
constexpr size_t RUNS_PER_FLUSH = 32;
constexpr size_t RUNS_PER_FINISH = 16 * RUNS_PER_FLUSH;

// Point sizes and line widths of the commands.
float clamped_size(double size) { return static_cast<float>(std::clamp(size, 1.0, 512.0)); }

}  // namespace

void Prisms3D::draw_point(const float point[3], int32_t colour, float size) {
  add_mark(&point, 1, colour, GL_POINTS, size);
}

void Prisms3D::draw_line(const float start[3], const float end[3], int32_t colour, float width) {
  const float* ends[2] = {start, end};
  add_mark(ends, 2, colour, GL_LINES, width);
}

// The matrices and the viewport are read at the first mark.
void Prisms3D::begin_marks() { marks_open = true; }

// The state of a single mark is set around the batch's runs, both smoothings
// on (each touches only its own kind), a size or width set when it changes.
void Prisms3D::end_marks() {
  marks_open = false;
  if (marks.empty()) return;
  marks.sort(mark_vertices, mark_runs);
  glPushMatrix();
  dev_state_enable(RS_COLOR_MATERIAL);
  unlit_begin(*this);
  device->bind_sprite(-1, -1, 0);
  dev_state_enable(RS_POINT_SMOOTH);
  dev_state_enable(RS_LINE_SMOOTH);
  glEnableClientState(GL_VERTEX_ARRAY);
  glEnableClientState(GL_COLOR_ARRAY);
  constexpr GLsizei stride = sizeof(MarkBatch::Vertex);
  glVertexPointer(3, GL_FLOAT, stride, mark_vertices.data()->position);
  glColorPointer(4, GL_FLOAT, stride, mark_vertices.data()->rgba);
  float point_size = 1.0f, line_width = 1.0f;
  size_t drawn = 0;
  for (const MarkBatch::Run& run : mark_runs) {
    if (run.kind == GL_POINTS && point_size != run.size) glPointSize(point_size = run.size);
    if (run.kind == GL_LINES && line_width != run.size) glLineWidth(line_width = run.size);
    glDrawArrays(run.kind, run.first, run.count);
    if (++drawn % RUNS_PER_FINISH == 0) glFinish();
    else if (drawn % RUNS_PER_FLUSH == 0) glFlush();
  }
  glPointSize(1.0f);
  glLineWidth(1.0f);
  dev_state_disable(RS_POINT_SMOOTH);
  dev_state_disable(RS_LINE_SMOOTH);
  glDisableClientState(GL_COLOR_ARRAY);
  glDisableClientState(GL_VERTEX_ARRAY);
  // The colour array left OpenGL's current colour undefined.
  dev_colour_invalidate();
  white_with_global_alpha(*device);
  dev_state_disable(RS_COLOR_MATERIAL);
  unlit_end(*this);
  glPopMatrix();
}

// A mark outside a batch is a batch of one.
void Prisms3D::add_mark(const float* const* points, int32_t count, int32_t colour, uint32_t kind, float size) {
  if (marks_open && marks.empty()) {
    float projection[16], modelview[16];
    int32_t viewport[4];
    glGetFloatv(GL_PROJECTION_MATRIX, projection);
    glGetFloatv(GL_MODELVIEW_MATRIX, modelview);
    glGetIntegerv(GL_VIEWPORT, viewport);
    marks.place_by(projection, modelview, viewport);
  }
  float rgba[4];
  e3d_colour_floats(colour, 1.0f, rgba);
  marks.add(kind, size, points, count, rgba);
  if (!marks_open) end_marks();
}

// Twenty units long, whatever the transform stack or the OpenGL matrix holds.
void Prisms3D::draw_axes(float x, float y, float z) {
  glPushMatrix();
  glLoadMatrixf(view_matrix);
  dev_state_enable(RS_LINE_SMOOTH);
  const bool textured = device->bound_slot >= 0;
  if (textured) glDisable(GL_TEXTURE_2D);
  unlit_begin(*this);
  glTranslatef(x, y, z);
  glScalef(20.0f, 20.0f, 20.0f);
  glEnableClientState(GL_VERTEX_ARRAY);
  for (int axis = 0; axis < 3; ++axis) {
    dev_set_colour(axis == 0 ? 1.0f : 0.0f, axis == 1 ? 1.0f : 0.0f, axis == 2 ? 1.0f : 0.0f, 1.0f);
    glVertexPointer(3, GL_FLOAT, 0, AXES[axis]);
    glDrawArrays(GL_LINE_STRIP, 0, 8);
  }
  glDisableClientState(GL_VERTEX_ARRAY);
  unlit_end(*this);
  dev_state_disable(RS_LINE_SMOOTH);
  dev_state_disable(RS_COLOR_MATERIAL);
  if (textured) glEnable(GL_TEXTURE_2D);
  white_with_global_alpha(*device);
  glPopMatrix();
}

// The icosahedron with each face split in four: 80 line loops, shared edges
// drawn twice.
void Prisms3D::draw_wire_sphere(const float centre[3], float radius, int32_t colour, int16_t width) {
  wire_begin(*this, colour, width);
  for (const auto& face : ICOSAHEDRON_FACES)
    e3d_wire_sphere_subdivide(centre, radius, ICOSAHEDRON[face[0]], ICOSAHEDRON[face[1]], ICOSAHEDRON[face[2]], 1);
  wire_end(*this);
}

void e3d_wire_sphere_subdivide(const float centre[3], float radius, const float p[3], const float q[3],
                               const float r[3], int32_t depth) {
  if (depth <= 0) {
    glBegin(GL_LINE_LOOP);
    for (const float* corner : {p, q, r})
      glVertex3f(centre[0] + radius * corner[0], centre[1] + radius * corner[1], centre[2] + radius * corner[2]);
    glEnd();
    return;
  }
  float pq[3], qr[3], rp[3];
  midpoint(p, q, pq);
  midpoint(q, r, qr);
  midpoint(r, p, rp);
  e3d_wire_sphere_subdivide(centre, radius, p, pq, rp, depth - 1);
  e3d_wire_sphere_subdivide(centre, radius, q, qr, pq, depth - 1);
  e3d_wire_sphere_subdivide(centre, radius, r, rp, qr, depth - 1);
  e3d_wire_sphere_subdivide(centre, radius, pq, qr, rp, depth - 1);
}

void Prisms3D::draw_wire_box(const float centre[3], const float a[3], const float b[3], const float c[3],
                             int32_t colour, int16_t width) {
  wire_begin(*this, colour, width);
  // Corner k is centre +- a +- b +- c by the bits of k; an edge joins two
  // corners that differ in one bit.
  float corners[8][3];
  for (int k = 0; k < 8; ++k) {
    const float sa = k & 1 ? 1.0f : -1.0f, sb = k & 2 ? 1.0f : -1.0f, sc = k & 4 ? 1.0f : -1.0f;
    for (int i = 0; i < 3; ++i) corners[k][i] = centre[i] + sa * a[i] + sb * b[i] + sc * c[i];
  }
  glBegin(GL_LINES);
  for (int k = 0; k < 8; ++k) {
    for (int bit = 1; bit < 8; bit <<= 1) {
      if (k & bit) continue;
      glVertex3fv(corners[k]);
      glVertex3fv(corners[k | bit]);
    }
  }
  glEnd();
  wire_end(*this);
}

void e3d_cmd_draw_point(double x, double y, double z, double size, int32_t colour) {
  Prisms3D* e = g_prisms3d;
  if (!e) return;
  const float point[3] = {static_cast<float>(x), static_cast<float>(y), static_cast<float>(z)};
  e->draw_point(point, colour, clamped_size(size));
}

void e3d_cmd_draw_line(double x1, double y1, double z1, double x2, double y2, double z2, double width,
                       double colour) {
  Prisms3D* e = g_prisms3d;
  if (!e) return;
  const float start[3] = {static_cast<float>(x1), static_cast<float>(y1), static_cast<float>(z1)};
  const float end[3] = {static_cast<float>(x2), static_cast<float>(y2), static_cast<float>(z2)};
  e->draw_line(start, end, e3d_colour_word(colour), clamped_size(width));
}

void e3d_begin_marks() {
  if (Prisms3D* e = g_prisms3d) e->begin_marks();
}

void e3d_end_marks() {
  if (Prisms3D* e = g_prisms3d) e->end_marks();
}

void e3d_cmd_draw_axes(double x, double y, double z) {
  if (Prisms3D* e = g_prisms3d) e->draw_axes(static_cast<float>(x), static_cast<float>(y), static_cast<float>(z));
}

// Culled as counter-clockwise fronts while it draws; then the culling the
// program chose again.
void e3d_cmd_sprite_in_3d(int32_t slot, double x, double y, double z, double scale) {
  Prisms3D* e = g_prisms3d;
  if (!e || slot < 0) return;
  e->set_cull_mode(-1);
  e->device->draw_sprite_billboard(slot, static_cast<float>(x), static_cast<float>(y), static_cast<float>(z),
                                   static_cast<float>(scale));
  e->set_cull_mode(g_cull_face_sign);
}

void e3d_cmd_print_3d(const RtString& text, double x, double y, double z, double size, int32_t flag) {
  Prisms3D* e = g_prisms3d;
  if (!e) return;
  e->device->draw_text_3d(g_current_font, text.buf, static_cast<float>(x), static_cast<float>(y),
                          static_cast<float>(z), static_cast<float>(size), flag);
}

// The remainder keeps the sign of n: 4 gives 1, -4 gives -1.
void e3d_cmd_set_normal_mode(int32_t n) {
  if (g_prisms3d) g_prisms3d->normal_mode = n % 3;
}
