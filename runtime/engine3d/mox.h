// Binary mox files: one animated mesh with its palette and texture
// coordinates; normals are indices into a fixed table of 162 unit vectors.
#pragma once

#include <cstdint>

#include "engine3d/mesh.h"

constexpr uint32_t MOX_MAGIC = 0x00C6B317;
constexpr double MOX_VERSION = 2.0;
constexpr double MOX_VERSION_OLDEST = 1.02;
constexpr int32_t MOX_NORMAL_COUNT = 162;

extern const float MOX_NORMAL_TABLE[MOX_NORMAL_COUNT][3];

// The table entry closest in direction to the normal (a later entry wins a tie,
// an exact hit at once); 0 for a zero normal.
int32_t mox_normal_index(const float normal[3]);

// Fills the mesh from a mox file or "mem://" block. The mesh is emptied first
// and stays empty on failure, which is logged unless nothing could be opened.
// Counts are checked against the bytes the file holds; an index beyond its table
// takes a substitute (normal entry 0, white, u = v = 0).
bool mox_load(MeshObject& mesh, const char* path);
// Writes the mesh as a version 2.0 file; false when the mesh has no frames, the
// path is a "mem://" name, the palette has more than 256 colours (logged), or
// the file cannot be created or written.
bool mox_save(const MeshObject& mesh, const char* path);
