// The engine object's slots, building objects vertex by vertex (strips, fans,
// frames, the node-count check, the echo on standard output), the per-object
// commands (triangle count, vertex query, reset, scaling) and the neutral
// results without engine, outside the slot table or the frames.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <string>
#include <utility>

#include "core/runtime_state.h"
#include "engine3d/engine.h"
#include "engine3d/mox.h"
#include "platform/debugger.h"
#include "services/scratch_tmpdir.h"

namespace {

// The sink is a plain function with no user data, so what it receives has to be kept in a global.
// Text is appended, which lets a test compare all messages since SetUp in one string.
std::string g_debug_text;
void debug_sink(const char* text) { g_debug_text += text; }

// Each test gets its own engine, published through g_prisms3d because the commands find it there.
// The number of the object being built is a separate global that outlives the engine, so it has to
// be put back by hand or the next test would start in the middle of a build.
class EngineTest : public ScratchTmpdir {
 protected:
  // The text is cleared before the sink goes in, so a test sees neither the messages of an earlier
  // one nor those of the engine's construction.
  void SetUp() override {
    ScratchTmpdir::SetUp();
    g_prisms3d = new Prisms3D(nullptr);
    g_debug_text.clear();
    plat_set_debug_sink(debug_sink);
  }
  // The sink is taken out before the engine is deleted, so nothing written during destruction
  // lands in g_debug_text. The value -1 means that no object is being built.
  void TearDown() override {
    plat_set_debug_sink(nullptr);
    delete g_prisms3d;
    g_prisms3d = nullptr;
    g_build_object = -1;
    ScratchTmpdir::TearDown();
  }
  Prisms3D& engine() { return *g_prisms3d; }
  ObjectSlot& slot(int n) { return engine().object_slots.data[n]; }
  // Takes the first mesh without checking that there is one, so call it only after a build or
  // reset has given the slot a mesh.
  MeshObjectX& mesh(int n) { return slot(n).meshes.data[0]; }

