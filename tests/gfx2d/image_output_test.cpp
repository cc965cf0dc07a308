// Image file output: the extension rule, the BMP writer's bytes and colour-key
// rule, PNG and BMP files read back by PIL, JPEG files equal to what cjpeg
// writes at quality 80 from the same pixels and decoded alike by PIL and djpeg,
// and saves that must fail: "mem://" names, names that cannot be created and
// write errors (a file-size limit cuts the writes short).
#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <set>

#include "file_size_limit.h"
#include "gfx2d/image_files.h"
#include "image_fixtures.h"
#include "services/scratch_folder.h"

namespace {

using namespace image_test;

using ImageOutput = ScratchFolder;

// w x h pixels: a smooth gradient, alpha 255 except where given.
void gradient(Image& image, int w, int h) {
  ASSERT_TRUE(img_buffer_size(image.b, w, h));
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      uint8_t* p = image.b.pixels + (y * w + x) * 4;
      p[0] = static_cast<uint8_t>(x * 255 / w);
      p[1] = static_cast<uint8_t>(y * 255 / h);
      p[2] = static_cast<uint8_t>((x + y) * 4);
      p[3] = 255;
    }
  }
}

TEST_F(ImageOutput, ExtensionChoosesTheFormat) {
  const Bytes png = {0x89, 'P', 'N', 'G'}, jpeg = {0xFF, 0xD8, 0xFF}, bmp = {'B', 'M'};
  struct Case {
    const char* name;
    const Bytes& magic;
  };
  for (const Case& c : {Case{"a.PNG", png}, Case{"a.Png", png}, Case{"a.png", png}, Case{"a.jpg", jpeg},
                        Case{"a.JpG", jpeg}, Case{"a.jpeg", bmp}, Case{"a.bmp", bmp}, Case{"a.gif", bmp},
                        Case{"apng", bmp}, Case{".png", bmp}, Case{"x.pn", bmp}}) {
    Image image;
    gradient(image, 3, 2);
    ASSERT_TRUE(img_save_image(c.name, image.b)) << c.name;
    Bytes file = image_test::read_file(c.name);
    ASSERT_GE(file.size(), c.magic.size()) << c.name;
    EXPECT_TRUE(std::equal(c.magic.begin(), c.magic.end(), file.begin())) << c.name << " has the wrong format";
  }
}

TEST_F(ImageOutput, BmpBytes) {
  Image one;
  ASSERT_TRUE(img_buffer_size(one.b, 1, 1));
  one.b.pixels[0] = 10, one.b.pixels[1] = 20, one.b.pixels[2] = 30, one.b.pixels[3] = 255;
  ASSERT_TRUE(img_save_image("one.bmp", one.b));
  const Bytes want = {'B', 'M', 58, 0, 0, 0, 0, 0, 0, 0, 54, 0, 0, 0, 40, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 1, 0,
                      24, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x10, 0x27, 0, 0, 0x10, 0x27, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
                      30, 20, 10, 0};
  EXPECT_EQ(image_test::read_file("one.bmp"), want);

  // Two pixels wide, two rows: rows of 8 bytes (6 and 2 zero bytes), bottom row first.
  Image two;
  ASSERT_TRUE(img_buffer_size(two.b, 2, 2));
  const uint8_t pixels[16] = {1, 2, 3, 255, 4, 5, 6, 254, 7, 8, 9, 255, 10, 11, 12, 0};
  std::memcpy(two.b.pixels, pixels, 16);
  ASSERT_TRUE(img_save_image("two.bmp", two.b));
  Bytes file = image_test::read_file("two.bmp");
  ASSERT_EQ(file.size(), 54u + 16);
  const Bytes rows = {9, 8, 7, 128, 0, 255, 0, 0, 3, 2, 1, 128, 0, 255, 0, 0};
  EXPECT_EQ(Bytes(file.begin() + 54, file.end()), rows);
}

