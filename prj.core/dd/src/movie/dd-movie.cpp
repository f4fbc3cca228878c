/*
 * Plays a movie file as a device that delivers RGB frames. connect opens the file, its decoder,
 * one RGB buffer and a converter; each waitForNextFrame decodes one picture, converts it into that
 * buffer and lets the base hand it on. At the end of the file the decoder is drained first, and
 * then endStatus keeps the final answer for later calls. Opening and closing share one
 * process-wide lock.
 */
#include "dd/dd-movie.h"

#include <mutex>
#include <new>

extern "C" {
#include <libavutil/mem.h>
}

#include "mxlog/mxlog.h"
#include "dd/ffmpeg-decoding.h"
#include "dd/ffmpeg-startup.h"

namespace {

// FFmpeg 5 registers its formats and codecs by itself; the start-up only silences its log.
const FFmpegStartup kFFmpegStartup;

constexpr const char* kLogger = "dd";

// Opening and closing of movies by the devices are serialised, one movie at a time.
std::mutex& movieLock() {
  static std::mutex lock;
  return lock;
}

int connectStatusOf(ffmpeg_decoding::OpenFailure failure) {
  using ffmpeg_decoding::OpenFailure;
  switch (failure) {
    case OpenFailure::None: return DD_OK;
    case OpenFailure::NotAFile:
    case OpenFailure::OpenInput: return DD_CONNECT_FAILED;
    case OpenFailure::StreamInfo:
    case OpenFailure::NoVideoStream: return DD_UNEXPECTED_ERROR;
    case OpenFailure::UnknownCodec:
    case OpenFailure::OpenCodec:
    case OpenFailure::OutOfMemory: return DD_DECODER_ERROR;
  }
  // Reached only by a value that has no case above.
  return DD_INTERNAL_ERROR;
}

const char* connectFailureText(ffmpeg_decoding::OpenFailure failure) {
  using ffmpeg_decoding::OpenFailure;
  switch (failure) {
    case OpenFailure::NotAFile: return "not a regular file";
    case OpenFailure::OpenInput: return "cannot open the file";
    case OpenFailure::StreamInfo: return "no stream information";
    case OpenFailure::NoVideoStream: return "no video stream";
    case OpenFailure::UnknownCodec: return "no decoder for the video stream";
    case OpenFailure::OpenCodec: return "the decoder cannot be opened";
    case OpenFailure::OutOfMemory: return "no memory for the decoder";
    case OpenFailure::None: break;
  }
  return "";
}

}  // namespace

ddMovie::ddMovie() : ddBase(DD_MOVIE_FILE_TRO), decoded(av_frame_alloc()), converted(av_frame_alloc()),
                     packet(av_packet_alloc()) {
  // A constructor that throws gets no destructor call, so whatever was allocated is freed here;
  // the free functions accept the null ones.
  if (decoded == nullptr || converted == nullptr || packet == nullptr) {
    av_frame_free(&decoded);
    av_frame_free(&converted);
    av_packet_free(&packet);
    throw std::bad_alloc();
  }
}

ddMovie::~ddMovie() {
  // Has to come before the frames are freed, as closeMovie still unreferences them.
  if (connected) ddMovie::disconnect();
  av_frame_free(&decoded);
  av_frame_free(&converted);
  av_packet_free(&packet);
}

int ddMovie::connect(const char* moviePath) {
  const std::lock_guard<std::mutex> lock(movieLock());
  if (const int status = ddBase::connect(moviePath); status != DD_OK) return status;
  path = moviePath;
  // A failure leaves nothing open and the device as it was before the connect.
  const auto fail = [&](int status, const char* text) {
    MXLOG(mxlog::ERROR, kLogger, "Movie device cannot connect \"%s\": %s (%d)", path.c_str(), text, status);
    // Not disconnect: it would take movieLock, which connect already holds and which cannot be
    // locked twice by one thread.
    closeMovie();
    ddBase::disconnect();
    return status;
  };
  const ffmpeg_decoding::OpenFailure failure = ffmpeg_decoding::openVideo(path.c_str(), &format, &videoStream, &codec);
  if (failure != ffmpeg_decoding::OpenFailure::None) return fail(connectStatusOf(failure), connectFailureText(failure));
  // Size and pixel format as known at opening; the buffer and the converter are built for them,
  // and later pictures are compared with them.
  width = codec->width;
  height = codec->height;
  pixelFormat = codec->pix_fmt;
  rgbSize = ffmpeg_decoding::allocRgbPicture(converted, &rgbBuffer, width, height);
  if (rgbSize <= 0) return fail(DD_UNEXPECTED_ERROR, "no RGB buffer for the stream's size");
  converter = ffmpeg_decoding::newRgbConverter(width, height, codec->pix_fmt);
  if (converter == nullptr) return fail(DD_DECODER_ERROR, "no converter from the stream's pixel format to RGB");
  frameHeader = DizImg{width, height, 0, 3, TYP_UINT8, 0, nullptr, nullptr};
  // The playback state is reset here, since the same device may be connected again after an
  // earlier movie ran to its end.
  draining = false;
  refusalLogged = false;
  endStatus = DD_OK;
  return DD_OK;
}

