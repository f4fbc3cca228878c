// The thresholded height meter: its settings, the structure line against numpy, the edge split,
// the exit frame's choice (hand cases and a Python re-derivation), and whole passes with their
// "hm-avg" image.
#include <gtest/gtest.h>

#include <cstdio>
#include <deque>
#include <memory>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "height-meter/height-meter-thresholded.h"
#include "hm-test-support.h"
#include "test-support/log-capture.h"
#include "test-support/recording-output.h"

namespace {

using hm_test::BodyFrame;
using hm_test::Frame8;
using hm_test::Settings;
using hm_test::Tops;
using tro::heightmeter::heightEdge;
using tro::heightmeter::ThresholdedHeightMeter;
using Real = hm_test::Owned<float>;

// The threshold must lie in 0 to 1, both ends included, and at least one previous frame is
// required. Spaces around a number and text after it are accepted. NaN needs its own row because
// it compares false with both limits, so a check for "below 0 or above 1" would let it through.
TEST(ThresholdedHeightMeter, SettingsRefusedAtInit) {
  struct Case {
    const char* key;
    const char* value;
    int status;
  };
  for (const auto& c : std::vector<Case>{{"threshold", "1.5", -31},
                                         {"threshold", "-0.1", -31},
                                         {"threshold", " nan ", -31},
                                         {"threshold", "0.05x", 0},
                                         {"threshold", " 1 ", 0},
                                         {"threshold", "0", 0},
                                         {"prev-frames-count", "0", -31},
                                         {"prev-frames-count", "-3", -31},
                                         {"prev-frames-count", "1", 0}}) {
    SCOPED_TRACE(std::string(c.key) + " = '" + c.value + "'");
    Settings settings;
    settings.set(c.key, c.value);
    tro_test::ScopedLogCapture log("ThresholdedHeightMeter");
    ThresholdedHeightMeter meter;
    EXPECT_EQ(meter.init(settings.services()), c.status);
    // The error naming the quoted key must appear exactly when init fails, so accepted values are
    // also checked for its absence.
    EXPECT_EQ(log.contains(mxlog::ERROR, std::string("\"") + c.key + "\""), c.status != 0);
  }
}

// The edge row is the last index of the upper part, chosen where the lower mean exceeds the upper
// one most. For 0, 0, 0, 1, 1 the split after index 2 gives means 0 and 1. Where no split has a
// brighter lower part, the row is the last index and both means are that of the whole line, as
// with 3, 2, 1, 0: 1.5, 1.5 and row 3.
TEST(ThresholdedHeightMeter, EdgeSplits) {
  struct Case {
    const char* name;
    std::vector<float> line;
    float upper, lower;
    int row;
  };
  for (const auto& c : std::vector<Case>{{"flat", {2, 2, 2, 2}, 2, 2, 3},
                                         {"step", {0, 0, 0, 1, 1}, 0, 1, 2},
                                         // The top row alone is never the upper part.
                                         {"step after row 0", {0, 1, 1, 1}, 0.5f, 1, 1},
                                         {"busier top", {3, 2, 1, 0}, 1.5f, 1.5f, 3}}) {
    SCOPED_TRACE(c.name);
    auto line = hm_test::RealRow(c.line);
    // Starts from values no row expects, so a field that CalcEdge leaves unset would show.
    heightEdge edge{-1, -1, -1};
    ASSERT_EQ(ThresholdedHeightMeter::CalcEdge(&line->header, &edge), 0);
    EXPECT_EQ(edge.upperMean, c.upper);
    EXPECT_EQ(edge.lowerMean, c.lower);
    EXPECT_EQ(edge.edgeRow, c.row);
  }
  // Two rows instead of one: only a single-row line is accepted.
  Real tall(4, 2, 1, TYP_REAL32);
  heightEdge edge;
  EXPECT_EQ(ThresholdedHeightMeter::CalcEdge(&tall.header, &edge), -1);
  // rel orders edges by contrast, lower mean minus upper mean. Equal contrasts must give false, as
  // in the last check (1 against 1), because a sort needs a strict order.
  EXPECT_TRUE(heightEdge::rel({0, 1, 0}, {0, 2, 0}));
  EXPECT_FALSE(heightEdge::rel({0, 2, 0}, {0, 1, 0}));
  EXPECT_FALSE(heightEdge::rel({0, 1, 0}, {1, 2, 0}));
}

// The inputs and the computed line of each strip count are collected in one request, and the
// script answers with one worst difference per count. Python is therefore started once, after the
// loop.
TEST(ThresholdedHeightMeter, StructureLineAgainstNumpy) {
  std::mt19937 random(104);
  std::uniform_real_distribution<float> value(0.0f, 1.0f);
  constexpr int w = 7, h = 5;
  auto image = [&] {
    auto img = std::make_unique<Real>(w, h, 1, TYP_REAL32);
    for (float& v : img->pixels) v = value(random);
    return img;
  };
  const std::vector<int> stripCounts = {1, 3, 5};
  std::string request = "interframe " + std::to_string(stripCounts.size()) + "\n";
  for (int strips : stripCounts) {
    SCOPED_TRACE(strips);
    auto cur = image();
    std::deque<tbf::PImage> prev;
    request += std::to_string(w) + " " + std::to_string(h) + " " + std::to_string(strips) + "\n" +
               hm_test::NumbersLine(cur->pixels);
    for (int s = 0; s < strips; ++s) {
      auto strip = image();
      // The strip is destroyed at the end of this iteration, so the deque has to hold an image of
      // its own.
      prev.push_back(tbf::Image::createByCopy(&strip->header));
      request += hm_test::NumbersLine(strip->pixels);
    }
    Real line(w, 1, 1, TYP_REAL32);
    ASSERT_EQ(ThresholdedHeightMeter::CalcInterFrameStr(&cur->header, prev, &line.header), 0);
    // Added before the refused calls below, which get the same output line and so cannot alter
    // what the script compares.
    request += hm_test::NumbersLine(line.pixels);
    // A missing strip or one of another size: refused.
    prev.push_back(tbf::PImage{});
    // The empty pointer stands last, after valid strips, so each entry has to be checked and not
    // just the first.
    EXPECT_EQ(ThresholdedHeightMeter::CalcInterFrameStr(&cur->header, prev, &line.header), -1);
    prev.back() = tbf::Image::createByCopy(&line.header);
    EXPECT_EQ(ThresholdedHeightMeter::CalcInterFrameStr(&cur->header, prev, &line.header), -1);
  }
  // The skip comes only after the loop, so the status checks above also run on machines without
  // Python.
  const auto answer = hm_test::RunPython("thresholded_meter_numpy.py", request);
  if (!hm_test::PythonAvailable()) GTEST_SKIP() << "python3 with numpy and scipy is not available";
  ASSERT_EQ(answer.size(), stripCounts.size()) << "the oracle failed";
  for (const std::string& worst : answer) EXPECT_LT(std::stod(worst), 1e-6) << worst;
  auto cur = image();
  Real line(w, 1, 1, TYP_REAL32);
  EXPECT_EQ(ThresholdedHeightMeter::CalcInterFrameStr(&cur->header, {}, &line.header), -1);
}

// Edges are sorted by rising contrast. Index q, the fraction times the count, is the first that
// counts, and the smallest row from there on is the top. The brightness limit t is the midpoint of
// the two means at index h, half of q. An upper mean that reaches t, even in an edge below q, sets
// the top to 0. Here rows from index 2 on give 50, and t = (0.25 + 1.25) / 2 = 0.75 is above all
// upper means.
TEST(ThresholdedHeightMeter, ExitChoiceHandCases) {
  // 40 edges of contrasts 0 .. 39 at rows 100 + i; threshold 0.05 gives q = 2 and h = 1.
  std::vector<heightEdge> forty;
  for (int i = 0; i < 40; ++i) forty.push_back({0.1f, 0.1f + static_cast<float>(i), 100 + i});
  forty[2].edgeRow = 50;   // the weakest edge that counts (q = 2)
  forty[1].edgeRow = 10;   // counted only if q were 1
  forty[0].upperMean = 0.5f;  // bright enough only if t came from index 0
  forty[0].lowerMean = 0.5f;
  forty[1].upperMean = 0.25f;
  forty[1].lowerMean = 1.25f;  // t = 0.75 at h = 1
  // Equal contrasts in frame order; the stable sort keeps the first two's places, so t comes from
  // the second (upper 0.25, t 0.75) and the first (upper 0.75) sets the top to 0.
  const std::vector<heightEdge> ties = {{0.75f, 1.75f, 30}, {0.25f, 1.25f, 31}, {0.5f, 1.5f, 32}, {0, 2, 77}};
  // In the ties row q is 3 and h is 1. Had the sort moved the first or third edge to index 1, t
  // would be 1.25 or 1, no upper mean would reach it, and the result would be 77 instead of 0.
  struct Case {
    const char* name;
    std::vector<heightEdge> edges;
    double fraction;
    int status, out;
  };
  const std::vector<Case> cases = {
      {"forty edges at 0.05", forty, 0.05, 0, 50},
      {"one edge (enter and exit only)", {{0.2f, 0.7f, 120}}, 0.05, 0, 120},
      {"fraction 1 stays at the last edge", forty, 1.0, 0, 139},
      {"equal contrasts keep their order", ties, 0.75, 0, 0},
      {"no edges", {}, 0.05, -1, -7},
      {"fraction above 1", forty, 1.01, -1, -7},
      {"fraction below 0", forty, -0.01, -1, -7},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The refused rows expect this -7 back: on an error the output must stay untouched.
    int out = -7;
    EXPECT_EQ(ThresholdedHeightMeter::RecalcEdges(c.edges, out, 450, c.fraction), c.status);
    EXPECT_EQ(out, c.out);
  }
}

TEST(ThresholdedHeightMeter, ExitChoiceAgainstPython) {
  constexpr int kLists = 10000;
  std::mt19937 random(1104);
  std::string request = "recalc " + std::to_string(kLists) + "\n";
  std::uniform_int_distribution<int> count(1, 60);
  std::uniform_int_distribution<int> row(0, 449);
  std::uniform_int_distribution<int> level(0, 8);
  std::uniform_real_distribution<double> unit(0.0, 1.0);
  for (int l = 0; l < kLists; ++l) {
    const int m = count(random);
    // Out of ten lists one takes fraction 1 and one takes 0, since the random draw would hardly
    // hit these ends.
    const double fraction = l % 10 == 0 ? 1.0 : l % 10 == 1 ? 0.0 : unit(random);
    std::vector<heightEdge> edges;
    // Half the lists draw from a few levels, so equal contrasts are common.
    for (int i = 0; i < m; ++i) {
      const bool coarse = l % 2 == 0;
      // Multiples of 0.125 are exact in float, and so are their sums, so equal contrasts really
      // tie instead of differing by rounding.
      const float u = coarse ? 0.125f * static_cast<float>(level(random)) : static_cast<float>(unit(random));
      const float d = coarse ? 0.125f * static_cast<float>(level(random)) : static_cast<float>(unit(random));
      edges.push_back({u, u + d, row(random)});
    }
    int out = -1;
    ASSERT_EQ(ThresholdedHeightMeter::RecalcEdges(edges, out, 450, fraction), 0);
    char text[64];
    // 17 significant digits bring a double back unchanged, and the 9 used below do the same for a
    // float. Python thus works on exactly the same values, and a difference cannot come from the
    // text form.
    std::snprintf(text, sizeof(text), "%.17g %d\n", fraction, m);
    request += text;
    for (const auto& e : edges) {
      std::snprintf(text, sizeof(text), "%.9g %.9g %d ", e.upperMean, e.lowerMean, e.edgeRow);
      request += text;
    }
    // The result follows its edges, so the script can compare list by list and answer with a
    // single line for all of them.
    request += "\n" + std::to_string(out) + "\n";
  }
  const auto answer = hm_test::RunPython("thresholded_meter_numpy.py", request);
  if (!hm_test::PythonAvailable()) GTEST_SKIP() << "python3 with numpy and scipy is not available";
  ASSERT_EQ(answer.size(), 1u) << "the oracle failed";
  EXPECT_EQ(answer[0], "0 -1");
}

TEST(ThresholdedHeightMeter, PassAndItsImage) {
  Settings settings;
  settings.setAll({{"y-start", "100"}, {"zone-width", "16"}});
  auto output = std::make_shared<tro_test::RecordingOutput>();
  ASSERT_TRUE(settings.publish("output-director", output));
  ThresholdedHeightMeter meter;
  ASSERT_EQ(meter.init(settings.services()), 0);
  auto idle = BodyFrame(40, 0);
  // A frame outside a pass is accepted but adds no point.
  ASSERT_EQ(meter.pushFrame(&idle->header, 1, false, VPC_NONE), 0);
  EXPECT_TRUE(meter.getProfile().points.empty());

  constexpr int kFrames = 6;
  for (int f = 0; f < kFrames; ++f) {
    auto frame = BodyFrame(40, static_cast<std::uint32_t>(f + 1));
    // The pass enters on frame 0 and exits on frame 5; the exit frame is also the only one pushed
    // with the flag false.
    const VPControl control = f == 0 ? VPC_ENTER : f == kFrames - 1 ? VPC_EXIT : VPC_NONE;
    ASSERT_EQ(meter.pushFrame(&frame->header, 10 + f, f != kFrames - 1, control), 0) << f;
    if (f == 0) {
      // The enter frame has no earlier strip to compare with, so it yields no edge and its top is
      // the row just above y-start, 100 - 1.
      EXPECT_EQ(Tops(meter.getProfile()), std::vector<int>{99});
      EXPECT_TRUE(meter.getEdges().empty());
      EXPECT_EQ(meter.getStackedLineCount(), 0);
    }
    EXPECT_LE(meter.getPrevFrames().size(), 5u);
  }
  const auto tops = Tops(meter.getProfile());
  ASSERT_EQ(tops.size(), static_cast<std::size_t>(kFrames));
  // The body's rows differ from frame to frame; the rows above stay.
  for (int f = 1; f < kFrames; ++f) EXPECT_NEAR(tops[f], 39, 1) << f;
  ASSERT_EQ(meter.getEdges().size(), static_cast<std::size_t>(kFrames - 1));
  int passTop = -1;
  ASSERT_EQ(ThresholdedHeightMeter::RecalcEdges(meter.getEdges(), passTop, 100, 0.05), 0);
  // The exit frame stores the choice made over all edges of the pass, not just its own edge. The
  // call above repeats that choice with fraction 0.05, as the test sets no threshold.
  EXPECT_EQ(tops.back(), passTop);

  ASSERT_EQ(output->saved, std::vector<std::string>{"hm-avg|"});
  const DizImg* stacked = *output->images[0];
  ASSERT_EQ(stacked->width, 100);
  // Two rows per edge, and none for the enter frame: 5 edges give 10 rows. Each column stands for
  // one of the 100 rows above y-start.
  ASSERT_EQ(stacked->height, 2 * (kFrames - 1));
  for (int f = 0; f < kFrames - 1; ++f) {
    const int edgeRow = meter.getEdges()[f].edgeRow;
    for (int x = 0; x < 100; ++x) {
      const float plain = hm_test::PixelOf(stacked, x, 2 * f);
      const float marked = hm_test::PixelOf(stacked, x, 2 * f + 1);
      // The second row of each pair repeats the first, except for the value 100 at the edge's row.
      EXPECT_EQ(marked, x == edgeRow ? 100.0f : plain) << f << " " << x;
    }
  }
  // The next enter starts over.
  auto frame = BodyFrame(40, 99);
  ASSERT_EQ(meter.pushFrame(&frame->header, 30, true, VPC_ENTER), 0);
  EXPECT_EQ(Tops(meter.getProfile()), std::vector<int>{99});
  // Only the new enter frame is held; strips of the previous pass must not enter the next
  // comparison.
  EXPECT_EQ(meter.getPrevFrames().size(), 1u);
}

TEST(ThresholdedHeightMeter, RefusedFrames) {
  Settings settings;
  settings.set("y-start", "100");
  ThresholdedHeightMeter meter;
  ASSERT_EQ(meter.init(settings.services()), 0);
  EXPECT_EQ(meter.pushFrame(nullptr, 1, true, VPC_ENTER), -1);
  // Tall enough for y-start 100, so the pixel type is the only reason to refuse it.
  Real real(64, 120, 1, TYP_REAL32);
  tro_test::ScopedLogCapture log("ThresholdedHeightMeter");
  EXPECT_EQ(meter.pushFrame(&real.header, 2, true, VPC_NONE), -4);
  hm_test::ExpectGuardedCallLine(log.messages(mxlog::CRITICAL), "bgConverter.pushFrame(czFrameT)");
  // With 80 rows the frame ends before y-start. The test asks only for some negative status here,
  // not a particular one.
  Frame8 short_(64, 80, 1, TYP_UINT8);
  EXPECT_LT(meter.pushFrame(&short_.header, 3, true, VPC_NONE), 0);
  // None of the three refused frames may leave a point, not even the first one, which was sent as
  // an enter.
  EXPECT_TRUE(meter.getProfile().points.empty());
}

}  // namespace
