// The lazy detector: the coarse and fine grids (81 fine windows, edges, the last centre for even
// and odd windows whose classifier reads the whole window, coarse steps of one pixel), the
// model's keys, and its written form. Raw detections are seen through overlap 1 and no merging.
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "json-utils/yajl-parser.h"
#include "object-detection/lazy-detector.h"
#include "object-detection/test/detector-test-support.h"

namespace {

using od_test::Box;
using od_test::CentrePixelClassifier;
using od_test::DarkFrame;
using od_test::FillBlock;
using od_test::MakeDetector;
using od_test::Text;
using od_test::Written;

// One scale (1), raw rectangles, no fine steps unless given.
std::string LazyModel(int window, const std::string& steps, const std::string& extra = "",
                      bool readWholeWindow = false) {
  return R"({"type": "lazyDetector", "classifier": )" + CentrePixelClassifier(window, window, 128, readWholeWindow) +
         steps +
         R"(, "minScale": 1, "maxScale": 1.05, "stpScale": 1.1, "overlap": 1, "mergeIncluded": false)" + extra + "}";
}

// The rectangle of the w x w window at (cx, cy) of scale 1.
vesko::Cluster<int> At(int cx, int cy, int w = 24) { return Box(cx - w / 2, cy - w / 2, w, w); }

TEST(LazyDetector, EightyOneFineWindowsAroundAnAcceptedCoarseOne) {
  // Coarse steps 8 (hx = hy = 4), fine step 1: xStep and yStep absent.
  const auto d = MakeDetector(LazyModel(24, R"(, "xRawStep": 0.3333333333333333, "yRawStep": 0.3333333333333333)"));
  ASSERT_NE(d, nullptr);
  auto frame = DarkFrame(96, 96);
  FillBlock(frame, 24, 24, 32, 32, 255);  // of the coarse centres only (28, 28) is bright
  const DizImg header = frame.header();
  std::vector<vesko::Cluster<int>> expected = {At(28, 28)};
  for (int dy = -4; dy <= 4; ++dy) {
    for (int dx = -4; dx <= 4; ++dx) expected.push_back(At(28 + dx, 28 + dy));
  }
  ASSERT_EQ(expected.size(), 82u);
  EXPECT_EQ(Text(d->detect(&header, false)), Text(expected));
}

TEST(LazyDetector, FineWindowsLeftOfTheLeftmostCentreAreLeftOut) {
  const auto d = MakeDetector(LazyModel(24, R"(, "xRawStep": 0.3333333333333333, "yRawStep": 0.3333333333333333)"));
  auto frame = DarkFrame(96, 96);
  FillBlock(frame, 8, 24, 16, 32, 255);  // around the coarse centre (12, 28) at the left edge
  const DizImg header = frame.header();
  std::vector<vesko::Cluster<int>> expected = {At(12, 28)};
  for (int dy = -4; dy <= 4; ++dy) {
    for (int dx = 0; dx <= 4; ++dx) expected.push_back(At(12 + dx, 28 + dy));
  }
  EXPECT_EQ(Text(d->detect(&header, false)), Text(expected));
}

TEST(LazyDetector, FineStepBeyondTheNeighbourhoodTakesOnlyItsLeftEdge) {
  const auto d = MakeDetector(
      LazyModel(24, R"(, "xRawStep": 0.3333333333333333, "yRawStep": 0.3333333333333333, "xStep": 0.5)"));
  auto frame = DarkFrame(96, 96);
  FillBlock(frame, 24, 24, 32, 32, 255);
  const DizImg header = frame.header();
  std::vector<vesko::Cluster<int>> expected = {At(28, 28)};
  for (int dy = -4; dy <= 4; ++dy) expected.push_back(At(24, 28 + dy));
  EXPECT_EQ(Text(d->detect(&header, false)), Text(expected));
}

// The coarse grid stops before x = W' - hw = 84; fine windows reach it when the classifier's
// reads stay inside the image. This one reads the window's columns x - w/2 .. x - w/2 + w - 1:
// for w = 24 they do, for w = 25 x = 84 would read column 96.
TEST(LazyDetector, LastFineCentreOnlyWhereTheWholeWindowFits) {
  for (const int window : {24, 25}) {
    // Coarse steps of 16 pixels (hx = hy = 8): centres 12, 28, .. 76.
    const std::string raw = std::to_string(16.0 / window);
    const auto d =
        MakeDetector(LazyModel(window, R"(, "xRawStep": )" + raw + R"(, "yRawStep": )" + raw, "", true));
    auto frame = DarkFrame(96, 96);
    FillBlock(frame, 76, 28, 84, 28, 255);  // one row through the coarse centre (76, 28)
    const DizImg header = frame.header();
    const int last = window == 24 ? 84 : 83;
    std::vector<vesko::Cluster<int>> expected = {At(76, 28, window)};
    for (int x = 76; x <= last; ++x) expected.push_back(At(x, 28, window));
    EXPECT_EQ(Text(d->detect(&header, false)), Text(expected)) << window;
  }
}

TEST(LazyDetector, NegativeRawStepReadsAsZeroAndScansEveryPixel) {
  const auto d = MakeDetector(LazyModel(24, R"(, "xRawStep": -1, "yRawStep": -1)"));
  ASSERT_NE(d, nullptr);
  qx::yajl::Parser parser(Written(*d), "");
  EXPECT_EQ(parser.GetRoot()["xRawStep"].Double(), 0.0);
  auto frame = DarkFrame(64, 64, {{31, 40}});
  const DizImg header = frame.header();
  // Half raw steps of 0: the fine pass judges the accepted window itself once more.
  EXPECT_EQ(Text(d->detect(&header, false)), Text(std::vector{At(31, 40), At(31, 40)}));
}

TEST(LazyDetector, ModelKeys) {
  const std::string raw = R"(, "xRawStep": 0.25, "yRawStep": 0.25)";
  EXPECT_NE(MakeDetector(LazyModel(24, raw, R"(, "threshold": 0.7, "xGaussSigma": 2, "useWeightedClusterisation": true)")),
            nullptr);
  const auto expectRefused = [](const std::string& json, const std::string& message) {
    try {
      MakeDetector(json);
      ADD_FAILURE() << "no error for " << json;
    } catch (const std::invalid_argument& e) {
      EXPECT_NE(std::string(e.what()).find(message), std::string::npos) << e.what();
    }
  };
  expectRefused(LazyModel(24, raw, R"(, "threshold": "high")"), "node not a double");
  expectRefused(LazyModel(24, raw, R"(, "useWeightedClusterisation": 1)"), "node not a boolean");
  expectRefused(LazyModel(24, R"(, "xRawStep": 0.25)"), "[yRawStep]: node not a double");
  expectRefused(R"({"type": "lazyDetector", "classifier": )" + CentrePixelClassifier(24, 24) + raw +
                    R"(, "maxScale": 2, "stpScale": 1.1})",
                "[minScale]: node not a double");
  expectRefused(R"({"type": "lazyDetector", "classifier": )" + CentrePixelClassifier(24, 24) + raw +
                    R"(, "minScale": 1, "maxScale": 2, "stpScale": 1})",
                "1000 steps");
}

TEST(LazyDetector, WrittenFormKeepsNoUnusedKeys) {
  const auto d = MakeDetector(LazyModel(24, R"(, "xRawStep": 0.25, "yRawStep": 0.5, "xStep": -2, "yStep": 0.125)",
                                        R"(, "threshold": 0.7, "xGaussSigma": 2, "yGaussSigma": 3, )"
                                        R"("useWeightedClusterisation": true, "numThreads": 0)"));
  const std::string written = Written(*d);
  qx::yajl::Parser parser(written, "");
  const qx::yajl::Node root = parser.GetRoot();
  for (const char* key : {"threshold", "xGaussSigma", "yGaussSigma", "useWeightedClusterisation"}) {
    EXPECT_FALSE(root[key].IsSomething()) << key;
  }
  EXPECT_EQ(root["xStep"].Double(), 0.0);
  EXPECT_EQ(root["yStep"].Double(), 0.125);
  EXPECT_EQ(root["yRawStep"].Double(), 0.5);
  EXPECT_EQ(root["numThreads"].Int(), 1);
  EXPECT_EQ(Written(*MakeDetector(written)), written);
  const od_test::DetectorPtr copy(d->clone());
  EXPECT_EQ(Written(*copy), written);
}

TEST(LazyDetector, WithoutClassifierWritesNullAndDetectsNothing) {
  const auto d = MakeDetector(R"({"type": "lazyDetector", "classifier": null, "minScale": "x"})");
  ASSERT_NE(d, nullptr);
  auto frame = DarkFrame(64, 64, {{31, 40}});
  const DizImg header = frame.header();
  EXPECT_TRUE(d->detect(&header, true).empty());
  const std::string written = Written(*d);
  EXPECT_EQ(Written(*MakeDetector(written)), written);
  vesko::LazyDetector plain;
  EXPECT_EQ(Written(plain), written);
}

TEST(LazyDetector, PoolStatesAsTheSimpleDetector) {
  const auto d = MakeDetector(LazyModel(24, R"(, "xRawStep": 0.25, "yRawStep": 0.25)"));
  auto& lazy = dynamic_cast<vesko::LazyDetector&>(*d);
  EXPECT_TRUE(lazy.ownsImagePool());
  vesko::ImagePool* lent = vesko::ImagePool::create();
  d->setImagePool(lent);
  d->setImagePool(nullptr);
  EXPECT_EQ(lazy.imagePool(), lent);
  EXPECT_FALSE(lazy.ownsImagePool());
  {
    const od_test::DetectorPtr copy(d->clone());
    EXPECT_EQ(dynamic_cast<vesko::LazyDetector&>(*copy).imagePool(), lent);
  }
  d->resetImagePool();
  EXPECT_TRUE(lazy.ownsImagePool());
  EXPECT_NE(lazy.imagePool(), lent);
  vesko::ImagePool::destroy(lent);
}

}  // namespace
