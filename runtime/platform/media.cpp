// Platform: media windows over FFmpeg (libavformat, libavcodec, libswscale,
// libswresample); the only code that includes FFmpeg.
// Implements: open, play, seek, stop, pause and resume, speed, the time format
// "ms", position, start, length and end in milliseconds, source rectangle and
// destination rectangle, close; the picture decoded on demand up to the play
// position and converted to RGBA at the film's own size; the sound decoded at
// open into one static voice of the mixer (22050 Hz, stereo, 16 bits) that is
// started, moved and re-pitched with the play position and speed; when the
// voice starts on an output the picture holds at its start until the output
// plays the voice (at most a few seconds; at once without an output or a
// sound) and then runs from where the sound is heard, never back; after
// that the voice is put back at the play position whenever what is heard of
// it (its position less what the output holds unheard) is found more than a
// frame or two away from it (the output keeps time of its own, and a stopped
// or starved process mixes late), as it is when the output takes it only
// after the hold; at the end the film waits for that voice to play out what
// it is behind by, so the film's last sound is heard.
// Cannot: draw by itself (there is no child window: the caller draws the
// picture), other time formats than "ms", streaming sound (a film's whole
// sound is held in memory). The play clock is the monotonic clock.
#include "platform/media.h"

#include "platform/files.h"
#include "platform/memory.h"

#include <time.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <map>
#include <memory>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libavutil/imgutils.h>
#include <libswresample/swresample.h>
#include <libswscale/swscale.h>
}

namespace {

constexpr int OUT_RATE = PLAT_AUDIO_OUTPUT_RATE;
constexpr int OUT_FRAME_BYTES = 4;  // stereo, 16 bits
constexpr intptr_t MCI_ERROR_BAD_TIME_FORMAT = 1;
// How far what is heard of the sound may be from the play position before it
// is put back: beyond the output's own step of a few hundredths of a second,
// and within two frames at 25 frames a second of the picture.
constexpr double SOUND_DRIFT_MS = 50.0;
// The sound is compared with the clock at most this often (each comparison
// takes the mixer's lock, and a film's loop asks its position without pause).
constexpr double SOUND_CHECK_MS = 10.0;
// How long past its end a film waits at most for its sound to play out.
constexpr double SOUND_TAIL_MS = 250.0;
// How long the picture holds at most, when it starts, for the output to take
// the sound: a running output takes it within a callback or two; one just
// opened may hold a new stream back for a second or two (a sound server's
// first block, a headset waking). Past the hold the picture runs on and the
// sound, once taken, is put where the picture is.
constexpr double SOUND_START_WAIT_MS = 3000.0;
// How often the voice is looked at while the clock waits for it.
constexpr double SOUND_START_CHECK_MS = 1.0;
// An output takes at its own pace a step at a time; as it opens it fills its
// buffer with several takes at once. A take counts as one of its pace when it
// comes at least half a step after the take before it was seen.
constexpr double PACED_TAKE_MS = PLAT_AUDIO_OUTPUT_STEP_FRAMES * 500.0 / PLAT_AUDIO_OUTPUT_RATE;

double now_ms() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return ts.tv_sec * 1000.0 + ts.tv_nsec / 1e6;
}

struct Media {
  AVFormatContext* format = nullptr;
  AVCodecContext* video = nullptr;
  int video_stream = -1;
  SwsContext* scaler = nullptr;
  AVFrame* held = nullptr;  // decoded, not yet due
  bool held_valid = false;
  AVPacket* packet = nullptr;
  bool video_drained = false;
  bool rewind_video = false;
  int64_t shown_ms = -1;
  std::vector<uint8_t> rgba;
  int width = 0, height = 0;
  uint64_t serial = 0;
  WinRect dest{};

  PlatAudioDevice* audio = nullptr;
  PlatAudioBuffer* voice = nullptr;
  uint32_t audio_bytes = 0;
  // Until the output plays the voice placed at `voice_placed`: the clock
  // holds until `started_at`, at most until `hold_ends`, then runs on. An
  // output fills its buffer as it opens and may then hold it back (a sound
  // server's first block): a take counts once a second one follows the
  // first, at `voice_first_taken` seen at `voice_first_seen`, at the output's
  // pace, and from then the start follows what the output holds until the
  // clock runs.
  bool awaiting_sound = false;
  uint32_t voice_placed = 0;
  bool voice_taken_once = false;
  bool voice_taken = false;
  uint32_t voice_first_taken = 0;
  double voice_first_seen = 0;
  double hold_ends = 0;

