/*
 * Encodes RGB frames into an AVI, Matroska or raw MPEG-4 file through the FFmpeg libraries. The
 * constructor picks the container from the file name, opens the encoder and writes the header.
 * Each write converts one frame, sends it to the encoder and drains the packets that are ready
 * into the file, leaving out those before the first wanted packet. A call to finish flushes the
 * encoder and completes the file; destruction alone only releases resources. Failures throw
 * MovieError with the path in its text.
 */
#include "lane-scene/movie-writer.h"

#include <cstring>
#include <string_view>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/error.h>
#include <libavutil/opt.h>
#include <libswscale/swscale.h>
}

#include "ruvoimgprc/frame-filters.h"

namespace lane_scene {

namespace {

std::string ffmpegError(int code) {
  char text[AV_ERROR_MAX_STRING_SIZE] = {};
  av_strerror(code, text, sizeof text);
  return text;
}

bool endsWith(const std::string& s, std::string_view suffix) {
  return s.size() >= suffix.size() && s.compare(s.size() - suffix.size(), suffix.size(), suffix) == 0;
}

// The bytes of an MPEG-4 packet before its first picture (VOP start code 00 00 01 B6): the
// visual object and object layer headers that an encoder puts before each key frame.
std::string headersBeforePicture(const AVPacket* p) {
  // With the start code at offset 30 the first 30 bytes are returned; a packet that begins with
  // it, or has none, gives an empty string.
  for (int i = 0; i + 3 < p->size; ++i)
    if (p->data[i] == 0 && p->data[i + 1] == 0 && p->data[i + 2] == 1 && p->data[i + 3] == 0xB6)
      return std::string(reinterpret_cast<const char*>(p->data), static_cast<std::size_t>(i));
  return {};
}

}  // namespace

// Owns the FFmpeg objects. It is complete before the constructor's body runs, so a throw from
// there still reaches its destructor, which copes with pointers that are still null.
struct MovieWriter::State {
  std::string path;
  MovieOptions options;
  int width = 0, height = 0;
  AVFormatContext* format = nullptr;
  AVCodecContext* codec = nullptr;
  AVStream* stream = nullptr;
  AVFrame* frame = nullptr;
  AVPacket* packet = nullptr;
  SwsContext* sws = nullptr;
  ruvo::ImgRGB2Grey grey;
  std::int64_t nextPts = 0;
  // Counts the packets that left the encoder, dropped ones included; written counts only those
  // that reached the file.
  int encoded = 0;
  int written = 0;
  bool finished = false;
  std::string mpeg4Headers;

  ~State() {
    sws_freeContext(sws);
    av_packet_free(&packet);
    av_frame_free(&frame);
    avcodec_free_context(&codec);
    if (format) {
      // The context holds the file handle but does not close it when freed, so this must come
      // first. After finish the handle is already null and nothing is closed twice.
      if (!(format->oformat->flags & AVFMT_NOFILE)) avio_closep(&format->pb);
      avformat_free_context(format);
    }
  }

  [[noreturn]] void fail(const std::string& what, int code = 0) const {
    throw MovieError(path + ": " + what + (code ? " (" + ffmpegError(code) + ")" : ""));
  }

  void check(int code, const char* what) const {
    if (code < 0) fail(what, code);
  }

  // Numbers the packets from 0 in the order they leave the encoder, and leaves p empty for the
  // next receive unless it throws before the write.
  void writePacket(AVPacket* p) {
    const int n = encoded++;
    if (options.codec == MovieCodec::Mpeg4 && n == 0) mpeg4Headers = headersBeforePicture(p);
    if (n < options.firstPacket) {
      av_packet_unref(p);
      return;
    }
    // A file that starts at a later packet would lack the headers that came with packet 0, so they
    // are put in front of the first packet kept.
    if (n == options.firstPacket && n > 0 && !mpeg4Headers.empty()) {
      AVPacket* joined = av_packet_alloc();
      if (!joined || av_new_packet(joined, static_cast<int>(mpeg4Headers.size()) + p->size) < 0) {
        av_packet_free(&joined);
        fail("out of memory");
      }
      std::memcpy(joined->data, mpeg4Headers.data(), mpeg4Headers.size());
      std::memcpy(joined->data + mpeg4Headers.size(), p->data, static_cast<std::size_t>(p->size));
      // The timestamps and flags must be copied before p is released, and p must be empty before
      // the joined packet moves into it.
      av_packet_copy_props(joined, p);
      av_packet_unref(p);
      av_packet_move_ref(p, joined);
      av_packet_free(&joined);
    }
    // Time starts at 0 with the first kept packet: with firstPacket 3, pts 5 becomes 2. Decoding
    // and display times are equal because there are no B-frames.
    p->pts = p->dts = p->pts - options.firstPacket;
    p->duration = 1;
    p->stream_index = stream->index;
    // The muxer may have replaced the stream's time base when the header was written. In
    // Matroska's milliseconds, pts 2 at 25 fps becomes 80.
    av_packet_rescale_ts(p, codec->time_base, stream->time_base);
    // Takes over the packet's reference even on failure, so no unref follows.
    const int rc = av_interleaved_write_frame(format, p);
    check(rc, "cannot write a packet");
    ++written;
  }

