// End to end on the seeded synthetic scene: a cascade of Haar stumps built from known parameters
// finds the dark discs, one cluster per disc at its centre and size, and the simple and lazy
// detectors answer exactly what the test's own transcription of the scan answers.
#include <gtest/gtest.h>

#include <cmath>
#include <sstream>
#include <string>
#include <vector>

#include "json-utils/yajl-parser.h"
#include "object-detection/test/classifier-test-support.h"
#include "object-detection/test/detector-test-support.h"

namespace {

using od_test::ScanParams;
using od_test::Text;

// The stump of one rectangle of a 24 x 24 window: mean above threshold gives values[0].
std::string Stump(int x, int y, int width, int height, int threshold, int above, int below) {
  std::ostringstream out;
  out << R"({"type": "haar1StumpClassifier", "width": 24, "height": 24, "rect": {"x": )" << x << R"(, "y": )" << y
      << R"(, "width": )" << width << R"(, "height": )" << height << R"(}, "threshold": )" << threshold
      << R"(, "preproc": "gray", "values": [)" << above << ", " << below << "]}";
  return out.str();
}

// A dark centre, dark at 8 pixels from it and bright at 11, left, right, above and below: a disc
// whose scaled radius lies between 8 and 11 pixels. The nine tests (+1 or -1 each) and a bias of
// -8.5 are summed by one additive stage, so a window passes only when every test does; a cascade
// of one stage marks it and keeps the windows in grid order.
std::string DiscClassifier() {
  std::string members = Stump(-3, -3, 6, 6, 80, -1, 1);
  members += ", " + Stump(-8, -1, 1, 2, 80, -1, 1) + ", " + Stump(-11, -1, 1, 2, 90, 1, -1);
  members += ", " + Stump(7, -1, 1, 2, 80, -1, 1) + ", " + Stump(10, -1, 1, 2, 90, 1, -1);
  members += ", " + Stump(-1, -8, 2, 1, 80, -1, 1) + ", " + Stump(-1, -11, 2, 1, 90, 1, -1);
  members += ", " + Stump(-1, 7, 2, 1, 80, -1, 1) + ", " + Stump(-1, 10, 2, 1, 90, 1, -1);
  // A sum is never below -1 times its area: this stump always answers the bias.
  members += R"(, {"type": "haar1StumpClassifier", "width": 24, "height": 24, "rect": {"x": 0, "y": 0, "width": 1, )"
             R"("height": 1}, "threshold": -1, "preproc": "gray", "values": [-8.5, -8.5]})";
  return R"({"type": "cascadeClassifier", "width": 24, "height": 24, "clList": [{"type": "additiveClassifier", )"
         R"("width": 24, "height": 24, "clList": [)" + members + "]}]}";
}

const std::vector<od_test::Disc> kDiscs = {{60, 60, 20}, {160, 58, 20}, {262, 62, 20}};

od_test::GrayFrame Scene() {
  const tro_test::TestImage image = od_test::SyntheticScene(320, 120, 48, kDiscs);
  od_test::GrayFrame frame{320, 120, std::vector<uint8_t>(320 * 120)};
  for (int y = 0; y < 120; ++y) {
    for (int x = 0; x < 320; ++x) frame.pixels[static_cast<size_t>(y) * 320 + static_cast<size_t>(x)] = image.Row(y)[x];
  }
  return frame;
}

// Ladder 1.6 .. 2.6 by 1.05, one-pixel steps (coarse steps of 2 for the lazy detector), margins
// of 2 pixels left and top and 3 right and bottom: the reported rectangle is 19 scaled pixels,
// the disc's diameter at a scaled radius of 9.
ScanParams DiscParams() {
  ScanParams p;
  p.minScale = 1.6;
  p.maxScale = 2.6;
  p.stpScale = 1.05;
  p.left = p.top = 2.0 / 24.0;
  p.right = p.bottom = 3.0 / 24.0;
  p.xStep = p.yStep = 1.0 / 24.0;
  p.xRawStep = p.yRawStep = 2.0 / 24.0;
  p.overlap = 0.3;
  return p;
}

TEST(SceneDetection, OneClusterPerDiscAtItsCentreAndSize) {
  od_test::GrayFrame frame = Scene();
  const DizImg header = frame.header();
  for (const char* type : {"simpleDetector", "lazyDetector"}) {
    const auto d = od_test::MakeDetector(DiscParams().Json(type, DiscClassifier()));
    ASSERT_NE(d, nullptr);
    const vesko::DetectionList found = d->detect(&header, true);
    ASSERT_EQ(found.size(), kDiscs.size()) << type << " " << Text(found);
    for (const od_test::Disc& disc : kDiscs) {
      // The cluster nearest to the disc (clusters come in the order of their first detection).
      const vesko::Cluster<int>* nearest = &found[0];
      for (const auto& c : found) {
        if (std::abs(c.x - disc.cx) < std::abs(nearest->x - disc.cx)) nearest = &c;
      }
      const vesko::Cluster<int>& c = *nearest;
      // One scaled pixel: the scale at which the disc's radius is 9.5 scaled pixels.
      const double pixel = disc.radius / 9.5;
      EXPECT_LE(std::abs(c.x + c.width / 2.0 - (disc.cx + 0.5)), pixel) << type << " " << Text(found);
      EXPECT_LE(std::abs(c.y + c.height / 2.0 - (disc.cy + 0.5)), pixel) << type << " " << Text(found);
      EXPECT_LE(std::abs(c.width - (2 * disc.radius + 1)), pixel) << type << " " << Text(found);
      EXPECT_LE(std::abs(c.height - (2 * disc.radius + 1)), pixel) << type << " " << Text(found);
      EXPECT_GT(c.count, 1) << type;
    }
  }
}

struct Variant {
  const char* name;
  double overlap;
  bool merge;
  int threads;
  bool parallel;
};

class SceneAgainstNaive : public testing::TestWithParam<Variant> {};

TEST_P(SceneAgainstNaive, IdenticalLists) {
  const Variant& v = GetParam();
  od_test::GrayFrame frame = Scene();
  const DizImg header = frame.header();
  ScanParams p = DiscParams();
  p.overlap = v.overlap;
  p.mergeIncluded = v.merge;
  p.numThreads = v.threads;
  const od_test::ClassifierPtr model = od_test::FromJson(DiscClassifier());
  for (const char* type : {"simpleDetector", "lazyDetector"}) {
    const bool lazy = std::string(type) == "lazyDetector";
    const auto d = od_test::MakeDetector(p.Json(type, DiscClassifier()));
    const vesko::DetectionList naive = od_test::NaiveDetect(frame, *model, p, lazy);
    EXPECT_FALSE(naive.empty());
    EXPECT_EQ(Text(d->detect(&header, v.parallel)), Text(naive)) << type;
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, SceneAgainstNaive,
                         testing::Values(Variant{"Clustered", 0.3, true, 1, false},
                                         Variant{"ThreeSets", 0.3, true, 3, true},
                                         Variant{"NoMerge", 0.5, false, 4, true},
                                         Variant{"Raw", 1.0, false, 2, true}),
                         [](const testing::TestParamInfo<Variant>& tc) { return std::string(tc.param.name); });

}  // namespace
