// BogusVideoSource: a synthetic source for trying out consumers without a camera or a movie. It
// draws a moving test pattern into a one-channel 8-bit image and delivers it frame after frame,
// on the thread that calls run(), until it is stopped. Nothing in the program creates one.
//
// - init(width, height) allocates the test image; the image library's status. A second init
//   replaces the image.
// - The pattern of frame c, row r, column k: the low 8 bits of v mod 255, where v is
//   sin(c * 0.05) * 0.4 * r + k - c in double precision, truncated toward zero, and the remainder
//   keeps the sign of v (so -1 gives 255): a diagonal ramp that drifts sideways by one column per
//   frame and sways row by row. Frame numbers start at 0 with the source and keep counting over
//   runs.
// - run(): with no consumer, kOk at once. Otherwise every consumer is told that the stream
//   started, then each frame goes to every consumer in attachment order; a negative answer stops
//   the source after that frame (the later consumers still receive it). Then every consumer is
//   told that the stream stopped, and run answers the first negative answer to the last frame,
//   else the last consumer's answer to it. A frame that
//   cannot be drawn (no image: kInternalError) or copied ends the run at once with that status,
//   without the stop notice.
// - stop() may come from any thread, also from a consumer; a stop before run() does not end the
//   next run.
#pragma once

#include <atomic>

#include "ruvoimgprc/scoped-dizimg.h"
#include "videosources/base-video-source.h"

class BogusVideoSource : public BaseVideoSource {
 public:
  int init(int width, int height);
  int drawFrame();
  int run() override;
  int stop() override;

 private:
  int frameCounter = 0;
  Scoped_DizImg image;
  std::atomic<bool> stopRequested{false};
};
