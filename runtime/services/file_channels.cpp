// The numbered file channel commands over g_file_channels. Relies on the
// FileChannel record, the archive lookup for reading opens, the runtime error
// word and program end. Short reads on blocks succeed with the missing high
// bytes zero; short disk reads and writes are fatal, as every failed transfer.
#include "services/file_channels.h"

#include <cstring>

#include "core/rt_error.h"
#include "services/pack_archive.h"

// Turns a channel number into a record of this table and hands the work to the chan_reader and
// chan_writer functions, so what an open channel holds lasts between commands here. A channel is
// opened, then read, written or moved, then closed; opening it again closes what it held. Numbers
// pass through fixed byte orders, so files do not depend on the host's. A bad number or a failed
// transfer ends the program, while opening and the end test only set the error word.
FileChannel g_file_channels[CHAN_COUNT];

namespace {

// A channel number above 7 raises code 7, the code the runtime uses for it.
constexpr int32_t ERR_BAD_CHANNEL = ERR_OUT_OF_MEMORY;

// The cast makes negative numbers huge, so one comparison checks both ends: -1 becomes 4294967295
// and fails, 7 passes, 8 fails.
bool valid(int32_t channel) { return static_cast<uint32_t>(channel) < CHAN_COUNT; }

// The channel's record; a bad number ends the program (should program end
// return, as it does while it is already under way, the caller gets null).
FileChannel* channel_or_end(int32_t channel) {
  if (valid(channel)) return &g_file_channels[channel];
  rt_raise_fatal(ERR_BAD_CHANNEL);
  return nullptr;
}

void write_or_end(int32_t channel, const void* bytes, uint32_t n) {
  FileChannel* ch = channel_or_end(channel);
  if (ch && !chan_writer_write(*ch, bytes, n)) rt_raise_fatal(ERR_NO_SUCH_FILE);
}

void write_le(int32_t channel, uint32_t value, uint32_t width) {
  uint8_t bytes[4];
  // Lowest byte first, and what lies above width is dropped: 0x1234 at width 2 gives 34 12, and
  // 65537 is stored as 1. Width must not exceed the four bytes of the array.
  for (uint32_t i = 0; i < width; ++i) bytes[i] = static_cast<uint8_t>(value >> (8 * i));
  write_or_end(channel, bytes, width);
}

// Reads width bytes into a zeroed value; a block near its end leaves high bytes 0.
uint64_t read_le(int32_t channel, uint32_t width) {
  FileChannel* ch = channel_or_end(channel);
  // The zeros matter when a block ends early: bytes 01 02 read at width 4 give 513. They also make
  // the answer 0 when there is no record.
  uint8_t bytes[8] = {};
  if (ch && !chan_reader_read(*ch, bytes, width)) rt_raise_fatal(ERR_NO_SUCH_FILE);
  uint64_t value = 0;
  // Widened before the shift, because shifting a 32-bit int by 32 or more is undefined.
  for (uint32_t i = 0; i < width; ++i) value |= static_cast<uint64_t>(bytes[i]) << (8 * i);
  return value;
}

}  // namespace

int32_t chan_find_free() {
  for (uint32_t i = 0; i < CHAN_COUNT; ++i) {
    // Both fields must be empty, since a channel reading a memory block has no disk handle. The
    // number is not reserved: two calls with no open between them give the same one.
    if (!g_file_channels[i].handle && !g_file_channels[i].block) return static_cast<int32_t>(i);
  }
  return -1;
}

int32_t chan_open(int32_t channel, const RtString& name, int32_t mode) {
  rt_clear_last_error();
  if (!valid(channel)) {
    rt_raise_error(ERR_BAD_CHANNEL);
    return 0;
  }
  FileChannel& ch = g_file_channels[channel];
  // Comes before any lookup, so a failed open still leaves the channel's earlier file closed.
  chan_reader_close(ch);
  if (mode <= 0) {
    bool opened = mode == 0 ? chan_writer_create(ch, name.buf) : chan_writer_append(ch, name.buf);
    if (!opened) rt_raise_error(ERR_NO_SUCH_FILE);
    return opened ? 1 : 0;
  }
  // The lookup writes its result into the string it is given, so it gets a copy that is released
  // on both outcomes.
  RtString resolved;
  str_copy(resolved, name);
  int32_t result = 0;
  if (!pak_resolve_media_path(resolved)) {
    rt_raise_error(ERR_NO_SUCH_FILE);
  } else {
    result = chan_reader_open(ch, resolved.buf) ? 1 : 0;
  }
  str_release(resolved);
  return result;
}

void chan_close(int32_t channel) {
  rt_clear_last_error();
  if (FileChannel* ch = channel_or_end(channel)) chan_reader_close(*ch);
}

void chan_close_all() {
  for (FileChannel& ch : g_file_channels) chan_reader_close(ch);
}

void chan_seek(int32_t channel, int64_t offset, int32_t mode) {
  FileChannel* ch = channel_or_end(channel);
  if (!ch) return;
  // With size 100 and position 40, mode -1 and offset -10 lead to 90, mode 1 and offset 5 to 45,
  // mode 0 and offset 5 to 5.
  int64_t base = mode < 0 ? ch->size : mode > 0 ? ch->position : 0;
  chan_reader_seek(*ch, base + offset);
}

int64_t chan_tell(int32_t channel) {
  FileChannel* ch = channel_or_end(channel);
  return ch ? ch->position : 0;
}

