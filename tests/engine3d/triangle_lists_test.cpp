// The palette (checked against a linear first-appearance search), the triangle
// rebuild's strips, fans and separate triangles, and the normal, tangent and
// binormal builder with and without merging.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "engine3d/mesh.h"

namespace {

// One node per character: 'S' strip, 'F' fan and 'T' separate-triangles
// markers, 'X' a vertex of colour word -4; letters are vertices at x = the
// letter's place in the alphabet.
Vertex3D node_of(char c) {
  // Zeroing first leaves the normal, tangent, binormal and palette index at zero, so later checks
  // for an untouched vector can expect zeros.
  Vertex3D v = {};
  v.colour = c == 'S' ? MARKER_STRIP : c == 'F' ? MARKER_FAN : c == 'T' ? MARKER_TRIANGLES : c == 'X' ? 0xFFFFFFFC : COLOUR_WHITE;
  // A marker gets a negative x here, as 'S' is 83 - 97 = -14. If one slipped into a triangle list,
  // names() would turn it back into 'S' and the comparison would fail.
  const float x = c == 'X' ? 23.0f : static_cast<float>(c - 'a');
  v.position[0] = x;
  // Squaring x puts the letters on a parabola, so no three different letters lie on one line and
  // no test triangle is degenerate.
  v.position[1] = x * x;
  return v;
}

// Appends one frame. Room is reserved before size is raised because the new slot is then reached
// directly through data; the reference must not be kept past the next growth of frames.
void add_frame(MeshObject& mesh, const std::string& nodes) {
  mesh_reserve(mesh.frames, mesh.frames.size + 1);
  MeshFrame& added = mesh.frames.data[mesh.frames.size++];
  for (char c : nodes) mesh_push(added.nodes, node_of(c));
}

// Turns a corner list back into letters by undoing node_of's x, with a space between triangles. A
// list whose size is no multiple of three shows up as a short last group, such as "abc d".
std::string names(const GrowVector<Vertex3D>& list) {
  std::string out;
  for (int32_t i = 0; i < list.size; ++i) {
    const float x = list.data[i].position[0];
    out += x == 23.0f ? 'X' : static_cast<char>('a' + static_cast<int>(x));
    if (i % 3 == 2 && i + 1 < list.size) out += ' ';
  }
  return out;
}

TEST(TriangleRebuild, StripsFansAndSeparateTriangles) {
  // In a strip, triangle i takes nodes i, i + 1 and i + 2, with the first two swapped when i is
  // odd: in "Sabcdef", b, c, d come out as cbd and d, e, f as edf. A fan keeps its first node.
  // Nodes that complete no triangle are dropped, as g in "Tabcdefg", and nodes without a leading
  // marker give just their first triangle.
  const struct {
    const char* nodes;
    const char* triangles;
  } cases[] = {
      {"abcde", "abc"},
      {"Sabcdef", "abc cbd cde edf"},
      {"Fabcde", "abc acd ade"},
      {"SabcdSefg", "abc cbd efg"},
      {"SabcSdefg", "abc def feg"},  // a strip after an odd one starts its own winding
      {"SabcdeSfghi", "abc cbd cde fgh hgi"},
      {"Tabcdefg", "abc def"},
      {"SabcdFefgTh", "abc cbd efg"},
      {"SabX", "abX"},
      {"ab", ""},
      {"", ""},
  };
  for (const auto& c : cases) {
    MeshObjectX mesh;
    add_frame(mesh, c.nodes);
    mesh_build_palette(mesh);
    mesh.rebuild_triangles();
    EXPECT_EQ(names(mesh.frames.data[0].triangles), c.triangles) << c.nodes;
    EXPECT_EQ(names(mesh.work), c.triangles) << "the work array is frame 0's list";
  }
}

// With two frames the work array must still hold frame 0's list, not that of the last frame
// rebuilt.
TEST(TriangleRebuild, EveryFrameFromItsOwnNodes) {
  MeshObjectX mesh;
  add_frame(mesh, "Sabcd");
  add_frame(mesh, "Sefgh");
  mesh_build_palette(mesh);
  mesh.rebuild_triangles();
  EXPECT_EQ(names(mesh.frames.data[1].triangles), "efg gfh");
  EXPECT_EQ(names(mesh.work), "abc cbd");
}

TEST(Palette, FirstAppearanceAcrossFramesWithTheIndexInTheLowByte) {
  MeshObjectX mesh;
  add_frame(mesh, "Sab");
  add_frame(mesh, "Scd");
  // Markers take palette entries like any colour. Frame 1 repeats the marker and 0x0000FF, so its
  // one new entry is 0x00FF00 at index 3.
  const uint32_t colours[2][3] = {{MARKER_STRIP, 0x0000FF, COLOUR_WHITE}, {MARKER_STRIP, 0x00FF00, 0x0000FF}};
  for (int f = 0; f < 2; ++f) {
    for (int i = 0; i < 3; ++i) {
      mesh.frames.data[f].nodes.data[i].colour = colours[f][i];
      // The low byte starts as 0x77, which is no expected index, so a node that was skipped would
      // be noticed.
      mesh.frames.data[f].nodes.data[i].palette_index = 0xABCDEF77;
    }
  }
  mesh_build_palette(mesh);
  ASSERT_EQ(mesh.palette.size, 4);
  const uint32_t palette[4] = {MARKER_STRIP, 0x0000FF, COLOUR_WHITE, 0x00FF00};
  for (int i = 0; i < 4; ++i) EXPECT_EQ(mesh.palette.data[i], palette[i]);
  EXPECT_EQ(mesh.frames.data[1].nodes.data[1].palette_index, 0xABCDEF03u) << "upper bytes untouched";
  EXPECT_EQ(mesh.frames.data[1].nodes.data[2].palette_index, 0xABCDEF01u);
}

TEST(Palette, MoreThan256ColoursWrapTheByteAndKeepEveryTriangle) {
  MeshObjectX mesh;
  add_frame(mesh, "T");
  for (int i = 0; i < 300; ++i) {
    Vertex3D v = {};
    v.position[0] = static_cast<float>(i);
    // Vertex i sits at node i + 1 with colour i + 1, behind the marker at node 0, so colour and
    // palette index are equal: node 256 has index 256, whose low byte is 0, the same as the
    // marker's.
    v.colour = static_cast<uint32_t>(i + 1);
    mesh_push(mesh.frames.data[0].nodes, v);
  }
  mesh_build_palette(mesh);
  EXPECT_EQ(mesh.palette.size, 301);
  EXPECT_EQ(mesh.frames.data[0].nodes.data[256].palette_index & 0xFF, 0u) << "colour 256, index 256";
  mesh.rebuild_triangles();
  // The size counts corners: 300 vertices give 100 triangles of three. Telling markers by the
  // index byte alone would break the run at node 256.
  EXPECT_EQ(mesh.frames.data[0].triangles.size, 300) << "no node with a wrapped index is taken for a marker";
}

// The palette and index bytes of a first-appearance search from the start.
struct LinearPalette {
  std::vector<uint32_t> palette;
  std::vector<uint32_t> indices;  // every node's palette_index word, frame by frame
};
// The slow but plain reference for mesh_build_palette. It reads the mesh without changing it and
// keeps the upper 24 bits of each index word.
LinearPalette linear_palette(const MeshObject& mesh) {
  LinearPalette out;
  for (int32_t f = 0; f < mesh.frames.size; ++f) {
    const GrowVector<Vertex3D>& nodes = mesh.frames.data[f].nodes;
    for (int32_t i = 0; i < nodes.size; ++i) {
      // When the search finds nothing, index equals the palette's size, which is the place the new
      // colour is then pushed to, so it is right in both cases.
      size_t index = 0;
      while (index < out.palette.size() && out.palette[index] != nodes.data[i].colour) ++index;
      if (index == out.palette.size()) out.palette.push_back(nodes.data[i].colour);
      out.indices.push_back((nodes.data[i].palette_index & ~0xFFu) | (index & 0xFFu));
    }
  }
  return out;
}

TEST(Palette, TheSameAsTheLinearSearch) {
  // Colour words per frame; each node's upper index bytes start as its place.
  const struct {
    const char* what;
    std::vector<std::vector<uint32_t>> frames;
  } cases[] = {
      {"no frames", {}},
      {"an empty frame", {{}}},
      {"one colour again and again", {{0xFF, 0xFF, 0xFF, 0xFF}}},
      {"markers and colours interleaved", {{MARKER_STRIP, 1, 2, MARKER_FAN, 2, 1, MARKER_STRIP, 3, 0xFFFFFFFC}}},
      {"colours new in later frames, old ones again",
       {{MARKER_TRIANGLES, 5, 6}, {MARKER_TRIANGLES, 7, 5}, {8, 6, MARKER_TRIANGLES}}},
      {"a colour that returns after others", {{9, 1, 2, 3, 9, 0, 9}}},
      {"zero and white", {{0, COLOUR_WHITE, 0, COLOUR_WHITE}}},
  };
  for (const auto& c : cases) {
    MeshObjectX mesh;
    for (const std::vector<uint32_t>& colours : c.frames) {
      // The letters serve to create the right number of nodes; their colours are replaced below.
      add_frame(mesh, std::string(colours.size(), 'a'));
      MeshFrame& frame = mesh.frames.data[mesh.frames.size - 1];
      for (size_t i = 0; i < colours.size(); ++i) {
        frame.nodes.data[i].colour = colours[i];
        // Node 2 starts as 0x255, for example, and must end as 0x201 if its colour is palette
        // entry 1.
        frame.nodes.data[i].palette_index = static_cast<uint32_t>(i) << 8 | 0x55;
      }
    }
    // Taken before the build, so the expected upper bytes come from the test's own values and not
    // from the code under test.
    const LinearPalette expected = linear_palette(mesh);
    mesh_build_palette(mesh);
    EXPECT_EQ(std::vector<uint32_t>(mesh.palette.data, mesh.palette.data + mesh.palette.size), expected.palette)
        << c.what;
    std::vector<uint32_t> indices;
    for (int32_t f = 0; f < mesh.frames.size; ++f)
      for (int32_t i = 0; i < mesh.frames.data[f].nodes.size; ++i) indices.push_back(mesh.frames.data[f].nodes.data[i].palette_index);
    EXPECT_EQ(indices, expected.indices) << c.what;
  }
  // 1,000 colours drawn from 400, over two frames: the wrapped index bytes too.
  MeshObjectX mesh;
  add_frame(mesh, std::string(500, 'a'));
  add_frame(mesh, std::string(500, 'a'));
  // A fixed seed makes each run draw the same colours. The multiplication wraps as unsigned
  // arithmetic, and the shift skips the low bits, which repeat with short periods in such a
  // generator.
  uint32_t seed = 12345;
  for (int f = 0; f < 2; ++f) {
    for (int i = 0; i < 500; ++i) {
      seed = seed * 1103515245u + 12345u;
      mesh.frames.data[f].nodes.data[i].colour = (seed >> 8) % 400;
    }
  }
  const LinearPalette expected = linear_palette(mesh);
  mesh_build_palette(mesh);
  EXPECT_EQ(std::vector<uint32_t>(mesh.palette.data, mesh.palette.data + mesh.palette.size), expected.palette);
  // k runs on across both frames, as the expected indices do: frame 1's node 0 is entry 500.
  // ASSERT stops at the first difference instead of reporting up to 1,000.
  for (int f = 0, k = 0; f < 2; ++f)
    for (int i = 0; i < 500; ++i, ++k) ASSERT_EQ(mesh.frames.data[f].nodes.data[i].palette_index, expected.indices[k]);
}

// White vertices, markers and the colour word 0xFFFFFFFC leave has_colours at 0, although a vertex
// with that word is still drawn.
TEST(Palette, HasColoursOnlyForRealColours) {
  const struct {
    const char* nodes;
    uint32_t colour;
    int32_t has;
  } cases[] = {{"Sabc", COLOUR_WHITE, 0}, {"SabX", COLOUR_WHITE, 0}, {"Sabc", 0x0000FF, 1}, {"", 0, 0}};
  for (const auto& c : cases) {
    MeshObjectX mesh;
    add_frame(mesh, c.nodes);
    // Node 1 is the first vertex after the marker; the guard keeps the empty frame from being
    // indexed.
    if (mesh.frames.data[0].nodes.size > 1) mesh.frames.data[0].nodes.data[1].colour = c.colour;
    mesh_build_palette(mesh);
    mesh.rebuild_triangles();
    EXPECT_EQ(mesh.has_colours, c.has) << c.nodes << " " << std::hex << c.colour;
  }
}

struct Point {
  float x, y, z, u, v;
};

// A mesh of separate triangles with the given corners.
void frame_of(MeshObject& mesh, const std::vector<Point>& corners) {
  mesh_reserve(mesh.frames, mesh.frames.size + 1);
  MeshFrame& frame = mesh.frames.data[mesh.frames.size++];
  Vertex3D marker = {};
  marker.colour = MARKER_TRIANGLES;
  // The marker takes node 0, so corner k of the list is node k + 1 in the checks.
  mesh_push(frame.nodes, marker);
  for (const Point& p : corners) {
    Vertex3D v = {};
    v.position[0] = p.x;
    v.position[1] = p.y;
    v.position[2] = p.z;
    v.u = p.u;
    v.v = p.v;
    v.colour = COLOUR_WHITE;
    mesh_push(frame.nodes, v);
  }
  // Covers the whole mesh again on each call, so it also holds after a second frame is added. The
  // triangles are left to mesh_build_normals.
  mesh_build_palette(mesh);
}

void expect_vec(const float got[3], float x, float y, float z, const std::string& what) {
  EXPECT_NEAR(got[0], x, 1e-6f) << what;
  EXPECT_NEAR(got[1], y, 1e-6f) << what;
  EXPECT_NEAR(got[2], z, 1e-6f) << what;
}

TEST(Normals, FaceNormalOfTheCornersAndTheMarkerTakesTheFirstEntry) {
  MeshObjectX mesh;
  frame_of(mesh, {{0, 0, 0, 0, 0}, {2, 0, 0, 0, 0}, {0, 2, 0, 0, 0}});
  // The three flags ask for normals, for merging and for tangents with binormals, in that order.
  mesh_build_normals(mesh, true, false, false);
  // (p2 - p1) x (p1 - p0) = (-2, 2, 0) x (2, 0, 0).
  for (int i = 0; i < 4; ++i) expect_vec(mesh.frames.data[0].nodes.data[i].normal, 0, 0, -1, "node " + std::to_string(i));
  expect_vec(mesh.work.data[2].normal, 0, 0, -1, "rebuilt into the work array");
  EXPECT_EQ(mesh.normals_valid, 1);
  EXPECT_EQ(mesh.tangents_valid, 0);
}

TEST(Normals, OnlyNodesAtTheSamePositionMerge) {
  // Triangle one lies in the plane z = 0, triangle two in y = 0; they share the
  // origin. (256, 0, 0) and (0, 1, 0) have the same hash x*256 + y*65536 +
  // z*16777216 but are different places.
  const std::vector<Point> corners = {{0, 0, 0, 0, 0},   {1, 0, 0, 0, 0}, {0, 1, 0, 0, 0},
                                      {0, 0, 0, 0, 0},   {0, 0, 1, 0, 0}, {256, 0, 0, 0, 0}};
  for (bool merge : {true, false}) {
    MeshObjectX mesh;
    frame_of(mesh, corners);
    mesh_build_normals(mesh, true, merge, false);
    const Vertex3D* n = mesh.frames.data[0].nodes.data;
    const std::string what = merge ? "merged" : "apart";
    // Merging by hash alone would give this node and node 6 the same tilted normal as the origin.
    expect_vec(n[3].normal, 0, 0, -1, what + ": (0, 1, 0) keeps its own face");
    expect_vec(n[6].normal, 0, -1, 0, what + ": (256, 0, 0) keeps its own face");
    if (merge) {
      // Face vectors (0, 0, -1) and (0, -256, 0) summed at the origin.
      const float length = std::sqrt(256.0f * 256.0f + 1.0f);
      // The face vectors are summed at full length, so the larger triangle dominates: y is about
      // -0.99999 and z about -0.0039, where equal weights would give -0.707 for both.
      expect_vec(n[1].normal, 0, -256 / length, -1 / length, "origin");
      EXPECT_EQ(std::memcmp(n[1].normal, n[4].normal, 12), 0) << "both origin nodes share one normal";
    } else {
      expect_vec(n[1].normal, 0, 0, -1, "origin of triangle one");
      expect_vec(n[4].normal, 0, -1, 0, "origin of triangle two");
    }
  }
}

TEST(Normals, TangentsFromTextureCoordinatesAndTheLastGoodTriangle) {
  MeshObjectX mesh;
  // Triangle two's coordinates are collinear (det 0): it takes triangle one's.
  frame_of(mesh, {{0, 0, 0, 0, 0}, {1, 0, 0, 1, 0}, {0, 1, 0, 0, 1},
                  {5, 0, 0, 0, 0}, {5, 1, 0, 1, 1}, {5, 0, 1, 2, 2}});
  // Triangle one has texture steps (1, 0) and (0, 1), so det is 1 * 1 - 0 * 0 = 1 and the tangent
  // follows x, the binormal y. Triangle two lies in the plane x = 5, so a tangent of (1, 0, 0)
  // there can't come from its own edges.
  mesh_build_normals(mesh, false, false, true);
  const Vertex3D* n = mesh.frames.data[0].nodes.data;
  for (int i = 1; i <= 6; ++i) {
    expect_vec(n[i].tangent, 1, 0, 0, "tangent " + std::to_string(i));
    expect_vec(n[i].binormal, 0, 1, 0, "binormal " + std::to_string(i));
    expect_vec(n[i].normal, 0, 0, 0, "normals not asked for");
  }
  EXPECT_EQ(mesh.tangents_valid, 1);

  MeshObjectX first_bad;
  frame_of(first_bad, {{0, 0, 0, 0, 0}, {1, 0, 0, 1, 1}, {0, 1, 0, 2, 2}});
  mesh_build_normals(first_bad, false, false, true);
  expect_vec(first_bad.frames.data[0].nodes.data[1].tangent, 0, 0, 0, "no good triangle before it");
}

TEST(Normals, ValidFlagsDropTheirPartAndBothValidDoNothing) {
  MeshObjectX mesh;
  frame_of(mesh, {{0, 0, 0, 0, 0}, {1, 0, 0, 1, 0}, {0, 1, 0, 0, 1}});
  // Set by hand while the normals are still zero: a rebuild would show as (0, 0, -1).
  mesh.normals_valid = 1;
  mesh_build_normals(mesh, true, true, true);
  expect_vec(mesh.frames.data[0].nodes.data[1].normal, 0, 0, 0, "valid normals stay");
  expect_vec(mesh.frames.data[0].nodes.data[1].tangent, 1, 0, 0, "tangents built");
  // Emptying the list makes a rebuild visible, as it would bring the three corners back.
  mesh.frames.data[0].triangles.size = 0;
  mesh_build_normals(mesh, true, true, true);
  EXPECT_EQ(mesh.frames.data[0].triangles.size, 0) << "no rebuild when nothing is to be built";
}

// Both frames have corners at the origin and at (1, 0, 0). Merging across frames would mix (0, 0,
// -1) with (0, -1, 0) there, so these values also show that merging stays within a frame.
TEST(Normals, EachFrameFromItsOwnTriangles) {
  MeshObjectX mesh;
  frame_of(mesh, {{0, 0, 0, 0, 0}, {1, 0, 0, 0, 0}, {0, 1, 0, 0, 0}});
  frame_of(mesh, {{0, 0, 0, 0, 0}, {0, 0, 1, 0, 0}, {1, 0, 0, 0, 0}});
  mesh_build_normals(mesh, true, true, false);
  expect_vec(mesh.frames.data[0].nodes.data[1].normal, 0, 0, -1, "frame 0");
  expect_vec(mesh.frames.data[1].nodes.data[1].normal, 0, -1, 0, "frame 1");
  // The triangle list holds vertices of its own, so the normal has to reach them as well as the
  // nodes.
  expect_vec(mesh.frames.data[1].triangles.data[0].normal, 0, -1, 0, "frame 1's triangle list");
}

}  // namespace
