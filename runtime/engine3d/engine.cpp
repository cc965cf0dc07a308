// The 3D engine object: construction on the device with its 4096 object slots,
// release of slots, destruction (slots, then shader objects) and the shadow
// pass switch. Relies on the device's entry points and hooks;
// GL objects are deleted only where a slot or mesh holds names.
#include "engine3d/engine.h"

#include <GL/gl.h>

#include "core/runtime_state.h"
#include "gfx2d/device.h"

int32_t g_e3d_texture_mode = 0;

namespace {

void close_shadow_pass() {
  if (g_prisms3d) g_prisms3d->set_shadow_pass(false);
}

}  // namespace

ObjectSlot::ObjectSlot() {
  vec_set_growth(meshes, 1, 1);
  vec_set_growth(texture_names, 1, 1);
}

ObjectSlot& ObjectSlot::operator=(const ObjectSlot& other) {
  used = other.used;
  several_meshes = other.several_meshes;
  vec_assign(meshes, other.meshes);
  vec_assign(texture_names, other.texture_names);
  return *this;
}

void obj_slot_delete_textures(ObjectSlot& slot) {
  if (slot.texture_names.size > 0) glDeleteTextures(slot.texture_names.size, slot.texture_names.data);
  vec_free(slot.texture_names);
}

void obj_slot_release(ObjectSlot& slot) {
  for (int32_t i = 0; i < slot.meshes.size; ++i) slot.meshes.data[i].release(true);
  vec_free(slot.meshes);
  slot.used = false;
  slot.several_meshes = false;
  obj_slot_delete_textures(slot);
  vec_set_growth(slot.meshes, 1, 1);
  vec_set_growth(slot.texture_names, 1, 1);
}

Prisms3D::Prisms3D(OpenGLPrisms* dev) : device(dev) {
  mesh_reserve(object_slots, OBJECT_SLOTS);
  object_slots.size = OBJECT_SLOTS;
  if (device) device->engine = this;
  dev_set_shadow_pass_closer(close_shadow_pass);
  // Transforms before the first scene start work on the identity.
  reset_transforms();
}

Prisms3D::~Prisms3D() {
  for (int32_t i = object_slots.size; i-- > 0;) obj_slot_release(object_slots.data[i]);
  vec_free(object_slots);
  for (uint32_t slot = 0; slot < SHADER_SLOTS; ++slot) shader_slot_delete(slot);
  if (device && device->engine == this) device->engine = nullptr;
  dev_set_shadow_pass_closer(nullptr);
}

ObjectSlot* Prisms3D::object(int32_t number) {
  if (number < 0 || number >= object_slots.size) return nullptr;
  return &object_slots.data[number];
}

ObjectSlot* e3d_object(int32_t number) { return g_prisms3d ? g_prisms3d->object(number) : nullptr; }

void e3d_cmd_set_texture_mode(int32_t mode) { g_e3d_texture_mode = mode; }
