// The Hough track search: synthetic x-t images of known lines, ground-truth passes of every vehicle
// kind, the edge cases of direction, speed and counting, the line walk on hand-made images, the
// components against OpenCV and against a labelling of the whole image, the weight filter, and the
// splitting of components.
#include <gtest/gtest.h>

#include <malloc.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <limits>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include <opencv2/imgproc.hpp>

#include "lane-scene/scenario.h"
#include "mxlog/mxlog.h"
#include "nyrimgapi/dizimg-scratch.h"
#include "nyrimgprc/binarize.h"
#include "nyrimgprc/morphology.h"
#include "painted-passes.h"
#include "python-oracle.h"
#include "ruvoimgprc/connected-components.h"
#include "test-support/log-capture.h"
#include "test-support/opencv.h"
#include "test-support/page-faults.h"
#include "test-support/temp-dir.h"
#include "test-support/wheel-passes.h"
#include "wheel-integrator/find-tracks-fht.h"
#include "wheel-integrator/wheel-tracks.h"

namespace {

using namespace tro::wi;
using tro_test::XtBand;

struct FhtAnswer {
  int status = 0;
  double speed = -77.0;
  bool directionError = false;
  double axleDistance = -55.0;
  WheelTracks tracks;
  Json::Value narrative;
};

FhtAnswer RunFht(const cv::Mat& image, const FhtWiParams& params = {}, const RelPassInfo& rel = {},
                 int intersectionX = -1, GeneralWiParams general = {}, const CorrWiParams& corr = {}) {
  FhtAnswer answer;
  const DizImg img = tro_test::WrapMat(image);
  answer.status = findTracksFht(&img, &img, &answer.speed, &answer.directionError, answer.tracks, general, params, corr,
                                rel, intersectionX < 0 ? image.cols / 2 : intersectionX, answer.narrative,
                                &answer.axleDistance, nullptr);
  return answer;
}

// The row at column x of a found line (before the line walk truncates it).
double LineRow(const WheelTrackInfo& track, int x) { return static_cast<double>(track.deltaT) / track.distance * x + track.t0; }

// The row at which a band's centre passes column x.
double BandRow(const XtBand& band, double x) { return band.t0 + (x - band.x0) / band.slope; }

using FhtQuietConsole = wi_test::QuietConsole;

TEST(FhtSynthetic, LinesOfKnownStartAndSlopeInBothDirections) {
  const FhtQuietConsole quiet;
  struct Case {
    const char* name;
    std::vector<XtBand> bands;  // in the order of their rows at column 0
    double noise;
  };
  const auto band = [](double x0, int t0, double slope, double width, float weight) {
    return wi_test::MakeBand(x0, t0, t0 + 2000, slope, width, weight);
  };
  const int W = 400, H = 600;
  XtBand gapped = band(0, 100, 4.0, 5, 1.0f);
  gapped.gaps = {{130, 140}, {160, 165}};
  XtBand duplicate = band(0, 100, 4.0, 3, 1.0f);
  duplicate.x0 = 6;  // a second detection beside the first, as a duplicated candidate
  const Case cases[] = {
      {"two forward wheels, width 3", {band(0, 50, 4.0, 3, 1.0f), band(0, 150, 4.0, 3, 1.0f)}, 0.0},
      {"three forward wheels, width 9, noisy", {band(0, 40, 6.0, 9, 1.0f), band(0, 150, 6.0, 9, 0.8f), band(0, 260, 6.0, 9, 1.2f)}, 0.05},
      {"five wheels, width 5", {band(0, 30, 5.0, 5, 1.0f), band(0, 90, 5.0, 5, 1.0f), band(0, 200, 5.0, 5, 1.0f),
                                band(0, 250, 5.0, 5, 1.0f), band(0, 300, 5.0, 5, 1.0f)}, 0.0},
      {"gaps and a duplicate", {gapped, band(0, 300, 4.0, 5, 1.0f)}, 0.02},
      {"backward, two wheels", {band(W - 1, 50, -4.0, 5, 1.0f), band(W - 1, 200, -4.0, 5, 1.0f)}, 0.0},
      {"backward, three wheels, noisy", {band(W - 1, 40, -6.0, 7, 1.0f), band(W - 1, 150, -6.0, 7, 1.0f),
                                          band(W - 1, 220, -6.0, 7, 1.0f)}, 0.05},
  };
  std::vector<XtBand> withDuplicate = cases[3].bands;
  withDuplicate.push_back(duplicate);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const bool isGapped = std::string(c.name) == "gaps and a duplicate";
    const cv::Mat image = tro_test::makeXtImage(W, H, isGapped ? withDuplicate : c.bands, c.noise, 7);
    FhtWiParams params;
    params.max_rel_thres = 0.3;  // noise lines stay below 30 % of the first
    const FhtAnswer answer = RunFht(image, params);
    ASSERT_EQ(answer.status, static_cast<int>(c.bands.size()));
    const double slope = c.bands.front().slope;
    EXPECT_NEAR(answer.speed, slope, 0.02 * std::abs(slope));
    EXPECT_EQ(answer.narrative["forward"].asBool(), slope > 0);
    const auto& tracks = answer.tracks.tracks;
    for (std::size_t i = 0; i < tracks.size(); ++i) {
      // Bands and lines both in the order of their rows at column 0.
      const XtBand& truth = c.bands[i];
      EXPECT_NEAR(LineRow(tracks[i], 0), BandRow(truth, 0), 1.0) << i;
      EXPECT_NEAR(LineRow(tracks[i], W - 1), BandRow(truth, W - 1), 1.0) << i;
      EXPECT_EQ(tracks[i].deltaT > 0, slope > 0);
      EXPECT_TRUE(tracks[i].isLine);
      EXPECT_EQ(tracks[i].distance, W);
      for (const auto& p : tracks[i].points) EXPECT_EQ(p.wheelNo, static_cast<int>(i));
    }
  }
}

