// Mox files: one animated mesh with its palette and texture coordinates. The
// binary form stores normals as indices into a fixed table of 162 unit vectors;
// the text form (first token "MOXA") lists polygons over vertex lists, one list
// per frame.
#pragma once

#include <cstdint>
#include <vector>

#include "engine3d/mesh.h"

constexpr uint32_t MOX_MAGIC = 0x00C6B317;
constexpr double MOX_VERSION = 2.0;
constexpr double MOX_VERSION_OLDEST = 1.02;
constexpr int32_t MOX_NORMAL_COUNT = 162;

extern const float MOX_NORMAL_TABLE[MOX_NORMAL_COUNT][3];

// The table entry closest in direction to the normal (a later entry wins a tie,
// an exact hit at once); 0 for a zero normal.
int32_t mox_normal_index(const float normal[3]);

// Fills the mesh from a mox file or "mem://" block, binary or text. The mesh is
// emptied first and stays empty on failure, which is logged unless nothing could
// be opened; a file too large for the memory left fails so too. Counts are
// checked against the bytes the file holds; an index beyond its table takes a
// substitute (binary: normal entry 0, white, u = v = 0).
bool mox_load(MeshObject& mesh, const char* path);
// As mox_load, for a load that holds the mesh among others and fails whole
// when memory runs out: that throws std::bad_alloc, the mesh partly filled.
bool mox_load_part(MeshObject& mesh, const char* path);
// Writes the mesh as a version 2.0 file; false when the mesh has no frames, the
// path is a "mem://" name, the palette has more than 256 colours (logged), or
// the file cannot be created or written; a file there is replaced only by the
// whole new one.
bool mox_save(const MeshObject& mesh, const char* path);

// A text file as read: polygons with their colour and corners, the texture
// coordinate pairs (v as in the file), and per frame the vertices that the
// corners index.
struct MoxCorner {
  int32_t vertex;
  int32_t uv;
};
struct MoxFace {
  int32_t red, green, blue;
  std::vector<MoxCorner> corners;
};
struct MoxTextVertex {
  float position[3];
  float normal[3];
};
struct MoxUv {
  float u, v;
};
struct MoxTextModel {
  std::vector<MoxFace> faces;
  std::vector<MoxUv> uv_pairs;
  std::vector<std::vector<MoxTextVertex>> frame_vertices;
};

// Parses the bytes of a text file into the model (emptied first); the bytes are
// only read. False when the first token is not "MOXA", the version is above
// 1.1, or a count exceeds the bytes after it (or a node list's room). Numbers
// that the file ends before read as 0; tokens are cut at 1023 characters.
bool mox_read_text(MoxTextModel& model, const uint8_t* bytes, uint64_t size);
// Empties the mesh, then gives it one node list per model frame, every polygon
// a triangle fan; builds the palette. A corner whose vertex or pair index lies
// outside its list takes zeros for it.
void mox_text_to_mesh(const MoxTextModel& model, MeshObject& mesh);
