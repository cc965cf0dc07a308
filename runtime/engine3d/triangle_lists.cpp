// From node lists to what drawing uses: the palette, the triangle lists of
// every frame with the work array, and node normals, tangents and binormals.
// A node is a strip marker or a vertex by its own colour word, so meshes of
// more than 256 colours (whose index bytes wrap) keep every triangle. The
// normal builder forms exactly the rebuild's triangles: both walk the nodes
// with one strip reader.
#include <cmath>
#include <cstring>
#include <unordered_map>
#include <vector>

#include "engine3d/mesh.h"
#include "engine3d/transforms.h"

namespace {

constexpr float TINY_SQUARED = 1e-7f;
constexpr float TANGENT_DET_MIN = 0.00001f;

// Calls triangle(a, b, c) with node indices for every triangle of a node list,
// corners in the order the triangle list holds them; marker(i) for markers.
template <typename Triangle, typename Marker>
void walk_strips(const GrowVector<Vertex3D>& nodes, Triangle triangle, Marker marker) {
  uint32_t kind = MARKER_TRIANGLES;
  int32_t corner[3] = {0, 0, 0};
  int j = 0;
  int parity = 0;
  for (int32_t i = 0; i < nodes.size; ++i) {
    const uint32_t colour = nodes.data[i].colour;
    if (vtx_is_marker(colour)) {
      kind = colour;
      j = 0;
      if (colour == MARKER_STRIP) parity = 0;
      marker(i);
      continue;
    }
    corner[j++] = i;
    if (j < 3) continue;
    triangle(corner[0], corner[1], corner[2]);
    if (kind == MARKER_TRIANGLES) {
      j = 0;
    } else if (kind == MARKER_STRIP) {
      j = 2;
      corner[parity == 0 ? 0 : 1] = corner[2];
      parity = 1 - parity;
    } else {
      j = 2;
      corner[1] = corner[2];
    }
  }
}

void no_marker(int32_t) {}

int32_t count_triangles(const GrowVector<Vertex3D>& nodes) {
  int32_t count = 0;
  walk_strips(nodes, [&](int32_t, int32_t, int32_t) { ++count; }, no_marker);
  return count;
}

void rebuild_frame(MeshFrame& frame) {
  GrowVector<Vertex3D>& list = frame.triangles;
  list.size = 0;
  const int64_t wanted = int64_t{3} * count_triangles(frame.nodes);
  if (wanted > INT32_MAX) throw std::bad_alloc();
  mesh_reserve(list, static_cast<int32_t>(wanted));
  const Vertex3D* nodes = frame.nodes.data;
  Vertex3D* out = list.data;
  walk_strips(
      frame.nodes,
      [&](int32_t a, int32_t b, int32_t c) {
        *out++ = nodes[a];
        *out++ = nodes[b];
        *out++ = nodes[c];
      },
      no_marker);
  list.size = static_cast<int32_t>(wanted);
}

// The shared-vertex key of a position: the same three coordinates (either
// zero's sign) give the same key, nothing else does.
struct PositionKey {
  uint32_t bits[3];
  bool operator==(const PositionKey& o) const { return std::memcmp(bits, o.bits, sizeof bits) == 0; }
};
struct PositionKeyHash {
  size_t operator()(const PositionKey& k) const {
    uint64_t h = k.bits[0] * 0x9E3779B97F4A7C15ull;
    h ^= (h >> 29) + k.bits[1] * 0xBF58476D1CE4E5B9ull;
    h ^= (h >> 31) + k.bits[2] * 0x94D049BB133111EBull;
    return static_cast<size_t>(h ^ (h >> 32));
  }
};

PositionKey key_of(const float p[3]) {
  PositionKey key;
  for (int k = 0; k < 3; ++k) {
    float c = p[k] == 0.0f ? 0.0f : p[k];
    std::memcpy(&key.bits[k], &c, 4);
  }
  return key;
}

struct Sums {
  float normal[3];
  float tangent[3];
  float binormal[3];
};

void add3(float to[3], const float d[3]) {
  for (int k = 0; k < 3; ++k) to[k] += d[k];
}

void normalise(float v[3]) {
  float squared = v[0] * v[0] + v[1] * v[1] + v[2] * v[2];
  if (squared <= TINY_SQUARED) return;
  float length = std::sqrt(squared);
  for (int k = 0; k < 3; ++k) v[k] /= length;
}

void copy3(float to[3], const float from[3]) { std::memcpy(to, from, 3 * sizeof(float)); }

// The state of one mesh_build_normals call over all frames.
struct NormalBuild {
  bool normals;
  bool merge;
  bool tangents;
  float last_tangent[3] = {0, 0, 0};
  float last_binormal[3] = {0, 0, 0};
  std::vector<Sums> entries;
  std::vector<int32_t> entry_of;  // per node; -1 for markers
  std::unordered_map<PositionKey, int32_t, PositionKeyHash> by_position;

  int32_t entry_for(const Vertex3D& node) {
    if (merge) {
      auto [at, added] = by_position.try_emplace(key_of(node.position), static_cast<int32_t>(entries.size()));
      if (!added) return at->second;
    }
    entries.push_back(Sums{});
    return static_cast<int32_t>(entries.size()) - 1;
  }

