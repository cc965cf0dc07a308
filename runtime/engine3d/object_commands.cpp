// The per-object commands on meshes: reset, scaling, the triangle count and
// the vertex query. An object number outside 0..4095, a frame a mesh does not
// have, or no engine at all give the neutral result.
#include <algorithm>

#include "core/runtime_state.h"
#include "engine3d/engine.h"

void Prisms3D::reset_object(int32_t number) {
  ObjectSlot* slot = object(number);
  if (!slot) return;
  for (int32_t m = 0; m < slot->meshes.size; ++m) {
    MeshObjectX& mesh = slot->meshes.data[m];
    vec_free(mesh.palette);
    vec_free(mesh.edges);
    if (mesh.frames.size > 0) {
      vec_set_growth(mesh.frames, 1, 1);
      mesh.frames.size = 1;
      MeshFrame& frame = mesh.frames.data[0];
      // Cut to 3 nodes and one triangle-list record; records a short list
      // lacked are zero.
      if (frame.nodes.size > 3) frame.nodes.size = 3;
      mesh_resize_zeroed(frame.nodes, 3);
      if (frame.triangles.size > 1) frame.triangles.size = 1;
      mesh_resize_zeroed(frame.triangles, 1);
      mesh.static_buffer_stale = true;
    }
    vec_free(mesh.lit);
    vec_free(mesh.work);
    mesh_resize_zeroed(mesh.work, 3);
  }
}

void e3d_cmd_object_reset(int32_t object) {
  if (g_prisms3d) g_prisms3d->reset_object(object);
}

void e3d_cmd_scale_object(int32_t object, double sx, double sy, double sz) {
  ObjectSlot* slot = e3d_object(object);
  if (!slot) return;
  for (int32_t m = 0; m < slot->meshes.size; ++m) {
    slot->meshes.data[m].scale(static_cast<float>(sx), static_cast<float>(sy), static_cast<float>(sz));
  }
}

int32_t e3d_cmd_triangle_count(int32_t object) {
  ObjectSlot* slot = e3d_object(object);
  if (!slot) return 0;
  int64_t corners = 0;
  for (int32_t m = 0; m < slot->meshes.size; ++m) {
    const MeshObjectX& mesh = slot->meshes.data[m];
    if (mesh.frames.size > 0) corners += mesh.frames.data[0].triangles.size;
  }
  return static_cast<int32_t>(corners / 3);
}

// A walk over every triangle hands in the same array each time: one already
// 3 x 9 keeps its block and is only written over (or cleared when no triangle
// fills it), so that a call costs the copy of its three corners.
void e3d_cmd_get_vertex(int32_t object, int32_t frame, int32_t triangle, RtArray& array) {
  const bool shaped = array.data && array.ndims == 2 && array.dim0 == 3 && array.dim1 == 9;
  if (!shaped) arr_dim_double(array, 3, 9, 0, 0);
  double* out = static_cast<double*>(array.data);
  if (!out) return;  // no block: the dimensioning failed and program end returned
  const Vertex3D* corner = nullptr;
  ObjectSlot* slot = e3d_object(object);
  if (slot && triangle >= 0) {
    int64_t first = 0;
    for (int32_t m = 0; m < slot->meshes.size; ++m) {
      const MeshObjectX& mesh = slot->meshes.data[m];
      if (mesh.frames.size == 0 || frame < 0 || frame >= mesh.frames.size) continue;
      const GrowVector<Vertex3D>& list = mesh.frames.data[frame].triangles;
      const int64_t count = list.size / 3;
      if (triangle < first + count) {
        corner = list.data + 3 * (triangle - first);
        break;
      }
      first += count;
    }
  }
  if (!corner) {
    std::fill(out, out + 27, 0.0);
    return;
  }
  // Element (k, c) lies at k + 3 c.
  for (int32_t k = 0; k < 3; ++k) {
    const Vertex3D& v = corner[k];
    const double row[9] = {v.position[0], v.position[1], v.position[2], v.u,        v.v,
                           static_cast<double>(v.colour), v.normal[0], v.normal[1], v.normal[2]};
    for (int32_t c = 0; c < 9; ++c) out[k + 3 * c] = row[c];
  }
}