// Works on a movie opened only in part, as each release accepts null. The two frames and the
// packet are emptied but kept for the next connect.
void ddMovie::closeMovie() {
  ffmpeg_decoding::closeVideo(&format, &codec);
  videoStream = -1;
  sws_freeContext(converter);
  // sws_freeContext does not clear the pointer, so a second close would free it twice without
  // this.
  converter = nullptr;
  av_freep(&rgbBuffer);
  rgbSize = 0;
  av_frame_unref(decoded);
  av_packet_unref(packet);
  // The header's data pointed into the RGB buffer just freed.
  frameHeader = DizImg{};
}

int ddMovie::disconnect() {
  {
    // The block ends the lock before the base is called, so other movies wait only for the closing
    // itself.
    const std::lock_guard<std::mutex> lock(movieLock());
    closeMovie();
  }
  return ddBase::disconnect();
}

int ddMovie::getCapabilities(ddCapabilities* capabilities) {
  if (capabilities == nullptr) return DD_BAD_ARGUMENT;
  if (!connected || format == nullptr) return DD_INTERNAL_ERROR;
  *capabilities = DizImg{width, height, 0, 3, TYP_UINT8, 0, nullptr, nullptr};
  return DD_OK;
}

// A frame rate is accepted but not stored; getSetting goes on answering kFrameRate.
int ddMovie::setSetting(ddSetting setting, int, int) {
  return setting == DD_SETTING_FRAME_RATE ? DD_OK : DD_NOT_SUPPORTED;
}

int ddMovie::getSetting(ddSetting setting, int* value, int* flag) {
  if (setting != DD_SETTING_FRAME_RATE) return DD_NOT_SUPPORTED;
  if (value == nullptr) return DD_BAD_ARGUMENT;
  *value = kFrameRate;
  if (flag != nullptr) *flag = 0;
  return DD_OK;
}

int ddMovie::getSettingRange(ddSetting setting, int* minimum, int* maximum, int* step, int* def, int* flags) {
  if (setting != DD_SETTING_FRAME_RATE) return DD_NOT_SUPPORTED;
  // Lets the caller pass null for the values it does not want.
  const auto put = [](int* target, int value) {
    if (target != nullptr) *target = value;
  };
  put(minimum, 1);
  put(maximum, 100);
  put(step, 1);
  put(def, kFrameRate);
  put(flags, 0);
  return DD_OK;
}

// Keeps the status so that later calls repeat it instead of decoding again, and aborts the device.
int ddMovie::endMaterial(int status) {
  endStatus = status;
  abort();
  return status;
}

int ddMovie::decodeNextPicture() {
  using ffmpeg_decoding::Decoded;
  while (!draining) {
    const int read = av_read_frame(format, packet);
    if (read < 0) {
      // The end of the file, or a read error that ends it as well: what the decoder holds comes next.
      draining = true;
      break;
    }
    // Packets of other streams, such as sound, are dropped; each must be unreferenced before the
    // next read reuses the packet.
    if (packet->stream_index != videoStream) {
      av_packet_unref(packet);
      continue;
    }
    const Decoded result = ffmpeg_decoding::decodePacket(codec, packet, decoded);
    // The decoder keeps its own reference to the data where it needs one.
    av_packet_unref(packet);
    if (result == Decoded::Picture) return DD_OK;
    // After NoPicture or a refused packet the loop reads on. Only the first refusal of a
    // connection is logged, so a damaged file does not flood the log.
    if (result == Decoded::Failed && !refusalLogged) {
      refusalLogged = true;
      MXLOG(mxlog::ERROR, kLogger, "Movie device: the decoder refused a packet of \"%s\" after %d frames; such packets are skipped",
            path.c_str(), totalFrames);
    }
  }
  // Each call takes one of the held pictures. When none is left, an ordinary end of the file also
  // answers DD_UNEXPECTED_ERROR.
  return ffmpeg_decoding::drainPicture(codec, decoded) == Decoded::Picture ? DD_OK : endMaterial(DD_UNEXPECTED_ERROR);
}

int ddMovie::waitForNextFrame() {
  if (format == nullptr) return DD_CONNECT_FAILED;
  if (endStatus != DD_OK) return endMaterial(endStatus);
  if (const int status = decodeNextPicture(); status != DD_OK) return status;
  // A stream may change its size or format midway, for which the converter and the buffer were not
  // made.
  if (!ffmpeg_decoding::fitsConverter(decoded, width, height, static_cast<AVPixelFormat>(pixelFormat))) {
    MXLOG(mxlog::ERROR, kLogger,
          "Movie device: picture %d of \"%s\" is %dx%d in pixel format %d, the converter's is %dx%d in %d; replay ends",
          totalFrames, path.c_str(), decoded->width, decoded->height, decoded->format, width, height, pixelFormat);
    av_frame_unref(decoded);
    return endMaterial(DD_DECODER_ERROR);
  }
  sws_scale(converter, decoded->data, decoded->linesize, 0, height, converted->data, converted->linesize);
  // The pixels are in rgbBuffer by now, so the decoder's picture can go.
  av_frame_unref(decoded);
  frameHeader.data = rgbBuffer;
  // Rows are unpadded: a width of 100 gives a stride of 300 bytes. The buffer is reused, so a
  // frame holds only until the next call.
  frameHeader.stride = converted->linesize[0];
  return ddBase::waitForNextFrame();
}
