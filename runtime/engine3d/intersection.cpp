// The intersection tests, all in single precision. Vectors are normalised by
// their own length whenever it is not zero: a fixed threshold on the squared
// length would misjudge plane and edge distances on triangles smaller than a few
// hundredths of a unit. Comparisons are written so that a not-a-number value
// (from a sliver triangle's zero determinant, say) never reports a hit. The box,
// sphere-box and cone tests use no square roots.
#include "engine3d/intersection.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

namespace {

struct V3 {
  float x, y, z;
};

V3 load(const float* p) { return {p[0], p[1], p[2]}; }
void store(float* out, V3 v) {
  out[0] = v.x;
  out[1] = v.y;
  out[2] = v.z;
}
V3 operator+(V3 a, V3 b) { return {a.x + b.x, a.y + b.y, a.z + b.z}; }
V3 operator-(V3 a, V3 b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
V3 operator*(V3 a, float s) { return {a.x * s, a.y * s, a.z * s}; }
float dot(V3 a, V3 b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
V3 cross(V3 a, V3 b) { return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x}; }
float length(V3 a) { return std::sqrt(dot(a, a)); }
V3 normalised(V3 a) {
  float l = length(a);
  if (!(l > 0)) return a;
  return {a.x / l, a.y / l, a.z / l};
}
V3 point(const float* polygon, int32_t i) { return load(polygon + 3 * i); }

// Half the width of the box along the axis l.
float box_half_width(V3 l, V3 a0, V3 a1, V3 a2) {
  return std::fabs(dot(l, a0)) + std::fabs(dot(l, a1)) + std::fabs(dot(l, a2));
}

// The projections of box and triangle on l are apart. A zero axis never separates.
bool separates(V3 l, V3 m, V3 a0, V3 a1, V3 a2, V3 v0, V3 v1, V3 v2) {
  float r = box_half_width(l, a0, a1, a2);
  float c = dot(l, m);
  float p0 = dot(l, v0), p1 = dot(l, v1), p2 = dot(l, v2);
  return std::max({p0, p1, p2}) < c - r || std::min({p0, p1, p2}) > c + r;
}

}  // namespace

void coll_segment_plane(float x[3], const float n[3], const float p1[3], const float p2[3], float dist) {
  V3 nn = load(n), a = load(p1);
  V3 u = normalised(load(p2) - a);
  float den = dot(nn, u);
  if (den == 0) {
    store(x, a);
    return;
  }
  float t = -(dot(nn, a) + dist) / den;
  store(x, a + u * t);
}

bool coll_point_in_polygon(const float x[3], const float* polygon, int32_t count) {
  V3 xx = load(x);
  float sum = 0;
  for (int32_t i = 0; i < count; ++i) {
    V3 a = point(polygon, i) - xx;
    V3 b = point(polygon, (i + 1) % count) - xx;
    float lab = length(a) * length(b);
    if (lab == 0) return true;  // x is a vertex
    // Rounding can put the cosine of a point on an edge just below -1.
    float cosine = std::clamp(dot(a, b) / lab, -1.0f, 1.0f);
    sum += std::atan2(std::sqrt(1 - cosine * cosine), cosine);
  }
  return sum >= 6.2203536f;
}

bool coll_segment_triangle(const float* polygon, const float p1[3], const float p2[3], int32_t count) {
  V3 q0 = point(polygon, 0), q1 = point(polygon, 1), q2 = point(polygon, 2);
  V3 n = normalised(cross(q2 - q0, q1 - q0));
  float dist = -dot(n, q0);
  float side1 = dot(n, load(p1)) + dist;
  float side2 = dot(n, load(p2)) + dist;
  if ((side1 >= 0 && side2 >= 0) || (side1 <= 0 && side2 <= 0)) return false;
  float x[3];
  coll_segment_plane(x, &n.x, p1, p2, dist);
  return coll_point_in_polygon(x, polygon, count);
}

int32_t coll_classify_sphere(const float s[3], const float n[3], const float q[3], float r, float* d) {
  V3 nn = load(n);
  *d = dot(nn, load(s)) - dot(nn, load(q));
  if (std::fabs(*d) < r) return 1;
  if (*d > r) return 2;
  return 0;
}

bool coll_polygon_edge_distance(const float s[3], const float* polygon, int32_t count, float r) {
  V3 ss = load(s);
  for (int32_t i = 0; i < count; ++i) {
    V3 a = point(polygon, i);
    V3 b = point(polygon, (i + 1) % count);
    V3 e = b - a;
    float l = length(e);
    V3 q = a;
    if (l >= 1e-8f) {
      V3 u = e * (1 / l);
      float t = dot(u, ss - a);
      if (t >= l) {
        q = b;
      } else if (t > 0) {
        q = a + u * t;
      }
    }
    if (r > length(ss - q)) return true;
  }
  return false;
}

bool coll_sphere_triangle(const float* triangle, const float s[3], int32_t count, float r) {
  V3 v0 = point(triangle, 0), v1 = point(triangle, 1), v2 = point(triangle, 2);
  V3 ss = load(s);
  V3 n = normalised(cross(v2 - v0, v1 - v0));
  float d = dot(n, ss) - dot(n, v0);
  if (!(std::fabs(d) < r)) return false;
  float x[3];
  store(x, ss - n * d);
  return coll_point_in_polygon(x, triangle, count) || coll_polygon_edge_distance(s, triangle, count, r);
}

bool coll_box_triangle_overlap(const float m[3], const float a0[3], const float a1[3], const float a2[3],
                               const float v0[3], const float v1[3], const float v2[3]) {
  V3 mm = load(m), b0 = load(a0), b1 = load(a1), b2 = load(a2);
  V3 t0 = load(v0), t1 = load(v1), t2 = load(v2);
  V3 e0 = t1 - t0, e1 = t2 - t1, e2 = t0 - t2;
  V3 n = cross(e0, t2 - t0);
  // The box's face normals are the crosses of its axes (an axis is a face normal
  // only when the axes are orthogonal, and a zero axis has no direction at all):
  // with the triangle's normal and the edge crosses, every pair of edge directions.
  const V3 axes[13] = {cross(b1, b2), cross(b2, b0), cross(b0, b1), n,
                       cross(b0, e0), cross(b0, e1), cross(b0, e2),
                       cross(b1, e0), cross(b1, e1), cross(b1, e2),
                       cross(b2, e0), cross(b2, e1), cross(b2, e2)};
  for (const V3& l : axes) {
    if (separates(l, mm, b0, b1, b2, t0, t1, t2)) return false;
  }
  // A box without depth lying in the triangle's plane: both are flat in one
  // plane, where the edges' normals within the plane decide.
  if (box_half_width(n, b0, b1, b2) == 0) {
    for (V3 e : {b0, b1, b2, e0, e1, e2}) {
      if (separates(cross(n, e), mm, b0, b1, b2, t0, t1, t2)) return false;
    }
  }
  return true;
}

float coll_ray_triangle(const float* triangle, const float o[3], const float p[3]) {
  V3 v0 = point(triangle, 0), v1 = point(triangle, 1), v2 = point(triangle, 2);
  V3 oo = load(o);
  V3 e1 = v1 - v0, e2 = v2 - v0;
  V3 n = cross(e1, e2);
  if (n.x == 0 && n.y == 0 && n.z == 0) return 0;
  V3 w = load(p) - oo;
  float den = dot(n, w);
  if (den == 0) return 0;
  float t = -dot(n, oo - v0) / den;
  V3 q = oo + w * t - v0;
  float uu = dot(e1, e1), uv = dot(e1, e2), vv = dot(e2, e2);
  float qu = dot(q, e1), qv = dot(q, e2);
  float det = uv * uv - uu * vv;
  float s = (uv * qv - vv * qu) / det;
  if (!(s >= 0 && s <= 1)) return 0;
  float k = (uv * qu - uu * qv) / det;
  if (!(k >= 0 && s + k <= 1)) return 0;
  return t;
}

bool coll_cone_triangle(const float a[3], const float k[3], float c, const float p0[3], const float p1[3],
                        const float p2[3]) {
  V3 axis = load(a), apex = load(k);
  const V3 p[3] = {load(p0), load(p1), load(p2)};
  float cc = c * c;
  float s[3], f[3];
  bool front[3];
  for (int i = 0; i < 3; ++i) {
    V3 d = p[i] - apex;
    s[i] = dot(axis, d);
    f[i] = s[i] * s[i] - cc * dot(d, d);
    front[i] = s[i] >= 0;
    if (front[i] && f[i] >= 0) return true;
  }
  if (!front[0] && !front[1] && !front[2]) return false;

  // f along an edge is c0 + 2 c1 u + c2 u^2; when it is concave its peak at
  // u = -c1 / c2 may lie inside the cone although both ends are outside.
  static constexpr int EDGES[3][2] = {{0, 1}, {0, 2}, {1, 2}};
  for (const auto& edge : EDGES) {
    int i = edge[0], j = edge[1];
    if (!front[i] && !front[j]) continue;
    V3 d = p[i] - apex;
    V3 e = p[j] - p[i];
    float ae = dot(axis, e);
    float c0 = f[i];
    float c1 = ae * s[i] - cc * dot(e, d);
    float c2 = ae * ae - cc * dot(e, e);
    if (!(c2 < 0)) continue;
    bool peak_inside = c1 * c1 >= c0 * c2;
    bool peak_in_front = c2 * s[i] <= c1 * ae;
    if (front[i] && front[j]) {
      if (c1 >= 0 && c1 <= -c2 && peak_inside) return true;
    } else if (front[i]) {
      if (c1 >= 0 && peak_in_front && peak_inside) return true;
    } else if (c1 <= -c2 && peak_in_front && peak_inside) {
      return true;
    }
  }

  // The face: the axis meets the triangle's plane at k + (N.D0 / N.A) a, which
  // counts only at or beyond the apex (an axis along the plane, or a zero-area
  // triangle, meets no face). There U / (N.A) = x E0 + y E1, and with
  // kk = (N.A)(N.N): w1 = x kk, w0 = -y kk.
  V3 e0 = p[1] - p[0], e1 = p[2] - p[0];
  V3 n = cross(e0, e1);
  V3 d0 = p[0] - apex;
  float na = dot(n, axis), nd = dot(n, d0);
  if (!((na > 0 && nd >= 0) || (na < 0 && nd <= 0))) return false;
  V3 u = axis * nd - d0 * na;
  V3 w = cross(n, u);
  float w0 = dot(w, e0), w1 = dot(w, e1);
  float kk = na * dot(n, n);
  if (na > 0) return w0 <= 0 && w1 >= 0 && w1 - w0 <= kk;
  return w0 >= 0 && w1 <= 0 && w0 - w1 <= -kk;
}

bool coll_sphere_box_overlap(const float s[3], float rr, float hx, float hy, float hz) {
  float q = 0;
  const float h[3] = {hx, hy, hz};
  for (int i = 0; i < 3; ++i) {
    if (s[i] < -h[i]) {
      q += (s[i] + h[i]) * (s[i] + h[i]);
    } else if (s[i] > h[i]) {
      q += (s[i] - h[i]) * (s[i] - h[i]);
    }
  }
  return q <= rr;
}
