// Prisms3D: the one 3D engine object, built by start-up on the graphics device
// and deleted by shutdown before the device, while the OpenGL context still
// exists. It owns the 4096 object slots and their meshes, the shader slots and
// the vertex-by-vertex builder's state; it installs the device's shadow-pass
// closer. The 3D commands (e3d_cmd_*) reach it through g_prisms3d and give a
// neutral result (nothing done, 0) while it does not exist or for an object
// number outside 0..4095. Main thread only.
#pragma once

#include <cstdint>
#include <vector>

#include "core/rt_array.h"
#include "engine3d/mark_batch.h"
#include "engine3d/mesh.h"
#include "engine3d/transforms.h"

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

  // ---- Object files and mesh drawing (object_files.cpp, mesh_drawing.cpp) ----
  // Empties the slot, then loads a mox or model file (or "mem://" block) into
  // it; an empty path only empties it. False when nothing usable was loaded or
  // the load ran out of memory (the slot is then empty again).
  // A model file's parts are named relative to the folder of given_name, the
  // name the program gave before it was resolved (path itself when null).
  bool load_object(const char* path, int32_t number, const char* given_name = nullptr);
  // Writes the slot's first mesh as a mox file; false when it has none or the
  // write fails.
  bool save_object(const char* path, int32_t number);
  // Draws the slot's first mesh, or each of a multi-object model's meshes with
  // its own two textures of the slot's list.
  void draw_object(int32_t number, int32_t a, int32_t b, float x, bool interpolate);
  // One mesh at frame a blended towards b by x, or with interpolate at the
  // position x along the frames a..b; names is the texture list the slot
  // numbers of the device's binding index (null: the device's slots).
  void draw_mesh(MeshObjectX& mesh, int32_t a, int32_t b, float x, bool interpolate, const uint32_t* names);

  GrowVector<ObjectSlot> object_slots;  // always OBJECT_SLOTS entries
  int32_t build_frame = 0;
  ShaderSlot shader_slots[SHADER_SLOTS] = {};
  Vertex3D build_vertex = {};
  bool shadow_pass = false;
  OpenGLPrisms* device;
  int32_t normal_mode = 2;  // normals made at build end: 0 none, 1 per node, 2 merged

  // ---- Transform stack and matrices (transforms.cpp) ----
  // Level 0 alone, with nothing pending on the identity.
  void reset_transforms();
  // Brings the current level's model matrix up to date.
  void fold_transform();
  // Folds, then multiplies the model matrix onto the current OpenGL matrix.
  void apply_transform();
  TransformLevel& transform_level() { return transform_stack[transform_index]; }

  TransformLevel transform_stack[TRANSFORM_LEVELS] = {};
  int32_t transform_index = 0;

  // ---- Camera, 3D scene and projection (camera.cpp) ----
  // Viewport, projection (perspective for a positive field of view in degrees,
  // else orthographic), the default 3D state, camera and transforms reset.
  void begin_scene(float near_z, float far_z, float fov);
  void set_camera(float eye_x, float eye_y, float eye_z, float target_x, float target_y, float target_z);
  void set_camera_up(float x, float y, float z);
  // The six planes of projection x view, as unit normals and distances.
  void extract_frustum();

  float frustum_planes[6][4] = {};  // right, left, bottom, top, far, near
  float projection_matrix[16] = {};
  float view_matrix[16] = {};
  float camera_up[3] = {};
  float camera_eye[3] = {};
  float camera_target[3] = {};
  float view_cone_tan = 0.0f;  // tangent of the field of view plus 5 degrees, at most tan 89
  float near_plane = 0.0f;
  float far_plane = 0.0f;

  // ---- Lights, fog, culling and depth state (lights.cpp) ----
  // Ids 0 and up are OpenGL lights (modulo 8): a cut-off of 0 switches one
  // off; 180 makes it directional along the direction, above 90 a point light,
  // else a spot. Negative ids set the shading light: -1 DOT3, -3 stencil
  // shadows (opening or closing the pass), any other cel shading.
  void set_light(int32_t id, int32_t colour, float x, float y, float z, float dx, float dy, float dz, float cutoff,
                 int32_t debug);
  // A directional light from the camera toward the origin.
  void set_light_default(int32_t id, int32_t colour);
  // Colour -1 switches fog off; mode 0 is linear (0 to 0 meaning near to far),
  // any other exponential with the first value as density.
  void set_fog(int32_t colour, int32_t mode, float first, float second);
  // 0 no culling; 1 clockwise and -1 counter-clockwise front faces, culled at
  // the back; any other value is only stored.
  void set_cull_mode(int32_t mode);
  void set_zbuffer(bool on);
  void clear_depth();
  void set_texture_offset(float u, float v);

  int8_t cull_mode = 0;
  float texture_offset_u = 0.0f;
  float texture_offset_v = 0.0f;
  uint8_t light_mask = 0;  // bit n: OpenGL light n enabled
  bool sphere_mapping = false;
  bool shading_light_on = false;
  uint8_t shading_light_kind = 0;  // 1 DOT3 bump mapping, 2 cel shading, 3 stencil shadows
  float shading_light_pos[3] = {};
  int32_t shading_light_colour = 0;  // 0xBBGGRR; the shadow colour for stencil shadows

  // ---- Cel shading and stencil shadows (cel_shading.cpp, stencil_shadows.cpp) ----
  // Replaces the ramp (one full band for n <= 0) and deletes every built
  // cel-shading texture, which the next cel-shaded draw builds anew.
  void set_toon_ramp(const uint8_t* bytes, int32_t n);

  // ---- Collision and picking (collision.cpp) ----
  // Probes in world coordinates against the triangles of one animation frame,
  // the object placed by the current transform level. A frame the mesh does
  // not have, or one without a triangle, is no hit. The sphere, box and ray
  // tests set g_coll_hit_vertex (a ray's failed frame check leaves it).
  // A sphere containing the frame's first vertex hits with no triangle (-1).
  bool collide_mesh_sphere(const MeshObjectX& mesh, int32_t frame, float r, float x, float y, float z);
  // The box centre +- a +- b +- c.
  bool collide_mesh_box(const MeshObjectX& mesh, int32_t frame, const float centre[3], const float a[3],
                        const float b[3], const float c[3]);
  // The distance along the direction to the nearest triangle in front of the
  // origin, else the (negative) one to the nearest behind it; 0 for none.
  float ray_mesh_distance(const MeshObjectX& mesh, int32_t frame, const float origin[3], const float direction[3]);
  // 1 when a triangle reaches into the cone of half angle `angle` degrees
  // around the direction from the apex, else 0.
  float collide_mesh_cone(const MeshObjectX& mesh, int32_t frame, const float apex[3], const float direction[3],
                          float angle);
  // The same over an object's meshes: the first that collides; for the ray
  // the nearest distance by the same rule, with its mesh's hit vertex.
  bool collide_object_sphere(int32_t number, int32_t frame, float r, float x, float y, float z);
  bool collide_object_box(int32_t number, int32_t frame, const float centre[3], const float a[3], const float b[3],
                          const float c[3]);
  float ray_object_distance(int32_t number, int32_t frame, const float origin[3], const float direction[3]);
  float collide_object_cone(int32_t number, int32_t frame, const float apex[3], const float direction[3],
                            float angle);
  // The sphere against the box of half extents hx, hy, hz centred at the
  // current level's origin along its axes; touching counts.
  bool collide_box_sphere(float x, float y, float z, float r, float hx, float hy, float hz);
  // g_coll_hit_vertex / 3: 0 also after a test without a hit.
  int32_t hit_triangle() const;
  // The current level's model matrix, folded.
  const float* folded_model_matrix();

  // ---- Debug drawing in 3D (debug_drawing.cpp) ----
  // Unlit, untextured marks in one colour (0xBBGGRR), placed by the current
  // modelview matrix; each leaves the colour white with the device's global
  // alpha, and lighting as it was.
  void draw_point(const float point[3], int32_t colour, float size);
  void draw_line(const float start[3], const float end[3], int32_t colour, float width);
  // Between these, points and lines wait until the end, where they are drawn
  // in runs of one kind and size (or width), one draw each: a mark moves past
  // others only where their pixels cannot meet, so the pixels are those of
  // the marks one by one in the order given. Nothing else may draw, and the
  // matrices, the viewport and the lights stay, until the end, which leaves
  // the state as a single mark does.
  void begin_marks();
  void end_marks();
  // Red x, green y and blue z axes 20 long, with arrow barbs, from a world point.
  void draw_axes(float x, float y, float z);
  // The subdivided icosahedron of that radius; blending is off afterwards.
  void draw_wire_sphere(const float centre[3], float radius, int32_t colour, int16_t width);
  // The 12 edges of the box centre +- a +- b +- c; blending is off afterwards.
  void draw_wire_box(const float centre[3], const float a[3], const float b[3], const float c[3], int32_t colour,
                     int16_t width);

 private:
  MeshObjectX* built_mesh();
  MeshFrame* built_frame();

  void add_mark(const float* const* points, int32_t count, int32_t colour, uint32_t kind, float size);
  MarkBatch marks;
  std::vector<MarkBatch::Vertex> mark_vertices;  // of the runs being drawn
  std::vector<MarkBatch::Run> mark_runs;
  bool marks_open = false;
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

