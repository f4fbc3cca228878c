// FrameNormalizer: turns every raw camera frame into the corrected frame the detectors work on.
//
// Per frame: reduction to one-channel 8-bit grey (one-channel bytes as they are, the green
// channel of three-channel bytes, one-channel reals in [0, 1] times 255), an optional prescale
// that enlarges the top-left part of the frame over the whole frame, one remap through a table
// built from the first frame that merges radial correction, vertical flip, quarter turns and a
// projective warp, an optional brightness stretch (255/219 x v - 16) and an optional local
// contrast enhancement. Corrected pixels without a source show `bgPixel`.
//
// - The caller's frame is never written: each frame is copied into a private working frame whose
//   extra last row holds `bgPixel`, and the remap table folds every position without a source into
//   that row. The corrected pixel whose source is (0, 0) therefore shows the frame's own pixel.
// - The table holds byte offsets for the first frame's layout: a later frame of another width,
//   height, channel count or element type is refused with -1 and changes nothing. A program that
//   knows its camera's frame size builds that layout ahead with prepare (hundreds of milliseconds
//   on a busy machine, which a live camera's first frame cannot wait for); the first frame then
//   only fixes the channel count and element type.
// - Failures of library calls are logged at CRITICAL under the logger "FrameNormalizer" and give
//   -4; a preparation that fails frees what it made and is tried again on the next frame. After a
//   failed push the accessors return the images of the last good frame (possibly partly
//   overwritten) and the frame part of the last good frame.
// - Settings: see init. Malformed values of mandatory or defaulted keys raise mxprops::PropsError
//   out of init, "post-correction-width"/"-height" included.
//
// One thread at a time; timed by the stopwatches "gsw_FrameNormalizer" and
// "gsw_FrameNormalizer_prescale".
#pragma once

#include "nyrimgapi/dizimg.h"
#include "property-tree/mxprops.h"
#include "ruvoimgprc/local-contrast-enhancer.h"
#include "subsystem-framework/abstract-subsystem.h"
#include "subsystem-framework/frame-part.h"

#include <optional>

struct IntrinsicCameraParams {
  double radialAlpha = 0;
  double radialBeta = 0;
  double radialGamma = 0;
  double f = 0;  // focal length, pixels
  double x0 = 0;  // optical centre, raw-frame pixels
  double y0 = 0;

  // Zeroes the record, then reads "radial-alpha", "radial-beta", "radial-gamma", "f", "x0" and
  // "y0" as mandatory doubles (mxprops::PropsError when one is missing or malformed).
  void load(const mxprops::PTree::ConstRef& config);
};

struct FrameNormalizerParams {
  bool vflip = false;
  int32_t rotate_by = 0;
  double radial_distortion_stable_radius_factor = 0;
  bool projective_enabled = false;
  double projective_matrix[9] = {};  // row-major
  bool use_lce = false;
  int32_t lce_morph_wing = 0;
  int32_t lce_aver_wing = 0;
  double prescale_x = 1.0;
  double prescale_y = 1.0;
  bool brightness_distortion_enabled = false;
};

class FrameNormalizer : public tbf::AbstractSubsystem {
 public:
  explicit FrameNormalizer(bool skipInverseMap = false);
  ~FrameNormalizer() override;
  FrameNormalizer(const FrameNormalizer&) = delete;
  FrameNormalizer& operator=(const FrameNormalizer&) = delete;

  // Base initialisation (-4, logged, when already initialised), then the settings of the
  // services' own configuration: "radial-distortion-stable-radius-factor" (double, 0), "vflip"
  // (optional boolean), "rotate-by" (int, 0; only its two low bits count), "prescale-x",
  // "prescale-y" (double, 1.0), "brightness-distorsion-enabled" (mandatory boolean), "rotation"
  // (obsolete int: 0 or more logs an error), "projective-matrix" (nine numbers; empty or
  // unreadable turns the warp off), "use-LCE" (optional boolean) with "lce-morph-wing" (50) and
  // "lce-aver-wing" (20), "bg-pixel" (optional 0..255, default the middle of the root's
  // "core.camera-controller.SUK_WEAK_LOWER_VAL" (120) and "..._UPPER_VAL" (130), clamped to a
  // byte), "post-correction-width"/"-height" (int, default the size of the first frame, or of prepare).
  int init(const tbf::PSubsystemServices& ss, const IntrinsicCameraParams& params);
  // Takes the settings as given; with callBaseInit the base is initialised first. -4 when already
  // initialised or when the enhancer refuses its wings (logged).
  int init(const tbf::PSubsystemServices& ss, const FrameNormalizerParams& fnp, const IntrinsicCameraParams& params,
           bool callBaseInit);

