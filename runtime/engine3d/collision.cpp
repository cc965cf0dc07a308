// Collision and picking: spheres, oriented boxes, rays and cones against the
// triangles of one animation frame of an object's meshes, the object placed by
// the current transform level; and a sphere against the level's own box. The
// probes are world coordinates. The triangles and the frame's bounding sphere
// are taken into world space through the level's model matrix, so that scaled
// and sheared placements are tested as exactly as rotated ones. Each mesh test
// first rejects the frame by its bounding sphere. The sphere, box and ray tests
// remember the triangle they hit. Nothing allocates. In debug mode the commands
// draw their probe, coloured by the outcome.
#include <algorithm>
#include <cmath>
#include <limits>

#include "core/runtime_state.h"
#include "engine3d/engine.h"
#include "engine3d/intersection.h"
#include "engine3d/transforms.h"

int32_t g_coll_hit_vertex = -1;

namespace {

float squared_distance(const float a[3], const float b[3]) {
  const float d[3] = {a[0] - b[0], a[1] - b[1], a[2] - b[2]};
  return e3d_dot3(d, d);
}

// m x (p, 1), the affine part of a column-major matrix.
void to_world(const float m[16], const float p[3], float out[3]) {
  for (int r = 0; r < 3; ++r) out[r] = m[r] * p[0] + m[4 + r] * p[1] + m[8 + r] * p[2] + m[12 + r];
}

// The frame a test visits: one the mesh has, holding a triangle; else null.
const MeshFrame* tested_frame(const MeshObjectX& mesh, int32_t frame) {
  if (frame < 0 || frame >= mesh.frames.size) return nullptr;
  const MeshFrame& f = mesh.frames.data[frame];
  return f.triangles.size >= 3 ? &f : nullptr;
}

struct Sphere {
  float centre[3];
  float radius;
};

// The frame's bounding sphere in world space. The radius grows by the most the
// matrix stretches a vector, at most the square root of the largest row sum of
// |M^T M| (exactly that when M's columns are orthogonal, as for rotations and
// scalings along the object's own axes).
Sphere world_bounds(const MeshFrame& frame, const float m[16]) {
  Sphere s;
  to_world(m, frame.centre, s.centre);
  float largest = 0.0f;
  for (int i = 0; i < 3; ++i) {
    float row = 0.0f;
    for (int j = 0; j < 3; ++j) row += std::fabs(e3d_dot3(m + 4 * i, m + 4 * j));
    largest = std::max(largest, row);
  }
  s.radius = frame.radius * std::sqrt(largest);
  return s;
}

// Visits the frame's triangles in list order, each taken into world space
// (three points, nine floats), until visit returns true: the index of that
// triangle's first vertex in the list, else -1.
template <class Visit>
int32_t find_world_triangle(const MeshFrame& frame, const float m[16], Visit visit) {
  // Local copies: the tests are calls the compiler cannot see through.
  float local[16];
  std::copy(m, m + 16, local);
  const Vertex3D* v = frame.triangles.data;
  const int32_t size = frame.triangles.size;
  for (int32_t i = 0; i + 2 < size; i += 3) {
    float t[9];
    for (int k = 0; k < 3; ++k) to_world(local, v[i + k].position, t + 3 * k);
    if (visit(i, t)) return i;
  }
  return -1;
}

// The nearest hit in front of a ray's origin, else the nearest behind it, with
// the first vertex of the triangle (or mesh) that gave it.
struct NearestHit {
  float front = 0.0f, back = 0.0f;
  int32_t front_vertex = -1, back_vertex = -1;

