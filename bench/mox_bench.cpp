// Binary mox load throughput: a 1,000,000-triangle version 2.0 object (1000
// triangle strips of 1000 triangles, written by the runtime's own writer into
// the temporary folder) loaded with mox_load, against reading the same bytes
// with one fread into a fresh block. Prints MB/s and triangles/s of both and
// the ratio of our time to the bare read's; the same load from a "mem://" block
// shows the decoding alone. Each figure is the best of several
// runs in this process (the file is in the page cache for both). A plain timed
// program; it takes no arguments.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "engine3d/mox.h"
#include "services/mem_blocks.h"

namespace {

constexpr int STRIPS = 1000;
constexpr int PER_STRIP = 1000;
constexpr double TRIANGLES = double{STRIPS} * PER_STRIP;
constexpr int RUNS = 12;

template <class Work>
double best_ms(Work work) {
  double best = 1e300;
  for (int r = 0; r < RUNS; ++r) {
    auto start = std::chrono::steady_clock::now();
    work();
    std::chrono::duration<double, std::milli> took = std::chrono::steady_clock::now() - start;
    best = std::min(best, took.count());
  }
  return best;
}

// Strips across a height field, a few colours, normals from the table.
void make_object(MeshObjectX& mesh) {
  mesh_reserve(mesh.frames, 1);
  mesh.frames.size = 1;
  GrowVector<Vertex3D>& nodes = mesh.frames.data[0].nodes;
  mesh_reserve(nodes, STRIPS * (PER_STRIP + 3));
  const uint32_t colours[4] = {0xFFFFFF, 0x0000FF, 0x00FF00, 0x804020};
  for (int s = 0; s < STRIPS; ++s) {
    Vertex3D marker = {};
    marker.colour = MARKER_STRIP;
    nodes.data[nodes.size++] = marker;
    for (int i = 0; i < PER_STRIP + 2; ++i) {
      Vertex3D v = {};
      const int column = i / 2, row = s + i % 2;
      v.position[0] = static_cast<float>(column);
      v.position[1] = static_cast<float>((column * 7 + row * 13) % 17) * 0.1f;
      v.position[2] = static_cast<float>(row);
      const float* n = MOX_NORMAL_TABLE[(column + row) % MOX_NORMAL_COUNT];
      for (int k = 0; k < 3; ++k) v.normal[k] = n[k];
      v.u = static_cast<float>(column) / PER_STRIP;
      v.v = -static_cast<float>(row) / STRIPS;
      v.colour = colours[(column / 16 + row) % 4];
      nodes.data[nodes.size++] = v;
    }
  }
  mesh_build_palette(mesh);
}

}  // namespace

int main() {
  const char* tmp = std::getenv("TMPDIR");
  const std::string path = std::string(tmp && *tmp ? tmp : "/tmp") + "/mox_bench_object.mox";
  {
    MeshObjectX object;
    make_object(object);
    if (!mox_save(object, path.c_str())) {
      std::fprintf(stderr, "cannot write %s\n", path.c_str());
      return 1;
    }
  }
  FILE* probe = std::fopen(path.c_str(), "rb");
  if (!probe) return 1;
  std::fseek(probe, 0, SEEK_END);
  const long size = std::ftell(probe);
  std::fclose(probe);

  bool loaded = true;
  MeshObjectX mesh;
  const double ours = best_ms([&] { loaded = mox_load(mesh, path.c_str()) && loaded; });
  volatile uint8_t sink = 0;
  uint8_t* copy = static_cast<uint8_t*>(std::malloc(static_cast<size_t>(size)));
  FILE* whole = std::fopen(path.c_str(), "rb");
  if (!copy || !whole || std::fread(copy, 1, static_cast<size_t>(size), whole) != static_cast<size_t>(size)) return 1;
  std::fclose(whole);
  char block_name[MEM_NAME_ROOM];
  pak_block_register(copy, static_cast<uint32_t>(size), block_name);
  const double in_memory = best_ms([&] { loaded = mox_load(mesh, block_name) && loaded; });
  pak_block_drop(copy);
  const double bare = best_ms([&] {
    FILE* f = std::fopen(path.c_str(), "rb");
    uint8_t* block = static_cast<uint8_t*>(std::malloc(static_cast<size_t>(size)));
    if (std::fread(block, 1, static_cast<size_t>(size), f) != static_cast<size_t>(size)) loaded = false;
    sink = sink + block[size - 1];
    std::free(block);
    std::fclose(f);
  });
  std::remove(path.c_str());
  if (!loaded || mesh.frames.size != 1) {
    std::fprintf(stderr, "the object did not load\n");
    return 1;
  }

  const double mb = static_cast<double>(size) / 1e6;
  std::printf("1,000,000-triangle version 2.0 mox file: %.1f MB, %d nodes\n", mb, mesh.frames.data[0].nodes.size);
  std::printf("%-16s %10s %12s %16s\n", "", "ms", "MB/s", "triangles/s");
  std::printf("%-16s %10.2f %12.0f %16.3g\n", "mox_load", ours, mb / (ours / 1000), TRIANGLES / (ours / 1000));
  std::printf("%-16s %10.2f %12.0f %16.3g\n", "mox_load mem://", in_memory, mb / (in_memory / 1000),
              TRIANGLES / (in_memory / 1000));
  std::printf("%-16s %10.2f %12.0f %16.3g\n", "one fread", bare, mb / (bare / 1000), TRIANGLES / (bare / 1000));
  std::printf("ratio (mox_load time / fread time): %.2fx\n", ours / bare);
  return 0;
}
