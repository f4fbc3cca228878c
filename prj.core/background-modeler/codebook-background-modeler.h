// The codebook background model. For every pixel it keeps a short codebook of local texture codes
// seen there: the sign pattern of the brightness differences between the pixel and four
// neighbours at featureRadius (so a global change of illumination leaves the codes alone). Codes
// seen often are background; new or rare ones are foreground. The result is the foreground
// indicator of background-modeler.h, cleaned by an opening and a closing.
//
// Settings (the modeler's configuration subtree): "max-fg-modes" (20), "max-bg-modes" (5),
// "setup-frames" (20), "feature-radius" (5), "fg-noise-morph-wing" (1), "fg-hole-morph-wing" (5),
// "contrast-threshold" (5), "promotion-volume-threshold" (1200) and "merge-with-prev-frame"
// (false; 0/1 or true/false, anything else counts as false).
//
// Failed calls of a push are logged at CRITICAL under the logger name "CodeBookBackgroundModeler"
// and the push returns -4; the previous indicator stays and the frame does not count (some
// codebooks may have been updated). Driven by one thread; no locks.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "background-modeler/background-modeler.h"
#include "ruvoimgprc/scoped-dizimg.h"

namespace tro::bgm {

// One codebook entry.
struct Mode {
  uint8_t code = 0;
  int32_t volume = 0;     // frames that showed the code while the entry existed (saturating)
  int32_t lastFrame = 0;  // frame number of the last of them
};

// The codebooks of all pixels. A pixel holds a background list and a foreground list, each in
// insertion order, in one fixed block: a code occurs at most once per pixel, so a block never needs
// more than 256 entries whatever the capacities. Both lists share the block, background first.
class ModeArray {
 public:
  // List capacities for the next reset; 0 or less acts as 1, more than 256 as 256.
  void setCapacities(int maxBgModes, int maxFgModes);
  // width x height empty codebooks: 0; -1 for a negative size, -2 when memory runs out (the array
  // is then 0 x 0).
  int reset(int width, int height);
  int getWidth() const { return width_; }
  int getHeight() const { return height_; }

  struct Pixel;
  // The codebook of pixel (x, y); valid until the next reset.
  Pixel at(int x, int y);

 private:
  int width_ = 0;
  int height_ = 0;
  int bgCapacity_ = 1;
  int fgCapacity_ = 1;
  // The layout of the block in use: slots per pixel, where the volumes start, bytes per pixel.
  int slots_ = 0;
  std::size_t volumesOffset_ = 0;
  std::size_t pixelBytes_ = 0;
  std::size_t storeBytes_ = 0;
  std::unique_ptr<unsigned char[]> store_;
};

// A view of one pixel's codebook: counts[0] background and counts[1] foreground entries; the
// background list occupies slots [0, counts[0]), the foreground list the next counts[1] slots.
struct ModeArray::Pixel {
  uint16_t* counts;
  uint8_t* codes;
  int32_t* volumes;
  int32_t* lastFrames;
  int bgCapacity;
  int fgCapacity;
};

class CodeBookBackgroundModeler : public tbf::AbstractSubsystem, public IBackgroundModeler {
 public:
  // Empty codebooks; the settings are read by init.
  CodeBookBackgroundModeler() = default;

  // -4 (logged) when already initialised; reads the settings.
  int init(const tbf::PSubsystemServices& ss) override;
  // Empties every codebook and starts a new set-up phase; the working images are kept.
  void reset() override;
  // 0; -1 for an empty frame part or an image that is not one-channel 8-bit (the check's own
  // negative status for an invalid one); -4 after a logged failure.
  int pushFrame(const tbf::PFramePart& fp) override;
  tbf::PFramePart getForegroundIndicator() const override { return indicator; }

  // The codebook step for the code image of frame t, written into the working indicator: -4 (and
  // nothing changed) for a code image that is not one-channel 8-bit of the working indicator's
  // prototype and the codebooks' size.
  int updateForegroundIndicator(const DizImg* encoded, int t);

 private:
  ModeArray modeArray;
  int32_t frameCount = 0;
  tbf::PFramePart indicator;
  Scoped_DizImg fgi;
  Scoped_DizImg prevFgi;
  int32_t maxFgModes = 0;
  int32_t maxBgModes = 0;
  int32_t setupFrames = 0;
  int32_t featureRadius = 0;
  int32_t contrastThreshold = 0;
  int32_t promotionVolumeThreshold = 0;
  int32_t fgNoiseMorphWing = 0;
  int32_t fgHoleMorphWing = 0;
  bool mergeWithPrevFrame = false;
};

// The code image: dst(x, y) for r <= x < width - r, r <= y < height - r has bit 1, 2, 4, 8 set when
// src(x, y) exceeds its neighbour above, right, below, left by more than thr, and bit 16, 32, 64,
// 128 when it falls below it by more than thr; every other pixel is 0 (all of them when r is at
// least half the width or height). -3 for images that are not one-channel 8-bit; -1 for a negative
// thr or r, a dst of another size or one sharing memory with src; -4 when dst cannot be cleared.
// Timed by "gsw_bgm_encodeImage".
int encodeImage(const DizImg* dst, const DizImg* src, int featureRadius, int contrastThreshold);

}  // namespace tro::bgm