  void offer(float t, int32_t vertex) {
    if (t > 0.0f && (front == 0.0f || t < front)) {
      front = t;
      front_vertex = vertex;
    }
    if (t < 0.0f && (back == 0.0f || t > back)) {
      back = t;
      back_vertex = vertex;
    }
  }
  float distance() const { return front != 0.0f ? front : back; }
  int32_t vertex() const { return front != 0.0f ? front_vertex : back_vertex; }
};

// The line through o along u comes near enough to the sphere for a triangle
// inside it to be hit; a zero u hits nothing. The margin covers the rounding of
// the triangle test on a line that grazes a vertex at the bounding radius.
bool line_reaches(const float o[3], const float u[3], const Sphere& s) {
  const float uu = e3d_dot3(u, u);
  if (uu == 0.0f) return false;
  const float d[3] = {s.centre[0] - o[0], s.centre[1] - o[1], s.centre[2] - o[2]};
  const float along = e3d_dot3(u, d) / uu;
  const float across[3] = {d[0] - u[0] * along, d[1] - u[1] * along, d[2] - u[2] * along};
  const float reach = s.radius + 1e-4f * (std::sqrt(e3d_dot3(d, d)) + s.radius);
  return e3d_dot3(across, across) <= reach * reach;
}

// The cone of half angle a (cosine c and sine sn, both positive) around the
// unit axis from k reaches the sphere: the sphere's centre lies within its
// radius of the cone's surface, or of the apex where that is the nearest point.
// Squares only: across the axis at distance h and along it at s, the surface
// is nearer than r when h c <= r + s sn.
bool cone_reaches(const float k[3], const float axis[3], float c, float sn, const Sphere& b) {
  const float d[3] = {b.centre[0] - k[0], b.centre[1] - k[1], b.centre[2] - k[2]};
  const float dd = e3d_dot3(d, d), s = e3d_dot3(axis, d);
  const float hh = std::max(0.0f, dd - s * s);
  if (s < 0.0f && hh * sn * sn < s * s * c * c) return dd <= b.radius * b.radius;
  const float reach = b.radius + s * sn;
  return reach >= 0.0f && hh * c * c <= reach * reach;
}

// The squared distance from w to the parallelepiped of the points M y with
// |y_i| <= h_i (M the 3 x 3 part of m). The distance is convex in y, so at the
// nearest point each coordinate lies at one of its bounds or where the gradient
// vanishes in it; of the 27 such choices, the nearest point that keeps inside
// the bounds is the answer. A choice whose free coordinates have no unique
// solution is skipped: another choice with one more bound reaches the same
// distance.
float parallelepiped_squared_distance(const float m[16], const float w[3], const float h[3]) {
  float g[3][3], mw[3];
  for (int i = 0; i < 3; ++i) {
    mw[i] = e3d_dot3(m + 4 * i, w);
    for (int j = 0; j < 3; ++j) g[i][j] = e3d_dot3(m + 4 * i, m + 4 * j);
  }
  float best = std::numeric_limits<float>::infinity();
  for (int choice = 0; choice < 27; ++choice) {
    float y[3];
    bool is_free[3];
    int free_axes[3], n = 0;
    for (int i = 0, c = choice; i < 3; ++i, c /= 3) {
      is_free[i] = c % 3 == 0;
      if (is_free[i]) free_axes[n++] = i;
      else y[i] = c % 3 == 1 ? -h[i] : h[i];
    }
    // The gradient's free components vanish: G_ff y_f = (M^T w)_f - G_fx y_x,
    // solved by Gauss-Jordan elimination.
    float a[3][4];
    for (int r = 0; r < n; ++r) {
      const int i = free_axes[r];
      a[r][n] = mw[i];
      for (int j = 0; j < 3; ++j)
        if (!is_free[j]) a[r][n] -= g[i][j] * y[j];
      for (int q = 0; q < n; ++q) a[r][q] = g[i][free_axes[q]];
    }
    bool solved = true;
    for (int col = 0; col < n && solved; ++col) {
      int pivot = col;
      for (int r = col + 1; r < n; ++r)
        if (std::fabs(a[r][col]) > std::fabs(a[pivot][col])) pivot = r;
      std::swap(a[col], a[pivot]);
      if (a[col][col] == 0.0f) solved = false;
      for (int r = 0; r < n && solved; ++r) {
        if (r == col) continue;
        const float f = a[r][col] / a[col][col];
        for (int q = col; q <= n; ++q) a[r][q] -= f * a[col][q];
      }
    }
    if (!solved) continue;
    bool inside = true;
    for (int r = 0; r < n; ++r) {
      const int i = free_axes[r];
      y[i] = a[r][n] / a[r][r];
      inside &= y[i] >= -h[i] && y[i] <= h[i];
    }
    if (!inside) continue;
    float p[3];
    for (int r = 0; r < 3; ++r) p[r] = m[r] * y[0] + m[4 + r] * y[1] + m[8 + r] * y[2];
    best = std::min(best, squared_distance(p, w));
  }
  return best;
}

}  // namespace

const float* Prisms3D::folded_model_matrix() {
  fold_transform();
  return transform_level().model_matrix;
}

bool Prisms3D::collide_mesh_sphere(const MeshObjectX& mesh, int32_t frame, float r, float x, float y, float z) {
  g_coll_hit_vertex = -1;
  const MeshFrame* f = tested_frame(mesh, frame);
  if (!f) return false;
  const float* m = folded_model_matrix();
  const float s[3] = {x, y, z};
  const Sphere bounds = world_bounds(*f, m);
  if ((r + bounds.radius) * (r + bounds.radius) < squared_distance(s, bounds.centre)) return false;
  float first[3];
  to_world(m, f->triangles.data[0].position, first);
  if (r * r >= squared_distance(s, first)) return true;
  g_coll_hit_vertex = find_world_triangle(*f, m, [&](int32_t, const float* t) { return coll_sphere_triangle(t, s, 3, r); });
  return g_coll_hit_vertex >= 0;
}

