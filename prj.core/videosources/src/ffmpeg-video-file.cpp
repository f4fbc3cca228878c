/*
 * Decodes a movie through FFmpeg frame by frame and finds frames by number. open() prepares the
 * decoder and the RGB picture and builds three parallel tables of key frames: number, timestamp
 * and byte position. seek() jumps to the key frame at or before its target and decodes on from
 * there; readNextFrame() turns one packet into one picture, and pos is the number of the frame to
 * be read next. A decoding error closes the whole movie through fail(). Returned pictures belong
 * to this object and are reused by later calls.
 */
#include "videosources/ffmpeg-video-file.h"

#include <algorithm>
#include <climits>
#include <cstdarg>
#include <cstdio>
#include <mutex>

#include "dd/dd.h"
#include "mxlog/mxlog.h"
#include "dd/ffmpeg-startup.h"

namespace {

// FFmpeg 5 registers its formats and codecs by itself; the start-up only silences its log.
const FFmpegStartup kFFmpegStartup;

constexpr const char* kLogger = "VideoSources";

// One lock for all movies and the shared log level. It is recursive because open() holds it while
// fail(), release() and _log() take it again. As a local static it exists from its first use,
// whatever the order of static initialisation.
std::recursive_mutex& movieMutex() {
  static std::recursive_mutex mutex;
  return mutex;
}

}  // namespace

FFMpegVideoFile::LogLevel FFMpegVideoFile::g_LogLevel = static_cast<FFMpegVideoFile::LogLevel>(0);

// close() does nothing for a movie that is not open; a failed open() has already released its
// parts through fail().
FFMpegVideoFile::~FFMpegVideoFile() { close(); }

FFMpegVideoFile::LogLevel FFMpegVideoFile::setLogLevel(LogLevel level) {
  std::lock_guard<std::recursive_mutex> lock(movieMutex());
  const LogLevel previous = g_LogLevel;
  g_LogLevel = level;
  return previous;
}

void FFMpegVideoFile::_log(LogLevel level, const char* format, ...) {
  std::lock_guard<std::recursive_mutex> lock(movieMutex());
  if (level > g_LogLevel) return;
  std::fputs(level == LOG_LEVEL_ERROR ? "error" : level == LOG_LEVEL_DEBUG ? "debug" : "???", stderr);
  std::fputs(": ", stderr);
  va_list args;
  va_start(args, format);
  std::vfprintf(stderr, format, args);
  va_end(args);
  std::fputc('\n', stderr);
}

void FFMpegVideoFile::logError(const char* text) const {
  _log(LOG_LEVEL_ERROR, "%s", text);
  MXLOG(mxlog::ERROR, kLogger, "%s (movie \"%s\")", text, path.c_str());
}

// Returns false so that callers can log, close and report in one statement. Pictures handed out
// earlier are freed here, so they must not be used afterwards.
bool FFMpegVideoFile::fail(const char* text) {
  logError(text);
  release();
  return false;
}

bool FFMpegVideoFile::open(const char* moviePath) {
  std::lock_guard<std::recursive_mutex> lock(movieMutex());
  if (opened) {
    // The open movie stays open: closing it here would leave its readers with a freed picture.
    _log(LOG_LEVEL_ERROR, "%s", "Already opened");
    MXLOG(mxlog::ERROR, kLogger, "Already opened (movie \"%s\", asked to open \"%s\")", path.c_str(),
          moviePath ? moviePath : "");
    return false;
  }
  release();
  // Stored before the attempt, so that the error messages below name this movie.
  path = moviePath ? moviePath : "";
  using ffmpeg_decoding::OpenFailure;
  const OpenFailure failure = moviePath ? ffmpeg_decoding::openVideo(moviePath, &formatContext, &videoStreamIndex, &codecContext)
                                        : OpenFailure::OpenInput;
  switch (failure) {
    case OpenFailure::None: break;
    case OpenFailure::NotAFile: return fail("Not a regular file (a FIFO, device or directory is no movie)");
    case OpenFailure::OpenInput: return fail("Cannot open file");
    case OpenFailure::StreamInfo: return fail("av_find_stream_info() failed");
    case OpenFailure::NoVideoStream: return fail("no video streams found");
    case OpenFailure::UnknownCodec: return fail("unknown codec");
    case OpenFailure::OpenCodec: return fail("cannot open codec");
    case OpenFailure::OutOfMemory: return fail("out of memory");
  }
  frame = av_frame_alloc();
  rgbFrame = av_frame_alloc();
  packet = av_packet_alloc();
  if (!frame || !rgbFrame || !packet) return fail("out of memory");
  rgbWidth = codecContext->width;
  rgbHeight = codecContext->height;
  rgbBufferSize = ffmpeg_decoding::allocRgbPicture(rgbFrame, &rgbBuffer, rgbWidth, rgbHeight);
  if (rgbBufferSize == DD_NO_MEMORY) return fail("out of memory");
  if (rgbBufferSize <= 0) return fail("avpicture_get_size() failed");
  if (!buildKeyFrameTable()) return fail("failed to build index table");
  opened = true;
  pos = 0;
  return true;
}

