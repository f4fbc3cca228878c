/*
 * Warps the shield area of a frame into a small padded image and lets a two-character network
 * judge each feature in it as covered or visible. init loads the network and fixes all sizes;
 * prepareShieldTransform then sets the matrix, and prepareFeature stores in a feature where its
 * window begins. For each frame prepareShieldImage has to run before updateFeature, which cuts the
 * window out of the shared float image and writes the verdict and the probability into the
 * feature.
 */
#include "shield-controller/features-neural-network.h"

#include <algorithm>
#include <climits>
#include <cmath>

#include "mxlog/mxlog.h"
#include "nyrimgprc/lintransform.h"
#include "nyrimgprc/projective.h"
#include "nyrrectxt/dizcharrecog.h"
#include "rerazud-services/subsystem-status.h"
#include "shield-controller/rectangle-projective-transform.h"
#include "stopwatch/dizstopwatch.h"
#include "utils/load-nn.h"

DizStopwatch gsw_FeaturesNN_updateFeature("gsw_FeaturesNN_updateFeature", __FILE__, __LINE__,
                                          "FeaturesNN::updateFeature");

namespace tro::shieldcontroller {

namespace {

constexpr const char* kLogger = "?";

// int(v + 0.5) for the sizes and origins, which are never negative here; false when it does not
// fit an int.
bool roundedSize(double v, int& out) {
  // The range is tested before the cast, since converting a double that does not fit an int is
  // undefined; the negated form also rejects NaN.
  const double r = v + 0.5;
  if (!(r >= 0 && r < static_cast<double>(INT_MAX))) return false;
  out = static_cast<int>(r);
  return true;
}

// The guarded-call record of a failed step; the enclosing step then answers -4.
int failedCall(const char* callText, int status) {
  MXLOG(mxlog::CRITICAL, kLogger, "QEL_LOGGED_GUARDED_CALL(%s) => %d", callText, status);
  return kStatusFailed;
}

// The cell releases its variants on every path after its allocation.
class OcrCellHolder {
 public:
  OcrCellHolder() = default;
  ~OcrCellHolder() { FreeDizOcrCell(&cell); }
  // A copy would release the same variants a second time.
  OcrCellHolder(const OcrCellHolder&) = delete;
  OcrCellHolder& operator=(const OcrCellHolder&) = delete;
  DizOcrCell cell{nullptr, 0};
};

}  // namespace

// The destroy call wants the address of a pointer; it gets that of the deleter's own parameter.
void FeaturesNN::EngineRelease::operator()(CharacterRecognitionEngine* engine) const { DizCharRecogDestroy(&engine); }

void FeaturesNN::SessionRelease::operator()(CharacterRecognitionSession* s) const { DizCharRecogSessionDestroy(&s); }

FeaturesNN::FeaturesNN() = default;
FeaturesNN::~FeaturesNN() = default;

// Works on local values until every check has passed, so a rejected configuration or model does
// not replace the sizes, engine and session already held.
int FeaturesNN::init(const tbf::PSubsystemServices& ss, int cellsWidthIn, int cellsHeightIn,
                     const ruvo::TPoint<int>* shieldPointsIn) {
  QEL_LOGGED_GUARDED_CALL_AS(kLogger, tbf::AbstractSubsystem::init(ss));
  const mxprops::PTree::ConstRef config = services().getMyConfig();
  const int featureWidth = config.get<int>("feature-width", 24);
  const int featureHeight = config.get<int>("feature-height", 16);
  const int hPadding = config.get<int>("horizontal-padding", 2);
  const int vPadding = config.get<int>("vertical-padding", 0);
  const std::string path = config.get<std::string>("nn-path", "../data/shield_nn/64_8_GreyValue.pb");
  // A feature window spans two cells, so a size of at least 2 gives each cell at least one pixel.
  if (featureWidth < 2 || featureHeight < 2 || hPadding < 0 || vPadding < 0) {
    MXLOG(mxlog::ERROR, kLogger,
          "Bad feature window: feature-width %d and feature-height %d must be at least 2, paddings %d and %d not negative",
          featureWidth, featureHeight, hPadding, vPadding);
    return kStatusBadConfig;
  }
  if (cellsWidthIn < 1 || cellsHeightIn < 1 || shieldPointsIn == nullptr) {
    MXLOG(mxlog::ERROR, kLogger, "Bad shield: %d x %d cells", cellsWidthIn, cellsHeightIn);
    return kStatusBadConfig;
  }
  // Pixels per cell. With the default width of 24 this is 12, so 10 cells give an inner width of
  // 120, a shield image of 124 with padding 2 on both sides, and a feature image of 28.
  const double xs = featureWidth / 2.0, ys = featureHeight / 2.0;
  int inW = 0, inH = 0, shW = 0, shH = 0, ftW = 0, ftH = 0;
  // The sums are formed in double so that they cannot overflow an int before the check. The inner
  // sizes may be fractional and are rounded; the padded ones are whole already, and the -0.5
  // cancels the rounding term.
  if (!roundedSize(cellsWidthIn * xs, inW) || !roundedSize(cellsHeightIn * ys, inH) ||
      !roundedSize(inW + 2.0 * hPadding - 0.5, shW) || !roundedSize(inH + 2.0 * vPadding - 0.5, shH) ||
      !roundedSize(featureWidth + 2.0 * hPadding - 0.5, ftW) || !roundedSize(featureHeight + 2.0 * vPadding - 0.5, ftH)) {
    MXLOG(mxlog::ERROR, kLogger, "Shield image of %d x %d cells does not fit", cellsWidthIn, cellsHeightIn);
    return kStatusBadConfig;
  }

  CharacterRecognitionEngine* rawEngine = nullptr;
  if (!load_nn_from_pb(&rawEngine, path)) return kStatusBadConfig;
  // Owned from here on, so each later return releases the engine. The session is declared after it
  // and is therefore released first.
  std::unique_ptr<CharacterRecognitionEngine, EngineRelease> engine(rawEngine);
  CharacterRecognitionSession* rawSession = nullptr;
  if (const int status = DizCharRecogCreateSession(engine.get(), &rawSession); status < 0)
    return failedCall("DizCharRecogCreateSession(recognizer, session.get())", status);
  std::unique_ptr<CharacterRecognitionSession, SessionRelease> newSession(rawSession);
  // The verdict is read as the truth of the best character: anything but "0" and "1" would leave
  // a frame without one.
  const int count = DizCharRecogSessionGetVariantCount(newSession.get());
  bool zero = false, one = false;
  for (int i = 0; i < count; ++i) {
    const int character = DizCharRecogSessionGetOutputCharacter(newSession.get(), i);
    zero = zero || character == '0';
    one = one || character == '1';
  }
  if (count != 2 || !zero || !one) {
    MXLOG(mxlog::ERROR, kLogger, "Model %s: the output alphabet must be \"0\" and \"1\" (%d characters)", path.c_str(),
          count);
    return kStatusBadConfig;
  }

  // No check follows, so the members change together.
  cellsWidth = cellsWidthIn;
  cellsHeight = cellsHeightIn;
  nnPath = path;
  xScale = xs;
  yScale = ys;
  horizontalPadding = hPadding;
  verticalPadding = vPadding;
  innerWidth = inW;
  innerHeight = inH;
  shieldImgWidth = shW;
  shieldImgHeight = shH;
  featureImgWidth = ftW;
  featureImgHeight = ftH;
  RectangleProjectiveTransform::pointsToArray(shieldPoints, shieldPointsIn);
  // The shield fills the inner area, and the padding around it shows what lies next to the shield
  // in the frame.
  const double left = horizontalPadding, top = verticalPadding;
  const double right = innerWidth + left, bottom = innerHeight + top;
  const double corners[4][2] = {{left, top}, {right, top}, {right, bottom}, {left, bottom}};
  std::copy(&corners[0][0], &corners[0][0] + 8, &shieldImgPoints[0][0]);
  recognizer = std::move(engine);
  session = std::move(newSession);
  initialized = true;
  return 0;
}

// The offset is applied to the stored corners, which stay unchanged, so successive calls do not
// add up. Corner i of the frame is paired with corner i of the shield image, so both lists need
// the same order around the rectangle.
int FeaturesNN::prepareShieldTransform(int dx, int dy) {
  double moved[4][2];
  for (int i = 0; i < 4; ++i) {
    moved[i][0] = shieldPoints[i][0] + dx;
    moved[i][1] = shieldPoints[i][1] + dy;
  }
  CalcProjection(projectiveMatrix, moved, shieldImgPoints);
  return 0;
}

// Both images take their format from this frame, the second with float elements.
int FeaturesNN::initImages(const DizImg* frame) {
  // A failed attempt before may have left the first image allocated: start both afresh.
  shieldImg.release();
  floatShieldImg.release();
  QEL_LOGGED_GUARDED_CALL_AS(kLogger, CloneResizedDizImagePrototype(shieldImg, frame, shieldImgWidth, shieldImgHeight));
  QEL_LOGGED_GUARDED_CALL_AS(kLogger, CloneRetypifiedDizImagePrototype(floatShieldImg, shieldImg, TYP_REAL32));
  const int bytes = GetDizTypeBytes(frame->element_type);
  // One zeroed pixel in the frame's format: 3 channels of one byte need 3 bytes. The lower limits
  // of 1 keep the buffer from being empty.
  nullPixel.assign(static_cast<std::size_t>(std::max(bytes, 1)) * static_cast<std::size_t>(std::max(frame->channels, 1)), 0);
  return 0;
}

// Scales bytes to the range 0 to 1, so 51 becomes 0.2.
int FeaturesNN::convertImgToFloat(DizImg* pDst, const DizImg* pSrc) {
  if (AssureDizImageFits(pSrc, TYP_UINT8, -1) != 0 || AssureDizImageFits(pDst, TYP_REAL32, -1) != 0) return BAD_ARGS;
  const double kMultiplier = 1.0 / 255, kShift = 0;
  QEL_LOGGED_GUARDED_CALL_AS(kLogger, LinTransformImage(pDst, pSrc, kMultiplier, kShift));
  return 0;
}

// Needs the matrix from prepareShieldTransform, and a frame of the same format as the first, since
// the images are allocated only once.
int FeaturesNN::prepareShieldImage(const DizImg* frame) {
  if (AssureDizImageIsValid(frame) != 0) {
    MXLOG(mxlog::ERROR, kLogger, "Bad image");
    return kStatusBadArgument;
  }
  if (!imagesInitialized) {
    QEL_LOGGED_GUARDED_CALL_AS(kLogger, initImages(frame));
    // Set only after success, so a failed allocation is tried again with the next frame.
    imagesInitialized = true;
  }
  if (const int status = ProjectiveTransformImage(shieldImg, frame, projectiveMatrix, nullPixel.data(), QO_PIXEL);
      status < 0)
    return failedCall("ProjectiveTransformImage(shieldImg, frame, projectiveMatrix, &nullPixel, QO_PIXEL)", status);
  QEL_LOGGED_GUARDED_CALL_AS(kLogger, convertImgToFloat(floatShieldImg, shieldImg));
  return 0;
}

// Places a window of two by two cells around the feature: a horizontal one is centred on x and on
// y + 0.5, a vertical one on x + 0.5 and on y. At the grid border the window is pushed back inside
// rather than cut.
int FeaturesNN::prepareFeature(Feature& feature, int x, int y) const {
  double left = 0, top = 0;
  if (feature.horizontal) {
    left = x - 1;
    top = y - 0.5;
  } else {
    left = x - 0.5;
    top = y - 1;
  }
  left = std::max(left, 0.0);
  top = std::max(top, 0.0);
  // With 10 cells, a vertical feature at x = 9 starts at 8.5, reaches 0.5 too far and moves to 8.
  // At 12 pixels per cell that is 96, and a feature image of 28 ends exactly at the shield image
  // width of 124.
  left -= std::max(left + 2 - cellsWidth, 0.0);
  top -= std::max(top + 2 - cellsHeight, 0.0);
  int x0 = 0, y0 = 0;
  // A grid less than two cells wide or high leaves no room for the window and makes the origin
  // negative. The origin needs no padding added, because the feature image includes the padding on
  // its left and top.
  if (left < 0 || top < 0 || !roundedSize(left * xScale, x0) || !roundedSize(top * yScale, y0)) return kStatusFailed;
  feature.nnRectX0 = x0;
  feature.nnRectY0 = y0;
  return 0;
}

int FeaturesNN::prepareFeatureImg(DizImg* dstFeatureImg, const DizImg* shieldImgIn, int x, int y) const {
  if (dstFeatureImg == nullptr || AssureDizImageIsValid(shieldImgIn) != 0) return BAD_ARGS;
  if (const int status = GetDizImageRegion(dstFeatureImg, shieldImgIn, x, y, featureImgWidth, featureImgHeight,
                                           RO_REUSE_CONTAINER);
      status < 0)
    return failedCall(
        "GetDizImageRegion(dstFeatureImg, shieldImg, x, y, featureImgWidth, featureImgHeight, RO_REUSE_CONTAINER)", status);
  return 0;
}

// Expects the window origin from prepareFeature and the image from prepareShieldImage; both are
// read as they stand.
int FeaturesNN::updateFeature(Feature& feature) {
  DizStopwatchControl timing(gsw_FeaturesNN_updateFeature);
  if (!initialized) {
    MXLOG(mxlog::ERROR, kLogger, "FeaturesNN not initialized");
    return kStatusBadState;
  }
  DizImg featureImg{};
  QEL_LOGGED_GUARDED_CALL_AS(kLogger, prepareFeatureImg(&featureImg, floatShieldImg, feature.nnRectX0, feature.nnRectY0));
  if (const int status = DizCharRecogSessionBindImage(session.get(), &featureImg); status < 0)
    return failedCall("DizCharRecogSessionBindImage(session, &featureImg)", status);
  const int alphabetSize = DizCharRecogSessionGetVariantCount(session.get());
  OcrCellHolder holder;
  DizOcrCell& dizCell = holder.cell;
  QEL_LOGGED_GUARDED_CALL_AS(kLogger, AllocateDizOcrCell(&dizCell, alphabetSize));
  // The recognition area is the whole feature image, in its own coordinates.
  const qx::rect2<int> wrapper{0, 0, featureImg.width, featureImg.height};
  if (const int status = DizCharRecogSessionRecognize(&dizCell, wrapper, session.get(), -1.0); status < 0)
    return failedCall("DizCharRecogSessionRecognize(&dizCell, wrapper, session)", status);

  double best = 0, sum = 0;
  for (int i = 0; i < dizCell.count; ++i) {
    const DizOcrVariant& variant = dizCell.variants[i];
    sum += variant.confidence;
    // On a tie the earlier variant wins. If no confidence is above 0, the class of the previous
    // call stays.
    if (variant.confidence > best) {
      // init admitted only the alphabet "0" and "1"
      feature.nnClassCovered = variant.character == '1';
      best = variant.confidence;
    }
  }
  // Confidences that sum to nothing say nothing: the last probability stays.
  if (sum > 0) feature.nnVisibleProbability = feature.nnClassCovered ? (sum - best) / sum : best / sum;
  return 0;
}

}  // namespace tro::shieldcontroller
