// Texture backup: writing every occupied slot to the backup file and
// restoring the slots from it. Relies on the slot read-back and the upload of
// the texture slot table, and on the platform's private temporary folder,
// whose files are created only where nothing exists and opened without
// following links. A restore checks each record against the table and the
// bytes left before it touches the record's slot, and stops at the first one
// that does not fit: a slot is either made whole from its record or left as
// it was.
#include "gfx2d/texture_backup.h"

#include <bit>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "core/runtime_state.h"
#include "gfx2d/device.h"
#include "gfx2d/pixel_buffer.h"
#include "platform/temp_folder.h"
#include "services/log.h"

static_assert(std::endian::native == std::endian::little);

namespace {

// Widths and heights that a record may give.
constexpr int32_t MAX_RECORD_SIDE = 32767;
constexpr int64_t RECORD_HEADER_BYTES = 12;

// The name inside the temporary folder; the number is chosen once per process
// by whichever device asks first.
const std::string& leaf_name(const void* device) {
  static const std::string name = [device] {
    char text[48];
    std::snprintf(text, sizeof text, "tvntxs%" PRIxPTR ".bin",
                  static_cast<uintptr_t>(std::rand()) + reinterpret_cast<uintptr_t>(device));
    return std::string(text);
  }();
  return name;
}

bool write_all(std::FILE* file, const void* data, size_t n) { return std::fwrite(data, 1, n, file) == n; }

bool write_record(std::FILE* file, int32_t slot, const PixelBuffer& image) {
  const int32_t header[3] = {slot, image.width, image.height};
  return write_all(file, header, sizeof header) &&
         write_all(file, image.pixels, static_cast<size_t>(image.width) * image.height * 4);
}

}  // namespace

std::string OpenGLPrisms::backup_file_name() const {
  const std::string folder = plat_temp_folder();
  return folder.empty() ? "" : folder + leaf_name(this);
}

void OpenGLPrisms::delete_backup_file() const { plat_temp_remove(leaf_name(this).c_str()); }

bool OpenGLPrisms::backup_textures(int32_t mode) {
  const std::string& leaf = leaf_name(this);
  if (mode == 0) {
    log_error_append(("move textures from mem to temp file\n   \"" + backup_file_name() + "\"\n").c_str());
    delete_backup_file();
    std::FILE* file = plat_temp_create_new(leaf.c_str());
    if (!file) return false;
    PixelBuffer image;
    bool written = true;
    for (int32_t slot = 0; written && slot < TEXTURE_SLOT_COUNT; ++slot)
      if (texture_slots[slot].width >= 1) written = read_sprite_pixels(slot, image) && write_record(file, slot, image);
    written = std::fclose(file) == 0 && written;
    img_buffer_reset(image);
    if (!written) {
      delete_backup_file();
      log_error_append("   ...write failed\n");
      return false;
    }
    log_error_append("   ...done\n");
    return true;
  }

  log_error_append("restoring textures from temp file\n");
  std::FILE* file = plat_temp_fopen(leaf.c_str(), "rb");
  if (!file) return false;
  int64_t size = -1;
  if (std::fseek(file, 0, SEEK_END) == 0) size = std::ftell(file);
  bool intact = size >= 0 && std::fseek(file, 0, SEEK_SET) == 0;
  PixelBuffer image;
  for (int64_t position = 0, n = 0; intact && n < TEXTURE_SLOT_COUNT && position < size; ++n) {
    int32_t header[3];
    intact = size - position >= RECORD_HEADER_BYTES && std::fread(header, sizeof header, 1, file) == 1;
    if (!intact) break;
    position += RECORD_HEADER_BYTES;
    const int32_t slot = header[0], w = header[1], h = header[2];
    // The sides first: only sides in range make a pixel count that fits.
    intact = tex_slot_valid(slot) && w >= 0 && w <= MAX_RECORD_SIDE && h >= 0 && h <= MAX_RECORD_SIDE;
    if (!intact) break;
    const int64_t bytes = int64_t{w} * h * 4;
    intact = bytes <= size - position && img_buffer_size(image, w, h) &&
             std::fread(image.pixels, 1, static_cast<size_t>(bytes), file) == static_cast<size_t>(bytes);
    if (!intact) break;
    position += bytes;
    // An empty record leaves its slot free, as the upload of an empty image does.
    intact = set_sprite_from_image(slot, image, transparent_colour, false) || bytes == 0;
  }
  std::fclose(file);
  delete_backup_file();
  img_buffer_reset(image);
  log_error_append(intact ? "   ...done\n" : "   ...stopped at a damaged record\n");
  return intact;
}

int32_t rt_textures_to_temp(int32_t flag) { return g_device && g_device->backup_textures(flag != 0) ? 1 : 0; }
