// FeaturesNN: its geometry, the refusals of bad settings and models, the shield image against
// OpenCV's warp, and the verdicts against a computation from the features that the recogniser's
// flat interface reports for the same windows.
#include "shield-controller/features-neural-network.h"
#include "shield-controller/rectangle-projective-transform.h"

#include <array>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include "nyrrectxt/dizcharrecog.h"
#include "shield-test-support.h"
#include "stopwatch/dizstopwatch.h"
#include "test-support/lane-kit.h"
#include "test-support/log-capture.h"
#include "test-support/temp-dir.h"

namespace {

using tro::shieldcontroller::Feature;
using tro::shieldcontroller::FeaturesNN;
using Point = ruvo::TPoint<int>;

constexpr float kCoverLevel = 0.34f;  // mean brightness of a window below which the model says covered

// The vertices are rounded to whole pixels because init takes integer points. The tests that
// compare positions later call this same function, so their expected values contain the same
// rounding and can be held to 1e-9.
std::array<Point, 4> vertices(const lane_scene::LaneWorld& world) {
  std::array<Point, 4> out;
  for (int i = 0; i < 4; ++i)
    out[i] = {static_cast<int>(std::lround(world.shieldVertices()[i].x)), static_cast<int>(std::lround(world.shieldVertices()[i].y))};
  return out;
}

// The kit's side view with a skewed shield of 8 x 4 cells.
lane_scene::Scenario skewedScene() {
  lane_scene::Scenario s = tro_test::LaneKit::sideView(75, 4);
  s.shield.cols = 8;
  s.shield.skewPx = 6;
  return s;
}

// Common ground of the plain tests and of the parameterised fixtures derived from it. The order
// is: write the model with useModel, change further settings in the tree, then call init.
// GoogleTest builds a new fixture for each test, so a setting changed in one test does not reach
// the next.
class FeaturesNn : public testing::Test {
 protected:
  // Writes the model and points the recogniser's settings at it.
  void useModel(const nn_test::ModelMessage& model) { tree.setChild("nn-recognizer", "nn-path", dir.write("shield.pb", model.Bytes())); }
  // Passes the subtree that useModel wrote to, so a model or setting has to be in the tree before
  // this call.
  int init(FeaturesNN& nn, int cols, int rows, const std::array<Point, 4>& points) {
    return nn.init(tree.child("nn-recognizer"), cols, rows, points.data());
  }