// Every vehicle kind at constant speed, both directions: the count is the truth; the speed, W over
// the Hough row, within 3 % (at 25 km/h the row is about 56 on a 784-column image, where one row is
// 1.8 %); printed per kind. Two axles that cross within the line walk's blackout (rows either side
// of a found line) are one line to the search, so there the count may fall short, never over.
TEST(FhtOnGroundTruthPasses, EveryKindAtConstantSpeedBothDirections) {
  const FhtQuietConsole quiet;
  const auto& kinds = lane_scene::vehicleKinds();
  int right = 0, total = 0;
  double worstSpeed = 0.0;
  for (std::size_t k = 0; k < kinds.size(); ++k) {
    for (const auto direction : {lane_scene::Direction::Forward, lane_scene::Direction::Backward}) {
      for (const double kmh : {8.0, 15.0, 25.0}) {
        tro_test::WheelPassSpec spec;
        spec.kind = kinds[k];
        spec.direction = direction;
        spec.speedKmh = kmh;
        spec.type = 6;
        spec.seed = 300 + k;
        const tro_test::WheelPass pass = tro_test::makeWheelPass(spec);
        const wi_test::PaintedPass painted = wi_test::PaintPassXt(pass, true);
        RelPassInfo rel;
        rel.relFrameIn = pass.frameIn - painted.tMin;
        rel.passLength = pass.frameOut - pass.frameIn;
        const FhtAnswer answer = RunFht(painted.image, {}, rel, painted.image.cols / 2);
        const double speedError = std::abs(answer.speed - pass.truth.speedPxPerFrame) / std::abs(pass.truth.speedPxPerFrame);
        worstSpeed = std::max(worstSpeed, speedError);
        const bool ok = answer.status == pass.truth.axles && (answer.speed > 0) == (pass.truth.direction > 0);
        int closestRows = std::numeric_limits<int>::max();
        for (std::size_t a = 1; a < pass.truth.crossingFrames.size(); ++a)
          closestRows = std::min(closestRows, std::abs(pass.truth.crossingFrames[a] - pass.truth.crossingFrames[a - 1]));
        // The truth's crossing frames are rounded, so a gap of one row more may still be inside.
        const bool withinBlackout = closestRows <= FhtWiParams{}.blackout_wing + 1;
        right += ok;
        ++total;
        std::printf("  fht %-18s %-8s %4.0f km/h axles %d: count %d, speed %.2f (truth %.2f)%s\n", spec.kind.c_str(),
                    direction == lane_scene::Direction::Forward ? "forward" : "backward", kmh, pass.truth.axles,
                    answer.status, answer.speed, pass.truth.speedPxPerFrame,
                    withinBlackout ? ", two axles within the blackout" : "");
        if (withinBlackout) {
          EXPECT_GE(answer.status, 1) << spec.kind << " " << kmh;
          EXPECT_LE(answer.status, pass.truth.axles) << spec.kind << " " << kmh;
          EXPECT_EQ(answer.speed > 0, pass.truth.direction > 0) << spec.kind << " " << kmh;
        } else {
          EXPECT_TRUE(ok) << spec.kind << " " << kmh;
        }
        EXPECT_LE(speedError, 0.03) << spec.kind << " " << kmh;
      }
    }
  }
  std::printf("  fht constant speed: %d of %d right, worst speed error %.2f %%\n", right, total, 100 * worstSpeed);
}

