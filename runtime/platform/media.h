// Platform: media windows, in the shape the video unit expects of a media
// window class: a handle per opened file, driven by numbered messages with
// positions and lengths in milliseconds. A media window holds the file's
// picture (decoded on demand up to the play position) and its sound, which
// plays as one voice of the project's mixer (platform/audio.h): a play's
// picture holds at its start until the output takes that sound, and every
// position read keeps what is heard of it at the play position (so a film's
// loop keeps it in step).
// Media handles are a space of their own: they name no window of window.h.
// Implemented by media.cpp over FFmpeg. Main thread only.
#pragma once

#include <cstdint>

#include "platform/audio.h"
#include "platform/window.h"

// 0 is no media window. Handles are never reused.
using MediaHandle = WinHandle;

// Messages and what they answer (0 = done, for the commands).
constexpr uint32_t MCI_PLAY = 0x0806;    // plays from the position to the end; 0 or an error
constexpr uint32_t MCI_SEEK = 0x0807;    // lparam: position in ms, MCIWND_START = the start
constexpr uint32_t MCI_STOP = 0x0808;
constexpr uint32_t MCI_PAUSE = 0x0809;
constexpr uint32_t MCI_RESUME = 0x0855;
constexpr uint32_t MCIWNDM_GETPOSITION = 0x0466;
constexpr uint32_t MCIWNDM_GETSTART = 0x0467;
constexpr uint32_t MCIWNDM_GETLENGTH = 0x0468;
constexpr uint32_t MCIWNDM_GETEND = 0x0469;
constexpr uint32_t MCIWNDM_SETSPEED = 0x046E;         // lparam: speed x 1000
constexpr uint32_t MCIWNDM_SETTIMEFORMATA = 0x0477;   // lparam: const char*; only "ms"
constexpr uint32_t MCIWNDM_GET_SOURCE = 0x048C;       // lparam: WinRect* filled
constexpr uint32_t MCIWNDM_PUT_DEST = 0x048F;         // lparam: const WinRect*
// WM_CLOSE (window.h) closes the media window and frees its handle.

constexpr intptr_t MCIWND_START = -1;
// What a message to no media window, or one it does not know, answers.
constexpr intptr_t MCI_ERROR_NO_WINDOW = -1;

// Opens a file. With `picture` the video stream is decoded too; the sound
// goes to `audio` (none when null or when the file has no sound stream).
// 0 when the file cannot be opened or holds neither picture nor sound.
MediaHandle plat_media_open(const char* path, PlatAudioDevice* audio, bool picture);
intptr_t plat_media_send(MediaHandle media, uint32_t message, uintptr_t wparam, intptr_t lparam);

// The picture at the play position: rows top-down of 4-byte pixels R, G, B, A.
// `serial` changes whenever the picture does. False without a picture.
struct MediaFrame {
  const uint8_t* pixels;
  int width, height;
  uint64_t serial;
  WinRect dest;  // the destination rectangle last put, the whole picture before
};
bool plat_media_frame(MediaHandle media, MediaFrame& out);
// While a play's picture holds at its start for the output to take its sound
// (at most 3 s, then it runs on), that start in ms; -1 when no play waits for
// its sound. Every position read looks again.
intptr_t plat_media_awaited_sound_start(MediaHandle media);
