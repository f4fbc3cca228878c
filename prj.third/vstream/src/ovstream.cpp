/*
 * Turns RGB images into MPEG-4 packets and writes them to an AVI file through FFmpeg. open()
 * builds the chain of scaler, encoder, muxer and part file; pushFrame() converts one image, hands
 * it to the encoder and lets drainPackets() pass finished packets to writePacket(). finish(),
 * shared by close() and the destructor, empties the encoder, ends the file and renames it.
 * release() returns the object to its unopened state, so one object can write several files in
 * turn. A lock common to all streams covers opening and closing but not pushing.
 */
#include "vstream/ovstream.h"

#include <unistd.h>

#include <mutex>
#include <optional>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/frame.h>
#include <libavutil/log.h>
#include <libswscale/swscale.h>
}

#include "mxlog/mxlog.h"
#include "utils/file-writing.h"

// A macro rather than a function, so that file, line and function name the statement that raised
// the failure.
#define VSTREAM_THROW(code, message) \
  throw VStreamException((code), (message), __FILE__, __LINE__, __PRETTY_FUNCTION__)

namespace {

constexpr const char* kLogger = "ovstream";

// Opening and closing share one lock across all streams: the libraries' global state is set up
// there, and the owner of several streams may open one while another thread closes another.
std::recursive_mutex& writerLock() {
  // Recursive because open() and finish() hold it when they call release(), which takes it again.
  static std::recursive_mutex lock;
  return lock;
}

// open() calls this as well, which covers a stream opened by another static initializer that runs
// before this file's own.
void setUpLibraries() {
  static std::once_flag once;
  std::call_once(once, [] { av_log_set_level(AV_LOG_QUIET); });
}

// Before main, as the movie reader and the movie device do: FFmpeg reports to standard error by
// itself, and the recorder reports its failures itself.
const bool kLibrariesSetUpAtStart = (setUpLibraries(), true);

}  // namespace

OVStream::OVStream() = default;

// If open() throws here the destructor does not run; the cleanup in open()'s own handler is what
// frees the half-built stream.
OVStream::OVStream(const char* fileName, const DizImg* frameTemplate, const OVSettings& settings) {
  open(fileName, frameTemplate, settings);
}

OVStream::~OVStream() {
  try {
    finish(false);
  } catch (...) {
    // a destructor drops failures; the ".part" stays for whoever looks
  }
}

