// Prisms3D: the one 3D engine object, built by start-up on the graphics device
// and deleted by shutdown before the device, while the OpenGL context still
// exists. It owns the 4096 object slots and their meshes, the shader slots and
// the vertex-by-vertex builder's state; it installs the device's shadow-pass
// closer. The 3D commands (e3d_cmd_*) reach it through g_prisms3d and give a
// neutral result (nothing done, 0) while it does not exist or for an object
// number outside 0..4095. Main thread only.
#pragma once

#include <cstdint>

#include "core/rt_array.h"
#include "engine3d/mesh.h"

class OpenGLPrisms;

struct ObjectSlot {
  bool used = false;
  bool several_meshes = false;  // every mesh drawn with its own textures
  GrowVector<MeshObjectX> meshes;
  GrowVector<uint32_t> texture_names;  // GL textures the object owns

  // An empty slot, as release leaves it (both vectors step 1, minimum 1).
  ObjectSlot();
  ObjectSlot(const ObjectSlot&) = delete;
  ObjectSlot& operator=(const ObjectSlot& other);
};

// Empties a slot: its meshes released and destroyed, its GL textures deleted.
void obj_slot_release(ObjectSlot& slot);
// Deletes the slot's GL textures with one call and frees their names.
void obj_slot_delete_textures(ObjectSlot& slot);

struct ShaderSlot {
  uint32_t program;
  uint32_t vertex_shader;
  uint32_t fragment_shader;
};

class Prisms3D {
 public:
  static constexpr int32_t OBJECT_SLOTS = 4096;
  static constexpr int SHADER_SLOTS = 255;

  explicit Prisms3D(OpenGLPrisms* device);
  virtual ~Prisms3D();

  // Opens (true) or closes the stencil shadow pass; nothing when already so.
  void set_shadow_pass(bool on);
  // Shader slots 0..254 (shaders.cpp); messages go to the callback when one is given.
  using ShaderLog = void (*)(const char* text);
  bool shader_load(uint32_t slot, const char* vertex_name, const char* fragment_name, ShaderLog log);
  // A slot 0..254 becomes current with its program in use; any other number
  // leaves none current and program 0 in use.
  void shader_use(int32_t slot);
  void shader_uniform_float(const char* name, float value, ShaderLog log);
  void shader_uniform_int(const char* name, int32_t value, ShaderLog log);
  void shader_attrib(const char* name, float value, ShaderLog log);
  void shader_slot_delete(uint32_t slot);
  int32_t current_shader = -1;  // the slot in use, -1 = none

  // The slot of an object number; null outside 0..4095.
  ObjectSlot* object(int32_t number);
  void reset_object(int32_t number);

  // Building an object vertex by vertex (one mesh in the slot of g_build_object).
  void build_start(int32_t number, int32_t kind);
  void build_new_strip(int32_t kind);
  void build_set_normal(float nx, float ny, float nz);
  void build_add_vertex(float x, float y, float z, float u, float v, int32_t colour);
  void build_select_frame(int32_t frame);
  void build_end();

  GrowVector<ObjectSlot> object_slots;  // always OBJECT_SLOTS entries
  int32_t build_frame = 0;
  ShaderSlot shader_slots[SHADER_SLOTS] = {};
  Vertex3D build_vertex = {};
  bool shadow_pass = false;
  OpenGLPrisms* device;
  int32_t normal_mode = 2;  // normals made at build end: 0 none, 1 per node, 2 merged

 private:
  MeshObjectX* built_mesh();
  MeshFrame* built_frame();
};

// The object slot being built, -1 when none.
extern int32_t g_build_object;

// The slot of an object number in the engine; null without engine or outside 0..4095.
ObjectSlot* e3d_object(int32_t number);

// The texture mode used when 3D textures are bound.
extern int32_t g_e3d_texture_mode;
void e3d_cmd_set_texture_mode(int32_t mode);

// Object commands.
void e3d_cmd_object_reset(int32_t object);
void e3d_cmd_scale_object(int32_t object, double sx, double sy, double sz);
int32_t e3d_cmd_triangle_count(int32_t object);
// Fills a 3 x 9 array with the corners of a triangle, counted over the meshes.
void e3d_cmd_get_vertex(int32_t object, int32_t frame, int32_t triangle, RtArray& array);

// Building commands.
void e3d_cmd_build_start(int32_t object);
void e3d_cmd_build_frame(int32_t frame);
void e3d_cmd_build_normal(double nx, double ny, double nz);
void e3d_cmd_build_vertex(double x, double y, double z, double u, double v, int32_t colour);
void e3d_cmd_build_strip();
void e3d_cmd_build_end();
