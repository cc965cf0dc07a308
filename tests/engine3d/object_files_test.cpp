// Object files without textures: a mox file loads as a slot's one mesh, a
// ";MOW" file as a model whose meshes are named relative to its folder ('\' and
// any letter case accepted), counts clamped; loads always empty the slot first;
// a model's counts alone cost no lookups and its folder is listed once per
// load; saving writes the first mesh and says whether it did; the free-object
// search; and the neutral results without engine or outside the table.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <string>

#include "best_in_turns.h"
#include "core/runtime_state.h"
#include "engine3d/engine.h"
#include "engine3d/mox.h"
#include "object_fixtures.h"
#include "owned_text.h"

namespace {

class ObjectFilesTest : public ::testing::Test {
 protected:
  ScratchWorkFolder folder;

  void SetUp() override { g_prisms3d = new Prisms3D(nullptr); }
  void TearDown() override {
    delete g_prisms3d;
    g_prisms3d = nullptr;
  }
  ObjectSlot& slot(int n) { return g_prisms3d->object_slots.data[n]; }
  static void load(const std::string& name, int object) { e3d_cmd_object_load(Text(name).s, object); }
  static int32_t corners(const MeshObjectX& mesh) { return mesh.frames.size ? mesh.frames.data[0].triangles.size : -1; }
};

TEST_F(ObjectFilesTest, AMoxFileBecomesTheSlotsOneMeshAndEveryLoadEmptiesTheSlotFirst) {
  folder.write("quad.mox", quad_mox({{0, 0, 1}}));
  folder.write("short", std::string(";MO"));
  load("quad.mox", 5);
  ObjectSlot& s = slot(5);
  ASSERT_TRUE(s.used);
  EXPECT_FALSE(s.several_meshes);
  ASSERT_EQ(s.meshes.size, 1);
  EXPECT_EQ(corners(s.meshes.data[0]), 6);
  EXPECT_EQ(s.meshes.data[0].work.size, 6);
  EXPECT_FLOAT_EQ(s.meshes.data[0].frames.data[0].radius, std::sqrt(2.0f));

  // A name found nowhere, a file too short for either form, an empty name.
  for (const std::string name : {"missing.mox", "short", ""}) {
    load("quad.mox", 5);
    ASSERT_TRUE(slot(5).used);
    load(name, 5);
    EXPECT_FALSE(s.used) << name;
    EXPECT_EQ(s.meshes.size, 0) << name;
  }
  load("quad.mox", 5);
  EXPECT_FALSE(g_prisms3d->load_object("", 5));
  EXPECT_EQ(s.meshes.size, 0);
}

TEST_F(ObjectFilesTest, AModelFileReadsItsMeshesFromItsOwnFolder) {
  folder.write("models/quad.mox", quad_mox({{0, 0, 1}}));
  folder.write("models/sub/tri.mox", triangle_mox());
  // The same name in the current folder must not be read instead.
  folder.write("quad.mox", triangle_mox());
  folder.write("models/set.mow",
               ";MOW a model\r\n[OBJECTS]\r\ncount=3\r\n1=quad.mox\r\n1ta=2\r\n1tb=0\r\n2=missing.mox\r\n"
               "3=Sub\\TRI.MOX\r\n3TA=7\r\n3tb=-2\r\n");
  load("models/set.mow", 7);
  ObjectSlot& s = slot(7);
  EXPECT_TRUE(s.used);
  EXPECT_TRUE(s.several_meshes);
  EXPECT_EQ(s.texture_names.size, 0);
  ASSERT_EQ(s.meshes.size, 3);
  const MeshObjectX* m = s.meshes.data;
  EXPECT_EQ(corners(m[0]), 6);
  EXPECT_EQ(m[0].ta, 1);
  EXPECT_EQ(m[0].tb, 0);
  EXPECT_EQ(corners(m[1]), -1) << "a missing mox file leaves its mesh empty";
  EXPECT_EQ(m[1].ta, 0);
  EXPECT_EQ(corners(m[2]), 3);
  EXPECT_EQ(m[2].ta, 6);
  EXPECT_EQ(m[2].tb, -2);
  EXPECT_FLOAT_EQ(m[0].frames.data[0].radius, std::sqrt(2.0f)) << "bounds made";
}

TEST_F(ObjectFilesTest, AModelFileWithoutAFolderReadsTheCurrentFolderAndItsCountsAreClamped) {
  folder.write("quad.mox", quad_mox({{0, 0, 1}}));
  folder.write("set.txt", ";MOW\n[textures]\ncount=-4\n[objects]\ncount=70000\n1=quad.mox\n");
  load("set.txt", 0);
  ObjectSlot& s = slot(0);
  EXPECT_EQ(s.texture_names.size, 0);
  ASSERT_EQ(s.meshes.size, 65536);
  EXPECT_EQ(corners(s.meshes.data[0]), 6);
  EXPECT_EQ(corners(s.meshes.data[65535]), -1);

  // Whatever follows the four bytes, the file is a model; without counts it is empty.
  folder.write("odd.mox", std::string(";MOW\x17\xB3\xC6", 7));
  load("odd.mox", 0);
  EXPECT_TRUE(s.used);
  EXPECT_TRUE(s.several_meshes);
  EXPECT_EQ(s.meshes.size, 0);
}

// A load costs what the model file names, not what its counts say: a key that
// is missing or empty names no file, and the folder is listed at most once
// for all the names that do not exist as written. Measured beside a model
// that names one existing file 1,000 times (no listing at all), best of five
// taken in turns, so that a loaded machine slows both sides alike; listing the
// 2,000-file folder once per name costs 16 times that, once per key
// thousands of times.
TEST_F(ObjectFilesTest, AModelLoadListsItsFolderAtMostOnce) {
  for (int i = 0; i < 2000; ++i) folder.write("filler" + std::to_string(i) + ".bin", std::string("x"));
  folder.write("quad.mox", quad_mox({{0, 0, 1}}));
  folder.write("0", quad_mox({{0, 0, 1}}));
  folder.write("counts.mow", ";MOW\n[objects]\ncount=65536\n[textures]\ncount=65536\n");
  std::string present = ";MOW\n[objects]\ncount=1000\n";
  for (int k = 1; k <= 1000; ++k) present += std::to_string(k) + "=quad.mox\n";
  folder.write("present.mow", present);
  std::string missing = ";MOW\n[objects]\ncount=1003\n1=\n2=0\n3=QUAD.MOX\n";
  for (int k = 4; k <= 1003; ++k) missing += std::to_string(k) + "=Missing" + std::to_string(k) + ".mox\n";
  folder.write("missing.mow", missing);

  auto model = [](const char* name) { return [name] { load(name, 2); }; };
  const std::vector<double> best =
      best_seconds_in_turns(5, {model("present.mow"), model("counts.mow"), model("missing.mow")});
  EXPECT_LT(best[1], 20 * best[0]) << "65,536 missing keys each of textures and meshes";
  EXPECT_LT(best[2], 5 * best[0]) << "1,000 names that match no file in a folder of 2,000 files";

  load("counts.mow", 2);
  ASSERT_EQ(slot(2).meshes.size, 65536);
  EXPECT_EQ(corners(slot(2).meshes.data[0]), -1) << "a missing key does not name the file \"0\"";
  load("missing.mow", 2);
  ASSERT_EQ(slot(2).meshes.size, 1003);
  EXPECT_EQ(corners(slot(2).meshes.data[0]), -1) << "an empty name reads nothing";
  EXPECT_EQ(corners(slot(2).meshes.data[1]), 6) << "a file named 0 is read when the key names it";
  EXPECT_EQ(corners(slot(2).meshes.data[2]), 6) << "a name in another letter case";
}

TEST_F(ObjectFilesTest, SavingWritesTheFirstMeshAndReportsWhetherItDid) {
  folder.write("a.mox", quad_mox({{0, 0, 1}, {2, 0, 1}}));
  folder.write("b.mox", triangle_mox());
  folder.write("set.mow", ";MOW\n[objects]\ncount=2\n1=a.mox\n2=b.mox\n");
  load("set.mow", 3);
  EXPECT_EQ(e3d_cmd_object_save(Text("saved.mox").s, 3), 1);
  MeshObjectX back;
  ASSERT_TRUE(mox_load(back, "saved.mox"));
  ASSERT_EQ(back.frames.size, 2);
  EXPECT_EQ(back.frames.data[0].nodes.size, 5);
  EXPECT_FLOAT_EQ(back.frames.data[1].nodes.data[1].position[0], 1.0f);

  EXPECT_EQ(e3d_cmd_object_save(Text("empty.mox").s, 4), 0) << "a slot without meshes";
  EXPECT_FALSE(std::filesystem::exists("empty.mox"));
  EXPECT_EQ(e3d_cmd_object_save(Text("missing/folder/x.mox").s, 3), 0) << "a file that cannot be created";
  EXPECT_EQ(e3d_cmd_object_save(Text("x.mox").s, 4096), 0);
}

TEST_F(ObjectFilesTest, TheFreeObjectSearchGivesTheHighestUnusedSlot) {
  EXPECT_EQ(e3d_cmd_free_object_id(), 4095);
  for (int n = 1; n < 4096; ++n) slot(n).used = true;
  EXPECT_EQ(e3d_cmd_free_object_id(), 0);
  slot(0).used = true;
  EXPECT_EQ(e3d_cmd_free_object_id(), -1);
  slot(17).used = false;
  EXPECT_EQ(e3d_cmd_free_object_id(), 17);
}

TEST_F(ObjectFilesTest, WithoutEngineOrOutsideTheTableNothingHappens) {
  folder.write("quad.mox", quad_mox({{0, 0, 1}}));
  for (int object : {-1, 4096}) {
    load("quad.mox", object);
    EXPECT_FALSE(g_prisms3d->load_object("quad.mox", object));
    EXPECT_EQ(e3d_cmd_object_save(Text("q.mox").s, object), 0);
  }
  delete g_prisms3d;
  g_prisms3d = nullptr;
  load("quad.mox", 1);
  EXPECT_EQ(e3d_cmd_object_save(Text("q.mox").s, 1), 0);
  EXPECT_EQ(e3d_cmd_free_object_id(), -1);
}

}  // namespace
