// Cel shading: the intensity ramp that shapes the bands, its command, and the
// per-mesh cel-shading texture, one row per palette entry (rows counted up to a
// power of two), one column per step along the ramp. A mesh with an empty
// palette gets one grey row. Main thread, GL context current.
#include <GL/gl.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "core/runtime_state.h"
#include "engine3d/engine.h"

GrowVector<uint8_t> g_toon_ramp;

namespace {

constexpr uint8_t DEFAULT_RAMP[16] = {100, 160, 160, 160, 160, 160, 160, 207,
                                      255, 255, 255, 255, 255, 255, 255, 255};
constexpr int32_t MOST_ROWS = 32766;

void ramp_assign(const uint8_t* bytes, int32_t n) {
  g_toon_ramp.size = 0;
  mesh_reserve(g_toon_ramp, n);
  std::memcpy(g_toon_ramp.data, bytes, static_cast<size_t>(n));
  g_toon_ramp.size = n;
}

}  // namespace

void Prisms3D::set_toon_ramp(const uint8_t* bytes, int32_t n) {
  static constexpr uint8_t ONE_BAND = 255;
  if (n <= 0) ramp_assign(&ONE_BAND, 1);
  else ramp_assign(bytes, n);
  for (int32_t s = 0; s < object_slots.size; ++s) {
    ObjectSlot& slot = object_slots.data[s];
    for (int32_t m = 0; m < slot.meshes.size; ++m) {
      MeshObjectX& mesh = slot.meshes.data[m];
      if (mesh.toon_texture == 0) continue;
      glDeleteTextures(1, &mesh.toon_texture);
      mesh.toon_texture = 0;
    }
  }
}

void MeshObjectX::build_toon_texture(bool bgra) {
  if (toon_texture != 0) return;
  int32_t rows = 1;
  while (rows < palette.size) {
    if (rows * 2 > MOST_ROWS) {
      rows = palette.size;
      break;
    }
    rows *= 2;
  }
  toon_row_step = 1.0f / static_cast<float>(rows);

  glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
  glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
  glPixelStorei(GL_UNPACK_SKIP_ROWS, 0);
  glPixelStorei(GL_UNPACK_SKIP_PIXELS, 0);
  glGenTextures(1, &toon_texture);
  glBindTexture(GL_TEXTURE_2D, toon_texture);
  glTexParameterf(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
  glTexParameterf(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_REPEAT);
  glTexParameterf(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
  glTexParameterf(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);

  if (g_toon_ramp.size == 0) ramp_assign(DEFAULT_RAMP, 16);
  const int32_t n = g_toon_ramp.size;
  int32_t columns = 64;
  while (columns < 4 * n && columns < 512) columns *= 2;

  std::vector<uint8_t> texels(static_cast<size_t>(rows) * columns * 4);
  uint8_t* t = texels.data();
  for (int32_t row = 0; row < rows; ++row) {
    // Without a palette the row is grey, as for a marker colour.
    uint32_t entry = COLOUR_WORD_NONE;
    if (palette.size > 0) entry = palette.data[row < palette.size ? row : 0];
    for (int32_t j = 0; j < columns; ++j, t += 4) {
      const uint32_t m = g_toon_ramp.data[static_cast<int64_t>(j) * n / columns];
      if (entry < COLOUR_WORD_NONE) {
        t[0] = static_cast<uint8_t>((entry & 0xFF) * m / 255);
        t[1] = static_cast<uint8_t>(((entry >> 8) & 0xFF) * m / 255);
        t[2] = static_cast<uint8_t>(((entry >> 16) & 0xFF) * m / 255);
      } else {
        t[0] = t[1] = t[2] = static_cast<uint8_t>(m);
      }
      t[3] = 255;
    }
  }
  glTexImage2D(GL_TEXTURE_2D, 0, bgra ? GL_RGBA8 : GL_RGBA, columns, rows, 0, GL_RGBA, GL_UNSIGNED_BYTE, texels.data());
}

void e3d_cmd_set_toon_ramp(RtArray& values) {
  const int32_t n = values.dim0;
  RtArray bytes = {};
  arr_dim_byte(bytes, n, 0, 0, 0);
  for (int32_t i = 0; i < n; ++i) {
    const double scaled = std::trunc(arr_at1<double>(values, i) * 255.0);
    // The low 8 bits of the whole number; none beyond 64 bits gives 0.
    const int64_t whole = std::fabs(scaled) < 9.2e18 ? static_cast<int64_t>(scaled) : 0;
    arr_at1<uint8_t>(bytes, i) = static_cast<uint8_t>(whole & 0xFF);
  }
  // Read even when empty: an empty array ends the program with the bounds error.
  const uint8_t* first = &arr_at1<uint8_t>(bytes, 0);
  if (g_prisms3d) g_prisms3d->set_toon_ramp(first, n);
  arr_release(bytes);
}
