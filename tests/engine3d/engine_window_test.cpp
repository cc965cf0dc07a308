// The engine's GL objects on a real context (Mesa under X): a released slot
// deletes the textures it owns and its meshes' cel-shading textures, building
// in a slot deletes them too, and the engine's end deletes its shader objects.
#include <gtest/gtest.h>

#include "core/runtime_state.h"
#include "engine3d/engine.h"
#include "gfx2d/device.h"
#include "services/clock.h"

namespace {

class EngineWindowTest : public ::testing::Test {
 protected:
  OpenGLPrisms* device = nullptr;

  void SetUp() override {
    clock_init();
    device = new OpenGLPrisms;
    g_device = device;
    ASSERT_TRUE(device->create(nullptr, 64, 64, 0, 60, 0));
    g_main_window = device->window;
    g_prisms3d = new Prisms3D(device);
  }
  void TearDown() override {
    delete g_prisms3d;
    g_prisms3d = nullptr;
    delete device;
    g_device = nullptr;
    g_main_window = 0;
  }

  // Gives the slot three textures of its own and one mesh with a cel-shading texture.
  void own_textures(ObjectSlot& slot, GLuint names[4]) {
    glGenTextures(4, names);
    for (int i = 0; i < 4; ++i) {
      glBindTexture(GL_TEXTURE_2D, names[i]);
      ASSERT_TRUE(glIsTexture(names[i]));
    }
    glBindTexture(GL_TEXTURE_2D, 0);
    for (int i = 0; i < 3; ++i) mesh_push(slot.texture_names, static_cast<uint32_t>(names[i]));
    mesh_reserve(slot.meshes, 1);
    slot.meshes.size = 1;
    slot.meshes.data[0].toon_texture = names[3];
  }
};

TEST_F(EngineWindowTest, ReleasingOrRebuildingASlotDeletesItsTextures) {
  ASSERT_EQ(device->engine, g_prisms3d);
  for (bool rebuild : {false, true}) {
    ObjectSlot& slot = g_prisms3d->object_slots.data[9];
    GLuint names[4];
    own_textures(slot, names);
    if (rebuild) {
      e3d_cmd_build_start(9);
      e3d_cmd_build_end();
    } else {
      obj_slot_release(slot);
    }
    for (int i = 0; i < 4; ++i) EXPECT_FALSE(glIsTexture(names[i])) << "texture " << i << (rebuild ? ", rebuilt" : "");
    EXPECT_EQ(slot.texture_names.size, 0);
    EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
  }
}

TEST_F(EngineWindowTest, TheEnginesEndDeletesItsShaderObjects) {
  if (!g_gl.CreateProgramObjectARB) GTEST_SKIP() << "no shader objects on this context";
  ShaderSlot& slot = g_prisms3d->shader_slots[7];
  slot.program = g_gl.CreateProgramObjectARB();
  slot.vertex_shader = g_gl.CreateShaderObjectARB(GL_VERTEX_SHADER_ARB);
  const GLhandleARB program = slot.program;
  delete g_prisms3d;
  g_prisms3d = nullptr;
  GLint status = 0;
  g_gl.GetObjectParameterivARB(program, GL_OBJECT_DELETE_STATUS_ARB, &status);
  EXPECT_NE(glGetError(), static_cast<GLenum>(GL_NO_ERROR)) << "the program is gone";
}

}  // namespace
