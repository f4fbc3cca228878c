// ddMovie: the movie file device (DD_MOVIE_FILE_TRO, "MovieFileTRO"). Replays the first video
// stream of a movie file as if a camera captured it: every ddWaitForNextFrame decodes the next
// picture, converts it to packed 8-bit RGB (3 channels, TYP_UINT8, the stream's width and height)
// and hands it to the streams, whose callbacks run inside the wait on the caller's thread.
//
// - connect(path): the movie is opened (plain files only, see dd/ffmpeg-decoding.h)
//   under the process-wide movie lock. DD_CONNECT_FAILED (-11) when the file cannot be opened;
//   DD_UNEXPECTED_ERROR (-15) without stream information, without a video stream or without the
//   RGB buffer; DD_DECODER_ERROR (-16) without a decoder or converter. A failed connect leaves
//   nothing open and the device not connected, with an ERROR under the logger "dd" naming the
//   movie.
// - waitForNextFrame: packets of other streams are skipped; packets of the video stream are
//   decoded until a picture comes (empty packets and packets the decoder refuses give none; the
//   first refusal of a movie is logged). At the end of the file the decoder is drained, so the
//   pictures it still holds are delivered; then the device aborts and answers
//   DD_UNEXPECTED_ERROR. A picture whose size or pixel format differs from the converter's is
//   never converted (it would be scaled past the RGB buffer): the device aborts with
//   DD_DECODER_ERROR and an ERROR naming the movie. Once the material has ended, every later
//   wait answers the same code at once. Without an open movie a wait answers DD_CONNECT_FAILED.
// - getCapabilities: DD_BAD_ARGUMENT for null, DD_INTERNAL_ERROR (-4) without an open movie.
// - Settings: only the frame rate (DD_SETTING_FRAME_RATE) is known, and fixed: set answers 0 and
//   changes nothing, get gives 40 (flag 0), the range is 1 .. 100, step 1, default 40, flags 0.
//   Every other setting answers DD_NOT_SUPPORTED.
// The device does not pace playback: frames come as fast as the client asks.
#pragma once

#include <cstdint>
#include <string>

#include "dd/dd-base.h"

struct AVCodecContext;
struct AVFormatContext;
struct AVFrame;
struct AVPacket;
struct SwsContext;

class ddMovie : public ddBase {
 public:
  static constexpr int kFrameRate = 40;

  // std::bad_alloc when the pictures cannot be allocated.
  ddMovie();
  ~ddMovie() override;

  int connect(const char* path) override;
  int disconnect() override;
  int getCapabilities(ddCapabilities* capabilities) override;
  int setSetting(ddSetting setting, int value, int flag) override;
  int getSetting(ddSetting setting, int* value, int* flag) override;
  int getSettingRange(ddSetting setting, int* minimum, int* maximum, int* step, int* def, int* flags) override;
  int waitForNextFrame() override;

 private:
  // Decodes the next picture into `decoded`: DD_OK, or the code that ends the material.
  int decodeNextPicture();
  // Closes what connect opened; the caller holds the movie lock.
  void closeMovie();
  // Ends the material: aborts the device and answers `status` now and at every later wait.
  int endMaterial(int status);

  AVFormatContext* format = nullptr;
  int32_t videoStream = -1;
  AVCodecContext* codec = nullptr;
  AVFrame* decoded = nullptr;
  AVFrame* converted = nullptr;
  int32_t rgbSize = 0;
  uint8_t* rgbBuffer = nullptr;
  SwsContext* converter = nullptr;

  AVPacket* packet = nullptr;
  // The converter's source: the stream's size and pixel format at connect.
  int32_t width = 0;
  int32_t height = 0;
  int32_t pixelFormat = -1;
  bool draining = false;
  bool refusalLogged = false;
  int endStatus = DD_OK;
  std::string path;
};
