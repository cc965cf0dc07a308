// Mesh drawing: the 3D texture commands, the draw commands, which meshes of a
// slot are drawn with which textures, and the drawing of one mesh at a frame or
// blended between two: the frustum test on the frame's bounding sphere (a mesh
// outside the view makes no OpenGL call), interleaved arrays from buffer
// objects (frame 0 undeformed from a buffer filled once per change of its
// triangle list with only the fields such a draw reads, packed in parts side
// by side for a large list; anything else streamed from the work array as
// whole records), up to two
// textures, lights, sphere mapping, texture offsets, DOT3 bump mapping and
// cel shading with its outline; with the stencil-shadow light the mesh's
// shadow volume instead of the mesh.
// Texture binding follows the device's rule: with two slots the second is on
// unit 0 (for DOT3 the normal map) and the first on unit 1. Every draw uses
// the least of the frame and work list sizes. Main thread, GL context current.
#include <GL/gl.h>
#include <GL/glext.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <system_error>
#include <thread>
#include <vector>

#include "core/runtime_state.h"
#include "engine3d/engine.h"
#include "engine3d/transforms.h"
#include "gfx2d/device.h"
#include "gfx2d/render_state.h"

namespace {

constexpr float TINY_SQUARED = 1e-7f;
constexpr GLsizei RECORD = sizeof(Vertex3D);
constexpr uint8_t SHADING_DOT3 = 1;
constexpr uint8_t SHADING_CEL = 2;
constexpr uint8_t SHADING_SHADOW = 3;

bool upper_identity(const float m[16]) {
  return m[0] == 1 && m[1] == 0 && m[2] == 0 && m[4] == 0 && m[5] == 1 && m[6] == 0 && m[8] == 0 && m[9] == 0 &&
         m[10] == 1;
}

// The largest length of the three columns of M's upper 3 x 3 part.
float largest_scale(const float m[16]) {
  if (upper_identity(m)) return 1.0f;
  float largest = 0.0f;
  for (int c = 0; c < 3; ++c) largest = std::max(largest, std::sqrt(e3d_dot3(m + 4 * c, m + 4 * c)));
  return largest;
}

// M's inverse by Gauss-Jordan elimination beside the identity, column by
// column, the pivot the last row below the diagonal larger in magnitude than
// the diagonal; M itself when a pivot is exactly 0.
void invert_or_keep(const float m[16], float out[16]) {
  float a[4][4], inv[4][4];
  for (int r = 0; r < 4; ++r) {
    for (int c = 0; c < 4; ++c) {
      a[r][c] = m[4 * c + r];
      inv[r][c] = r == c ? 1.0f : 0.0f;
    }
  }
  for (int c = 0; c < 4; ++c) {
    int pivot = c;
    for (int r = c + 1; r < 4; ++r) {
      if (std::fabs(a[r][c]) > std::fabs(a[c][c])) pivot = r;
    }
    std::swap(a[pivot], a[c]);
    std::swap(inv[pivot], inv[c]);
    const float p = a[c][c];
    if (p == 0.0f) {
      std::memcpy(out, m, 16 * sizeof(float));
      return;
    }
    for (int k = 0; k < 4; ++k) {
      a[c][k] /= p;
      inv[c][k] /= p;
    }
    for (int r = 0; r < 4; ++r) {
      if (r == c) continue;
      const float f = a[r][c];
      for (int k = 0; k < 4; ++k) {
        a[r][k] -= f * a[c][k];
        inv[r][k] -= f * inv[c][k];
      }
    }
  }
  for (int r = 0; r < 4; ++r) {
    for (int c = 0; c < 4; ++c) out[4 * c + r] = inv[r][c];
  }
}

struct FrameChoice {
  int32_t a, b;
  float x;  // the blend from frame a towards frame b
};

int32_t clamp_frame(int64_t f, int32_t frames) { return static_cast<int32_t>(std::clamp<int64_t>(f, 0, frames - 1)); }

// Without interpolate, frame a blended towards b by x; with it, x a position
// along the range a..b between whose two neighbouring frames is blended.
FrameChoice choose_frames(int32_t a, int32_t b, float x, bool interpolate, int32_t frames) {
  int64_t fa = a, fb = b;
  if (interpolate) {
    if (x > 1.0f || x < 0.0f) x = std::fabs(std::fmod(x, 1.0f));
    // An infinite or undefined position counts as the range's start.
    if (std::isnan(x)) x = 0.0f;
    const float w = static_cast<float>(a) + static_cast<float>(fb - fa) * x;
    const int64_t i = static_cast<int64_t>(w);
    const float fraction = w - static_cast<float>(i);
    if (a < b) {
      fb = i;
      fa = i + 1;
      x = 1.0f - fraction;
    } else if (b < a) {
      fb = i + 1;
      fa = i;
      x = fraction;
    } else {
      x = 0.0f;
    }
  }
  return {clamp_frame(fa, frames), clamp_frame(fb, frames), x};
}

// Where the arrays of a draw lie: in client memory at base, or (base null)
// at offsets into the bound buffer object.
struct ArrayLayout {
  const uint8_t* base;
  GLsizei stride;
  size_t position, normal, uv, rgba;
};

// A field of the arrays: its address in the client array, or with a buffer
// bound (base null) the offset itself as OpenGL reads it, counted in integers
// since no pointer may be moved off null.
const void* field(const uint8_t* base, size_t offset) {
  return reinterpret_cast<const void*>(reinterpret_cast<uintptr_t>(base) + offset);
}

ArrayLayout record_layout(const uint8_t* base) {
  return {base, RECORD, offsetof(Vertex3D, position), offsetof(Vertex3D, normal), offsetof(Vertex3D, u),
          offsetof(Vertex3D, rgba)};
}

// The static buffer holds per vertex only what an undeformed draw reads:
// position, normal, u, v and, for a mesh with colours, rgba. That is a third
// to a half of the whole record, and the upload of a large mesh's buffer
// costs in proportion to its size.
constexpr size_t PACKED_FLOATS = 8;
constexpr size_t PACKED_FLOATS_COLOURED = 12;

ArrayLayout packed_layout(bool colours) {
  const size_t f = sizeof(float);
  return {nullptr, static_cast<GLsizei>((colours ? PACKED_FLOATS_COLOURED : PACKED_FLOATS) * f), 0, 3 * f, 6 * f, 8 * f};
}

void pack_vertices(const Vertex3D* list, int32_t count, bool colours, float* out) {
  for (int32_t i = 0; i < count; ++i) {
    const Vertex3D& v = list[i];
    std::memcpy(out, v.position, sizeof v.position);
    std::memcpy(out + 3, v.normal, sizeof v.normal);
    out[6] = v.u;
    out[7] = v.v;
    if (colours) {
      std::memcpy(out + 8, v.rgba, sizeof v.rgba);
      out += PACKED_FLOATS_COLOURED;
    } else {
      out += PACKED_FLOATS;
    }
  }
}

// A large list is packed in parts side by side: one thread alone cannot read
// memory as fast as the machine can, and a list of a million triangles is
// some 280 MB. A part whose thread cannot be started is packed here.
void pack_vertices_in_parts(const Vertex3D* list, int32_t count, bool colours, float* out) {
  constexpr int32_t PART_MIN = 1 << 16;
  constexpr int32_t PARTS_MAX = 4;
  const int32_t parts = std::clamp<int32_t>(
      std::min<int32_t>(count / PART_MIN, static_cast<int32_t>(std::thread::hardware_concurrency())), 1, PARTS_MAX);
  const size_t floats = colours ? PACKED_FLOATS_COLOURED : PACKED_FLOATS;
  const int32_t step = count / parts;
  std::vector<std::thread> helpers;
  for (int32_t p = 1; p < parts; ++p) {
    const int32_t first = p * step;
    const int32_t size = p + 1 == parts ? count - first : step;
    try {
      helpers.emplace_back(pack_vertices, list + first, size, colours, out + first * floats);
    } catch (const std::system_error&) {
      pack_vertices(list + first, size, colours, out + first * floats);
    }
  }
  pack_vertices(list, step, colours, out);
  for (std::thread& helper : helpers) helper.join();
}

// Fills the bound static buffer with frame 0's triangle list, packed straight
// into the buffer's storage. False when the storage could not be had.
bool fill_static_buffer(const MeshObjectX& mesh) {
  if (!g_gl.MapBufferARB || !g_gl.UnmapBufferARB) return false;
  const GrowVector<Vertex3D>& list = mesh.frames.data[0].triangles;
  const ArrayLayout packed = packed_layout(mesh.has_colours != 0);
  g_gl.BufferDataARB(GL_ARRAY_BUFFER_ARB, static_cast<GLsizeiptrARB>(list.size) * packed.stride, nullptr,
                     GL_STATIC_DRAW_ARB);
  if (list.size == 0) return true;
  void* storage = g_gl.MapBufferARB(GL_ARRAY_BUFFER_ARB, GL_WRITE_ONLY_ARB);
  if (!storage) return false;
  pack_vertices_in_parts(list.data, list.size, mesh.has_colours != 0, static_cast<float*>(storage));
  return g_gl.UnmapBufferARB(GL_ARRAY_BUFFER_ARB) == GL_TRUE;
}

void select_unit(GLenum unit) {
  g_gl.ActiveTextureARB(unit);
  g_gl.ClientActiveTextureARB(unit);
}

void texture_coordinates(const ArrayLayout& at) {
  glEnableClientState(GL_TEXTURE_COORD_ARRAY);
  glTexCoordPointer(2, GL_FLOAT, at.stride, field(at.base, at.uv));
}

// Unit 0 takes the dot product of the light vector (the colour array) with
// the normal map; unit 1 modulates it with the colour texture.
void set_dot3_combine() {
  glTexEnvf(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, GL_COMBINE_ARB);
  glTexEnvf(GL_TEXTURE_ENV, GL_COMBINE_RGB_ARB, GL_DOT3_RGB_EXT);
  glTexEnvf(GL_TEXTURE_ENV, GL_SOURCE0_RGB_ARB, GL_PRIMARY_COLOR_ARB);
  glTexEnvf(GL_TEXTURE_ENV, GL_OPERAND0_RGB_ARB, GL_SRC_COLOR);
  glTexEnvf(GL_TEXTURE_ENV, GL_SOURCE1_RGB_ARB, GL_TEXTURE);
  glTexEnvf(GL_TEXTURE_ENV, GL_OPERAND1_RGB_ARB, GL_SRC_COLOR);
}

// Record i of the work array: frame A's, or A's positions and normals blended
// towards B's by x (texture coordinates A's).
void fill_work(MeshObjectX& mesh, const Vertex3D* a, const Vertex3D* b, int32_t n, float x) {
  Vertex3D* work = mesh.work.data;
  // An empty list has no records to copy from (its data may be null).
  if (n == 0) return;
  if (x == 0.0f) {
    std::memcpy(work, a, static_cast<size_t>(n) * sizeof(Vertex3D));
    return;
  }
  for (int32_t i = 0; i < n; ++i) {
    for (int k = 0; k < 3; ++k) {
      work[i].position[k] = a[i].position[k] + (b[i].position[k] - a[i].position[k]) * x;
      work[i].normal[k] = a[i].normal[k] + (b[i].normal[k] - a[i].normal[k]) * x;
    }
    work[i].u = a[i].u;
    work[i].v = a[i].v;
  }
}

// The light direction at each work vertex in its tangent frame (tangent and
// binormal of frame A), each component mapped to c * 0.5 + 0.5.
void fill_dot3_light(MeshObjectX& mesh, const Vertex3D* a, int32_t n, const float light[3]) {
  Vertex3D* work = mesh.work.data;
  for (int32_t i = 0; i < n; ++i) {
    Vertex3D& w = work[i];
    float l[3] = {light[0] - w.position[0], light[1] - w.position[1], light[2] - w.position[2]};
    e3d_normalise(l);
    w.dot3_light[0] = e3d_dot3(a[i].tangent, l) * 0.5f + 0.5f;
    w.dot3_light[1] = e3d_dot3(a[i].binormal, l) * 0.5f + 0.5f;
    w.dot3_light[2] = e3d_dot3(w.normal, l) * 0.5f + 0.5f;
  }
}

// The cel-shading texture coordinates of each work vertex, in the first two
// binormal floats: the intensity (D . L held to 0.05..0.95, with D the
// direction from the normal to the position) and the centre of the row of the
// vertex colour.
void fill_cel_coordinates(MeshObjectX& mesh, int32_t n, const float light[3]) {
  Vertex3D* work = mesh.work.data;
  for (int32_t i = 0; i < n; ++i) {
    Vertex3D& w = work[i];
    w.binormal[1] = (static_cast<float>(w.palette_index & 0xFF) + 0.5f) * mesh.toon_row_step;
    float l[3] = {light[0] - w.position[0], light[1] - w.position[1], light[2] - w.position[2]};
    e3d_normalise(l);
    float d[3] = {w.position[0] - w.normal[0], w.position[1] - w.normal[1], w.position[2] - w.normal[2]};
    e3d_normalise(d);
    const float f = e3d_dot3(d, l);
    w.binormal[0] = f < 0.05f ? 0.05f : f > 0.95f ? 0.95f : f;
  }
}

// Binds the buffer object of the draw, brings its contents up to date and
// says where the arrays lie: frame 0's whole triangle list, packed, once per
// change in the static buffer; the n records of the source at every draw in
// the stream buffer. A static buffer that could not be filled stays stale and
// the draw reads the source in client memory.
ArrayLayout bind_buffer(MeshObjectX& mesh, bool from_static, const Vertex3D* source, int32_t n) {
  GLuint& name = from_static ? mesh.static_buffer : mesh.stream_buffer;
  const bool created = name == 0;
  if (created) g_gl.GenBuffersARB(1, &name);
  g_gl.BindBufferARB(GL_ARRAY_BUFFER_ARB, name);
  if (!from_static) {
    g_gl.BufferDataARB(GL_ARRAY_BUFFER_ARB, static_cast<GLsizeiptrARB>(n) * RECORD, source, GL_STREAM_DRAW_ARB);
    return record_layout(nullptr);
  }
  if (created || mesh.static_buffer_stale) {
    mesh.static_buffer_stale = !fill_static_buffer(mesh);
    if (mesh.static_buffer_stale) {
      g_gl.BindBufferARB(GL_ARRAY_BUFFER_ARB, 0);
      return record_layout(reinterpret_cast<const uint8_t*>(source));
    }
  }
  return packed_layout(mesh.has_colours != 0);
}

// The black outline of a cel-shaded mesh: the faces the culling mode hides,
// pushed out along their normals by a width that grows with the distance from
// the eye, drawn in black and unlit; the lighting is left as it was found.
// None when the mesh is smaller than the width.
// The work positions stay pushed out until the next draw fills them again.
void draw_outline(Prisms3D& e, MeshObjectX& mesh, const MeshFrame& frame_b, const float model[16],
                  const float inverse[16], int32_t n, const uint32_t* names) {
  const float world_eye[4] = {e.camera_eye[0], e.camera_eye[1], e.camera_eye[2], 1.0f};
  float eye[4];
  mat4_transform(inverse, world_eye, eye);
  const float to_centre[3] = {frame_b.centre[0] - eye[0], frame_b.centre[1] - eye[1], frame_b.centre[2] - eye[2]};
  const float squared = e3d_dot3(to_centre, to_centre);
  const float distance = squared <= TINY_SQUARED ? 0.0f : std::sqrt(squared);
  float t = e.view_cone_tan * distance * 0.003f;
  if (!upper_identity(model)) {
    float mean = 0.0f;
    for (int c = 0; c < 3; ++c) mean += std::sqrt(e3d_dot3(model + 4 * c, model + 4 * c));
    mean /= 3.0f;
    t /= mean * mean;
  }
  if (frame_b.radius * 0.5f < t) return;
  if (t < 1e-7f) t = 1e-7f;

  e.set_cull_mode(-e.cull_mode);
  Vertex3D* work = mesh.work.data;
  for (int32_t i = 0; i < n; ++i) {
    for (int k = 0; k < 3; ++k) work[i].position[k] += work[i].normal[k] * t;
  }
  const bool buffers = g_gl.BindBufferARB != nullptr;
  if (buffers) bind_buffer(mesh, false, work, n);
  const uint8_t* base = buffers ? nullptr : reinterpret_cast<const uint8_t*>(work);
  glEnableClientState(GL_VERTEX_ARRAY);
  glVertexPointer(3, GL_FLOAT, RECORD, field(base, offsetof(Vertex3D, position)));

  if (g_gl.ActiveTextureARB) {
    g_gl.ActiveTextureARB(GL_TEXTURE1_ARB);
    glDisable(GL_TEXTURE_2D);
    g_gl.ActiveTextureARB(GL_TEXTURE0_ARB);
  }
  glDisable(GL_TEXTURE_2D);
  // Black and unlit; the meshes drawn after it are lit as before. OpenGL is
  // asked, since the cache may not know after a reset.
  const bool lit = glIsEnabled(GL_LIGHTING) == GL_TRUE;
  dev_state_disable(RS_LIGHTING);
  dev_state_enable(RS_COLOR_MATERIAL);
  dev_set_colour(0, 0, 0, 1);
  glDepthFunc(GL_LEQUAL);
  glDrawArrays(GL_TRIANGLES, 0, n);
  glDepthFunc(GL_LESS);
  glDisableClientState(GL_VERTEX_ARRAY);
  if (lit) dev_state_enable(RS_LIGHTING);

  OpenGLPrisms& dev = *e.device;
  dev.bind_sprite(dev.bound_slot, dev.bound_slot_unit1, dev.bound_twin, names);
  e.set_cull_mode(-e.cull_mode);
  if (buffers) g_gl.BindBufferARB(GL_ARRAY_BUFFER_ARB, 0);
}

}  // namespace