TEST(FhtEdgeCases, DirectionSpeedAndReturnCodes) {
  const FhtQuietConsole quiet;
  const auto band = [](double x0, int t0, double slope) { return wi_test::MakeBand(x0, t0, t0 + 2000, slope); };
  // A zero image: the forward peak is 0, the ratio counts as 0, forward and determinate; the peak
  // sits in Hough row 0, so the speed is infinite and "speed_ppf" null; the first value is under
  // max_abs_thres: 0, and nothing else is touched.
  {
    const FhtAnswer answer = RunFht(cv::Mat(100, 300, CV_32F, cv::Scalar(0)));
    EXPECT_EQ(answer.status, 0);
    EXPECT_TRUE(answer.narrative["forward"].asBool());
    EXPECT_FALSE(answer.narrative["direction_indeterminate"].asBool());
    EXPECT_TRUE(answer.narrative["speed_ppf"].isNull());
    EXPECT_TRUE(std::isinf(answer.speed));
    EXPECT_EQ(answer.axleDistance, -55.0);
  }
  // A full row: a strong line in Hough row 0, infinite speed, not counted (deltaT 0) but consumed.
  {
    cv::Mat image(100, 300, CV_32F, cv::Scalar(0));
    image.row(40).setTo(1.0f);
    const tro_test::ScopedLogCapture log(kFhtLogger);
    const FhtAnswer answer = RunFht(image);
    EXPECT_EQ(answer.status, 0);
    EXPECT_TRUE(std::isinf(answer.speed));
    EXPECT_TRUE(answer.narrative["speed_ppf"].isNull());
    EXPECT_TRUE(log.contains(mxlog::DEBUG, "Line not counted: deltaT = 0"));
    EXPECT_TRUE(answer.tracks.tracks.empty());
  }
  // max_abs_thres above the first value: 0, tracks, directionError and axleDistance untouched.
  {
    const cv::Mat image = tro_test::makeXtImage(300, 400, {band(0, 50, 3.0), band(0, 150, 3.0), band(0, 250, 3.0)});
    FhtWiParams params;
    params.max_abs_thres = 1e6;
    FhtAnswer answer;
    answer.tracks.tracks.resize(4);
    const DizImg img = tro_test::WrapMat(image);
    answer.status = findTracksFht(&img, &img, &answer.speed, &answer.directionError, answer.tracks, {}, params, {}, {},
                                  150, answer.narrative, &answer.axleDistance);
    EXPECT_EQ(answer.status, 0);
    EXPECT_EQ(answer.tracks.tracks.size(), 4u);
    EXPECT_FALSE(answer.directionError);
    EXPECT_EQ(answer.axleDistance, -55.0);
    EXPECT_NEAR(answer.speed, 3.0, 0.06);  // the speed is written before the threshold
  }
  // Three tracks: axleDistance from the first two; two: directionError under 750, no axleDistance.
  {
    const cv::Mat three = tro_test::makeXtImage(300, 400, {band(0, 50, 3.0), band(0, 150, 3.0), band(0, 250, 3.0)});
    const FhtAnswer a3 = RunFht(three);
    ASSERT_EQ(a3.status, 3);
    const auto& t = a3.tracks.tracks;
    EXPECT_DOUBLE_EQ(a3.axleDistance, (t[1].t0 - t[0].t0) * a3.speed);
    EXPECT_FALSE(a3.directionError);
    const cv::Mat two = tro_test::makeXtImage(300, 400, {band(0, 50, 3.0), band(0, 150, 3.0)});
    const FhtAnswer a2 = RunFht(two);
    ASSERT_EQ(a2.status, 2);
    EXPECT_TRUE(a2.directionError);
    EXPECT_EQ(a2.axleDistance, -55.0);
    // Strong enough leftovers (a third, weak line above 750) keep directionError clear ... only when
    // the direction is determinate; an indeterminate one never sets it.
    FhtWiParams undecided;
    undecided.direction_indeterminate_rel_threshold = 0.0;
    const FhtAnswer u2 = RunFht(two, undecided);
    EXPECT_EQ(u2.status, 2);
    EXPECT_FALSE(u2.directionError);
  }
  // One track with an indeterminate direction: -313 after tracks was replaced by that track.
  {
    const cv::Mat one = tro_test::makeXtImage(300, 400, {band(0, 50, 3.0)});
    FhtWiParams undecided;
    undecided.direction_indeterminate_rel_threshold = 0.0;
    const tro_test::ScopedLogCapture log(kFhtLogger);
    const FhtAnswer answer = RunFht(one, undecided);
    EXPECT_EQ(answer.status, INAPPROPRIATE_METHOD);
    EXPECT_EQ(answer.tracks.tracks.size(), 1u);
    EXPECT_TRUE(answer.narrative["direction_indeterminate"].asBool());
    EXPECT_TRUE(log.contains(mxlog::DEBUG, "Returning INAPPROPRIATE_METHOD due to indeterminate direction and 1 track"));
  }
  // Backward: negative speed and deltaT, "forward" false.
  {
    const cv::Mat image = tro_test::makeXtImage(300, 400, {band(299, 50, -3.0), band(299, 150, -3.0), band(299, 250, -3.0)});
    const FhtAnswer answer = RunFht(image);
    ASSERT_EQ(answer.status, 3);
    EXPECT_LT(answer.speed, 0.0);
    EXPECT_FALSE(answer.narrative["forward"].asBool());
    for (const auto& track : answer.tracks.tracks) EXPECT_LT(track.deltaT, 0);
  }
}

TEST(FhtEdgeCases, UncountedLinesAreLoggedConsumedAndBlackedOut) {
  const FhtQuietConsole quiet;
  const auto band = [](double x0, int t0, int t1, double slope, float weight) {
    return wi_test::MakeBand(x0, t0, t1, slope, 5.0, weight);
  };
  struct Case {
    const char* name;
    std::vector<XtBand> bands;
    RelPassInfo rel;
    int counted;
    const char* message;
  };
  const Case cases[] = {
      // The pass ends at row 60: the second line reaches column 150 only at row 150 + 50.
      {"frame centre", {band(0, 10, 400, 3.0, 1.0f), band(0, 150, 400, 3.0, 1.0f)}, {0, 100}, 1,
       "Line not counted: frame center not crossed"},
      // A short strong streak: 30 columns.
      {"x_min_range", {band(0, 20, 400, 3.0, 1.0f), band(100, 200, 210, 3.0, 20.0f), band(0, 120, 400, 3.0, 1.0f)}, {}, 2,
       "Line not counted: x-range="},
      // The third line covers 100 of 300 columns: above x_min_range, below 0.4 of the first range.
      {"limit", {band(0, 20, 400, 3.0, 1.0f), band(0, 120, 400, 3.0, 1.0f), band(0, 240, 274, 3.0, 2.0f)}, {}, 2,
       "< limit="},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const cv::Mat image = tro_test::makeXtImage(300, 420, c.bands);
    const tro_test::ScopedLogCapture log(kFhtLogger);
    const FhtAnswer answer = RunFht(image, {}, c.rel, 150);
    EXPECT_EQ(answer.status, c.counted);
    EXPECT_TRUE(log.contains(mxlog::DEBUG, c.message));
    // Every band took one iteration: the last TRACE line counts them.
    EXPECT_TRUE(log.contains(mxlog::TRACE, "iter_count=" + std::to_string(c.bands.size()) + ","))
        << (log.messages(mxlog::TRACE).empty() ? "" : log.messages(mxlog::TRACE).back());
  }
}