// The bounding test reaches as far as the box's farthest corner, whatever the
// angles between its half axes.
bool Prisms3D::collide_mesh_box(const MeshObjectX& mesh, int32_t frame, const float centre[3], const float a[3],
                                const float b[3], const float c[3]) {
  g_coll_hit_vertex = -1;
  const MeshFrame* f = tested_frame(mesh, frame);
  if (!f) return false;
  const float* m = folded_model_matrix();
  const Sphere bounds = world_bounds(*f, m);
  float corner = 0.0f;
  for (float sb : {1.0f, -1.0f}) {
    for (float sc : {1.0f, -1.0f}) {
      const float k[3] = {a[0] + sb * b[0] + sc * c[0], a[1] + sb * b[1] + sc * c[1], a[2] + sb * b[2] + sc * c[2]};
      corner = std::max(corner, e3d_dot3(k, k));
    }
  }
  const float reach = bounds.radius + std::sqrt(corner);
  if (reach * reach < squared_distance(centre, bounds.centre)) return false;
  g_coll_hit_vertex = find_world_triangle(
      *f, m, [&](int32_t, const float* t) { return coll_box_triangle_overlap(centre, a, b, c, t, t + 3, t + 6); });
  return g_coll_hit_vertex >= 0;
}

float Prisms3D::ray_mesh_distance(const MeshObjectX& mesh, int32_t frame, const float origin[3],
                                  const float direction[3]) {
  const MeshFrame* f = tested_frame(mesh, frame);
  if (!f) return 0.0f;
  float u[3] = {direction[0], direction[1], direction[2]};
  e3d_normalise(u);
  const float p[3] = {origin[0] + u[0], origin[1] + u[1], origin[2] + u[2]};
  const float* m = folded_model_matrix();
  NearestHit hit;
  if (line_reaches(origin, u, world_bounds(*f, m))) {
    find_world_triangle(*f, m, [&](int32_t i, const float* t) {
      hit.offer(coll_ray_triangle(t, origin, p), i);
      return false;
    });
  }
  g_coll_hit_vertex = hit.vertex();
  return hit.distance();
}

float Prisms3D::collide_mesh_cone(const MeshObjectX& mesh, int32_t frame, const float apex[3],
                                  const float direction[3], float angle) {
  const MeshFrame* f = tested_frame(mesh, frame);
  if (!f) return 0.0f;
  const float* m = folded_model_matrix();
  float axis[3] = {direction[0], direction[1], direction[2]};
  e3d_normalise(axis);
  const float radians = angle * E3D_DEG_TO_RAD;
  const float c = std::cos(radians);
  if (!cone_reaches(apex, axis, std::fabs(c), std::fabs(std::sin(radians)), world_bounds(*f, m))) return 0.0f;
  const int32_t hit = find_world_triangle(
      *f, m, [&](int32_t, const float* t) { return coll_cone_triangle(axis, apex, c, t, t + 3, t + 6); });
  return hit >= 0 ? 1.0f : 0.0f;
}

bool Prisms3D::collide_object_sphere(int32_t number, int32_t frame, float r, float x, float y, float z) {
  const ObjectSlot* slot = object(number);
  if (!slot) return false;
  for (int32_t i = 0; i < slot->meshes.size; ++i)
    if (collide_mesh_sphere(slot->meshes.data[i], frame, r, x, y, z)) return true;
  return false;
}

bool Prisms3D::collide_object_box(int32_t number, int32_t frame, const float centre[3], const float a[3],
                                  const float b[3], const float c[3]) {
  const ObjectSlot* slot = object(number);
  if (!slot) return false;
  for (int32_t i = 0; i < slot->meshes.size; ++i)
    if (collide_mesh_box(slot->meshes.data[i], frame, centre, a, b, c)) return true;
  return false;
}

// The hit vertex is that of the mesh whose distance is returned; without any
// hit it is what the last mesh's test left.
float Prisms3D::ray_object_distance(int32_t number, int32_t frame, const float origin[3], const float direction[3]) {
  const ObjectSlot* slot = object(number);
  if (!slot) return 0.0f;
  NearestHit hit;
  for (int32_t i = 0; i < slot->meshes.size; ++i) {
    const float distance = ray_mesh_distance(slot->meshes.data[i], frame, origin, direction);
    hit.offer(distance, g_coll_hit_vertex);
  }
  if (hit.distance() != 0.0f) g_coll_hit_vertex = hit.vertex();
  return hit.distance();
}