void OVStream::open(const char* fileName, const DizImg* frameTemplate, const OVSettings& settings) {
  const std::lock_guard<std::recursive_mutex> lock(writerLock());
  setUpLibraries();
  // These two checks stand before the try block: its handler calls release(), which would tear
  // down the stream that is already open.
  if (open_) VSTREAM_THROW(VSR_BAD_CALL, "stream is already opened");
  if (frameTemplate == nullptr) VSTREAM_THROW(VSR_BAD_CALL, "bad frame template");
  try {
    width_ = frameTemplate->width;
    height_ = frameTemplate->height;
    channels_ = frameTemplate->channels;
    elementType_ = frameTemplate->element_type;
    // YUV 4:2:0 keeps one chroma sample per 2x2 pixels, so both sides must be even: 641 is
    // refused, 640 passes.
    if (width_ < 1 || width_ % 2 != 0 || height_ < 1 || height_ % 2 != 0 || elementType_ != TYP_UINT8 ||
        channels_ != 3)
      VSTREAM_THROW(VSR_BAD_TEMPLATE, "");
    if (fileName == nullptr) VSTREAM_THROW(VSR_FILE_ERROR, "cannot open file");

    scaler_ = sws_getCachedContext(nullptr, width_, height_, AV_PIX_FMT_RGB24, width_, height_, AV_PIX_FMT_YUV420P,
                                   SWS_BICUBIC, nullptr, nullptr, nullptr);
    if (scaler_ == nullptr) VSTREAM_THROW(VSR_LIBRARY_ERROR, "sws_getCachedContext() failed");

    // AVI whatever the name's extension: the replay tools expect it.
    const AVOutputFormat* container = av_guess_format("avi", nullptr, nullptr);
    if (container == nullptr) VSTREAM_THROW(VSR_LIBRARY_ERROR, "av_guess_format() failed");
    format_ = avformat_alloc_context();
    if (format_ == nullptr) VSTREAM_THROW(VSR_OUT_OF_MEMORY, "avformat_alloc_context() failed");
    format_->oformat = container;
    // The context owns this string and frees it with itself, hence the copy. It holds the final
    // name, while the bytes go to the part path given to avio_open() below.
    format_->url = av_strdup(fileName);
    if (format_->url == nullptr) VSTREAM_THROW(VSR_OUT_OF_MEMORY, "avformat_alloc_context() failed");

    stream_ = avformat_new_stream(format_, nullptr);
    if (stream_ == nullptr) VSTREAM_THROW(VSR_LIBRARY_ERROR, "avformat_new_stream() failed");
    stream_->id = 0;

    const AVCodec* encoder = avcodec_find_encoder(container->video_codec);
    if (encoder == nullptr) VSTREAM_THROW(VSR_NO_ENCODER, "cannot find encoder");
    codec_ = avcodec_alloc_context3(encoder);
    if (codec_ == nullptr) VSTREAM_THROW(VSR_OUT_OF_MEMORY, "avcodec_alloc_context3() failed");
    codec_->codec_type = AVMEDIA_TYPE_VIDEO;
    codec_->bit_rate = settings.bitrate;
    codec_->width = width_;
    codec_->height = height_;
    codec_->time_base = AVRational{1, settings.fps};
    codec_->framerate = AVRational{settings.fps, 1};
    codec_->gop_size = kGopSize;
    // Without B-frames packets leave the encoder in display order, and none refers to a later
    // picture.
    codec_->max_b_frames = 0;
    codec_->pix_fmt = AV_PIX_FMT_YUV420P;
    // One thread per stream: the recorder's frame thread is the budget, and streams encode side by side.
    codec_->thread_count = 1;
    // Has to be set before avcodec_open2(), which is where the encoder decides whether its headers
    // go into extradata.
    if (container->flags & AVFMT_GLOBALHEADER) codec_->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    if (settings.fps < 1 || settings.bitrate < 1 || avcodec_open2(codec_, encoder, nullptr) < 0)
      VSTREAM_THROW(VSR_LIBRARY_ERROR, "avcodec_open2() failed");
    // Copied only after the encoder is open, because opening fills in fields such as the extradata
    // that the file header needs.
    if (avcodec_parameters_from_context(stream_->codecpar, codec_) < 0)
      VSTREAM_THROW(VSR_LIBRARY_ERROR, "avcodec_open2() failed");
    stream_->time_base = codec_->time_base;
    stream_->avg_frame_rate = codec_->framerate;

    packet_ = av_packet_alloc();
    if (packet_ == nullptr) VSTREAM_THROW(VSR_OUT_OF_MEMORY, "cannot allocate output buffer");
    picture_ = av_frame_alloc();
    if (picture_ == nullptr) VSTREAM_THROW(VSR_OUT_OF_MEMORY, "cannot allocate frame");
    picture_->format = AV_PIX_FMT_YUV420P;
    picture_->width = width_;
    picture_->height = height_;
    if (av_frame_get_buffer(picture_, 0) < 0) VSTREAM_THROW(VSR_OUT_OF_MEMORY, "cannot allocate frame buffer");

    // The file comes last, so a bad template, a missing encoder or a refused setting fails before
    // anything is created on disk.
    file_ = std::make_unique<tro::utils::PartFile>(fileName, /*keepPartOnFailure=*/true);
    if (!file_->isOpen()) {
      file_.reset();  // nothing was created
      VSTREAM_THROW(VSR_FILE_ERROR, "cannot open file");
    }
    if (avio_open(&format_->pb, file_->partPath().c_str(), AVIO_FLAG_WRITE) < 0)
      VSTREAM_THROW(VSR_FILE_ERROR, "cannot open file");
    // Makes the muxer flush its I/O buffer after each packet; otherwise the newest packets would
    // sit in process memory and vanish with a killed program.
    format_->flags |= AVFMT_FLAG_FLUSH_PACKETS;
    if (avformat_write_header(format_, nullptr) < 0) VSTREAM_THROW(VSR_FILE_ERROR, "cannot write header");
  } catch (...) {
    // The handler closes the file before unlinking it. The explicit unlink is needed because the
    // PartFile was told to keep its part on failure, and a file that never opened properly holds
    // no pictures.
    if (format_ != nullptr && format_->pb != nullptr) avio_closep(&format_->pb);
    if (file_) {
      file_->abandon();
      ::unlink(file_->partPath().c_str());
    }
    release();
    throw;
  }
  frameCount_ = 0;
  nextPts_ = 0;
  warnedLargePacket_ = false;
  open_ = true;
}

// A refused image throws before any state changes, so the stream stays open and the next good
// image continues the sequence.
void OVStream::pushFrame(const DizImg* image) {
  if (!open_) VSTREAM_THROW(VSR_BAD_CALL, "stream is not open");
  if (AssureDizImageIsValid(image) != 0 || image->width != width_ || image->height != height_ ||
      image->element_type != elementType_ || image->channels != channels_)
    VSTREAM_THROW(VSR_BAD_FRAME, "");
  // The encoder may still hold the previous picture; then the picture gets a buffer of its own.
  if (av_frame_make_writable(picture_) < 0) VSTREAM_THROW(VSR_OUT_OF_MEMORY, "cannot allocate frame buffer");
  const uint8_t* const source[1] = {image->data};
  const int sourceStride[1] = {image->stride};
  if (sws_scale(scaler_, source, sourceStride, 0, height_, picture_->data, picture_->linesize) <= 0)
    VSTREAM_THROW(VSR_LIBRARY_ERROR, "sws_scale() failed");
  // Counted in units of 1/fps: at 25 fps picture 50 is shown at second 2.
  picture_->pts = nextPts_;
  if (avcodec_send_frame(codec_, picture_) < 0) VSTREAM_THROW(VSR_LIBRARY_ERROR, "avcodec_encode_video() failed");
  // Advanced as soon as the encoder has the picture, so a failed write below cannot make the next
  // picture reuse its timestamp. frameCount_ moves only after the write succeeded.
  ++nextPts_;
  drainPackets("avcodec_encode_video() failed");
  ++frameCount_;
}

