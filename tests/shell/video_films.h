// Test films made here with FFmpeg's own encoders: MJPEG pictures in an AVI
// (solid colours, one per frame, or drawn pixel by pixel), optionally with a sound track (a
// square wave, or one whose level tells its film time) in any codec FFmpeg
// encodes. Also the colour comparison the video tests share.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

struct FilmColour {
  int r, g, b;
};

inline bool colour_near(const uint8_t* p, FilmColour c, int tolerance = 12) {
  return std::abs(p[0] - c.r) <= tolerance && std::abs(p[1] - c.g) <= tolerance && std::abs(p[2] - c.b) <= tolerance;
}

namespace film_detail {

inline void write_packets(AVFormatContext* out, AVCodecContext* enc, AVStream* st, const AVFrame* frame) {
  avcodec_send_frame(enc, frame);
  AVPacket* pkt = av_packet_alloc();
  while (avcodec_receive_packet(enc, pkt) == 0) {
    av_packet_rescale_ts(pkt, enc->time_base, st->time_base);
    pkt->stream_index = st->index;
    av_interleaved_write_frame(out, pkt);
  }
  av_packet_free(&pkt);
}

}  // namespace film_detail

// A sound track: samples made by `sample` from their index, the same on both
// channels of a stereo track (a mono one would be mixed to stereo 3 dB down),
// encoded at `rate` with `codec` (FFmpeg's encoder of it, in chunks of its
// frame size).
struct FilmSound {
  std::function<int16_t(int64_t)> sample;
  int rate = 22050;
  AVCodecID codec = AV_CODEC_ID_PCM_S16LE;
};

// A square wave of 441 Hz at 22050 Hz.
inline FilmSound square_wave() {
  return {[](int64_t i) { return static_cast<int16_t>(((i / 25) % 2) ? 12000 : -12000); }};
}

// A track whose level tells the film time of every sample: each 10 ms (221
// samples at 22050 Hz) is a square wave of its own level, 1000 + 10 per 10 ms.
constexpr int LEVEL_UNIT_SAMPLES = 221;
inline FilmSound level_sound() {
  return {[](int64_t i) {
    const int level = 1000 + 10 * static_cast<int>(i / LEVEL_UNIT_SAMPLES);
    return static_cast<int16_t>(i % 50 < 25 ? level : -level);
  }};
}
// The film time, in 10 ms units, of mixed output heard from a level track:
// interleaved stereo frames, read from their left samples; -1 when silent.
inline int level_unit(const int16_t* stereo, size_t frames) {
  int peak = 0;
  for (size_t i = 0; i < frames; ++i) peak = std::max(peak, std::abs(static_cast<int>(stereo[2 * i])));
  return peak >= 1000 ? (peak - 1000) / 10 : -1;
}
// The film time, in 10 ms units, of each 10 ms block of a recording of raw
// 16-bit stereo frames; -1 where the block is silent.
inline std::vector<int> level_units(const std::string& recording) {
  if (recording.size() < 4) return {};
  std::vector<int16_t> samples(recording.size() / 4 * 2);
  std::memcpy(samples.data(), recording.data(), samples.size() * 2);
  std::vector<int> units;
  for (size_t at = 0; at + 2 * LEVEL_UNIT_SAMPLES <= samples.size(); at += 2 * LEVEL_UNIT_SAMPLES) {
    units.push_back(level_unit(samples.data() + at, LEVEL_UNIT_SAMPLES));
  }
  return units;
}

// The colour of a picture's pixel at x, y of frame `frame`.
using FilmPicture = std::function<FilmColour(int frame, int x, int y)>;

