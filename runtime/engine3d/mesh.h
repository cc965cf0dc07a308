// Meshes: the vertex record Vertex3D, animation frames, MeshObject and its
// drawing-side derivative MeshObjectX, their life cycle and the per-mesh
// operations (bounds, scaling); the palette, triangle-list and normal builders.
// A mesh owns its arrays; its GL objects are deleted only by release, so a copy
// shares them by name. Growth that cannot allocate throws std::bad_alloc.
// Main thread only.
#pragma once

#include <algorithm>
#include <climits>
#include <cstdint>
#include <new>

#include "core/grow_vector.h"

// One vertex, 23 words in the order OpenGL's interleaved arrays read them.
// Plain data: arrays of it are neither constructed nor zeroed on growth.
struct Vertex3D {
  float position[3];
  float normal[3];
  float u;
  float v;
  float dot3_light[3];
  float tangent[3];
  float binormal[3];
  uint32_t colour;         // 0xBBGGRR, or a strip marker
  uint32_t palette_index;  // low byte: the colour's palette entry (modulo 256)
  float rgba[4];
};
static_assert(sizeof(Vertex3D) == 23 * 4, "Vertex3D is 23 words");

// Colour words that start a strip of their kind in a node list.
constexpr uint32_t MARKER_TRIANGLES = 0xFFFFFFFF;
constexpr uint32_t MARKER_STRIP = 0xFFFFFFFE;
constexpr uint32_t MARKER_FAN = 0xFFFFFFFD;
// From here up a colour word is no colour: white, and not counted by has_colours.
constexpr uint32_t COLOUR_WORD_NONE = 0xFFFFFFFC;
constexpr uint32_t COLOUR_WHITE = 0xFFFFFF;

inline bool vtx_is_marker(uint32_t colour) { return colour >= MARKER_FAN; }
// The colour as red, green, blue, alpha in 0..1; white for words that are no colour.
void vtx_colour_to_rgba(uint32_t colour, float rgba[4]);

// Growth helpers of the mesh code: out of memory is std::bad_alloc. Reserve
// grows (by the vector's rule) only when n elements do not fit yet.
template <typename T>
void mesh_reserve(GrowVector<T>& v, int32_t n) {
  if (n > v.capacity && !vec_reserve(v, n)) throw std::bad_alloc();
}
// A push into a full vector grows it by half (at least by the vector's rule),
// so that building n elements one at a time copies O(n) of them, not O(n^2)
// as a fixed step would.
template <typename T>
T& mesh_push(GrowVector<T>& v, const T& element) {
  if (v.size >= v.capacity) {
    const int64_t grown = std::min<int64_t>(int64_t{v.size} + v.size / 2 + 1, INT32_MAX - 1);
    mesh_reserve(v, static_cast<int32_t>(grown));
  }
  v.data[v.size] = element;
  return v.data[v.size++];
}
// The vector holds n elements; the new ones (for plain types) are zeroed.
template <typename T>
void mesh_resize_zeroed(GrowVector<T>& v, int32_t n) {
  mesh_reserve(v, n);
  for (int32_t i = v.size; i < n; ++i) v.data[i] = T{};
  v.size = n;
}
template <typename T>
void vec_set_growth(GrowVector<T>& v, int32_t step, int32_t minimum) {
  v.step = step;
  v.minimum = minimum;
}

struct MeshFrame {
  GrowVector<Vertex3D> nodes;
  GrowVector<Vertex3D> triangles;  // three per triangle, rebuilt from nodes
  float radius = 0.0f;
  float centre[3] = {0.0f, 0.0f, 0.0f};

  MeshFrame() = default;
  MeshFrame(const MeshFrame&) = delete;
  // The frame copy: both lists exactly sized (step 1, minimum 1).
  MeshFrame& operator=(const MeshFrame& other);
};

struct EdgeRecord {
  int32_t neighbour;   // the triangle sharing this edge, -1 none
  uint8_t silhouette;  // 1 on the silhouette for the current light
};

class MeshObject {
 public:
  MeshObject() = default;
  MeshObject(const MeshObject&) = delete;
  MeshObject& operator=(const MeshObject& other);
  // Not virtual: meshes are only ever destroyed as what they are.
  ~MeshObject();

  virtual void rebuild_triangles() {}
  // Empties the mesh; with free_memory its blocks go too. Both valid flags 0.
  void clear(bool free_memory);

  GrowVector<MeshFrame> frames;  // frame 0 is the rest pose
  GrowVector<Vertex3D> work;     // what drawing hands to OpenGL
  GrowVector<uint32_t> palette;  // distinct colour words, first appearance first
  int32_t normals_valid = 0;
  int32_t tangents_valid = 0;
};

class MeshObjectX final : public MeshObject {
 public:
  MeshObjectX() = default;
  MeshObjectX(const MeshObjectX&) = delete;
  MeshObjectX& operator=(const MeshObjectX& other);

  // Every frame's triangle list from its nodes, the work array (a copy of frame
  // 0's list) and has_colours.
  void rebuild_triangles() override;
  // clear, the edge and lit lists emptied (step and minimum 64), and the GL
  // buffers and cel-shading texture deleted.
  void release(bool free_memory);
  void update_bounds();
  void scale(float sx, float sy, float sz);
  // The cel-shading texture, built once (until the ramp changes); bgra asks
  // for the sized internal format.
  void build_toon_texture(bool bgra);
  // The shared-edge table from frame 0's triangles, built once.
  void build_adjacency();
  // The triangles of the list (count records) that face the light (object
  // space) and the silhouette edges between lit and unlit or open sides.
  void prepare_shadow(const Vertex3D* list, int32_t count, const float light[3]);
  // The shadow volume of the silhouette edges, with caps the lit triangles
  // and the unlit ones at infinity, counted into the stencil buffer in two
  // passes where it passes the depth test (depth-pass counting): up by its
  // front faces, down by its back faces.
  void draw_shadow_volume(const Vertex3D* list, int32_t count, const float light[3], bool caps);

  int32_t has_colours = 0;
  uint32_t static_buffer = 0;
  uint32_t stream_buffer = 0;
  // Frame 0's triangle list changed since static_buffer was filled.
  bool static_buffer_stale = true;
  uint32_t toon_texture = 0;
  float toon_row_step = 0.0f;
  GrowVector<EdgeRecord> edges;
  GrowVector<uint8_t> lit;
  int32_t ta = 0;
  int32_t tb = 0;
};

// Rebuilds the palette from every node of every frame and each node's index byte.
void mesh_build_palette(MeshObject& mesh);
// Node normals (unless normals_valid) and tangents and binormals (unless
// tangents_valid) from the triangles; with merge, nodes at one position share
// them. Ends with the mesh's triangle rebuild.
void mesh_build_normals(MeshObject& mesh, bool normals, bool merge, bool tangents);
