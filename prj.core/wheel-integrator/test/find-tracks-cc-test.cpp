// The connected-component search on synthetic x-t images: the cases of its contract one by one,
// the refusals, the guarded failure and the stopwatch.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "painted-passes.h"
#include "stopwatch/dizstopwatch.h"
#include "test-support/log-capture.h"
#include "test-support/opencv.h"
#include "test-support/wheel-passes.h"
#include "wheel-integrator/find-tracks-cc.h"

namespace {

using namespace tro::wi;
using tro_test::XtBand;

struct CcRun {
  int count = 0;
  double direction = 0.0;
  bool found = false;
  WheelTracks tracks;
};

CcRun RunCc(const cv::Mat& image, const CcWiParams& params, int intersectionX) {
  CcRun run;
  DizImg img = tro_test::WrapMat(image);
  run.count = findTracksCc(&img, run.direction, run.tracks, run.found, GeneralWiParams{}, params, intersectionX);
  return run;
}

// The track whose first point lies nearest to column x.
const WheelTrackInfo& TrackStartingNear(const WheelTracks& tracks, int x) {
  return *std::min_element(tracks.tracks.begin(), tracks.tracks.end(), [x](const auto& a, const auto& b) {
    return std::abs(a.points.front().x - x) < std::abs(b.points.front().x - x);
  });
}

XtBand Band(double x0, int t0, int t1, double slope, float weight = 1.0f) {
  return wi_test::MakeBand(x0, t0, t1, slope, 5.0, weight);
}

TEST(FindTracksCc, TwoForwardBandsCountTwoNumberedInOpeningOrder) {
  // Both open in row 0; the right one is stronger, so it is extracted first and numbered 0.
  const cv::Mat image = tro_test::makeXtImage(400, 120, {Band(20, 0, 110, 2.0, 1.0f), Band(100, 0, 110, 2.0, 3.0f)});
  const CcRun run = RunCc(image, CcWiParams{}, 200);
  EXPECT_EQ(run.count, 2);
  EXPECT_EQ(run.direction, 1.0);
  EXPECT_TRUE(run.found);
  ASSERT_EQ(run.tracks.tracks.size(), 2u);
  EXPECT_FALSE(run.tracks.uniform);
  EXPECT_EQ(TrackStartingNear(run.tracks, 100).points.front().wheelNo, 0);
  EXPECT_EQ(TrackStartingNear(run.tracks, 20).points.front().wheelNo, 1);
  for (const auto& track : run.tracks.tracks) {
    EXPECT_FALSE(track.isLine);
    EXPECT_EQ(track.points.size(), 110u);
    for (std::size_t i = 0; i < track.points.size(); ++i) EXPECT_EQ(track.points[i].t, static_cast<int>(i));
  }
  // Each point carries the mass of its window: five columns of the band's weight.
  EXPECT_EQ(TrackStartingNear(run.tracks, 100).points[10].score, 15.0);
}

TEST(FindTracksCc, OpposingBandsCountZeroButFound) {
  const cv::Mat image =
      tro_test::makeXtImage(400, 240, {Band(20, 0, 100, 2.0), Band(380, 120, 220, -2.0)});
  const CcRun run = RunCc(image, CcWiParams{}, 200);
  EXPECT_EQ(run.count, 0);
  EXPECT_EQ(run.direction, 1.0);
  EXPECT_TRUE(run.found);
  EXPECT_EQ(run.tracks.tracks.size(), 2u);
}

TEST(FindTracksCc, BackwardBandsGiveTheNegativeDirection) {
  const cv::Mat image = tro_test::makeXtImage(400, 120, {Band(380, 0, 110, -2.0), Band(300, 0, 110, -2.0)});
  const CcRun run = RunCc(image, CcWiParams{}, 200);
  EXPECT_EQ(run.count, 2);
  EXPECT_EQ(run.direction, -1.0);
}

TEST(FindTracksCc, LongBandShortOfTheColumnIsFoundWithoutCount) {
  const cv::Mat image = tro_test::makeXtImage(400, 200, {Band(20, 0, 150, 0.6)});
  const CcRun run = RunCc(image, CcWiParams{}, 200);
  EXPECT_EQ(run.count, 0);
  EXPECT_TRUE(run.found);
  ASSERT_EQ(run.tracks.tracks.size(), 1u);
  // At most track_found_dt rows it does not count.
  const CcRun shorter = RunCc(tro_test::makeXtImage(400, 200, {Band(20, 0, 101, 0.6)}), CcWiParams{}, 200);
  EXPECT_FALSE(shorter.found);
}

TEST(FindTracksCc, BandTravellingLessThanMintrackIsDropped) {
  const cv::Mat image = tro_test::makeXtImage(400, 400, {Band(100, 0, 330, 0.15)});  // 49.35 columns
  const CcRun run = RunCc(image, CcWiParams{}, 120);
  EXPECT_EQ(run.count, 0);
  EXPECT_FALSE(run.found);
  EXPECT_TRUE(run.tracks.tracks.empty());
  EXPECT_TRUE(run.tracks.uniform);
  CcWiParams shorter;
  shorter.mintrack = 49;
  EXPECT_EQ(RunCc(image, shorter, 120).count, 1);
}

TEST(FindTracksCc, MaximaCloserThanMingapCannotBothExist) {
  cv::Mat row(1, 200, CV_32F, cv::Scalar(0));
  row.at<float>(0, 100) = 5.0f;
  row.at<float>(0, 51) = 4.0f;   // 49 to the left: inside the window
  row.at<float>(0, 149) = 3.0f;  // 49 to the right: inside
  row.at<float>(0, 150) = 2.0f;  // 50 to the right: the window's right end is b + wing - 1
  DizImg img = tro_test::WrapMat(row);
  std::vector<RowMaxima> maxima;
  ASSERT_EQ(findMaxima(&img, 0.0, 50, maxima), 0);
  ASSERT_EQ(maxima.size(), 1u);
  EXPECT_EQ(maxima[0], (RowMaxima{{100, 12.0f}, {150, 2.0f}}));
}

TEST(FindTracksCc, MaximumMingapAwayOpensANewTrack) {
  for (const int jump : {49, 50}) {
    cv::Mat image(120, 400, CV_32F, cv::Scalar(0));
    for (int t = 0; t < 60; ++t) image.at<float>(t, 100 + t) = 1.0f;
    for (int t = 60; t < 120; ++t) image.at<float>(t, 159 + jump + (t - 60)) = 1.0f;
    CcWiParams params;
    params.close_wt = 0;
    const CcRun run = RunCc(image, params, 390);
    EXPECT_EQ(run.tracks.tracks.size(), jump < 50 ? 1u : 2u) << jump;
  }
}

// Missed frames: the closing bridges up to 2 close_wt missing rows of a column that the band covers
// on both sides (a slow band), a frame without any value leaves the mask so that its neighbours
// link directly, and otherwise a wheel missing from a kept row ends its track. A static band at
// x = 390 (never counted: it does not travel) keeps its rows in the mask where a case needs it.
TEST(FindTracksCc, MissedFramesTable) {
  struct Case {
    const char* name;
    std::vector<XtBand> bands;
    std::size_t tracks;
    int count;
  };
  const auto gapped = [](XtBand band, int from, int to) {
    band.gaps.push_back({from, to});
    return band;
  };
  const XtBand keeper = Band(390, 0, 400, 0.0);
  const XtBand slow = Band(50, 0, 400, 0.5);  // 50 -> 250: every column lies in about 10 rows
  const XtBand fast = Band(20, 0, 39, 8.0);   // 20 -> 324, at 172 on row 19
  const Case cases[] = {
      {"slow, 2 rows missed, rows kept: closed", {gapped(slow, 150, 152), keeper}, 1, 1},
      {"slow, 6 rows missed, rows kept: closed", {gapped(slow, 150, 156), keeper}, 1, 1},
      {"slow, 7 rows missed, rows kept: split", {gapped(slow, 150, 157), keeper}, 2, 1},
      {"fast, 1 row missed, row kept: split", {gapped(fast, 20, 21), keeper}, 2, 1},
      {"fast, 1 empty frame: linked over it", {gapped(fast, 20, 21)}, 1, 1},
      {"fast, 5 empty frames: 48 columns, linked", {gapped(fast, 20, 25)}, 1, 1},
      // Rows 19 and 26 lie on both sides of the column: neither piece crosses it.
      {"fast, 6 empty frames: 56 columns, split", {gapped(fast, 20, 26)}, 2, 0},
      {"two wheels 64 columns apart, 2 empty frames",
       {gapped(fast, 20, 22), gapped(Band(20, 8, 47, 8.0), 20, 22)}, 2, 2},
  };
  for (const Case& c : cases) {
    const CcRun run = RunCc(tro_test::makeXtImage(400, 400, c.bands), CcWiParams{}, 200);
    EXPECT_EQ(run.tracks.tracks.size(), c.tracks) << c.name;
    EXPECT_EQ(run.count, c.count) << c.name;
  }
}

TEST(FindTracksCc, RecoverDirectionDropsAnUndecidedSingleCount) {
  // The earliest track crosses towards smaller x, the two later ones towards larger x.
  const cv::Mat image = tro_test::makeXtImage(
      400, 400, {Band(300, 0, 100, -2.0), Band(20, 120, 240, 2.0), Band(20, 260, 380, 2.0)});
  CcWiParams params;
  EXPECT_EQ(RunCc(image, params, 200).count, 1);
  params.recover_direction = true;
  const CcRun run = RunCc(image, params, 200);
  EXPECT_EQ(run.count, 0);
  EXPECT_EQ(run.direction, 1.0);
  EXPECT_TRUE(run.found);
}

TEST(FindTracksCc, ThreeChannelImageAnswersMinusThreeAndTouchesNothing) {
  cv::Mat image(50, 60, CV_32FC3, cv::Scalar::all(1));
  CcRun run;
  run.found = true;
  run.direction = 7.0;
  run.tracks = WheelTracks({WheelTrackInfo{}});
  DizImg img = tro_test::WrapMat(image);
  EXPECT_EQ(findTracksCc(&img, run.direction, run.tracks, run.found, GeneralWiParams{}, CcWiParams{}, 30), -3);
  EXPECT_TRUE(run.found);
  EXPECT_EQ(run.direction, 7.0);
  EXPECT_EQ(run.tracks.tracks.size(), 1u);
  cv::Mat bytes(50, 60, CV_8U, cv::Scalar(1));
  img = tro_test::WrapMat(bytes);
  EXPECT_EQ(findTracksCc(&img, run.direction, run.tracks, run.found, GeneralWiParams{}, CcWiParams{}, 30), -3);
  EXPECT_EQ(findTracksCc(nullptr, run.direction, run.tracks, run.found, GeneralWiParams{}, CcWiParams{}, 30), -1);
  DizImg broken{10, 10, 40, 1, TYP_REAL32, 0, nullptr, nullptr};
  EXPECT_EQ(findTracksCc(&broken, run.direction, run.tracks, run.found, GeneralWiParams{}, CcWiParams{}, 30), -1);
  EXPECT_TRUE(run.found);
}

TEST(FindTracksCc, MingapBelowOneAnswersMinusOne) {
  const cv::Mat image = tro_test::makeXtImage(400, 120, {Band(20, 0, 110, 2.0)});
  for (const int mingap : {0, -5}) {
    CcWiParams params;
    params.mingap = mingap;
    CcRun run;
    run.found = true;
    DizImg img = tro_test::WrapMat(image);
    EXPECT_EQ(findTracksCc(&img, run.direction, run.tracks, run.found, GeneralWiParams{}, params, 200), -1);
    EXPECT_TRUE(run.found);
    std::vector<RowMaxima> maxima;
    cv::Mat copy = image.clone();
    img = tro_test::WrapMat(copy);
    EXPECT_EQ(findMaxima(&img, 0.0, mingap, maxima), -1);
  }
}

TEST(FindTracksCc, AllZeroImageKeepsNoRow) {
  const CcRun run = RunCc(cv::Mat(80, 90, CV_32F, cv::Scalar(0)), CcWiParams{}, 45);
  EXPECT_EQ(run.count, 0);
  EXPECT_EQ(run.direction, 1.0);
  EXPECT_FALSE(run.found);
  EXPECT_TRUE(run.tracks.tracks.empty());
  EXPECT_TRUE(run.tracks.uniform);
}

TEST(FindTracksCc, NegativeThresholdCountsAsZero) {
  // An all-negative image has a negative maximum; with it as threshold no row's extraction would end.
  cv::Mat image(40, 60, CV_32F, cv::Scalar(-3));
  CcWiParams params;
  params.t0 = 2.0;
  const CcRun run = RunCc(image, params, 30);
  EXPECT_EQ(run.count, 0);
  EXPECT_TRUE(run.tracks.tracks.empty());
}

TEST(FindTracksCc, FailedStepIsLoggedAsGuardedCall) {
  const cv::Mat image = tro_test::makeXtImage(400, 120, {Band(20, 0, 110, 2.0)});
  tro_test::ScopedLogCapture log(kCcLogger);
  CcWiParams params;
  params.close_wt = -1;
  CcRun run;
  run.found = true;
  run.direction = 5.0;
  DizImg img = tro_test::WrapMat(image);
  EXPECT_EQ(findTracksCc(&img, run.direction, run.tracks, run.found, GeneralWiParams{}, params, 200), -4);
  EXPECT_FALSE(run.found);
  EXPECT_EQ(run.direction, 5.0);
  EXPECT_EQ(log.messages(mxlog::CRITICAL),
            std::vector<std::string>{"QEL_LOGGED_GUARDED_CALL(CloseImage(xtImg, xtImg_, 0, params.close_wt, BO_REPEAT)) => -1"});
}

TEST(FindTracksCc, DebugRecordsTellWhyTracksWereFound) {
  tro_test::ScopedLogCapture log(kCcLogger);
  RunCc(tro_test::makeXtImage(400, 120, {Band(20, 0, 110, 2.0)}), CcWiParams{}, 200);
  RunCc(tro_test::makeXtImage(400, 200, {Band(20, 0, 150, 0.6)}), CcWiParams{}, 200);
  EXPECT_EQ(log.messages(mxlog::DEBUG),
            (std::vector<std::string>{"setting foundTracks=true because there were x-intersections",
                                      "setting foundTracks=true because of track dt > conn_track_found_dt=100"}));
}

std::int64_t CcActivations() { return tro_test::stopwatchActivations("gsw_WheelIntegratorCC", "findTracksCc"); }

TEST(FindTracksCc, StopwatchCountsEveryCall) {
  const std::int64_t before = CcActivations();
  ASSERT_GE(before, 0);
  const cv::Mat image = tro_test::makeXtImage(400, 120, {Band(20, 0, 110, 2.0)});
  CcWiParams bad;
  bad.mingap = 0;
  RunCc(image, CcWiParams{}, 200);
  RunCc(image, bad, 200);
  RunCc(cv::Mat(4, 4, CV_32FC3), CcWiParams{}, 2);
  double direction = 0;
  WheelTracks tracks;
  bool found = false;
  findTracksCc(nullptr, direction, tracks, found, GeneralWiParams{}, CcWiParams{}, 0);
  EXPECT_EQ(CcActivations() - before, 4);
}

}  // namespace