// Reads a multi-object model file into an emptied slot; always true (parts
// that fail to load stay empty). Its parts are named relative to the folder of
// given_name; a "mem://" name has none. Out of memory, in a part too, throws
// std::bad_alloc with the slot partly filled.
bool obj_load_model_set(const char* path, const char* given_name, ObjectSlot& slot, int32_t colour_key);

// Mesh drawing commands. The two textures and the texture mode stay for the
// draw commands; a non-zero mode binds the mip-mapped twins.
void e3d_cmd_set_textures(int32_t a, int32_t b);
void e3d_cmd_draw_object_anim(int32_t object, int32_t a, int32_t b, double x, int32_t interpolate);
void e3d_cmd_draw_object(int32_t object, int32_t frame);

// Object file commands. The load answers 1 when the file loaded, else 0 with
// the object left empty.
int32_t e3d_cmd_object_load(const RtString& name, int32_t object);
int32_t e3d_cmd_object_save(const RtString& name, int32_t object);
// The highest object number whose slot is not used; -1 when all are.
int32_t e3d_cmd_free_object_id();

// Building commands.
void e3d_cmd_build_start(int32_t object);
void e3d_cmd_build_frame(int32_t frame);
void e3d_cmd_build_normal(double nx, double ny, double nz);
void e3d_cmd_build_vertex(double x, double y, double z, double u, double v, int32_t colour);
void e3d_cmd_build_strip();
void e3d_cmd_build_end();

