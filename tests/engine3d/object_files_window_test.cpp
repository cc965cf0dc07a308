// Model files with textures on a real context (Mesa under X): each texture of
// the file becomes a GL texture of the slot's own, named relative to the
// model's folder; a texture that does not decode keeps name 0; loading into
// the slot again deletes them, also when that load fails.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine_window_fixture.h"
#include "owned_text.h"

namespace {

class ModelTexturesTest : public EngineDeviceTest {
 protected:
  // Texel (x, y) of a texture, y counted from the texture's bottom row.
  static Rgba texel(GLuint name, int x, int y) {
    glBindTexture(GL_TEXTURE_2D, name);
    GLint w = 0, h = 0;
    glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_WIDTH, &w);
    glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_HEIGHT, &h);
    std::vector<uint8_t> texels(static_cast<size_t>(w) * h * 4);
    glGetTexImage(GL_TEXTURE_2D, 0, GL_RGBA, GL_UNSIGNED_BYTE, texels.data());
    const uint8_t* p = texels.data() + (static_cast<size_t>(y) * w + x) * 4;
    return {p[0], p[1], p[2], p[3]};
  }
};

TEST_F(ModelTexturesTest, AModelsTexturesAreItsOwnAndGoWithItsNextLoad) {
  folder.write("models/left.bmp", bmp_two_colours(16, 16, 0x0000FF, 0x00FF00));
  folder.write("models/sub/right.bmp", bmp_two_colours(20, 8, 0xFF0000, 0xFFFFFF));
  folder.write("models/broken.png", std::string("not an image"));
  folder.write("models/quad.mox", quad_mox({{0, 0, 1}}));
  folder.write("models/set.mow", ";MOW\n[textures]\ncount=4\n1=left.bmp\n2=Sub\\RIGHT.bmp\n3=broken.png\n"
                                 "4=missing.bmp\n[objects]\ncount=1\n1=quad.mox\n1ta=2\n1tb=1\n");
  e3d_cmd_object_load(Text("models/set.mow").s, 2);
  ObjectSlot& slot = g_prisms3d->object_slots.data[2];
  ASSERT_EQ(slot.texture_names.size, 4);
  const GLuint left = slot.texture_names.data[0], right = slot.texture_names.data[1];
  ASSERT_TRUE(glIsTexture(left));
  ASSERT_TRUE(glIsTexture(right));
  EXPECT_NE(left, right);
  EXPECT_EQ(slot.texture_names.data[2], 0u) << "a file that does not decode";
  EXPECT_EQ(slot.texture_names.data[3], 0u) << "a file found nowhere";
  // Each image lies bottom-up in the corner of its power-of-two texture.
  EXPECT_EQ(texel(left, 0, 0), (Rgba{255, 0, 0, 255}));
  EXPECT_EQ(texel(left, 15, 15), (Rgba{0, 255, 0, 255}));
  EXPECT_EQ(texel(right, 0, 7), (Rgba{0, 0, 255, 255}));
  EXPECT_EQ(texel(right, 19, 0), (Rgba{255, 255, 255, 255}));
  EXPECT_EQ(texel(right, 20, 0), (Rgba{0, 0, 0, 0})) << "outside the 20 x 8 image in its 32 x 16 texture";
  EXPECT_EQ(slot.meshes.data[0].ta, 1);
  EXPECT_EQ(slot.meshes.data[0].tb, 0);

  e3d_cmd_object_load(Text("models/missing.mow").s, 2);
  EXPECT_FALSE(glIsTexture(left));
  EXPECT_FALSE(glIsTexture(right));
  EXPECT_EQ(slot.texture_names.size, 0);
  EXPECT_FALSE(slot.used);
  EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
}

}  // namespace