  // Stops without error when the encoder wants another frame or, after the flush, has no more
  // packets.
  void drain() {
    for (;;) {
      const int rc = avcodec_receive_packet(codec, packet);
      if (rc == AVERROR(EAGAIN) || rc == AVERROR_EOF) return;
      check(rc, "encoding failed");
      writePacket(packet);
    }
  }
};

MovieWriter::MovieWriter(const std::string& path, int width, int height, int fps, const MovieOptions& options)
    : state_(std::make_unique<State>()) {
  State& s = *state_;
  // Set first, since fail puts the path into its message.
  s.path = path;
  s.options = options;
  s.width = width;
  s.height = height;
  if (width < 1 || height < 1 || fps < 1) s.fail("bad movie size or rate");
  if (options.gop < 1 || options.firstPacket < 0 || options.quality < 1 || options.quality > 31)
    s.fail("bad encoder options");

  const char* container = endsWith(path, ".avi")   ? "avi"
                          : endsWith(path, ".mkv") ? "matroska"
                          : endsWith(path, ".m4v") ? "m4v"
                                                   : nullptr;
  if (!container) s.fail("the name must end in .avi, .mkv or .m4v");
  if (std::string_view(container) == "m4v" && options.codec != MovieCodec::Mpeg4)
    s.fail("a raw stream (.m4v) holds MPEG-4 only");
  s.check(avformat_alloc_output_context2(&s.format, nullptr, container, path.c_str()), "cannot create the container");
  s.format->flags |= AVFMT_FLAG_BITEXACT;

  const AVCodecID id = options.codec == MovieCodec::Mpeg4  ? AV_CODEC_ID_MPEG4
                       : options.codec == MovieCodec::Mjpeg ? AV_CODEC_ID_MJPEG
                                                            : AV_CODEC_ID_FFV1;
  const AVCodec* encoder = avcodec_find_encoder(id);
  if (!encoder) s.fail("no encoder for the codec");
  s.stream = avformat_new_stream(s.format, nullptr);
  s.codec = avcodec_alloc_context3(encoder);
  s.frame = av_frame_alloc();
  s.packet = av_packet_alloc();
  if (!s.stream || !s.codec || !s.frame || !s.packet) s.fail("out of memory");

  AVCodecContext* c = s.codec;
  c->width = width;
  c->height = height;
  // One tick is one frame, so a frame's pts is simply its number.
  c->time_base = AVRational{1, fps};
  c->framerate = AVRational{fps, 1};
  c->gop_size = options.gop;
  // B-frames would reorder the packets and break the equal pts and dts set in writePacket.
  c->max_b_frames = 0;
  c->thread_count = 1;
  c->flags |= AV_CODEC_FLAG_BITEXACT;
  switch (options.codec) {
    case MovieCodec::Mpeg4:
      c->pix_fmt = AV_PIX_FMT_YUV420P;
      // Key frames only where the group of pictures says, as the lane recorder writes them.
      s.check(av_opt_set_int(c, "sc_threshold", 1000000000, AV_OPT_SEARCH_CHILDREN), "cannot turn scene cuts off");
      break;
    case MovieCodec::Mjpeg:
      c->pix_fmt = AV_PIX_FMT_YUVJ420P;
      break;
    case MovieCodec::Ffv1Gray:
      c->pix_fmt = AV_PIX_FMT_GRAY8;
      // Golomb-Rice with the small context model: on lane scenes (752x480, one thread) it encodes
      // and decodes a frame in about 7 ms each way, where either range coder takes about twice as
      // long both ways for a file 1-3% smaller, and the large context model, other versions,
      // slices and key-frame intervals are within a few per cent (slice checksums cost a tenth
      // more). Movie making and every offline run spend most of their time here, so the choice
      // is set rather than left to the library's default.
      s.check(av_opt_set(c, "coder", "rice", AV_OPT_SEARCH_CHILDREN), "cannot choose the FFV1 coder");
      s.check(av_opt_set_int(c, "context", 0, AV_OPT_SEARCH_CHILDREN), "cannot choose the FFV1 context model");
      break;
  }
  if (options.codec != MovieCodec::Ffv1Gray) {
    // Asks for a fixed quantiser from 1 (finest) to 31 instead of a bit rate, scaled to the
    // library's lambda units. FFV1 is lossless and needs none.
    c->flags |= AV_CODEC_FLAG_QSCALE;
    c->global_quality = FF_QP2LAMBDA * options.quality;
  }
  // Must be set before the encoder opens, because it decides whether the headers go into the
  // stream's description, copied below, or into the packets.
  if (s.format->oformat->flags & AVFMT_GLOBALHEADER) c->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
  s.check(avcodec_open2(c, encoder, nullptr), "cannot open the encoder");
  s.check(avcodec_parameters_from_context(s.stream->codecpar, c), "cannot describe the stream");
  s.stream->time_base = c->time_base;
  s.stream->avg_frame_rate = c->framerate;
  s.stream->r_frame_rate = c->framerate;

  if (!(s.format->oformat->flags & AVFMT_NOFILE))
    s.check(avio_open(&s.format->pb, path.c_str(), AVIO_FLAG_WRITE), "cannot create the file");
  s.check(avformat_write_header(s.format, nullptr), "cannot write the header");

  s.frame->format = c->pix_fmt;
  s.frame->width = width;
  s.frame->height = height;
  // The buffer's size follows from the format, width and height set just before.
  s.check(av_frame_get_buffer(s.frame, 0), "out of memory");
  if (options.codec != MovieCodec::Ffv1Gray) {
    // MJPEG's full-range formats are converted as plain yuv420p with a full output range: the
    // same samples, without the converter's warning about the old full-range format names.
    s.sws = sws_getContext(width, height, AV_PIX_FMT_RGB24, width, height, AV_PIX_FMT_YUV420P, SWS_BICUBIC, nullptr,
                           nullptr, nullptr);
    if (!s.sws) s.fail("cannot create the colour converter");
    if (options.codec == MovieCodec::Mjpeg) {
      const int* coefficients = sws_getCoefficients(SWS_CS_DEFAULT);
      if (sws_setColorspaceDetails(s.sws, coefficients, 1, coefficients, 1, 0, 1 << 16, 1 << 16) < 0)
        s.fail("cannot set the full range");
    }
  }
}

MovieWriter::~MovieWriter() = default;

void MovieWriter::write(const DizImg* rgb) {
  State& s = *state_;
  if (s.finished) s.fail("the movie is finished");
  if (AssureDizImageFits(rgb, TYP_UINT8, 3, s.width, s.height) != 0 || !rgb->data)
    s.fail("a frame is not 8-bit RGB of the movie's size");
  // The encoder may still hold a reference to the last frame's buffer; this gives the frame a
  // buffer of its own before it is overwritten.
  s.check(av_frame_make_writable(s.frame), "out of memory");
  if (s.options.codec == MovieCodec::Ffv1Gray) {
    if (s.grey.pushFrame(rgb) != 0) s.fail("cannot reduce a frame to grey");
    const DizImg* g = s.grey.getValue();
    // Copied row by row, as the two images may pad their rows differently.
    for (int y = 0; y < s.height; ++y)
      std::memcpy(s.frame->data[0] + static_cast<std::ptrdiff_t>(y) * s.frame->linesize[0],
                  g->data + static_cast<std::ptrdiff_t>(y) * g->stride, static_cast<std::size_t>(s.width));
  } else {
    const std::uint8_t* planes[1] = {rgb->data};
    const int strides[1] = {rgb->stride};
    sws_scale(s.sws, planes, strides, 0, s.height, s.frame->data, s.frame->linesize);
  }
  s.frame->pts = s.nextPts++;
  s.check(avcodec_send_frame(s.codec, s.frame), "encoding failed");
  s.drain();
}

void MovieWriter::finish() {
  State& s = *state_;
  if (s.finished) return;
  // A null frame tells the encoder that the input has ended, so that the drain below gets the
  // packets it still holds before the trailer is written.
  s.check(avcodec_send_frame(s.codec, nullptr), "encoding failed");
  s.drain();
  s.check(av_write_trailer(s.format), "cannot complete the file");
  // Closing writes out buffered data, so a failure is reported here, whereas the destructor would
  // ignore it.
  if (!(s.format->oformat->flags & AVFMT_NOFILE)) s.check(avio_closep(&s.format->pb), "cannot close the file");
  s.finished = true;
}

// Ten encoded packets with firstPacket 3 give 7.
int MovieWriter::packetsWritten() const { return state_->written; }

}  // namespace lane_scene
