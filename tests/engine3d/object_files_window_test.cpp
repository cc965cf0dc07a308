// Model files with textures on a real context (Mesa under X): each texture of
// the file becomes a GL texture of the slot's own, named relative to the
// model's folder; a texture that does not decode keeps name 0; loading into
// the slot again deletes them, also when that load fails. A model file packed
// with its parts behind a copy of this program loads as it does from disk.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "engine_window_fixture.h"
#include "gfx2d/image_fixtures.h"
#include "owned_text.h"
#include "services/archive_builder.h"
#include "services/pack_archive.h"
#include "texture_readback.h"

namespace {

class ModelTexturesTest : public EngineDeviceTest {
 protected:
  // Texel (x, y) of a texture, y counted from the texture's bottom row.
  static Rgba texel(GLuint name, int x, int y) {
    const Texture t = read_texture(name);
    const uint8_t* p = t.at(y, x);
    return {p[0], p[1], p[2], p[3]};
  }
};

bool same_vertices(const GrowVector<Vertex3D>& a, const GrowVector<Vertex3D>& b) {
  return a.size == b.size && (a.size == 0 || std::memcmp(a.data, b.data, sizeof(Vertex3D) * a.size) == 0);
}

// What one slot holds against another: meshes, their frames, nodes and
// triangles, texture numbers, and the texels of each texture.
void expect_same_object(const ObjectSlot& disk, const ObjectSlot& packed) {
  EXPECT_EQ(packed.used, disk.used);
  EXPECT_EQ(packed.several_meshes, disk.several_meshes);
  ASSERT_EQ(packed.meshes.size, disk.meshes.size);
  for (int32_t m = 0; m < disk.meshes.size; ++m) {
    SCOPED_TRACE("mesh " + std::to_string(m));
    const MeshObjectX &a = disk.meshes.data[m], &b = packed.meshes.data[m];
    EXPECT_EQ(b.ta, a.ta);
    EXPECT_EQ(b.tb, a.tb);
    ASSERT_EQ(b.frames.size, a.frames.size);
    for (int32_t f = 0; f < a.frames.size; ++f) {
      EXPECT_TRUE(same_vertices(a.frames.data[f].nodes, b.frames.data[f].nodes)) << "nodes of frame " << f;
      EXPECT_TRUE(same_vertices(a.frames.data[f].triangles, b.frames.data[f].triangles)) << "triangles of frame " << f;
      EXPECT_EQ(b.frames.data[f].radius, a.frames.data[f].radius);
    }
  }
  ASSERT_EQ(packed.texture_names.size, disk.texture_names.size);
  for (int32_t t = 0; t < disk.texture_names.size; ++t) {
    SCOPED_TRACE("texture " + std::to_string(t));
    const GLuint a = disk.texture_names.data[t], b = packed.texture_names.data[t];
    ASSERT_EQ(a != 0, b != 0);
    if (a) {
      EXPECT_TRUE(read_texture(a) == read_texture(b));
    }
  }
}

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

Bytes text_bytes(const std::string& text) { return Bytes(text.begin(), text.end()); }

TEST_F(ModelTexturesTest, AModelFilePackedBehindTheProgramLoadsAsFromDisk) {
  image_test::PngForm noise{PNG_COLOR_TYPE_RGB_ALPHA, 8, false, false, 12, 10};
  const std::vector<std::pair<std::string, Bytes>> files = {
      {"models/set.mow", text_bytes(";MOW\r\n[textures]\r\ncount=2\r\n1=left.bmp\r\n2=skins\\noise.png\r\n"
                                           "[objects]\r\ncount=2\r\n1=walk.mox\r\n1ta=2\r\n1tb=1\r\n"
                                           "2=parts/tri.mox\r\n2ta=1\r\n2tb=2\r\n")},
      {"models/hollow.mow", text_bytes(";MOW\n[textures]\ncount=1\n1=gone.png\n"
                                              "[objects]\ncount=2\n1=gone.mox\n2=also_gone.mox\n")},
      {"models/walk.mox", quad_mox({{0, 0, 1}, {1, 2, 0.5f}, {-1, 0, 2}})},
      {"models/parts/tri.mox", triangle_mox()},
      {"models/left.bmp", bmp_two_colours(16, 8, 0x0000FF, 0x00FF00)},
      {"models/skins/noise.png", image_test::png_file(noise, 7)},
  };
  for (const auto& [name, bytes] : files) folder.write(name, bytes);
  e3d_cmd_object_load(Text("models/set.mow").s, 1);
  e3d_cmd_object_load(Text("models/hollow.mow").s, 3);
  const ObjectSlot& disk = g_prisms3d->object_slots.data[1];
  ASSERT_EQ(disk.meshes.size, 2);
  ASSERT_EQ(disk.meshes.data[0].frames.size, 3);
  ASSERT_NE(disk.texture_names.data[1], 0u);

  // The same files appended to a copy of this program, as a packed program
  // holds its media, and gone from the disk.
  const std::string program = folder.root + "/program";
  std::filesystem::copy_file("/proc/self/exe", program);
  std::vector<archive_test::Entry> entries;
  for (const auto& [name, bytes] : files) {
    entries.push_back({std::filesystem::path(name).filename().string(),
                       archive_test::pack_with_codec(std::string(bytes.begin(), bytes.end()))});
  }
  archive_test::Layout layout;
  layout.prefix_length = static_cast<int64_t>(std::filesystem::file_size(program));
  std::ofstream(program, std::ios::binary | std::ios::app) << archive_test::build(entries, layout);
  std::filesystem::remove_all(folder.root + "/models");
  // Parts are named in the model's folder: these must not be read instead.
  folder.write("walk.mox", triangle_mox());
  folder.write("left.bmp", bmp_two_colours(16, 8, 0xFFFFFF, 0x000000));
  pak_set_lookup_paths(Text(program).s, Text(program).s);

  e3d_cmd_object_load(Text("models/set.mow").s, 2);
  e3d_cmd_object_load(Text("Models\\Hollow.MOW").s, 4);
  {
    SCOPED_TRACE("the model file with its parts");
    expect_same_object(disk, g_prisms3d->object_slots.data[2]);
  }
  {
    SCOPED_TRACE("the model file whose parts are missing");
    const ObjectSlot& hollow = g_prisms3d->object_slots.data[3];
    EXPECT_TRUE(hollow.used);
    ASSERT_EQ(hollow.meshes.size, 2);
    ASSERT_EQ(hollow.texture_names.size, 1);
    EXPECT_EQ(hollow.meshes.data[0].frames.size, 0);
    EXPECT_EQ(hollow.texture_names.data[0], 0u);
    expect_same_object(hollow, g_prisms3d->object_slots.data[4]);
  }
  pak_release_lookups();
  EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
}

}  // namespace
