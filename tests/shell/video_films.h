// Test films made here with FFmpeg's own encoders: MJPEG pictures of solid
// colours in an AVI, one colour per frame, optionally with a 16-bit PCM sound
// track of a square wave. Also the colour comparison the video tests share.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstdlib>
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

// Writes the film; false when FFmpeg refuses any step.
inline bool write_film(const std::string& path, const std::vector<FilmColour>& frames, int fps, int width,
                       int height, bool sound) {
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

  constexpr int RATE = 22050;
  AVStream* ast = nullptr;
  AVCodecContext* aenc = nullptr;
  if (ok && sound) {
    const AVCodec* acodec = avcodec_find_encoder(AV_CODEC_ID_PCM_S16LE);
    ast = avformat_new_stream(out, nullptr);
    aenc = avcodec_alloc_context3(acodec);
    aenc->sample_fmt = AV_SAMPLE_FMT_S16;
    aenc->sample_rate = RATE;
    AVChannelLayout mono = AV_CHANNEL_LAYOUT_MONO;
    av_channel_layout_copy(&aenc->ch_layout, &mono);
    aenc->time_base = {1, RATE};
    ok = avcodec_open2(aenc, acodec, nullptr) >= 0 && avcodec_parameters_from_context(ast->codecpar, aenc) >= 0;
    ast->time_base = aenc->time_base;
  }
  ok = ok && avio_open(&out->pb, path.c_str(), AVIO_FLAG_WRITE) >= 0 && avformat_write_header(out, nullptr) >= 0;

  AVFrame* pic = av_frame_alloc();
  pic->format = venc->pix_fmt;
  pic->width = width;
  pic->height = height;
  ok = ok && av_frame_get_buffer(pic, 0) >= 0;
  AVFrame* samples = av_frame_alloc();
  int per_frame = RATE / fps;
  if (ok && aenc) {
    samples->format = AV_SAMPLE_FMT_S16;
    samples->sample_rate = RATE;
    av_channel_layout_copy(&samples->ch_layout, &aenc->ch_layout);
    samples->nb_samples = per_frame;
    ok = av_frame_get_buffer(samples, 0) >= 0;
  }
  for (size_t i = 0; ok && i < frames.size(); ++i) {
    const FilmColour c = frames[i];
    int y = static_cast<int>(0.299 * c.r + 0.587 * c.g + 0.114 * c.b + 0.5);
    int cb = static_cast<int>(128 - 0.168736 * c.r - 0.331264 * c.g + 0.5 * c.b + 0.5);
    int cr = static_cast<int>(128 + 0.5 * c.r - 0.418688 * c.g - 0.081312 * c.b + 0.5);
    av_frame_make_writable(pic);
    for (int row = 0; row < height; ++row) std::fill_n(pic->data[0] + row * pic->linesize[0], width, y);
    for (int row = 0; row < (height + 1) / 2; ++row) {
      std::fill_n(pic->data[1] + row * pic->linesize[1], (width + 1) / 2, std::clamp(cb, 0, 255));
      std::fill_n(pic->data[2] + row * pic->linesize[2], (width + 1) / 2, std::clamp(cr, 0, 255));
    }
    pic->pts = static_cast<int64_t>(i);
    write_packets(out, venc, vst, pic);
    if (aenc) {
      av_frame_make_writable(samples);
      auto* s = reinterpret_cast<int16_t*>(samples->data[0]);
      for (int k = 0; k < per_frame; ++k) s[k] = ((k / 25) % 2) ? 12000 : -12000;
      samples->pts = static_cast<int64_t>(i) * per_frame;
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
