// Neighbourhood operations beside the OpenCV calls that compute the same thing, on camera
// frames (752x480, 1920x1080): ErodeImage / DilateImage against cv::erode / cv::dilate with a
// square element (wings 1, 7, 20) under BORDER_REPLICATE; the straight-cross gradient against
// cv::Sobel with ksize 1 and the 3-10-3 gradient against cv::Scharr; the connected components
// against cv::connectedComponentsWithStats. OpenCV runs single-threaded; "vs_opencv" is our
// time over OpenCV's (below 1: faster), both timed in the same iterations. Each benchmark first
// checks that both give the same result.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <string>
#include <tuple>
#include <vector>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include "bench-support.h"
#include "nyrimgprc/components.h"
#include "nyrimgprc/gradients.h"
#include "nyrimgprc/morphology.h"

namespace {

using tro_bench::SameBytes;
using tro_bench::Wrap;

using Frame = tro_bench::FrameSize;
using tro_bench::kFrames;

std::string FrameName(const Frame& f) { return std::to_string(f.width) + "x" + std::to_string(f.height); }

// Integral values (0 .. 255 for bytes, -1000 .. 1000 otherwise), so that every operation here
// is exact in both libraries.
cv::Mat RandomFrame(const Frame& f, int type) {
  // The numbers are drawn as 16-bit integers and only then converted, which keeps a float frame
  // free of fractions. convertTo keeps the channel count, so the result has one channel and `type`
  // should be a single-channel one.
  cv::Mat values(f.height, f.width, CV_16SC1), m;
  cv::RNG rng(7);
  const bool bytes = CV_MAT_DEPTH(type) == CV_8U;
  // The upper bound of a uniform integer fill is exclusive, hence 256 for a largest byte of 255
  // and 1001 for a largest value of 1000.
  rng.fill(values, cv::RNG::UNIFORM, bytes ? 0 : -1000, bytes ? 256 : 1001);
  values.convertTo(m, type);
  return m;
}

// ---- Morphology ------------------------------------------------------------------------------

void BM_Morph(benchmark::State& state, bool dilate, int wing, int cv_type, Frame frame) {
  cv::setNumThreads(1);
  cv::Mat src = RandomFrame(frame, cv_type), ours(src.size(), cv_type), theirs(src.size(), cv_type);
  DizImg s = Wrap(src), d = Wrap(ours);
  // A wing counts the pixels on each side of the centre, so the square element has 2 * wing + 1
  // pixels a side: wing 7 gives 15x15, wing 20 gives 41x41.
  const cv::Mat element = cv::getStructuringElement(cv::MORPH_RECT, cv::Size(2 * wing + 1, 2 * wing + 1));
  const auto run_ours = [&] {
    benchmark::DoNotOptimize(dilate ? DilateImage(&d, &s, wing, wing, BO_REPEAT)
                                    : ErodeImage(&d, &s, wing, wing, BO_REPEAT));
  };
  const auto run_theirs = [&] {
    // The anchor (-1, -1) is the element's centre and 1 is the number of passes. The border mode
    // has to be given, because OpenCV's default for these calls is a constant border, which would
    // not match BO_REPEAT along the edges.
    if (dilate)
      cv::dilate(src, theirs, element, cv::Point(-1, -1), 1, cv::BORDER_REPLICATE);
    else
      cv::erode(src, theirs, element, cv::Point(-1, -1), 1, cv::BORDER_REPLICATE);
  };
  // One untimed run of each side fills both results for the comparison. The source is only read,
  // so the timed runs repeat exactly the work checked here.
  run_ours();
  run_theirs();
  if (!SameBytes(ours, theirs)) return state.SkipWithError("result differs from OpenCV");
  tro_bench::RunSideBySide(state, run_ours, run_theirs);
}

// ---- Gradients -------------------------------------------------------------------------------

void BM_Gradient(benchmark::State& state, int mode, int cv_type, Frame frame) {
  cv::setNumThreads(1);
  cv::Mat src = RandomFrame(frame, cv_type);
  // Our outputs are allocated up front because they are wrapped before the call. OpenCV allocates
  // its own in the untimed run and reuses them afterwards, as size and type stay the same.
  cv::Mat our_dx(src.size(), cv_type), our_dy(src.size(), cv_type), cv_dx, cv_dy;
  DizImg s = Wrap(src), dx = Wrap(our_dx), dy = Wrap(our_dy);
  const bool scharr = mode == GMO_SCHARR_DRAFT;
  const int border = scharr ? BO_VOID : BO_REPEAT;
  const auto run_ours = [&] { benchmark::DoNotOptimize(GetImageGradient(&dx, &dy, &s, mode, border)); };
  const auto run_theirs = [&] {
    if (scharr) {
      // The depth -1 keeps the source's depth. With values within 1000 of zero a result reaches at
      // most (3 + 10 + 3) * 2000 = 32000, which a float holds exactly.
      cv::Scharr(src, cv_dx, -1, 1, 0);
      cv::Scharr(src, cv_dy, -1, 0, 1);
    } else {
      // With ksize 1 there is no smoothing, just the difference of the two neighbours, at most
      // 2000 in size here, so it fits 16-bit signed pixels without saturating.
      cv::Sobel(src, cv_dx, -1, 1, 0, 1, 1, 0, cv::BORDER_REPLICATE);
      cv::Sobel(src, cv_dy, -1, 0, 1, 1, 1, 0, cv::BORDER_REPLICATE);
    }
  };
  run_ours();
  run_theirs();
  // The 3-10-3 mode leaves a zero frame where OpenCV completes the border.
  const cv::Rect inside = scharr ? cv::Rect(1, 1, src.cols - 2, src.rows - 2) : cv::Rect(0, 0, src.cols, src.rows);
  // The clones pack the compared region into contiguous rows, without the border pixels that lie
  // between the rows of a view.
  if (!SameBytes(our_dx(inside).clone(), cv_dx(inside).clone()) ||
      !SameBytes(our_dy(inside).clone(), cv_dy(inside).clone()))
    return state.SkipWithError("result differs from OpenCV");
  tro_bench::RunSideBySide(state, run_ours, run_theirs);
}

// ---- Connected components --------------------------------------------------------------------

using Stats = std::vector<std::tuple<int, int, int, int, int>>;

// Draws one-pixel lines and filled discs in numbers that grow with the frame's area: 752x480 has
// 360960 pixels, which gives 240 lines and 18 discs. A line may end up to 60 pixels away from its
// start and so outside the frame, where OpenCV clips it. Shapes may overlap and merge, so the
// number of components is not the number of shapes.
cv::Mat EdgeLikeMask(const Frame& f) {
  cv::Mat mask(f.height, f.width, CV_8U, cv::Scalar(0));
  cv::RNG rng(5);
  for (int i = 0; i < f.width * f.height / 1500; ++i) {
    const cv::Point a(rng.uniform(0, f.width), rng.uniform(0, f.height));
    const cv::Point b(a.x + rng.uniform(-60, 60), a.y + rng.uniform(-60, 60));
    cv::line(mask, a, b, cv::Scalar(255), 1, cv::LINE_8);
  }
  for (int i = 0; i < f.width * f.height / 20000; ++i)
    cv::circle(mask, cv::Point(rng.uniform(0, f.width), rng.uniform(0, f.height)), rng.uniform(3, 40), cv::Scalar(255),
               cv::FILLED);
  return mask;
}

void BM_Components(benchmark::State& state, Frame frame) {
  cv::setNumThreads(1);
  cv::Mat mask = EdgeLikeMask(frame), labels, stats, centroids;
  DizImg image = Wrap(mask);
  CCState* cc = nullptr;
  if (InitializeCCState(&cc, frame.width, false, CT_EIGHT_CONNECTED, 0xFFFFFFFFu) != 0)
    return state.SkipWithError("no state");
  Stats ours_stats, their_stats;
  const auto run_ours = [&] {
    // Both sides refill their vector from empty on each run. Our timed part covers the search, the
    // walk over the list and its release; the fields must be copied before FreeConnComp gives the
    // list back.
    ours_stats.clear();
    DizConnComp* found = nullptr;
    benchmark::DoNotOptimize(FindConnComps(&found, cc, &image, false, 0));
    for (const DizConnComp* c = found; c != nullptr; c = c->next)
      ours_stats.emplace_back(c->x, c->y, c->width, c->height, c->area);
    FreeConnComp(cc, found, -1);
  };
  const auto run_theirs = [&] {
    const int count = cv::connectedComponentsWithStats(mask, labels, stats, centroids, 8, CV_32S);
    their_stats.clear();
    // Label 0 is the background, which our list does not contain, so a count of 5 yields four
    // entries.
    for (int i = 1; i < count; ++i)
      their_stats.emplace_back(stats.at<int>(i, cv::CC_STAT_LEFT), stats.at<int>(i, cv::CC_STAT_TOP),
                               stats.at<int>(i, cv::CC_STAT_WIDTH), stats.at<int>(i, cv::CC_STAT_HEIGHT),
                               stats.at<int>(i, cv::CC_STAT_AREA));
  };
  run_ours();
  run_theirs();
  // The two searches may find the components in different orders, so both lists are sorted before
  // they are compared.
  std::sort(ours_stats.begin(), ours_stats.end());
  std::sort(their_stats.begin(), their_stats.end());
  if (ours_stats != their_stats) {
    // The state serves every run and has no owning object, so each exit after its creation has to
    // free it.
    FreeCCState(cc);
    return state.SkipWithError("components differ from OpenCV");
  }
  tro_bench::RunSideBySide(state, run_ours, run_theirs);
  state.counters["components"] = static_cast<double>(their_stats.size());
  FreeCCState(cc);
}

// Initialising this constant runs the registrations before main starts; the value itself carries
// no information. Manual time is needed because one iteration runs both our call and OpenCV's,
// which the default timer would add together.
const bool kRegistered = [] {
  const struct {
    const char* name;
    int cv_type;
  } pixels[] = {{"8U", CV_8UC1}, {"32F", CV_32FC1}};
  for (const bool dilate : {false, true})
    for (const int wing : {1, 7, 20})
      for (const auto& pixel : pixels)
        for (const Frame& frame : kFrames) {
          // Gives names such as "Dilate/wing7/8U/752x480", which a benchmark filter can select by
          // part.
          const std::string name = std::string(dilate ? "Dilate" : "Erode") + "/wing" + std::to_string(wing) + "/" +
                                   pixel.name + "/" + FrameName(frame);
          benchmark::RegisterBenchmark(name.c_str(), BM_Morph, dilate, wing, pixel.cv_type, frame)
              ->UseManualTime()->Unit(benchmark::kMicrosecond);
        }
  // The name carries the pixel type here, since the modes do not cover the same types: the 3-10-3
  // gradient runs on float only.
  const struct {
    const char* name;
    int mode;
    int cv_type;
  } gradients[] = {{"StraightCross/16S", GMO_STRAIGHT_CROSS_DRAFT, CV_16SC1},
                   {"StraightCross/32F", GMO_STRAIGHT_CROSS_DRAFT, CV_32FC1},
                   {"Scharr/32F", GMO_SCHARR_DRAFT, CV_32FC1}};
  for (const auto& g : gradients)
    for (const Frame& frame : kFrames) {
      const std::string name = std::string("Gradient/") + g.name + "/" + FrameName(frame);
      benchmark::RegisterBenchmark(name.c_str(), BM_Gradient, g.mode, g.cv_type, frame)->UseManualTime()->Unit(benchmark::kMicrosecond);
    }
  for (const Frame& frame : kFrames) {
    const std::string name = "Components/" + FrameName(frame);
    benchmark::RegisterBenchmark(name.c_str(), BM_Components, frame)->UseManualTime()->Unit(benchmark::kMicrosecond);
  }
  return true;
}();

}  // namespace

TRO_BENCHMARK_MAIN()
