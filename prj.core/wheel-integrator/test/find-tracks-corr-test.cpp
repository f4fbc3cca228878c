// The correlation track search: its edge cases as one table, the direction rule and the whole
// search against Python re-derivations, the pick images against OpenCV, the stopwatch, and
// ground-truth passes with stops and reversals.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <limits>
#include <map>
#include <random>
#include <string>
#include <vector>

#include <opencv2/imgproc.hpp>

#include "lane-scene/scenario.h"
#include "painted-passes.h"
#include "python-oracle.h"
#include "stopwatch/dizstopwatch.h"
#include "test-support/log-capture.h"
#include "test-support/opencv.h"
#include "test-support/temp-dir.h"
#include "test-support/wheel-passes.h"
#include "wheel-integrator/find-tracks-corr.h"

namespace {

using namespace tro::wi;
using tro_test::XtBand;

// Runs findTracksCorr on painted x-t images and holds its answers against worked tables, OpenCV
// and Python scripts. RunCorr wraps an image, makes the call and gathers the outputs in a
// CorrAnswer, whose starting values let a test tell an output left alone from one written. The
// steps makePickImages, corrDirection and prepareImage are also called on their own, so a
// difference can be traced to one of them. The Python tests write inputs and answers to a binary
// file, close it and expect the script to report the number of cases checked. The last tests count
// correct answers over simulated passes.
struct CorrAnswer {
  int status = 0;
  // Not one of the directions 1, 0 and -1, so a 7.0 after the call means that the search did not
  // write it.
  double direction = 7.0;
  bool inappropriate = false;
  bool tooLarge = false;
  WheelTracks tracks;
};

CorrAnswer RunCorr(const cv::Mat& image, const CorrWiParams& params = {}, GeneralWiParams general = {}) {
  CorrAnswer answer;
  // Nine is more than the largest set the table expects, which is 6, so the old set cannot be
  // mistaken for a new one.
  answer.tracks.tracks.resize(9);  // a caller's earlier set: replaced only by a search that picks
  const DizImg img = tro_test::WrapMat(image);
  answer.status = findTracksCorr(&img, &answer.direction, answer.tracks, answer.inappropriate, answer.tooLarge, general,
                                 params);
  return answer;
}

XtBand CorrBand(double x0, int t0, int t1, double slope, double width = 7) {
  return wi_test::MakeBand(x0, t0, t1, slope, width);
}

TEST(CorrEdgeCases, Table) {
  const wi_test::QuietConsole quiet;
  // The second wheel enters 50 rows after the first at the same slope, so in a shared row they lie
  // 150 columns apart.
  const cv::Mat twoWheels = tro_test::makeXtImage(400, 200, {CorrBand(0, 10, 200, 3.0), CorrBand(0, 60, 200, 3.0)});
  CorrWiParams fewPoints;
  // More than the 400 x 200 = 80000 pixels of the image, so no painting of it could hold enough
  // points.
  fewPoints.minimum_points_threshold = 1000000;
  CorrWiParams small;
  small.max_area = 1000;
  CorrWiParams tight;  // a buffer twice the width, one cell of shift: two wheels' drift leaves it
  tight.buffer_length = 1;
  tight.shift_limit = 1;
  tight.reduce_small_offsets = false;
  // The first band reaches the right edge of the 200 columns at row 200, just where the second
  // enters at column 0, so the buffer has to follow two full crossings in a row.
  const cv::Mat oneAfterTheOther =
      tro_test::makeXtImage(200, 400, {CorrBand(0, 0, 200, 1.0, 9), CorrBand(0, 200, 400, 1.0, 9)});
  GeneralWiParams one;
  one.max_wheels = 1;
  CorrWiParams anyPeak;  // every peak is accepted, also cells no row covers
  anyPeak.pick_threshold = 0.0;
  anyPeak.minimum_length = -1e9;
  CorrWiParams noReduce;
  noReduce.reduce_small_offsets = false;
  CorrWiParams anyCount;  // no point needed: an empty image reaches the preparation
  anyCount.minimum_points_threshold = 0;
  CorrWiParams longOnly;  // no accumulation is long enough: the first peak ends the loop
  longOnly.minimum_length = 10.0;
  GeneralWiParams many;
  many.max_wheels = 6;
  GeneralWiParams none;
  none.max_wheels = 0;
  // Where the search picks, the status is the number of tracks, those without points included. A
  // refusal answers 0 with inappropriate set and keeps the caller's tracks, whereas a buffer
  // overflow sets the same flag and still delivers tracks. The flag alone therefore does not tell
  // whether the set was replaced.
  struct Case {
    const char* name;
    cv::Mat image;
    CorrWiParams params;
    GeneralWiParams general;
    int status;
    bool inappropriate, tooLarge;
    double direction;      // 7: untouched
    int tracks;            // -1: untouched (the caller's 9)
    int tracksWithoutPoints;
  };
  // The two refusals differ in the direction: too few points leaves it at 7.0, while too large an
  // area has already written 0.0. When peaks without rows are accepted, the set fills up to
  // max_wheels = 6, of which only the two painted wheels have points.
  const Case cases[] = {
      {"two forward wheels", twoWheels, {}, {}, 2, false, false, 1.0, 2, 0},
      {"too few points", twoWheels, fewPoints, {}, 0, true, false, 7.0, -1, 0},
      {"too large", twoWheels, small, {}, 0, true, true, 0.0, -1, 0},
      {"buffer overflow still gives tracks", oneAfterTheOther, tight, {}, 1, true, false, 1.0, 1, 0},
      {"backward", tro_test::makeXtImage(400, 200, {CorrBand(399, 10, 200, -3.0), CorrBand(399, 60, 200, -3.0)}), noReduce, {}, 2,
       false, false, -1.0, 2, 0},
      // The 14 prepared columns lie inside one window: the sums are flat over 18 cells, and the
      // first of them lies 2 cells before any row: a track without points.
      {"standing wheels: no direction", tro_test::makeXtImage(400, 150, {CorrBand(100, 0, 150, 0.0), CorrBand(250, 0, 150, 0.0)}),
       noReduce, one, 1, false, false, 0.0, 1, 1},
      {"fewer than 10 rows: the last running sum", tro_test::makeXtImage(150, 8, {CorrBand(10, 0, 8, 10.0, 30)}), noReduce, {}, 1,
       false, false, 1.0, 1, 0},
      {"peaks no row covers count", twoWheels, anyPeak, many, 6, false, false, 1.0, 6, 4},
      {"max_wheels 0: an empty set", twoWheels, {}, none, 0, false, false, 1.0, 0, 0},
      {"the first failing peak ends the loop", twoWheels, longOnly, {}, 0, false, false, 1.0, 0, 0},
      {"an empty image", cv::Mat(50, 60, CV_32F, cv::Scalar(0)), fewPoints, {}, 0, true, false, 7.0, -1, 0},
      {"nothing positive to scale", cv::Mat(50, 60, CV_32F, cv::Scalar(0)), anyCount, {}, 0, true, false, 7.0, -1, 0},
      {"a single row thins out to nothing", tro_test::makeXtImage(300, 1, {CorrBand(10, 0, 1, 0.0, 200)}), anyCount, {}, 0, true,
       false, 7.0, -1, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const CorrAnswer answer = RunCorr(c.image, c.params, c.general);
    EXPECT_EQ(answer.status, c.status);
    EXPECT_EQ(answer.inappropriate, c.inappropriate);
    EXPECT_EQ(answer.tooLarge, c.tooLarge);
    EXPECT_EQ(answer.direction, c.direction);
    const auto& tracks = answer.tracks.tracks;
    EXPECT_EQ(static_cast<int>(tracks.size()), c.tracks < 0 ? 9 : c.tracks);
    // The nine old tracks are default ones, so the checks on order and numbering below do not
    // apply to them.
    if (c.tracks < 0) continue;
    int withoutPoints = 0;
    for (std::size_t i = 0; i < tracks.size(); ++i) {
      EXPECT_FALSE(tracks[i].isLine);
      withoutPoints += tracks[i].points.empty();
      // Ordered by the first frame, tracks without points last, wheelNo the index.
      if (i > 0 && !tracks[i].points.empty()) {
        // A track with points may not follow one without. Stopping here also keeps front() in the
        // next line from being called on an empty list.
        ASSERT_FALSE(tracks[i - 1].points.empty());
        EXPECT_LE(tracks[i - 1].points.front().t, tracks[i].points.front().t);
      }
      for (const auto& p : tracks[i].points) EXPECT_EQ(p.wheelNo, static_cast<int>(i));
    }
    EXPECT_EQ(withoutPoints, c.tracksWithoutPoints);
  }
}

// Points by integer centroid: each point of a track is the integer mean of the columns with a
// value in the window of its row, which here holds only the band. The window ends before its last
// column, so the image's last column with a value never counts.
TEST(CorrPoints, CentroidColumnsOfTheRowsOfXtImg) {
  // Painted from row 10 to row 119, the band ends near column 272 and so stays inside the 300
  // columns. Its 110 rows are the most that can give points.
  cv::Mat image = tro_test::makeXtImage(300, 120, {CorrBand(0, 10, 120, 2.5, 9)});
  const CorrAnswer answer = RunCorr(image);
  ASSERT_EQ(answer.status, 1);
  const auto& points = answer.tracks.tracks.front().points;
  // Without a lower bound the loop below would also pass on a track of very few points.
  ASSERT_GT(points.size(), 80u);
  int lastColumn = 0;
  for (int c = 0; c < image.cols; ++c)
    if (cv::countNonZero(image.col(c)) > 0) lastColumn = c;
  for (const auto& p : points) {
    int sum = 0, n = 0;
    double total = 0;
    for (int c = 0; c < lastColumn; ++c) {
      const float v = image.at<float>(p.t, c);
      // Only the presence of a value counts for the column; its weight goes into the score alone.
      if (v > 0) sum += c, ++n;
      total += v;
    }
    ASSERT_GT(n, 0);
    // Integer division drops the fraction: columns 20 to 27 sum to 188, and 188 / 8 gives 23, not
    // 23.5.
    EXPECT_EQ(p.x, sum / n) << p.t;
    EXPECT_DOUBLE_EQ(p.score, total) << p.t;
  }
}

TEST(CorrPickImages, WindowSumsAndExtremesAgainstOpenCv) {
  cv::RNG rng(117);
  // Wing 0 is a window of a single cell, where sums and extremes equal their input; wing 15 covers
  // 31 cells.
  for (const int wing : {0, 1, 3, 15}) {
    SCOPED_TRACE(wing);
    cv::Mat active(1, 257, CV_32F), minimum(1, 257, CV_32F), maximum(1, 257, CV_32F);
    rng.fill(active, cv::RNG::UNIFORM, 0.0, 3.0);
    rng.fill(minimum, cv::RNG::UNIFORM, -1.0, 50.0);
    rng.fill(maximum, cv::RNG::UNIFORM, -1.0, 50.0);
    cv::Mat sums, dilated, eroded;
    // The expected images have to be made before makePickImages runs, because it overwrites
    // minimum and maximum in place with their windowed extremes. The false turns off the division
    // by the window size, so this is a sum and not a mean.
    cv::boxFilter(active, sums, CV_32F, cv::Size(2 * wing + 1, 1), cv::Point(-1, -1), false, cv::BORDER_REPLICATE);
    const cv::Mat kernel = cv::Mat::ones(1, 2 * wing + 1, CV_8U);
    cv::dilate(maximum, dilated, kernel, cv::Point(-1, -1), 1, cv::BORDER_REPLICATE);
    cv::erode(minimum, eroded, kernel, cv::Point(-1, -1), 1, cv::BORDER_REPLICATE);
    DizImg a = tro_test::WrapMat(active), mn = tro_test::WrapMat(minimum), mx = tro_test::WrapMat(maximum);
    // makePickImages allocates the data of these two, and the test frees them at the end of the
    // round. The matrices built over them are views with the image's own stride and must not be
    // used after that.
    DizImg filtered{}, length{};
    ASSERT_EQ(makePickImages(&filtered, &length, &a, &mn, &mx, wing), 0);
    const cv::Mat ours(1, 257, CV_32F, filtered.data, static_cast<std::size_t>(filtered.stride));
    const cv::Mat ourLength(1, 257, CV_32F, length.data, static_cast<std::size_t>(length.stride));
    // The tolerance is relative because the order of additions changes the rounding: a sum of 46.5
    // may differ by 0.000465. The extremes below are picked and not computed, so they have to
    // match exactly.
    for (int x = 0; x < 257; ++x) EXPECT_NEAR(ours.at<float>(0, x), sums.at<float>(0, x), 1e-5 * sums.at<float>(0, x)) << x;
    EXPECT_EQ(cv::countNonZero(maximum != dilated), 0);
    EXPECT_EQ(cv::countNonZero(minimum != eroded), 0);
    EXPECT_EQ(cv::countNonZero(ourLength != dilated - eroded), 0);
    FreeDizImage(&filtered);
    FreeDizImage(&length);
  }
}

// Expected values follow from the settled sum of the shifts, measured against the larger of the
// width and the position range, with 0.4 as the limit. A negative sum means forward: {-5, -5, -2}
// adds to -12, over width 10 that is 1.2 in size, hence 1.0. {1, 1, 1} gives 3 / 10 = 0.3 and
// stays undecided. For the settled list, 96 / 100 = 0.96 decides, but a range of 300 brings it
// down to 0.32 and the answer to 0.0.
TEST(CorrDirection, HandMadeShiftLists) {
  struct Case {
    const char* name;
    std::vector<int> shifts;
    std::int32_t rows, width, smallest, largest;
    double expected;
  };
  std::vector<int> settled(100, -1);  // running sums -1 .. -100: the tail's middle is -96
  const Case cases[] = {
      {"no shifts", {}, 50, 10, 0, 0, 0.0},
      {"n 0: the last running sum", {-5, -5, -2}, 9, 10, 0, 0, 1.0},
      {"n 0, positive", {5, 5, 2}, 9, 10, 0, 0, -1.0},
      {"below the threshold", {1, 1, 1}, 9, 10, 0, 0, 0.0},
      {"settled negative", settled, 100, 20, -100, 0, 1.0},
      {"the position range wins over the width", settled, 100, 20, -300, 0, 0.0},
      {"fewer shifts than n: all of them", {-9, -9}, 150, 10, -18, 0, 1.0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(corrDirection(c.shifts, c.rows, c.width, c.smallest, c.largest, 0.4), c.expected);
  }
}

TEST(CorrDirectionPython, ConstructedShiftListsAgree) {
  const std::string script = wi_test::OracleScript("corr_direction_python.py");
  if (script.empty()) GTEST_SKIP() << "no /usr/bin/python3 with numpy";
  tro_test::TempDir dir;
  const std::string casesPath = (dir.path() / "direction.bin").string();
  std::ofstream out(casesPath, std::ios::binary);
  std::mt19937 random(118);
  // The generator is captured by reference, so the draws run on in sequence; adding or moving a
  // draw changes the cases that follow.
  const auto uniformInt = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(random); };
  constexpr int kCases = 2000;
  std::map<double, int> seen;
  for (int k = 0; k < kCases; ++k) {
    const int size = uniformInt(0, 40);
    // A drift shared by the whole list makes its sum grow. The noise alone would mostly cancel out
    // and leave few lists with a clear direction.
    const int drift = uniformInt(-3, 3);
    std::vector<int> shifts(static_cast<std::size_t>(size));
    for (int& s : shifts) s = drift + uniformInt(-4, 4);
    const std::int32_t rows = uniformInt(0, 200), width = uniformInt(1, 60);
    // The smallest position is at most 0 and the largest at least 0, so the range is not negative,
    // and with a width of at least 1 the larger of the two stays positive.
    const std::int32_t smallest = -uniformInt(0, 80), largest = uniformInt(0, 80);
    const double threshold = std::uniform_real_distribution<double>(0.0, 0.8)(random);
    const double got = corrDirection(shifts, rows, width, smallest, largest, threshold);
    ++seen[got];
    // Record order: rows, width, smallest, largest, the threshold, the number of shifts, the
    // shifts, then the answer. The count goes before the shifts because their number varies from 0
    // to 40.
    for (std::int32_t v : {rows, width, smallest, largest}) wi_test::PutValue(out, v);
    wi_test::PutValue(out, threshold);
    wi_test::PutValue(out, static_cast<std::int32_t>(shifts.size()));
    for (int s : shifts) wi_test::PutValue(out, std::int32_t{s});
    wi_test::PutValue(out, got);
  }
  out.close();
  // Guards the generator: if its ranges were changed so that one answer no longer came up, the
  // agreement with Python would prove less.
  EXPECT_EQ(seen.size(), 3u);  // all three answers occur
  EXPECT_EQ(wi_test::RunOracle(script, casesPath), "checked " + std::to_string(kCases) + "\n");
}

std::int64_t CorrActivations() { return tro_test::stopwatchActivations("gsw_WheelIntegratorCorr", "findTracksCorr"); }

TEST(CorrStopwatch, CountsEveryCall) {
  const wi_test::QuietConsole quiet;
  // The counter is shared by the whole process and other tests add to it, so only the difference
  // counts.
  const std::int64_t before = CorrActivations();
  ASSERT_GE(before, 0);
  const cv::Mat image = tro_test::makeXtImage(400, 200, {CorrBand(0, 10, 200, 3.0)});
  RunCorr(image);
  CorrWiParams fewPoints;
  fewPoints.minimum_points_threshold = 1000000;
  RunCorr(image, fewPoints);
  // An image of 32-bit integers is refused, yet the call is counted.
  EXPECT_EQ(RunCorr(cv::Mat(4, 4, CV_32S, cv::Scalar(0))).status, -1);
  WheelTracks tracks;
  bool inappropriate = false, tooLarge = false;
  EXPECT_LT(findTracksCorr(nullptr, nullptr, tracks, inappropriate, tooLarge, {}, {}), 0);
  // A full search, one with too few points, a wrong pixel type and a null image: the stopwatch has
  // to start before the checks that end the last three early.
  EXPECT_EQ(CorrActivations() - before, 4);
}

TEST(CorrBadInput, FailedStepsAnswerMinusFour) {
  const wi_test::QuietConsole quiet;
  const cv::Mat image = tro_test::makeXtImage(400, 200, {CorrBand(0, 10, 200, 3.0)});
  struct Case {
    const char* name;
    CorrWiParams params;
    // A piece of the source text of the failing call, as the guard logs it. Renaming the step or
    // its first arguments in the search therefore breaks the match here.
    const char* call;
  };
  CorrWiParams wing;
  wing.pick_wing = -1;
  CorrWiParams distance;
  distance.pick_distance = -5;
  CorrWiParams sigma;
  sigma.shift_cost_sigma = 0.0;
  CorrWiParams scale;
  scale.reduce_scale = 0;
  const Case cases[] = {
      {"negative pick wing", wing, "makePickImages("},
      {"negative pick distance", distance, "GetDizImageRegion(&window"},
      {"sigma 0", sigma, "buffers.build("},
      {"reduce_scale 0", scale, "prepareImage(image, xtImg"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new capture for each case, so a message left by the case before cannot satisfy the check.
    const tro_test::ScopedLogCapture log(kCorrLogger);
    EXPECT_EQ(RunCorr(image, c.params).status, -4);
    EXPECT_TRUE(log.contains(mxlog::CRITICAL, c.call));
  }
}

// The whole search against the numpy re-derivation on 100 ground-truth passes of every kind, both
// directions, constant speed and stop-and-go.
TEST(CorrNumpy, HundredGroundTruthPassesAgree) {
  const std::string script = wi_test::OracleScript("corr_numpy.py");
  if (script.empty()) GTEST_SKIP() << "no /usr/bin/python3 with numpy";
  const wi_test::QuietConsole quiet;
  tro_test::TempDir dir;
  const std::string casesPath = (dir.path() / "corr.bin").string();
  std::ofstream out(casesPath, std::ios::binary);
  const auto& kinds = lane_scene::vehicleKinds();
  constexpr int kCases = 100;
  // Kind, direction, law, type and reduction follow k with different periods, so they combine in
  // changing ways. As 7 and 20 share no factor, the speeds run through all whole values from 6 to
  // 25 km/h.
  for (int k = 0; k < kCases; ++k) {
    tro_test::WheelPassSpec spec;
    spec.kind = kinds[static_cast<std::size_t>(k) % kinds.size()];
    spec.direction = k % 2 == 0 ? lane_scene::Direction::Forward : lane_scene::Direction::Backward;
    spec.law = k % 3 == 0 ? lane_scene::SpeedLaw::Kind::StopAndGo : lane_scene::SpeedLaw::Kind::Constant;
    spec.speedKmh = 6.0 + (k * 7) % 20;
    spec.type = k % 4 == 0 ? 6 : 1;
    spec.frameMissRate = 0.05;
    spec.seed = 500 + static_cast<std::uint64_t>(k);
    const tro_test::WheelPass pass = tro_test::makeWheelPass(spec);
    const cv::Mat raw = wi_test::PaintPassXt(pass, true).image;
    // Weights of every type between 0 and 1, as the search expects of the raw image.
    double largest = 0;
    cv::minMaxLoc(raw, nullptr, &largest);
    // The floor of 1e-6 keeps an image without any value at zero instead of dividing by 0.
    const cv::Mat xt = raw / std::max(largest, 1e-6);
    CorrWiParams params;
    params.reduce_small_offsets = k % 5 != 0;
    params.minimum_points_threshold = 20;
    const CorrAnswer answer = RunCorr(xt, params);
    ASSERT_GE(answer.status, 0);
    DizImg prepared{};
    std::vector<int> xMap, yMap;
    const DizImg img = tro_test::WrapMat(xt);
    // The preparation is repeated outside the search with the same parameters, so the script can
    // check it separately from the tracks.
    ASSERT_EQ(prepareImage(&prepared, &img, xMap, yMap, params.reduce_small_offsets, params.shift_limit,
                           params.min_height_to_reduce, params.max_reduced_height, params.reduce_scale),
              0);
    const GeneralWiParams general;
    wi_test::PutValue(out, std::int32_t{xt.rows});
    wi_test::PutValue(out, std::int32_t{xt.cols});
    // The order of these values is the file format shared with the script. A value added, dropped
    // or moved here shifts everything after it. The flag is widened to 32 bits like its
    // neighbours.
    for (std::int32_t v : {params.buffer_length, params.shift_limit, params.initial_depth, params.pick_wing,
                           params.pick_distance, general.max_wheels, params.minimum_points_threshold,
                           std::int32_t{params.reduce_small_offsets}, params.min_height_to_reduce,
                           params.max_reduced_height, params.reduce_scale})
      wi_test::PutValue(out, v);
    // The initial probability goes out rounded to float, though stored as a double: 0.1 would be
    // written as about 0.1000000015. The other values keep their double precision.
    for (double v : {static_cast<double>(static_cast<float>(params.initial_probability)), params.shift_cost_sigma,
                     params.shift_prediction_beta, params.shift_prediction_gamma, params.pick_threshold,
                     params.minimum_length, params.reversed_pass_threshold})
      wi_test::PutValue(out, v);
    wi_test::PutRows(out, xt);
    wi_test::PutValue(out, std::int32_t{prepared.height});
    wi_test::PutValue(out, std::int32_t{prepared.width});
    // The view takes the image's stride, since its rows may be padded, and it owns nothing, so the
    // image is freed only after the rows are written.
    wi_test::PutRows(out, cv::Mat(prepared.height, prepared.width, CV_32F, prepared.data, static_cast<std::size_t>(prepared.stride)));
    FreeDizImage(&prepared);
    wi_test::PutValue(out, std::int32_t{answer.status});
    wi_test::PutValue(out, answer.direction);
    // Counts precede the data at both levels: the number of tracks, then for each track its number
    // of points followed by x, t and score of each.
    wi_test::PutValue(out, static_cast<std::int32_t>(answer.tracks.tracks.size()));
    for (const auto& track : answer.tracks.tracks) {
      wi_test::PutValue(out, static_cast<std::int32_t>(track.points.size()));
      for (const auto& p : track.points) {
        wi_test::PutValue(out, std::int32_t{p.x});
        wi_test::PutValue(out, std::int32_t{p.t});
        wi_test::PutValue(out, p.score);
      }
    }
  }
  out.close();
  EXPECT_EQ(wi_test::RunOracle(script, casesPath), "checked " + std::to_string(kCases) + "\n");
}

// Stop-and-go and reversing passes, printed per vehicle kind. Stop-and-go passes are judged: the
// true count and direction sign on at least 95 %. Reversing passes are printed, not judged: the
// vehicle leaves on the side it came from, so the settled displacement is near 0 and the direction
// 0.0 by the rule, and the axles that stood short of 0.4 of the width never reach minimum_length.
wi_test::Tally CountCorrPasses(lane_scene::SpeedLaw::Kind law) {
  const auto& kinds = lane_scene::vehicleKinds();
  wi_test::Tally tally;
  for (std::size_t k = 0; k < kinds.size(); ++k) {
    for (const auto direction : {lane_scene::Direction::Forward, lane_scene::Direction::Backward}) {
      // Two directions and three seeds give six passes for each kind, at 8, 13 and 18 km/h.
      for (int seed = 0; seed < 3; ++seed) {
        tro_test::WheelPassSpec spec;
        spec.kind = kinds[k];
        spec.direction = direction;
        spec.law = law;
        spec.speedKmh = 8.0 + 5.0 * seed;
        spec.type = 6;
        spec.frameMissRate = 0.05;
        // Ten apart for each kind, so the seeds of two kinds do not meet: kind 2 with seed 1 gets
        // 921. Both directions of a pass share their seed.
        spec.seed = 900 + 10 * k + static_cast<std::uint64_t>(seed);
        const tro_test::WheelPass pass = tro_test::makeWheelPass(spec);
        // A fixed divisor, unlike the comparison with numpy, which scales each image by its own
        // largest value.
        const cv::Mat xt = wi_test::PaintPassXt(pass, true).image / 50.0;
        const CorrAnswer answer = RunCorr(xt);
        // Count and direction both have to be right; a correct axle count with direction 0.0 is a
        // failed pass. Comparing the doubles exactly works because the direction is a plain 1, 0
        // or -1.
        const bool ok = answer.status == pass.truth.axles && answer.direction == pass.truth.direction;
        tally.add(spec.kind, ok);
        if (!ok)
          std::printf("  corr %s %s %s %.0f km/h: count %d of %d, direction %+.0f\n", lane_scene::speedLawName(law),
                      spec.kind.c_str(), direction == lane_scene::Direction::Forward ? "forward" : "backward",
                      spec.speedKmh, answer.status, pass.truth.axles, answer.direction);
      }
    }
  }
  tally.print((std::string("corr ") + lane_scene::speedLawName(law)).c_str());
  return tally;
}

TEST(CorrOnGroundTruthPasses, StopAndGoPasses) {
  const wi_test::QuietConsole quiet;
  const wi_test::Tally tally = CountCorrPasses(lane_scene::SpeedLaw::Kind::StopAndGo);
  // With ten kinds, for example, 60 passes would run and at least 57 would have to be right.
  EXPECT_GE(tally.right, 0.95 * tally.total);
}

TEST(CorrOnGroundTruthPasses, ReversingPassesPrinted) {
  const wi_test::QuietConsole quiet;
  const wi_test::Tally tally = CountCorrPasses(lane_scene::SpeedLaw::Kind::Reversing);
  // Checks only that six passes per kind were run and tallied; how many were right does not matter
  // here.
  EXPECT_EQ(tally.total, static_cast<int>(lane_scene::vehicleKinds().size()) * 6);
}

}  // namespace