  // Builds in object 1 through the commands; '|' starts a new strip, every
  // other character a vertex at x = its place after 'a', y = its square.
  void build(const std::string& vertices) {
    // Starting again replaces what object 1 held, so a test may call build repeatedly. For example
    // 'c' becomes position (2, 4, 0) with u = 0.25 and v = 0.125. Squares keep any three different
    // letters off a common line, so their triangles have an area, and eighths and sixteenths are
    // exact in a float.
    e3d_cmd_build_start(1);
    for (char c : vertices) {
      if (c == '|') {
        e3d_cmd_build_strip();
        continue;
      }
      const double x = c - 'a';
      e3d_cmd_build_vertex(x, x * x, 0, x / 8, x / 16, 0xFFFFFF);
    }
    e3d_cmd_build_end();
  }
  // The reverse of build: x is turned back into a letter and a space is put between groups of
  // three. Six records with x = 0, 1, 2, 2, 1, 3 read "abc cbd". Only x is looked at, so it must
  // be a small whole number.
  std::string triangles(int object, int frame = 0) {
    std::string out;
    const GrowVector<Vertex3D>& list = mesh(object).frames.data[frame].triangles;
    for (int32_t i = 0; i < list.size; ++i) {
      out += static_cast<char>('a' + static_cast<int>(list.data[i].position[0]));
      if (i % 3 == 2 && i + 1 < list.size) out += ' ';
    }
    return out;
  }
};

TEST_F(EngineTest, StartsWith4096EmptySlots) {
  ASSERT_EQ(engine().object_slots.size, 4096);
  for (int32_t i = 0; i < 4096; ++i) {
    const ObjectSlot& s = slot(i);
    ASSERT_TRUE(!s.used && !s.several_meshes && s.meshes.size == 0 && s.texture_names.size == 0) << "slot " << i;
    ASSERT_TRUE(s.meshes.step == 1 && s.meshes.minimum == 1 && s.texture_names.step == 1) << "slot " << i;
  }
  // Or-ing the three names gives 0 only if all of them are 0.
  for (const ShaderSlot& s : engine().shader_slots) EXPECT_EQ(s.program | s.vertex_shader | s.fragment_shader, 0u);
  EXPECT_EQ(engine().normal_mode, 2);
  EXPECT_EQ(engine().build_frame, 0);
}

TEST_F(EngineTest, StripsAndFansMakeTheirTriangles) {
  // In a strip, every second triangle has its first two corners swapped to keep the winding:
  // "abcd" gives cbd, not bcd. A '|' breaks the run, so a lone d after it forms nothing. "ab" has
  // no triangle but still leaves the slot used, since the opening marker and two vertices make
  // three nodes.
  const struct {
    const char* vertices;
    const char* triangles;
    int32_t count;
  } cases[] = {
      {"abc", "abc", 1},
      {"abcd", "abc cbd", 2},
      {"abc|d", "abc", 1},
      {"abcdef", "abc cbd cde edf", 4},
      {"abcd|efg", "abc cbd efg", 3},
      {"ab", "", 0},
  };
  for (const auto& c : cases) {
    build(c.vertices);
    EXPECT_TRUE(slot(1).used) << c.vertices;
    EXPECT_EQ(triangles(1), c.triangles) << c.vertices;
    EXPECT_EQ(e3d_cmd_triangle_count(1), c.count) << c.vertices;
  }
  // A fan, and colour words -1 and -3 as markers.
  engine().build_start(2, 2);
  for (double x : {0, 1, 2, 3}) engine().build_add_vertex(static_cast<float>(x), 0, 0, 0, 0, 0xFFFFFF);
  // The word -1 switches to separate triangles: e, f and g make one, and h is left over without
  // partners.
  engine().build_add_vertex(0, 0, 0, 0, 0, -1);
  for (double x : {4, 5, 6, 7}) engine().build_add_vertex(static_cast<float>(x), 0, 0, 0, 0, 0xFFFFFF);
  // The word -3 opens another fan, so i is shared by both triangles, ijk and ikl.
  engine().build_add_vertex(0, 0, 0, 0, 0, -3);
  for (double x : {8, 9, 10, 11}) engine().build_add_vertex(static_cast<float>(x), 0, 0, 0, 0, 0xFFFFFF);
  engine().build_end();
  EXPECT_EQ(triangles(2), "abc acd efg ijk ikl");
}

TEST_F(EngineTest, TooFewNodesEmptyTheMesh) {
  // The opening marker and one vertex are two nodes, one fewer than "ab" has in the strip cases.
  // That is too few, and ending the build releases the frames.
  build("a");
  EXPECT_FALSE(slot(1).used);
  EXPECT_EQ(mesh(1).frames.size, 0);
  EXPECT_EQ(e3d_cmd_triangle_count(1), 0);
  EXPECT_EQ(g_build_object, -1);
}

TEST_F(EngineTest, VerticesAreStoredAsTheBuilderSays) {
  testing::internal::CaptureStdout();
  e3d_cmd_build_start(3);
  e3d_cmd_build_normal(0.5, 0.25, 2);
  // The lowest byte of a colour word is red, so 0x0000FF is pure red and 0x804020 has red 0x20,
  // green 0x40 and blue 0x80.
  e3d_cmd_build_vertex(1, 2, 3, 0.5, 0.25, 0x0000FF);
  e3d_cmd_build_vertex(4, 5, 6, 0, 0, 0xFFFFFFFC);
  e3d_cmd_build_vertex(7, 8, 9, 1, -0.0, 0x804020);
  std::fflush(stdout);
  // One line per vertex and none for the start. The second number begins at 2 because the marker
  // already occupies node 0.
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "0 2\n0 3\n0 4\n");
  const Vertex3D* n = mesh(3).frames.data[0].nodes.data;
  EXPECT_EQ(n[0].colour, MARKER_STRIP);
  EXPECT_EQ(n[0].rgba[0] + n[0].rgba[1] + n[0].rgba[2] + n[0].rgba[3], 4.0f) << "markers are white";
  EXPECT_EQ(n[1].v, -0.25f) << "v is stored negated";
  // An ordinary comparison treats -0 and +0 as equal, so the sign bit itself is examined.
  EXPECT_EQ(std::signbit(n[3].v), false) << "the sign bit flipped: -0 becomes +0";
  EXPECT_EQ(n[1].normal[2], 2.0f) << "the normal last given";
  const float red[4] = {1, 0, 0, 1}, white[4] = {1, 1, 1, 1};
  const float mixed[4] = {0x20 / 255.0f, 0x40 / 255.0f, 0x80 / 255.0f, 1};
  EXPECT_EQ(std::memcmp(n[1].rgba, red, 16), 0);
  EXPECT_EQ(std::memcmp(n[2].rgba, white, 16), 0) << "-4 is white";
  EXPECT_EQ(std::memcmp(n[3].rgba, mixed, 16), 0);
  e3d_cmd_build_end();
  EXPECT_EQ(mesh(3).palette.size, 4);
  EXPECT_EQ(mesh(3).has_colours, 1);
}