  // Builds the working frames and the correction tables for raw frames of width x height, as the
  // first frame of that size would: the first frame of that size then finds them ready and fixes
  // the frames' channel count and element type; a first frame of another size prepares anew for
  // itself. 0; -4 before init or once frames are prepared; -1 for a size below 1; the status of
  // a failed preparation (logged, nothing kept), after which the first frame prepares as usual.
  int prepare(int width, int height);

  // 0; the frame check's negative status or -1 for an invalid frame or one of another kind than
  // the first; on the first frame the status of a failed preparation; -4 for any failure later.
  int pushFrame(const DizImg* frame, int frameNo);
  // The same for a frame part. Where the correction would give the frame's own pixels (a
  // correction that moves no pixel, no prescale, stretch or enhancement, a one-channel 8-bit frame
  // whose part carries frameNo), the corrected frame part shows the part's own pixels: frame parts
  // never change, so they need no private copy. It keeps the pushed part while it lives.
  int pushFrame(const tbf::PFramePart& frame, int frameNo);

  // The enhancer's output when enhancement is on, else the corrected frame.
  const DizImg* getCorrectedFrame() const;
  // The brightness-stretched frame when the stretch is on, else getCorrectedFrame().
  const DizImg* getBrightDistortCorrectedFrame() const;
  // The stretched (or corrected) frame of the last successful push as a frame part (on the pushed
  // part's pixels where they pass through); empty before.
  tbf::PFramePart getBrightDistortCorrectedPFrame() const { return brightDistortCorrectedPFrame; }

  // The position of the (prescaled) frame that corrected pixel (x, y) shows, (-1, -1) for none.
  // -4 before the first frame, -1 for a point outside the corrected frame.
  int correctedToOriginal(int x, int y, int& ox, int& oy) const;
  // A corrected-frame position that shows frame pixel (x, y). -4 without an inverse map
  // (skipInverseMap, or before the first frame), -1 for a point outside the frame.
  int originalToCorrected(int x, int y, int& cx, int& cy) const;

  uint8_t getBgPixel() const { return bgPixel; }
  const IntrinsicCameraParams& getIntrinsicCameraParams() const { return intrinsicCameraParams; }

 private:
  int initFrames(const DizImg* rawFrame);
  // The first frame's kind becomes the one later frames must have.
  void takeRawKind(const DizImg* rawFrame);
  int prepareFrames(int width, int height);
  int initCorrectionFrame();
  int initInverseMap(int width, int height);
  void releaseFrames();
  int colorCorrectFrame(DizImg* target);
  int radialCorrectFrame();
  int brightnessDistortFrame();
  int publishFramePart(int frameNo);
  // Whether pushFrame(part, frameNo) may publish a view on the part's own pixels (see there).
  bool passesThrough(const tbf::PFramePart& part, int frameNo) const;
  // The image handed to the frame parts: the stretched frame when the stretch is on.
  DizImg* outputFrame();
  // A fresh output when the last one went to a frame part.
  int renewOutputFrame();
  void readPostCorrectionSize();

  const DizImg* frame = nullptr;
  // The first frame's kind; later frames must match it. Until a frame has fixed it (rawKindFixed),
  // only the prepared width and height are known.
  DizImg rawPrototype{};
  bool rawKindFixed = false;
  // Rows 0 .. h - 1 receive the grey frame, row h holds bgPixel; workView is those first h rows.
  DizImg workFrame{};
  DizImg workView{};
  bool vflip = false;
  int32_t rotateBy = 0;
  double prescaleX = 1.0;
  double prescaleY = 1.0;
  DizImg correctionFrame{};
  DizImg correctionMap{};
  DizImg inverseMap{};
  DizImg correctedFrame{};
  DizImg brightDistortCorrectedFrame{};
  // The last frame part's image (a view, never freed); before the first part the output's layout.
  DizImg publishedView{};
  // The correction moves no pixel (and the map is of the frame's size).
  bool identityCorrection = false;
  double stableRadiusFactor = 0;
  double projectiveMatrix[3][3] = {};
  bool projectiveEnabled = false;
  uint8_t bgPixel = 128;
  bool framesInitialised = false;
  IntrinsicCameraParams intrinsicCameraParams;
  // As init gave them: a preparation fills an unknown centre in for its own size, which a first
  // frame of another size must not inherit.
  IntrinsicCameraParams givenIntrinsicCameraParams;
  bool skipInverseMap;
  bool brightnessDistortionEnabled = false;
  ruvo::LocalContrastEnhancer lce;
  bool useLCE = false;
  std::optional<int> postCorrectionWidth;
  std::optional<int> postCorrectionHeight;
  tbf::PFramePart brightDistortCorrectedPFrame;
};
