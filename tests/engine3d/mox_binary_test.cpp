// The binary mox reader and writer against files made here from the format's
// layouts: every version's fields word for word, the version check's log text,
// short and lying files, frame lists sized by their counts, an empty palette,
// substitutes for indices beyond their tables, the version 2.0 round trip byte
// for byte, the writer's largest palette and its refusals, and the normal table
// with its nearest-entry search.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <limits>

#include "engine3d/mox.h"
#include "mox_files.h"
#include "services/scratch_tmpdir.h"

namespace {

// Copies the bytes of the float, so a test can tell -0.0 from 0.0 and one NaN from another. A
// plain float comparison finds the two zeros equal and a NaN unequal even to itself.
uint32_t bits(float f) {
  uint32_t b;
  std::memcpy(&b, &f, 4);
  return b;
}

// The inverse of bits(). It makes values that a literal can't spell reliably, such as the NaN with
// payload 0x123, and takes back a pattern whose sign bit was flipped.
float from_bits(uint32_t b) {
  float f;
  std::memcpy(&f, &b, 4);
  return f;
}

// No range check: an index must be below MOX_NORMAL_COUNT. A test of an index beyond the table
// therefore passes the substitute's index, 0, to expected() instead of the stored one.
const float* table(int i) { return MOX_NORMAL_TABLE[i]; }

// A node as the reader must make it: the format's table of fields.
Vertex3D expected(bool old, const float position[3], int normal, uint32_t colour, uint8_t palette_index,
                  const float* uv) {
  Vertex3D v;
  // Zero is the expected value of every field not set below: u and v of a node without a pair, and
  // the tangent and binormal of a 2.0 node.
  std::memset(&v, 0, sizeof v);
  std::memcpy(v.position, position, 12);
  std::memcpy(v.normal, table(normal), 12);
  if (uv) {
    v.u = uv[0];
    // Flips the sign bit itself instead of doing arithmetic, so zeros and NaNs change sign in a
    // defined way too: 0.25 becomes -0.25, -0.0 becomes 0.0 and 0x7FC00123 becomes 0xFFC00123.
    v.v = old ? from_bits(bits(uv[1]) ^ 0x80000000u) : uv[1];
  }
  // Nodes of the versions before 2.0 are expected with normal table entry 0 in both vectors, those
  // of 2.0 with zeros.
  if (old) {
    std::memcpy(v.tangent, table(0), 12);
    std::memcpy(v.binormal, table(0), 12);
  }
  // The colour is kept as the palette stores it, even when it is one of the special values that
  // the floats below show as white.
  v.colour = colour;
  v.palette_index = palette_index;
  // The four highest values, 0xFFFFFFFC to 0xFFFFFFFF, give plain white. Taken apart like the
  // others, 0xFFFFFFFE would give a red of 254/255. An ordinary colour has red in its low byte:
  // 0x804020 gives 32/255, 64/255 and 128/255.
  if (colour >= 0xFFFFFFFC) {
    v.rgba[0] = v.rgba[1] = v.rgba[2] = 1.0f;
  } else {
    v.rgba[0] = static_cast<float>(colour & 0xFF) / 255.0f;
    v.rgba[1] = static_cast<float>((colour >> 8) & 0xFF) / 255.0f;
    v.rgba[2] = static_cast<float>((colour >> 16) & 0xFF) / 255.0f;
  }
  v.rgba[3] = 1.0f;
  return v;
}

// The first entry lies in the special range that reads as white, while the last is an ordinary
// 0xFFFFFF whose bytes give white by the division.
const std::vector<uint32_t> PALETTE = {0xFFFFFFFE, 0x0000FF, 0x804020, 0xFFFFFF};
// v as stored: 0.25, a negative value, negative zero, and a NaN's payload.
const std::vector<std::pair<float, float>> UV = {
    {0.0f, 0.0f}, {0.5f, 0.25f}, {1.0f, -0.75f}, {0.125f, -0.0f}, {2.0f, from_bits(0x7FC00123)}};
struct NodeSpec {
  uint8_t normal, colour;
};
// The normals include both ends of the table, 0 and 161, and the colours reach each of the four
// palette entries.
const NodeSpec NODES[5] = {{0, 0}, {5, 1}, {161, 2}, {77, 3}, {100, 1}};

// The layout is that of 2.0 whatever version is passed; another number only changes the head,
// which is how the version check is tested.
Bytes v2_file(double version = 2.0) {
  FrameV2 a, b;
  for (int i = 0; i < 5; ++i) {
    a.nodes.push_back({1.5f * i, -2.25f + i, 3e-5f, NODES[i].normal, NODES[i].colour});
    // Frame 1 takes the normals in reverse but the colours in the same order, so a reader that
    // mixes up the frames or the two indices gives a wrong node. Its positions add a large value
    // and a negative zero.
    b.nodes.push_back({-1.0f * i, 1e6f, -0.0f, NODES[4 - i].normal, NODES[i].colour});
  }
  return mox_v2({version, PALETTE, UV}, {a, b});
}

// Positions of the old layouts, one byte per axis, with both extremes 0 and 255 among them.
const uint8_t Q[5][3] = {{0, 0, 0}, {255, 1, 2}, {10, 20, 30}, {128, 255, 7}, {3, 4, 5}};

// A frame of the old layout starts with an offset and a scale per axis, and a position is (byte -
// offset) * scale. Node 1 of frame 0 stores 255, 1, 2 and so lies at 127.5, -2.25, 10. Frame 1
// adds a negative and a very small scale and takes bytes and normals in reverse.
Bytes old_file(double version) {
  FrameOld a{{0.0f, 10.0f, -3.0f}, {0.5f, 0.25f, 2.0f}, {}};
  FrameOld b{{1.5f, -1.0f, 0.0f}, {-1.0f, 3.0f, 1e-3f}, {}};
  for (int i = 0; i < 5; ++i) {
    a.nodes.push_back({Q[i][0], Q[i][1], Q[i][2], NODES[i].normal, NODES[i].colour});
    b.nodes.push_back({Q[4 - i][0], Q[4 - i][1], Q[4 - i][2], NODES[4 - i].normal, NODES[i].colour});
  }
  return mox_old({version, PALETTE, UV}, {a, b});
}

class MoxTest : public ScratchTmpdir {
 protected:
  // A log that was never written reads as an empty string, so comparing with "" also passes when
  // there is no file. Binary mode keeps the line ends as written.
  std::string log() const {
    std::ifstream in(folder + "ErrorLog.txt", std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  }
  // The stream is a temporary that closes at the end of its statement, so the bytes are on disk
  // before the path is returned. A file of the same name is overwritten.
  std::string file(const std::string& name, const Bytes& bytes) {
    std::string path = base + "/" + name;
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    return path;
  }
  static Bytes read(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return Bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  }
  // What a failed load must leave behind: neither frames nor palette, so no half-read mesh.
  static bool empty(const MeshObject& mesh) { return mesh.frames.size == 0 && mesh.palette.size == 0; }
};

TEST_F(MoxTest, EveryVersionLoadsTheFormatsFieldsWordForWord) {
  // Both ends of the accepted range, 1.02 and 2.0, and 1.99 just below the change of layout.
  // Everything other than 2.0 is checked by the old rules.
  for (double version : {1.02, 1.1, 1.5, 1.99, 2.0}) {
    const bool old = version != 2.0;
    MemBlock block(old ? old_file(version) : v2_file());
    MeshObjectX mesh;
    ASSERT_TRUE(mox_load(mesh, block.name.c_str())) << "version " << version;
    ASSERT_EQ(mesh.frames.size, 2);
    ASSERT_EQ(mesh.palette.size, 4);
    for (int i = 0; i < 4; ++i) EXPECT_EQ(mesh.palette.data[i], PALETTE[i]);
    EXPECT_EQ(mesh.normals_valid, 1);
    EXPECT_EQ(mesh.tangents_valid, 0);
    for (int f = 0; f < 2; ++f) {
      ASSERT_EQ(mesh.frames.data[f].nodes.size, 5);
      for (int i = 0; i < 5; ++i) {
        float p[3];
        if (old) {
          const float off[2][3] = {{0.0f, 10.0f, -3.0f}, {1.5f, -1.0f, 0.0f}};
          const float sc[2][3] = {{0.5f, 0.25f, 2.0f}, {-1.0f, 3.0f, 1e-3f}};
          const uint8_t* q = Q[f == 0 ? i : 4 - i];
          // The comparison below has no tolerance, so this must round as the reader does: in
          // floats, offset first, then scale.
          for (int k = 0; k < 3; ++k) p[k] = (static_cast<float>(q[k]) - off[f][k]) * sc[f][k];
        } else {
          const float a[3] = {1.5f * i, -2.25f + i, 3e-5f}, b[3] = {-1.0f * i, 1e6f, -0.0f};
          std::memcpy(p, f == 0 ? a : b, 12);
        }
        const int normal = NODES[f == 0 ? i : 4 - i].normal;
        const uint8_t colour = NODES[i].colour;
        // The pairs belong to the node's index and not to a frame, so both frames expect the same
        // ones, unreversed.
        const float uv[2] = {UV[i].first, UV[i].second};
        EXPECT_EQ(words(mesh.frames.data[f].nodes.data[i]), words(expected(old, p, normal, PALETTE[colour], colour, uv)))
            << "version " << version << " frame " << f << " node " << i;
      }
    }
    // The sign rule for v: kept in 2.0, flipped below.
    const Vertex3D* n = mesh.frames.data[0].nodes.data;
    EXPECT_EQ(n[1].v, old ? -0.25f : 0.25f);
    // Compared as bits, since 0.0 == -0.0 would hide a missing flip here and the NaN of the next
    // line equals nothing.
    EXPECT_EQ(bits(n[3].v), old ? 0u : 0x80000000u);
    EXPECT_EQ(bits(n[4].v), old ? 0xFFC00123u : 0x7FC00123u);
    if (old) {
      EXPECT_EQ(n[1].position[0], 127.5f) << "255 at offset 0, scale 0.5";
    }
  }
  EXPECT_EQ(log(), "");
}

// Each file is loaded once by its block's name and once by a path on disk, and the nodes must
// agree word for word. The loops count on the two frames of five nodes that both builders make.
TEST_F(MoxTest, DiskFilesLoadAsBlocksDo) {
  for (const Bytes& bytes : {v2_file(), old_file(1.5)}) {
    MemBlock block(bytes);
    MeshObjectX from_block, from_disk;
    ASSERT_TRUE(mox_load(from_block, block.name.c_str()));
    ASSERT_TRUE(mox_load(from_disk, file("object.mox", bytes).c_str()));
    for (int f = 0; f < 2; ++f) {
      for (int i = 0; i < 5; ++i) {
        EXPECT_EQ(words(from_disk.frames.data[f].nodes.data[i]), words(from_block.frames.data[f].nodes.data[i]));
      }
    }
  }
}

// The last two cases are the doubles next to the limits. They are refused although the log rounds
// them to 1.02 and 2.00, so the check must use the full value and not the shown text. NaN compares
// false with both limits, so a check that only asks for "too low or too high" would let it in.
TEST_F(MoxTest, VersionsOutsideTheRangeFailWithTheLogText) {
  const struct {
    double version;
    const char* shown;
  } cases[] = {{1.01, "1.01"},  {2.01, "2.01"},       {0.0, "0.00"},
               {3.0, "3.00"},   {-1.5, "-1.50"},      {std::numeric_limits<double>::quiet_NaN(), "nan"},
               {INFINITY, "inf"}, {std::nextafter(1.02, 0.0), "1.02"}, {std::nextafter(2.0, 3.0), "2.00"}};
  for (const auto& c : cases) {
    // The log grows from load to load, so it is removed to compare each case's text alone.
    std::filesystem::remove(folder + "ErrorLog.txt");
    MemBlock block(v2_file(c.version));
    MeshObjectX mesh;
    EXPECT_FALSE(mox_load(mesh, block.name.c_str())) << c.shown;
    EXPECT_TRUE(empty(mesh));
    EXPECT_EQ(log(), std::string("Wrong .mox version: ") + c.shown + ". Can use 1.02-2.00\n# read error\n" +
                         block.name + "\n");
  }
}

// These fail before a version is looked at, so the log holds the read error and the name but no
// version line. The empty file is one of the cases.
TEST_F(MoxTest, FilesWithoutTheMagicAreNoBinaryFiles) {
  const std::string text = "MOXA 1.2\n";
  for (const Bytes& bytes : {Bytes(text.begin(), text.end()), Bytes{0x17, 0xB3, 0xC6}, Bytes{}}) {
    std::filesystem::remove(folder + "ErrorLog.txt");
    MemBlock block(bytes);
    MeshObjectX mesh;
    EXPECT_FALSE(mox_load(mesh, block.name.c_str()));
    EXPECT_EQ(log(), std::string("# read error\n") + block.name + "\n") << bytes.size() << " bytes";
  }
}

// A name that can't be opened, be it empty, missing or null, fails silently. Only a file that
// opens but can't be read as a mox leaves a log line.
TEST_F(MoxTest, NothingToOpenFailsWithoutALogLine) {
  MeshObjectX mesh;
  EXPECT_FALSE(mox_load(mesh, ""));
  EXPECT_FALSE(mox_load(mesh, (base + "/missing.mox").c_str()));
  EXPECT_FALSE(mox_load(mesh, nullptr));
  EXPECT_EQ(log(), "");
}

TEST_F(MoxTest, EveryPrefixOfAValidFileFails) {
  for (const Bytes& bytes : {v2_file(), old_file(1.02)}) {
    std::filesystem::remove(folder + "ErrorLog.txt");
    std::string wanted;
    // One mesh takes all the failing loads and then the whole file, so a failure must leave it fit
    // for the next load.
    MeshObjectX mesh;
    for (size_t length = 0; length < bytes.size(); ++length) {
      // The block offers only the first length bytes, from none at all to one short of the whole
      // file.
      MemBlock block(bytes, length);
      ASSERT_FALSE(mox_load(mesh, block.name.c_str())) << length << " of " << bytes.size() << " bytes";
      ASSERT_TRUE(empty(mesh)) << length;
      // The text is gathered while the block and its name exist. The log is compared once after
      // the loop, which also proves that each failure wrote exactly one entry.
      wanted += std::string("# read error\n") + block.name + "\n";
    }
    EXPECT_EQ(log(), wanted);
    MemBlock whole(bytes);
    EXPECT_TRUE(mox_load(mesh, whole.name.c_str()));
  }
  const Bytes bytes = v2_file();
  const std::string path = file("short.mox", Bytes(bytes.begin(), bytes.end() - 1));
  MeshObjectX mesh;
  EXPECT_FALSE(mox_load(mesh, path.c_str())) << "a short disk file";
}

// Each case makes one count lie while the data stays that of one frame with two nodes, one colour
// and one pair. An empty optional keeps the true count. 0x7FFFFFFF is still positive as a signed
// 32-bit number, so a test for negative counts alone would not stop it, and "one more" misses by a
// single record.
TEST_F(MoxTest, CountsBeyondTheFileFailBeforeAnythingIsReserved) {
  const uint32_t huge = 0xFFFFFFFF;
  FrameV2 v2{{{1, 2, 3, 0, 0}, {4, 5, 6, 0, 0}}};
  FrameOld old{{0, 0, 0}, {1, 1, 1}, {{1, 2, 3, 0, 0}, {4, 5, 6, 0, 0}}};
  const struct {
    const char* what;
    MoxHead head;
    std::optional<uint32_t> node_count;
  } cases[] = {
      {"frame count", {0, {0xFF}, {{0, 0}}, huge}, {}},
      {"one frame more", {0, {0xFF}, {{0, 0}}, 2u}, {}},
      {"palette count", {0, {0xFF}, {{0, 0}}, {}, huge}, {}},
      {"uv count", {0, {0xFF}, {{0, 0}}, {}, {}, huge}, {}},
      {"uv count in range of a vector", {0, {0xFF}, {{0, 0}}, {}, {}, 0x7FFFFFFFu}, {}},
      {"node count", {0, {0xFF}, {{0, 0}}}, huge},
      {"node count in range of a vector", {0, {0xFF}, {{0, 0}}}, 0x7FFFFFFFu},
      {"one node more", {0, {0xFF}, {{0, 0}}}, 3u},
  };
  for (const auto& c : cases) {
    for (double version : {2.0, 1.5}) {
      // The table's 0 is only a placeholder for the version; each case runs once with either
      // layout.
      MoxHead head = c.head;
      head.version = version;
      FrameV2 f2 = v2;
      FrameOld fo = old;
      f2.count = fo.count = c.node_count;
      MemBlock block(version == 2.0 ? mox_v2(head, {f2}) : mox_old(head, {fo}));
      MeshObjectX mesh;
      EXPECT_FALSE(mox_load(mesh, block.name.c_str())) << c.what << ", version " << version;
      EXPECT_TRUE(empty(mesh)) << c.what;
    }
  }
}

// Every frame's lists hold what its node count says, not a vector's default
// minimum: a file of many one-node frames takes memory in proportion to its size.
TEST_F(MoxTest, FrameListsAreSizedByTheirCounts) {
  const int frames = 20000;
  for (double version : {2.0, 1.5}) {
    std::vector<FrameV2> v2(frames);
    std::vector<FrameOld> old(frames, FrameOld{{0, 0, 0}, {1, 1, 1}, {}});
    for (int f = 0; f < frames; ++f) {
      // Every tenth frame a triangle, the others a single node.
      const int nodes = f % 10 == 0 ? 3 : 1;
      // Three nodes lie at (0, 0), (1, 1) and (2, 0), a proper triangle. One pair serves them all
      // in the head, so the second and third nodes have none.
      for (int i = 0; i < nodes; ++i) {
        v2[f].nodes.push_back({static_cast<float>(i), static_cast<float>(i % 2), 0, 5, 0});
        old[f].nodes.push_back({static_cast<uint8_t>(i), static_cast<uint8_t>(i % 2), 0, 5, 0});
      }
    }
    const MoxHead head{version, {0xFFFFFF}, {{0, 0}}};
    const Bytes bytes = version == 2.0 ? mox_v2(head, v2) : mox_old(head, old);
    MemBlock block(bytes);
    MeshObjectX mesh;
    ASSERT_TRUE(mox_load(mesh, block.name.c_str())) << version;
    // The triangle lists are measured too, so they are rebuilt from the nodes before the
    // capacities are read.
    mesh.rebuild_triangles();
    ASSERT_EQ(mesh.frames.size, frames);
    int64_t records = 0;
    for (int f = 0; f < frames; ++f) {
      const MeshFrame& frame = mesh.frames.data[f];
      // A reserve of n records takes one more, the vector's rule for a step of 1.
      ASSERT_LE(frame.nodes.capacity, frame.nodes.size + 1) << "version " << version << ", frame " << f;
      ASSERT_LE(frame.triangles.capacity, frame.triangles.size + 1) << "version " << version << ", frame " << f;
      records += frame.nodes.capacity + frame.triangles.capacity;
    }
    // Bounds the total against the file: the frames hold 2,000 * 3 + 18,000 = 24,000 nodes, and
    // the spare record allowed above adds at most one per list. A fixed minimum in each of the
    // 40,000 lists would add up far beyond that.
    EXPECT_LT(records * static_cast<int64_t>(sizeof(Vertex3D)), 10 * static_cast<int64_t>(bytes.size()))
        << "version " << version;
  }
}

// A palette count of 0 (the writer stores an empty palette so) reads as no
// colours: every node takes the substitute white.
TEST_F(MoxTest, AnEmptyPaletteLoadsAndSaves) {
  for (double version : {2.0, 1.5}) {
    const MoxHead head{version, {}, {{0, 0}, {1, 0}, {0, 1}}};
    const Bytes bytes = version == 2.0 ? mox_v2(head, {FrameV2{{{0, 0, 0, 5, 0}, {1, 0, 0, 5, 0}, {0, 1, 0, 5, 0}}}})
                                       : mox_old(head, {FrameOld{{0, 0, 0}, {1, 1, 1}, {{0, 0, 0, 5, 0}, {1, 0, 0, 5, 0}}}});
    MemBlock block(bytes);
    MeshObjectX mesh;
    ASSERT_TRUE(mox_load(mesh, block.name.c_str())) << version;
    EXPECT_EQ(mesh.palette.size, 0);
    // Index 0 already lies beyond an empty palette, so it takes the same substitute as any index
    // past the end.
    EXPECT_EQ(mesh.frames.data[0].nodes.data[1].colour, 0xFFFFFFu) << version;
  }
  // Now the way back: a mesh without colours is saved, and its file must load again with the
  // palette still empty and the position intact.
  MeshObjectX mesh;
  MemBlock block(mox_v2({2.0, {}, {{0, 0}}}, {FrameV2{{{1, 2, 3, 5, 0}}}}));
  ASSERT_TRUE(mox_load(mesh, block.name.c_str()));
  const std::string path = base + "/no_palette.mox";
  ASSERT_TRUE(mox_save(mesh, path.c_str()));
  MeshObjectX back;
  ASSERT_TRUE(mox_load(back, path.c_str())) << "the writer's file of no colours";
  EXPECT_EQ(back.palette.size, 0);
  EXPECT_EQ(back.frames.data[0].nodes.data[0].position[2], 3.0f);
}

TEST_F(MoxTest, IndicesBeyondTheirTablesTakeSubstitutes) {
  const MoxHead head{0, {0x0000FF, 0x00FF00}, {{0.5f, 0.25f}}};
  for (double version : {2.0, 1.5}) {
    MoxHead h = head;
    h.version = version;
    const bool old = version != 2.0;
    // Node 1: palette index 7 of 2, normal index 200 of 162, no pair (1 of 1).
    FrameV2 f2{{{1, 2, 3, 5, 1}, {4, 5, 6, 200, 7}, {7, 8, 9, 161, 255}}};
    FrameOld fo{{0, 0, 0}, {1, 1, 1}, {{1, 2, 3, 5, 1}, {4, 5, 6, 200, 7}, {7, 8, 9, 161, 255}}};
    MemBlock block(old ? mox_old(h, {fo}) : mox_v2(h, {f2}));
    MeshObjectX mesh;
    ASSERT_TRUE(mox_load(mesh, block.name.c_str())) << version;
    const Vertex3D* n = mesh.frames.data[0].nodes.data;
    const float uv[2] = {0.5f, 0.25f};
    const float p[3][3] = {{1, 2, 3}, {4, 5, 6}, {7, 8, 9}};
    EXPECT_EQ(words(n[0]), words(expected(old, p[0], 5, 0x00FF00, 1, uv)));
    // The index 7 stays in the node although its colour is replaced. Without a pair, v is a
    // positive zero in the old versions as well, so the sign flip applies to stored pairs only.
    EXPECT_EQ(words(n[1]), words(expected(old, p[1], 0, 0xFFFFFF, 7, nullptr))) << "entry 0, white, u = v = 0";
    EXPECT_EQ(words(n[2]), words(expected(old, p[2], 161, 0xFFFFFF, 255, nullptr)));
  }
}

// Every normal index, two frames of one node count, one pair per node of frame 0.
Bytes round_trip_file() {
  FrameV2 a, b;
  std::vector<std::pair<float, float>> uv;
  for (int i = 0; i < MOX_NORMAL_COUNT; ++i) {
    const uint8_t colour = static_cast<uint8_t>(i % 3);
    // A loaded node carries its normal as a vector, so saving has to arrive at the same index
    // again. Frame 0 runs through all 162 indices upwards, frame 1 downwards.
    a.nodes.push_back({i * 0.5f, -i * 0.25f, 1e-3f * i, static_cast<uint8_t>(i), colour});
    b.nodes.push_back({-i * 1.0f, i * 2.0f, 7.0f, static_cast<uint8_t>(MOX_NORMAL_COUNT - 1 - i), colour});
    uv.push_back({i / 162.0f, -i / 81.0f});
  }
  // The loop uses only colours 0 to 2; this gives the fourth, a special white, a node too.
  a.nodes[0].colour = 3;
  return mox_v2({2.0, {0x0000FF, 0xFFFFFF, 0x123456, 0xFFFFFFFD}, uv}, {a, b});
}

TEST_F(MoxTest, Version20SavesByteForByteWhatItRead) {
  const Bytes original = round_trip_file();
  MemBlock block(original);
  MeshObjectX mesh;
  ASSERT_TRUE(mox_load(mesh, block.name.c_str()));
  const std::string path = base + "/saved.mox";
  ASSERT_TRUE(mox_save(mesh, path.c_str()));
  EXPECT_EQ(read(path), original);
  MeshObjectX again;
  ASSERT_TRUE(mox_load(again, path.c_str()));
  // This works only if the mesh holds all its data itself and the load has let go of the file.
  ASSERT_TRUE(mox_save(again, path.c_str())) << "saving over the file it came from";
  EXPECT_EQ(read(path), original);
}

TEST_F(MoxTest, SaveWritesTheLargestPaletteAndRefusesWhatItCannotWrite) {
  MemBlock block(round_trip_file());
  MeshObjectX mesh;
  ASSERT_TRUE(mox_load(mesh, block.name.c_str()));
  // Known bytes at the target show whether a refused save touched it: opening the file for writing
  // before the checks would already have emptied it.
  const std::string kept = file("kept.mox", {1, 2, 3});

  MeshObjectX no_frames;
  EXPECT_FALSE(mox_save(no_frames, kept.c_str()));
  EXPECT_EQ(read(kept), (Bytes{1, 2, 3})) << "a mesh without frames writes nothing";
  EXPECT_FALSE(mox_save(mesh, block.name.c_str())) << "a mem:// name";

  // The palette count is a word, but a node's index is a byte: 256 colours at most.
  for (int32_t colours : {256, 257, 300}) {
    SCOPED_TRACE(colours);
    MeshObjectX colourful;
    ASSERT_TRUE(mox_load(colourful, block.name.c_str()));
    vec_set_growth(colourful.palette, 128, 512);
    // The loaded palette has four colours, so filling starts at index 4 with 0x4080C. Each added
    // colour differs from the others, so a shifted or cut palette shows in the comparison below.
    while (colourful.palette.size < colours) {
      mesh_push(colourful.palette, 0x10203u * static_cast<uint32_t>(colourful.palette.size));
    }
    // The last node takes the last colour a byte can name.
    GrowVector<Vertex3D>& nodes = colourful.frames.data[0].nodes;
    nodes.data[nodes.size - 1].palette_index = 255;
    const std::string path = file("colourful.mox", {1, 2, 3});
    std::remove((folder + "ErrorLog.txt").c_str());
    // A byte names the indices 0 to 255, so 256 colours still fit and 257 is the first count
    // refused.
    if (colours > 256) {
      EXPECT_FALSE(mox_save(colourful, path.c_str()));
      EXPECT_EQ(read(path), (Bytes{1, 2, 3})) << "the file there is kept";
      EXPECT_EQ(log(), "Can't save .mox: " + std::to_string(colours) +
                           " palette colours, a .mox file holds at most 256\n");
      continue;
    }
    ASSERT_TRUE(mox_save(colourful, path.c_str()));
    EXPECT_EQ(log(), "");
    MeshObjectX back;
    ASSERT_TRUE(mox_load(back, path.c_str()));
    ASSERT_EQ(back.palette.size, colours);
    for (int32_t i = 0; i < colours; ++i) ASSERT_EQ(back.palette.data[i], colourful.palette.data[i]) << i;
    const Vertex3D& last = back.frames.data[0].nodes.data[nodes.size - 1];
    EXPECT_EQ(last.palette_index, 255);
    EXPECT_EQ(last.colour, colourful.palette.data[255]);
  }

  const std::string folder_name = base + "/a_folder.mox";
  std::filesystem::create_directory(folder_name);
  EXPECT_TRUE(mox_save(mesh, folder_name.c_str())) << "an empty folder of the name is removed first";
  EXPECT_TRUE(std::filesystem::is_regular_file(folder_name));
}

TEST(MoxNormalTable, HoldsTheFormatsVectors) {
  EXPECT_EQ(MOX_NORMAL_TABLE[0][0], -0.525731f);
  EXPECT_EQ(MOX_NORMAL_TABLE[1][1], 0.238856f);
  EXPECT_EQ(MOX_NORMAL_TABLE[161][2], -0.425325f);
  for (int i = 0; i < MOX_NORMAL_COUNT; ++i) {
    const float* e = MOX_NORMAL_TABLE[i];
    // The entries are decimals rounded to six places, so their length is 1 only within a small
    // tolerance.
    EXPECT_NEAR(e[0] * e[0] + e[1] * e[1] + e[2] * e[2], 1.0f, 2e-6f) << "entry " << i;
  }
  // The format's published table, kept as text beside this test.
  const std::string table = TORVANE_SOURCE_DIR "/tests/engine3d/data/vertex_normal_table.txt";
  std::ifstream in(table);
  ASSERT_TRUE(in) << "the reference table " << table << " cannot be opened";
  std::string line;
  int rows = 0;
  while (std::getline(in, line)) {
    // Blank lines and lines starting with # are skipped and don't count as rows.
    if (line.empty() || line[0] == '#') continue;
    int index;
    float x, y, z;
    ASSERT_EQ(std::sscanf(line.c_str(), "%d %f %f %f", &index, &x, &y, &z), 4) << line;
    // Rows must be numbered from 0 without gaps. Together with the bound below, this keeps the
    // index inside the table before it is used.
    ASSERT_EQ(index, rows) << "rows of the reference table out of order";
    ASSERT_LT(index, MOX_NORMAL_COUNT) << "the reference table has more rows than the normal table";
    EXPECT_EQ(MOX_NORMAL_TABLE[index][0], x) << "entry " << index;
    EXPECT_EQ(MOX_NORMAL_TABLE[index][1], y) << "entry " << index;
    EXPECT_EQ(MOX_NORMAL_TABLE[index][2], z) << "entry " << index;
    ++rows;
  }
  // The loop alone would accept a reference that ends early or has no rows at all.
  EXPECT_EQ(rows, MOX_NORMAL_COUNT) << "rows in the reference table";
}

// Each entry must find itself, also at three times its length. The cases after that fix which of
// two equally near entries wins, since the order of the search decides it.
TEST(MoxNormalTable, NearestEntryWithTheTieRule) {
  for (int i = 0; i < MOX_NORMAL_COUNT; ++i) {
    const float* e = MOX_NORMAL_TABLE[i];
    const float scaled[3] = {3 * e[0], 3 * e[1], 3 * e[2]};
    EXPECT_EQ(mox_normal_index(e), i);
    EXPECT_EQ(mox_normal_index(scaled), i) << "normalised first";
  }
  // A direction 15 degrees from +z towards +y, about (0, 0.259, 0.966). With x = 0 it lies on the
  // mirror plane between entries 4 and 14; the case with x = -0.001 breaks that tie.
  const float s = std::sin(15 * 0.017453292f), c = std::cos(15 * 0.017453292f);
  const struct {
    float n[3];
    int32_t index;
    const char* why;
  } cases[] = {
      {{0, 0, 0}, 0, "a zero normal: an exact hit at entry 0"},
      {{0, s, c}, 14, "entries 4 and 14 mirror each other in x and tie: the later wins"},
      {{0, 1, 1}, 8, "entries 7 and 8 tie: the later wins"},
      {{-1e-3f, s, c}, 4, "off the mirror plane towards 4"},
      {{0, 0, -2}, 84, "straight down"},
  };
  for (const auto& k : cases) EXPECT_EQ(mox_normal_index(k.n), k.index) << k.why;
}

}  // namespace
