// Binary mox load throughput: a 1,000,000-triangle version 2.0 object (1000
// triangle strips of 1000 triangles, written by the runtime's own writer into
// the temporary folder) loaded with mox_load, against reading the same bytes
// with one fread into a fresh block. Prints MB/s and triangles/s of both and
// the ratio of our time to the bare read's; the same load from a "mem://" block
// shows the decoding alone. Each figure is the best of several
// runs in this process (the file is in the page cache for both).
// Then, with an X display, the frame time of drawing that object through the
// draw command against a minimal OpenGL loop drawing the same vertex array
// (one buffer object, the same interleaved records, vertex and colour arrays)
// under the same scene; frames end with glFinish (no swap), taken in turns,
// the median of each per round. Both ratios are printed side by side at the end.
// A plain timed program; it takes no arguments
// (scripts/with-display build/mox_bench).
#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "core/runtime_state.h"
#include "engine3d/engine.h"
#include "engine3d/mox.h"
#include "gfx2d/device.h"
#include "services/clock.h"
#include "services/mem_blocks.h"

namespace {

constexpr int STRIPS = 1000;
constexpr int PER_STRIP = 1000;
constexpr double TRIANGLES = double{STRIPS} * PER_STRIP;
constexpr int RUNS = 12;
constexpr int FRAMES = 21;
constexpr int ROUNDS = 3;
constexpr int WIDTH = 640, HEIGHT = 480;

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

// One frame and the glFinish after it, in milliseconds.
template <typename F>
double frame_ms(F frame) {
  const double start = clock_elapsed_ms();
  frame();
  glFinish();
  return clock_elapsed_ms() - start;
}

double median(std::vector<double> t) {
  std::sort(t.begin(), t.end());
  return t[t.size() / 2];
}

// The frame time ratio of the draw command to the minimal loop; 0 without a display.
double draw_ratio(const char* path) {
  clock_init();
  OpenGLPrisms device;
  g_device = &device;
  if (!device.create(nullptr, WIDTH, HEIGHT, 0, 0, 0)) {
    std::printf("drawing: no window (%s), not measured\n", plat_last_error());
    g_device = nullptr;
    return 0;
  }
  device.set_windowed();
  Prisms3D* engine = new Prisms3D(&device);
  g_prisms3d = engine;
  double ratio = 0;
  if (engine->load_object(path, 1)) {
    const MeshObjectX& mesh = engine->object_slots.data[1].meshes.data[0];
    const GrowVector<Vertex3D>& list = mesh.frames.data[0].triangles;
    GLuint buffer = 0;
    g_gl.GenBuffersARB(1, &buffer);
    g_gl.BindBufferARB(GL_ARRAY_BUFFER_ARB, buffer);
    g_gl.BufferDataARB(GL_ARRAY_BUFFER_ARB, static_cast<GLsizeiptrARB>(list.size) * sizeof(Vertex3D), list.data,
                       GL_STATIC_DRAW_ARB);
    g_gl.BindBufferARB(GL_ARRAY_BUFFER_ARB, 0);
    e3d_cmd_begin_3d(1, 5000, 60);
    e3d_cmd_camera(PER_STRIP / 4.0, 600, STRIPS * 1.2, PER_STRIP / 4.0, 0, STRIPS / 2.0);
    auto ours = [&] {
      glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
      e3d_cmd_draw_object(1, 0);
    };
    auto reference = [&] {
      glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
      g_gl.BindBufferARB(GL_ARRAY_BUFFER_ARB, buffer);
      glEnableClientState(GL_VERTEX_ARRAY);
      glVertexPointer(3, GL_FLOAT, sizeof(Vertex3D), reinterpret_cast<void*>(offsetof(Vertex3D, position)));
      glEnableClientState(GL_COLOR_ARRAY);
      glColorPointer(4, GL_FLOAT, sizeof(Vertex3D), reinterpret_cast<void*>(offsetof(Vertex3D, rgba)));
      glDrawArrays(GL_TRIANGLES, 0, list.size);
      glDisableClientState(GL_COLOR_ARRAY);
      glDisableClientState(GL_VERTEX_ARRAY);
      g_gl.BindBufferARB(GL_ARRAY_BUFFER_ARB, 0);
    };
    // The renderer's memory pools settle over the first frames.
    for (int i = 0; i < 3; ++i) {
      ours();
      reference();
    }
    glFinish();
    std::printf("drawing the object, %d x %d window, ms per frame (median of %d frames each, taken in turns):\n",
                WIDTH, HEIGHT, FRAMES);
    std::vector<double> ratios;
    for (int round = 0; round < ROUNDS; ++round) {
      std::vector<double> ta, tb;
      for (int i = 0; i < FRAMES; ++i) {
        ta.push_back(frame_ms(ours));
        tb.push_back(frame_ms(reference));
      }
      const double a = median(ta), b = median(tb);
      std::printf("  round %d: e3d_cmd_draw_object %.2f   minimal loop %.2f   ratio %.3f\n", round + 1, a, b, a / b);
      ratios.push_back(a / b);
    }
    std::sort(ratios.begin(), ratios.end());
    ratio = ratios[ratios.size() / 2];
    g_gl.DeleteBuffersARB(1, &buffer);
  } else {
    std::printf("drawing: the object did not load\n");
  }
  delete engine;
  g_prisms3d = nullptr;
  g_device = nullptr;
  return ratio;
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
  mesh.clear(true);
  const double drawing = draw_ratio(path.c_str());
  std::remove(path.c_str());
  std::printf("ratios: mox_load time / fread time %.2fx   frame time draw command / minimal loop %.3fx\n", ours / bare,
              drawing);
  return 0;
}