// ---- Transform commands (transforms.cpp) ----
void e3d_cmd_move(double x, double y, double z);
void e3d_cmd_scale(double x, double y, double z);
void e3d_cmd_rotate_axis(double angle, double x, double y, double z);
// Only a one-dimensional array of 16 numbers counts; any other does nothing.
void e3d_cmd_mult_matrix(RtArray& matrix);
void e3d_cmd_push_matrix();
void e3d_cmd_pop_matrix();
// The array becomes one-dimensional with 16 numbers if it is not already.
void e3d_cmd_get_view_matrix(RtArray& matrix);
void e3d_cmd_get_model_matrix(RtArray& matrix);

// ---- Scene and camera commands (camera.cpp) ----
// Texture slots bound for 3D drawing.
extern int32_t g_cur_texture_a;
extern int32_t g_cur_texture_b;
// The view and projection matrices of the scene, for text placed in 3D.
void e3d_scene_matrices(const Prisms3D& engine, float view[16], float projection[16]);
void e3d_cmd_begin_3d(double near_z, double far_z, double fov);
void e3d_cmd_end_3d();
void e3d_cmd_camera(double eye_x, double eye_y, double eye_z, double target_x, double target_y, double target_z);
void e3d_cmd_camera_up(double x, double y, double z);
// The outputs are written only when the conversion succeeds.
void e3d_cmd_world_to_screen(double x, double y, double z, double& sx, double& sy, double& depth);
void e3d_cmd_screen_to_world(double sx, double sy, double depth, double& x, double& y, double& z);

