#include "videosources/video-reader.h"

#include "nyrimgprc/lintransform.h"
#include "videosources/video-reader-dir.h"
#include "videosources/video-reader-ffmpeg.h"

VideoReader* createVideoReader(VideoReader::Type type, bool brightnessCorrection) {
  switch (type) {
    case VideoReader::TYPE_FFMPEG: return new VideoReaderFFMpeg(brightnessCorrection);
    case VideoReader::TYPE_DIR: return new VideoReaderDir();
  }
  return nullptr;
}

void deleteVideoReader(VideoReader* reader) { delete reader; }

bool VideoReaderFFMpeg::open(const char* path) {
  if (!file.open(path)) return false;
  image = DizImg{};
  image.width = file.getWidth();
  image.height = file.getHeight();
  image.channels = 3;
  image.element_type = TYP_UINT8;
  return true;
}

int VideoReaderFFMpeg::close() {
  image = DizImg{};
  return file.close() ? 1 : 0;
}

const DizImg* VideoReaderFFMpeg::readNextFrame() {
  const AVFrame* picture = afterFileCall(file.readNextFrame());
  if (!picture) return nullptr;
  const AVFrame* rgb = afterFileCall(file.convertToRGB(picture));
  if (!rgb) return nullptr;
  image.stride = rgb->linesize[0];
  image.data = rgb->data[0];
  if (brightnessCorrection) {
    // 0 .. 255 onto 16 .. 235, saturated: the range of video levels.
    if (AssureDizImageIsValid(&image) != 0) return nullptr;
    if (LinTransformImage(&image, &image, 219.0 / 255.0, 16.0) != 0) return nullptr;
  }
  return &image;
}

bool VideoReaderFFMpeg::seek(int frameNo) { return afterFileCall(file.seek(frameNo)); }
