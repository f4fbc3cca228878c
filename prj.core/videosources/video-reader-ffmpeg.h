// VideoReaderFFMpeg: movie files read through FFMpegVideoFile, every frame converted to packed
// 8-bit RGB (3 channels, TYP_UINT8).
//
// readNextGreyFrame takes the picture of a grey movie (GRAY8) as decoded, a view on the decoder's
// plane, without the brightness correction; other movies, and grey ones with the correction, go
// through RGB reduced to grey. After a grey read getCurrentFrame is null until the next RGB read.
//
// The frame is a view on the file's RGB buffer: `image` carries the movie's size and the buffer's
// stride and pixels, all zero before the first frame. With the brightness correction every frame
// is mapped in place by the image library's linear transform, 219 / 255 x value + 16 (0 becomes
// 16, 255 becomes 235); a frame that fails the validity check or the transform gives null.
// Whenever the file closes itself after a failure (see ffmpeg-video-file.h) the view is cleared
// with it, so no frame ever points into a freed buffer.
#pragma once

#include "videosources/ffmpeg-video-file.h"
#include "videosources/video-reader.h"

class VideoReaderFFMpeg : public VideoReader {
 public:
  explicit VideoReaderFFMpeg(bool correctBrightness) : brightnessCorrection(correctBrightness) {}

  bool open(const char* path) override;
  int close() override;
  const DizImg* readNextFrame() override;
  const DizImg* readNextGreyFrame() override;
  bool readsGreyAsDecoded() override { return !brightnessCorrection && file.isGreyMovie(); }
  const DizImg* getCurrentFrame() override { return image.data ? &image : nullptr; }
  bool seek(int frameNo) override;
  int getPos() override { return file.getPos(); }
  bool isOpened() override { return file.isOpened(); }
  int getTotalFrames() override { return file.getTotalFrames(); }
  int getWidth() override { return file.getWidth(); }
  int getHeight() override { return file.getHeight(); }

  // The file underneath, for its key-frame table.
  const FFMpegVideoFile& videoFile() const { return file; }

 private:
  // Clears the view when the file has closed itself; answers `result`.
  template <class T>
  T afterFileCall(T result) {
    if (!file.isOpened()) image = greyImage = DizImg{};
    return result;
  }

  FFMpegVideoFile file;
  DizImg image{};
  DizImg greyImage{};
  bool brightnessCorrection;
};