// ---- Light, fog, culling and depth commands (lights.cpp) ----
// The culling sign the program chose last: -1, 0 or 1.
extern int32_t g_cull_face_sign;
void e3d_cmd_light(int32_t id, int32_t colour, double x, double y, double z, double dx, double dy, double dz,
                   double cutoff);
void e3d_cmd_light_default(int32_t id, int32_t colour);
void e3d_cmd_fog(double colour, double mode, double first, double second);
void e3d_cmd_set_cull_face(int32_t n);
void e3d_cmd_depth_test(int32_t on);
void e3d_cmd_clear_depth();
void e3d_cmd_texture_offset(double u, double v);
void e3d_cmd_sphere_mapping(int32_t on);

// ---- Cel shading commands (cel_shading.cpp) ----
// The intensity ramp, bytes 0..255; the default ramp once a texture is built
// while it is empty.
extern GrowVector<uint8_t> g_toon_ramp;
// The ramp from the array's numbers 0..1.
void e3d_cmd_set_toon_ramp(RtArray& values);

// ---- Collision and picking commands (collision.cpp) ----
// The first vertex, in the tested frame's triangle list, of the triangle the
// last sphere, box or ray test hit; -1 when it hit none.
extern int32_t g_coll_hit_vertex;
int32_t e3d_cmd_collide_sphere(int32_t object, int32_t frame, double radius, double x, double y, double z);
// The world-aligned box of that width, height and depth centred at (x, y, z).
int32_t e3d_cmd_collide_box(int32_t object, int32_t frame, double x, double y, double z, double width, double height,
                            double depth);
int32_t e3d_cmd_collide_box_sphere(double x, double y, double z, double radius, double width, double height,
                                   double depth);
double e3d_cmd_collide_ray(int32_t object, int32_t frame, double x, double y, double z, double dx, double dy,
                           double dz);
int32_t e3d_cmd_hit_triangle();

// ---- Debug drawing commands (debug_drawing.cpp) ----
// The triangle P, Q, R of the unit sphere as a line loop scaled by the radius
// about the centre, split in four (corners pushed out to the sphere) per level
// of depth.
void e3d_wire_sphere_subdivide(const float centre[3], float radius, const float p[3], const float q[3],
                               const float r[3], int32_t depth);
// Sizes and widths are held to 1..512.
void e3d_cmd_draw_point(double x, double y, double z, double size, int32_t colour);
void e3d_cmd_draw_line(double x1, double y1, double z1, double x2, double y2, double z2, double width, double colour);
// The engine's batch of points and lines (Prisms3D::begin_marks, end_marks).
void e3d_begin_marks();
void e3d_end_marks();
void e3d_cmd_draw_axes(double x, double y, double z);
// A camera-facing sprite standing on the point; a negative slot draws nothing.
void e3d_cmd_sprite_in_3d(int32_t slot, double x, double y, double z, double scale);
// The text in the current font at the point: flat on the screen for size 0,
// else facing the camera; flag 1 proportional.
void e3d_cmd_print_3d(const RtString& text, double x, double y, double z, double size, int32_t flag);
void e3d_cmd_set_normal_mode(int32_t n);
// A colour 0xBBGGRR as red, green, blue (byte / 255) and the alpha given.
void e3d_colour_floats(int32_t colour, float alpha, float out[4]);
// A colour number as its word: truncated toward zero through 64 bits, the low
// 32 bits kept; a number beyond 64 bits (or none) is 0.
int32_t e3d_colour_word(double colour);