  shield_test::Tree tree;
  tro_test::TempDir dir;
  // The corners run top-left, top-right, bottom-right, bottom-left. With a grid of 10 x 4 this
  // rectangle of 200 x 80 pixels has cells of 20 x 20 frame pixels.
  const std::array<Point, 4> rectPoints{{{100, 50}, {300, 50}, {300, 130}, {100, 130}}};
};

// With cells of 12 x 8 pixels and 2 pixels of padding at the left and right, the shield image is
// 10 * 12 + 2 * 2 = 124 wide and 4 * 8 = 32 high. A window spans two cells each way plus the same
// padding: 2 * 12 + 4 = 28 by 2 * 8 = 16.
TEST_F(FeaturesNn, DefaultsMakeTheShieldImageAndWindowsOfTheirSize) {
  useModel(shield_test::meanModel(kCoverLevel));
  FeaturesNN nn;
  ASSERT_EQ(init(nn, 10, 4, rectPoints), 0);
  EXPECT_EQ(nn.getShieldImgWidth(), 124);
  EXPECT_EQ(nn.getShieldImgHeight(), 32);
  EXPECT_EQ(nn.getFeatureImgWidth(), 28);
  EXPECT_EQ(nn.getFeatureImgHeight(), 16);
}

// x and y name the second cell of the pair, the right one or the lower one. The last three fields
// are the expected return value and window origin; an origin of -9 means that prepareFeature must
// not have written it.
struct WindowCase {
  const char* name;
  int cols, rows;
  bool horizontal;
  int x, y;
  int status, x0, y0;
};

class FeatureWindows : public FeaturesNn, public testing::WithParamInterface<WindowCase> {};

// The window is centred on the pair and then pushed back inside the shield image. Side by side at
// x = 5, y = 2 the centre is (2 + 5 * 12, 2 * 8 + 4) = (62, 20), which gives the origin (48, 12).
// In row 3 the origin would be 20, but 32 - 16 = 16 is the largest that fits. With one column the
// image is 16 pixels wide, less than the 28 of a window, so a stacked pair is refused.
TEST_P(FeatureWindows, ArePlacedInsideTheGrid) {
  const WindowCase& c = GetParam();
  useModel(shield_test::meanModel(kCoverLevel));
  FeaturesNN nn;
  ASSERT_EQ(init(nn, c.cols, c.rows, rectPoints), 0);
  Feature f;
  f.horizontal = c.horizontal;
  // No valid origin is negative, so -9 still standing after the call proves that a refused pair
  // leaves the feature as it was.
  f.nnRectX0 = -9;
  f.nnRectY0 = -9;
  EXPECT_EQ(nn.prepareFeature(f, c.x, c.y), c.status);
  EXPECT_EQ(f.nnRectX0, c.x0);
  EXPECT_EQ(f.nnRectY0, c.y0);
}

// Cells are 12 x 8 pixels of the shield image with the defaults.
INSTANTIATE_TEST_SUITE_P(
    Cases, FeatureWindows,
    testing::Values(WindowCase{"SideBySideAtX1Unmoved", 10, 4, true, 1, 2, 0, 0, 12},
                    WindowCase{"SideBySideTopRowMovedDown", 10, 4, true, 5, 0, 0, 48, 0},
                    WindowCase{"SideBySideBottomRowMovedUp", 10, 4, true, 5, 3, 0, 48, 16},
                    WindowCase{"StackedInTheLastColumnMovedLeft", 10, 4, false, 9, 2, 0, 96, 8},
                    WindowCase{"StackedInTheFirstColumnMovedRight", 10, 4, false, 0, 2, 0, 0, 8},
                    WindowCase{"StackedInRow1AtTop0", 10, 4, false, 4, 1, 0, 42, 0},
                    WindowCase{"StackedMiddle", 10, 4, false, 4, 2, 0, 42, 8},
                    WindowCase{"OneColumnRefusesStacked", 1, 4, false, 0, 1, -4, -9, -9},
                    WindowCase{"OneRowRefusesSideBySide", 10, 1, true, 3, 0, -4, -9, -9}),
    [](const testing::TestParamInfo<WindowCase>& param) { return std::string(param.param.name); });

// A row breaks one thing at a time: either the model is bad and key is empty, or the model has the
// accepted pins "01" and one setting is out of range.
struct RefusalCase {
  const char* name;
  const char* key;     // a setting of the recogniser, or "" for none
  const char* value;
  const char* model;   // "missing", "corrupt", or the output pins of a generated model
  const char* logger;  // where the ERROR is told
};

class Refusals : public FeaturesNn, public testing::WithParamInterface<RefusalCase> {};

// The three ways to name a model end in the same init call, so load failures, wrong output
// alphabets and bad settings must all give the same code, -31. They differ in the logger that
// carries the ERROR, which is why the capture is opened on the logger of the case.
TEST_P(Refusals, GiveMinus31WithAnErrorAndKeepNothing) {
  const RefusalCase& c = GetParam();
  const std::string model = c.model;
  if (model == "missing") {
    tree.setChild("nn-recognizer", "nn-path", dir.file("absent.pb"));
  } else if (model == "corrupt") {
    std::string bytes = shield_test::meanModel(kCoverLevel).Bytes();
    // Cutting the message in half and overwriting a byte near its start damages both its length
    // and its structure, while the file itself still exists and can be read. This separates the
    // case from the missing file.
    bytes.resize(bytes.size() / 2);
    bytes[3] = '\xff';
    tree.setChild("nn-recognizer", "nn-path", dir.write("corrupt.pb", bytes));
  } else {
    // Any other text in the model field is used as the output pins of a well-formed model, so
    // "AB", "0" and "012" reach the check of the alphabet instead of failing on loading.
    useModel(shield_test::meanModel(kCoverLevel, model));
  }
  // An empty key begins with the terminating zero, so the condition is false and the tree keeps
  // its defaults. The setting has to go in before init, which is where it is refused.
  if (*c.key) tree.setChild("nn-recognizer", c.key, c.value);
  tro_test::ScopedLogCapture capture(c.logger);
  FeaturesNN nn;
  EXPECT_EQ(init(nn, 10, 4, rectPoints), -31);
  EXPECT_FALSE(capture.messages(mxlog::ERROR).empty());
  // Not initialised: the recognition refuses.
  Feature f;
  EXPECT_EQ(nn.updateFeature(f), -7);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, Refusals,
    testing::Values(RefusalCase{"MissingFile", "", "", "missing", "utils_nn"},
                    RefusalCase{"CorruptBytes", "", "", "corrupt", "utils_nn"},
                    RefusalCase{"AlphabetAB", "", "", "AB", "?"}, RefusalCase{"Alphabet0", "", "", "0", "?"},
                    RefusalCase{"Alphabet012", "", "", "012", "?"},
                    RefusalCase{"FeatureWidth1", "feature-width", "1", "01", "?"},
                    RefusalCase{"FeatureHeight1", "feature-height", "1", "01", "?"},
                    RefusalCase{"NegativeHorizontalPadding", "horizontal-padding", "-1", "01", "?"},
                    RefusalCase{"NegativeVerticalPadding", "vertical-padding", "-2", "01", "?"}),
    [](const testing::TestParamInfo<RefusalCase>& param) { return std::string(param.param.name); });

// The order of the pins is free as long as they are "0" and "1". What the reversed order means for
// the verdict is covered by the "10" rows of ConstantVerdicts.
TEST_F(FeaturesNn, TheReversedAlphabetIsAccepted) {
  useModel(shield_test::meanModel(kCoverLevel, "10"));
  FeaturesNN nn;
  EXPECT_EQ(init(nn, 10, 4, rectPoints), 0);
}

TEST_F(FeaturesNn, ASecondInitIsRefusedAndTheFirstConfigurationStays) {
  useModel(shield_test::meanModel(kCoverLevel));
  FeaturesNN nn;
  ASSERT_EQ(init(nn, 10, 4, rectPoints), 0);
  // The second call gets a different feature width and a different grid, so anything it took over
  // would show in the two widths checked at the end.
  tree.setChild("nn-recognizer", "feature-width", "40");
  tro_test::ScopedLogCapture capture("?");
  EXPECT_EQ(init(nn, 5, 2, rectPoints), -4);
  EXPECT_TRUE(capture.contains(mxlog::CRITICAL, "QEL_LOGGED_GUARDED_CALL(tbf::AbstractSubsystem::init(ss)) => -4"));
  EXPECT_EQ(nn.getShieldImgWidth(), 124);
  EXPECT_EQ(nn.getFeatureImgWidth(), 28);
}

TEST_F(FeaturesNn, RecognitionBeforeInitIsRefused) {
  tro_test::ScopedLogCapture capture("?");
  FeaturesNN nn;
  Feature f;
  f.nnVisibleProbability = 0.25;
  EXPECT_EQ(nn.updateFeature(f), -7);
  // The comparison is with the whole list, so exactly one ERROR is allowed, not merely one among
  // others.
  EXPECT_EQ(capture.messages(mxlog::ERROR), std::vector<std::string>{"FeaturesNN not initialized"});
  EXPECT_EQ(f.nnVisibleProbability, 0.25);
}

// Reads the activation count of the stopwatch of updateFeature, or -1 if no stopwatch of that name
// is reported. The callback captures nothing, so that it can serve as a plain function pointer,
// and hands its result back through the void pointer.
std::int64_t updateFeatureActivations() {
  std::int64_t found = -1;
  _enumerateDizStopwatchStats(
      [](const char* name, const char*, int, const char*, std::int64_t activations, std::int64_t, double, void* out) {
        if (std::strcmp(name, "gsw_FeaturesNN_updateFeature") == 0) *static_cast<std::int64_t*>(out) = activations;
      },
      &found);
  return found;
}

TEST_F(FeaturesNn, EveryRecognitionIsTimedFailuresIncluded) {
  useModel(shield_test::meanModel(kCoverLevel));
  // Other tests in the same process may already have run the stopwatch, so the test judges the
  // difference between two readings. The check for at least 0 makes sure that the stopwatch was
  // found; otherwise -1 would spoil the difference.
  const std::int64_t before = updateFeatureActivations();
  ASSERT_GE(before, 0);
  FeaturesNN nn;
  Feature f;
  EXPECT_EQ(nn.updateFeature(f), -7);
  ASSERT_EQ(init(nn, 10, 4, rectPoints), 0);
  EXPECT_EQ(nn.updateFeature(f), -4);  // no shield image yet
  cv::Mat frame(240, 400, CV_8UC1, cv::Scalar(90));
  const DizImg header = shield_test::headerOf(frame);
  // The transform has to be set before the shield image is made, because the image is sampled from
  // the frame through this matrix. A zero offset leaves the shield at the points given to init.
  nn.prepareShieldTransform(0, 0);
  ASSERT_EQ(nn.prepareShieldImage(&header), 0);
  EXPECT_EQ(nn.updateFeature(f), 0);
  // The three calls returned -7, -4 and 0, so the count must rise on an early refusal and on a
  // failed step as well as on success.
  EXPECT_EQ(updateFeatureActivations() - before, 3);
}

// Walks through the failures in the order in which a caller can meet them: no shield image, a null
// frame, a frame of an unsupported pixel kind, and a frame whose kind differs from the first one.
TEST_F(FeaturesNn, FailedStepsAreGuardedAndLeaveTheFeature) {
  useModel(shield_test::meanModel(kCoverLevel));
  FeaturesNN nn;
  ASSERT_EQ(init(nn, 10, 4, rectPoints), 0);
  nn.prepareShieldTransform(0, 0);
  tro_test::ScopedLogCapture capture("?");
  Feature f;
  // Both values are set to something recognisable beforehand, because a failed recognition must
  // leave the previous verdict in place.
  f.nnClassCovered = true;
  f.nnVisibleProbability = 0.75;
  EXPECT_EQ(nn.updateFeature(f), -4);
  EXPECT_TRUE(capture.contains(
      mxlog::CRITICAL, "QEL_LOGGED_GUARDED_CALL(prepareFeatureImg(&featureImg, floatShieldImg, feature.nnRectX0, feature.nnRectY0))"));
  EXPECT_TRUE(f.nnClassCovered);
  EXPECT_EQ(f.nnVisibleProbability, 0.75);

  EXPECT_EQ(nn.prepareShieldImage(nullptr), -1);
  // The list holds this one message although updateFeature failed before under the same capture: a
  // guarded step that fails is told as CRITICAL, not as ERROR.
  EXPECT_EQ(capture.messages(mxlog::ERROR), std::vector<std::string>{"Bad image"});
  // The images take the first frame's kind; a real frame cannot be converted as bytes.
  cv::Mat real(240, 400, CV_32FC1, cv::Scalar(0.5));
  const DizImg realHeader = shield_test::headerOf(real);
  // The warp itself accepts the real frame; the step after it, the conversion to float, returns
  // -1, and the guard turns that into -4.
  EXPECT_EQ(nn.prepareShieldImage(&realHeader), -4);
  EXPECT_TRUE(capture.contains(mxlog::CRITICAL, "QEL_LOGGED_GUARDED_CALL(convertImgToFloat(floatShieldImg, shieldImg)) => -1"));
  cv::Mat bytes(240, 400, CV_8UC1, cv::Scalar(90));
  const DizImg bytesHeader = shield_test::headerOf(bytes);
  // A byte frame is normally fine, but the images have already taken the real kind from the failed
  // call before, so now the warp is the step that fails. The first frame after init thus fixes the
  // pixel kind even if its preparation fails.
  EXPECT_EQ(nn.prepareShieldImage(&bytesHeader), -4);
  EXPECT_TRUE(capture.contains(mxlog::CRITICAL, "QEL_LOGGED_GUARDED_CALL(ProjectiveTransformImage(shieldImg, frame, projectiveMatrix"));
}

// OpenCV's nearest warp with the inverse map takes pixel centres on integers and rounds; ours
// takes them at halves and truncates. The same sampling therefore has the matrix
// T(-1/2) H T(1/2), and the two differ only where a source coordinate lies on a pixel edge.
cv::Mat openCvMatrix(const double (&h)[3][3]) {
  const cv::Mat hm = (cv::Mat_<double>(3, 3) << h[0][0], h[0][1], h[0][2], h[1][0], h[1][1], h[1][2], h[2][0], h[2][1], h[2][2]);
  // The product is applied from right to left: add a half to the integer pixel, map it, subtract a
  // half from the source. If the mapped coordinate is 7.3, ours truncates it to pixel 7, while
  // OpenCV sees 6.8 and rounds to the same 7.
  const cv::Mat in = (cv::Mat_<double>(3, 3) << 1, 0, 0.5, 0, 1, 0.5, 0, 0, 1);
  const cv::Mat out = (cv::Mat_<double>(3, 3) << 1, 0, -0.5, 0, 1, -0.5, 0, 0, 1);
  return out * hm * in;
}

bool nearPixelEdge(const double (&h)[3][3], int x, int y, double tolerance) {
  const double in[2] = {x + 0.5, y + 0.5};
  double p[2];
  ProjectiveTransformPoint(p, in, h);
  return std::fabs(p[0] - std::round(p[0])) < tolerance || std::fabs(p[1] - std::round(p[1])) < tolerance;
}

// Wraps the pixels without copying them, so the result is valid only as long as the image is and
// changes with it. The caller must pass the type that matches the image.
cv::Mat matOf(const DizImg* img, int type) { return cv::Mat(img->height, img->width, type, img->data, static_cast<size_t>(img->stride)); }

TEST_F(FeaturesNn, ShieldImageIsOpenCvsNearestWarp) {
  useModel(shield_test::meanModel(kCoverLevel));
  tro_test::LaneKit kit(skewedScene());
  const cv::Mat frame = kit.frame(0);
  ASSERT_FALSE(frame.empty());
  FeaturesNN nn;
  ASSERT_EQ(init(nn, 8, 4, vertices(kit.world())), 0);
  nn.prepareShieldTransform(0, 0);
  const DizImg header = shield_test::headerOf(frame);
  ASSERT_EQ(nn.prepareShieldImage(&header), 0);
  // The clone is needed because this picture is compared again after further calls of
  // prepareShieldImage, which write the shield image anew.
  const cv::Mat ours = matOf(nn.getShieldImage(), CV_8UC1).clone();
  cv::Mat reference;
  // The matrix leads from the shield image to the frame, which is the direction that
  // WARP_INVERSE_MAP expects; without the flag OpenCV would invert it first.
  cv::warpPerspective(frame, reference, openCvMatrix(nn.getProjectiveMatrix()), ours.size(), cv::INTER_NEAREST | cv::WARP_INVERSE_MAP,
                      cv::BORDER_CONSTANT, cv::Scalar(0));
  int compared = 0, differing = 0;
  for (int y = 0; y < ours.rows; ++y)
    for (int x = 0; x < ours.cols; ++x) {
      if (nearPixelEdge(nn.getProjectiveMatrix(), x, y, 1e-4)) continue;
      ++compared;
      differing += ours.at<uint8_t>(y, x) != reference.at<uint8_t>(y, x);
    }
  // Guards against a test that passes because nearly all pixels were skipped. For 8 x 4 cells the
  // image has 100 x 32 = 3200 pixels, so more than 2880 must have been compared.
  EXPECT_GT(compared, ours.rows * ours.cols * 9 / 10);
  EXPECT_EQ(differing, 0);
  // The real image is the byte image over 255.
  cv::Mat scaled;
  ours.convertTo(scaled, CV_32F, 1.0 / 255);
  EXPECT_LE(cv::norm(matOf(nn.getFloatShieldImage(), CV_32FC1), scaled, cv::NORM_INF), 1e-7);

  // The shield moved by (dx, dy) on a frame moved by (dx, dy) gives the same picture; (0, 0) restores.
  const int dx = 7, dy = -5;
  cv::Mat moved;
  const cv::Mat shift = (cv::Mat_<double>(2, 3) << 1, 0, dx, 0, 1, dy);
  // Here the matrix is the forward one, so the content moves 7 pixels right and 5 up. Whole-pixel
  // shifts with nearest sampling copy values unchanged, and the replicated border fills the strips
  // that open up at the edges.
  cv::warpAffine(frame, moved, shift, frame.size(), cv::INTER_NEAREST, cv::BORDER_REPLICATE);
  nn.prepareShieldTransform(dx, dy);
  const DizImg movedHeader = shield_test::headerOf(moved);
  ASSERT_EQ(nn.prepareShieldImage(&movedHeader), 0);
  const cv::Mat atOffset = matOf(nn.getShieldImage(), CV_8UC1).clone();
  differing = 0;
  for (int y = 0; y < ours.rows; ++y)
    for (int x = 0; x < ours.cols; ++x)
      if (!nearPixelEdge(nn.getProjectiveMatrix(), x, y, 1e-3)) differing += atOffset.at<uint8_t>(y, x) != ours.at<uint8_t>(y, x);
  EXPECT_EQ(differing, 0);
  const double corner[2] = {2, 0};  // the top-left vertex in the shield image (2 pixels of padding)
  double atVertex[2];
  ProjectiveTransformPoint(atVertex, corner, nn.getProjectiveMatrix());
  EXPECT_NEAR(atVertex[0], vertices(kit.world())[0].x + dx, 1e-9);
  EXPECT_NEAR(atVertex[1], vertices(kit.world())[0].y + dy, 1e-9);
  // Offsets count from the points given to init and do not add up: after (7, -5), a call with (0,
  // 0) must bring back the first picture exactly.
  nn.prepareShieldTransform(0, 0);
  ASSERT_EQ(nn.prepareShieldImage(&header), 0);
  EXPECT_TRUE(cv::norm(matOf(nn.getShieldImage(), CV_8UC1), ours, cv::NORM_INF) == 0);
}

// Every pair of neighbouring cells of a rows x cols grid, as (feature, column and row of its second cell).
struct Pair {
  Feature feature;
  int x, y;
};

// A cell forms a pair with its left neighbour and with its upper one, so no pair appears twice. A
// grid of 8 columns and 4 rows gives 7 * 4 = 28 side by side and 8 * 3 = 24 stacked.
std::vector<Pair> allPairs(int cols, int rows) {
  std::vector<Pair> out;
  for (int y = 0; y < rows; ++y)
    for (int x = 0; x < cols; ++x) {
      if (x > 0) out.push_back({Feature{.horizontal = true}, x, y});
      if (y > 0) out.push_back({Feature{.horizontal = false}, x, y});
    }
  return out;
}

// The softmax of the model computed from the features that the flat interface reports for the
// same window: the probability of "0" and of "1".
std::array<double, 2> expectedConfidences(CharacterRecognitionEngine* engine, const DizImg* floatShield, const Feature& f,
                                          int width, int height) {
  DizImg window{};
  // Checks in this function are EXPECT and not ASSERT, because GoogleTest's fatal assertions need
  // a function that returns void.
  EXPECT_EQ(GetDizImageRegion(&window, floatShield, f.nnRectX0, f.nnRectY0, width, height), 0);
  DizCharRecogSessionHandle session = nullptr;
  EXPECT_EQ(DizCharRecogCreateSession(engine, &session), 0);
  EXPECT_EQ(DizCharRecogSessionBindImage(session, &window), 0);
  DizFeaturesVector features{nullptr, 0};
  const qx::rect2<int> region{0, 0, width, height};
  EXPECT_EQ(DizCharRecogSessionExtractAndVectorizeFeatures(&features, &region, session), 0);
  EXPECT_EQ(features.count, 512);
  double mean = 0;
  for (int i = 0; i < features.count; ++i) mean += features.values[i];
  mean /= features.count;
  DizCharRecogFreeFeaturesVector(&features);
  DizCharRecogSessionDestroy(&session);
  const double visibleLogit = shield_test::kGain * (mean - kCoverLevel);
  // For two classes the softmax depends only on the difference of the logits, so one sigmoid is
  // enough. A mean exactly at the cover level gives a difference of 0 and 0.5 for both.
  const double p0 = 1.0 / (1.0 + std::exp(-visibleLogit));
  return {p0, 1.0 - p0};
}

TEST_F(FeaturesNn, HiddenPairsAreCoveredAndConfidencesFollowTheFeatures) {
  const nn_test::ModelMessage model = shield_test::meanModel(kCoverLevel);
  useModel(model);
  tro_test::LaneKit kit(skewedScene());
  cv::Mat frame = kit.frame(1);
  ASSERT_FALSE(frame.empty());
  // A dark, textured body hides the bottom row of cells: everything below its top edge.
  const auto& cells = kit.world().shieldCells();
  const int rows = 4, cols = 8;
  // Cells are stored row by row, so the bottom row runs from index 3 * 8 = 24 to 31.
  const auto& first = cells[(rows - 1) * cols];
  const auto& last = cells[rows * cols - 1];
  const std::vector<cv::Point> body{{static_cast<int>(first.corners[0].x) - 30, static_cast<int>(first.corners[0].y) - 1},
                                    {static_cast<int>(last.corners[1].x) + 30, static_cast<int>(last.corners[1].y) - 1},
                                    {static_cast<int>(last.corners[1].x) + 30, 400},
                                    {static_cast<int>(first.corners[0].x) - 30, 400}};
  cv::Mat bodyMask(frame.size(), CV_8UC1, cv::Scalar(0));
  cv::fillPoly(bodyMask, std::vector<std::vector<cv::Point>>{body}, cv::Scalar(255));
  cv::Mat texture(frame.size(), CV_8UC1);
  // The upper bound is exclusive, so the values run from 6 to 21, at most 0.083 after the division
  // by 255 and far below the cover level.
  cv::RNG(75).fill(texture, cv::RNG::UNIFORM, 6, 22);
  texture.copyTo(frame, bodyMask);

  FeaturesNN nn;
  ASSERT_EQ(init(nn, cols, rows, vertices(kit.world())), 0);
  nn.prepareShieldTransform(0, 0);
  const DizImg header = shield_test::headerOf(frame);
  ASSERT_EQ(nn.prepareShieldImage(&header), 0);
  // A second engine is built from the same model bytes, so the expected confidences do not pass
  // through the recognition code of FeaturesNN. Both read the same float shield image.
  CharacterRecognitionEngine* engine = nullptr;
  const std::string bytes = model.Bytes();
  ASSERT_EQ(DizCharRecogCreateFromProtobuf(&engine, bytes.data(), static_cast<int32_t>(bytes.size())), 0);
  for (Pair& p : allPairs(cols, rows)) {
    ASSERT_EQ(nn.prepareFeature(p.feature, p.x, p.y), 0);
    ASSERT_EQ(nn.updateFeature(p.feature), 0);
    const bool hidden = p.y == rows - 1;  // the pair has a cell in the bottom row
    EXPECT_EQ(p.feature.nnClassCovered, hidden) << p.x << "," << p.y << (p.feature.horizontal ? " side by side" : " stacked");
    const auto expected = expectedConfidences(engine, nn.getFloatShieldImage(), p.feature, 28, 16);
    EXPECT_NEAR(p.feature.nnVisibleProbability, expected[0], 1e-6);
    EXPECT_EQ(p.feature.nnClassCovered, expected[1] > expected[0]);
  }
  DizCharRecogDestroy(&engine);
}

// The biases belong to output pins by position, and pins gives the character of each position.
// With "10", bias0 therefore drives the "1", which means covered.
struct ConstantCase {
  const char* name;
  float bias0, bias1;
  nn_test::LayerProto::NeuronFunctionType function;
  const char* pins;
  bool coveredBefore;
  bool covered;
  double probability;  // NaN: unchanged
};

class ConstantVerdicts : public FeaturesNn, public testing::WithParamInterface<ConstantCase> {};

TEST_P(ConstantVerdicts, FollowTheVariantsInOrder) {
  const ConstantCase& c = GetParam();
  useModel(shield_test::constantModel(c.bias0, c.bias1, c.function, c.pins));
  FeaturesNN nn;
  ASSERT_EQ(init(nn, 10, 4, rectPoints), 0);
  nn.prepareShieldTransform(0, 0);
  cv::Mat frame(240, 400, CV_8UC1, cv::Scalar(90));
  const DizImg header = shield_test::headerOf(frame);
  ASSERT_EQ(nn.prepareShieldImage(&header), 0);
  Feature f;
  f.horizontal = true;
  ASSERT_EQ(nn.prepareFeature(f, 3, 1), 0);
  // In the rows that expect a verdict, the flag starts as its opposite, so a call that wrote
  // nothing would fail.
  f.nnClassCovered = c.coveredBefore;
  f.nnVisibleProbability = 0.125;
  ASSERT_EQ(nn.updateFeature(f), 0);
  EXPECT_EQ(f.nnClassCovered, c.covered);
  // NaN compares unequal to itself, so the marker has to be tested with isnan. The unchanged
  // value, 0.125, is exact in binary and may be compared directly.
  if (std::isnan(c.probability)) {
    EXPECT_EQ(f.nnVisibleProbability, 0.125);
  } else {
    EXPECT_NEAR(f.nnVisibleProbability, c.probability, 1e-6);
  }
}

constexpr double kUnchanged = std::numeric_limits<double>::quiet_NaN();
const double kP = 1.0 / (1.0 + std::exp(-2.0));  // softmax of logits differing by 2

// Biases 0 and 2 give softmax values of about 0.119 and 0.881: "1" wins, and the visible
// probability is the remaining 0.119. The RELU row turns -1 and -3 into two zeros, so no variant
// beats the starting 0. In the IDENTITY row the best is 0.75 of a sum of 1, which leaves 0.25.
INSTANTIATE_TEST_SUITE_P(
    Cases, ConstantVerdicts,
    testing::Values(
        // best "1": the visible probability is (sum - best) / sum; best "0": best / sum.
        ConstantCase{"BestOne", 0.0f, 2.0f, nn_test::LayerProto::SOFTMAX, "01", false, true, 1 - kP},
        ConstantCase{"BestZero", 2.0f, 0.0f, nn_test::LayerProto::SOFTMAX, "01", true, false, kP},
        ConstantCase{"BestOneReversedPins", 2.0f, 0.0f, nn_test::LayerProto::SOFTMAX, "10", false, true, 1 - kP},
        // A tie keeps the earlier variant.
        ConstantCase{"TieKeepsZeroFirst", 1.0f, 1.0f, nn_test::LayerProto::SOFTMAX, "01", true, false, 0.5},
        ConstantCase{"TieKeepsOneFirst", 1.0f, 1.0f, nn_test::LayerProto::SOFTMAX, "10", false, true, 0.5},
        // No confidence above 0: neither verdict nor probability changes.
        ConstantCase{"NothingAboveZero", -1.0f, -3.0f, nn_test::LayerProto::RELU, "01", true, true, kUnchanged},
        // Outputs of a network without softmax: the shares of the confidences.
        ConstantCase{"SharesOfIdentity", 0.25f, 0.75f, nn_test::LayerProto::IDENTITY, "01", false, true, 0.25}),
    [](const testing::TestParamInfo<ConstantCase>& param) { return std::string(param.param.name); });

}  // namespace