// The raw image is compared only for its prototype: other content, the same answer.
TEST(FhtRawImage, ServesOnlyForItsPrototype) {
  const FhtQuietConsole quiet;
  const cv::Mat image = tro_test::makeXtImage(300, 400, {wi_test::MakeBand(0, 50, 2000, 3.0), wi_test::MakeBand(0, 150, 2000, 3.0)});
  const cv::Mat other(400, 300, CV_32F, cv::Scalar(123.0f));
  const DizImg img = tro_test::WrapMat(image), raw = tro_test::WrapMat(other);
  FhtAnswer a, b;
  a.status = findTracksFht(&img, &img, &a.speed, &a.directionError, a.tracks, {}, {}, {}, {}, 150, a.narrative, &a.axleDistance);
  b.status = findTracksFht(&img, &raw, &b.speed, &b.directionError, b.tracks, {}, {}, {}, {}, 150, b.narrative, &b.axleDistance);
  EXPECT_EQ(a.status, 2);
  EXPECT_EQ(b.status, a.status);
  EXPECT_EQ(b.speed, a.speed);
  EXPECT_EQ(b.narrative, a.narrative);
  ASSERT_EQ(b.tracks.tracks.size(), a.tracks.tracks.size());
  for (std::size_t i = 0; i < a.tracks.tracks.size(); ++i) EXPECT_EQ(b.tracks.tracks[i].t0, a.tracks.tracks[i].t0);
}

// Settings at the ends of their types end the search without a hang or a read outside.
TEST(FhtBadInput, ExtremeSettings) {
  const FhtQuietConsole quiet;
  const cv::Mat image = tro_test::makeXtImage(300, 400, {wi_test::MakeBand(0, 50, 2000, 3.0), wi_test::MakeBand(0, 150, 2000, 3.0),
                                                         wi_test::MakeBand(0, 250, 2000, 3.0)});
  struct Case {
    const char* name;
    FhtWiParams params;
  };
  std::vector<Case> cases(5);
  cases[0].name = "huge x_rel_range";
  cases[0].params.x_rel_range = 1e300;
  cases[1].name = "NaN x_rel_range";
  cases[1].params.x_rel_range = std::numeric_limits<double>::quiet_NaN();
  cases[2].name = "huge blackout wing";
  cases[2].params.blackout_wing = std::numeric_limits<std::int32_t>::max();
  cases[3].name = "negative blackout wing";
  cases[3].params.blackout_wing = std::numeric_limits<std::int32_t>::min();
  cases[4].name = "huge row exclusion limit";
  cases[4].params.row_exclusion_limit = std::numeric_limits<std::int32_t>::max();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_GE(RunFht(image, c.params).status, 0);
  }
}

TEST(FhtBadInput, PrototypesAndValidity) {
  const cv::Mat a(50, 60, CV_32F, cv::Scalar(0)), b(50, 61, CV_32F, cv::Scalar(0)), ints(50, 60, CV_32S, cv::Scalar(0));
  const DizImg da = tro_test::WrapMat(a), db = tro_test::WrapMat(b), di = tro_test::WrapMat(ints);
  WheelTracks tracks;
  Json::Value narrative;
  double speed = 0, axle = 0;
  bool error = false;
  EXPECT_EQ(findTracksFht(&da, &db, &speed, &error, tracks, {}, {}, {}, {}, 30, narrative, &axle), -1);
  EXPECT_EQ(findTracksFht(&di, &di, &speed, &error, tracks, {}, {}, {}, {}, 30, narrative, &axle), -1);
  DizImg broken = da;
  broken.stride = -5;
  EXPECT_LT(findTracksFht(&broken, &da, &speed, &error, tracks, {}, {}, {}, {}, 30, narrative, &axle), 0);
  EXPECT_TRUE(narrative.isObject());
  FhtWiParams params;
  params.cc_morph_wx = -3;  // the closing refuses the wing: a failed image step
  const tro_test::ScopedLogCapture log(kFhtLogger);
  EXPECT_EQ(findTracksFht(&da, &da, &speed, &error, tracks, {}, params, {}, {}, 30, narrative, &axle), -4);
  EXPECT_TRUE(log.contains(mxlog::CRITICAL, "QEL_LOGGED_GUARDED_CALL(CloseImage(imbw, imbw, params.cc_morph_wx, params.cc_morph_wt, BO_REPEAT))"));
}

