// The viewer's frame time and start-up, as ratios against references run in
// the same process on the same window:
// - start-up to the first frame: the viewer's start and first frame against
//   the runtime's own start-up (window, context, singletons) before it;
// - frame time with the default object and with a 1,000,000-triangle sphere
//   (1000 segments, saved as a mox file and then loaded through the object
//   loader, the file dialog answered by a stub zenity),
//   frames driven through viewer_run_frame with the frame-rate limit switched
//   off (frame rate 0: the show step waits at most 2 ms, far below a frame),
//   against a minimal OpenGL loop that draws the same scene's two draw calls
//   (floor and object, their triangle lists in buffer objects, their textures,
//   the scene's projection and camera) and swaps, taken in turns;
// - the frame with the default object's vertices and normals shown (a point
//   and a line per corner), and the frame with every overlay on (edges,
//   surface centres and axes too), against its plain frame, taken in turns;
// - the viewer's load of the sphere against the engine's object load of the
//   same file alone, and against that load with its first draw (the loader
//   draws the object once), taken in turns.
// Every viewer frame sleeps 12 ms before it reads the mouse. The minimal loop
// sleeps the same 12 ms with the same call, so the first ratio compares like
// with like; the second takes the measured sleep out of both (the ratio of the
// work alone).
// With --heap-minutes N it only draws frames with every overlay on for N
// minutes and prints the heap in use (the C library's count of allocated
// bytes) every half minute, and its spread after the first minute.
// A plain timed program; it needs an X display and the media beside veska
// (scripts/with-display build/bench/viewer_bench [--heap-minutes N]).
#include <malloc.h>
#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "core/program.h"
#include "core/runtime_state.h"
#include "engine3d/engine.h"
#include "engine3d/mesh.h"
#include "engine3d/mox.h"
#include "gfx2d/device.h"
#include "services/clock.h"
#include "services/file_system.h"
#include "shell/program_end.h"
#include "shell/startup.h"
#include "viewer/viewer.h"
#include "viewer/viewer_globals.h"