// For a movie of 250 frames, 250 index entries allow the quick way, while 10 entries mean reading
// the whole file.
bool FFMpegVideoFile::buildKeyFrameTable() {
  AVStream* stream = formatContext->streams[videoStreamIndex];
  const int entries = avformat_index_get_entries_count(stream);
  // Only an index with an entry per frame numbers the frames; one of key frames alone does not.
  if (entries >= 1 && stream->nb_frames == entries) return tableFromIndex(stream);
  return tableByReading();
}

bool FFMpegVideoFile::tableFromIndex(AVStream* stream) {
  const int entries = avformat_index_get_entries_count(stream);
  // seek() relies on the table starting with frame 0: otherwise a target before the first key
  // frame would have no entry to start from.
  if (!(avformat_index_get_entry(stream, 0)->flags & AVINDEX_KEYFRAME)) {
    logError("First frame is not key frame");
    return false;
  }
  for (int i = 0; i < entries; ++i) {
    const AVIndexEntry* entry = avformat_index_get_entry(stream, i);
    if (entry->flags & AVINDEX_KEYFRAME) {
      keyFrames.push_back(i);
      keyFrameTimestamps.push_back(entry->timestamp);
      // Containers count index positions in their own ways; the timestamps of a full index are
      // unique, so they alone identify the landing.
      keyFramePositions.push_back(-1);
    }
  }
  return true;
}

// Numbers the video packets by reading the whole file, so the cost grows with its length; packets
// of other streams are not counted. The reading leaves the file at its end, hence the closing jump
// back to frame 0, which also shows whether seeking works on this movie.
bool FFMpegVideoFile::tableByReading() {
  _log(LOG_LEVEL_DEBUG, "Building index manually...\n");
  int j = 0;
  while (av_read_frame(formatContext, packet) >= 0) {
    if (packet->stream_index == videoStreamIndex) {
      const bool key = packet->flags & AV_PKT_FLAG_KEY;
      if (j == 0 && !key) {
        av_packet_unref(packet);
        logError("First frame is not key frame");
        return false;
      }
      if (key) {
        keyFrames.push_back(j);
        keyFrameTimestamps.push_back(ffmpeg_decoding::packetTimestamp(packet));
        keyFramePositions.push_back(packet->pos);
      }
      ++j;
    }
    av_packet_unref(packet);
  }
  // Lets seek() refuse numbers past the end. After tableFromIndex() it stays -1, and that check is
  // off.
  indexedFrameCount = j;
  _log(LOG_LEVEL_DEBUG, "Key frame index has been built (%d elements)", static_cast<int>(keyFrames.size()));
  if (keyFrames.empty()) {
    logError("No key frames found.");
    return false;
  }
  switch (jumpToKeyFrame(0, true)) {
    case Landing::OnKeyFrame: return true;
    case Landing::SeekFailed: return false;
    case Landing::Elsewhere: break;
  }
  logError("seek did not land on the key frame");
  return false;
}

