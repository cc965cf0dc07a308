// Building an object vertex by vertex: start in a slot, normals, vertices,
// strips and frames, end with the palette, normals (by the engine's normal
// mode), triangle lists and bounds. Every vertex added is echoed to standard
// output as "frame count". While no object is being built, or when the slot no
// longer holds the mesh or frame being built, the building commands do nothing.
#include <bit>
#include <cstdio>
#include <string>

#include "core/rt_error.h"
#include "core/runtime_state.h"
#include "engine3d/engine.h"

// The build commands share three pieces of state: this slot number, the frame index build_frame
// and the pending record build_vertex. No pointer is kept between calls; each command looks up
// slot, mesh 0 and frame again, so a replaced slot is noticed. build_start must come first, since
// it sets all three, and build_end closes the build by putting -1 back here. The e3d_cmd functions
// at the end only forward to the engine, when there is one.
int32_t g_build_object = -1;

namespace {

constexpr uint32_t SIGN_BIT = 0x80000000u;

// The nodes of frame `frame` exist; new frames are empty.
void frames_grow(MeshObjectX& mesh, int32_t count) {
  // Frames are only ever added, so choosing a lower frame keeps the later ones.
  if (count <= mesh.frames.size) return;
  mesh_reserve(mesh.frames, count);
  for (int32_t f = mesh.frames.size; f < count; ++f) {
    mesh.frames.data[f].nodes.size = 0;
    mesh.frames.data[f].triangles.size = 0;
  }
  mesh.frames.size = count;
}

}  // namespace

MeshObjectX* Prisms3D::built_mesh() {
  ObjectSlot* slot = object(g_build_object);
  return slot && slot->meshes.size > 0 ? &slot->meshes.data[0] : nullptr;
}

MeshFrame* Prisms3D::built_frame() {
  MeshObjectX* mesh = built_mesh();
  return mesh && build_frame >= 0 && build_frame < mesh->frames.size ? &mesh->frames.data[build_frame] : nullptr;
}

void Prisms3D::build_start(int32_t number, int32_t kind) {
  ObjectSlot* slot = object(number);
  if (!slot) return;
  // Set only after the slot check, so a bad number leaves a running build untouched.
  build_frame = 0;
  const int32_t had = slot->meshes.size;
  for (int32_t i = 0; i < had; ++i) slot->meshes.data[i].release(false);
  slot->meshes.size = 0;
  slot->used = false;
  slot->several_meshes = false;
  obj_slot_delete_textures(*slot);
  vec_set_growth(slot->meshes, 1, 1);
  vec_set_growth(slot->texture_names, 1, 1);
  mesh_reserve(slot->meshes, 1);
  MeshObjectX& mesh = slot->meshes.data[0];
  // The loop above released record 0 only if the slot held a mesh; otherwise it is released here,
  // before its first use.
  if (had == 0) mesh.release(false);
  // The size, g_build_object and frame 0 must all be set before build_new_strip, which finds its
  // frame through them and would otherwise add no marker.
  slot->meshes.size = 1;
  g_build_object = number;
  frames_grow(mesh, 1);
  build_vertex.normal[0] = 0.0f;
  build_vertex.normal[1] = 0.0f;
  build_vertex.normal[2] = 1.0f;
  build_new_strip(kind);
}

void Prisms3D::build_new_strip(int32_t kind) {
  MeshFrame* frame = built_frame();
  if (!frame) return;
  Vertex3D marker = {};
  // Kinds other than 0 and 2 give a strip. The marker is a node in the vertex list and counts as
  // one.
  marker.colour = kind == 0 ? MARKER_TRIANGLES : kind == 2 ? MARKER_FAN : MARKER_STRIP;
  vtx_colour_to_rgba(marker.colour, marker.rgba);
  mesh_push(frame->nodes, marker);
}

void Prisms3D::build_set_normal(float nx, float ny, float nz) {
  if (!built_mesh()) return;
  // The normal stays in build_vertex and goes into every later vertex, across strips and frames,
  // until it is set again.
  build_vertex.normal[0] = nx;
  build_vertex.normal[1] = ny;
  build_vertex.normal[2] = nz;
}

