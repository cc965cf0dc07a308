// The 3D engine object's construction on the device, its release, the shadow
// pass switch and the shader binding. Relies on the device's entry points and
// hooks.
#include "engine3d/engine.h"

#include "core/runtime_state.h"
#include "gfx2d/device.h"

int32_t g_e3d_texture_mode = 0;

namespace {

void close_shadow_pass() {
  if (g_prisms3d) g_prisms3d->set_shadow_pass(false);
}

}  // namespace

Prisms3D::Prisms3D(OpenGLPrisms* dev) : device(dev) {
  if (device) device->engine = this;
  dev_set_shadow_pass_closer(close_shadow_pass);
}

Prisms3D::~Prisms3D() {
  if (g_gl.DeleteObjectARB) {
    for (uint32_t& program : shader_programs) {
      if (program != 0) g_gl.DeleteObjectARB(program);
      program = 0;
    }
  }
  if (device && device->engine == this) device->engine = nullptr;
  dev_set_shadow_pass_closer(nullptr);
}

void Prisms3D::set_shadow_pass(bool on) { shadow_pass = on; }

void Prisms3D::shader_use(int32_t slot) {
  if (!g_gl.UseProgramObjectARB) return;
  g_gl.UseProgramObjectARB(slot >= 0 && slot < SHADER_SLOTS ? shader_programs[slot] : 0);
}

void e3d_cmd_set_texture_mode(int32_t mode) { g_e3d_texture_mode = mode; }
