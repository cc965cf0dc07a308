// Image decoding speed: img_load_png and img_load_jpeg (file to PixelBuffer)
// against libpng and libjpeg-turbo called directly on the same files into the
// same RGBA layout (libpng's own transforms and stdio reads; libjpeg-turbo's
// memory source and RGBA output straight into the rows). The files, 1024 x 768
// pictures of smooth colour and some grain, are written to a temporary folder
// first. Ours and the reference alternate within each round and the best time
// of each is kept, so both see the same state of a shared machine; the ratio
// is ours / reference. A plain timed program; it takes no arguments.
#include <png.h>
#include <unistd.h>

#include <chrono>
#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include <jpeglib.h>

#include "gfx2d/image_files.h"

namespace {

// Generates five picture files, decodes each one through the img_load functions and through the
// image library directly, and compares both the times and the pixels. picture supplies the samples
// that write_png and write_jpeg encode, and libpng_rgba and libjpeg_rgba are the reference
// decoders. main alternates the two sides through ms_of, which also gathers their success into one
// flag. The files must all exist before the first decode, and they are deleted before their
// folder. The exit code is 0 only if each decode succeeded and the pixels matched.
constexpr int kWidth = 1024, kHeight = 768;

using Bytes = std::vector<uint8_t>;

// Smooth colour with grain, as photographs and painted textures have.
Bytes picture(int channels) {
  Bytes out(size_t(kWidth) * kHeight * channels);
  // The fixed seed gives the same picture on each call with the same channel count.
  uint32_t seed = 1;
  for (int y = 0; y < kHeight; ++y) {
    for (int x = 0; x < kWidth; ++x) {
      for (int c = 0; c < channels; ++c) {
        // Unsigned arithmetic makes the overflow a defined wrap. The grain comes from bits 16 and
        // up, because the low bits of such a generator repeat after short periods.
        seed = seed * 1103515245u + 12345u;
        // The gradient stays below 220 and the grain below 24, so v is at most 242 and fits a
        // byte. For x = 100, y = 40, c = 0 the gradient is 20 + 30 = 50.
        int v = (x * (c + 1) / 5 + y * (3 - c) / 4) % 220 + static_cast<int>((seed >> 16) % 24);
        // Alpha is squeezed into 128..249, so no pixel is fully transparent or fully opaque.
        out[(size_t(y) * kWidth + x) * channels + c] = static_cast<uint8_t>(c == 3 ? 128 + v / 2 : v);
      }
    }
  }
  return out;
}

// colour_type and channels must agree: libpng derives the row length from the type, while the row
// pointers here step by channels, 1024 * 3 = 3072 bytes for RGB.
bool write_png(const std::string& path, int colour_type, int channels) {
  FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) return false;
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  Bytes samples = picture(channels);
  std::vector<png_bytep> rows(kHeight);
  for (int y = 0; y < kHeight; ++y) rows[y] = samples.data() + size_t(y) * kWidth * channels;
  // libpng reports errors by jumping back to this point. The vectors are built before it, so the
  // jump does not leave their scope or skip their construction.
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    std::fclose(f);
    return false;
  }
  png_init_io(png, f);
  png_set_IHDR(png, info, kWidth, kHeight, 8, colour_type, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
               PNG_FILTER_TYPE_DEFAULT);
  png_write_info(png, info);
  png_write_image(png, rows.data());
  png_write_end(png, info);
  png_destroy_write_struct(&png, &info);
  // Buffered data may reach the disk only at the close, so its result decides whether the file was
  // written.
  return std::fclose(f) == 0;
}