void Prisms3D::build_add_vertex(float x, float y, float z, float u, float v, int32_t colour) {
  MeshFrame* frame = built_frame();
  if (!frame) return;
  build_vertex.position[0] = x;
  build_vertex.position[1] = y;
  build_vertex.position[2] = z;
  build_vertex.u = u;
  // Flipping the sign bit negates v: 0.25 is stored as -0.25.
  build_vertex.v = std::bit_cast<float>(std::bit_cast<uint32_t>(v) ^ SIGN_BIT);
  build_vertex.colour = static_cast<uint32_t>(colour);
  vtx_colour_to_rgba(build_vertex.colour, build_vertex.rgba);
  mesh_push(frame->nodes, build_vertex);
  // The count includes markers, so the first vertex after build_start prints "0 2".
  std::printf("%d %d\n", build_frame, frame->nodes.size);
}

void Prisms3D::build_select_frame(int32_t frame) {
  MeshObjectX* mesh = built_mesh();
  // INT32_MAX is refused because frame + 1 would overflow.
  if (frame < 0 || frame == INT32_MAX || !mesh) return;
  frames_grow(*mesh, frame + 1);
  MeshFrame& chosen = mesh->frames.data[frame];
  const GrowVector<Vertex3D>& first = mesh->frames.data[0].nodes;
  // An empty frame starts with a copy of frame 0's first node, the marker from build_start, so
  // that node counts can match. Frames skipped over stay empty: choosing 3 right after the start
  // leaves 1 and 2 with no nodes, and build_end then rejects the object.
  if (chosen.nodes.size == 0 && first.size > 0) mesh_push(chosen.nodes, first.data[0]);
  build_frame = frame;
}

void Prisms3D::build_end() {
  MeshObjectX* mesh = built_mesh();
  ObjectSlot* slot = object(g_build_object);
  // Cleared only after both lookups, which need it, and before any return, so the build ends on
  // every path.
  g_build_object = -1;
  if (!mesh) return;
  slot->several_meshes = false;
  if (mesh->frames.size == 0 || mesh->frames.data[0].nodes.size < 3) {
    mesh->release(true);
    slot->used = false;
    return;
  }
  slot->used = true;
  const int32_t first_count = mesh->frames.data[0].nodes.size;
  for (int32_t f = 0; f < mesh->frames.size; ++f) {
    const int32_t count = mesh->frames.data[f].nodes.size;
    if (count == first_count) continue;
    const std::string message = "Frame " + std::to_string(f) + " has " + std::to_string(count) +
                                " nodes, but must have (like frame 0) " + std::to_string(first_count) + " nodes\n";
    rt_debug_output_cstr(message.c_str());
    // The first differing frame ends the check; the mesh keeps its nodes, but the slot counts as
    // unused.
    slot->used = false;
    return;
  }
  mesh_build_palette(*mesh);
  // Modes other than 1 and 2 skip this step and keep the normals given with the vertices.
  if (normal_mode == 1) mesh_build_normals(*mesh, true, false, false);
  if (normal_mode == 2) mesh_build_normals(*mesh, true, true, false);
  if (mesh->work.size == 0) mesh->rebuild_triangles();
  mesh->update_bounds();
}

void e3d_cmd_build_start(int32_t object) {
  if (g_prisms3d) g_prisms3d->build_start(object, 1);
}

void e3d_cmd_build_frame(int32_t frame) {
  if (g_prisms3d) g_prisms3d->build_select_frame(frame);
}

void e3d_cmd_build_normal(double nx, double ny, double nz) {
  if (g_prisms3d) g_prisms3d->build_set_normal(static_cast<float>(nx), static_cast<float>(ny), static_cast<float>(nz));
}

void e3d_cmd_build_vertex(double x, double y, double z, double u, double v, int32_t colour) {
  if (!g_prisms3d) return;
  g_prisms3d->build_add_vertex(static_cast<float>(x), static_cast<float>(y), static_cast<float>(z),
                               static_cast<float>(u), static_cast<float>(v), colour);
}

void e3d_cmd_build_strip() {
  if (g_prisms3d) g_prisms3d->build_new_strip(1);
}

void e3d_cmd_build_end() {
  if (g_prisms3d) g_prisms3d->build_end();
}
