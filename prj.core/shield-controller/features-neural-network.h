// tro::shieldcontroller::FeaturesNN: the neural recogniser of the shield features. It warps the
// shield's quadrilateral of the corrected frame into an upright shield image in which every cell
// has the same size (a cell is feature-width / 2 x feature-height / 2 pixels, the image carries
// the paddings around the grid), converts it to reals in 0 .. 1, and lets the recogniser classify
// a window of two by two cells around each feature's boundary: class "0" visible, "1" covered.
//
// Settings (own subtree, "nn-recognizer" below the shield controller): "feature-width" (24) and
// "feature-height" (16), each at least 2; "horizontal-padding" (2) and "vertical-padding" (0), not
// negative; "nn-path" ("../data/shield_nn/64_8_GreyValue.pb"), the model, whose output alphabet
// must be exactly "0" and "1" (in either order). A bad value or model is refused with -31 and
// nothing of it is kept.
//
// Calling order (the shield controller's): init once, prepareShieldTransform(0, 0), prepareFeature
// for every feature; then per evaluated offset prepareShieldTransform(dx, dy), prepareShieldImage
// and updateFeature for every feature. The shield images are made from the first frame seen and
// kept; later frames must have its element type and channel count.
//
// Statuses: 0; -1 a frame that is not a valid image ("Bad image" at ERROR); -4 a failed step,
// logged as a guarded call at CRITICAL, the feature unchanged; -7 updateFeature before init
// ("FeaturesNN not initialized"); -31 a bad setting or model; a second init -4 with the first
// configuration kept. Logger "?". Every updateFeature, failed or not, is timed by the stopwatch
// "gsw_FeaturesNN_updateFeature". Frame thread only, no locks.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "geometry/geometry.h"
#include "nyrimgapi/dizimg.h"
#include "rerazud-services/shield-feature.h"
#include "ruvoimgprc/scoped-dizimg.h"
#include "subsystem-framework/abstract-subsystem.h"

class CharacterRecognitionEngine;
class CharacterRecognitionSession;

namespace tro::shieldcontroller {

class FeaturesNN : public tbf::AbstractSubsystem {
 public:
  FeaturesNN();
  ~FeaturesNN() override;

  using tbf::AbstractSubsystem::init;
  // cellsWidth, cellsHeight: the topology's columns and rows (each at least 1); shieldPoints: four
  // frame points, top-left, top-right, bottom-right, bottom-left.
  int init(const tbf::PSubsystemServices& services, int cellsWidth, int cellsHeight,
           const ruvo::TPoint<int>* shieldPoints);
  // The shield moved by (dx, dy) frame pixels is what the next shield image shows. 0.
  int prepareShieldTransform(int dx, int dy);
  // frame: the corrected frame, 8-bit. 0, -1 or -4.
  int prepareShieldImage(const DizImg* frame);
  // x, y: column and row of the feature's second cell. 0, or -4 when the grid is too small for
  // the window (nothing written).
  int prepareFeature(Feature& feature, int x, int y) const;
  // Classifies the feature's window of the last shield image. 0, -4 or -7.
  int updateFeature(Feature& feature);

  // What the recogniser sees, for inspection.
  const DizImg* getShieldImage() const { return shieldImg.get(); }
  const DizImg* getFloatShieldImage() const { return floatShieldImg.get(); }
  const double (&getProjectiveMatrix() const)[3][3] { return projectiveMatrix; }
  int getShieldImgWidth() const { return shieldImgWidth; }
  int getShieldImgHeight() const { return shieldImgHeight; }
  int getFeatureImgWidth() const { return featureImgWidth; }
  int getFeatureImgHeight() const { return featureImgHeight; }

 private:
  struct EngineRelease {
    void operator()(CharacterRecognitionEngine* engine) const;
  };
  struct SessionRelease {
    void operator()(CharacterRecognitionSession* session) const;
  };

  int initImages(const DizImg* frame);
  static int convertImgToFloat(DizImg* pDst, const DizImg* pSrc);
  int prepareFeatureImg(DizImg* dstFeatureImg, const DizImg* source, int x, int y) const;

  bool imagesInitialized = false;
  Scoped_DizImg shieldImg;
  Scoped_DizImg floatShieldImg;
  std::string nnPath;
  // Declared before the session, so that the session is destroyed first.
  std::unique_ptr<CharacterRecognitionEngine, EngineRelease> recognizer;
  std::unique_ptr<CharacterRecognitionSession, SessionRelease> session;
  double xScale = 0;
  double yScale = 0;
  int verticalPadding = 0;
  int horizontalPadding = 0;
  int featureImgWidth = 0;
  int featureImgHeight = 0;
  int innerWidth = 0;
  int innerHeight = 0;
  int shieldImgWidth = 0;
  int shieldImgHeight = 0;
  int cellsWidth = 0;
  int cellsHeight = 0;
  double shieldPoints[4][2] = {};
  double shieldImgPoints[4][2] = {};
  double projectiveMatrix[3][3] = {};
  std::vector<std::uint8_t> nullPixel;  // the fill of the warp: one zero pixel of the frame's kind
};

}  // namespace tro::shieldcontroller