// The standard error manager ends the process on an encoder error, so a false result comes only
// from opening or closing the file.
bool write_jpeg(const std::string& path, J_COLOR_SPACE space, int channels) {
  FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) return false;
  jpeg_compress_struct cinfo{};
  jpeg_error_mgr err;
  cinfo.err = jpeg_std_error(&err);
  jpeg_create_compress(&cinfo);
  jpeg_stdio_dest(&cinfo, f);
  cinfo.image_width = kWidth;
  cinfo.image_height = kHeight;
  cinfo.input_components = channels;
  cinfo.in_color_space = space;
  // The defaults depend on the input colour space, so that is set first; the quality follows,
  // because the defaults would overwrite it.
  jpeg_set_defaults(&cinfo);
  jpeg_set_quality(&cinfo, 85, TRUE);
  jpeg_start_compress(&cinfo, TRUE);
  Bytes samples = picture(channels);
  // The library advances next_scanline itself as it accepts each row, so the loop ends after row
  // 767.
  while (cinfo.next_scanline < cinfo.image_height) {
    JSAMPROW row = samples.data() + size_t(cinfo.next_scanline) * kWidth * channels;
    jpeg_write_scanlines(&cinfo, &row, 1);
  }
  jpeg_finish_compress(&cinfo);
  jpeg_destroy_compress(&cinfo);
  return std::fclose(f) == 0;
}

// libpng directly: stdio reads, every expansion to 8-bit RGBA done by libpng.
bool libpng_rgba(const std::string& path, Bytes& out) {
  FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) return false;
  png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  // A read error in libpng returns here with a non-zero value, and the caller sees a failed
  // decode.
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_read_struct(&png, &info, nullptr);
    std::fclose(f);
    return false;
  }
  png_init_io(png, f);
  png_read_info(png, info);
  // Palettes, low-depth grey and transparency entries become full 8-bit samples; the next steps
  // reduce 16-bit samples to 8, turn grey into RGB and add an opaque alpha where the file has
  // none.
  png_set_expand(png);
  png_set_strip_16(png);
  png_set_gray_to_rgb(png);
  png_set_add_alpha(png, 0xFF, PNG_FILLER_AFTER);
  png_set_interlace_handling(png);
  // Has to follow the transform requests: it applies them to the row layout, giving the four bytes
  // per pixel that the buffer is sized for.
  png_read_update_info(png, info);
  const uint32_t w = png_get_image_width(png, info), h = png_get_image_height(png, info);
  out.resize(size_t(w) * h * 4);
  std::vector<png_bytep> rows(h);
  // The rows lie end to end without padding, 4096 bytes each at this width, so the result can be
  // compared as one block.
  for (uint32_t y = 0; y < h; ++y) rows[y] = out.data() + size_t(y) * w * 4;
  png_read_image(png, rows.data());
  png_read_end(png, nullptr);
  png_destroy_read_struct(&png, &info, nullptr);
  std::fclose(f);
  return true;
}

// libjpeg-turbo directly: the file read into memory, decoded to RGBA rows.
bool libjpeg_rgba(const std::string& path, Bytes& out) {
  FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) return false;
  std::fseek(f, 0, SEEK_END);
  // The position at the end of the file gives its size. Reading the file is part of the timed
  // work, as it is on the libpng side.
  Bytes file(static_cast<size_t>(std::ftell(f)));
  std::fseek(f, 0, SEEK_SET);
  const bool read = std::fread(file.data(), 1, file.size(), f) == file.size();
  std::fclose(f);
  if (!read) return false;
  jpeg_decompress_struct cinfo{};
  jpeg_error_mgr err;
  cinfo.err = jpeg_std_error(&err);
  jpeg_create_decompress(&cinfo);
  jpeg_mem_src(&cinfo, file.data(), file.size());
  jpeg_read_header(&cinfo, TRUE);
  // Set between reading the header, which picks a default output space, and starting the decoder,
  // which fixes it. This libjpeg-turbo extension fills alpha with 255.
  cinfo.out_color_space = JCS_EXT_RGBA;
  jpeg_start_decompress(&cinfo);
  const size_t stride = size_t(cinfo.output_width) * 4;
  out.resize(stride * cinfo.output_height);
  std::vector<JSAMPROW> rows(cinfo.output_height);
  for (size_t y = 0; y < rows.size(); ++y) rows[y] = out.data() + y * stride;
  while (cinfo.output_scanline < cinfo.output_height) {
    // A call may deliver fewer rows than asked for, so each one continues at output_scanline.
    jpeg_read_scanlines(&cinfo, rows.data() + cinfo.output_scanline, cinfo.output_height - cinfo.output_scanline);
  }
  jpeg_finish_decompress(&cinfo);
  jpeg_destroy_decompress(&cinfo);
  return true;
}

