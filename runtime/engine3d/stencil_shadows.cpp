// Stencil shadows from one point light: each mesh's shared-edge table (from
// frame 0), the triangles lit by the light and the silhouette edges, the
// shadow volume counted into the stencil buffer in two passes, and the shadow
// pass, which opens with the colour and depth writes off and closes by
// darkening every pixel whose stencil value is not 0. Capabilities switch
// through the render-state cache. Main thread, GL context current.
#include <GL/gl.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "engine3d/engine.h"
#include "engine3d/transforms.h"
#include "gfx2d/device.h"
#include "gfx2d/render_state.h"

namespace {

constexpr float SAME_POINT = 0.00001f;

// Compares axis by axis, not by distance, and each difference must be strictly below the
// tolerance: 0.000005 apart on one axis still matches, 0.00002 does not.
bool same_point(const float a[3], const float b[3]) {
  for (int k = 0; k < 3; ++k) {
    // The negated test makes a NaN coordinate count as different, since any comparison with NaN is
    // false.
    if (!(std::fabs(a[k] - b[k]) < SAME_POINT)) return false;
  }
  return true;
}

// Corner k of the list's triangle t, and that corner pushed to infinity away
// from the light.
void corner(const Vertex3D* list, int32_t t, int k) { glVertex3fv(list[3 * t + k].position); }
// With w = 0 the vertex is a direction, the ray from the light through the corner. A light at (0,
// 10, 0) and a corner at (1, 0, 0) give (1, -10, 0, 0). The light must be in the same space as the
// list.
void corner_at_infinity(const Vertex3D* list, int32_t t, int k, const float light[3]) {
  const float* p = list[3 * t + k].position;
  glVertex4f(p[0] - light[0], p[1] - light[1], p[2] - light[2], 0.0f);
}

}  // namespace

// A filled table is never rebuilt, so later calls cost nothing. Slot 3t + k stands for the edge
// from corner k to corner (k + 1) % 3 of triangle t; prepare_shadow and draw_shadow_volume rely on
// this numbering.
void MeshObjectX::build_adjacency() {
  if (edges.size > 0 || frames.size == 0) return;
  const GrowVector<Vertex3D>& list = frames.data[0].triangles;
  const int32_t triangles = list.size / 3;
  mesh_reserve(edges, 3 * triangles);
  edges.size = 3 * triangles;
  for (int32_t e = 0; e < edges.size; ++e) edges.data[e] = {-1, 0};

  // A vertex's id: the first vertex at its position.
  std::vector<int32_t> ids(static_cast<size_t>(3 * triangles));
  for (int32_t i = 0; i < 3 * triangles; ++i) {
    int32_t id = i;
    for (int32_t j = 0; j < i; ++j) {
      if (same_point(list.data[j].position, list.data[i].position)) {
        id = j;
        break;
      }
    }
    ids[i] = id;
  }
  // The modulo closes the triangle: for k = 2, step 1 gives corner 0.
  auto end = [&](int32_t t, int k, int step) { return ids[3 * t + (k + step) % 3]; };
  // The last triangle needs no turn of its own, because every earlier one has been compared with
  // it.
  for (int32_t t = 0; t + 1 < triangles; ++t) {
    for (int k = 0; k < 3; ++k) {
      if (edges.data[3 * t + k].neighbour != -1) continue;
      const int32_t a = end(t, k, 0), b = end(t, k, 1);
      for (int32_t l = t + 1; l < triangles; ++l) {
        for (int m = 0; m < 3; ++m) {
          const int32_t c = end(l, m, 0), d = end(l, m, 1);
          // Both directions are accepted, so two triangles pair up whichever way each of them
          // winds.
          if ((a == c && b == d) || (a == d && b == c)) {
            edges.data[3 * t + k].neighbour = l;
            edges.data[3 * l + m].neighbour = t;
          }
        }
      }
    }
  }
}

// Needs build_adjacency first, as the edge table sets the triangle count. The lit loop must finish
// before the silhouette loop, since a neighbour can have a higher number than the triangle itself.
void MeshObjectX::prepare_shadow(const Vertex3D* list, int32_t count, const float light[3]) {
  const int32_t triangles = edges.size / 3;
  mesh_reserve(lit, triangles);
  lit.size = triangles;
  for (int32_t t = 0; t < triangles; ++t) {
    lit.data[t] = 0;
    // A triangle the list does not fully hold stays unlit: with count 7, triangle 2 would need
    // vertex 8.
    if (3 * t + 2 >= count) continue;
    const float* p0 = list[3 * t].position;
    const float* p1 = list[3 * t + 1].position;
    const float* p2 = list[3 * t + 2].position;
    const float a[3] = {p0[0] - p1[0], p0[1] - p1[1], p0[2] - p1[2]};
    const float b[3] = {p2[0] - p1[0], p2[1] - p1[1], p2[2] - p1[2]};
    float n[3];
    // The normal points to the side from which the corners run clockwise: (0,0,0), (1,0,0),
    // (0,1,0) give (0,0,-1), so a light at z = -5 lights that triangle.
    e3d_cross3(a, b, n);
    float to_light[3];
    for (int k = 0; k < 3; ++k) to_light[k] = light[k] - (p0[k] + p1[k] + p2[k]) / 3.0f;
    const float facing = n[0] * to_light[0] + n[1] * to_light[1] + n[2] * to_light[2];
    // A light exactly in the triangle's plane, or a triangle without area, gives 0 and counts as
    // lit.
    lit.data[t] = !(facing < 0.0f);
  }
  for (int32_t e = 0; e < edges.size; ++e) {
    const int32_t neighbour = edges.data[e].neighbour;
    // Only the lit side of a boundary is marked, so the edge yields one quad, not two. Edge 7
    // belongs to triangle 7 / 3 = 2.
    edges.data[e].silhouette = lit.data[e / 3] && (neighbour == -1 || !lit.data[neighbour]);
  }
}