// A packet kept by jumpToKeyFrame() is offered before anything new is read. The flag stays set:
// whoever uses up the packet must clear it.
bool FFMpegVideoFile::nextVideoPacket() {
  if (packetKept) return true;
  for (;;) {
    if (av_read_frame(formatContext, packet) < 0) return false;
    if (packet->stream_index == videoStreamIndex) return true;
    av_packet_unref(packet);
  }
}

// Seeks, then compares the first video packet read with the table. On a match the packet is kept
// for the next read. SeekFailed returns before the decoder or a kept packet is touched; Elsewhere
// leaves the file at an unknown frame, so the caller must rewind or give up.
FFMpegVideoFile::Landing FFMpegVideoFile::jumpToKeyFrame(std::size_t index, bool backward) {
  const std::int64_t timestamp = keyFrameTimestamps[index];
  if (timestamp == AV_NOPTS_VALUE) {
    logError("the key frame has no timestamp to seek by");
    return Landing::SeekFailed;
  }
  if (av_seek_frame(formatContext, videoStreamIndex, timestamp, backward ? AVSEEK_FLAG_BACKWARD : 0) < 0) {
    logError("av_seek_frame() failed");
    return Landing::SeekFailed;
  }
  avcodec_flush_buffers(codecContext);
  if (packetKept) av_packet_unref(packet);
  // Cleared before the check below, or nextVideoPacket() would offer the old packet as the
  // landing.
  packetKept = false;
  // Timestamps may repeat in a stream (raw streams joined end to end start again at 0), so the
  // byte position, where known, must match too.
  const std::int64_t position = keyFramePositions[index];
  if (!nextVideoPacket() || ffmpeg_decoding::packetTimestamp(packet) != timestamp || !(packet->flags & AV_PKT_FLAG_KEY) ||
      (position >= 0 && packet->pos >= 0 && packet->pos != position)) {
    av_packet_unref(packet);
    return Landing::Elsewhere;
  }
  packetKept = true;
  return Landing::OnKeyFrame;
}

bool FFMpegVideoFile::rewindAfterStrayLanding() {
  logError("seek did not land on the key frame");
  // From frame 0 the numbers are known again.
  if (jumpToKeyFrame(0, true) != Landing::OnKeyFrame) {
    fail("cannot return to the first frame");
    return false;
  }
  pos = 0;
  return true;
}

AVFrame* FFMpegVideoFile::readNextFrame() {
  if (!opened) return nullptr;
  if (!nextVideoPacket()) {
    // A movie cut short ends like any other; only the frame count it records tells.
    const int total = getTotalFrames();
    // With 250 frames recorded and 200 read, this is logged once, however often the end is met
    // while the movie stays open.
    if (total > pos && !shortEndLogged) {
      shortEndLogged = true;
      char text[96];
      std::snprintf(text, sizeof text, "movie ends after %d of its %d frames", pos, total);
      logError(text);
    }
    return nullptr;
  }
  packetKept = false;
  if (pos == 0 && !(packet->flags & AV_PKT_FLAG_KEY)) {
    av_packet_unref(packet);
    fail("frame #0 is not key frame");
    return nullptr;
  }
  const ffmpeg_decoding::Decoded decoded = ffmpeg_decoding::decodePacket(codecContext, packet, frame);
  av_packet_unref(packet);
  if (decoded == ffmpeg_decoding::Decoded::Failed) {
    fail("avcodec_decode_video2() failed");
    return nullptr;
  }
  // pos counts one frame per packet, so after a packet without a picture the numbers would no
  // longer match the key frame table.
  if (decoded == ffmpeg_decoding::Decoded::NoPicture) {
    fail("incomplete frame detected");
    return nullptr;
  }
  ++pos;
  return frame;
}

// The converter is made on the first call and then kept. It and the RGB buffer are set up for one
// picture layout, so a picture of another size or format closes the movie. The next call
// overwrites the returned picture.
AVFrame* FFMpegVideoFile::convertToRGB(const AVFrame* picture) {
  if (!opened || !picture) return nullptr;
  if (!swsContext) {
    swsFormat = codecContext->pix_fmt;
    swsContext = ffmpeg_decoding::newRgbConverter(rgbWidth, rgbHeight, swsFormat);
    if (!swsContext) {
      logError("sws_getContext() failed");
      return nullptr;
    }
  }
  if (!ffmpeg_decoding::fitsConverter(picture, rgbWidth, rgbHeight, swsFormat)) {
    fail("picture size or pixel format differs from the converter's");
    return nullptr;
  }
  sws_scale(swsContext, picture->data, picture->linesize, 0, rgbHeight, rgbFrame->data, rgbFrame->linesize);
  return rgbFrame;
}

