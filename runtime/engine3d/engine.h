// Prisms3D: the one 3D engine object, built by start-up on the graphics device
// and deleted by shutdown before the device, while the OpenGL
// context still exists. This holds what the shell needs of it: the shadow-pass
// switch, the shader slot binding and the 3D texture mode; meshes, objects,
// camera and lights come with the engine's own modules.
#pragma once

#include <cstdint>

class OpenGLPrisms;

class Prisms3D {
 public:
  explicit Prisms3D(OpenGLPrisms* device);
  virtual ~Prisms3D();

  // Opens (true) or closes the stencil shadow pass; nothing when already so.
  void set_shadow_pass(bool on);
  // Binds the program of shader slot 0..254; any other value unbinds.
  void shader_use(int32_t slot);

  static constexpr int SHADER_SLOTS = 255;

  OpenGLPrisms* device;
  bool shadow_pass = false;
  uint32_t shader_programs[SHADER_SLOTS] = {};
};

// The texture mode used when 3D textures are bound.
extern int32_t g_e3d_texture_mode;
void e3d_cmd_set_texture_mode(int32_t mode);
