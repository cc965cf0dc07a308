// A GL texture's level 0 read back as RGBA rows, for the engine's window tests.
#pragma once

#include <GL/gl.h>

#include <cstddef>
#include <cstdint>
#include <vector>

struct Texture {
  int width = 0, height = 0;
  std::vector<uint8_t> texels;  // RGBA rows, row 0 (the bottom) first
  const uint8_t* at(int row, int column) const { return &texels[(static_cast<size_t>(row) * width + column) * 4]; }
  bool operator==(const Texture&) const = default;
};

inline Texture read_texture(GLuint name) {
  Texture t;
  glBindTexture(GL_TEXTURE_2D, name);
  glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_WIDTH, &t.width);
  glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_HEIGHT, &t.height);
  t.texels.resize(static_cast<size_t>(t.width) * t.height * 4);
  glPixelStorei(GL_PACK_ALIGNMENT, 1);
  if (!t.texels.empty()) glGetTexImage(GL_TEXTURE_2D, 0, GL_RGBA, GL_UNSIGNED_BYTE, t.texels.data());
  return t;
}