  int64_t length_ms = 0;
  bool playing = false;
  bool paused = false;
  double base_ms = 0;     // the position when the clock last started or stopped
  double started_at = 0;  // clock reading at that time
  double speed = 1.0;
  double sound_checked_at = 0;  // clock reading of the last comparison with the sound

  ~Media() {
    if (voice) plat_audio_buffer_release(voice);
    av_frame_free(&held);
    av_packet_free(&packet);
    sws_freeContext(scaler);
    avcodec_free_context(&video);
    avformat_close_input(&format);
  }

  double position() {
    if (!playing) return base_ms;
    const double now = now_ms();
    if (awaiting_sound) watch_sound_start(now);
    const double p = base_ms + std::max(now - started_at, 0.0) * speed;
    const double end = static_cast<double>(length_ms);
    if (p < end) {
      follow_clock(p, now);
      return p;
    }
    // Just before the end while the sound still plays what it is behind by.
    if (p < end + SOUND_TAIL_MS * speed && sound_playing()) return end - 1;
    playing = false;
    base_ms = end;
    return base_ms;
  }

  bool sound_playing() const {
    uint32_t status = 0;
    return voice && plat_audio_buffer_get_status(voice, &status) && (status & PLAT_AUDIO_STATUS_PLAYING);
  }

  // The film time of what is heard of the voice, and how far the voice's
  // position runs ahead of it, in bytes.
  double heard_ms(double now, uint32_t* taken, uint32_t* lead) const {
    plat_audio_buffer_get_output_lead(voice, taken, lead, now);
    return (static_cast<double>(*taken / OUT_FRAME_BYTES) - static_cast<double>(*lead / OUT_FRAME_BYTES)) * 1000.0 /
           OUT_RATE;
  }

  // The clock runs from where the sound is heard once the output plays the
  // voice (it has taken it twice, the second at its pace: the first take is
  // heard as the second is made); while the output still holds the first sound unheard the start is
  // looked at again at each check, as the output's takes come slower or
  // faster than it was thought to play. The picture, held at its start
  // meanwhile, never goes back. Past the hold the clock runs on and the drift
  // rule brings the sound to it.
  void watch_sound_start(double now) {
    if (now - sound_checked_at < SOUND_START_CHECK_MS) return;
    sound_checked_at = now;
    uint32_t taken = 0, lead = 0;
    const double heard = heard_ms(now, &taken, &lead);
    if (now >= hold_ends || (voice_taken && now >= started_at)) {
      awaiting_sound = false;
      started_at = std::min(started_at, now);
    } else if (voice_taken ||
               (voice_taken_once && taken != voice_first_taken && now - voice_first_seen >= PACED_TAKE_MS)) {
      voice_taken = true;
      started_at = now - (heard - base_ms) / speed;
    } else if (voice_taken_once ? taken != voice_first_taken : taken != voice_placed) {
      // The takes of a fill count as one.
      voice_taken_once = true;
      voice_first_taken = taken;
      voice_first_seen = now;
    } else if (!sound_playing()) {
      // Lost with its output before it was taken: nothing to wait for.
      awaiting_sound = false;
      started_at = now;
    }
  }

  // Puts a playing voice back at the clock's position `p` when what is heard
  // of it has fallen behind or run ahead by more than the drift allowed; it
  // goes ahead of `p` by what the output holds. The position is read before
  // the status: a voice that ends between the two reads as ended, never as
  // one to start again.
  void follow_clock(double p, double now) {
    if (!voice || awaiting_sound || now - sound_checked_at < SOUND_CHECK_MS) return;
    sound_checked_at = now;
    uint32_t taken = 0, lead = 0;
    const double heard = heard_ms(now, &taken, &lead);
    if (!sound_playing()) return;
    if (std::abs(heard - p) > SOUND_DRIFT_MS) place_voice(p, lead);
  }

  // Moves the clock's base to the present position, so speed and state can change.
  void rebase() {
    base_ms = position();
    started_at = now_ms();
  }

  // The voice follows the clock: stopped unless playing at a positive speed.
  // A voice placed on an output holds the clock for the output to take it.
  void sync_voice() {
    awaiting_sound = false;
    if (!voice) return;
    plat_audio_buffer_stop(voice);
    if (!playing || speed <= 0) return;
    double hz = std::clamp(OUT_RATE * speed, double(PLAT_AUDIO_FREQUENCY_MIN), double(PLAT_AUDIO_FREQUENCY_MAX));
    plat_audio_buffer_set_frequency(voice, static_cast<uint32_t>(hz));
    place_voice(base_ms);
    if (!plat_audio_has_output(audio) || !sound_playing()) return;
    awaiting_sound = true;
    voice_taken_once = voice_taken = false;
    voice_placed = voice_offset(base_ms);
    started_at += SOUND_START_WAIT_MS;
    hold_ends = started_at;
  }