// PIL reads the BMP and the PNG back: PNG keeps every byte, BMP gives every
// pixel that is not fully opaque as R 255, G 0, B 128.
TEST_F(ImageOutput, BmpAndPngReadBackInPil) {
  Image image;
  gradient(image, 7, 5);
  for (int i : {0, 3, 12, 34}) image.b.pixels[i * 4 + 3] = static_cast<uint8_t>(i * 7);  // 0, 21, 84, 238
  image.b.pixels[8 * 4 + 3] = 254;
  const Bytes source = image.pixels();
  ASSERT_TRUE(img_save_image("picture.bmp", image.b));
  ASSERT_TRUE(img_save_image("picture.png", image.b));
  EXPECT_EQ(image.pixels(), source) << "BMP and PNG saves leave the buffer as it was";
  auto decoded = pil_decode({path("picture.bmp"), path("picture.png")});
  ASSERT_EQ(decoded.size(), 2u);

  Bytes bmp_want = source;
  for (size_t i = 0; i < bmp_want.size(); i += 4) {
    if (bmp_want[i + 3] != 255) bmp_want[i] = 255, bmp_want[i + 1] = 0, bmp_want[i + 2] = 128;
    bmp_want[i + 3] = 255;
  }
  EXPECT_EQ(decoded[path("picture.bmp")].rgba, bmp_want);
  EXPECT_EQ(decoded[path("picture.png")].rgba, source);
  EXPECT_EQ(decoded[path("picture.png")].width, 7);

  // IHDR: 8 bits, colour type 6 (RGBA), not interlaced.
  Bytes png = image_test::read_file("picture.png");
  ASSERT_GE(png.size(), 29u);
  EXPECT_EQ(png[24], 8);
  EXPECT_EQ(png[25], 6);
  EXPECT_EQ(png[28], 0);
}

Bytes ppm_pixels(const std::string& name, int& w, int& h) {
  Bytes file = read_file(name);
  int maxval = 0, used = 0;
  if (std::sscanf(reinterpret_cast<const char*>(file.data()), "P6 %d %d %d%n", &w, &h, &maxval, &used) != 3) return {};
  return Bytes(file.begin() + used + 1, file.end());
}

// The same pixels through cjpeg -quality 80 give the same file, byte for byte;
// PIL and djpeg decode it alike, close to the source.
TEST_F(ImageOutput, JpegIsQuality80AndDecodesAlike) {
  const int w = 37, h = 21;
  Image image;
  gradient(image, w, h);
  image.b.pixels[3] = 0;  // alpha plays no part
  const Bytes source = image.pixels();
  ASSERT_TRUE(img_save_image("photo.jpg", image.b));
  for (size_t i = 0; i < source.size(); i += 4) {
    ASSERT_TRUE(image.b.pixels[i] == source[i + 2] && image.b.pixels[i + 2] == source[i] &&
                image.b.pixels[i + 1] == source[i + 1] && image.b.pixels[i + 3] == source[i + 3])
        << "after a JPEG save the buffer holds B, G, R; pixel " << i / 4 << " does not";
  }

  Bytes rgb;
  for (size_t i = 0; i < source.size(); i += 4) rgb.insert(rgb.end(), source.begin() + i, source.begin() + i + 3);
  std::string header = "P6\n" + std::to_string(w) + " " + std::to_string(h) + "\n255\n";
  Bytes ppm(header.begin(), header.end());
  ppm.insert(ppm.end(), rgb.begin(), rgb.end());
  std::ofstream("source.ppm", std::ios::binary).write(reinterpret_cast<const char*>(ppm.data()), std::streamsize(ppm.size()));
  ASSERT_EQ(std::system("cjpeg -quality 80 -outfile reference.jpg source.ppm"), 0);
  EXPECT_EQ(image_test::read_file("photo.jpg"), image_test::read_file("reference.jpg")) << "not what cjpeg -quality 80 writes";

  ASSERT_EQ(std::system("djpeg -outfile djpeg.ppm photo.jpg"), 0);
  int dw = 0, dh = 0;
  Bytes by_djpeg = ppm_pixels("djpeg.ppm", dw, dh);
  auto decoded = pil_decode({path("photo.jpg")});
  ASSERT_EQ(decoded.size(), 1u);
  Bytes by_pil;
  const Bytes& pil = decoded.begin()->second.rgba;
  for (size_t i = 0; i < pil.size(); i += 4) by_pil.insert(by_pil.end(), pil.begin() + i, pil.begin() + i + 3);
  ASSERT_EQ(dw, w);
  ASSERT_EQ(dh, h);
  EXPECT_EQ(by_pil, by_djpeg);
  double error = 0;
  for (size_t i = 0; i < rgb.size(); ++i) error += std::abs(int(by_djpeg[i]) - int(rgb[i]));
  EXPECT_LT(error / rgb.size(), 3.0) << "mean difference from the source";
}

