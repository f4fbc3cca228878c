/*
 * Draws a moving test picture and pushes it to the attached consumers until stopped. init() must
 * allocate the one-channel image first; run() then redraws that same image for each frame and
 * hands it out as a frame part, with frameCounter driving both the motion and the frame numbers.
 */
#include "videosources/bogus-video-source.h"

#include <cmath>
#include <cstdint>

#include "videosources/video-source-status.h"

using namespace videosources;

int BogusVideoSource::init(int width, int height) {
  image.release();
  return NewDizImagePrototype(image.get(), width, height, 1, TYP_UINT8);
}

int BogusVideoSource::drawFrame() {
  if (!image.hasPixels()) return kInternalError;
  const DizImg& test = *image.get();
  const double sway = std::sin(frameCounter * 0.05) * 0.4;
  for (int r = 0; r < test.height; ++r) {
    std::uint8_t* row = test.data + static_cast<std::ptrdiff_t>(r) * test.stride;
    for (int k = 0; k < test.width; ++k) {
      // A row is shifted against the one above by sway, at most 0.4 pixel. On frame 0 sway is 0
      // and v equals k, so column 254 gets 254 and column 255 wraps to 0.
      const auto v = static_cast<std::int64_t>(sway * r + k - frameCounter);
      // C++ keeps the sign of the dividend: -1 % 255 is -1, whose low 8 bits are 255.
      row[k] = static_cast<std::uint8_t>(v % 255);
    }
  }
  return kOk;
}

int BogusVideoSource::run() {
  if (consumers.empty()) return kOk;
  stopRequested = false;
  for (VideoConsumer* consumer : consumers) consumer->streamStarted();
  int result = kOk;
  while (!stopRequested) {
    if (const int drawn = drawFrame(); drawn < 0) return drawn;
    const tbf::PFramePart part = createFramePart(image.get(), frameCounter);
    if (!part) return kInternalError;
    result = kOk;
    for (VideoConsumer* consumer : consumers) {
      const int answer = consumer->pushFrame(this, part);
      // The remaining consumers still get this frame; the loop ends after them.
      if (answer < 0) stop();
      // A later consumer's success must not hide the failure that stopped the source.
      if (result >= 0) result = answer;
    }
    ++frameCounter;
  }
  for (VideoConsumer* consumer : consumers) consumer->streamStopped();
  return result;
}

int BogusVideoSource::stop() {
  stopRequested = true;
  return kOk;
}
