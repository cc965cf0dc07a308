// The language's eight numbered file channels, 0..7, each a FileChannel on a
// disk file (read, write, append) or a "mem://" block (read). Reading opens go
// through the packed-archive lookup. Binary values are little-endian. A failed
// read or write raises error 3 and ends the program; a channel number above 7
// (negative numbers count as above) raises error 7 and ends it, except in
// chan_open (answers 0) and chan_at_end (answers 1). Main thread only.
#pragma once

#include <cstdint>

#include "core/rt_string.h"
#include "services/file_channel.h"

constexpr uint32_t CHAN_COUNT = 8;
constexpr uint32_t CHAN_LINE_MAX = 1024;

extern FileChannel g_file_channels[CHAN_COUNT];

int32_t chan_find_free();
// mode above 0 reads, 0 writes a new file, below 0 appends.
int32_t chan_open(int32_t channel, const RtString& name, int32_t mode);
void chan_close(int32_t channel);
// Closes all eight; shutdown and the runtime's static teardown call it.
void chan_close_all();
// mode below 0: from the size, above 0: from the position, 0: from the start.
void chan_seek(int32_t channel, int64_t offset, int32_t mode);
int64_t chan_tell(int32_t channel);
int32_t chan_at_end(int32_t channel);

void chan_write_line(int32_t channel, const RtString& text);
void chan_write_str(int32_t channel, const RtString& text);
void chan_write_f32(int32_t channel, double value);
void chan_write_f64(int32_t channel, double value);
void chan_write_u32(int32_t channel, int32_t value);
void chan_write_s32(int32_t channel, int32_t value);
void chan_write_u16(int32_t channel, int32_t value);
void chan_write_s16(int32_t channel, int32_t value);
void chan_write_u8(int32_t channel, int32_t value);
void chan_write_s8(int32_t channel, int32_t value);

void chan_read_line(int32_t channel, RtString& out);
void chan_read_line_int(int32_t channel, int32_t& out);
void chan_read_line_double(int32_t channel, double& out);
void chan_read_bytes(int32_t channel, RtString& out, int32_t count);
void chan_read_f32(int32_t channel, double& out);
void chan_read_f64(int32_t channel, double& out);
void chan_read_u32(int32_t channel, int32_t& out);
void chan_read_s32(int32_t channel, int32_t& out);
void chan_read_u16(int32_t channel, int32_t& out);
void chan_read_s16(int32_t channel, int32_t& out);
void chan_read_u8(int32_t channel, int32_t& out);
void chan_read_s8(int32_t channel, int32_t& out);