TEST_F(EngineTest, FramesMustMatchFrameZerosNodeCount) {
  e3d_cmd_build_start(4);
  for (int i = 0; i < 4; ++i) e3d_cmd_build_vertex(i, 0, 0, 0, 0, 0xFFFFFF);
  e3d_cmd_build_frame(1);
  ASSERT_EQ(mesh(4).frames.size, 2);
  EXPECT_EQ(mesh(4).frames.data[1].nodes.data[0].colour, MARKER_STRIP) << "frame 1 starts with frame 0's marker";
  // Frame 0 has a marker and four vertices, 5 nodes; frame 1 has its marker and only three, 4
  // nodes. The mismatch is found at the end of the build and costs the whole object, not just the
  // frame.
  for (int i = 0; i < 3; ++i) e3d_cmd_build_vertex(i, 1, 0, 0, 0, 0xFFFFFF);
  e3d_cmd_build_end();
  EXPECT_EQ(g_debug_text, "TXFrame 1 has 4 nodes, but must have (like frame 0) 5 nodes\n");
  EXPECT_FALSE(slot(4).used);

  e3d_cmd_build_start(4);
  for (int i = 0; i < 3; ++i) e3d_cmd_build_vertex(i, 0, 0, 0, 0, 0xFFFFFF);
  // Frame 2 is asked for before frame 1, which is filled afterwards. The node counts are compared
  // only at the end, so the order of filling is free.
  e3d_cmd_build_frame(2);
  for (int i = 0; i < 3; ++i) e3d_cmd_build_vertex(i, 0, 2, 0, 0, 0xFFFFFF);
  e3d_cmd_build_frame(1);
  for (int i = 0; i < 3; ++i) e3d_cmd_build_vertex(i, 0, 1, 0, 0, 0xFFFFFF);
  e3d_cmd_build_end();
  EXPECT_TRUE(slot(4).used);
  ASSERT_EQ(mesh(4).frames.size, 3);
  EXPECT_EQ(mesh(4).frames.data[2].triangles.data[0].position[2], 2.0f);
  // Frame 2 is frame 0 moved by 2 along z, so equal radii show that the shift does not enter into
  // them.
  EXPECT_EQ(mesh(4).frames.data[2].radius, mesh(4).frames.data[0].radius);
}

