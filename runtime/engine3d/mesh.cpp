// The life cycle of frames and meshes (copies, clear, release) and the per-mesh
// operations on all frames: bounding spheres and scaling. Relies on GrowVector
// and, for release, on the device's buffer-object entry points.
#include "engine3d/mesh.h"

#include <GL/gl.h>

#include <cmath>

#include "engine3d/transforms.h"
#include "gfx2d/device.h"

namespace {

// The size is 0 until the copy is done, so a failed reserve, which throws, leaves an empty list. A
// block that is already large enough is kept.
void copy_exact(GrowVector<Vertex3D>& list, const GrowVector<Vertex3D>& other) {
  list.size = 0;
  vec_set_growth(list, 1, 1);
  mesh_reserve(list, other.size);
  for (int32_t i = 0; i < other.size; ++i) list.data[i] = other.data[i];
  list.size = other.size;
}

void scale_direction(float d[3], const float by[3]) {
  for (int k = 0; k < 3; ++k) d[k] *= by[k];
}

}  // namespace

// 0x0000FF gives pure red. Alpha is 1 in both cases, and the top byte of an ordinary colour is
// ignored.
void vtx_colour_to_rgba(uint32_t colour, float rgba[4]) {
  if (colour >= COLOUR_WORD_NONE) {
    rgba[0] = rgba[1] = rgba[2] = rgba[3] = 1.0f;
    return;
  }
  rgba[0] = static_cast<float>(colour & 0xFF) / 255.0f;
  rgba[1] = static_cast<float>((colour >> 8) & 0xFF) / 255.0f;
  rgba[2] = static_cast<float>((colour >> 16) & 0xFF) / 255.0f;
  rgba[3] = 1.0f;
}

MeshFrame& MeshFrame::operator=(const MeshFrame& other) {
  // Needed because copy_exact empties the target first: copying a frame onto itself would lose its
  // vertices.
  if (&other == this) return *this;
  copy_exact(nodes, other.nodes);
  copy_exact(triangles, other.triangles);
  radius = other.radius;
  for (int k = 0; k < 3; ++k) centre[k] = other.centre[k];
  return *this;
}

MeshObject::~MeshObject() { clear(true); }

MeshObject& MeshObject::operator=(const MeshObject& other) {
  vec_assign(frames, other.frames);
  vec_assign(work, other.work);
  vec_assign(palette, other.palette);
  normals_valid = other.normals_valid;
  tangents_valid = other.tangents_valid;
  return *this;
}

void MeshObject::clear(bool free_memory) {
  vec_clear(palette, free_memory);
  vec_clear(work, free_memory);
  // The frame records stay in the kept block, so their lists are emptied for whoever uses those
  // slots next. This has to run before frames itself is cleared, while its size still counts them.
  if (!free_memory) {
    for (int32_t i = 0; i < frames.size; ++i) {
      frames.data[i].nodes.size = 0;
      frames.data[i].triangles.size = 0;
    }
  }
  vec_clear(frames, free_memory);
  normals_valid = 0;
  tangents_valid = 0;
}

MeshObjectX& MeshObjectX::operator=(const MeshObjectX& other) {
  MeshObject::operator=(other);
  has_colours = other.has_colours;
  // Only the names are copied: both meshes now refer to the same GL objects, and a release of one
  // deletes them for the other. Names the target held before are overwritten, not deleted.
  static_buffer = other.static_buffer;
  stream_buffer = other.stream_buffer;
  static_buffer_stale = other.static_buffer_stale;
  toon_texture = other.toon_texture;
  toon_row_step = other.toon_row_step;
  vec_assign(edges, other.edges);
  vec_assign(lit, other.lit);
  ta = other.ta;
  tb = other.tb;
  return *this;
}

void MeshObjectX::release(bool free_memory) {
  clear(free_memory);
  vec_clear(edges, free_memory);
  vec_clear(lit, free_memory);
  vec_set_growth(edges, 64, 64);
  vec_set_growth(lit, 64, 64);
  // Without buffer-object entry points there is nothing to call, so the names are merely dropped.
  // They are zeroed below in either case, so a second release deletes nothing twice.
  if (g_gl.BindBufferARB) {
    if (static_buffer != 0) g_gl.DeleteBuffersARB(1, &static_buffer);
    if (stream_buffer != 0) g_gl.DeleteBuffersARB(1, &stream_buffer);
  }
  if (toon_texture != 0) {
    glDeleteTextures(1, &toon_texture);
    toon_texture = 0;
  }
  static_buffer = 0;
  stream_buffer = 0;
}

// The centre is the mean of the triangle vertices, so a node shared by several triangles weighs
// more, and the sphere is not the smallest possible. Vertices at x = 0, 0 and 3 give centre 1 and
// radius 2. An empty frame gets zeros.
void MeshObjectX::update_bounds() {
  for (int32_t f = 0; f < frames.size; ++f) {
    MeshFrame& frame = frames.data[f];
    const GrowVector<Vertex3D>& list = frame.triangles;
    if (list.size == 0) {
      frame.radius = 0.0f;
      frame.centre[0] = frame.centre[1] = frame.centre[2] = 0.0f;
      continue;
    }
    // Summed in double: a float sum of a million positions loses the centre.
    double sum[3] = {0.0, 0.0, 0.0};
    for (int32_t i = 0; i < list.size; ++i) {
      for (int k = 0; k < 3; ++k) sum[k] += list.data[i].position[k];
    }
    for (int k = 0; k < 3; ++k) frame.centre[k] = static_cast<float>(sum[k] / list.size);
    // The true distance, however small: a transform may scale a tiny mesh up,
    // and a radius of 0 would then let the bounds reject it.
    float largest = 0.0f;
    for (int32_t i = 0; i < list.size; ++i) {
      const float* p = list.data[i].position;
      float dx = p[0] - frame.centre[0], dy = p[1] - frame.centre[1], dz = p[2] - frame.centre[2];
      // Compares squared distances, leaving a single square root for the end.
      largest = std::max(largest, dx * dx + dy * dy + dz * dz);
    }
    frame.radius = std::sqrt(largest);
  }
}

// Scales the nodes and the triangle lists of every frame in place, so their positions still match
// without a rebuild. The direction vectors are multiplied but not normalised again, so their
// lengths may change.
void MeshObjectX::scale(float sx, float sy, float sz) {
  const float by[3] = {sx, sy, sz};
  float unit[3] = {sx, sy, sz};
  // Normalised factors keep only the proportions: 2, 2, 2 becomes about 0.577 each.
  e3d_normalise(unit);
  for (int32_t f = 0; f < frames.size; ++f) {
    MeshFrame& frame = frames.data[f];
    for (int32_t i = 0; i < frame.triangles.size; ++i) {
      Vertex3D& v = frame.triangles.data[i];
      scale_direction(v.position, by);
      scale_direction(v.normal, by);
      scale_direction(v.tangent, by);
      scale_direction(v.binormal, by);
    }
    for (int32_t i = 0; i < frame.nodes.size; ++i) {
      Vertex3D& v = frame.nodes.data[i];
      scale_direction(v.position, by);
      scale_direction(v.normal, unit);
      scale_direction(v.tangent, unit);
      scale_direction(v.binormal, unit);
    }
  }
  // The positions in frame 0 no longer match what the buffer was filled with. The bounds are
  // measured afresh because uneven factors, such as 2, 1, 1, can make another vertex the farthest.
  static_buffer_stale = true;
  update_bounds();
}
