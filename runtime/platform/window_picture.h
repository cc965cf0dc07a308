// A window's picture drawn at a size of its own and shown scaled into the
// window with its shape kept, black bars beside it where the shapes differ:
// how a full screen at the desktop's own mode shows a program whose screen
// size is another. The picture is a framebuffer object with colour, depth and
// stencil, bound in place of the window's own buffers while it exists; the
// drawing above the layer sees a window of the picture's size.
// Used by window_sdl.cpp only. Main thread, the window's OpenGL
// context current.
#pragma once

#include <cstdint>

struct WindowPicture {
  int width = 0, height = 0;  // 0 while the window shows its own buffers
  uint32_t framebuffer = 0, colour = 0, depth_stencil = 0;
};

// Where the picture lands in a window of that size, top-left origin.
struct PictureFit {
  int x, y, width, height;
};
PictureFit picture_fit(const WindowPicture& picture, int window_width, int window_height);

// Makes the picture and binds it for drawing. False (nothing made) when the
// context lacks framebuffer objects, packed depth and stencil or textures of
// any size, or cannot make one of that size.
bool picture_create(WindowPicture& picture, int width, int height);
// Binds the window's own buffers again and frees the picture.
void picture_destroy(WindowPicture& picture);
// Puts the picture into the window's back or front buffer, scaled, with the
// bars cleared to black; the picture stays bound for drawing.
void picture_show(const WindowPicture& picture, int window_width, int window_height, bool front);
// Binds the picture for drawing (after its context was made current again).
void picture_bind(const WindowPicture& picture);
// A point of the window in the picture's pixels and back (unchanged while the
// window shows its own buffers). Points on the bars lie outside the picture.
void window_to_picture(const WindowPicture& picture, int window_width, int window_height, int& x, int& y);
void picture_to_window(const WindowPicture& picture, int window_width, int window_height, int& x, int& y);