  static uint32_t voice_offset(double ms) { return static_cast<uint32_t>(ms * OUT_RATE / 1000.0) * OUT_FRAME_BYTES; }

  // Plays the sound from the position `ms`, `lead` bytes on; stopped when the
  // sound ends before it.
  void place_voice(double ms, uint32_t lead = 0) {
    const uint32_t offset = voice_offset(ms) + lead;
    if (offset >= audio_bytes) {
      plat_audio_buffer_stop(voice);
      return;
    }
    plat_audio_buffer_set_position(voice, offset);
    plat_audio_buffer_play(voice, 0);
  }

  int64_t frame_time_ms(const AVFrame* f) const {
    const AVStream* s = format->streams[video_stream];
    int64_t pts = f->best_effort_timestamp;
    if (pts == AV_NOPTS_VALUE) return shown_ms + 1;
    if (s->start_time != AV_NOPTS_VALUE) pts -= s->start_time;
    return av_rescale_q(pts, s->time_base, AVRational{1, 1000});
  }

  // Decodes the next frame of the video stream into `held`; false at its end.
  bool decode_next() {
    for (;;) {
      int r = avcodec_receive_frame(video, held);
      if (r == 0) return true;
      if (r != AVERROR(EAGAIN) || video_drained) return false;
      r = av_read_frame(format, packet);
      if (r < 0) {
        video_drained = true;
        avcodec_send_packet(video, nullptr);
        continue;
      }
      if (packet->stream_index == video_stream) avcodec_send_packet(video, packet);
      av_packet_unref(packet);
    }
  }

  void show_held() {
    uint8_t* planes[4] = {rgba.data(), nullptr, nullptr, nullptr};
    int strides[4] = {width * 4, 0, 0, 0};
    scaler = sws_getCachedContext(scaler, held->width, held->height, AVPixelFormat(held->format), width,
                                  height, AV_PIX_FMT_RGBA, SWS_BILINEAR, nullptr, nullptr, nullptr);
    if (scaler) sws_scale(scaler, held->data, held->linesize, 0, held->height, planes, strides);
    shown_ms = frame_time_ms(held);
    ++serial;
    held_valid = false;
  }

  void restart_video() {
    av_seek_frame(format, video_stream, format->streams[video_stream]->start_time == AV_NOPTS_VALUE
                                             ? 0
                                             : format->streams[video_stream]->start_time,
                  AVSEEK_FLAG_BACKWARD);
    avcodec_flush_buffers(video);
    video_drained = false;
    held_valid = false;
    shown_ms = -1;
    rewind_video = false;
  }

  // Brings the picture up to the play position.
  void advance_picture() {
    double pos = position();
    if (rewind_video || pos < shown_ms) restart_video();
    for (;;) {
      if (!held_valid) {
        if (!decode_next()) return;
        held_valid = true;
      }
      if (shown_ms >= 0 && frame_time_ms(held) > pos) return;
      show_held();
    }
  }
};

std::map<MediaHandle, std::unique_ptr<Media>> g_media;
MediaHandle g_next_media = 1;

Media* find(MediaHandle h) {
  auto it = g_media.find(h);
  return it == g_media.end() ? nullptr : it->second.get();
}

