// The video file writer: equally sized 8-bit RGB images into one AVI file (MPEG-4 Part 2,
// planar YUV 4:2:0, a key frame every 220 pictures), the only place the recognition program
// encodes video. It knows nothing of frames, passes or settings: its owner opens a file with a
// template and a rate, pushes images and closes it. Every failure is a thrown VStreamException.
//
// The file grows under "<name>.<pid>.part" and takes its name only at close, after the trailer
// (or the attempt: a full disk's file still plays), so a reader never sees a growing video under
// the final name; every packet reaches the kernel as it is written, so a killed program leaves a
// ".part" that plays to its last frame. Where the rename fails the ".part" stays.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <utility>

#include "nyrimgapi/dizimg.h"

struct AVCodecContext;
struct AVFormatContext;
struct AVFrame;
struct AVPacket;
struct AVStream;
struct SwsContext;

namespace tro::utils {
class PartFile;
}

struct OVSettings {
  int32_t bitrate = 0;  // bits per second
  int32_t fps = 0;      // frames per second of the file; the codec time base is 1/fps
};

enum VStreamResult : int {
  VSR_FILE_ERROR = 1,
  VSR_OUT_OF_MEMORY = 2,
  VSR_BAD_TEMPLATE = 3,
  VSR_BAD_FRAME = 4,
  VSR_BAD_CALL = 5,
  VSR_NO_ENCODER = 6,
  VSR_LIBRARY_ERROR = 7,
};

struct VStreamException {
  VStreamException(VStreamResult code_, std::string message_, std::string file_, int32_t line_,
                   std::string function_)
      : code(code_), message(std::move(message_)), file(std::move(file_)), line(line_),
        function(std::move(function_)) {}

  VStreamResult code;
  std::string message;  // empty for the template and frame checks
  std::string file;     // source file of the statement that raised it
  int32_t line;
  std::string function;
};

class OVStream {
 public:
  // The encoder emits a packet larger than this only for very noisy pictures; such a packet is
  // still written, with one WARNING per file.
  static constexpr int kPacketWarningBytes = 200000;
  static constexpr int kGopSize = 220;

  OVStream();
  OVStream(const char* fileName, const DizImg* frameTemplate, const OVSettings& settings);
  ~OVStream();
  OVStream(const OVStream&) = delete;
  OVStream& operator=(const OVStream&) = delete;

  // Only the template's width, height, channels and element type are used.
  void open(const char* fileName, const DizImg* frameTemplate, const OVSettings& settings);
  void pushFrame(const DizImg* image);
  // Drains the encoder, writes the trailer, closes and renames the file, releases everything,
  // then throws the first failure; nothing on a closed stream.
  void close();

  bool isOpen() const { return open_; }
  // Images accepted since the last open.
  int32_t frameCount() const { return frameCount_; }

 private:
  void finish(bool report);
  void release();
  void writePacket();
  void drainPackets(const char* encodeFailure);

  AVFormatContext* format_ = nullptr;
  AVStream* stream_ = nullptr;
  AVCodecContext* codec_ = nullptr;
  AVFrame* picture_ = nullptr;
  SwsContext* scaler_ = nullptr;
  bool open_ = false;
  AVPacket* packet_ = nullptr;
  std::unique_ptr<tro::utils::PartFile> file_;
  int32_t width_ = 0;
  int32_t height_ = 0;
  int32_t channels_ = 0;
  int32_t elementType_ = 0;
  int32_t frameCount_ = 0;
  int64_t nextPts_ = 0;  // also counts pictures whose packet could not be written
  bool warnedLargePacket_ = false;
};