TEST_F(EngineTest, NormalModesAndTangentsOfABuiltObject) {
  for (int32_t mode : {0, 1, 2}) {
    // The two triangles share the corners (0, 0, 0) and (1, 0, 0). Mode 0 keeps the given normal,
    // mode 1 uses the triangle's own, and mode 2 joins those of triangles meeting at a position.
    // With markers at nodes 0 and 4, node 1 is the shared origin and node 3 is (0, 1, 0).
    engine().normal_mode = mode;
    e3d_cmd_build_start(5);
    e3d_cmd_build_normal(0, 1, 0);
    e3d_cmd_build_vertex(0, 0, 0, 0, 0, 0xFFFFFF);
    e3d_cmd_build_vertex(1, 0, 0, 1, 0, 0xFFFFFF);
    e3d_cmd_build_vertex(0, 1, 0, 0, 1, 0xFFFFFF);
    e3d_cmd_build_strip();
    e3d_cmd_build_vertex(0, 0, 0, 0, 0, 0xFFFFFF);
    e3d_cmd_build_vertex(0, 0, 1, 1, 0, 0xFFFFFF);
    e3d_cmd_build_vertex(1, 0, 0, 0, 1, 0xFFFFFF);
    e3d_cmd_build_end();
    const Vertex3D* n = mesh(5).frames.data[0].nodes.data;
    const std::string what = "normal mode " + std::to_string(mode);
    if (mode == 0) {
      EXPECT_EQ(n[1].normal[1], 1.0f) << what << ": the normal as given";
      continue;
    }
    // Face vectors: (0, 0, -1) for the first triangle, (0, -1, 0) for the second.
    const float s = 1 / std::sqrt(2.0f);
    // In mode 2 the sum (0, -1, -1) is brought to unit length, giving -0.7071 for y and z; in mode
    // 1 the first triangle's (0, 0, -1) stands alone.
    const float origin_y = mode == 2 ? -s : 0, origin_z = mode == 2 ? -s : -1;
    EXPECT_NEAR(n[1].normal[1], origin_y, 1e-6f) << what;
    EXPECT_NEAR(n[1].normal[2], origin_z, 1e-6f) << what;
    EXPECT_NEAR(n[3].normal[2], -1, 1e-6f) << what << ": (0, 1, 0) is in one triangle only";
    EXPECT_EQ(mesh(5).work.data[0].normal[2], n[1].normal[2]) << what << ": the triangle lists carry them";
  }
  // Tangents as drawing asks for them; v is stored negated, which turns the binormal.
  mesh_build_normals(mesh(5), true, false, true);
  const Vertex3D* n = mesh(5).frames.data[0].nodes.data;
  EXPECT_NEAR(n[1].tangent[0], 1, 1e-6f);
  // The texture's second coordinate rises along +y as given, but its stored value falls from 0 to
  // -1, so the binormal points along -y.
  EXPECT_NEAR(n[1].binormal[1], -1, 1e-6f);
  EXPECT_EQ(mesh(5).tangents_valid, 1);
}

TEST_F(EngineTest, ABuiltObjectSavesAndLoadsBack) {
  build("abcd|efg");
  const std::string path = base + "/built.mox";
  ASSERT_TRUE(mox_save(mesh(1), path.c_str()));
  MeshObjectX loaded;
  ASSERT_TRUE(mox_load(loaded, path.c_str()));
  const MeshObjectX& built = mesh(1);
  ASSERT_EQ(loaded.frames.size, built.frames.size);
  ASSERT_EQ(loaded.palette.size, built.palette.size);
  const GrowVector<Vertex3D>& a = built.frames.data[0].nodes;
  const GrowVector<Vertex3D>& b = loaded.frames.data[0].nodes;
  ASSERT_EQ(a.size, b.size);
  for (int32_t i = 0; i < a.size; ++i) {
    EXPECT_EQ(std::memcmp(a.data[i].position, b.data[i].position, 12), 0) << i;
    EXPECT_EQ(a.data[i].u, b.data[i].u) << i;
    EXPECT_EQ(a.data[i].v, b.data[i].v) << i;
    // Comparing the colour words also covers the two strip markers, which are nodes like the
    // vertices.
    EXPECT_EQ(a.data[i].colour, b.data[i].colour) << i;
    // The file keeps a table index instead of the normal, so the loaded one equals the table entry
    // picked for the original, not the original itself.
    const float* entry = MOX_NORMAL_TABLE[mox_normal_index(a.data[i].normal)];
    EXPECT_EQ(std::memcmp(b.data[i].normal, entry, 12), 0) << i;
  }
}