// Leaves the media without a picture when the video stream cannot be decoded;
// out of memory throws std::bad_alloc.
void open_video(Media& m) {
  int index = av_find_best_stream(m.format, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
  if (index < 0) return;
  const AVCodecParameters* par = m.format->streams[index]->codecpar;
  const AVCodec* codec = avcodec_find_decoder(par->codec_id);
  if (!codec || par->width <= 0 || par->height <= 0) return;
  m.video = avcodec_alloc_context3(codec);
  if (!m.video || avcodec_parameters_to_context(m.video, par) < 0 || avcodec_open2(m.video, codec, nullptr) < 0)
    return;
  m.held = av_frame_alloc();
  if (!m.held) return;
  m.width = par->width;
  m.height = par->height;
  // The scaler's vector code writes whole blocks past the end of a row: room
  // for one more row and a block beyond the picture.
  m.rgba.assign(static_cast<size_t>(m.width) * (m.height + 1) * 4 + 64, 0);
  m.dest = {0, 0, m.width, m.height};
  m.video_stream = index;
}

// The sound stream's decoder and resampler, freed however the decoding ends.
struct SoundDecoder {
  AVCodecContext* dec = nullptr;
  AVFrame* frame = nullptr;
  SwrContext* swr = nullptr;
  ~SoundDecoder() {
    swr_free(&swr);
    av_frame_free(&frame);
    avcodec_free_context(&dec);
  }
};

// Decodes the whole sound stream into 22050 Hz stereo 16-bit samples; out of
// memory throws std::bad_alloc.
bool decode_sound(Media& m, std::vector<uint8_t>& pcm) {
  int index = av_find_best_stream(m.format, AVMEDIA_TYPE_AUDIO, -1, -1, nullptr, 0);
  if (index < 0) return false;
  const AVCodecParameters* par = m.format->streams[index]->codecpar;
  const AVCodec* codec = avcodec_find_decoder(par->codec_id);
  if (!codec) return false;
  SoundDecoder decoder;
  AVCodecContext*& dec = decoder.dec;
  AVFrame*& frame = decoder.frame;
  SwrContext*& swr = decoder.swr;
  dec = avcodec_alloc_context3(codec);
  frame = av_frame_alloc();
  bool ok = dec && frame && avcodec_parameters_to_context(dec, par) >= 0 && avcodec_open2(dec, codec, nullptr) >= 0;
  AVChannelLayout stereo = AV_CHANNEL_LAYOUT_STEREO;
  if (ok)
    ok = swr_alloc_set_opts2(&swr, &stereo, AV_SAMPLE_FMT_S16, OUT_RATE, &dec->ch_layout, dec->sample_fmt,
                             dec->sample_rate, 0, nullptr) == 0 &&
         swr_init(swr) == 0;
  auto convert = [&](const AVFrame* f) {
    int room = swr_get_out_samples(swr, f ? f->nb_samples : 0);
    if (room <= 0) return;
    size_t at = pcm.size();
    pcm.resize(at + static_cast<size_t>(room) * OUT_FRAME_BYTES);
    uint8_t* out = pcm.data() + at;
    int got = swr_convert(swr, &out, room, f ? const_cast<const uint8_t**>(f->extended_data) : nullptr,
                          f ? f->nb_samples : 0);
    pcm.resize(at + static_cast<size_t>(std::max(got, 0)) * OUT_FRAME_BYTES);
  };
  auto receive_all = [&] {
    while (avcodec_receive_frame(dec, frame) == 0) convert(frame);
  };
  while (ok && av_read_frame(m.format, m.packet) >= 0) {
    if (m.packet->stream_index == index && avcodec_send_packet(dec, m.packet) == 0) receive_all();
    av_packet_unref(m.packet);
  }
  if (ok) {
    avcodec_send_packet(dec, nullptr);
    receive_all();
    convert(nullptr);
  }
  return ok && !pcm.empty();
}

// The film's sound as one voice; a sound that does not decode leaves the film
// silent, and out of memory throws std::bad_alloc.
void open_sound(Media& m, PlatAudioDevice* audio) {
  std::vector<uint8_t> pcm;
  bool decoded = decode_sound(m, pcm);
  av_seek_frame(m.format, -1, 0, AVSEEK_FLAG_BACKWARD);
  if (!decoded || pcm.size() > PLAT_AUDIO_BUFFER_MAX) return;
  m.audio = audio;
  PlatAudioFormat f{PLAT_AUDIO_FORMAT_PCM, 2, OUT_RATE, OUT_RATE * OUT_FRAME_BYTES, OUT_FRAME_BYTES, 16};
  m.voice = plat_audio_buffer_create(audio, PLAT_AUDIO_STATIC | PLAT_AUDIO_CTRL_FREQUENCY, f,
                                     static_cast<uint32_t>(pcm.size()));
  // The format and size are the mixer's own: only the memory can be missing.
  if (!m.voice) throw std::bad_alloc();
  void *r1, *r2;
  uint32_t b1, b2;
  if (plat_audio_buffer_lock(m.voice, 0, static_cast<uint32_t>(pcm.size()), &r1, &b1, &r2, &b2)) {
    std::memcpy(r1, pcm.data(), b1);
    plat_audio_buffer_unlock(m.voice, r1, b1, r2, 0);
  }
  m.audio_bytes = static_cast<uint32_t>(pcm.size());
}

int64_t media_length_ms(const Media& m) {
  if (m.format->duration != AV_NOPTS_VALUE && m.format->duration > 0) return m.format->duration / 1000;
  if (m.video_stream >= 0) {
    const AVStream* s = m.format->streams[m.video_stream];
    if (s->duration != AV_NOPTS_VALUE) return av_rescale_q(s->duration, s->time_base, AVRational{1, 1000});
  }
  return static_cast<int64_t>(m.audio_bytes / OUT_FRAME_BYTES) * 1000 / OUT_RATE;
}

MediaHandle open_media(const char* path, PlatAudioDevice* audio, bool picture) {
  auto m = std::make_unique<Media>();
  av_log_set_level(AV_LOG_QUIET);
  if (avformat_open_input(&m->format, plat_path_resolve(path).c_str(), nullptr, nullptr) < 0) return 0;
  if (avformat_find_stream_info(m->format, nullptr) < 0) return 0;
  if (av_find_best_stream(m->format, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0) < 0 &&
      av_find_best_stream(m->format, AVMEDIA_TYPE_AUDIO, -1, -1, nullptr, 0) < 0)
    return 0;
  m->packet = av_packet_alloc();
  if (!m->packet) return 0;
  if (audio) open_sound(*m, audio);
  if (picture) open_video(*m);
  m->length_ms = media_length_ms(*m);
  MediaHandle h = g_next_media++;
  g_media[h] = std::move(m);
  return h;
}

}  // namespace

