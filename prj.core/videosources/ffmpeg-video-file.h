// FFMpegVideoFile: the first video stream of a movie file, decoded strictly in order, with a
// table of key frames for seeking by frame number and conversion of pictures to packed RGB.
//
// Frame numbers are the order of the stream's packets: every packet must give exactly one
// picture, so movies whose decoder holds pictures back (B-frames) cannot be read.
// - open: the movie is opened (plain files only, see ffmpeg-decoding.h), the decoder runs on one
//   thread, the RGB buffer is allocated for the stream's size, and the key-frame table is built:
//   from the container's index when it has one entry per frame (as many entries as the stream's
//   frame count, `nb_frames`), else by reading every packet once (Matroska's cues, for one, list
//   key frames only). The first frame must be a key frame. Each key frame's timestamp is kept.
// - seek(n) goes to the last key frame at or before n by that key frame's timestamp and decodes
//   up to n. The first packet after the jump must be that key frame (timestamp, key flag and, for
//   a table read from the packets, byte position): a landing elsewhere would number every later
//   frame wrongly, so the seek answers false and the file starts again at frame 0 (closed when
//   even that landing fails). A failed jump (av_seek_frame) answers false and changes nothing.
//   Without a container index, frames at or beyond the counted number cannot be sought; with
//   one, a seek past the end answers true at the last decodable frame.
// - readNextFrame decodes the next packet; at the end of the file it answers null, and logs an
//   error when fewer frames came than the container records (a truncated movie). A picture that
//   is not produced ("incomplete frame detected"), a decoder failure, a first frame that is not a
//   key frame, and a picture whose size or pixel format differs from the converter's close the
//   file.
// Failures are printed to standard error when their level is within the class-wide log level
// (nothing by default) and, for errors, logged at ERROR under the logger "VideoSources" with the
// movie's path.
//
// Opening and closing take one process-wide recursive mutex; reading, seeking and converting
// belong to one thread at a time. The decoded and RGB pictures are owned by the file and valid
// until the next read, seek or close.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "dd/ffmpeg-decoding.h"
#include "videosources/video-reader.h"

class FFMpegVideoFile {
 public:
  static constexpr int kUnknown = VideoReader::kUnknown;
  enum LogLevel { LOG_LEVEL_ERROR = 1, LOG_LEVEL_DEBUG = 2 };

  FFMpegVideoFile() = default;
  ~FFMpegVideoFile();
  FFMpegVideoFile(const FFMpegVideoFile&) = delete;
  FFMpegVideoFile& operator=(const FFMpegVideoFile&) = delete;

  bool open(const char* path);
  // Whether the file was open.
  bool close();
  bool isOpened() const { return opened; }

  // The next decoded picture, or null at the end of the movie or after a failure.
  AVFrame* readNextFrame();
  // The picture in packed RGB, or null (not open, no picture, converter failure, a picture that
  // does not fit the converter).
  AVFrame* convertToRGB(const AVFrame* picture);
  // Whether the stream's pictures are grey levels (GRAY8), which need no conversion.
  bool isGreyMovie() const { return opened && codecContext->pix_fmt == AV_PIX_FMT_GRAY8; }
  // Whether the picture is GRAY8 of the stream's size; a picture that is not closes the file, as
  // one that does not fit the RGB converter does.
  bool fitsGreyPicture(const AVFrame* picture);
  bool seek(int frameNo);

  // The number of the next frame; kUnknown when closed.
  int getPos() const { return opened ? pos : kUnknown; }
  int getWidth() const { return opened ? codecContext->width : kUnknown; }
  int getHeight() const { return opened ? codecContext->height : kUnknown; }
  const AVCodecContext* getCodecContext() const { return codecContext; }
  // The frame count the container records; kUnknown when closed or unrecorded.
  int getTotalFrames() const;
  // The last key frame at or before frameNo; kUnknown when there is none.
  int findKeyFrame(int frameNo) const;
  const std::vector<int>& getKeyFrames() const { return keyFrames; }

  // Sets the class-wide level and answers the previous one.
  static LogLevel setLogLevel(LogLevel level);
  static void _log(LogLevel level, const char* format, ...) __attribute__((format(printf, 2, 3)));

 private:
  bool buildKeyFrameTable();
  bool tableFromIndex(AVStream* stream);
  bool tableByReading();
  enum class Landing { OnKeyFrame, SeekFailed, Elsewhere };
  // Seeks to key frame `index` of the table by its timestamp; the landing is checked with the
  // first video packet, which is kept for the next read.
  Landing jumpToKeyFrame(std::size_t index, bool backward);
  // After a landing elsewhere: back to frame 0, or closed when even that fails.
  bool rewindAfterStrayLanding();
  // Reads the next packet of the video stream into `packet` (or takes the kept one).
  bool nextVideoPacket();
  // Logs an error, names the movie, and closes the file; answers false.
  bool fail(const char* text);
  void logError(const char* text) const;
  void release();

  AVFormatContext* formatContext = nullptr;
  AVCodecContext* codecContext = nullptr;
  AVFrame* frame = nullptr;
  SwsContext* swsContext = nullptr;
  int videoStreamIndex = -1;
  bool opened = false;
  int pos = -1;
  int indexedFrameCount = -1;
  AVFrame* rgbFrame = nullptr;
  std::uint8_t* rgbBuffer = nullptr;
  int rgbBufferSize = 0;
  std::vector<int> keyFrames;

  // Kept beside the table: the timestamp of each key frame, by which it is sought, and its byte
  // position when the table was read (-1 otherwise), by which the landing is recognised too.
  std::vector<std::int64_t> keyFrameTimestamps;
  std::vector<std::int64_t> keyFramePositions;
  // The size and source format the RGB buffer and the converter were made for.
  int rgbWidth = 0, rgbHeight = 0;
  AVPixelFormat swsFormat = AV_PIX_FMT_NONE;
  AVPacket* packet = nullptr;
  bool packetKept = false;
  bool shortEndLogged = false;
  std::string path;

  static LogLevel g_LogLevel;
};