  void add_triangle(const Vertex3D* nodes, int32_t a, int32_t b, int32_t c) {
    const Vertex3D* corner[3] = {nodes + a, nodes + b, nodes + c};
    const int32_t entry[3] = {entry_of[a], entry_of[b], entry_of[c]};
    const float* p0 = corner[0]->position;
    const float* p1 = corner[1]->position;
    const float* p2 = corner[2]->position;
    if (normals) {
      const float x[3] = {p2[0] - p1[0], p2[1] - p1[1], p2[2] - p1[2]};
      const float y[3] = {p1[0] - p0[0], p1[1] - p0[1], p1[2] - p0[2]};
      float n[3];
      e3d_cross3(x, y, n);
      for (int32_t e : entry) add3(entries[e].normal, n);
    }
    if (tangents) {
      const float du1 = corner[1]->u - corner[0]->u, dv1 = corner[1]->v - corner[0]->v;
      const float du2 = corner[2]->u - corner[0]->u, dv2 = corner[2]->v - corner[0]->v;
      const float det = du1 * dv2 - dv1 * du2;
      if (std::fabs(det) > TANGENT_DET_MIN) {
        for (int k = 0; k < 3; ++k) {
          const float e1 = p1[k] - p0[k], e2 = p2[k] - p0[k];
          last_tangent[k] = (dv2 * e1 - dv1 * e2) / det;
          last_binormal[k] = (du1 * e2 - du2 * e1) / det;
        }
      }
      for (int32_t e : entry) {
        add3(entries[e].tangent, last_tangent);
        add3(entries[e].binormal, last_binormal);
      }
    }
  }

  void frame(MeshFrame& frame) {
    GrowVector<Vertex3D>& nodes = frame.nodes;
    entries.clear();
    by_position.clear();
    entry_of.assign(static_cast<size_t>(nodes.size), -1);
    for (int32_t i = 0; i < nodes.size; ++i) {
      if (!vtx_is_marker(nodes.data[i].colour)) entry_of[i] = entry_for(nodes.data[i]);
    }
    walk_strips(
        nodes, [&](int32_t a, int32_t b, int32_t c) { add_triangle(nodes.data, a, b, c); }, no_marker);
    if (entries.empty()) return;
    for (Sums& s : entries) {
      normalise(s.normal);
      normalise(s.tangent);
      normalise(s.binormal);
    }
    for (int32_t i = 0; i < nodes.size; ++i) {
      const Sums& s = entries[entry_of[i] < 0 ? 0 : entry_of[i]];
      Vertex3D& node = nodes.data[i];
      if (normals) copy3(node.normal, s.normal);
      if (tangents) {
        copy3(node.binormal, s.binormal);
        copy3(node.tangent, s.tangent);
      }
    }
  }
};

}  // namespace

// Colours are found through a table of their palette places, so that a mesh
// of many colours costs no search through the palette per node; neighbouring
// nodes mostly share one colour, which is tried first.
void mesh_build_palette(MeshObject& mesh) {
  GrowVector<uint32_t>& palette = mesh.palette;
  palette.size = 0;
  std::unordered_map<uint32_t, int32_t> places;
  uint32_t last_colour = 0;
  int32_t last_index = -1;
  for (int32_t f = 0; f < mesh.frames.size; ++f) {
    GrowVector<Vertex3D>& nodes = mesh.frames.data[f].nodes;
    for (int32_t i = 0; i < nodes.size; ++i) {
      Vertex3D& node = nodes.data[i];
      if (last_index < 0 || node.colour != last_colour) {
        const auto [place, added] = places.try_emplace(node.colour, palette.size);
        if (added) mesh_push(palette, node.colour);
        last_colour = node.colour;
        last_index = place->second;
      }
      node.palette_index = (node.palette_index & ~0xFFu) | (static_cast<uint32_t>(last_index) & 0xFFu);
    }
  }
}

void MeshObjectX::rebuild_triangles() {
  for (int32_t f = 0; f < frames.size; ++f) rebuild_frame(frames.data[f]);
  static_buffer_stale = true;
  if (frames.size > 0) {
    vec_assign(work, frames.data[0].triangles);
  } else {
    work.size = 0;
  }
  has_colours = 0;
  for (int32_t i = 0; i < palette.size; ++i) {
    if (palette.data[i] < COLOUR_WORD_NONE && palette.data[i] != COLOUR_WHITE) has_colours = 1;
  }
}

void mesh_build_normals(MeshObject& mesh, bool normals, bool merge, bool tangents) {
  if (mesh.frames.size == 0 || mesh.frames.data[0].nodes.size == 0) return;
  if (mesh.normals_valid == 1) normals = false;
  if (mesh.tangents_valid == 1) tangents = false;
  if (!normals && !tangents) return;
  mesh.normals_valid = 1;
  NormalBuild build;
  build.normals = normals;
  build.merge = merge;
  build.tangents = tangents;
  for (int32_t f = 0; f < mesh.frames.size; ++f) build.frame(mesh.frames.data[f]);
  if (tangents) mesh.tangents_valid = 1;
  mesh.rebuild_triangles();
}
