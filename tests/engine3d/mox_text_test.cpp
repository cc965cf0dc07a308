// The text mox reader through mox_load, against files written here from the
// format's layout: exact node lists for small files (versions, comments, fans,
// texture pairs, colours, frames, number forms, indices outside their lists,
// long tokens and comments), read from memory blocks and disk files alike; the
// refusals with their log lines; a file of 60,000 colours loaded in time; and
// every prefix and many damaged copies of a valid file, which must load or fail
// cleanly.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "best_in_turns.h"
#include "decimal_comma_locale.h"
#include "engine3d/mox.h"
#include "mox_files.h"
#include "services/scratch_tmpdir.h"

namespace {

// Expected node that opens each face's run of corners. Everything not set here stays zero, and
// that counts, because words() compares the whole 23-word record. The cases pass palette_index 0
// because the marker colour itself sits at palette entry 0 as soon as a file has a face.
Vertex3D fan(uint32_t palette_index) {
  Vertex3D v{};
  v.colour = MARKER_FAN;
  v.palette_index = palette_index;
  v.rgba[0] = v.rgba[1] = v.rgba[2] = v.rgba[3] = 1.0f;
  return v;
}

struct Corner {
  float p[3];
  float n[3];
  float u, v;  // as the node keeps them
};

// Builds the expected node for one face corner. Red is the low byte of `colour`: 0x402010, written
// as "16 32 64" in a file, gives rgba 16/255, 32/255, 64/255 and alpha 1. The division must round
// to the same float as the reader's, since the comparison is by bits.
Vertex3D node(const Corner& c, uint32_t colour, uint32_t palette_index) {
  Vertex3D v{};
  std::memcpy(v.position, c.p, 12);
  std::memcpy(v.normal, c.n, 12);
  v.u = c.u;
  v.v = c.v;
  v.colour = colour;
  v.palette_index = palette_index;
  v.rgba[0] = static_cast<float>(colour & 0xFF) / 255.0f;
  v.rgba[1] = static_cast<float>((colour >> 8) & 0xFF) / 255.0f;
  v.rgba[2] = static_cast<float>((colour >> 16) & 0xFF) / 255.0f;
  v.rgba[3] = 1.0f;
  return v;
}

using Frame = std::vector<Vertex3D>;

// One valid file and what it must load as. `palette` includes the leading MARKER_FAN entry, or is
// empty when the file has no faces. Each entry of `frames` is a full node list, with a marker
// before each face's corners.
struct Case {
  const char* what;
  std::string text;
  std::vector<uint32_t> palette;
  std::vector<Frame> frames;
};

const Corner Z{{0, 0, 0}, {0, 0, 0}, 0, 0};
constexpr uint32_t RED = 0x0000FF;

// One red triangle over three vertices with the normal (0, 0, 1).
const std::string TRIANGLE = "MOXA 1.1\n0\n1\n255 0 0 3  0 0  1 0  2 0\n1\n3\n0 0 0 0 0 1\n1 0 0 0 0 1\n0 1 0 0 0 1\n";
// Each corner in the text is a vertex index followed by a pair index. The file has no pairs, so
// the pair index 0 points at nothing and u and v stay 0.
const Frame TRIANGLE_NODES = {fan(0), node({{0, 0, 0}, {0, 0, 1}, 0, 0}, RED, 1),
                              node({{1, 0, 0}, {0, 0, 1}, 0, 0}, RED, 1), node({{0, 1, 0}, {0, 0, 1}, 0, 0}, RED, 1)};

// A face with one corner over the one vertex of one frame, its x written as `x`.
std::string one_vertex(const std::string& x) { return "MOXA 1 0 1 0 0 0 1 0 0 1 1 " + x + " 2 3"; }
// The face is black, yet its palette index is 1, not 0: entry 0 belongs to the marker. The normal
// is zero because version 1 vertices carry only a position.
Frame one_vertex_nodes(float x) { return {fan(0), node({{x, 2, 3}, {0, 0, 0}, 0, 0}, 0, 1)}; }

// The same face and vertex in version 1.1, the vertex after a comment of `length` x's and then `after`.
std::string after_comment(size_t length, const std::string& after) {
  // `length` leaves out the '#'. The reader skips at most 512 characters after it, so with 511 x's
  // the first character of `after` is lost too: "7 8 9 0 0 1" then reads as position 8 9 0 and
  // normal 0 1 0, its last number missing and so 0.
  return "MOXA 1.1 0 1 0 0 0 1 0 0 1 1 #" + std::string(length, 'x') + after;
}

const std::vector<Case>& cases() {
  // PolygonsAreFans picks the quad by its position, 4, so new entries must go after it. Two worked
  // values: the colour "300 -1 256.9" keeps the low bytes 0x2C, 0xFF and 0x00, giving 0x00FF2C;
  // the quad's corner "0 1" takes pair 1, (1, 0), whose negated v is -0.0f, not 0, and the bitwise
  // comparison tells them apart.
  static const std::vector<Case> all = {
      {"one red triangle", TRIANGLE, {MARKER_FAN, RED}, {TRIANGLE_NODES}},
      {"version 1.0: three numbers a vertex, zero normals",
       "MOXA 1.0 0 1 255 0 0 3 0 0 1 0 2 0 1 3 0 0 0 1 0 0 0 1 0",
       {MARKER_FAN, RED},
       {{fan(0), node({{0, 0, 0}, {}, 0, 0}, RED, 1), node({{1, 0, 0}, {}, 0, 0}, RED, 1),
         node({{0, 1, 0}, {}, 0, 0}, RED, 1)}}},
      {"version 1.10000001 is 1.1 in single precision", "MOXA 1.10000001" + TRIANGLE.substr(8), {MARKER_FAN, RED},
       {TRIANGLE_NODES}},
      {"comments between every two tokens",
       "MOXA# tag\n1.1#version\n# a line of its own\n0 #no pairs\n1\t#one face\r\n255#red\n0 0 3 0 0#\n1 0 2 0 "
       "1 3\n0 0 0 0 0 1#first\n1 0 0 0 0 1\n0 1 0 0 0 1# the end, without a line feed",
       {MARKER_FAN, RED},
       {TRIANGLE_NODES}},
      {"a quad with texture pairs: v negated",
       "MOXA 1 3 0.5 0.25 1 0 0 1  1 16 32 64 4 0 1 1 0 2 2 3 1  1 4 0 0 0 1 0 0 1 1 0 0 1 0",
       {MARKER_FAN, 0x402010},
       {{fan(0), node({{0, 0, 0}, {}, 1, -0.0f}, 0x402010, 1), node({{1, 0, 0}, {}, 0.5f, -0.25f}, 0x402010, 1),
         node({{1, 1, 0}, {}, 0, -1}, 0x402010, 1), node({{0, 1, 0}, {}, 1, -0.0f}, 0x402010, 1)}}},
      {"two faces over two frames; colour components keep their low byte",
       "MOXA 1.1 0 2  300 -1 256.9 3 0 0 1 0 2 0  0 0 0 3 2 0 1 0 0 0  2"
       "  3 0 0 0 0 0 1  1 0 0 0 0 1  0 1 0 0 0 1"
       "  3 0 0 5 0 1 0  2 0 5 0 1 0  0 4 5 0 1 0",
       {MARKER_FAN, 0x00FF2C, 0},
       {{fan(0), node({{0, 0, 0}, {0, 0, 1}, 0, 0}, 0x00FF2C, 1), node({{1, 0, 0}, {0, 0, 1}, 0, 0}, 0x00FF2C, 1),
         node({{0, 1, 0}, {0, 0, 1}, 0, 0}, 0x00FF2C, 1), fan(0), node({{0, 1, 0}, {0, 0, 1}, 0, 0}, 0, 2),
         node({{1, 0, 0}, {0, 0, 1}, 0, 0}, 0, 2), node({{0, 0, 0}, {0, 0, 1}, 0, 0}, 0, 2)},
        {fan(0), node({{0, 0, 5}, {0, 1, 0}, 0, 0}, 0x00FF2C, 1), node({{2, 0, 5}, {0, 1, 0}, 0, 0}, 0x00FF2C, 1),
         node({{0, 4, 5}, {0, 1, 0}, 0, 0}, 0x00FF2C, 1), fan(0), node({{0, 4, 5}, {0, 1, 0}, 0, 0}, 0, 2),
         node({{2, 0, 5}, {0, 1, 0}, 0, 0}, 0, 2), node({{0, 0, 5}, {0, 1, 0}, 0, 0}, 0, 2)}}},
      {"number forms; counts and indices truncated toward zero",
       "MOXA 1 0 1.9 255 255 255 3.5  2.9 0 -0.9 0 1 0  1 3  1e1 +2 -.5  0x10 abc 7  1 1 1",
       {MARKER_FAN, 0xFFFFFF},
       {{fan(0), node({{1, 1, 1}, {}, 0, 0}, 0xFFFFFF, 1), node({{10, 2, -0.5f}, {}, 0, 0}, 0xFFFFFF, 1),
         node({{0, 0, 7}, {}, 0, 0}, 0xFFFFFF, 1)}}},
      {"indices outside the vertices and pairs take zeros",
       "MOXA 1 2 0.5 0.25 0.75 1  1 0 0 255 4  3 5  -1 -1  1e10 1  0 0  2  3 1 2 3 4 5 6 7 8 9  1 9 9 9",
       {MARKER_FAN, 0xFF0000},
       {{fan(0), node(Z, 0xFF0000, 1), node(Z, 0xFF0000, 1), node({{}, {}, 0.75f, -1}, 0xFF0000, 1),
         node({{1, 2, 3}, {}, 0.5f, -0.25f}, 0xFF0000, 1)},
        {fan(0), node(Z, 0xFF0000, 1), node(Z, 0xFF0000, 1), node({{}, {}, 0.75f, -1}, 0xFF0000, 1),
         node({{9, 9, 9}, {}, 0.5f, -0.25f}, 0xFF0000, 1)}}},
      {"the tag alone: every count reads 0", "MOXA", {}, {}},
      {"separators before the tag; a count equal to the bytes after it", " \t\r\nMOXA 1 0 0 1 4 1234", {}, {{}}},
      {"a file ending inside a frame: the missing numbers are 0", "MOXA 1 0 1 255 0 0 2 0 0 1 0 1 3 2 2 2 0 9 9",
       {MARKER_FAN, RED},
       {{fan(0), node({{2, 2, 2}, {}, 0, 0}, RED, 1), node({{0, 9, 9}, {}, 0, 0}, RED, 1)}}},
      {"a token of 1023 characters is read whole", one_vertex(std::string(1022, '0') + "1"), {MARKER_FAN, 0},
       {one_vertex_nodes(1)}},
      {"a token of 1024 characters is cut", one_vertex(std::string(1023, '0') + "1"), {MARKER_FAN, 0},
       {one_vertex_nodes(0)}},
      {"a token of 5000 characters is cut", one_vertex(std::string(4999, '0') + "1"), {MARKER_FAN, 0},
       {one_vertex_nodes(0)}},
      {"a comment's line feed within 512 characters", after_comment(510, "\n7 8 9 0 0 1"), {MARKER_FAN, 0},
       {{fan(0), node({{7, 8, 9}, {0, 0, 1}, 0, 0}, 0, 1)}}},
      {"512 characters of a comment and then reading goes on", after_comment(512, "7 8 9 0 0 1"), {MARKER_FAN, 0},
       {{fan(0), node({{7, 8, 9}, {0, 0, 1}, 0, 0}, 0, 1)}}},
      {"the 512th character of a comment is still skipped", after_comment(511, "7 8 9 0 0 1"), {MARKER_FAN, 0},
       {{fan(0), node({{8, 9, 0}, {0, 1, 0}, 0, 0}, 0, 1)}}},
  };
  return all;
}

class MoxTextTest : public ScratchTmpdir {
 protected:
  // When no log has been written the stream fails to open and the iterators yield nothing, so the
  // result is "", which is what the tests of valid files expect.
  std::string log() const {
    std::ifstream in(folder + "ErrorLog.txt", std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  }
  // Each call overwrites the same file, so a returned path is good only until the next call. The
  // temporary stream closes at the end of its statement, so the text is on disk before the path is
  // used. Binary mode keeps "\r\n" and lone line feeds as given.
  std::string file(const std::string& text) {
    const std::string path = base + "/object.mox";
    std::ofstream(path, std::ios::binary) << text;
    return path;
  }
  static Bytes bytes(const std::string& text) { return Bytes(text.begin(), text.end()); }
  // What a refused load must leave behind: neither frames nor palette, even if an earlier load had
  // filled the mesh.
  static bool empty(const MeshObject& mesh) { return mesh.frames.size == 0 && mesh.palette.size == 0; }
  void expect_files_load_as_their_layout_says();
  // A loaded mesh is whole: every frame holds as many nodes as frame 0.
  static void expect_whole(const MeshObject& mesh, const std::string& what) {
    // Meshes with no frame or one frame pass without a check. A failed ASSERT leaves only this
    // function, so the calling loop goes on to its next input.
    for (int32_t f = 1; f < mesh.frames.size; ++f) {
      ASSERT_EQ(mesh.frames.data[f].nodes.size, mesh.frames.data[0].nodes.size) << what << ", frame " << f;
    }
  }
};

void MoxTextTest::expect_files_load_as_their_layout_says() {
  for (const Case& c : cases()) {
    // The block has to outlive both loads, as its name is what mox_load opens.
    MemBlock block(bytes(c.text));
    for (const std::string& path : {block.name, file(c.text)}) {
      const std::string what = std::string(c.what) + (path == block.name ? " (memory block)" : " (disk file)");
      MeshObjectX mesh;
      ASSERT_TRUE(mox_load(mesh, path.c_str())) << what;
      // Normals count as valid even for version 1.0 files, whose normals are all zero.
      EXPECT_EQ(mesh.normals_valid, 1) << what;
      EXPECT_EQ(mesh.tangents_valid, 0) << what;
      EXPECT_EQ(std::vector<uint32_t>(mesh.palette.data, mesh.palette.data + mesh.palette.size), c.palette) << what;
      ASSERT_EQ(mesh.frames.size, static_cast<int32_t>(c.frames.size())) << what;
      for (size_t f = 0; f < c.frames.size(); ++f) {
        const GrowVector<Vertex3D>& nodes = mesh.frames.data[f].nodes;
        ASSERT_EQ(nodes.size, static_cast<int32_t>(c.frames[f].size())) << what << ", frame " << f;
        for (int32_t i = 0; i < nodes.size; ++i) {
          // Comparing the words rather than the floats makes 0 and -0 differ and prints the whole
          // record on a mismatch.
          EXPECT_EQ(words(nodes.data[i]), words(c.frames[f][i])) << what << ", frame " << f << ", node " << i;
        }
      }
    }
  }
  // One check after the loop covers all the cases: a single logged line from any of them would
  // show here.
  EXPECT_EQ(log(), "");
}

TEST_F(MoxTextTest, FilesLoadAsTheirLayoutSays) { expect_files_load_as_their_layout_says(); }

TEST_F(MoxTextTest, FilesLoadTheSameUnderADecimalCommaLocale) {
  // Must stay alive during the loads. A parser that follows the locale would stop at the point and
  // read "0.5" as 0, which the texture-pair cases would reveal.
  DecimalCommaLocale comma;
  if (!comma.active()) GTEST_SKIP() << DecimalCommaLocale::missing;
  expect_files_load_as_their_layout_says();
}

TEST_F(MoxTextTest, PolygonsAreFans) {
  MemBlock block(bytes(cases()[4].text));
  MeshObjectX mesh;
  ASSERT_TRUE(mox_load(mesh, block.name.c_str()));
  mesh.rebuild_triangles();
  const GrowVector<Vertex3D>& triangles = mesh.frames.data[0].triangles;
  const Frame& quad = cases()[4].frames[0];
  // Positions in the frame's node list, where 0 is the fan marker, so the quad's corners a to d
  // are 1 to 4.
  const int corners[6] = {1, 2, 3, 1, 3, 4};  // (a, b, c) and (a, c, d)
  ASSERT_EQ(triangles.size, 6);
  for (int i = 0; i < 6; ++i) EXPECT_EQ(words(triangles.data[i]), words(quad[corners[i]])) << "triangle corner " << i;
}

// A palette of 60,000 colours is found through a table, not by searching it
// from its start for every node (which took half a minute): the load costs
// about what the same faces in one colour cost, best of three taken in turns.
TEST_F(MoxTextTest, SixtyThousandColoursLoadFast) {
  const int faces = 60000;
  // Both variants have the same number of faces and tokens, so the colour lookup is the main
  // difference in work. Here `c >> 16` is 0 throughout; face 59,999 is 0xEA5F and is written as
  // "95 234 0".
  auto file = [&](bool colourful) {
    std::string text = "MOXA 1.1 0 " + std::to_string(faces) + "\n";
    for (int i = 0; i < faces; ++i) {
      const int c = colourful ? i : 0;
      text += std::to_string(c & 0xFF) + ' ' + std::to_string((c >> 8) & 0xFF) + ' ' + std::to_string(c >> 16) +
              " 3 0 0 1 0 2 0\n";
    }
    return text + "1 3 0 0 0 0 0 1 1 0 0 0 0 1 0 1 0 0 0 1\n";
  };
  MemBlock one_colour(bytes(file(false))), block(bytes(file(true)));
  MeshObjectX mesh;
  auto load = [&](const MemBlock& file) { return [&] { ASSERT_TRUE(mox_load(mesh, file.name.c_str())); }; };
  const std::vector<double> best = best_seconds_in_turns(3, {load(one_colour), load(block)});
  // The ASSERT inside the timed lambdas returns only from the lambda, so a failed load has to be
  // caught here before the times and the mesh are used.
  if (HasFatalFailure()) return;
  EXPECT_LT(best[1], 5 * best[0]) << "60,000 colours against one";
  // Both loads fill the same mesh, so this and the checks below rely on the many-coloured file
  // being loaded last. The extra entry is the marker.
  ASSERT_EQ(mesh.palette.size, faces + 1);
  EXPECT_EQ(mesh.palette.data[0], MARKER_FAN);
  EXPECT_EQ(mesh.palette.data[faces], 0x00EA5Fu) << "face 59,999: red 0x5F, green 0xEA";
  // Each face takes four nodes, a marker and three corners, so this is the last corner of the last
  // face.
  const Vertex3D& last = mesh.frames.data[0].nodes.data[4 * faces - 1];
  EXPECT_EQ(last.colour, 0x00EA5Fu);
  // The node keeps only the low byte of the palette position: entry 60,000 is stored as 96.
  EXPECT_EQ(last.palette_index, static_cast<uint32_t>(faces & 0xFF));
}

TEST_F(MoxTextTest, RefusedFilesFailWithTheReadErrorLines) {
  // Counts are held against the bytes that follow: a vertex count of 5 before "1234" is refused,
  // while the case list has a count of 4 there that loads.
  const struct {
    const char* what;
    std::string text;
  } refused[] = {
      {"empty", ""},
      {"only the start of the tag", "MOX"},
      {"a longer first token", "MOXAB 1.1 0 0 0"},
      {"lower case", "moxa 1.1 0 0 0"},
      {"a first token of 2000 characters", "MOXA" + std::string(1996, 'A') + " 1.1 0 0 0"},
      {"the tag second", "1.1 MOXA 0 0 0"},
      {"version 1.2", "MOXA 1.2 0 0 0"},
      {"version 1.1000001, above 1.1 in single precision", "MOXA 1.1000001 0 0 0"},
      {"a version too large for a float", "MOXA 1e99 0 0 0"},
      {"pair count", "MOXA 1 99 1 2"},
      {"pair count 1e9", "MOXA 1 1e9 0 0"},
      {"face count", "MOXA 1 0 1e9 0"},
      {"corner count", "MOXA 1 0 1 1 2 3 4000000000 0 0"},
      {"frame count", "MOXA 1 0 0 1e30"},
      {"vertex count beyond a float", "MOXA 1 0 0 1 1e999"},
      {"vertex count one above the bytes after it", "MOXA 1 0 0 1 5 1234"},
      {"a file ending after a corner count", "MOXA 1.1 0 1 255 0 0 3"},
      {"many empty frames times many corners", [] {
         // Each count fits the file on its own; only their product is too large. 2,000 frames of
         // 2,001 nodes at 92 bytes would need about 368 MB, from a text of some 12 KB.
         std::string text = "MOXA 1 0 1 0 0 0 2000";
         for (int i = 0; i < 2000; ++i) text += " 0 0";
         text += " 2000";
         for (int i = 0; i < 2000; ++i) text += " 0";
         return text;
       }()},
  };
  for (const auto& r : refused) {
    // Clears the previous row's lines so that the exact comparison below sees this row alone.
    // Removing a file that does not exist is no error.
    std::filesystem::remove(folder + "ErrorLog.txt");
    MemBlock block(bytes(r.text));
    MeshObjectX mesh;
    EXPECT_FALSE(mox_load(mesh, block.name.c_str())) << r.what;
    EXPECT_TRUE(empty(mesh)) << r.what;
    EXPECT_EQ(log(), "# read error\n" + block.name + "\n") << r.what;
  }
}

// Pairs, two faces, two frames and comments: every part of the format.
std::string full_file() {
  // The quad and the triangle give each frame 9 nodes: 2 markers, 4 corners and 3 corners. Both
  // frames have 4 vertices with normals.
  return "MOXA 1.1 # full\n2 0.5 0.25 1 1\n2 10 20 30 4 0 0 1 1 2 0 3 1 #quad\n 40 50 60 3 3 1 2 0 1 1\n"
         "2\n4 0 0 0 0 0 1 1 0 0 0 0 1 1 1 0 0 0 1 0 1 0 0 0 1\n4 0 0 2 1 0 0 1 0 2 1 0 0 1 1 2 1 0 0 0 1 2 1 0 0\n";
}

TEST_F(MoxTextTest, EveryPrefixLoadsOrFailsCleanly) {
  const Bytes whole = bytes(full_file());
  // One mesh serves all the lengths, so a refused prefix must also clear what the prefix before it
  // loaded.
  MeshObjectX mesh;
  for (size_t length = 0; length <= whole.size(); ++length) {
    MemBlock block(whole, length);
    const std::string what = std::to_string(length) + " of " + std::to_string(whole.size()) + " bytes";
    // Either outcome is allowed, because missing numbers read as 0: "MOX" is refused, "MOXA" alone
    // loads with no frames, and some later cuts load with zeros at the end.
    if (mox_load(mesh, block.name.c_str())) {
      expect_whole(mesh, what);
    } else {
      EXPECT_TRUE(empty(mesh)) << what;
    }
  }
  // Shows that the undamaged text loads in full, so the loop above was cutting a valid file.
  MemBlock block(whole);
  ASSERT_TRUE(mox_load(mesh, block.name.c_str()));
  ASSERT_EQ(mesh.frames.size, 2);
  EXPECT_EQ(mesh.frames.data[1].nodes.size, 9);
}

// Bytes that change how the text splits or what its numbers mean: a larger digit, a comment start,
// a separator, a sign, an exponent, a point, and two values outside printable text.
const uint8_t DAMAGE[] = {'9', '#', ' ', '-', 'e', '.', 0, 0xFF};

TEST_F(MoxTextTest, DamagedCopiesLoadOrFailCleanly) {
  const Bytes whole = bytes(full_file());
  MeshObjectX mesh;
  for (size_t at = 0; at < whole.size(); ++at) {
    for (uint8_t damage : DAMAGE) {
      Bytes copy = whole;
      // The new byte may equal the old one, which leaves the copy intact; the checks hold for that
      // too, as they ask only for a whole mesh or an empty one.
      copy[at] = damage;
      MemBlock block(copy);
      const std::string what = "byte " + std::to_string(at) + " made " + std::to_string(damage);
      if (mox_load(mesh, block.name.c_str())) {
        expect_whole(mesh, what);
      } else {
        EXPECT_TRUE(empty(mesh)) << what;
      }
    }
  }
}

}  // namespace
