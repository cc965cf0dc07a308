// What the image decoders and writers share of libpng and libjpeg: error
// handlers that jump back to the setjmp of the call at hand and print nothing.
// For JPEG, a decoder warning that pixel data is missing or undecodable (a
// damaged entropy segment, a lost restart marker, a broken progression) counts
// as an error; other warnings are ignored, as libpng's are.
#pragma once

#include <png.h>

#include <csetjmp>
#include <cstdio>

#include <jpeglib.h>

[[noreturn]] void img_png_error_cb(png_structp png, png_const_charp message);
void img_png_warning_cb(png_structp png, png_const_charp message);

struct JpegErrors {
  jpeg_error_mgr mgr;
  std::jmp_buf jump;
};

// Fills in the manager; the caller sets the jump before using the library.
jpeg_error_mgr* img_jpeg_errors(JpegErrors& errors);