// A mismatch closes the movie as well as answering false.
bool FFMpegVideoFile::fitsGreyPicture(const AVFrame* picture) {
  if (!opened || !picture) return false;
  if (!ffmpeg_decoding::fitsConverter(picture, rgbWidth, rgbHeight, AV_PIX_FMT_GRAY8))
    return fail("picture size or pixel format differs from the converter's");
  return true;
}

// With key frames 0, 12 and 24 and pos 5, seek(30) jumps forward to 24 and decodes frames 24 to
// 29, which leaves pos at 30. A near target takes the same way: from pos 25, seek(27) goes back to
// 24 first.
bool FFMpegVideoFile::seek(int frameNo) {
  if (!opened || frameNo < 0) return false;
  if (indexedFrameCount >= 0 && frameNo >= indexedFrameCount) return false;
  if (frameNo == pos) return true;
  const auto after = std::upper_bound(keyFrames.begin(), keyFrames.end(), frameNo);
  const std::size_t index = static_cast<std::size_t>(after - keyFrames.begin()) - 1;
  const int k = keyFrames[index];
  _log(LOG_LEVEL_DEBUG, "seeking %s to keyframe %d", pos < k ? "forward" : "backward", k);
  switch (jumpToKeyFrame(index, pos >= k)) {
    case Landing::OnKeyFrame: break;
    case Landing::SeekFailed: return false;
    // The seek counts as failed even if the rewind works; the movie then stands at frame 0 instead
    // of the target.
    case Landing::Elsewhere: rewindAfterStrayLanding(); return false;
  }
  pos = k;
  _log(LOG_LEVEL_DEBUG, "finally seeking to position %d", frameNo);
  while (pos < frameNo && readNextFrame()) {
  }
  // A movie that ends early still counts as sought; a decoding failure on the way closed the file.
  return opened;
}

// With key frames 0, 12 and 24, frame 20 gives 12. A negative number or an empty table gives
// kUnknown.
int FFMpegVideoFile::findKeyFrame(int frameNo) const {
  const auto after = std::upper_bound(keyFrames.begin(), keyFrames.end(), frameNo);
  return after == keyFrames.begin() ? kUnknown : *(after - 1);
}

// This is the count recorded in the container, which FFmpeg leaves at 0 when it is not known, and
// not the one made by tableByReading().
int FFMpegVideoFile::getTotalFrames() const {
  if (!opened) return kUnknown;
  const std::int64_t frames = formatContext->streams[videoStreamIndex]->nb_frames;
  return frames > 0 && frames <= INT_MAX ? static_cast<int>(frames) : kUnknown;
}

bool FFMpegVideoFile::close() {
  std::lock_guard<std::recursive_mutex> lock(movieMutex());
  if (!opened) return false;
  release();
  return true;
}

// Also clears a half-opened movie, since FFmpeg's free functions accept null. sws_freeContext()
// takes its pointer by value and cannot reset it, hence the assignment after it. path is kept.
void FFMpegVideoFile::release() {
  std::lock_guard<std::recursive_mutex> lock(movieMutex());
  keyFrames.clear();
  keyFrameTimestamps.clear();
  keyFramePositions.clear();
  ffmpeg_decoding::closeVideo(&formatContext, &codecContext);
  av_frame_free(&frame);
  av_freep(&rgbBuffer);
  av_frame_free(&rgbFrame);
  av_packet_free(&packet);
  sws_freeContext(swsContext);
  swsContext = nullptr;
  videoStreamIndex = -1;
  opened = false;
  pos = -1;
  indexedFrameCount = -1;
  rgbBufferSize = 0;
  rgbWidth = rgbHeight = 0;
  swsFormat = AV_PIX_FMT_NONE;
  packetKept = false;
  shortEndLogged = false;
}
