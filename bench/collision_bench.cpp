// Collision query throughput: sphere and ray queries through the engine's
// commands against a 100,352-triangle height field (one mesh, placed by a
// moved level), beside the same tests written as a plain loop over the frame's
// triangles taken through the level's matrix, without the bounding sphere or
// the first-vertex shortcut. Three kinds of query: far from the object (the
// bounds reject it), near it (every triangle is visited), and hitting it. Prints queries per second of both and the ratio of
// our time to the plain loop's; each figure is the best of several runs. A
// plain timed program; it takes no arguments.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <random>
#include <vector>

#include "core/runtime_state.h"
#include "engine3d/engine.h"
#include "engine3d/intersection.h"

namespace {

constexpr int GRID = 224;  // squares per side, two triangles each
constexpr int RUNS = 5;
constexpr float MOVE[3] = {5, 0, 3};
// The two triangles of a square of the field.
constexpr int SQUARE[6][2] = {{0, 0}, {1, 0}, {1, 1}, {0, 0}, {1, 1}, {0, 1}};

template <class Work>
double best_seconds(Work work) {
  double best = 1e300;
  for (int r = 0; r < RUNS; ++r) {
    auto start = std::chrono::steady_clock::now();
    work();
    std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
    best = std::min(best, took.count());
  }
  return best;
}

float height(int x, int z) { return static_cast<float>((x * 7 + z * 13) % 17) * 0.05f; }

// The field over x, z in 0..GRID as separate triangles in object 0.
void make_object(Prisms3D& engine) {
  ObjectSlot& slot = engine.object_slots.data[0];
  mesh_reserve(slot.meshes, 1);
  slot.meshes.size = 1;
  MeshObjectX& mesh = slot.meshes.data[0];
  mesh_reserve(mesh.frames, 1);
  mesh.frames.size = 1;
  GrowVector<Vertex3D>& nodes = mesh.frames.data[0].nodes;
  mesh_reserve(nodes, GRID * GRID * 6);
  auto add = [&](int x, int z) {
    Vertex3D v = {};
    v.position[0] = static_cast<float>(x);
    v.position[1] = height(x, z);
    v.position[2] = static_cast<float>(z);
    v.colour = 0xFFFFFF;
    nodes.data[nodes.size++] = v;
  };
  for (int z = 0; z < GRID; ++z) {
    for (int x = 0; x < GRID; ++x) {
      for (const auto& c : SQUARE) add(x + c[0], z + c[1]);
    }
  }
  mesh_build_palette(mesh);
  mesh.rebuild_triangles();
  mesh.update_bounds();
  slot.used = true;
}

// The plain loop: every triangle of the frame taken through the level's model
// matrix and tested in list order until test returns true; no bounds.
template <class Test>
void plain_loop(Prisms3D& engine, Test test) {
  const float* m = engine.folded_model_matrix();
  const GrowVector<Vertex3D>& list = engine.object_slots.data[0].meshes.data[0].frames.data[0].triangles;
  for (int32_t i = 0; i + 2 < list.size; i += 3) {
    float t[9];
    for (int k = 0; k < 3; ++k) {
      const float* p = list.data[i + k].position;
      for (int r = 0; r < 3; ++r) t[3 * k + r] = m[r] * p[0] + m[4 + r] * p[1] + m[8 + r] * p[2] + m[12 + r];
    }
    if (test(t)) return;
  }
}

struct Query {
  float p[3], q[3];  // a sphere's centre and radius in q[0]; a ray's origin and direction
};

std::vector<Query> queries(int kind, bool ray, int count) {
  std::mt19937 gen(7 + kind);
  std::uniform_real_distribution<float> across(0, GRID), unit(-1, 1);
  std::vector<Query> out;
  for (int i = 0; i < count; ++i) {
    const float x = across(gen) + MOVE[0], z = across(gen) + MOVE[2];
    if (!ray) {
      // Far away; just above the field's highest point; into the field.
      const float y[3] = {5000, 1.4f, 0.4f};
      out.push_back({{x, y[kind], z}, {0.5f, 0, 0}});
    } else if (kind == 0) {
      out.push_back({{x, 5000, z}, {1, 0, 0.2f * unit(gen)}});  // far above, along the field
    } else if (kind == 1) {
      out.push_back({{x, 5, z}, {unit(gen), 0.02f, unit(gen)}});  // above it, nearly level
    } else {
      out.push_back({{x, 5, z}, {0.1f * unit(gen), -1, 0.1f * unit(gen)}});  // down onto it
    }
  }
  return out;
}

bool plain_sphere(Prisms3D& engine, const Query& s) {
  bool hit = false;
  plain_loop(engine, [&](const float* t) { return hit = coll_sphere_triangle(t, s.p, 3, s.q[0]); });
  return hit;
}

float plain_ray(Prisms3D& engine, const Query& r) {
  float u[3] = {r.q[0], r.q[1], r.q[2]};
  e3d_normalise(u);
  const float p[3] = {r.p[0] + u[0], r.p[1] + u[1], r.p[2] + u[2]};
  float front = 0, back = 0;
  plain_loop(engine, [&](const float* t) {
    const float d = coll_ray_triangle(t, r.p, p);
    if (d > 0 && (front == 0 || d < front)) front = d;
    if (d < 0 && (back == 0 || d > back)) back = d;
    return false;
  });
  return front != 0 ? front : back;
}

}  // namespace

int main() {
  Prisms3D engine(nullptr);
  g_prisms3d = &engine;
  make_object(engine);
  e3d_cmd_move(MOVE[0], MOVE[1], MOVE[2]);
  std::printf("%d triangles\n", e3d_cmd_triangle_count(0));
  const char* kinds[3] = {"far (bounds reject)", "near, all visited", "hitting"};
  for (bool ray : {false, true}) {
    for (int kind = 0; kind < 3; ++kind) {
      const int count = 500;
      const std::vector<Query> qs = queries(kind, ray, count);
      int ours_hits = 0, plain_hits = 0;
      const double ours = best_seconds([&] {
        ours_hits = 0;
        for (const Query& q : qs) {
          ours_hits += ray ? e3d_cmd_collide_ray(0, 0, q.p[0], q.p[1], q.p[2], q.q[0], q.q[1], q.q[2]) != 0
                           : e3d_cmd_collide_sphere(0, 0, q.q[0], q.p[0], q.p[1], q.p[2]);
        }
      });
      const double plain = best_seconds([&] {
        plain_hits = 0;
        for (const Query& q : qs) plain_hits += ray ? plain_ray(engine, q) != 0 : plain_sphere(engine, q);
      });
      std::printf("%s %-20s ours %12.0f /s  plain loop %12.0f /s  time ratio %.3f  (hits %d, %d)\n",
                  ray ? "ray   " : "sphere", kinds[kind], count / ours, count / plain, ours / plain, ours_hits,
                  plain_hits);
    }
  }
  g_prisms3d = nullptr;
  return 0;
}