void OVStream::drainPackets(const char* encodeFailure) {
  for (;;) {
    const int rc = avcodec_receive_packet(codec_, packet_);
    // EAGAIN ends the loop during pushes, when the encoder wants another picture; EOF ends it
    // after finish() has sent the null frame.
    if (rc == AVERROR(EAGAIN) || rc == AVERROR_EOF) return;
    if (rc < 0) VSTREAM_THROW(VSR_LIBRARY_ERROR, encodeFailure);
    writePacket();
  }
}

void OVStream::writePacket() {
  if (packet_->size > kPacketWarningBytes && !warnedLargePacket_) {
    warnedLargePacket_ = true;
    MXLOG(mxlog::WARNING, kLogger, "Packet of %d bytes (above %d) in %s", packet_->size, kPacketWarningBytes,
          file_ ? file_->finalPath().c_str() : "");
  }
  av_packet_free_side_data(packet_);
  // avformat_write_header() may replace the stream's time base with one of the muxer's choosing,
  // so the timestamps are converted rather than assumed equal.
  av_packet_rescale_ts(packet_, codec_->time_base, stream_->time_base);
  packet_->stream_index = stream_->index;
  // Written directly: one stream, nothing to interleave.
  const int rc = av_write_frame(format_, packet_);
  // Released before the result is checked, so the failing path gives up the data too.
  av_packet_unref(packet_);
  if (rc < 0) VSTREAM_THROW(VSR_LIBRARY_ERROR, "av_interleaved_write_frame() failed");
}

void OVStream::close() { finish(true); }

void OVStream::finish(bool report) {
  const std::lock_guard<std::recursive_mutex> lock(writerLock());
  if (!open_) return;
  // Cleared before anything can fail: when close() throws, the destructor's later call returns at
  // the check above instead of ending the file twice.
  open_ = false;
  std::optional<VStreamException> failure;
  try {
    // What the encoder still holds belongs in the file before its index.
    if (avcodec_send_frame(codec_, nullptr) < 0) VSTREAM_THROW(VSR_LIBRARY_ERROR, "avcodec_encode_video() failed");
    drainPackets("avcodec_encode_video() failed");
  } catch (const VStreamException& e) {
    // The failure is only remembered, so the trailer, the closing and the rename are still
    // attempted; later failures do not replace it.
    failure = e;
  }
  if (av_write_trailer(format_) < 0 && !failure)
    failure = VStreamException(VSR_FILE_ERROR, "av_write_trailer() failed", __FILE__, __LINE__, __PRETTY_FUNCTION__);
  // Must precede commit(): closing writes out what is still buffered. It also nulls pb, so
  // release() does not close it again.
  if (avio_closep(&format_->pb) < 0 && !failure)
    failure = VStreamException(VSR_FILE_ERROR, "avio_close() failed", __FILE__, __LINE__, __PRETTY_FUNCTION__);
  // A file whose trailer could not be written (a full disk) still plays to its last whole frame,
  // so it takes its name all the same; the failure is reported.
  const tro::utils::WriteResult renamed = file_->commit();
  if (!renamed.ok && !failure) {
    MXLOG(mxlog::ERROR, kLogger, "%s", renamed.error.c_str());
    failure = VStreamException(VSR_FILE_ERROR, "cannot rename file", __FILE__, __LINE__, __PRETTY_FUNCTION__);
  }
  // Everything is freed before the throw, so the caller can open the same object again after
  // catching it.
  release();
  if (failure && report) throw *failure;
}

// Also runs on a half-built stream, since open() can fail at any step. The FFmpeg free functions
// accept null, and the pointers passed by value are nulled by hand below.
void OVStream::release() {
  const std::lock_guard<std::recursive_mutex> lock(writerLock());
  if (format_ != nullptr) {
    if (format_->pb != nullptr) avio_closep(&format_->pb);
    avformat_free_context(format_);  // frees the stream too
  }
  avcodec_free_context(&codec_);
  av_packet_free(&packet_);
  av_frame_free(&picture_);
  sws_freeContext(scaler_);
  file_.reset();
  format_ = nullptr;
  stream_ = nullptr;
  scaler_ = nullptr;
  open_ = false;
  width_ = height_ = channels_ = elementType_ = 0;
  frameCount_ = 0;
  nextPts_ = 0;
  warnedLargePacket_ = false;
}