double ms_of(const std::function<bool()>& work, bool& ok) {
  auto start = std::chrono::steady_clock::now();
  // work() stands first so that it still runs after an earlier failure; once ok is false it stays
  // false.
  ok = work() && ok;
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

struct Case {
  const char* what;
  const char* reference;
  std::string path;
  bool png;
};

}  // namespace

int main() {
  char folder[] = "/tmp/torvane-image-bench-XXXXXX";
  // mkdtemp replaces the X characters in place, so the name needs a writable array and is copied
  // into dir only afterwards.
  if (!mkdtemp(folder)) return 1;
  const std::string dir = folder;
  std::vector<Case> cases = {
      {"png rgb", "libpng", dir + "/rgb.png", true},
      {"png rgba", "libpng", dir + "/rgba.png", true},
      {"png grey", "libpng", dir + "/grey.png", true},
      {"jpeg colour 4:2:0", "libjpeg-turbo", dir + "/colour.jpg", false},
      {"jpeg grey", "libjpeg-turbo", dir + "/grey.jpg", false},
  };
  // The writers address the cases by position, so their order must match the table above. The
  // first failure stops the rest.
  const bool written = write_png(cases[0].path, PNG_COLOR_TYPE_RGB, 3) &&
                       write_png(cases[1].path, PNG_COLOR_TYPE_RGB_ALPHA, 4) &&
                       write_png(cases[2].path, PNG_COLOR_TYPE_GRAY, 1) &&
                       write_jpeg(cases[3].path, JCS_RGB, 3) && write_jpeg(cases[4].path, JCS_GRAYSCALE, 1);
  if (!written) {
    std::fprintf(stderr, "could not write the bench files in %s\n", folder);
    return 1;
  }

  std::printf("Decoding %d x %d files to RGBA (best of the rounds; ratio = ours / reference)\n", kWidth, kHeight);
  bool ok = true;
  for (const Case& c : cases) {
    PixelBuffer image;
    Bytes direct;
    auto ours = [&] { return c.png ? img_load_png(image, c.path.c_str(), -1) : img_load_jpeg(image, c.path.c_str()); };
    auto reference = [&] { return c.png ? libpng_rgba(c.path, direct) : libjpeg_rgba(c.path, direct); };
    double best_ours = 1e300, best_reference = 1e300;
    const int rounds = c.png ? 15 : 40;
    for (int r = 0; r < rounds; ++r) {
      // Alternate which one goes first, so neither always finds the caches warm.
      if (r % 2) best_reference = std::min(best_reference, ms_of(reference, ok));
      best_ours = std::min(best_ours, ms_of(ours, ok));
      if (r % 2 == 0) best_reference = std::min(best_reference, ms_of(reference, ok));
    }
    // Compares the last decode of each side byte for byte, JPEG included. The size is tested
    // first, so that the comparison does not run past our pixels.
    if (direct.size() != size_t(image.width) * image.height * 4 ||
        !std::equal(direct.begin(), direct.end(), image.pixels)) {
      std::fprintf(stderr, "%s: our pixels differ from the reference's\n", c.what);
      ok = false;
    }
    std::printf("%-20s ours %8.2f ms  %-14s %8.2f ms  ratio %5.2f\n", c.what, best_ours, c.reference, best_reference,
                best_ours / best_reference);
    img_buffer_reset(image);
  }
  // rmdir removes only an empty folder, so the files go first.
  for (const Case& c : cases) std::remove(c.path.c_str());
  rmdir(folder);
  if (!ok) std::fprintf(stderr, "some decode failed\n");
  return ok ? 0 : 1;
}