// Takes lit and silhouette as prepare_shadow left them, so that must have run for the same list
// and light.
void MeshObjectX::draw_shadow_volume(const Vertex3D* list, int32_t count, const float light[3], bool caps) {
  const int32_t triangles = std::min(lit.size, count / 3);
  dev_state_disable(RS_CULL_FACE);
  glDisable(GL_TEXTURE_2D);
  dev_state_disable(RS_LIGHTING);
  glDepthFunc(GL_LESS);
  for (int pass = 0; pass < 2; ++pass) {
    // Increments come first because GL_DECR stops at 0: decrementing first would leave a pixel
    // behind a whole volume at 0, then 1. In this order it goes 1, then 0, while a pixel inside
    // the volume stays at 1.
    if (pass == 0) {
      dev_state_enable(RS_CULL_FACE);
      glStencilFunc(GL_ALWAYS, 0, ~0u);
      glStencilOp(GL_KEEP, GL_KEEP, GL_INCR);
      glCullFace(GL_BACK);
    } else {
      glStencilOp(GL_KEEP, GL_KEEP, GL_DECR);
      glCullFace(GL_FRONT);
    }
    glBegin(GL_QUADS);
    for (int32_t t = 0; t < triangles; ++t) {
      if (!lit.data[t]) continue;
      for (int k = 0; k < 3; ++k) {
        if (!edges.data[3 * t + k].silhouette) continue;
        // The triangle's edge is taken backwards so that the side quad faces outward as the lit
        // triangle does; the other order would swap the sides' counts between the passes.
        const int a = (k + 1) % 3, b = k;
        corner(list, t, a);
        corner(list, t, b);
        corner_at_infinity(list, t, b, light);
        corner_at_infinity(list, t, a, light);
      }
    }
    glEnd();
    if (!caps) continue;
    glBegin(GL_TRIANGLES);
    for (int32_t t = 0; t < triangles; ++t) {
      // Lit triangles in place close the near end, and the others, pushed to infinity, close the
      // far end.
      for (int k = 0; k < 3; ++k) {
        if (lit.data[t]) corner(list, t, k);
        else corner_at_infinity(list, t, k, light);
      }
    }
    glEnd();
  }
}

void Prisms3D::set_shadow_pass(bool open) {
  // Repeated calls do nothing, so several meshes can add to one count and the darkening happens
  // once.
  if (open == shadow_pass) return;
  shadow_pass = open;
  if (open) {
    glShadeModel(GL_FLAT);
    glColorMask(0, 0, 0, 0);
    dev_state_enable(RS_STENCIL_TEST);
    glDepthMask(0);
    glStencilFunc(GL_ALWAYS, 0, 0);
    glStencilOp(GL_KEEP, GL_KEEP, GL_INVERT);
    return;
  }
  glCullFace(GL_BACK);
  glDepthMask(1);
  glDepthFunc(GL_LEQUAL);
  glColorMask(1, 1, 1, 1);

  // Both matrices are saved before the reset and the flat rectangle, and come back with the pops
  // below.
  glMatrixMode(GL_PROJECTION);
  glPushMatrix();
  glMatrixMode(GL_MODELVIEW);
  glPushMatrix();
  device->reset_render_state();

  // Every pixel inside a volume gets the shadow colour at half opacity.
  dev_state_enable(RS_BLEND);
  glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
  device->global_alpha = 0.5f;
  dev_set_colour(1, 1, 1, 0.5f);
  dev_state_enable(RS_STENCIL_TEST);
  glStencilFunc(GL_NOTEQUAL, 0, ~0u);
  glStencilOp(GL_KEEP, GL_KEEP, GL_KEEP);
  device->fill_rect(0, 0, device->viewport_w, device->viewport_h, shading_light_colour);
  dev_state_disable(RS_BLEND);
  device->global_alpha = 1.0f;
  dev_set_colour(1, 1, 1, 1);

  glMatrixMode(GL_PROJECTION);
  glPopMatrix();
  glMatrixMode(GL_MODELVIEW);
  glPopMatrix();
  glShadeModel(GL_SMOOTH);
  dev_state_enable(RS_DEPTH_TEST);
  glDepthFunc(GL_LESS);
  dev_state_disable(RS_STENCIL_TEST);
  // The counts can go only after the fill has tested them; the next pass then starts from 0.
  glClear(GL_STENCIL_BUFFER_BIT);

  dev_state_enable(RS_CULL_FACE);
  glCullFace(GL_BACK);
  set_cull_mode(cull_mode);
}
