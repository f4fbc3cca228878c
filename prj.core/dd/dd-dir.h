// ddDir: the image directory device (DD_IMAGE_DIR, "ImageDir"). Replays numbered image files as
// if a camera captured them: every ddWaitForNextFrame loads the next file the path pattern names
// into the device's frame and hands it to the streams, whose callbacks run inside the wait on the
// caller's thread.
//
// - The connection text is the path pattern: a printf pattern with exactly one integer
//   conversion (d, i, u, o, x or X, with flags and a width, nothing else) besides "%%", for
//   example "/data/run7/frame-%06d.tif". The pattern comes from settings and reaches snprintf, so
//   anything else (no conversion, two, a precision, a length, "*", "%s") is refused at connect
//   with DD_BAD_ARGUMENT. A formatted path is at most 4095 characters.
// - connect: the capabilities (getCapabilities: the file of number 1, described by the image
//   file layer; DD_INTERNAL_ERROR when it cannot be) become the frame's prototype, whose pixels
//   are allocated with rows aligned to 16 bytes (DD_NO_MEMORY); the next number is 0.
// - waitForNextFrame: up to 2501 numbers are tried from the next one on; the first file that
//   loads into the frame is delivered and the next wait goes on after it. So the numbering may
//   start at 0 or 1 and have gaps of up to 2500 numbers. A file that exists but does not load
//   (another size or kind of image, not an image) is skipped with an ERROR under the logger "dd"
//   naming it; 2501 numbers in a row without a loadable file abort the device with
//   DD_FILE_UNREADABLE and an ERROR naming the pattern. Without a connected pattern a wait
//   answers DD_CONNECT_FAILED.
// The device does not pace playback: frames come as fast as the client asks.
#pragma once

#include <string>

#include "dd/dd-base.h"

class ddDir : public ddBase {
 public:
  static constexpr int kTriesPerFrame = 2501;
  static constexpr int kMaxPathLength = 4095;

  ddDir() : ddBase(DD_IMAGE_DIR) {}
  ~ddDir() override;

  int connect(const char* pattern) override;
  int disconnect() override;
  int getCapabilities(ddCapabilities* capabilities) override;
  int waitForNextFrame() override;

 private:
  // The path of `number`, or false when it does not fit.
  bool pathOf(int number, std::string& out) const;

  std::string pattern;
  int nextIndex = 0;
};

namespace dd {

// Whether `pattern` has exactly one integer conversion with flags and a width at most, besides
// "%%".
bool isNumberPattern(const char* pattern);

}  // namespace dd
