// Sprites: loading a 256 x 256 PNG into a slot (decode, power-of-two staging,
// the mip-mapped twin), its upload beside the same two textures made through
// OpenGL alone (the flipped copy uploaded, and a twin whose mip chain OpenGL
// generates); and drawing 10,000 32 x 32 sprites a frame through the sprite
// command beside a minimal loop drawing the same textured quads from one
// vertex array, with the same texture, filter and blending. Both sides run in
// the same process, taken in turns call by call, so that a change in the
// machine's load falls on both. Frames end with glFinish (no swap). A plain
// timed program; it needs an X display (scripts/with-display build/sprite_bench).
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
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

// The median time in milliseconds of each body with the glFinish after it,
// over `turns` turns in which every body runs once, in order.
std::vector<double> medians_in_turns(int turns, const std::vector<std::function<void()>>& bodies) {
  std::vector<std::vector<double>> t(bodies.size());
  for (int turn = 0; turn < turns; ++turn) {
    for (size_t b = 0; b < bodies.size(); ++b) {
      double start = clock_elapsed_ms();
      bodies[b]();
      glFinish();
      t[b].push_back(clock_elapsed_ms() - start);
    }
  }
  std::vector<double> medians;
  for (std::vector<double>& times : t) {
    std::sort(times.begin(), times.end());
    medians.push_back(times[times.size() / 2]);
  }
  return medians;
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
  // The slot's two textures as OpenGL alone makes them: the picture flipped
  // into a staging copy and uploaded, and a twin with a generated mip chain.
  auto reference_upload = [&] {
    const size_t row = 256 * 4;
    std::vector<uint8_t> staging(row * 256);
    for (int y = 0; y < 256; ++y) std::memcpy(staging.data() + (255 - y) * row, decoded.pixels + y * row, row);
    GLuint textures[2] = {0, 0};
    glGenTextures(2, textures);
    glBindTexture(GL_TEXTURE_2D, textures[0]);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, 256, 256, 0, GL_RGBA, GL_UNSIGNED_BYTE, staging.data());
    glBindTexture(GL_TEXTURE_2D, textures[1]);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR_MIPMAP_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_GENERATE_MIPMAP, GL_TRUE);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, 256, 256, 0, GL_RGBA, GL_UNSIGNED_BYTE, staging.data());
    glBindTexture(GL_TEXTURE_2D, 0);
    glDeleteTextures(2, textures);
  };
  const std::vector<double> loading = medians_in_turns(
      LOADS, {[&] { spr_load(name, 5); }, [&] { img_load_png(decoded, path.c_str(), -1); },
              [&] { device.set_sprite_from_image(5, decoded, -1, false); }, reference_upload});
  std::printf("256 x 256 PNG, ms (median of %d, taken in turns): spr_load %.3f = decoding %.3f + slot upload %.3f\n",
              LOADS, loading[0], loading[1], loading[2]);
  std::printf("the slot's texture and twin: slot upload %.3f, through OpenGL alone %.3f, ratio %.2f\n", loading[2],
              loading[3], loading[2] / loading[3]);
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
  std::printf("%d sprites of %d x %d a frame, ms per frame (median of %d frames each, taken in turns):\n", SPRITES, SIZE, SIZE, FRAMES);
  for (int round = 0; round < ROUNDS; ++round) {
    const std::vector<double> frame = medians_in_turns(FRAMES, {sprites, reference});
    std::printf("  round %d: spr_draw %.3f   one vertex array %.3f   ratio %.2f\n", round + 1, frame[0], frame[1],
                frame[0] / frame[1]);
  }
  g_device = nullptr;
  return 0;
}
