// RIFF WAVE reading for the sound slots: the header walk from "RIFF"/"WAVE"
// through the "fmt " chunk to the start of the "data" chunk, on an open
// FileChannel (a disk file or a "mem://" block).
// Every length is checked against what the channel still holds before it is
// used, so a truncated or damaged file fails instead of reading or reserving
// past its end. The format is checked for consistency (channels, block
// alignment) but not for being playable: the sound device decides that.
#pragma once

#include <cstdint>

#include "platform/audio.h"
#include "services/file_channel.h"

// The format record of a WAVE file's "fmt " chunk has the audio layer's layout.
using WaveFormat = PlatAudioFormat;

// Reads exactly n bytes; fails at once when fewer remain, where a block read
// alone would succeed short.
bool wave_read(FileChannel& channel, void* destination, uint32_t n);

// Reads the header and leaves the channel at the first byte of the sound data,
// whose length (never more than the channel still holds) goes to data_bytes.
bool wave_read_header(FileChannel& channel, WaveFormat& format, uint32_t& data_bytes);
