// The y-scaled detector: the walk of positions, scales and band rows, pixel margins and steps and
// their written form, detections in a band, endless walks, bands that yield nothing, the
// detection error and the pool it updates.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "json-utils/yajl-parser.h"
#include "object-detection/test/detector-test-support.h"
#include "object-detection/yscale-detector.h"

namespace {

using od_test::Box;
using od_test::CentrePixelClassifier;
using od_test::DarkFrame;
using od_test::MakeDetector;
using od_test::Text;
using od_test::Written;

// keys is pasted in directly after the classifier, so a non-empty value has to start with a comma.
std::string YModel(int width, int height, const std::string& keys) {
  return R"({"type": "yScaleDetector", "classifier": )" + CentrePixelClassifier(width, height) + keys + "}";
}

// Margins 0, steps as given, the walk and scales as given.
std::string Walk(double y0, double y1, double yStp, double s0, double s1, const std::string& more = "") {
  std::ostringstream out;
  // 17 significant digits are enough for a double to read back as the same value, so the tests can
  // compare positions exactly.
  out.precision(17);
  // The steps are multiples of the window: for a 24 x 24 window they come to 6 and 2 pixels.
  out << R"(, "leftMargin": 0, "rightMargin": 0, "topMargin": 0, "bottomMargin": 0, "y0": )" << y0 << R"(, "y1": )"
      << y1 << R"(, "yStp": )" << yStp << R"(, "y0Scale": )" << s0 << R"(, "y1Scale": )" << s1
      << R"(, "xStep": 0.25, "yStep": 0.1)" << more;
  return out.str();
}

// The cast to a reference throws std::bad_cast if the model produced another kind of detector. The
// pointer must not be null.
vesko::YScaleDetector& AsY(const od_test::DetectorPtr& d) { return dynamic_cast<vesko::YScaleDetector&>(*d); }

// The walk multiplies by 1.5 until it passes y1: after 0.84375 comes 1.265625, which is above 1.
// These values are exact in binary, so plain equality works.
TEST(YScaleDetector, PositionsGrowByTheFactor) {
  const auto d = MakeDetector(YModel(24, 24, Walk(0.25, 1.0, 1.5, 1.0, 3.0)));
  ASSERT_NE(d, nullptr);
  std::vector<double> positions;
  for (const auto& b : AsY(d).bands(480)) positions.push_back(b.position);
  EXPECT_EQ(positions, (std::vector<double>{0.25, 0.375, 0.5625, 0.84375}));
}

// 0.625 lies halfway between 0.25 and 1, so its scale is halfway between 1 and 3. The next
// position, 1.5625, is past the end.
TEST(YScaleDetector, ScaleFollowsTheLineThroughBothEnds) {
  const auto d = MakeDetector(YModel(24, 24, Walk(0.25, 1.0, 2.5, 1.0, 3.0)));
  const auto bands = AsY(d).bands(480);
  ASSERT_EQ(bands.size(), 2u);
  EXPECT_EQ(bands[1].position, 0.625);
  EXPECT_DOUBLE_EQ(bands[0].scale, 1.0);
  EXPECT_DOUBLE_EQ(bands[1].scale, 2.0);
}

TEST(YScaleDetector, BandRowsAreCutAtTheImage) {
  // Scale 1 everywhere; window 24 high; image 100 rows.
  const auto d = MakeDetector(YModel(24, 24, Walk(0.1, 3.0, 1.5, 1.0, 1.0)));
  // A band reaches from the row one step back, less a window height, to the row one step on, plus
  // a window height. Both start from the rounded row: for band 3 that is 34 / 1.5 = 22.67, not
  // 33.75 / 1.5 = 22.5.
  const auto bands = AsY(d).bands(100);
  ASSERT_EQ(bands.size(), 9u);  // 0.1 * 1.5^8 = 2.56 < 3
  EXPECT_EQ(bands[0].row, 10);
  EXPECT_EQ(bands[0].top, 0);      // R(6.67 - 24), cut at row 0
  EXPECT_EQ(bands[0].bottom, 39);  // R(15 + 24)
  EXPECT_EQ(bands[3].row, 34);     // R(33.75)
  EXPECT_EQ(bands[3].top, 0);      // R(22.67 - 24) = -1
  EXPECT_EQ(bands[4].row, 51);     // R(50.625)
  EXPECT_EQ(bands[4].top, 10);     // R(34 - 24)
  EXPECT_EQ(bands[4].bottom, 99);  // R(76.5 + 24) = 101, cut at H - 1
  // Rows below the image: the band cannot be formed.
  EXPECT_EQ(bands[8].row, 256);
  // For row 256 the top is R(170.67 - 24) = 147 while the bottom is cut at 99. A top below the
  // bottom row is how an empty band shows.
  EXPECT_GT(bands[8].top, bands[8].bottom);
}

TEST(YScaleDetector, DetectionsInABandCarryItsTopRowAndAreNotClipped) {
  // Window 8 x 6, steps 2 x 1 pixels, right margin -0.5 (12 wide), scale 1.
  const auto d = MakeDetector(YModel(8, 6, R"(, "leftMargin": 0, "rightMargin": -0.5, "topMargin": 0, "bottomMargin": 0, )"
                                           R"("y0": 0.5, "y1": 0.6, "yStp": 1.5, "y0Scale": 1, "y1Scale": 1, )"
                                           R"("xStep": 0.25, "yStep": 0.1666, "overlap": 1, "mergeIncluded": false)"));
  ASSERT_NE(d, nullptr);
  // One position, 0.5: row 50, band rows R(33.3 - 6) = 27 .. R(75 + 6) = 81.
  auto frame = DarkFrame(40, 100, {{10, 40}, {11, 40}, {34, 60}, {20, 20}});
  const DizImg header = frame.header();
  // Pixel (10, 40) is the centre of the window at (6, 37). Column 11 is skipped by the step of 2,
  // and row 20 lies above the band. The box at x 30 is 12 wide and ends at column 41, past the 40
  // columns of the image.
  EXPECT_EQ(Text(d->detect(&header, false)), Text(std::vector{Box(6, 37, 12, 6), Box(30, 57, 12, 6)}));
}

TEST(YScaleDetector, ScaledBandsMapBack) {
  // Scale 2 everywhere: the band 21 .. 87 (67 rows) becomes 20 x 34.
  const auto d = MakeDetector(YModel(8, 6, R"(, "leftMargin": 0, "rightMargin": 0, "topMargin": 0, "bottomMargin": 0, )"
                                           R"("y0": 0.5, "y1": 0.6, "yStp": 1.5, "y0Scale": 2, "y1Scale": 2, )"
                                           R"("xStep": 0.25, "yStep": 0.1666, "mergeIncluded": false)"));
  const auto bands = AsY(d).bands(100);
  ASSERT_EQ(bands.size(), 1u);
  EXPECT_EQ(bands[0].top, 21);  // R(33.3 - 12)
  auto frame = DarkFrame(40, 100);
  // Band rows 18 and 19 (image rows 39, 40) go whole to scaled row 9; columns 20, 21 to 10.
  od_test::FillBlock(frame, 20, 39, 21, 40, 255);
  const DizImg header = frame.header();
  // The scaled hit at (10, 9) belongs to the window at (6, 6). Doubled, that is (12, 12), and
  // adding the band's top row 21 to y gives 33; the 8 x 6 window grows to 16 x 12.
  EXPECT_EQ(Text(d->detect(&header, false)), Text(std::vector{Box(12, 33, 16, 12)}));
}

TEST(YScaleDetector, PixelStepsAndMarginsWrittenAsMultiplesOfTheWindow) {
  const auto d = MakeDetector(YModel(24, 24, R"(, "leftMargin": 0.1, "rightMargin": 0.01, "topMargin": 0.25, "bottomMargin": -0.1, )"
                                             R"("y0": 0.8, "y1": 0.5, "yStp": 0.5, "y0Scale": -1, "y1Scale": 2, )"
                                             R"("xStep": 0.01, "yStep": 0.1)"));
  ASSERT_NE(d, nullptr);
  const std::string written = Written(*d);
  // The values are read back through the parser, so the checks don't depend on how the numbers are
  // printed.
  qx::yajl::Parser parser(written, "");
  const qx::yajl::Node root = parser.GetRoot();
  EXPECT_EQ(root["leftMargin"].Double(), 2.0 / 24.0);     // R(2.4)
  EXPECT_EQ(root["rightMargin"].Double(), 0.0);           // R(0.24)
  EXPECT_EQ(root["topMargin"].Double(), 6.0 / 24.0);
  EXPECT_EQ(root["bottomMargin"].Double(), -2.0 / 24.0);  // R(-2.4)
  EXPECT_EQ(root["xStep"].Double(), 1.0 / 24.0);          // 0.24 is not above 1
  EXPECT_EQ(root["yStep"].Double(), 2.0 / 24.0);          // R(2.4)
  EXPECT_EQ(root["y0"].Double(), 0.8);
  EXPECT_EQ(root["y1"].Double(), 0.8);  // raised to y0: nothing is scanned
  // Raised from 0.5. A factor of 1 would never end a real walk, but y1 has been raised to y0, so
  // there is nothing to walk.
  EXPECT_EQ(root["yStp"].Double(), 1.0);
  EXPECT_EQ(root["y0Scale"].Double(), 0.0);
  EXPECT_TRUE(root["mergeIncluded"].Boolean());
  EXPECT_TRUE(AsY(d).bands(100).empty());
  // The written form reads back to the same pixels.
  EXPECT_EQ(Written(*MakeDetector(written)), written);
  const od_test::DetectorPtr copy(d->clone());
  EXPECT_EQ(Written(*copy), written);
}

TEST(YScaleDetector, EndlessAndOverlongWalksAreRefused) {
  for (const std::string& walk : {Walk(0.0, 1.0, 1.5, 1, 1), Walk(0.2, 1.0, 1.0, 1, 1), Walk(0.2, 1.0, 0.5, 1, 1),
                                 Walk(0.2, 1.0, 1.001, 1, 1)}) {
    // 0 stays 0 under any factor, and a factor of 1 or less never reaches y1. With 1.001 the walk
    // does end, but only after about 1610 positions, which is too long.
    EXPECT_THROW(MakeDetector(YModel(24, 24, walk)), std::invalid_argument) << walk;
  }
  // No walk at all, or a long one that ends.
  EXPECT_NE(MakeDetector(YModel(24, 24, Walk(0.0, 0.0, 1.0, 1, 1))), nullptr);
  // Going from 0.2 to 1 by 1.002 takes about 806 positions, which is still accepted.
  EXPECT_NE(MakeDetector(YModel(24, 24, Walk(0.2, 1.0, 1.002, 1, 1))), nullptr);
  // With a classifier present the remaining keys are required; this model stops after topMargin.
  EXPECT_THROW(MakeDetector(YModel(24, 24, R"(, "leftMargin": 0, "rightMargin": 0, "topMargin": 0)")), std::invalid_argument);
}

TEST(YScaleDetector, BandsThatYieldNothing) {
  auto frame = DarkFrame(64, 64);
  // Every pixel is bright, so an empty result comes from the bands and not from windows that were
  // rejected.
  od_test::FillBlock(frame, 0, 0, 63, 63, 255);
  const DizImg header = frame.header();
  // Scale 0, a scale so small that the band would pass 32767 pixels, and a window taller than
  // every scaled band.
  for (const std::string& walk : {Walk(0.2, 1.0, 1.5, 0, 0), Walk(0.2, 1.0, 1.5, 0.001, 0.001), Walk(0.2, 1.0, 1.5, 40, 40)}) {
    const auto d = MakeDetector(YModel(8, 6, walk));
    // At 0.001 the 64 columns would become 64000, and at 40 a band has at most 2 rows for a window
    // 6 high.
    EXPECT_TRUE(d->detect(&header, false).empty()) << walk;
  }
  // Position 2 is row 128 of a 64 row image, and its band would start at row 101, so it has no
  // rows inside.
  const auto below = MakeDetector(YModel(8, 6, Walk(2.0, 3.0, 1.2, 1, 1)));
  EXPECT_TRUE(below->detect(&header, false).empty());
}

// Finds the line in the detector's source that holds the call as a quoted string, so the expected
// messages follow edits to that file. The first match counts, and the text must stand on one line.
// A missing file or text gives -1, which then fails the comparison.
int LineOf(const std::string& call) {
  std::ifstream in(std::string(OD_SOURCE_DIR) + "/src/yscale-detector.cpp");
  std::string line;
  for (int number = 1; std::getline(in, line); ++number) {
    if (line.find("\"" + call + "\"") != std::string::npos) return number;
  }
  return -1;
}

TEST(YScaleDetector, DetectionErrors) {
  const auto d = MakeDetector(YModel(8, 6, Walk(0.5, 0.6, 1.5, 2, 2)));
  const std::string function = "virtual vesko::DetectionList vesko::YScaleDetector::detect(const DizImg*, bool)";
  auto frame = DarkFrame(40, 100);
  // Returns the message of a runtime_error, or a fixed text when nothing is thrown, so that a
  // missing error shows up as a mismatch. Exceptions of other types pass through.
  const auto errorOf = [&](const DizImg& header) -> std::string {
    try {
      d->detect(&header, false);
    } catch (const std::runtime_error& e) {
      return e.what();
    }
    return "no error";
  };
  // Only this copy of the header is changed; the frame itself stays valid for the later cases.
  DizImg negative = frame.header();
  negative.width = -1;
  EXPECT_EQ(errorOf(negative), "Call of [AssureDizImageIsValid(image)] from [" + function + ":" +
                                   std::to_string(LineOf("AssureDizImageIsValid(image)")) + "] failed with error BAD_ARGS");
  // A classifier whose pool image cannot be made from a gray band.
  const auto channel = MakeDetector(R"({"type": "yScaleDetector", "classifier": {"type": "cascadeClassifier", "width": 8, )"
                                    R"("height": 6, "clList": [{"type": "haar1StumpClassifier", "width": 8, "height": 6, )"
                                    R"("rect": {"x": 0, "y": 0, "width": 1, "height": 1}, "threshold": 1, "preproc": )"
                                    R"("channel2", "values": [1, -1]}]})" + Walk(0.5, 0.6, 1.5, 2, 2) + "}");
  // Stays empty if detect does not throw, and the comparison below then fails.
  std::string update;
  try {
    const DizImg gray = frame.header();
    channel->detect(&gray, false);
  } catch (const std::runtime_error& e) {
    update = e.what();
  }
  EXPECT_EQ(update, "Call of [imagePool->update(&scaledBand)] from [" + function + ":" +
                        std::to_string(LineOf("imagePool->update(&scaledBand)")) + "] failed with error BAD_ARGS");
  // A one-bit header gets past the validity check and fails only when the band is scaled, so this
  // case reaches a later call than the negative width does.
  DizImg bits = frame.header();
  bits.element_type = TYP_UINT1;
  bits.stride = 8;
  const std::string call = "ScaleImage(&scaledBand, &band, QO_PIXEL)";
  EXPECT_EQ(errorOf(bits),
            "Call of [" + call + "] from [" + function + ":" + std::to_string(LineOf(call)) + "] failed with error NOT_IMPLEMENTED");
}

TEST(YScaleDetector, UpdatesItsOwnPoolAndKeepsPoolStates) {
  const auto d = MakeDetector(YModel(8, 6, Walk(0.5, 0.6, 1.5, 2, 2)));
  vesko::YScaleDetector& y = AsY(d);
  EXPECT_TRUE(y.ownsImagePool());
  vesko::ImagePool* lent = vesko::ImagePool::create();
  // Lending a pool replaces the detector's own one but leaves ownership with the test, which has
  // to destroy it at the end.
  d->setImagePool(lent);
  EXPECT_EQ(y.imagePool(), lent);
  EXPECT_FALSE(y.ownsImagePool());
  auto frame = DarkFrame(40, 100);
  const DizImg header = frame.header();
  d->detect(&header, true);
  // The pool holds the last band: 40 x 67 scaled by 1/2.
  EXPECT_EQ(lent->base()->width, 20);
  EXPECT_EQ(lent->base()->height, 34);
  {
    // A clone shares the lent pool. It goes away at the end of this block, and the pool must
    // outlive it.
    const od_test::DetectorPtr copy(d->clone());
    EXPECT_EQ(AsY(copy).imagePool(), lent);
  }
  // Resetting comes before destroy, so the detector is back on a pool of its own and does not keep
  // a pointer to a destroyed one.
  d->resetImagePool();
  EXPECT_TRUE(y.ownsImagePool());
  vesko::ImagePool::destroy(lent);
}

TEST(YScaleDetector, WithoutClassifierWritesNullAndDetectsNothing) {
  // y0 is a string where a number belongs, yet the model loads: without a classifier the other
  // keys are not read.
  const auto d = MakeDetector(R"({"type": "yScaleDetector", "y0": "not read"})");
  ASSERT_NE(d, nullptr);
  auto frame = DarkFrame(40, 100, {{10, 40}});
  const DizImg header = frame.header();
  EXPECT_TRUE(d->detect(&header, false).empty());
  const std::string written = Written(*d);
  EXPECT_EQ(Written(*MakeDetector(written)), written);
  vesko::YScaleDetector plain;
  // A default-constructed detector writes the same text as the one loaded without a classifier.
  EXPECT_EQ(Written(plain), written);
}

}  // namespace