TEST_F(EngineTest, VertexQueryCountsAcrossMeshes) {
  // Object 6: meshes of 4 and 6 triangles, then one without frames.
  ObjectSlot& s = slot(6);
  // The meshes are filled in directly, with size set by hand after reserving. The slot's used flag
  // stays false, so the count and the query must go by the meshes alone.
  mesh_reserve(s.meshes, 3);
  s.meshes.size = 3;
  for (int m = 0; m < 2; ++m) {
    MeshObjectX& x = s.meshes.data[m];
    mesh_reserve(x.frames, 1);
    x.frames.size = 1;
    const int count = m == 0 ? 4 : 6;
    for (int t = 0; t < 3 * count; ++t) {
      Vertex3D v = {};
      v.position[0] = static_cast<float>(100 * m + t);
      v.u = 0.5f;
      v.v = -0.25f;
      v.colour = t % 2 ? COLOUR_WHITE : MARKER_FAN;
      v.normal[2] = 1;
      mesh_push(x.frames.data[0].triangles, v);
    }
  }
  EXPECT_EQ(e3d_cmd_triangle_count(6), 10);
  RtArray a = {};
  // Triangle 5 lies past the 4 of the first mesh, so it is triangle 1 of the second: records 3 to
  // 5, with x from 103 to 105. The marker -3 comes back unsigned, as 4294967293, and v as stored.
  e3d_cmd_get_vertex(6, 0, 5, a);
  ASSERT_EQ(a.dim0, 3);
  ASSERT_EQ(a.dim1, 9);
  const double want[3][9] = {{103, 0, 0, 0.5, -0.25, 16777215, 0, 0, 1},
                             {104, 0, 0, 0.5, -0.25, 4294967293.0, 0, 0, 1},
                             {105, 0, 0, 0.5, -0.25, 16777215, 0, 0, 1}};
  for (int k = 0; k < 3; ++k) {
    for (int c = 0; c < 9; ++c) EXPECT_EQ(arr_double_at2(a, k, c), want[k][c]) << "row " << k << " column " << c;
  }
  // Triangle 10 is just past the last one, frames 1 and -1 do not exist, slot 7 is empty, and -1
  // and 4096 lie on either side of the slot table.
  const struct {
    int32_t object, frame, triangle;
  } nothing[] = {{6, 0, 10}, {6, 0, -1}, {6, 1, 0}, {6, -1, 0}, {7, 0, 0}, {-1, 0, 0}, {4096, 0, 0}};
  for (const auto& q : nothing) {
    // Real values are put in first, so zeros afterwards prove that the failed query cleared the
    // array. Absolute values keep a negative entry such as v from cancelling others in the sum.
    e3d_cmd_get_vertex(6, 0, 5, a);
    e3d_cmd_get_vertex(q.object, q.frame, q.triangle, a);
    double sum = 0;
    for (int k = 0; k < 3; ++k) {
      for (int c = 0; c < 9; ++c) sum += std::fabs(arr_double_at2(a, k, c));
    }
    EXPECT_EQ(sum, 0.0) << q.object << " " << q.frame << " " << q.triangle << ": a zero 3 x 9 array";
  }
  // An array of another shape, as large or larger, is dimensioned anew.
  for (const auto& shape : {std::pair{9, 3}, std::pair{2, 20}, std::pair{27, 0}}) {
    arr_dim_double(a, shape.first, shape.second, 0, 0);
    e3d_cmd_get_vertex(6, 0, 5, a);
    ASSERT_EQ(a.ndims, 2);
    ASSERT_EQ(a.dim0, 3);
    ASSERT_EQ(a.dim1, 9);
    for (int k = 0; k < 3; ++k) {
      for (int c = 0; c < 9; ++c) EXPECT_EQ(arr_double_at2(a, k, c), want[k][c]) << "row " << k << " column " << c;
    }
  }
  arr_release(a);
}

TEST_F(EngineTest, ResetKeepsFrameZerosFirstRecordsAndZeroWork) {
  build("abcdef");
  e3d_cmd_build_start(2);
  e3d_cmd_build_vertex(1, 1, 1, 0, 0, 0xFFFFFF);
  e3d_cmd_build_frame(1);
  e3d_cmd_build_end();
  e3d_cmd_object_reset(1);
  e3d_cmd_object_reset(2);
  const MeshObjectX& m = mesh(1);
  ASSERT_EQ(m.frames.size, 1);
  EXPECT_EQ(m.frames.data[0].nodes.size, 3);
  EXPECT_EQ(m.frames.data[0].triangles.size, 1);
  EXPECT_EQ(m.palette.size, 0);
  // Object 1 is cut from 7 nodes to 3 and from 12 triangle records to 1, while the work list is
  // set to three zeroed records. Object 2 was released for having too few nodes, yet gets its work
  // list all the same.
  ASSERT_EQ(m.work.size, 3);
  for (int i = 0; i < 3; ++i) {
    const Vertex3D zero = {};
    EXPECT_EQ(std::memcmp(&m.work.data[i], &zero, sizeof zero), 0) << "work record " << i;
  }
  EXPECT_EQ(mesh(2).frames.size, 0) << "a released mesh has no frame to keep";
  EXPECT_EQ(mesh(2).work.size, 3);
}