int32_t chan_at_end(int32_t channel) {
  if (!valid(channel)) {
    rt_raise_error(ERR_BAD_CHANNEL);
    // Errors answer "at end" so that a loop reading until the end stops.
    return 1;
  }
  const FileChannel& ch = g_file_channels[channel];
  if (!ch.handle && !ch.block) {
    rt_raise_error(ERR_NO_SUCH_FILE);
    return 1;
  }
  // A position beyond the size also counts as the end, and an empty file is at its end at once.
  return ch.size <= ch.position ? 1 : 0;
}

void chan_write_line(int32_t channel, const RtString& text) {
  // Empty text skips this write but still gets its line end below.
  if (text.length) write_or_end(channel, text.buf, text.length);
  write_or_end(channel, "\r\n", 2);
}

void chan_write_str(int32_t channel, const RtString& text) {
  if (text.length) write_or_end(channel, text.buf, text.length);
}

void chan_write_f32(int32_t channel, double value) {
  float f = static_cast<float>(value);
  uint32_t bits;
  std::memcpy(&bits, &f, 4);
  write_le(channel, bits, 4);
}

void chan_write_f64(int32_t channel, double value) {
  uint64_t bits;
  std::memcpy(&bits, &value, 8);
  uint8_t bytes[8];
  // Spelled out here because write_le carries only 32 bits.
  for (int i = 0; i < 8; ++i) bytes[i] = static_cast<uint8_t>(bits >> (8 * i));
  write_or_end(channel, bytes, 8);
}

// Signed and unsigned forms store the same bytes, -1 at 16 bits being FF FF in both; the sign
// matters only on reading.
void chan_write_u32(int32_t channel, int32_t value) { write_le(channel, static_cast<uint32_t>(value), 4); }
void chan_write_s32(int32_t channel, int32_t value) { write_le(channel, static_cast<uint32_t>(value), 4); }
void chan_write_u16(int32_t channel, int32_t value) { write_le(channel, static_cast<uint32_t>(value), 2); }
void chan_write_s16(int32_t channel, int32_t value) { write_le(channel, static_cast<uint32_t>(value), 2); }
void chan_write_u8(int32_t channel, int32_t value) { write_le(channel, static_cast<uint32_t>(value), 1); }
void chan_write_s8(int32_t channel, int32_t value) { write_le(channel, static_cast<uint32_t>(value), 1); }

void chan_read_line(int32_t channel, RtString& out) {
  FileChannel* ch = channel_or_end(channel);
  if (!ch) return;
  str_reserve(out, CHAN_LINE_MAX, false);
  // Zeroing first gives the text a terminator for the length measured below.
  std::memset(out.buf, 0, out.capacity);
  out.length = 0;
  // Running out of lines fails too and is fatal, so callers test chan_at_end first.
  if (!chan_reader_read_line(*ch, out.buf, CHAN_LINE_MAX)) {
    rt_raise_fatal(ERR_NO_SUCH_FILE);
    return;
  }
  out.length = static_cast<uint32_t>(std::strlen(out.buf));
}

void chan_read_line_int(int32_t channel, int32_t& out) {
  RtString line;
  str_init(line);
  chan_read_line(channel, line);
  out = str_text_to_int(line.buf);
  str_release(line);
}

void chan_read_line_double(int32_t channel, double& out) {
  RtString line;
  str_init(line);
  chan_read_line(channel, line);
  out = str_text_to_double(line.buf);
  str_release(line);
}

void chan_read_bytes(int32_t channel, RtString& out, int32_t count) {
  // Decided before the channel is looked at, so even a bad number gives empty text here.
  if (count <= 0) {
    str_assign_cstr(out, "");
    return;
  }
  FileChannel* ch = channel_or_end(channel);
  if (!ch) return;
  uint32_t n = static_cast<uint32_t>(count);
  str_reserve(out, n + 32, false);
  std::memset(out.buf, 0, out.capacity);
  out.length = 0;
  if (!chan_reader_read(*ch, out.buf, n)) {
    rt_raise_fatal(ERR_NO_SUCH_FILE);
    return;
  }
  // The length is the count asked for, not measured, as data may hold zero bytes. Ten bytes asked
  // of a block with four left give those four and six zeros.
  out.length = n;
}

void chan_read_f32(int32_t channel, double& out) {
  uint32_t bits = static_cast<uint32_t>(read_le(channel, 4));
  float f;
  std::memcpy(&f, &bits, 4);
  out = f;
}

void chan_read_f64(int32_t channel, double& out) {
  uint64_t bits = read_le(channel, 8);
  std::memcpy(&out, &bits, 8);
}

// The result is a signed 32-bit int, so FF FF FF FF reads as -1 here as in chan_read_s32.
void chan_read_u32(int32_t channel, int32_t& out) { out = static_cast<int32_t>(read_le(channel, 4)); }
void chan_read_s32(int32_t channel, int32_t& out) { out = static_cast<int32_t>(read_le(channel, 4)); }
void chan_read_u16(int32_t channel, int32_t& out) { out = static_cast<int32_t>(read_le(channel, 2)); }
// The narrow signed cast extends the sign: FF FF gives -1, where chan_read_u16 gives 65535.
void chan_read_s16(int32_t channel, int32_t& out) { out = static_cast<int16_t>(read_le(channel, 2)); }
void chan_read_u8(int32_t channel, int32_t& out) { out = static_cast<int32_t>(read_le(channel, 1)); }
void chan_read_s8(int32_t channel, int32_t& out) { out = static_cast<int8_t>(read_le(channel, 1)); }