TEST_F(ImageOutput, SavesThatCannotWriteFail) {
  Image image;
  gradient(image, 4, 4);
  Bytes bytes(16, 0);
  MemBlock block(bytes);
  for (const std::string& name : {block.name, std::string("no/such/folder/x")}) {
    for (const char* ext : {".bmp", ".png", ".jpg"}) {
      EXPECT_FALSE(img_save_image((name + ext).c_str(), image.b)) << name + ext;
    }
  }
  EXPECT_FALSE(img_save_image("", image.b));
  EXPECT_FALSE(img_png_save(block.name.c_str(), image.b.pixels, 4, 4));
  EXPECT_FALSE(img_jpeg_save(block.name.c_str(), image.b.pixels, 4, 4));
  EXPECT_FALSE(img_png_save("zero.png", image.b.pixels, 0, 4)) << "libpng refuses a zero width";
}

// A file-size limit of 200 bytes: every writer meets a failing write.
TEST_F(ImageOutput, WriteErrorsFailTheSave) {
  Image image;
  ASSERT_TRUE(img_buffer_size(image.b, 64, 64));
  Bytes grain = noise(64 * 64 * 4, 5);
  std::memcpy(image.b.pixels, grain.data(), grain.size());
  bool saved[3];
  PlatPlaced placed;
  {
    FileSizeLimit limit(200);
    ASSERT_TRUE(limit.set());
    saved[0] = img_save_image("big.bmp", image.b);
    saved[1] = img_save_image("big.png", image.b);
    saved[2] = img_save_image("big.jpg", image.b);
    placed = img_save_new_image("new.png", image.b);
  }
  EXPECT_FALSE(saved[0]) << "BMP";
  EXPECT_FALSE(saved[1]) << "PNG";
  EXPECT_FALSE(saved[2]) << "JPEG";
  EXPECT_EQ(placed, PlatPlaced::FAILED) << "the save under a new name";
  EXPECT_TRUE(std::filesystem::is_empty(".")) << "a failed save left a file";
}

// A save under a new name puts the same bytes there while nothing is there;
// where something is, it is kept and nothing is left beside it.
TEST_F(ImageOutput, SaveUnderANewNameNeverReplaces) {
  Image image;
  gradient(image, 5, 3);
  ASSERT_TRUE(img_save_image("replacing.png", image.b));
  EXPECT_EQ(img_save_new_image("new.png", image.b), PlatPlaced::PLACED);
  EXPECT_EQ(read_file("new.png"), read_file("replacing.png"));
  write_file("taken.png", "kept");
  EXPECT_EQ(img_save_new_image("taken.png", image.b), PlatPlaced::NAME_TAKEN);
  EXPECT_EQ(read_file("taken.png"), "kept");
  MemBlock block(Bytes(16, 0));
  EXPECT_EQ(img_save_new_image((block.name + ".png").c_str(), image.b), PlatPlaced::FAILED);
  std::set<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(".")) names.insert(e.path().filename().string());
  EXPECT_EQ(names, (std::set<std::string>{"new.png", "replacing.png", "taken.png"}));
}

TEST_F(ImageOutput, SaveReplacesWhatIsThere) {
  write_file("old.bmp", std::string(5000, 'x'));
  Image image;
  gradient(image, 1, 1);
  ASSERT_TRUE(img_save_image("old.bmp", image.b));
  EXPECT_EQ(image_test::read_file("old.bmp").size(), 58u);
}

}  // namespace