namespace {

constexpr int FRAMES = 15;
constexpr int ROUNDS = 3;
constexpr int LOAD_ROUNDS = 5;
constexpr int SLEEP_MS = 12;

double median(std::vector<double> t) {
  std::sort(t.begin(), t.end());
  return t[t.size() / 2];
}

template <typename F>
double timed_ms(F work) {
  const double start = clock_elapsed_ms();
  work();
  return clock_elapsed_ms() - start;
}

// One mesh frame's triangle list in a buffer object, drawn as the engine's
// vertex records lie.
struct DrawCall {
  GLuint buffer = 0;
  GLsizei count = 0;
  GLuint texture = 0;
  float move[3] = {};
};

DrawCall draw_call_of(int object, int sprite, float dx, float dy, float dz) {
  DrawCall call;
  const GrowVector<Vertex3D>& list = g_prisms3d->object_slots.data[object].meshes.data[0].frames.data[0].triangles;
  g_gl.GenBuffersARB(1, &call.buffer);
  g_gl.BindBufferARB(GL_ARRAY_BUFFER_ARB, call.buffer);
  g_gl.BufferDataARB(GL_ARRAY_BUFFER_ARB, static_cast<GLsizeiptrARB>(list.size) * sizeof(Vertex3D), list.data,
                     GL_STATIC_DRAW_ARB);
  g_gl.BindBufferARB(GL_ARRAY_BUFFER_ARB, 0);
  call.count = list.size;
  call.texture = static_cast<GLuint>(g_device->texture_slots[sprite].name);
  call.move[0] = dx;
  call.move[1] = dy;
  call.move[2] = dz;
  return call;
}

void draw(const DrawCall& call) {
  glPushMatrix();
  glTranslatef(call.move[0], call.move[1], call.move[2]);
  glBindTexture(GL_TEXTURE_2D, call.texture);
  g_gl.BindBufferARB(GL_ARRAY_BUFFER_ARB, call.buffer);
  const auto at = [](size_t offset) { return reinterpret_cast<void*>(offset); };
  glVertexPointer(3, GL_FLOAT, sizeof(Vertex3D), at(offsetof(Vertex3D, position)));
  glNormalPointer(GL_FLOAT, sizeof(Vertex3D), at(offsetof(Vertex3D, normal)));
  glTexCoordPointer(2, GL_FLOAT, sizeof(Vertex3D), at(offsetof(Vertex3D, u)));
  glColorPointer(4, GL_FLOAT, sizeof(Vertex3D), at(offsetof(Vertex3D, rgba)));
  glDrawArrays(GL_TRIANGLES, 0, call.count);
  g_gl.BindBufferARB(GL_ARRAY_BUFFER_ARB, 0);
  glPopMatrix();
}

struct Figures {
  double viewer, reference;
};

// The viewer's frames and the minimal loop's, in turns; the scene's matrices
// are those the viewer's last frame set.
Figures measure(const char* title) {
  using namespace __TORVANE__;
  ViewerGlobals& g = g_viewer;
  for (int i = 0; i < 3; ++i) viewer_run_frame();
  float projection[16], view[16];
  std::copy(g_prisms3d->projection_matrix, g_prisms3d->projection_matrix + 16, projection);
  std::copy(g_prisms3d->view_matrix, g_prisms3d->view_matrix + 16, view);
  const DrawCall floor = draw_call_of(g.floor_object, 3, 0, static_cast<float>(-0.6 * g.object_data.height), 0);
  const DrawCall object = draw_call_of(1, 1, static_cast<float>(-g.centre_x), static_cast<float>(-g.centre_y),
                                       static_cast<float>(-g.centre_z));
  auto reference = [&] {
    glClearColor(0.125f, 0.125f, 0.125f, 1);
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    glMatrixMode(GL_PROJECTION);
    glLoadMatrixf(projection);
    glMatrixMode(GL_MODELVIEW);
    glLoadMatrixf(view);
    glEnable(GL_DEPTH_TEST);
    glEnable(GL_TEXTURE_2D);
    glEnableClientState(GL_VERTEX_ARRAY);
    glEnableClientState(GL_NORMAL_ARRAY);
    glEnableClientState(GL_TEXTURE_COORD_ARRAY);
    glEnableClientState(GL_COLOR_ARRAY);
    glEnable(GL_BLEND);
    glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
    draw(floor);
    glDisable(GL_BLEND);
    draw(object);
    glDisableClientState(GL_COLOR_ARRAY);
    glDisableClientState(GL_TEXTURE_COORD_ARRAY);
    glDisableClientState(GL_NORMAL_ARRAY);
    glDisableClientState(GL_VERTEX_ARRAY);
    glDisable(GL_TEXTURE_2D);
    glDisable(GL_DEPTH_TEST);
    scr_sleep_ms(SLEEP_MS);
    plat_gl_swap(g_device->window);
  };
  std::printf("%s, %d triangles, ms per frame (median of %d frames each, taken in turns):\n", title,
              g.object_data.triangle_count, FRAMES);
  std::vector<double> va, vb;
  for (int round = 0; round < ROUNDS; ++round) {
    std::vector<double> ta, tb;
    for (int i = 0; i < FRAMES; ++i) {
      ta.push_back(timed_ms(viewer_run_frame));
      tb.push_back(timed_ms(reference));
    }
    va.push_back(median(ta));
    vb.push_back(median(tb));
    std::printf("  round %d: viewer_run_frame %.2f   minimal loop %.2f\n", round + 1, va.back(), vb.back());
  }
  for (const DrawCall* call : {&floor, &object}) g_gl.DeleteBuffersARB(1, &call->buffer);
  return {median(va), median(vb)};
}

// Every geometry overlay, or only the vertices and normals, on or off.
void show_overlays(bool vertices_and_normals, bool the_rest) {
  __TORVANE__::ViewerGlobals& g = __TORVANE__::g_viewer;
  g.show_vertices = g.show_normals = vertices_and_normals ? 1 : 0;
  g.show_edges = g.show_surfaces = g.show_axes = the_rest ? 1 : 0;
}

// The frame with those overlays and the plain frame, in turns: ms of each.
Figures measure_overlays(const char* title, bool the_rest) {
  auto shown = [&] {
    show_overlays(true, the_rest);
    return timed_ms(__TORVANE__::viewer_run_frame);
  };
  auto plain = [] {
    show_overlays(false, false);
    return timed_ms(__TORVANE__::viewer_run_frame);
  };
  shown();
  plain();
  std::vector<double> ts, tp;
  for (int i = 0; i < ROUNDS * FRAMES; ++i) {
    ts.push_back(shown());
    tp.push_back(plain());
  }
  const Figures f = {median(ts), median(tp)};
  std::printf("default object with %s: %.2f ms per frame, plain frame %.2f ms (median of %d each, in turns)\n",
              title, f.viewer, f.reference, ROUNDS * FRAMES);
  return f;
}

double heap_mb() { return static_cast<double>(mallinfo2().uordblks) / (1 << 20); }

// Frames with every overlay on for that long; the heap every half minute.
void watch_heap(double minutes) {
  show_overlays(true, true);
  const double start = clock_elapsed_ms(), end = start + minutes * 60000;
  double next = start, low = 0, high = 0;
  int64_t frames = 0;
  bool settled = false;
  while (clock_elapsed_ms() < end) {
    __TORVANE__::viewer_run_frame();
    ++frames;
    const double now = clock_elapsed_ms();
    if (now < next) continue;
    next += 30000;
    const double mb = heap_mb();
    std::printf("  %5.1f min, %lld frames: heap in use %.1f MB\n", (now - start) / 60000,
                static_cast<long long>(frames), mb);
    std::fflush(stdout);
    if (now - start < 60000) continue;
    if (!settled) low = high = mb;
    settled = true;
    low = std::min(low, mb);
    high = std::max(high, mb);
  }
  std::printf("heap in use after the first minute: %.1f to %.1f MB, spread %.1f MB\n", low, high, high - low);
}

void print_ratios(const char* title, Figures f, double sleep) {
  std::printf("%-24s viewer / minimal loop %.2fx   without the 12 ms sleep %.2fx\n", title, f.viewer / f.reference,
              (f.viewer - sleep) / (f.reference - sleep));
}

// A sphere of radius 40 in SEGMENTS rings of 2 * SEGMENTS triangles, strip by
// strip as the viewer's sphere builder lays them, written straight to the file
// (the builder echoes each of its two million vertices).
constexpr int SEGMENTS = 1000;

bool save_sphere(const std::string& path) {
  MeshObjectX mesh;
  mesh_reserve(mesh.frames, 1);
  mesh.frames.size = 1;
  GrowVector<Vertex3D>& nodes = mesh.frames.data[0].nodes;
  mesh_reserve(nodes, SEGMENTS / 2 * (2 * SEGMENTS + 3));
  constexpr double RADIUS = 40, DEGREE = 0.017453292519943295;
  for (int i = 0; i < SEGMENTS / 2; ++i) {
    Vertex3D marker = {};
    marker.colour = MARKER_STRIP;
    nodes.data[nodes.size++] = marker;
    for (int j = 0; j <= SEGMENTS; ++j) {
      const double b = 360.0 * j / SEGMENTS * DEGREE;
      for (int ring : {i + 1, i}) {
        const double a = (360.0 * ring / SEGMENTS - 90) * DEGREE;
        Vertex3D v = {};
        const double n[3] = {std::cos(a) * std::cos(b), std::sin(a), std::cos(a) * std::sin(b)};
        for (int k = 0; k < 3; ++k) {
          v.normal[k] = static_cast<float>(n[k]);
          v.position[k] = static_cast<float>(n[k] * RADIUS);
        }
        v.u = static_cast<float>(j) / SEGMENTS;
        v.v = -2.0f * static_cast<float>(ring) / SEGMENTS;
        v.colour = COLOUR_WHITE;
        nodes.data[nodes.size++] = v;
      }
    }
  }
  mesh_build_palette(mesh);
  return mox_save(mesh, path.c_str());
}

// The file dialog of the later loads: a stub zenity first on PATH that
// answers one path.
bool answer_dialogs_with(const std::string& folder, const std::string& path) {
  const std::string stub = folder + "/zenity";
  FILE* f = std::fopen(stub.c_str(), "w");
  if (!f) return false;
  std::fprintf(f, "#!/bin/sh\necho '%s'\n", path.c_str());
  std::fclose(f);
  chmod(stub.c_str(), 0755);
  const char* path_now = std::getenv("PATH");
  setenv("PATH", (folder + ":" + (path_now ? path_now : "/usr/bin:/bin")).c_str(), 1);
  return true;
}

// The viewer's load of the file (dialog, load, the loader's one draw, its
// walk over every triangle) against the engine's object load alone and that
// load's first draw, which uploads the object's buffer, in turns, after one
// of each untimed: the process's first load of that size faults in fresh
// memory, which later loads reuse.
struct LoadFigures {
  double viewer, engine, first_draw;
};

LoadFigures measure_load(const std::string& path) {
  RtString name;
  str_from_cstr(name, path.c_str());
  auto engine_load = [&] { e3d_cmd_object_load(name, 1); };
  auto first_draw = [] { e3d_cmd_draw_object(1, 0); };
  engine_load();
  __TORVANE__::viewer_load_object();
  std::printf("the sphere's load, ms (taken in turns):\n");
  std::vector<double> tv, te, td;
  for (int round = 0; round < LOAD_ROUNDS; ++round) {
    te.push_back(timed_ms(engine_load));
    td.push_back(timed_ms(first_draw));
    tv.push_back(timed_ms(__TORVANE__::viewer_load_object));
    std::printf("  round %d: viewer_load_object %.0f   e3d_cmd_object_load %.0f, its first draw %.0f\n", round + 1,
                tv.back(), te.back(), td.back());
  }
  str_release(name);
  return {median(tv), median(te), median(td)};
}

}  // namespace

