/*
 * Chooses which wheel candidates get a network evaluation when there are more of them than the
 * per-frame budget. select_indexes writes candidate positions into a one-row integer image and
 * reports how many entries count, using one of four configured methods: the first ones, evenly
 * spaced ones, random ones, or those in the densest places of the frame. The index row, the
 * histogram and the two frame-sized count maps are kept between calls, and the rows are
 * reallocated when they are too narrow.
 */
#include "wheel-detectors/nn-wheel-indexes-selector.h"

#include <algorithm>
#include <string>

#include "mxlog/mxlog.h"
#include "nyrimgprc/morphology.h"
#include "stopwatch/dizstopwatch.h"

namespace tro {

namespace {

constexpr const char* kLogger = "NNWheelIndexesSelector";

DizStopwatch gsw_WheelIndexesSelector("gsw_WheelIndexesSelector", __FILE__, __LINE__, "WheelIndexesSelector");

std::int32_t* row(DizImg* image) { return reinterpret_cast<std::int32_t*>(image->data); }

// A fresh one-row TYP_INT32 image of `width` elements in place of whatever `image` held; width 0
// leaves it empty.
int reallocRow(DizImg* image, int width) {
  if (image->data != nullptr) QEL_LOGGED_GUARDED_CALL_AS(kLogger, FreeDizImage(image));
  *image = DizImg{};
  if (width <= 0) return 0;
  QEL_LOGGED_GUARDED_CALL_AS(kLogger, NewDizImagePrototype(image, width, 1, 1, TYP_INT32, 0, AO_ALLOCATE));
  return 0;
}

}  // namespace

WheelIndexesSelector::WheelIndexesSelector(std::uint32_t seed) : engine(seed) {}

WheelIndexesSelector::~WheelIndexesSelector() = default;

int WheelIndexesSelector::init(const tbf::PSubsystemServices& ss, int budget) {
  maxNnEvalsPerFrame = budget;
  QEL_LOGGED_GUARDED_CALL_AS(kLogger, tbf::AbstractSubsystem::init(ss));
  if (maxNnEvalsPerFrame < 0) {
    MXLOG(mxlog::WARNING, kLogger, "Negative max-nn-evals-per-frame (%d) counts as 0", maxNnEvalsPerFrame);
    maxNnEvalsPerFrame = 0;
  }
  const mxprops::PTree::ConstRef& c = services().getMyConfig();
  const std::string name = c.get<std::string>("method", "histogram");
  MXLOG(mxlog::DEBUG, kLogger, "method: %s", name.c_str());
  if (name == "random") {
    method = RANDOM;
  } else if (name == "histogram") {
    method = HISTOGRAM;
  } else if (name == "first_indexes") {
    method = FIRST_INDEXES;
  } else if (name == "uniform") {
    method = UNIFORM;
  } else {
    return INTERNAL_ERROR;
  }
  const mxprops::PTree::ConstRef& root = services().getRootConfig();
  const int width = root.get<int>("core.corrected-frame-width");
  (void)root.get<int>("core.wheel-roi-y-top");
  const int height = root.get<int>("core.wheel-roi-y-bottom");
  // The maps reach down to the bottom of the region of interest, not of the frame; candidates
  // outside them are clamped to the border by select_hist_indexes.
  QEL_LOGGED_GUARDED_CALL_AS(kLogger, NewDizImagePrototype(wheelXYImg, width, height, 1, TYP_INT32, 0, AO_ALLOCATE));
  QEL_LOGGED_GUARDED_CALL_AS(kLogger, CloneDizImagePrototype(smoothedWheelXYImg, wheelXYImg, AO_ALLOCATE));
  xSmoothWing = c.get<int>("x-avg-wing", 4);
  ySmoothWing = c.get<int>("y-avg-wing", 4);
  initialized = true;
  return 0;
}

// One bin more than the number of candidates, because a count can be anything from 0 up to and
// including max_value, as when all candidates share one pixel.
int WheelIndexesSelector::growHistogram(int max_value) { return reallocRow(histogram, max_value + 1); }

int WheelIndexesSelector::reset(int max_value, DizImg* indexes_img) {
  if (indexes_img == nullptr) return BAD_ARGS;
  QEL_LOGGED_GUARDED_CALL_AS(kLogger, reallocRow(indexes_img, max_value));
  if (method == HISTOGRAM) QEL_LOGGED_GUARDED_CALL_AS(kLogger, growHistogram(max_value));
  return 0;
}

int WheelIndexesSelector::select_indexes(DizImg* indexes_img, int& indexes_array_size, const WheelVector& src_wheels) {
  DizStopwatchControl timing(gsw_WheelIndexesSelector);
  if (!initialized) return BAD_STATE;
  if (indexes_img == nullptr) return BAD_ARGS;
  const int indexes_array_max_value = static_cast<int>(src_wheels.size());
  indexes_array_size = std::min(indexes_array_max_value, maxNnEvalsPerFrame);
  // The row is sized for all candidates, not just the budget, since the random method shuffles
  // over the full range. A wider row from an earlier call is kept.
  if (indexes_img->data == nullptr || indexes_img->width < indexes_array_max_value)
    QEL_LOGGED_GUARDED_CALL_AS(kLogger, reset(indexes_array_max_value, indexes_img));
  // When the budget covers every candidate there is nothing to choose, so whatever the method the
  // result is 0, 1, 2 and so on. An empty candidate list also ends here with size 0.
  if (method == FIRST_INDEXES || indexes_array_size >= indexes_array_max_value) {
    std::int32_t* out = row(indexes_img);
    for (int i = 0; i < indexes_array_size; ++i) out[i] = i;
    return 0;
  }
  switch (method) {
    case RANDOM:
      QEL_LOGGED_GUARDED_CALL_AS(kLogger, select_random_indexes(indexes_img, indexes_array_size, indexes_array_max_value));
      break;
    case HISTOGRAM:
      QEL_LOGGED_GUARDED_CALL_AS(kLogger, select_hist_indexes(indexes_img, indexes_array_size, src_wheels));
      break;
    case UNIFORM:
      QEL_LOGGED_GUARDED_CALL_AS(kLogger, select_uniform_indexes(indexes_img, indexes_array_size, indexes_array_max_value));
      break;
    default:
      return INTERNAL_ERROR;
  }
  return 0;
}

int WheelIndexesSelector::select_uniform_indexes(DizImg* indexes_img, const int& indexes_array_size,
                                                 const int& indexes_array_max_value) {
  const int n = indexes_array_size;
  const int m = indexes_array_max_value;
  if (m <= n) return INTERNAL_ERROR;
  std::int32_t* out = row(indexes_img);
  // Position i maps to i / n * m, cut to an integer. Choosing 4 of 10 gives 0, 2, 5 and 7. As m
  // exceeds n the step is above 1, so no index repeats.
  for (int i = 0; i < n; ++i)
    out[i] = static_cast<std::int32_t>(static_cast<double>(i) / static_cast<double>(n) * static_cast<double>(m));
  return 0;
}

int WheelIndexesSelector::select_random_indexes(DizImg* indexes_img, const int& indexes_array_size,
                                                const int& indexes_array_max_value) {
  const int n = indexes_array_size;
  const int m = indexes_array_max_value;
  // A slot of -1 means not yet swapped. Without the refill, indexes left by an earlier call would
  // be taken for swaps of this one.
  const std::int32_t i32n = -1;
  QEL_LOGGED_GUARDED_CALL_AS(kLogger, FillDizImage(indexes_img, &i32n));
  std::int32_t* slot = row(indexes_img);
  // A partial Fisher-Yates shuffle over slots that stand for their own index until written.
  for (int i = 0; i < n; ++i) {
    // For n = 2 and m = 5, a draw of 7 gives j = 2, so slot 0 becomes 2 and slot 2 becomes 0. A
    // draw of 5 then gives j = 1 + 5 % 4 = 2, which holds 0, so the result is 2, 0 without
    // repeats.
    const std::int32_t r = distribution(engine);
    const int j = i + static_cast<int>(r % (m - i));
    const std::int32_t a = slot[j] < 0 ? j : slot[j];
    const std::int32_t b = slot[i] < 0 ? i : slot[i];
    slot[i] = a;
    slot[j] = b;
  }
  return 0;
}

int WheelIndexesSelector::select_hist_indexes(DizImg* indexes_img, int& indexes_array_size,
                                              const WheelVector& src_wheels) {
  const int n = indexes_array_size;
  const int m = static_cast<int>(src_wheels.size());
  // The index image may have been grown by another selector; the bins must reach m.
  if (histogram.get()->width < m + 1) QEL_LOGGED_GUARDED_CALL_AS(kLogger, growHistogram(m));
  const int width = wheelXYImg.get()->width;
  const int height = wheelXYImg.get()->height;
  const auto pixelOf = [&](const Wheel& w) {
    return std::pair<int, int>{std::clamp(w.x, 0, width - 1), std::clamp(w.y, 0, height - 1)};
  };
  QEL_LOGGED_GUARDED_CALL_AS(kLogger, ZeroFillDizImage(wheelXYImg));
  for (const Wheel& w : src_wheels) {
    const auto [x, y] = pixelOf(w);
    ++reinterpret_cast<std::int32_t*>(GetDizImageLine(wheelXYImg, y))[x];
  }
  // Dilation gives each pixel the largest count in its neighbourhood, so a lone candidate beside a
  // crowded pixel ranks as high as the crowd. Values read at candidates lie between 1 and m, which
  // keeps them inside the bins.
  QEL_LOGGED_GUARDED_CALL_AS(kLogger, DilateImage(smoothedWheelXYImg, wheelXYImg, xSmoothWing, ySmoothWing, BO_REPEAT));
  QEL_LOGGED_GUARDED_CALL_AS(kLogger, ZeroFillDizImage(histogram));
  std::int32_t* bins = row(histogram);
  // Summing over the candidates equals summing every pixel's count into its smoothed bin.
  const auto smoothedOf = [&](const Wheel& w) {
    const auto [x, y] = pixelOf(w);
    return reinterpret_cast<const std::int32_t*>(GetDizImageLine(smoothedWheelXYImg, y))[x];
  };
  for (const Wheel& w : src_wheels) ++bins[smoothedOf(w)];
  int threshold = 0;
  int extra = 0;
  int sum = 0;
  // Walks from the densest bin down until the next one would exceed n. With n = 4 and candidate
  // values 3, 3, 3, 1, 1, 1, the sum is 3 at t = 2 and adding bin 1 would make 6, so threshold is
  // 2 and extra is 1: the three dense candidates are taken plus one of value 1.
  for (int t = m; t >= 0; --t) {
    sum += bins[t];
    if (sum == n) {
      threshold = t;
      extra = 0;
      break;
    }
    if (t > 0 && sum + bins[t - 1] > n) {
      threshold = t;
      extra = n - sum;
      break;
    }
  }
  std::int32_t* out = row(indexes_img);
  int written = 0;
  int below = 0;
  // Candidates are visited in input order, so the chosen indexes come out ascending and ties just
  // below the threshold go to the earliest ones.
  for (int i = 0; i < m; ++i) {
    const std::int32_t v = smoothedOf(src_wheels[static_cast<size_t>(i)]);
    if (v >= threshold) {
      out[written++] = i;
    } else if (v == threshold - 1 && below < extra) {
      out[written++] = i;
      ++below;
    }
  }
  return 0;
}

}  // namespace tro