MediaHandle plat_media_open(const char* path, PlatAudioDevice* audio, bool picture) {
  // A film too large for the memory left fails as a damaged one; what it
  // had taken goes with its record.
  return plat_catch_out_of_memory<MediaHandle>(0, [&] { return open_media(path, audio, picture); });
}

intptr_t plat_media_send(MediaHandle media, uint32_t message, uintptr_t, intptr_t lparam) {
  Media* m = find(media);
  if (!m) return MCI_ERROR_NO_WINDOW;
  switch (message) {
    case MCI_PLAY:
      m->rebase();
      m->playing = m->base_ms < m->length_ms;
      m->paused = false;
      m->sync_voice();
      return 0;
    case MCI_SEEK:
      m->base_ms = lparam == MCIWND_START ? 0.0 : std::clamp<double>(lparam, 0, m->length_ms);
      m->playing = m->paused = false;
      m->rewind_video = true;
      m->sync_voice();
      return 0;
    case MCI_STOP:
    case MCI_PAUSE:
      m->rebase();
      m->paused = m->playing && message == MCI_PAUSE;
      m->playing = false;
      m->sync_voice();
      return 0;
    case MCI_RESUME:
      if (m->paused) {
        m->rebase();
        m->playing = true;
        m->paused = false;
        m->sync_voice();
      }
      return 0;
    case MCIWNDM_GETPOSITION:
      return static_cast<intptr_t>(m->position());
    case MCIWNDM_GETSTART:
      return 0;
    case MCIWNDM_GETLENGTH:
    case MCIWNDM_GETEND:
      return static_cast<intptr_t>(m->length_ms);
    case MCIWNDM_SETSPEED:
      m->rebase();
      m->speed = std::max<intptr_t>(lparam, 0) / 1000.0;
      m->sync_voice();
      return 0;
    case MCIWNDM_SETTIMEFORMATA: {
      const char* format = reinterpret_cast<const char*>(lparam);
      return format && std::strcmp(format, "ms") == 0 ? 0 : MCI_ERROR_BAD_TIME_FORMAT;
    }
    case MCIWNDM_GET_SOURCE:
      *reinterpret_cast<WinRect*>(lparam) = {0, 0, m->width, m->height};
      return 0;
    case MCIWNDM_PUT_DEST:
      m->dest = *reinterpret_cast<const WinRect*>(lparam);
      return 0;
    case WM_CLOSE:
      g_media.erase(media);
      return 0;
    default:
      return MCI_ERROR_NO_WINDOW;
  }
}

bool plat_media_frame(MediaHandle media, MediaFrame& out) {
  Media* m = find(media);
  if (!m || m->video_stream < 0) return false;
  m->advance_picture();
  out = {m->rgba.data(), m->width, m->height, m->serial, m->dest};
  return true;
}

intptr_t plat_media_awaited_sound_start(MediaHandle media) {
  Media* m = find(media);
  if (!m || !m->playing) return -1;
  m->position();
  return m->awaiting_sound || now_ms() < m->started_at ? static_cast<intptr_t>(m->base_ms) : -1;
}