int main(int argc, char** argv) {
  using namespace __TORVANE__;
  const double heap_minutes = argc == 3 && std::string(argv[1]) == "--heap-minutes" ? std::atof(argv[2]) : 0;
  if (argc != 1 && heap_minutes <= 0) {
    std::fprintf(stderr, "usage: viewer_bench [--heap-minutes N]\n");
    return 2;
  }
  const double t0 = clock_elapsed_ms();
  viewer_project_settings();
  if (!app_start(nullptr, 1, "VESKA")) return 1;
  const double t1 = clock_elapsed_ms();
  // The media lie beside veska, not beside this program.
  RtString folder;
  str_from_cstr(folder, VESKA_FOLDER);
  fs_change_dir(folder);
  str_release(folder);
  viewer_start();
  viewer_run_frame();
  const double t2 = clock_elapsed_ms();
  if (g_viewer.object_data.triangle_count <= 0) {
    std::fprintf(stderr, "viewer_bench: the default object did not load from %s\n", VESKA_FOLDER);
    return 1;
  }
  std::printf("start-up to the first frame %.1f ms: runtime start-up %.1f ms, viewer start and first frame %.1f ms\n",
              t2 - t0, t1 - t0, t2 - t1);
  scr_set_frame_rate(0, 0);
  if (heap_minutes > 0) {
    watch_heap(heap_minutes);
    std::fflush(stdout);
    app_end();
  }

  std::vector<double> sleeps;
  for (int i = 0; i < 10; ++i) sleeps.push_back(timed_ms([] { scr_sleep_ms(SLEEP_MS); }));
  const double sleep = median(sleeps);
  std::printf("scr_sleep_ms(12) takes %.2f ms; the minimal loop sleeps it too, once a frame\n", sleep);

  const Figures small = measure("default object");
  // Every vertex a point and every normal a line.
  const Figures vertices_normals = measure_overlays("its vertices and normals shown", false);
  const Figures every_overlay = measure_overlays("every overlay on", true);
  show_overlays(false, false);

  const char* tmp = std::getenv("TMPDIR");
  const std::string scratch = std::string(tmp && *tmp ? tmp : "/tmp") + "/viewer_bench";
  mkdir(scratch.c_str(), 0700);
  const std::string big = scratch + "/Million.mox";
  if (!save_sphere(big)) {
    std::fprintf(stderr, "viewer_bench: cannot write %s\n", big.c_str());
    return 1;
  }
  if (!answer_dialogs_with(scratch, big)) return 1;
  const LoadFigures load = measure_load(big);
  const Figures large = measure("1,000,000-triangle sphere");
  std::remove(big.c_str());
  std::remove((scratch + "/zenity").c_str());
  rmdir(scratch.c_str());

  std::printf("ratios:\n");
  std::printf("%-24s viewer start and first frame / runtime start-up %.2fx\n", "start-up", (t2 - t1) / (t1 - t0));
  print_ratios("default object", small, sleep);
  print_ratios("1,000,000 triangles", large, sleep);
  std::printf("%-24s viewer's object load / the engine's object load alone %.2fx   / the load and its first draw %.2fx\n",
              "load", load.viewer / load.engine, load.viewer / (load.engine + load.first_draw));
  std::printf("%-24s viewer frame with vertices and normals / plain viewer frame %.2fx\n", "overlays",
              vertices_normals.viewer / vertices_normals.reference);
  std::printf("%-24s viewer frame with every overlay / plain viewer frame %.2fx\n", "", every_overlay.viewer /
              every_overlay.reference);
  std::fflush(stdout);
  app_end();
}