float Prisms3D::collide_object_cone(int32_t number, int32_t frame, const float apex[3], const float direction[3],
                                    float angle) {
  const ObjectSlot* slot = object(number);
  if (!slot) return 0.0f;
  for (int32_t i = 0; i < slot->meshes.size; ++i)
    if (collide_mesh_cone(slot->meshes.data[i], frame, apex, direction, angle) != 0.0f) return 1.0f;
  return 0.0f;
}

// The box is the level's: centred at its origin along its axes, as the model
// matrix carries them into the world.
bool Prisms3D::collide_box_sphere(float x, float y, float z, float r, float hx, float hy, float hz) {
  const float* m = folded_model_matrix();
  const float w[3] = {x - m[12], y - m[13], z - m[14]};
  const float h[3] = {std::fabs(hx), std::fabs(hy), std::fabs(hz)};
  return parallelepiped_squared_distance(m, w, h) <= r * r;
}

int32_t Prisms3D::hit_triangle() const { return g_coll_hit_vertex / 3; }

namespace {

// Colours of the probes' debug marks.
constexpr int32_t RED = 0x0000FF, GREEN = 0x00FF00, YELLOW = 0x00FFFF;

}  // namespace

int32_t e3d_cmd_collide_sphere(int32_t object, int32_t frame, double radius, double x, double y, double z) {
  Prisms3D* e = g_prisms3d;
  if (!e) return 0;
  const float centre[3] = {static_cast<float>(x), static_cast<float>(y), static_cast<float>(z)};
  const float r = static_cast<float>(radius);
  const bool hit = e->collide_object_sphere(object, frame, r, centre[0], centre[1], centre[2]);
  // A hit drawn red and bold, none thin and green.
  if (g_debug_mode) e->draw_wire_sphere(centre, r, hit ? RED : GREEN, hit ? 5 : 1);
  return hit;
}

// Axis-aligned in the world: the depth's half axis before the height's.
int32_t e3d_cmd_collide_box(int32_t object, int32_t frame, double x, double y, double z, double width, double height,
                            double depth) {
  Prisms3D* e = g_prisms3d;
  if (!e) return 0;
  const float centre[3] = {static_cast<float>(x), static_cast<float>(y), static_cast<float>(z)};
  const float a[3] = {static_cast<float>(width) / 2, 0.0f, 0.0f};
  const float b[3] = {0.0f, 0.0f, static_cast<float>(depth) / 2};
  const float c[3] = {0.0f, static_cast<float>(height) / 2, 0.0f};
  const bool hit = e->collide_object_box(object, frame, centre, a, b, c);
  if (g_debug_mode) e->draw_wire_box(centre, a, b, c, hit ? RED : GREEN, hit ? 5 : 1);
  return hit;
}

int32_t e3d_cmd_collide_box_sphere(double x, double y, double z, double radius, double width, double height,
                                   double depth) {
  Prisms3D* e = g_prisms3d;
  if (!e) return 0;
  return e->collide_box_sphere(static_cast<float>(x), static_cast<float>(y), static_cast<float>(z),
                               static_cast<float>(radius), static_cast<float>(width) / 2,
                               static_cast<float>(height) / 2, static_cast<float>(depth) / 2);
}

double e3d_cmd_collide_ray(int32_t object, int32_t frame, double x, double y, double z, double dx, double dy,
                           double dz) {
  Prisms3D* e = g_prisms3d;
  if (!e) return 0.0;
  const float origin[3] = {static_cast<float>(x), static_cast<float>(y), static_cast<float>(z)};
  const float direction[3] = {static_cast<float>(dx), static_cast<float>(dy), static_cast<float>(dz)};
  const float distance = e->ray_object_distance(object, frame, origin, direction);
  if (g_debug_mode) {
    // Green to a hit in front, yellow to one behind, red 1000 along a miss.
    float u[3] = {direction[0], direction[1], direction[2]};
    e3d_normalise(u);
    const float length = distance != 0.0f ? distance : 1000.0f;
    const float end[3] = {origin[0] + length * u[0], origin[1] + length * u[1], origin[2] + length * u[2]};
    if (distance == 0.0f) e->draw_line(origin, end, RED, 1.0f);
    else e->draw_line(origin, end, distance > 0.0f ? GREEN : YELLOW, 5.0f);
  }
  return distance;
}

int32_t e3d_cmd_hit_triangle() { return g_prisms3d ? g_prisms3d->hit_triangle() : 0; }