TEST_F(EngineTest, ScalingMultipliesPositionsAndTurnsNodeDirections) {
  build("abcd");
  const float radius = mesh(1).frames.data[0].radius;
  // Copies, because scaling changes the records in place. Node 2 and triangle record 1 are both
  // vertex b, as the marker takes node 0.
  const Vertex3D before = mesh(1).frames.data[0].nodes.data[2];
  const Vertex3D listed = mesh(1).frames.data[0].triangles.data[1];
  e3d_cmd_scale_object(1, 2, 2, 2);
  const Vertex3D& node = mesh(1).frames.data[0].nodes.data[2];
  const Vertex3D& corner = mesh(1).frames.data[0].triangles.data[1];
  EXPECT_FLOAT_EQ(mesh(1).frames.data[0].radius, 2 * radius);
  for (int k = 0; k < 3; ++k) {
    EXPECT_EQ(node.position[k], 2 * before.position[k]);
    // Node normals are multiplied by the factors and divided by the length of the factor vector,
    // here the root of 4 + 4 + 4. Normals in the triangle lists are only multiplied.
    EXPECT_FLOAT_EQ(node.normal[k], before.normal[k] * 2 / std::sqrt(12.0f));
    EXPECT_EQ(corner.normal[k], 2 * listed.normal[k]);
  }
  // With all factors 0 that length is 0 too, and a plain division would give NaN; the normals must
  // come out as 0. The references above still point at the live records.
  e3d_cmd_scale_object(1, 0, 0, 0);
  for (int k = 0; k < 3; ++k) {
    EXPECT_EQ(node.position[k], 0.0f);
    EXPECT_EQ(node.normal[k], 0.0f);
    EXPECT_EQ(corner.normal[k], 0.0f);
  }
  EXPECT_EQ(mesh(1).frames.data[0].radius, 0.0f);
}

TEST_F(EngineTest, NeutralResultsOutsideTheTablesAndWithoutEngine) {
  testing::internal::CaptureStdout();
  for (int32_t object : {-1, 4096, INT32_MIN}) {
    e3d_cmd_build_start(object);
    e3d_cmd_build_vertex(0, 0, 0, 0, 0, 0);
    e3d_cmd_build_end();
    e3d_cmd_object_reset(object);
    e3d_cmd_scale_object(object, 2, 2, 2);
    EXPECT_EQ(e3d_cmd_triangle_count(object), 0);
  }
  // Building goes nowhere once its frame is gone.
  e3d_cmd_build_start(1);
  e3d_cmd_build_frame(3);
  // The reset leaves only frame 0 while the build still points at frame 3. The vertex must then be
  // dropped, and INT32_MAX refused, since adding one to it for a frame count would overflow.
  e3d_cmd_object_reset(1);
  e3d_cmd_build_vertex(0, 0, 0, 0, 0, 0);
  e3d_cmd_build_frame(INT32_MAX);
  e3d_cmd_build_end();
  // The engine is set aside and put back for TearDown to delete. The checks in between are
  // EXPECTs, which do not leave the test before it is restored.
  Prisms3D* kept = g_prisms3d;
  g_prisms3d = nullptr;
  e3d_cmd_build_start(1);
  e3d_cmd_build_vertex(0, 0, 0, 0, 0, 0);
  e3d_cmd_build_end();
  EXPECT_EQ(e3d_cmd_triangle_count(1), 0);
  RtArray a = {};
  e3d_cmd_get_vertex(1, 0, 0, a);
  EXPECT_EQ(a.count, 27) << "the array is dimensioned all the same";
  arr_release(a);
  g_prisms3d = kept;
  std::fflush(stdout);
  // A stored vertex would have echoed a line, so empty output shows that none of these was taken.
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
  EXPECT_EQ(mesh(1).frames.size, 1) << "the reset's frame, nothing added";
}

}  // namespace