TEST(FhtLineWalk, HandMadeImages) {
  // 6 columns, 8 rows, pixel value 10 * row + column + 1.
  cv::Mat image(8, 6, CV_32F);
  for (int r = 0; r < 8; ++r)
    for (int c = 0; c < 6; ++c) image.at<float>(r, c) = static_cast<float>(10 * r + c + 1);
  struct Case {
    const char* name;
    std::int32_t t0, s, wing;
    std::vector<int> rows;  // the centre row per column
    XRange range;
  };
  const Case cases[] = {
      {"flat line", 2, 0, 0, {2, 2, 2, 2, 2, 2}, {1, 4}},
      {"slope 6 over 6 columns", 1, 6, 0, {1, 2, 3, 4, 5, 6}, {1, 4}},
      {"wraps below the last row", 5, 6, 0, {5, 6, 7, 0, 1, 2}, {1, 4}},
      {"negative rows wrap upward", 1, -6, 0, {1, 0, 7, 6, 5, 4}, {1, 4}},
      {"a wing of one row", 3, 0, 1, {3, 3, 3, 3, 3, 3}, {0, 5}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    cv::Mat work = image.clone();
    DizImg img = tro_test::WrapMat(work);
    std::vector<WheelTrackPoint> points;
    const XRange range = walkLine(points, &img, nullptr, c.t0, c.s, c.wing);
    EXPECT_EQ(range, c.range);
    std::size_t n = 0;
    for (int e = 0; e < 6; ++e) {
      const int l = c.rows[static_cast<std::size_t>(e)];
      for (int i = std::max(0, l - c.wing); i <= std::min(l + c.wing, 7); ++i, ++n) {
        ASSERT_LT(n, points.size());
        EXPECT_EQ(points[n].x, e);
        EXPECT_EQ(points[n].t, i);
        EXPECT_EQ(points[n].wheelNo, -1);
        EXPECT_EQ(points[n].score, 10.0 * i + e + 1);
        EXPECT_EQ(work.at<float>(i, e), 0.0f);
      }
    }
    EXPECT_EQ(points.size(), n);
    EXPECT_EQ(cv::countNonZero(work), 48 - static_cast<int>(n));
  }
  // x-ranges of two and of fewer columns; values at 0.001 and below give no point but are cleared.
  cv::Mat sparse(4, 6, CV_32F, cv::Scalar(0.001f));
  sparse.at<float>(1, 2) = 0.5f;
  sparse.at<float>(1, 4) = 0.5f;
  DizImg sp = tro_test::WrapMat(sparse);
  std::vector<WheelTrackPoint> points;
  EXPECT_EQ(walkLine(points, &sp, nullptr, 1, 0, 0), XRange(2, 4));
  EXPECT_EQ(points.size(), 2u);
  EXPECT_EQ(cv::countNonZero(sparse.row(1)), 0);
  EXPECT_EQ(walkLine(points, &sp, nullptr, 1, 0, 0), XRange(0, 0));
  EXPECT_TRUE(points.empty());
  // Components touched by the window, blacked out in label order, cleared pixels with score 0.
  cv::Mat field(5, 6, CV_32F, cv::Scalar(0));
  cv::Mat labels(5, 6, CV_32S, cv::Scalar(0));
  field(cv::Rect(0, 0, 2, 2)).setTo(0.5f);  // label 2, top left
  labels(cv::Rect(0, 0, 2, 2)).setTo(2);
  field(cv::Rect(4, 1, 2, 3)).setTo(0.7f);  // label 1, right
  labels(cv::Rect(4, 1, 2, 3)).setTo(1);
  field.at<float>(4, 2) = 0.9f;  // label 3, not touched
  labels.at<int>(4, 2) = 3;
  DizImg f = tro_test::WrapMat(field), lab = tro_test::WrapMat(labels);
  walkLine(points, &f, &lab, 1, 0, 0);  // row 1: touches labels 2 and 1
  std::vector<std::vector<int>> got;
  for (const auto& p : points) got.push_back({p.x, p.t, static_cast<int>(std::lround(p.score * 10))});
  const std::vector<std::vector<int>> want = {
      {0, 1, 5}, {1, 1, 5}, {4, 1, 7}, {5, 1, 7},                                  // the line
      {4, 1, 0}, {5, 1, 0}, {4, 2, 7}, {5, 2, 7}, {4, 3, 7}, {5, 3, 7},            // label 1
      {0, 0, 5}, {1, 0, 5}, {0, 1, 0}, {1, 1, 0},                                  // label 2
  };
  EXPECT_EQ(got, want);
  EXPECT_EQ(cv::countNonZero(field), 1);
}

// Labels renumbered by their first pixel in scan order: the image library numbers components by the
// roots of its label table and OpenCV by its own scan, so only the partition is compared.
cv::Mat FhtScanOrderLabels(const cv::Mat& labels) {
  std::map<int, int> renumbered = {{0, 0}};
  cv::Mat out(labels.size(), CV_32S);
  for (int r = 0; r < labels.rows; ++r)
    for (int c = 0; c < labels.cols; ++c) {
      const auto [it, added] = renumbered.emplace(labels.at<int>(r, c), static_cast<int>(renumbered.size()));
      out.at<int>(r, c) = it->second;
    }
  return out;
}

// The labels against OpenCV: binarise above 0.1, close with the same rectangle and replicated
// border, keep the rows the row mask keeps, label with eight-connectivity, spread back.
// A random x-t image for the component tests: values below 0.4 in the rows from `before` to
// rows - after, each such row empty with probability 0.3 and each pixel of the others set with
// probability `density`.
cv::Mat RandomComponentImage(cv::RNG& rng, int rows, int cols, int before, int after, double density) {
  cv::Mat image(rows, cols, CV_32F, cv::Scalar(0));
  for (int r = before; r < rows - after; ++r) {
    if (rng.uniform(0.0, 1.0) < 0.3) continue;  // an empty row
    for (int c = 0; c < cols; ++c)
      if (rng.uniform(0.0, 1.0) < density) image.at<float>(r, c) = static_cast<float>(rng.uniform(0.0, 0.4));
  }
  return image;
}

// Closing rectangles and row exclusion limits in turn, case k.
FhtWiParams ComponentParams(int k) {
  FhtWiParams params;
  params.cc_morph_wx = k % 3;
  params.cc_morph_wt = (k / 3) % 3;
  params.row_exclusion_limit = k % 4 - 1;
  return params;
}

TEST(FhtComponents, LabelsEqualOpenCvOfTheClosedCompressedImage) {
  cv::RNG rng(116);
  for (int k = 0; k < 60; ++k) {
    const int rows = 20 + k % 30, cols = 15 + (k * 7) % 40;
    const cv::Mat image = RandomComponentImage(rng, rows, cols, 0, 0, 0.25);
    const FhtWiParams params = ComponentParams(k);
    cv::Mat bw = image > 0.1f;
    cv::Mat closed;
    const cv::Mat kernel = cv::Mat::ones(2 * params.cc_morph_wt + 1, 2 * params.cc_morph_wx + 1, CV_8U);
    cv::morphologyEx(bw, closed, cv::MORPH_CLOSE, kernel, cv::Point(-1, -1), 1, cv::BORDER_REPLICATE);
    RowMask mask;
    const DizImg img = tro_test::WrapMat(image);
    ASSERT_EQ(constructRowMask(&img, 0, mask), 0);
    if (params.row_exclusion_limit > 0) limitRowMaskExclusions(mask, params.row_exclusion_limit);
    cv::Mat compressed;
    std::vector<int> kept;
    for (int r = 0; r < rows; ++r)
      if (mask[static_cast<std::size_t>(r)]) {
        compressed.push_back(closed.row(r));
        kept.push_back(r);
      }
    cv::Mat cvLabels;
    const int n = compressed.empty() ? 0 : cv::connectedComponents(compressed, cvLabels, 8, CV_32S) - 1;
    cv::Mat want(rows, cols, CV_32S, cv::Scalar(0));
    std::size_t source = 0;
    for (int r = 0; r < rows && !kept.empty(); ++r) {
      cvLabels.row(static_cast<int>(source)).copyTo(want.row(r));
      if (mask[static_cast<std::size_t>(r)] && source + 1 < kept.size()) ++source;
    }
    cv::Mat ours(rows, cols, CV_32S, cv::Scalar(-1));
    DizImg imcc = tro_test::WrapMat(ours);
    ASSERT_EQ(labelFhtComponents(&imcc, &img, params), n) << k;
    EXPECT_EQ(cv::countNonZero(FhtScanOrderLabels(ours) != FhtScanOrderLabels(want)), 0) << k;
  }
}

// The components as the whole framed image of the kept rows labels them: binarise above 0.1,
// close, copy the kept rows into a frame of one empty pixel, label, spread the inner labels back.
cv::Mat WholeImageLabels(const cv::Mat& image, const FhtWiParams& params, int* count) {
  const DizImg img = tro_test::WrapMat(image);
  RowMask mask;
  EXPECT_EQ(constructRowMask(&img, 0, mask), 0);
  if (params.row_exclusion_limit > 0) limitRowMaskExclusions(mask, params.row_exclusion_limit);
  cv::Mat binary(image.size(), CV_8U);
  DizImg bw = tro_test::WrapMat(binary);
  const float threshold = 0.1f;
  EXPECT_EQ(BinarizeSimpleImage(&bw, &img, &threshold, false), 0);
  EXPECT_EQ(CloseImage(&bw, &bw, params.cc_morph_wx, params.cc_morph_wt, BO_REPEAT), 0);
  const int kept = std::max(static_cast<int>(std::count(mask.begin(), mask.end(), true)), 1);
  cv::Mat framed(kept + 2, image.cols + 2, CV_8U, cv::Scalar(0));
  DizImg inner = tro_test::WrapMat(framed(cv::Rect(1, 1, image.cols, kept)));
  ReverseYMap map;
  EXPECT_EQ(copyMaskedRows(&inner, map, &bw, mask), 0);
  cv::Mat framedLabels(framed.size(), CV_32S);
  const DizImg fr = tro_test::WrapMat(framed), fl = tro_test::WrapMat(framedLabels);
  *count = ruvo::label8ConnectedComponents(&fl, &fr) - 1;
  cv::Mat labels(image.size(), CV_32S);
  DizImg full = tro_test::WrapMat(labels);
  const DizImg innerLabels = tro_test::WrapMat(framedLabels(cv::Rect(1, 1, image.cols, kept)));
  EXPECT_EQ(inverseReassembleMaskedRows(&full, &innerLabels, mask), 0);
  return labels;
}

// X-t images are empty for many frames before and after a pass; the labels must be the very
// numbers (not only the partition) that the whole image gives.
TEST(FhtComponents, LabelsAreThoseOfTheWholeFramedImage) {
  // Widths below, at and above the vector steps of the row scans (8 labels, 32 bytes).
  const int widths[] = {1, 6, 7, 8, 9, 15, 16, 17, 30, 31, 32, 33, 34, 63};
  cv::RNG rng(44);
  for (int k = 0; k < 84; ++k) {
    const int cols = widths[k % static_cast<int>(std::size(widths))];
    const int before = rng.uniform(0, 12), during = rng.uniform(0, 30), after = rng.uniform(0, 12);
    const cv::Mat image = RandomComponentImage(rng, before + during + after + 1, cols, before, after + 1, 0.3);
    const FhtWiParams params = ComponentParams(k);
    int want = 0;
    const cv::Mat wantLabels = WholeImageLabels(image, params, &want);
    cv::Mat ours(image.size(), CV_32S, cv::Scalar(-1));
    DizImg imcc = tro_test::WrapMat(ours);
    const DizImg img = tro_test::WrapMat(image);
    ASSERT_EQ(labelFhtComponents(&imcc, &img, params), want) << k;
    ASSERT_EQ(cv::countNonZero(ours != wantLabels), 0) << k;
  }
}

WheelTrackInfo TrackOfColumns(int t0, int from, int to) {
  WheelTrackInfo track;
  track.t0 = t0;
  track.isLine = true;
  for (int x = from; x <= to; ++x) track.points.push_back({x, t0, 0, 1.0});
  return track;
}

TEST(FhtWeightFilter, RemovesOnlyInnerFailingTracksBetweenPassingNeighbours) {
  struct Case {
    const char* name;
    std::vector<std::pair<int, int>> columns;  // covered columns per track, in t0 order
    std::vector<int> keptT0;
  };
  const Case cases[] = {
      {"a short inner track goes", {{0, 99}, {40, 49}, {0, 99}, {0, 99}}, {0, 2, 3}},
      {"the first and the last stay", {{0, 9}, {0, 99}, {0, 99}, {90, 99}}, {0, 1, 2, 3}},
      {"two failing neighbours stay", {{0, 99}, {40, 49}, {50, 59}, {0, 99}}, {0, 1, 2, 3}},
      {"all alike", {{0, 99}, {0, 99}, {0, 99}}, {0, 1, 2}},
      {"just above 0.48 passes", {{0, 99}, {0, 48}, {0, 99}}, {0, 1, 2}},
      {"just below 0.48 fails", {{0, 99}, {0, 46}, {0, 99}}, {0, 2}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    WheelTrackInfoVector tracks;
    for (std::size_t i = 0; i < c.columns.size(); ++i)
      tracks.push_back(TrackOfColumns(static_cast<int>(i), c.columns[i].first, c.columns[i].second));
    std::vector<TrackStats> stats;
    const int removed = filterTracksByWeight(tracks, &stats);
    std::vector<int> kept;
    for (const auto& t : tracks) kept.push_back(t.t0);
    EXPECT_EQ(kept, c.keptT0);
    EXPECT_EQ(removed, static_cast<int>(c.columns.size() - c.keptT0.size()));
    ASSERT_EQ(stats.size(), c.columns.size());
    EXPECT_DOUBLE_EQ(stats[0].coverage, (c.columns[0].second - c.columns[0].first + 1) / 100.0);
  }
  WheelTrackInfoVector two = {TrackOfColumns(0, 0, 99), TrackOfColumns(1, 0, 3)};
  EXPECT_EQ(filterTracksByWeight(two), 0);
  EXPECT_EQ(two.size(), 2u);
}

// Two streaks of a tandem at 3 columns a row over a 200-column image, ten rows apart, touching
// through a short run of pixels in column 100 (a stray detection between the wheels).
cv::Mat TandemImage(bool bridged) {
  XtBand a, b;
  a.x0 = b.x0 = 0;
  a.t0 = 20;
  b.t0 = 30;
  a.t1 = b.t1 = 200;
  a.slope = b.slope = 3.0;
  a.width = b.width = 9;
  cv::Mat image = tro_test::makeXtImage(200, 120, {a, b});
  if (bridged)
    for (int r = 50; r < 64; ++r) image.at<float>(r, 100) = std::max(image.at<float>(r, 100), 0.5f);
  return image;
}

TEST(FhtEstimateCC, ATandemInOneComponentIsSplitInTwo) {
  const cv::Mat image = TandemImage(true);
  cv::Mat labels(image.rows, image.cols, CV_32S, cv::Scalar(0));
  DizImg imcc = tro_test::WrapMat(labels);
  const DizImg img = tro_test::WrapMat(image);
  FhtWiParams params;
  params.cc_morph_wt = 0;
  ASSERT_EQ(labelFhtComponents(&imcc, &img, params), 1);
  const tro_test::ScopedLogCapture log(kFhtLogger);
  ASSERT_EQ(reestimateConnectedComponents(&imcc, &img, CorrWiParams{}, 1), 2);
  // Each streak is one piece: the pixels of each band carry one label.
  for (int label = 1; label <= 2; ++label) {
    int rowsMin = image.rows, rowsMax = -1;
    for (int r = 0; r < image.rows; ++r)
      for (int c = 0; c < 10; ++c)
        if (labels.at<int>(r, c) == label) rowsMin = std::min(rowsMin, r), rowsMax = std::max(rowsMax, r);
    EXPECT_LT(rowsMax - rowsMin, 12) << label;  // a streak is about 3 rows thick at the first columns
  }
  // The search logs the re-estimate, as spelt.
  FhtWiParams reestimate = params;
  reestimate.reestimate_conn_comps = true;
  const FhtAnswer answer = RunFht(image, reestimate);
  EXPECT_TRUE(log.contains(mxlog::DEBUG, "Count of connected components reestimaged 1->2"));
  EXPECT_GE(answer.status, 0);
}

// The first search of a thread maps its work images; with the memory reserved when the frame
// geometry is known it maps almost nothing. Each search runs on a thread of its own, so that
// neither finds the scratch blocks of the other or of earlier tests, after the allocator has
// given back the free pages that earlier tests left mapped.
TEST(FhtMemory, ReservedMemoryServesTheFirstSearchOfAThread) {
  const FhtQuietConsole quiet;
  EXPECT_EQ(reserveIntegrationMemory(0, ImagePreparationParams{}), -1);
  if (!tro_test::kFaultCountsMeaningful) GTEST_SKIP() << "fault counts say nothing under AddressSanitizer";
  tro_test::WheelPassSpec spec;
  spec.kind = "truck-trailer";
  spec.speedKmh = 12.5;
  spec.type = 7;
  spec.seed = 86;
  const tro_test::WheelPass pass = tro_test::makeWheelPass(spec);
  const wi_test::PaintedPass painted = wi_test::PaintPassXt(pass, true);
  ASSERT_LE(pass.frameOut - pass.frameIn, kReservedPassFrames) << "the fixture must be a pass the reservation covers";
  enum class Reserved { kNot, kOnTheSearchThread, kOnAnotherThread };
  const auto firstSearchFaults = [&](Reserved where) {
    long faults = -1;
    int reserved = 0, found = -1;
    if (where == Reserved::kOnAnotherThread) reserved = reserveIntegrationMemory(pass.frameWidth, ImagePreparationParams{});
    std::thread([&] {
      malloc_trim(0);
      if (where == Reserved::kOnTheSearchThread)
        reserved = reserveIntegrationMemory(pass.frameWidth, ImagePreparationParams{});
      const long before = tro_test::MinorPageFaults();
      found = RunFht(painted.image).status;
      faults = tro_test::MinorPageFaults() - before;
    }).join();
    EXPECT_EQ(reserved, 0);
    EXPECT_EQ(found, 5) << "the five-axle pass is counted";
    return faults;
  };
  const long cold = firstSearchFaults(Reserved::kNot);
  const long warm = firstSearchFaults(Reserved::kOnTheSearchThread);
  EXPECT_LT(warm * 4, cold) << "first search: " << cold << " faults without the reservation, " << warm << " with it";
  // The program learns the frame's size on the thread that starts the pipeline, not on the one
  // that integrates.
  const long elsewhere = firstSearchFaults(Reserved::kOnAnotherThread);
  EXPECT_LT(elsewhere * 4, cold) << "first search: " << cold << " faults without the reservation, " << elsewhere
                                 << " with it made on another thread";
  diz::ReleaseDizScratchReserve();
}

TEST(FhtEstimateCC, NarrowOrLargeComponentsAreNeverSplit) {
  const cv::Mat image = TandemImage(false);
  const DizImg img = tro_test::WrapMat(image);
  CcPoints all;
  for (int r = 0; r < image.rows; ++r)
    for (int c = 0; c < image.cols; ++c)
      if (image.at<float>(r, c) > 0.1f) all.push_back({c, r});
  struct Case {
    const char* name;
    int maxColumn;  // points of columns below
    int maxArea;
    std::size_t pieces;
  };
  const Case cases[] = {
      {"wide and small enough: split", 200, 600000, 2},
      {"narrower than a fifth", 39, 600000, 1},
      {"a fifth exactly: split", 40, 600000, 2},
      {"rows over max_area", 200, 200 * 60, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CcPoints points;
    for (const auto& p : all)
      if (p.x < c.maxColumn) points.push_back(p);
    CorrWiParams corr;
    corr.max_area = c.maxArea;
    std::vector<CcPoints> pieces;
    ASSERT_EQ(estimateCC(pieces, points, corr, &img), 0);
    EXPECT_EQ(pieces.size(), c.pieces);
    std::size_t total = 0;
    for (const auto& piece : pieces) total += piece.size();
    if (c.pieces == 1) EXPECT_EQ(pieces.front(), points);
    else EXPECT_EQ(total, points.size());  // the two streaks keep every point between them
  }
  std::vector<CcPoints> pieces;
  ASSERT_EQ(estimateCC(pieces, {}, CorrWiParams{}, &img), 0);
  EXPECT_EQ(pieces.size(), 1u);
}

TEST(FhtDivide, GroupsByAlignedRowAndShiftsBack) {
  const CcPoints points = {{0, 10}, {1, 12}, {2, 11}, {0, 15}, {1, 14}};
  const std::vector<int> offsets = {0, -1, 2};
  const auto out = divide(points, offsets, 10, 15, {{0, 1}, {4, 5}});
  ASSERT_EQ(out.size(), 2u);
  EXPECT_EQ(out[0], (CcPoints{{0, 10}, {2, 9}}));
  EXPECT_EQ(out[1], (CcPoints{{0, 15}, {1, 15}}));
}

}  // namespace

namespace {

// Tandems of random spacing, slope, thickness and noise: the pieces of estimateCC equal the Python
// re-derivation given the offsets of the same table.
TEST(FhtEstimateCCPython, PiecesEqualTheRederivation) {
  const std::string script = wi_test::OracleScript("estimate_cc_python.py");
  if (script.empty()) GTEST_SKIP() << "no /usr/bin/python3 with numpy";
  tro_test::TempDir dir;
  const std::string casesPath = (dir.path() / "pieces.bin").string();
  std::ofstream out(casesPath, std::ios::binary);
  cv::RNG rng(117);
  int split = 0;
  constexpr int kCases = 60;
  for (int k = 0; k < kCases; ++k) {
    XtBand a, b;
    a.x0 = b.x0 = 0;
    a.t0 = rng.uniform(5, 30);
    b.t0 = a.t0 + rng.uniform(3, 40);
    a.t1 = b.t1 = 400;
    a.slope = b.slope = rng.uniform(1.5, 6.0);
    a.width = b.width = rng.uniform(3, 10);
    a.weight = 1.0f;
    b.weight = static_cast<float>(rng.uniform(0.5, 1.5));
    const cv::Mat image = tro_test::makeXtImage(160, 200, {a, b}, 0.102, 40 + static_cast<std::uint64_t>(k));
    const DizImg img = tro_test::WrapMat(image);
    CcPoints pts;
    for (int r = 0; r < image.rows; ++r)
      for (int c = 0; c < image.cols; ++c)
        if (image.at<float>(r, c) > 0.1f) pts.push_back({c, r});
    int top = image.rows, bottom = -1;
    for (const auto& p : pts) top = std::min(top, p.y), bottom = std::max(bottom, p.y);
    const cv::Mat roi = image.rowRange(top, bottom + 1);
    const DizImg roiImg = tro_test::WrapMat(roi);
    std::vector<int> offsets;
    ASSERT_EQ(registerCcColumns(offsets, &roiImg, CorrWiParams{}), 0);
    if (offsets.size() != static_cast<std::size_t>(image.cols)) continue;  // overflowed: kept whole
    std::vector<CcPoints> pieces;
    ASSERT_EQ(estimateCC(pieces, pts, CorrWiParams{}, &img), 0);
    split += pieces.size() >= 2;
    wi_test::PutValue(out, std::int32_t{image.cols});
    const auto putPoints = [&](const CcPoints& list) {
      wi_test::PutValue(out, static_cast<std::int32_t>(list.size()));
      for (const auto& p : list) {
        wi_test::PutValue(out, std::int32_t{p.x});
        wi_test::PutValue(out, std::int32_t{p.y});
      }
    };
    putPoints(pts);
    for (int v : offsets) wi_test::PutValue(out, std::int32_t{v});
    wi_test::PutValue(out, static_cast<std::int32_t>(pieces.size()));
    for (const auto& piece : pieces) putPoints(piece);
  }
  out.close();
  EXPECT_GT(split, kCases / 3);
  const std::string report = wi_test::RunOracle(script, casesPath);
  EXPECT_NE(report.find("checked "), std::string::npos) << report;
  EXPECT_EQ(report.find("case "), std::string::npos) << report;
}

}  // namespace
