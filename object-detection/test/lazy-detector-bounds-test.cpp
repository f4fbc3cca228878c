// The lazy detector's fine grid up to the last centre: the 11 x 9 example (103 raw detections)
// and what each kind of classifier read makes of its last column and row, the scan's edge cases
// as a table, its model keys, every classifier kind on both bounds (under AddressSanitizer the
// reads are watched), and seeded models on odd image sizes against the plain scan of the tests.
// Raw detections are seen through overlap 1 and no merging.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <sstream>
#include <stdexcept>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "json-utils/yajl-parser.h"
#include "object-detection/test/classifier-test-support.h"
#include "object-detection/test/detector-test-support.h"
#include "object-detection/test/widest-models.h"

namespace {

using od_test::Box;
using od_test::MakeDetector;
using od_test::ModelReads;
using od_test::Text;
using Centre = std::pair<int, int>;

std::string OneRectStump(int w, int h, const std::string& rect, int threshold, const std::string& values) {
  return od_test::SizedJson("haar1StumpClassifier", w, h,
                            R"(, "rect": )" + rect + R"(, "threshold": )" + std::to_string(threshold) +
                                R"(, "preproc": "gray", "values": )" + values);
}

std::string CascadeOf(int w, int h, const std::string& stages) {
  return od_test::SizedJson("cascadeClassifier", w, h, R"(, "clList": [)" + stages + "]");
}

// The rectangles of windows w x h centred on the centres, in order, clipped on the right and
// at the bottom to a frame of frameWidth x frameHeight.
std::vector<vesko::Cluster<int>> WindowsAt(const std::vector<Centre>& centres, int w, int h, int frameWidth,
                                           int frameHeight) {
  std::vector<vesko::Cluster<int>> out;
  for (const auto& [x, y] : centres) {
    const int left = x - w / 2;
    const int top = y - h / 2;
    out.push_back(Box(left, top, std::min(w, frameWidth - left), std::min(h, frameHeight - top)));
  }
  return out;
}

// ---- the 11 x 9 example

// An 11 x 9 image of 100; a one-stage cascade of one 3 x 3 classifier; raw steps of two window
// sides (6 pixels, hx = hy = 3), fine steps of one pixel, scale 1.
std::string ExampleDetector(const std::string& stage) {
  return R"({"type": "lazyDetector", "classifier": )" + CascadeOf(3, 3, stage) +
         R"(, "xRawStep": 2, "yRawStep": 2, "xStep": 0, "yStep": 0, "minScale": 1, "maxScale": 1.01, )"
         R"("stpScale": 1.1, "overlap": 1, "mergeIncluded": false})";
}

// The coarse centres (1, 1), (7, 1), (1, 7), (7, 7), then around each the fine centres at
// offsets -3 .. 3 within 1 <= x <= lastX and 1 <= y <= lastY.
std::vector<Centre> ExampleCentres(int lastX, int lastY) {
  const std::vector<Centre> coarse = {{1, 1}, {7, 1}, {1, 7}, {7, 7}};
  std::vector<Centre> centres = coarse;
  for (const auto& [cx, cy] : coarse) {
    for (int y = cy - 3; y <= cy + 3; ++y) {
      for (int x = cx - 3; x <= cx + 3; ++x) {
        if (x >= 1 && x <= lastX && y >= 1 && y <= lastY) centres.emplace_back(x, y);
      }
    }
  }
  return centres;
}

struct ExampleCase {
  const char* name;
  std::string stage;
  size_t detections;
  bool lastCentreJudged;  // x = W' - hw = 10 and y = H' - hh = 8
};

class LazyElevenByNine : public testing::TestWithParam<ExampleCase> {};

TEST_P(LazyElevenByNine, RawDetections) {
  const ExampleCase& e = GetParam();
  const auto d = MakeDetector(ExampleDetector(e.stage));
  ASSERT_NE(d, nullptr);
  od_test::GrayFrame frame{11, 9, std::vector<uint8_t>(99, 100)};
  const DizImg header = frame.header();
  const vesko::DetectionList found = d->detect(&header, false);
  EXPECT_EQ(found.size(), e.detections);
  const std::vector<Centre> centres = e.lastCentreJudged ? ExampleCentres(10, 8) : ExampleCentres(9, 7);
  EXPECT_EQ(Text(found), Text(WindowsAt(centres, 3, 3, 11, 9)));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, LazyElevenByNine,
    testing::Values(
        // The example: a stump of two equal values accepts every window and reads nothing.
        ExampleCase{"StumpOfValuesOneAndOne", OneRectStump(3, 3, od_test::JsonRect(-1, -1, 3, 3), 0, "[1, 1]"), 103,
                    true},
        // 900 > 9 * -1 read signed: every window accepted. The rectangle reads the pixels of
        // column x + 1 and row y + 1, one past the image on the last centre, not judged there.
        ExampleCase{"StumpReadingTheWholeWindow", OneRectStump(3, 3, od_test::JsonRect(-1, -1, 3, 3), -1, "[1, -1]"),
                    84, false},
        ExampleCase{"StumpReadingInsideOnTheLastCentre",
                    OneRectStump(3, 3, od_test::JsonRect(-1, -1, 2, 2), -1, "[1, -1]"), 103, true},
        ExampleCase{"OddMeanWindow",
                    od_test::SizedJson("meanClassifier", 3, 3,
                                       R"(, "meanList": [{"min": 100, "max": 100, "preproc": "gray"}])"),
                    84, false},
        ExampleCase{"MeanWithoutEntries", R"({"type": "meanClassifier", "width": 3, "height": 3})", 103, true},
        ExampleCase{"RegionsReadNoPixels", od_test::WideRegions(3, 3), 103, true}),
    [](const testing::TestParamInfo<ExampleCase>& tc) { return std::string(tc.param.name); });

// ---- edge cases of the scan, one row each

struct Block {
  int x0, y0, x1, y1;  // inclusive
};

struct EdgeCase {
  const char* name;
  int window;
  std::string steps;
  Block bright;
  bool wholeWindow;
  std::vector<Centre> expected;
};

// The coarse centre, then the fine centres xs x ys, row by row.
std::vector<Centre> CoarseThenFine(Centre coarse, std::vector<int> xs, std::vector<int> ys) {
  std::vector<Centre> out = {coarse};
  for (int y : ys) {
    for (int x : xs) out.emplace_back(x, y);
  }
  return out;
}

std::vector<int> Span(int first, int last) {
  std::vector<int> out;
  for (int v = first; v <= last; ++v) out.push_back(v);
  return out;
}

constexpr int kEdgeFrameWidth = 97;   // w = 24 or 25: last centre x = 85, coarse centres 12, 20, .. 84
constexpr int kEdgeFrameHeight = 90;  // last centre y = 78, coarse centres 12, 20, .. 76
const std::string kThirds = R"(, "xRawStep": 0.3333333333333333, "yRawStep": 0.3333333333333333)";
// One scale (1), raw rectangles.
const std::string kLadder =
    R"(, "minScale": 1, "maxScale": 1.05, "stpScale": 1.1, "overlap": 1, "mergeIncluded": false)";

class LazyScanEdges : public testing::TestWithParam<EdgeCase> {};

TEST_P(LazyScanEdges, RawDetections) {
  const EdgeCase& e = GetParam();
  const auto d = MakeDetector(R"({"type": "lazyDetector", "classifier": )" +
                              od_test::CentrePixelClassifier(e.window, e.window, 128, e.wholeWindow) + e.steps +
                              kLadder + "}");
  ASSERT_NE(d, nullptr);
  auto frame = od_test::DarkFrame(kEdgeFrameWidth, kEdgeFrameHeight);
  od_test::FillBlock(frame, e.bright.x0, e.bright.y0, e.bright.x1, e.bright.y1, 255);
  const DizImg header = frame.header();
  EXPECT_EQ(Text(d->detect(&header, false)),
            Text(WindowsAt(e.expected, e.window, e.window, kEdgeFrameWidth, kEdgeFrameHeight)));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, LazyScanEdges,
    testing::Values(
        // Raw steps of a third of 24 (8 pixels, hx = hy = 4), fine steps of 1 (no "xStep"): 81
        // fine windows around the accepted coarse one, itself among them.
        EdgeCase{"EightyOneFineWindows", 24, kThirds, {40, 32, 48, 40}, false,
                 CoarseThenFine({44, 36}, Span(40, 48), Span(32, 40))},
        // A fine step of 12 > 2 hx: only dx = -hx in each fine row.
        EdgeCase{"FineStepBeyondTheNeighbourhood", 24, kThirds + R"(, "xStep": 0.5)", {40, 32, 48, 40}, false,
                 CoarseThenFine({44, 36}, {40}, Span(32, 40))},
        EdgeCase{"LeftEdgeLeavesOutNegativeOffsets", 24, kThirds, {8, 32, 16, 40}, false,
                 CoarseThenFine({12, 36}, Span(12, 16), Span(32, 40))},
        EdgeCase{"TopEdgeLeavesOutNegativeOffsets", 24, kThirds, {40, 8, 48, 16}, false,
                 CoarseThenFine({44, 12}, Span(40, 48), Span(12, 16))},
        // The last centres, which the coarse grid never reaches, are judged.
        EdgeCase{"LastCentreRight", 24, kThirds, {80, 32, 96, 40}, false,
                 CoarseThenFine({84, 36}, Span(80, 85), Span(32, 40))},
        EdgeCase{"LastCentreBottom", 24, kThirds, {40, 72, 48, 89}, false,
                 CoarseThenFine({44, 76}, Span(40, 48), Span(72, 78))},
        EdgeCase{"EvenWindowReadingItsWidthOnTheLastCentre", 24, kThirds, {80, 72, 96, 89}, true,
                 CoarseThenFine({84, 76}, Span(80, 85), Span(72, 78))},
        // An odd window is judged on the last centre when its reads stay inside the image, and
        // not when they would take the column or row behind it.
        EdgeCase{"OddWindowReadingItsCentre", 25, kThirds, {80, 72, 96, 89}, false,
                 CoarseThenFine({84, 76}, Span(80, 85), Span(72, 78))},
        EdgeCase{"OddWindowReadingItsWidth", 25, kThirds, {80, 72, 96, 89}, true,
                 CoarseThenFine({84, 76}, Span(80, 84), Span(72, 77))},
        // A raw step of -1 reads as 0: coarse steps of 1 pixel, hx = hy = 0, and the accepted
        // window is judged again as its own fine window.
        EdgeCase{"RawStepMinusOne", 24, R"(, "xRawStep": -1, "yRawStep": -1)", {31, 40, 31, 40}, false,
                 CoarseThenFine({31, 40}, {31}, {40})}),
    [](const testing::TestParamInfo<EdgeCase>& tc) { return std::string(tc.param.name); });

// ---- edge cases of the model

struct ModelCase {
  const char* name;
  std::string keys;  // after "classifier"
  const char* error;  // "" when the model loads
};

class LazyModelEdges : public testing::TestWithParam<ModelCase> {};

TEST_P(LazyModelEdges, LoadOrFail) {
  const ModelCase& m = GetParam();
  const std::string head = R"({"type": "lazyDetector", "classifier": )" + od_test::CentrePixelClassifier(24, 24);
  const std::string json = head + m.keys + "}";
  const std::string plain = head + kThirds + kLadder + R"(, "xStep": 0})";
  if (*m.error != '\0') {
    try {
      MakeDetector(json);
      ADD_FAILURE() << "no error";
    } catch (const std::invalid_argument& error) {
      EXPECT_NE(std::string(error.what()).find(m.error), std::string::npos) << error.what();
    }
    return;
  }
  const auto d = MakeDetector(json);
  ASSERT_NE(d, nullptr);
  // Detects as the plain model, and writes none of the keys it does not keep.
  auto frame = od_test::DarkFrame(kEdgeFrameWidth, kEdgeFrameHeight);
  od_test::FillBlock(frame, 40, 32, 48, 40, 255);
  const DizImg header = frame.header();
  EXPECT_EQ(Text(d->detect(&header, false)), Text(MakeDetector(plain)->detect(&header, false)));
  qx::yajl::Parser parser(od_test::Written(*d), "");
  for (const char* key : {"threshold", "xGaussSigma", "yGaussSigma", "useWeightedClusterisation"}) {
    EXPECT_FALSE(parser.GetRoot()[key].IsSomething()) << key;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, LazyModelEdges,
    testing::Values(
        ModelCase{"WithoutMinScale", kThirds + R"(, "maxScale": 1.05, "stpScale": 1.1)",
                  "[minScale]: node not a double"},
        ModelCase{"WithoutXStep", kThirds + kLadder, ""},
        ModelCase{"ThresholdText", kThirds + kLadder + R"(, "threshold": "high")", "node not a double"},
        ModelCase{"ThresholdNumberChangesNothing",
                  kThirds + kLadder +
                      R"(, "threshold": 0.7, "xGaussSigma": 1, "yGaussSigma": 2, "useWeightedClusterisation": true)",
                  ""}),
    [](const testing::TestParamInfo<ModelCase>& tc) { return std::string(tc.param.name); });

// ---- every classifier kind on both bounds

using od_test::KindWithWidestReads;

class LazyBoundsOfKinds : public testing::TestWithParam<std::tuple<KindWithWidestReads, int>> {};

// A frame 23 x 17 (integral rows of 24 elements, so the last one ends the allocation), raw steps
// of 2 pixels and fine steps of 1: the fine windows reach both bounds, hw and W' - hw, hh and
// H' - hh. The kind, as the one stage of a cascade, accepts every window it judges; a detection
// equals the plain scan of the tests with the reads the model was written with.
TEST_P(LazyBoundsOfKinds, JudgedWindowsReadInside) {
  const KindWithWidestReads& kind = std::get<0>(GetParam());
  const int window = std::get<1>(GetParam());
  od_test::GrayFrame frame{23, 17, std::vector<uint8_t>(23 * 17)};
  std::mt19937 random(61u + static_cast<uint32_t>(window));
  for (uint8_t& p : frame.pixels) p = static_cast<uint8_t>(1 + random() % 254);
  const DizImg header = frame.header();
  od_test::ScanParams p;
  p.maxScale = 1.05;
  p.xRawStep = p.yRawStep = 2.0 / window;
  p.overlap = 1.0;
  p.mergeIncluded = false;
  const std::string classifier = CascadeOf(window, window, kind.model(window, window));
  const ModelReads reads = kind.reads(window, window);
  const od_test::ClassifierPtr model = od_test::FromJson(classifier);
  od_test::LastCentreCount last;
  const vesko::DetectionList naive = od_test::NaiveDetect(frame, *model, p, true, reads, &last);
  // Windows that would read one pixel past the image on the last centres are left out, the
  // others judged: the widest rectangles read w/2 + 1 elements right of the centre.
  const int half = window / 2;
  const bool lastCentreFits = reads.none || (reads.right <= half && reads.bottom <= half);
  EXPECT_EQ(last.judged > 0, lastCentreFits);
  EXPECT_EQ(last.leftOut > 0, !lastCentreFits);
  const auto d = MakeDetector(p.Json("lazyDetector", classifier));
  ASSERT_NE(d, nullptr);
  if (std::string(kind.name) == "linear") {
    // No fast pass: the detection fails, as for any classifier without one.
    EXPECT_THROW(d->detect(&header, false), std::runtime_error);
    return;
  }
  const vesko::DetectionList found = d->detect(&header, false);
  EXPECT_EQ(found.size(), naive.size());
  EXPECT_EQ(Text(found), Text(naive));
}

INSTANTIATE_TEST_SUITE_P(Kinds, LazyBoundsOfKinds,
                         testing::Combine(testing::ValuesIn(od_test::KindsWithWidestReads()), testing::Values(5, 6)),
                         [](const testing::TestParamInfo<std::tuple<KindWithWidestReads, int>>& tc) {
                           return std::string(std::get<0>(tc.param).name) + "_" +
                                  std::to_string(std::get<1>(tc.param));
                         });

// ---- seeded models on odd image sizes

int Pick(std::mt19937& random, int lo, int hi) {
  return lo + static_cast<int>(random() % static_cast<uint32_t>(hi - lo + 1));
}

struct SeededModel {
  std::string json;
  ModelReads reads;
};

// A rectangle of the window w x h with positive sides, reaching its widest offsets now and then.
vesko::Rect<int> RandomRect(std::mt19937& random, int w, int h) {
  const int hw = w / 2;
  const int hh = h / 2;
  vesko::Rect<int> r;
  r.x = random() % 3 == 0 ? -hw : Pick(random, -hw, hw);
  r.y = random() % 3 == 0 ? -hh : Pick(random, -hh, hh);
  r.width = random() % 3 == 0 ? hw + 1 - r.x : Pick(random, 1, hw + 1 - r.x);
  r.height = random() % 3 == 0 ? hh + 1 - r.y : Pick(random, 1, hh + 1 - r.y);
  return r;
}

std::string Preproc(std::mt19937& random) { return random() % 3 == 0 ? "gray|gradient0" : "gray"; }

// A stump (sometimes of two equal values), a piecewise classifier, a mean classifier of one or
// two entries (or none) or a region classifier.
SeededModel RandomLeaf(std::mt19937& random, int w, int h) {
  SeededModel m;
  switch (random() % 5) {
    case 0:
    case 1: {
      od_test::StumpModel s = od_test::RandomStump(random, Pick(random, 1, 3), random() % 2 == 0, w, h);
      s.preproc = Preproc(random);
      if (random() % 5 == 0) s.values[1] = s.values[0];
      if (s.values[0] != s.values[1]) {
        for (const auto& r : s.rects) m.reads.add(r.x, r.y, r.width, r.height);
      }
      m.json = s.Json();
      return m;
    }
    case 2: {
      const int rects = Pick(random, 1, 3);
      std::ostringstream out;
      out << R"({"type": "haar)" << rects << R"(PwClassifier", "width": )" << w << R"(, "height": )" << h;
      if (rects > 1) out << R"(, "normalize": )" << (random() % 2 == 0 ? "true" : "false");
      for (int i = 0; i < rects; ++i) {
        const vesko::Rect<int> r = RandomRect(random, w, h);
        m.reads.add(r.x, r.y, r.width, r.height);
        out << (rects == 1 ? R"(, "rect": )" : R"(, "rect)" + std::to_string(i) + R"(": )")
            << od_test::JsonRect(r.x, r.y, r.width, r.height);
      }
      out << R"(, "preproc": ")" << Preproc(random) << R"(", "bins": [)";
      const int bins = Pick(random, 1, 4);
      for (int i = 0; i < bins; ++i) out << (i > 0 ? ", " : "") << Pick(random, -2, 2);
      out << "]}";
      m.json = out.str();
      return m;
    }
    case 3: {
      const int entries = Pick(random, 0, 2);
      std::ostringstream out;
      out << R"({"type": "meanClassifier", "width": )" << w << R"(, "height": )" << h << R"(, "meanList": [)";
      for (int i = 0; i < entries; ++i) {
        const int lo = Pick(random, 0, 150);
        out << (i > 0 ? ", " : "") << R"({"min": )" << lo << R"(, "max": )" << Pick(random, lo, 255)
            << R"(, "preproc": ")" << Preproc(random) << R"("})";
      }
      out << "]}";
      if (entries > 0) m.reads.add(-(w / 2), -(h / 2), w, h);
      m.json = out.str();
      return m;
    }
    default:
      m.json = R"({"type": "roiClassifier", "width": )" + std::to_string(w) + R"(, "height": )" + std::to_string(h) +
               R"(, "objectRoi": {"x": 0.05, "y": 0, "width": 0.9, "height": 1.2}})";
      return m;
  }
}

// The one stage of a cascade (one stage keeps the accepted windows in grid order): a leaf, or
// the sum or the maximum of two or three leaves.
SeededModel RandomStage(std::mt19937& random, int w, int h) {
  const int kind = Pick(random, 0, 2);
  if (kind == 0) return RandomLeaf(random, w, h);
  SeededModel m;
  std::string members;
  for (int i = Pick(random, 2, 3); i > 0; --i) {
    const SeededModel leaf = RandomLeaf(random, w, h);
    m.reads.add(leaf.reads);
    members += (members.empty() ? "" : ", ") + leaf.json;
  }
  m.json = std::string(R"({"type": ")") + (kind == 1 ? "additiveClassifier" : "maxClassifier") + R"(", "width": )" +
           std::to_string(w) + R"(, "height": )" + std::to_string(h) + R"(, "clList": [)" + members + "]}";
  return m;
}

// Blocks of random values over noise.
od_test::GrayFrame RandomFrame(std::mt19937& random, int width, int height) {
  const size_t area = static_cast<size_t>(width) * static_cast<size_t>(height);
  od_test::GrayFrame frame{width, height, std::vector<uint8_t>(area)};
  for (uint8_t& p : frame.pixels) p = static_cast<uint8_t>(random() % 40);
  for (int b = Pick(random, 1, 6); b > 0; --b) {
    const int x0 = Pick(random, 0, width - 1);
    const int y0 = Pick(random, 0, height - 1);
    const int x1 = Pick(random, x0, width - 1);
    const int y1 = Pick(random, y0, height - 1);
    const int value = Pick(random, 60, 255);
    for (int y = y0; y <= y1; ++y) {
      for (int x = x0; x <= x1; ++x) {
        frame.pixels[static_cast<size_t>(y) * static_cast<size_t>(width) + static_cast<size_t>(x)] =
            static_cast<uint8_t>(value);
      }
    }
  }
  return frame;
}

TEST(LazyScanProperty, SeededModelsOnOddSizesAsThePlainScan) {
  od_test::LastCentreCount last;
  size_t detections = 0;
  for (uint32_t seed = 1; seed <= 300; ++seed) {
    std::mt19937 random(seed);
    const int w = Pick(random, 3, 9);
    const int h = Pick(random, 3, 9);
    const int width = (w + 1 + Pick(random, 0, 36)) | 1;
    const int height = (h + 1 + Pick(random, 0, 30)) | 1;
    const od_test::GrayFrame frame = RandomFrame(random, width, height);
    const SeededModel stage = RandomStage(random, w, h);
    const std::string classifier = CascadeOf(w, h, stage.json);
    od_test::ScanParams p;
    p.maxScale = 1.0 + 0.05 * Pick(random, 1, 12);
    p.stpScale = 1.0 + 0.05 * Pick(random, 1, 5);
    p.xRawStep = 0.1 * Pick(random, 0, 15);
    p.yRawStep = 0.1 * Pick(random, 0, 15);
    p.xStep = 0.1 * Pick(random, 0, 5);
    p.yStep = 0.1 * Pick(random, 0, 5);
    p.left = p.top = 0.1 * Pick(random, 0, 2);
    p.right = p.bottom = 0.1 * Pick(random, 0, 2);
    const double overlaps[] = {1.0, 0.5, 0.3};
    p.overlap = overlaps[random() % 3];
    p.mergeIncluded = random() % 2 == 0;
    p.numThreads = Pick(random, 1, 3);
    const bool parallel = random() % 2 == 0;
    SCOPED_TRACE(testing::Message() << "seed " << seed << " " << width << "x" << height << " "
                                    << p.Json("lazyDetector", classifier));
    const od_test::ClassifierPtr model = od_test::FromJson(classifier);
    ASSERT_NE(model, nullptr);
    const vesko::DetectionList naive = od_test::NaiveDetect(frame, *model, p, true, stage.reads, &last);
    const auto d = MakeDetector(p.Json("lazyDetector", classifier));
    ASSERT_NE(d, nullptr);
    od_test::GrayFrame input = frame;
    const DizImg header = input.header();
    ASSERT_EQ(Text(d->detect(&header, parallel)), Text(naive));
    detections += naive.size();
  }
  // The seeds reach the last centres both ways, and find plenty.
  EXPECT_GT(last.judged, 1000);
  EXPECT_GT(last.leftOut, 1000);
  EXPECT_GT(detections, 10000u);
}

}  // namespace