// Writes the film of `count` pictures; false when FFmpeg refuses any step.
// Without a sound the film has only its pictures; a sound track is as long as
// the pictures.
inline bool write_film(const std::string& path, int count, const FilmPicture& picture, int fps, int width,
                       int height, const FilmSound* sound) {
  using namespace film_detail;
  AVFormatContext* out = nullptr;
  if (avformat_alloc_output_context2(&out, nullptr, "avi", path.c_str()) < 0) return false;
  const AVCodec* vcodec = avcodec_find_encoder(AV_CODEC_ID_MJPEG);
  AVStream* vst = avformat_new_stream(out, nullptr);
  AVCodecContext* venc = avcodec_alloc_context3(vcodec);
  venc->width = width;
  venc->height = height;
  venc->pix_fmt = AV_PIX_FMT_YUVJ420P;
  venc->time_base = {1, fps};
  venc->framerate = {fps, 1};
  venc->flags |= AV_CODEC_FLAG_QSCALE;
  venc->global_quality = FF_QP2LAMBDA * 2;
  bool ok = avcodec_open2(venc, vcodec, nullptr) >= 0 && avcodec_parameters_from_context(vst->codecpar, venc) >= 0;
  vst->time_base = venc->time_base;

  AVStream* ast = nullptr;
  AVCodecContext* aenc = nullptr;
  if (ok && sound) {
    const AVCodec* acodec = avcodec_find_encoder(sound->codec);
    ast = avformat_new_stream(out, nullptr);
    aenc = avcodec_alloc_context3(acodec);
    aenc->sample_fmt = acodec && acodec->sample_fmts ? acodec->sample_fmts[0] : AV_SAMPLE_FMT_S16;
    aenc->sample_rate = sound->rate;
    AVChannelLayout stereo = AV_CHANNEL_LAYOUT_STEREO;
    av_channel_layout_copy(&aenc->ch_layout, &stereo);
    aenc->time_base = {1, sound->rate};
    ok = acodec && avcodec_open2(aenc, acodec, nullptr) >= 0 &&
         avcodec_parameters_from_context(ast->codecpar, aenc) >= 0;
    ast->time_base = aenc->time_base;
  }
  ok = ok && avio_open(&out->pb, path.c_str(), AVIO_FLAG_WRITE) >= 0 && avformat_write_header(out, nullptr) >= 0;

  AVFrame* pic = av_frame_alloc();
  pic->format = venc->pix_fmt;
  pic->width = width;
  pic->height = height;
  ok = ok && av_frame_get_buffer(pic, 0) >= 0;
  AVFrame* samples = av_frame_alloc();
  // PCM takes chunks of any length: one picture's worth.
  const int chunk = aenc ? (aenc->frame_size > 0 ? aenc->frame_size : sound->rate / fps) : 0;
  if (ok && aenc) {
    samples->format = aenc->sample_fmt;
    samples->sample_rate = aenc->sample_rate;
    av_channel_layout_copy(&samples->ch_layout, &aenc->ch_layout);
    samples->nb_samples = chunk;
    ok = av_frame_get_buffer(samples, 0) >= 0;
  }
  int64_t written = 0;
  for (int i = 0; ok && i < count; ++i) {
    av_frame_make_writable(pic);
    // Chroma from the top-left pixel of each 2 x 2 block.
    for (int row = 0; row < height; ++row) {
      for (int x = 0; x < width; ++x) {
        const FilmColour c = picture(i, x, row);
        pic->data[0][row * pic->linesize[0] + x] =
            static_cast<uint8_t>(std::clamp(static_cast<int>(0.299 * c.r + 0.587 * c.g + 0.114 * c.b + 0.5), 0, 255));
        if (row % 2 || x % 2) continue;
        const int cb = static_cast<int>(128 - 0.168736 * c.r - 0.331264 * c.g + 0.5 * c.b + 0.5);
        const int cr = static_cast<int>(128 + 0.5 * c.r - 0.418688 * c.g - 0.081312 * c.b + 0.5);
        pic->data[1][row / 2 * pic->linesize[1] + x / 2] = static_cast<uint8_t>(std::clamp(cb, 0, 255));
        pic->data[2][row / 2 * pic->linesize[2] + x / 2] = static_cast<uint8_t>(std::clamp(cr, 0, 255));
      }
    }
    pic->pts = static_cast<int64_t>(i);
    write_packets(out, venc, vst, pic);
    // The sound up to the end of this picture (a codec of fixed frames rounds
    // the track's end up to a whole frame).
    const int64_t due = aenc ? static_cast<int64_t>(i + 1) * sound->rate / fps : 0;
    for (; written < due; written += chunk) {
      av_frame_make_writable(samples);
      for (int k = 0; k < chunk; ++k) {
        const int16_t v = sound->sample(written + k);
        for (int channel = 0; channel < 2; ++channel) {
          if (aenc->sample_fmt == AV_SAMPLE_FMT_S16)
            reinterpret_cast<int16_t*>(samples->data[0])[2 * k + channel] = v;
          else if (aenc->sample_fmt == AV_SAMPLE_FMT_FLTP)
            reinterpret_cast<float*>(samples->data[channel])[k] = v / 32768.0f;
          else
            reinterpret_cast<float*>(samples->data[0])[2 * k + channel] = v / 32768.0f;
        }
      }
      samples->pts = written;
      write_packets(out, aenc, ast, samples);
    }
  }
  if (ok) {
    write_packets(out, venc, vst, nullptr);
    if (aenc) write_packets(out, aenc, ast, nullptr);
    av_write_trailer(out);
  }
  av_frame_free(&pic);
  av_frame_free(&samples);
  avcodec_free_context(&venc);
  avcodec_free_context(&aenc);
  if (out->pb) avio_closep(&out->pb);
  avformat_free_context(out);
  return ok;
}

// A film of solid colours, one a picture.
inline bool write_film(const std::string& path, const std::vector<FilmColour>& frames, int fps, int width,
                       int height, const FilmSound* sound) {
  const FilmPicture solid = [&frames](int frame, int, int) { return frames[frame]; };
  return write_film(path, static_cast<int>(frames.size()), solid, fps, width, height, sound);
}

inline bool write_film(const std::string& path, const std::vector<FilmColour>& frames, int fps, int width,
                       int height, bool sound) {
  const FilmSound square = square_wave();
  return write_film(path, frames, fps, width, height, sound ? &square : nullptr);
}
