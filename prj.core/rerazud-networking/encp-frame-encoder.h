// tro::EncpFrameEncoder: the most recent image of one stream as Base64 text of a JPEG file, for
// the network adapter's frame variables. It encodes on demand: an image is encoded only when a
// reader asked for a fresher one than it holds (or it holds none), and a reader that asks waits
// up to 500 ms, started again at every wake-up, for the next image.
//
// - Raw encoders take the image as given; a normalising one runs it through its own frame
//   normaliser (the settings of the pipeline's "wheel-camera-frame-normalizer" subtree, intrinsic
//   parameters from the root's "core.intrinsic-camera-params") and scales the corrected frame to
//   (int)(w * scale) by (int)(h * scale), nearest pixel.
// - The JPEG is made in memory (quality 90 unless set; density unit inches, density 0), then
//   written as standard Base64 with "=" padding and a line feed between lines of 76 characters.
// - prepare(width, height) builds a normalising encoder's normaliser layout for raw frames of that
//   size and its scaled frame ahead of the first image (the layout costs hundreds of milliseconds,
//   which the thread that delivers images should not spend); an image of another size prepares for
//   itself as an unprepared encoder does. The text is the same either way.
// - The text buffer is allocated with the first image: height x stride + 256 bytes of the
//   (scaled) image, never resized; a text that does not fit fails that push and leaves the text
//   empty. A reader's copy is made only when the text is shorter than the reader's buffer.
// - pushFrame runs on the thread that delivers images, readers on the ENCP listener, terminate on
//   the main thread; one mutex covers everything and a condition variable wakes the readers.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "frame-normalizer/frame-normalizer.h"
#include "image-files/image-file-props.h"
#include "nyrimgapi/dizimg.h"
#include "subsystem-framework/abstract-subsystem.h"

namespace tro {

class EncpFrameEncoder : public tbf::AbstractSubsystem {
 public:
  explicit EncpFrameEncoder(bool raw);
  ~EncpFrameEncoder() override;

  // False when already initialised, when a normalising encoder's normaliser refuses its settings
  // or its scale is 0 or less. Settings errors of the normaliser raise mxprops::PropsError.
  bool init(const tbf::PSubsystemServices& services, unsigned refreshPeriodMs, const std::string& name, double scale);

  // True once prepared (at once for a raw encoder, which has nothing to prepare); false before
  // init, after the first image or for a failed preparation, which leaves it to the first image.
  bool prepare(int width, int height);

  bool pushFrame(const DizImg* image, int frameNumber);
  // True with the current text in `destination` (when it fits) once it is fresh enough; false
  // when no image came within the wait or the encoder is terminating. onFreshRequested, when
  // given, is called (under the encoder's lock) each time the reader has asked for a fresh image
  // and is about to wait for it.
  bool waitForFreshFrameAndStoreCode(char* destination, unsigned destinationSize,
                                     const std::function<void()>& onFreshRequested = {});
  void storeCodeIfEnoughSpace(char* destination, unsigned destinationSize);
  void terminate();

  // What the network adapter asks before it hands over an image.
  bool freshImageRequested() const;
  bool hasBuffer() const;

  void setJpegQuality(int quality);
  int jpegQuality() const;
  const std::string& name() const { return name_; }

 private:
  using Clock = std::chrono::steady_clock;

  bool encodeLocked(const DizImg* image, int frameNumber);
  bool scaleLocked(const DizImg* image, int frameNumber);
  // scaled_ made for the normaliser's corrected frame; false when it has no size yet or fails.
  bool prepareScaledLocked();
  void storeLocked(char* destination, unsigned destinationSize) const;

  const bool raw_;
  std::string name_;
  bool terminate_ = false;
  bool freshImageRequested_ = false;
  unsigned refreshPeriodMs_ = 1000;
  Clock::time_point lastEncoding_{};
  std::vector<char> buffer_;  // empty until the first image
  std::size_t textLength_ = 0;
  ExtImgProps jpegProps_{};
  std::vector<std::uint8_t> jpeg_;  // reused between images
  std::unique_ptr<FrameNormalizer> normalizer_;
  double scale_ = 1.0;
  DizImg scaled_{};
  // The raw size scaled_ was made for by prepare (0 x 0: none).
  int preparedWidth_ = 0;
  int preparedHeight_ = 0;
  mutable std::mutex mutex_;
  std::condition_variable pushed_;
};

}  // namespace tro
