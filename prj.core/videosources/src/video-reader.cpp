#include "videosources/video-reader.h"

#include "nyrimgprc/lintransform.h"
#include "ruvoimgprc/frame-filters.h"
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

const DizImg* VideoReader::readNextGreyFrame() {
  const DizImg* frame = readNextFrame();
  if (frame == nullptr) return nullptr;
  // Another movie may have been opened since: the grey image follows the frame's size.
  if (grey.hasPixels() && (grey.get()->width != frame->width || grey.get()->height != frame->height)) grey.release();
  if (!grey.hasPixels() && CloneDimensionedDizImagePrototype(grey.get(), frame, 1, AO_ALLOCATE) != NO_ERRORS)
    return nullptr;
  return ruvo::RGB2GreyImage(grey.get(), frame) == NO_ERRORS ? grey.get() : nullptr;
}

bool VideoReaderFFMpeg::open(const char* path) {
  if (!file.open(path)) return false;
  image = greyImage = DizImg{};
  image.width = file.getWidth();
  image.height = file.getHeight();
  image.channels = 3;
  image.element_type = TYP_UINT8;
  return true;
}

int VideoReaderFFMpeg::close() {
  image = greyImage = DizImg{};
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

const DizImg* VideoReaderFFMpeg::readNextGreyFrame() {
  // The brightness correction is made on the RGB frame (the decoder's picture is not ours to map).
  if (brightnessCorrection || !file.isGreyMovie()) return VideoReader::readNextGreyFrame();
  const AVFrame* picture = afterFileCall(file.readNextFrame());
  if (!picture) return nullptr;
  // A grey picture is its own mean of channels: taken as decoded, it is what RGB and back gives.
  if (!afterFileCall(file.fitsGreyPicture(picture))) return nullptr;
  greyImage = DizImg{file.getWidth(), file.getHeight(), picture->linesize[0], 1, TYP_UINT8, 0, picture->data[0], nullptr};
  // The RGB view of the last frame is gone: getCurrentFrame has no RGB of this one.
  image.data = nullptr;
  return &greyImage;
}

bool VideoReaderFFMpeg::seek(int frameNo) { return afterFileCall(file.seek(frameNo)); }