void Prisms3D::draw_object(int32_t number, int32_t a, int32_t b, float x, bool interpolate) {
  ObjectSlot* slot = object(number);
  if (!slot) return;
  if (!slot->several_meshes) {
    if (slot->meshes.size > 0) draw_mesh(slot->meshes.data[0], a, b, x, interpolate, nullptr);
    return;
  }
  const GrowVector<uint32_t>& names = slot->texture_names;
  // An index outside the slot's list binds no texture.
  auto listed = [&](int32_t t) { return t < names.size ? t : -1; };
  for (int32_t m = 0; m < slot->meshes.size; ++m) {
    MeshObjectX& mesh = slot->meshes.data[m];
    if (names.size > 0) {
      device->bind_sprite(listed(mesh.ta), listed(mesh.tb), 0, names.data);
    } else {
      device->bind_sprite(-1, -1, 0);
    }
    draw_mesh(mesh, a, b, x, interpolate, names.data);
  }
}

void Prisms3D::draw_mesh(MeshObjectX& mesh, int32_t a, int32_t b, float x, bool interpolate, const uint32_t* names) {
  if (mesh.frames.size == 0 || mesh.frames.data[0].nodes.size == 0) return;
  const FrameChoice frames = choose_frames(a, b, x, interpolate, mesh.frames.size);
  const MeshFrame& frame_a = mesh.frames.data[frames.a];
  const MeshFrame& frame_b = mesh.frames.data[frames.b];

  fold_transform();
  const float* model = transform_level().model_matrix;
  const float centre[4] = {frame_b.centre[0], frame_b.centre[1], frame_b.centre[2], 1.0f};
  float c[4];
  mat4_transform(model, centre, c);
  const bool shadow_light = shading_light_on && shading_light_kind == SHADING_SHADOW;
  // A shadow may fall into the view from a mesh outside it.
  if (!shadow_light && !e3d_frustum_sphere_test(frustum_planes, c[0], c[1], c[2], frame_b.radius * largest_scale(model)))
    return;

  OpenGLPrisms& dev = *device;
  dev_set_colour(1, 1, 1, dev.global_alpha);
  dev_state_enable(RS_COLOR_MATERIAL);
  const bool cel_light = shading_light_on && shading_light_kind == SHADING_CEL;
  if (shading_light_on && shading_light_kind == SHADING_DOT3) mesh_build_normals(mesh, true, normal_mode == 2, true);
  if (cel_light) {
    mesh_build_normals(mesh, true, false, false);
    mesh.build_toon_texture(dev.bgra_supported);
  }
  if (shadow_light) {
    mesh_build_normals(mesh, true, false, false);
    mesh.build_adjacency();
  }
  if (mesh.work.size == 0) mesh.rebuild_triangles();
  const int32_t n = std::min({mesh.work.size, frame_a.triangles.size, frame_b.triangles.size});

  float light[4] = {0, 0, 0, 1};
  float inverse[16];
  if (shading_light_on) {
    invert_or_keep(model, inverse);
    const float world[4] = {shading_light_pos[0], shading_light_pos[1], shading_light_pos[2], 1.0f};
    mat4_transform(inverse, world, light);
  }

  const bool multitexture = g_gl.ActiveTextureARB && g_gl.ClientActiveTextureARB;
  const bool light_vectors = shading_light_on && multitexture && g_gl.MultiTexCoord2fARB;
  const bool dot3 = light_vectors && shading_light_kind == SHADING_DOT3;
  const bool cel = light_vectors && cel_light;
  const bool undeformed = !shading_light_on && frames.x == 0.0f && texture_offset_u == 0.0f && texture_offset_v == 0.0f;
  const Vertex3D* source = frame_a.triangles.data;
  if (!undeformed) {
    fill_work(mesh, frame_a.triangles.data, frame_b.triangles.data, n, frames.x);
    if (dot3) fill_dot3_light(mesh, frame_a.triangles.data, n, light);
    if (cel) fill_cel_coordinates(mesh, n, light);
    for (int32_t i = 0; i < n; ++i) {
      mesh.work.data[i].u += texture_offset_u;
      mesh.work.data[i].v += texture_offset_v;
    }
    source = mesh.work.data;
  }
  if (shadow_light) {
    glPushMatrix();
    apply_transform();
    mesh.prepare_shadow(frame_b.triangles.data, n, light);
    dev.bind_sprite(-1, -1, 0);
    mesh.draw_shadow_volume(mesh.work.data, n, light, true);
    glPopMatrix();
    return;
  }

  const bool buffers = g_gl.BindBufferARB != nullptr;
  const ArrayLayout at = buffers ? bind_buffer(mesh, undeformed && frames.a == 0, source, n)
                                 : record_layout(reinterpret_cast<const uint8_t*>(source));
  // The cel and DOT3 fields lie only in whole records, never in the static buffer.
  const uint8_t* base = at.base;
  glEnableClientState(GL_VERTEX_ARRAY);
  glVertexPointer(3, GL_FLOAT, at.stride, field(at.base, at.position));

  auto texture = [&](int32_t s) -> GLuint {
    if (names) return names[s];
    const TextureSlot* slot = dev.slot_record(s);
    return slot ? static_cast<GLuint>(dev.bound_twin ? slot->twin_name : slot->name) : 0;
  };
  bool unit1_coordinates = false;
  bool colour_array = false;
  if (cel) {
    select_unit(GL_TEXTURE1_ARB);
    glBindTexture(GL_TEXTURE_2D, mesh.toon_texture);
    glEnable(GL_TEXTURE_2D);
    dev.texture_unit1_off = false;
    glEnableClientState(GL_TEXTURE_COORD_ARRAY);
    glTexCoordPointer(2, GL_FLOAT, RECORD, field(base, offsetof(Vertex3D, binormal)));
    unit1_coordinates = true;
    select_unit(GL_TEXTURE0_ARB);
    if (dev.bound_slot >= 0) {
      glEnable(GL_TEXTURE_2D);
      glBindTexture(GL_TEXTURE_2D, texture(dev.bound_slot));
      texture_coordinates(at);
    }
  } else if (!dot3) {
    if (dev.bound_slot >= 0) {
      const bool two = dev.bound_slot_unit1 >= 0 && multitexture;
      if (two) {
        select_unit(GL_TEXTURE1_ARB);
        glBindTexture(GL_TEXTURE_2D, texture(dev.bound_slot));
        texture_coordinates(at);
        unit1_coordinates = true;
      }
      if (multitexture) select_unit(GL_TEXTURE0_ARB);
      glBindTexture(GL_TEXTURE_2D, texture(two ? dev.bound_slot_unit1 : dev.bound_slot));
      texture_coordinates(at);
    }
    if (mesh.has_colours) {
      glEnableClientState(GL_COLOR_ARRAY);
      glColorPointer(4, GL_FLOAT, at.stride, field(at.base, at.rgba));
      colour_array = true;
    }
  } else {
    select_unit(GL_TEXTURE1_ARB);
    glTexEnvf(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, GL_MODULATE);
    texture_coordinates(at);
    unit1_coordinates = true;
    select_unit(GL_TEXTURE0_ARB);
    set_dot3_combine();
    texture_coordinates(at);
    glEnableClientState(GL_COLOR_ARRAY);
    glColorPointer(3, GL_FLOAT, RECORD, field(base, offsetof(Vertex3D, dot3_light)));
    colour_array = true;
  }

  glPushMatrix();
  apply_transform();
  const bool normal_array = light_mask != 0 || sphere_mapping;
  if (normal_array) {
    glEnableClientState(GL_NORMAL_ARRAY);
    glNormalPointer(GL_FLOAT, at.stride, field(at.base, at.normal));
  }
  if (sphere_mapping) {
    glTexGeni(GL_S, GL_TEXTURE_GEN_MODE, GL_SPHERE_MAP);
    glTexGeni(GL_T, GL_TEXTURE_GEN_MODE, GL_SPHERE_MAP);
    dev_state_enable(RS_TEXTURE_GEN_S);
    dev_state_enable(RS_TEXTURE_GEN_T);
  }

  glDrawArrays(GL_TRIANGLES, 0, n);

  if (sphere_mapping) {
    dev_state_disable(RS_TEXTURE_GEN_S);
    dev_state_disable(RS_TEXTURE_GEN_T);
  }
  glDisableClientState(GL_VERTEX_ARRAY);
  glDisableClientState(GL_TEXTURE_COORD_ARRAY);
  // The second unit's coordinates would otherwise point into this mesh's
  // arrays at every later draw.
  if (unit1_coordinates) {
    g_gl.ClientActiveTextureARB(GL_TEXTURE1_ARB);
    glDisableClientState(GL_TEXTURE_COORD_ARRAY);
    g_gl.ClientActiveTextureARB(GL_TEXTURE0_ARB);
  }
  glDisableClientState(GL_COLOR_ARRAY);
  if (normal_array) glDisableClientState(GL_NORMAL_ARRAY);
  if (buffers) g_gl.BindBufferARB(GL_ARRAY_BUFFER_ARB, 0);

  if (cel_light && cull_mode != 0) {
    draw_outline(*this, mesh, frame_b, model, inverse, n, names);
  }

  if (multitexture) {
    g_gl.ActiveTextureARB(GL_TEXTURE1_ARB);
    glTexEnvf(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, GL_MODULATE);
    g_gl.ActiveTextureARB(GL_TEXTURE0_ARB);
    glTexEnvf(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, GL_MODULATE);
  }
  glPopMatrix();
  dev_state_disable(RS_COLOR_MATERIAL);
  // A colour array leaves OpenGL's current colour undefined.
  if (colour_array) dev_colour_invalidate();
  dev_set_colour(1, 1, 1, dev.global_alpha);
}

void e3d_cmd_set_textures(int32_t a, int32_t b) {
  Prisms3D* e = g_prisms3d;
  if (!e) return;
  g_cur_texture_a = a;
  g_cur_texture_b = b;
  e->device->bind_sprite(a, b, g_e3d_texture_mode);
  e->device->apply_texture_filter();
  // The current shader's samplers read the two units.
  if (e->current_shader >= 0) {
    e->shader_uniform_int("TextureID1", 0, nullptr);
    e->shader_uniform_int("TextureID2", 1, nullptr);
  }
}

void e3d_cmd_draw_object_anim(int32_t object, int32_t a, int32_t b, double x, int32_t interpolate) {
  if (!e3d_object(object)) return;
  g_prisms3d->device->bind_sprite(g_cur_texture_a, g_cur_texture_b, g_e3d_texture_mode);
  g_prisms3d->draw_object(object, a, b, static_cast<float>(x), interpolate != 0);
}

void e3d_cmd_draw_object(int32_t object, int32_t frame) { e3d_cmd_draw_object_anim(object, frame, frame, 0.0, 0); }
