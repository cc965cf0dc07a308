// Geometric intersection tests in single precision: segment against plane and
// polygon, point in polygon, sphere against plane, polygon edges and triangle,
// oriented box, ray and cone against triangle, sphere against an axis-aligned
// box. A point is three floats x, y, z; a triangle is three points (nine
// consecutive floats); a polygon is `count` points, closed from the last back to
// the first. The tests keep no state and allocate nothing.
#pragma once

#include <cstdint>

// x: where the line through p1 and p2 meets the plane n.x + dist = 0; p1 when
// the line runs parallel to the plane.
void coll_segment_plane(float x[3], const float n[3], const float p1[3], const float p2[3], float dist);

// x (assumed in the polygon's plane) inside the polygon by its angle sum; a point
// on an edge or a vertex counts as inside.
bool coll_point_in_polygon(const float x[3], const float* polygon, int32_t count);

// The segment p1-p2 crosses the polygon (count >= 3; its first three points give
// the plane). An end on the plane does not cross it.
bool coll_segment_triangle(const float* polygon, const float p1[3], const float p2[3], int32_t count);

// d = n.s - n.q, the signed distance of s from the plane through q when n is a
// unit vector. 1 when |d| < r, 2 when d > r, else 0 (d equal to r included).
int32_t coll_classify_sphere(const float s[3], const float n[3], const float q[3], float r, float* d);

// Some edge of the polygon comes nearer to s than r.
bool coll_polygon_edge_distance(const float s[3], const float* polygon, int32_t count, float r);

// The sphere (centre s, radius r) touches the polygon of `count` points (3 for a
// triangle), whose first three points give the plane.
bool coll_sphere_triangle(const float* triangle, const float s[3], int32_t count, float r);

// The box with centre m and half axes a0, a1, a2 (any lengths and angles, zero
// included) overlaps the triangle v0, v1, v2; touching counts.
bool coll_box_triangle_overlap(const float m[3], const float a0[3], const float a1[3], const float a2[3],
                               const float v0[3], const float v1[3], const float v2[3]);

// The parameter t of the hit o + t (p - o) on the triangle (edges and corners
// included, t < 0 behind o); 0 when there is none, and for a hit at o itself.
float coll_ray_triangle(const float* triangle, const float o[3], const float p[3]);

// The triangle reaches into the cone of points x with a.(x - k) >= 0 and
// (a.(x - k))^2 >= c^2 |x - k|^2: apex k, unit axis a, c the cosine of the half
// angle.
bool coll_cone_triangle(const float a[3], const float k[3], float c, const float p0[3], const float p1[3],
                        const float p2[3]);

// The sphere at s with squared radius rr overlaps the box of half extents hx, hy,
// hz centred at the origin; touching counts.
bool coll_sphere_box_overlap(const float s[3], float rr, float hx, float hy, float hz);
