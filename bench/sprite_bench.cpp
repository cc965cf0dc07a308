// Sprites: loading a 256 x 256 PNG into a slot (decode, power-of-two staging,
// the mip-mapped twin) beside a bare glTexImage2D of the decoded pixels; and
// drawing 10,000 32 x 32 sprites a frame through the sprite command beside a
// minimal loop drawing the same textured quads from one vertex array, with
// the same texture, filter and blending, in the same run. Frames end with
// glFinish (no swap). A plain timed program; it needs an X display
// (scripts/with-display build/sprite_bench).
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "core/rt_string.h"
#include "core/runtime_state.h"
#include "gfx2d/device.h"
#include "gfx2d/image_files.h"
#include "gfx2d/pixel_buffer.h"
#include "gfx2d/sprite_loading.h"
#include "services/clock.h"

namespace {

constexpr int LOADS = 40;
constexpr int SPRITES = 10000;
constexpr int FRAMES = 20;
constexpr int ROUNDS = 3;
constexpr int SIZE = 32;
constexpr int WIDTH = 640, HEIGHT = 480;

// The median time of a body and the glFinish after it, in milliseconds.
template <typename F>
double median_ms(int calls, F body) {
  std::vector<double> t;
  for (int i = 0; i < calls; ++i) {
    double start = clock_elapsed_ms();
    body();
    glFinish();
    t.push_back(clock_elapsed_ms() - start);
  }
  std::sort(t.begin(), t.end());
  return t[t.size() / 2];
}

std::string write_picture() {
  std::vector<uint8_t> rgba(256 * 256 * 4);
  uint32_t seed = 7;
  for (size_t i = 0; i < rgba.size(); ++i) {
    seed = seed * 1103515245u + 12345u;
    rgba[i] = static_cast<uint8_t>(((i / 4 % 256) ^ (i / 1024)) + (seed >> 28));
  }
  std::string path = std::string(std::getenv("TMPDIR") ? std::getenv("TMPDIR") : "/tmp") + "/sprite_bench.png";
  if (!img_png_save(path.c_str(), rgba.data(), 256, 256)) return "";
  return path;
}

}  // namespace

int main() {
  clock_init();
  OpenGLPrisms device;
  g_device = &device;
  if (!device.create(nullptr, WIDTH, HEIGHT, 0, 0, 0)) {
    std::fprintf(stderr, "sprite_bench: no window: %s\n", plat_last_error());
    return 1;
  }
  device.set_windowed();

  // Loading.
  const std::string path = write_picture();
  if (path.empty()) {
    std::fprintf(stderr, "sprite_bench: cannot write the picture\n");
    return 1;
  }
  RtString name;
  str_from_cstr(name, path.c_str());
  PixelBuffer decoded;
  img_load_png(decoded, path.c_str(), -1);
  const double load = median_ms(LOADS, [&] { spr_load(name, 5); });
  const double decode = median_ms(LOADS, [&] { img_load_png(decoded, path.c_str(), -1); });
  const double ours = median_ms(LOADS, [&] { device.set_sprite_from_image(5, decoded, -1, false); });
  const double bare = median_ms(LOADS, [&] {
    GLuint texture = 0;
    glGenTextures(1, &texture);
    glBindTexture(GL_TEXTURE_2D, texture);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, 256, 256, 0, GL_RGBA, GL_UNSIGNED_BYTE, decoded.pixels);
    glDeleteTextures(1, &texture);
  });
  std::printf("256 x 256 PNG, ms: spr_load %.3f = decoding %.3f + slot upload with twin %.3f; bare glTexImage2D %.3f\n",
              load, decode, ours, bare);
  std::printf("ratios: spr_load / bare upload %.1f, slot upload / bare upload %.1f\n", load / bare, ours / bare);
  str_release(name);
  img_buffer_reset(decoded);
  std::remove(path.c_str());

  // Drawing: a 32 x 32 sprite at fixed pseudo-random places.
  PixelBuffer sprite;
  img_buffer_size(sprite, SIZE, SIZE);
  for (int i = 0; i < SIZE * SIZE * 4; ++i) sprite.pixels[i] = static_cast<uint8_t>(i * 37 | 3);
  device.set_sprite_from_image(1, sprite, -1, false);
  img_buffer_reset(sprite);
  std::vector<int> xs(SPRITES), ys(SPRITES);
  uint32_t seed = 99;
  for (int i = 0; i < SPRITES; ++i) {
    seed = seed * 1103515245u + 12345u;
    xs[i] = static_cast<int>(seed >> 8) % (WIDTH - SIZE);
    seed = seed * 1103515245u + 12345u;
    ys[i] = static_cast<int>(seed >> 8) % (HEIGHT - SIZE);
  }
  const TextureSlot& s = device.texture_slots[1];
  std::vector<float> quads;
  for (int i = 0; i < SPRITES; ++i) {
    const float x0 = static_cast<float>(xs[i]), y0 = static_cast<float>(ys[i]);
    const float x1 = x0 + SIZE, y1 = y0 + SIZE;
    quads.insert(quads.end(), {x1, y0, s.u_scale, s.v_scale, x0, y0, 0, s.v_scale, x0, y1, 0, 0, x1, y1, s.u_scale, 0});
  }
  auto sprites = [&] {
    glClear(GL_COLOR_BUFFER_BIT);
    for (int i = 0; i < SPRITES; ++i) spr_draw(1, xs[i], ys[i]);
  };
  auto reference = [&] {
    glClear(GL_COLOR_BUFFER_BIT);
    glBindTexture(GL_TEXTURE_2D, static_cast<GLuint>(s.name));
    glEnable(GL_TEXTURE_2D);
    glEnableClientState(GL_VERTEX_ARRAY);
    glEnableClientState(GL_TEXTURE_COORD_ARRAY);
    glVertexPointer(2, GL_FLOAT, 16, quads.data());
    glTexCoordPointer(2, GL_FLOAT, 16, quads.data() + 2);
    glDrawArrays(GL_QUADS, 0, SPRITES * 4);
    glDisableClientState(GL_TEXTURE_COORD_ARRAY);
    glDisableClientState(GL_VERTEX_ARRAY);
  };
  // The renderer's memory pools settle over the first frames.
  for (int i = 0; i < FRAMES; ++i) {
    sprites();
    reference();
  }
  std::printf("%d sprites of %d x %d a frame, ms per frame (median of %d frames):\n", SPRITES, SIZE, SIZE, FRAMES);
  double a = 0, b = 0;
  for (int round = 0; round < ROUNDS; ++round) {
    a = median_ms(FRAMES, sprites);
    b = median_ms(FRAMES, reference);
    std::printf("  round %d: spr_draw %.3f   one vertex array %.3f   ratio %.2f\n", round + 1, a, b, a / b);
  }
  g_device = nullptr;
  return 0;
}
