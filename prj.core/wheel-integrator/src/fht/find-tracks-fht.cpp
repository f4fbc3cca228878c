// The Hough track search: the direction and the speed from the strongest lines of both slope
// directions, then line after line in the chosen direction, each blacked out with the components it
// touches before the next transform.
#include "wheel-integrator/find-tracks-fht.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <set>

#include "mxlog/mxlog.h"
#include "nyrimgprc/fht.h"
#include "ruvoimgprc/image-arithmetics.h"
#include "ruvoimgprc/scoped-dizimg.h"

namespace tro::wi {

namespace {

template <class T>
T* pixelAt(const DizImg* image, std::int32_t x, std::int32_t y) {
  return reinterpret_cast<T*>(image->data + static_cast<std::ptrdiff_t>(y) * image->stride) + x;
}

// One walked line: where it is in Hough terms, its points and its x-range.
struct WalkedLine {
  std::int32_t t0 = 0;
  std::int32_t deltaT = 0;
  std::vector<WheelTrackPoint> points;
  XRange range{0, 0};
};

WalkedLine walk(DizImg* image, const DizImg* imcc, std::int32_t t0, std::int32_t s, std::int32_t wing) {
  WalkedLine line;
  line.t0 = t0;
  line.deltaT = s;
  line.range = walkLine(line.points, image, imcc, t0, s, wing);
  return line;
}

}  // namespace

bool wheelLinesLT(const WheelTrackInfo& a, const WheelTrackInfo& b) { return a.t0 < b.t0; }

XRange walkLine(std::vector<WheelTrackPoint>& points, DizImg* image, const DizImg* imcc, std::int32_t t0,
                std::int32_t s, std::int32_t wing) {
  points.clear();
  const std::int32_t W = image->width;
  const std::int32_t H = image->height;
  if (W <= 0 || H <= 0) return {0, 0};
  std::vector<std::int32_t> columns;
  // Touched labels as flags by label value: the component scan below looks every labelled pixel up.
  std::vector<char> touched;
  std::int32_t largestLabel = 0;
  for (std::int32_t e = 0; e < W; ++e) {
    std::int64_t l = static_cast<std::int64_t>(std::trunc(static_cast<double>(s) / W * e + t0)) % H;
    if (l < 0) l += H;
    const std::int64_t top = std::max<std::int64_t>(0, l - wing);
    const std::int64_t bottom = std::min<std::int64_t>(l + wing, H - 1);
    for (std::int64_t i = top; i <= bottom; ++i) {
      const auto row = static_cast<std::int32_t>(i);
      float& pixel = *pixelAt<float>(image, e, row);
      if (pixel > 0.001f) {
        columns.push_back(e);
        points.push_back({e, row, -1, static_cast<double>(pixel)});
      }
      pixel = 0.0f;
      if (imcc != nullptr) {
        const std::int32_t label = *pixelAt<const std::int32_t>(imcc, e, row);
        if (label > 0) {
          if (static_cast<std::size_t>(label) >= touched.size()) touched.resize(static_cast<std::size_t>(label) + 1, 0);
          touched[static_cast<std::size_t>(label)] = 1;
          largestLabel = std::max(largestLabel, label);
        }
      }
    }
  }
  std::sort(columns.begin(), columns.end());
  XRange range{0, 0};
  if (columns.size() >= 3) range = {columns[1], columns[columns.size() - 2]};
  else if (columns.size() == 2) range = {columns.front(), columns.back()};
  if (largestLabel == 0) return range;
  // One scan for all touched components, the points of each kept apart so that they come out in
  // label order, each component in scan order.
  std::vector<std::vector<WheelTrackPoint>> byLabel(static_cast<std::size_t>(largestLabel) + 1);
  for (std::int32_t y = 0; y < H; ++y) {
    const auto* const labelRow = pixelAt<const std::int32_t>(imcc, 0, y);
    auto* const pixelRow = pixelAt<float>(image, 0, y);
    for (std::int32_t x = 0; x < W; ++x) {
      const std::int32_t label = labelRow[x];
      if (label <= 0 || label > largestLabel || touched[static_cast<std::size_t>(label)] == 0) continue;
      byLabel[static_cast<std::size_t>(label)].push_back({x, y, -1, static_cast<double>(pixelRow[x])});
      pixelRow[x] = 0.0f;
    }
  }
  for (const auto& list : byLabel) points.insert(points.end(), list.begin(), list.end());
  return range;
}

int filterTracksByWeight(WheelTrackInfoVector& tracks, std::vector<TrackStats>* statsOut) {
  const std::size_t n = tracks.size();
  if (n <= 2) return 0;
  bool any = false;
  std::int32_t xmin = std::numeric_limits<std::int32_t>::max(), xmax = std::numeric_limits<std::int32_t>::min();
  for (const auto& track : tracks)
    for (const auto& p : track.points) {
      xmin = std::min(xmin, p.x);
      xmax = std::max(xmax, p.x);
      any = true;
    }
  std::vector<TrackStats> stats(n);
  if (any) {
    const double span = static_cast<double>(xmax) - xmin + 1.0;
    for (std::size_t i = 0; i < n; ++i) {
      std::set<std::int32_t> distinct;
      for (const auto& p : tracks[i].points) distinct.insert(p.x);
      stats[i].coverage = static_cast<double>(distinct.size()) / span;
    }
  }
  for (std::size_t i = 0; i < n; ++i) {
    const std::size_t left = i == 0 ? 1 : i - 1;
    const std::size_t right = i == n - 1 ? n - 2 : i + 1;
    stats[i].relativeCoverage = stats[i].coverage / std::min(stats[left].coverage, stats[right].coverage);
  }
  std::vector<double> sorted;
  for (const auto& s : stats) sorted.push_back(s.coverage);
  std::sort(sorted.begin(), sorted.end());
  const auto index = std::min<std::size_t>(static_cast<std::size_t>(std::lround(0.8 * static_cast<double>(n))), n - 1);
  const double quantile = sorted[index];
  std::vector<bool> pass(n);
  for (std::size_t i = 0; i < n; ++i)
    pass[i] = stats[i].relativeCoverage > 0.48 && stats[i].coverage / quantile > 0.48;
  if (statsOut != nullptr) *statsOut = stats;
  WheelTrackInfoVector kept;
  for (std::size_t i = 0; i < n; ++i) {
    const bool removed = !pass[i] && i > 0 && i < n - 1 && pass[i - 1] && pass[i + 1];
    if (!removed) kept.push_back(std::move(tracks[i]));
  }
  const int removedCount = static_cast<int>(n - kept.size());
  tracks = std::move(kept);
  return removedCount;
}

int findTracksFht(const DizImg* image_, const DizImg* rawImage, double* speed, bool* directionError,
                  WheelTracks& tracks, const GeneralWiParams& general, const FhtWiParams& params,
                  const CorrWiParams& corrParams, const RelPassInfo& relPassInfo, int intersectionX,
                  Json::Value& narrative, double* axleDistance, DizImg* /*visTrackPts*/) {
  narrative = Json::Value(Json::objectValue);
  for (const DizImg* image : {image_, rawImage}) {
    const int valid = AssureDizImageIsValid(image);
    if (valid < 0) return valid;
  }
  if (CompareDizImagePrototypes(image_, rawImage) != 0 || AssureDizImageFits(image_, TYP_REAL32, 1) != 0) return BAD_ARGS;
  const std::int32_t W = image_->width;
  const std::int32_t H = image_->height;

  Scoped_DizImg labels;
  DizImg* const imcc = labels.get();
  QEL_LOGGED_GUARDED_CALL_AS(kFhtLogger, CloneRetypifiedDizImagePrototype(imcc, image_, TYP_INT32));
  const int num_cc = labelFhtComponents(imcc, image_, params);
  if (num_cc < 0) return INTERNAL_ERROR;
  if (params.reestimate_conn_comps) {
    const int new_num_cc = reestimateConnectedComponents(imcc, image_, corrParams, num_cc);
    QEL_LOGGED_GUARDED_CALL_AS(kFhtLogger, new_num_cc);
    if (new_num_cc != num_cc)
      MXLOG(mxlog::DEBUG, kFhtLogger, "Count of connected components reestimaged %d->%d", num_cc, new_num_cc);
  }

  Scoped_DizImg forwardHough, backwardHough, forwardWork, backwardWork;
  DizImg* const houghImageForward = forwardHough.get();
  DizImg* const houghImageBackward = backwardHough.get();
  DizImg* const image_forward = forwardWork.get();
  DizImg* const image_backward = backwardWork.get();
  QEL_LOGGED_GUARDED_CALL_AS(kFhtLogger, NewDizImagePrototype(houghImageForward, H, W, 1, TYP_REAL32));
  QEL_LOGGED_GUARDED_CALL_AS(kFhtLogger, NewDizImagePrototype(houghImageBackward, H, W, 1, TYP_REAL32));
  int forward_x_max = 0, forward_y_max = 0, backward_x_max = 0, backward_y_max = 0;
  float forward_fht_value = 0.0f, backward_fht_value = 0.0f;
  QEL_LOGGED_GUARDED_CALL_AS(kFhtLogger, FHT2(houghImageForward, image_, COOP_ADD, false, true));
  QEL_LOGGED_GUARDED_CALL_AS(kFhtLogger, ruvo::DizImg_FindMax(houghImageForward, &forward_x_max, &forward_y_max, &forward_fht_value));
  QEL_LOGGED_GUARDED_CALL_AS(kFhtLogger, FHT2(houghImageBackward, image_, COOP_ADD, false, false));
  QEL_LOGGED_GUARDED_CALL_AS(kFhtLogger, ruvo::DizImg_FindMax(houghImageBackward, &backward_x_max, &backward_y_max, &backward_fht_value));

  QEL_LOGGED_GUARDED_CALL_AS(kFhtLogger, CloneDizImagePrototype(image_forward, image_));
  QEL_LOGGED_GUARDED_CALL_AS(kFhtLogger, CloneDizImagePrototype(image_backward, image_));
  QEL_LOGGED_GUARDED_CALL_AS(kFhtLogger, CopyDizImage(image_forward, image_));
  QEL_LOGGED_GUARDED_CALL_AS(kFhtLogger, CopyDizImage(image_backward, image_));
  WalkedLine forwardLine = walk(image_forward, imcc, forward_x_max, forward_y_max, params.blackout_wing);
  WalkedLine backwardLine = walk(image_backward, imcc, backward_x_max, -backward_y_max, params.blackout_wing);

  const double fv = forward_fht_value, bv = backward_fht_value;
  const double ratio = fv == 0.0 ? 0.0 : bv / fv;
  const bool indeterminate = ratio > params.direction_indeterminate_rel_threshold;
  const bool forward = ratio <= 1.0;
  narrative["direction_indeterminate"] = indeterminate;
  narrative["forward"] = forward;

  double firstValue = 0.0, speedPpf = 0.0;
  WalkedLine current;
  if (forward) {
    firstValue = fv;
    current = std::move(forwardLine);
    speedPpf = static_cast<double>(W) / forward_y_max;
  } else {
    firstValue = bv;
    current = std::move(backwardLine);
    speedPpf = static_cast<double>(W) / (-backward_y_max);
    MXLOG(mxlog::TRACE, kFhtLogger, "Backward motion detected");
  }
  if (speed != nullptr) *speed = speedPpf;
  narrative["speed_ppf"] = std::isfinite(speedPpf) ? Json::Value(speedPpf) : Json::Value(Json::nullValue);
  MXLOG(mxlog::TRACE, kFhtLogger, "Speed=%.3f ppf", speedPpf);

  if (params.max_abs_thres > firstValue) return 0;
  MXLOG(mxlog::TRACE, kFhtLogger, "FHT first_max=%f", firstValue);

  // Clamped before the conversion: x_rel_range comes from the configuration and may be anything.
  const double scaledRange = std::trunc((current.range.second - current.range.first) * params.x_rel_range + 0.5);
  const std::int32_t limit =
      scaledRange >= params.x_min_range
          ? static_cast<std::int32_t>(std::min(scaledRange, static_cast<double>(std::numeric_limits<std::int32_t>::max())))
          : params.x_min_range;
  std::int32_t k = 0;
  double currentValue = firstValue;
  WheelTrackInfoVector list;
  while (k < general.max_wheels) {
    const double q_k = currentValue / firstValue;
    if (!((k <= 1 && q_k > 0) || q_k > params.max_rel_thres)) break;
    const auto [q, r] = current.range;
    const WheelLine line{current.t0, current.deltaT, W};
    if (!hasCrossedFrameCenter(line, intersectionX, relPassInfo)) {
      MXLOG(mxlog::DEBUG, kFhtLogger, "Line not counted: frame center not crossed");
    } else if (current.deltaT == 0) {
      MXLOG(mxlog::DEBUG, kFhtLogger, "Line not counted: deltaT = 0");
    } else if (r - q < params.x_min_range) {
      MXLOG(mxlog::DEBUG, kFhtLogger, "Line not counted: x-range=(%d,%d)=%d < x_min_range=%d", q, r, r - q,
            params.x_min_range);
    } else if (k > 1 && r - q < limit) {
      MXLOG(mxlog::DEBUG, kFhtLogger, "Line not counted: x-range=(%d,%d)=%d < limit=%d", q, r, r - q, limit);
    } else {
      list.push_back({std::move(current.points), current.t0, current.deltaT, W, currentValue, true});
    }
    int x_max = 0, y_max = 0;
    float fht_value = 0.0f;
    if (forward) {
      QEL_LOGGED_GUARDED_CALL_AS(kFhtLogger, FHT2(houghImageForward, image_forward, COOP_ADD, false, true));
      QEL_LOGGED_GUARDED_CALL_AS(kFhtLogger, ruvo::DizImg_FindMax(houghImageForward, &x_max, &y_max, &fht_value));
      current = walk(image_forward, imcc, x_max, y_max, params.blackout_wing);
    } else {
      QEL_LOGGED_GUARDED_CALL_AS(kFhtLogger, FHT2(houghImageBackward, image_backward, COOP_ADD, false, false));
      QEL_LOGGED_GUARDED_CALL_AS(kFhtLogger, ruvo::DizImg_FindMax(houghImageBackward, &x_max, &y_max, &fht_value));
      current = walk(image_backward, imcc, x_max, -y_max, params.blackout_wing);
    }
    currentValue = fht_value;
    ++k;
  }
  MXLOG(mxlog::TRACE, kFhtLogger, "FHT last super_weight=%f", currentValue);
  std::stable_sort(list.begin(), list.end(), wheelLinesLT);
  if (params.filter_tracks_by_weight && list.size() > 2) {
    const auto before = static_cast<int>(list.size());
    const int removed = filterTracksByWeight(list);
    if (removed > 0) MXLOG(mxlog::DEBUG, kFhtLogger, "%d of %d tracks removed by weight filter", removed, before);
  }
  const auto m = static_cast<std::int32_t>(list.size());
  if (m > 2 && axleDistance != nullptr) *axleDistance = (list[1].t0 - list[0].t0) * speedPpf;
  for (std::size_t i = 0; i < list.size(); ++i)
    for (auto& p : list[i].points) p.wheelNo = static_cast<std::int32_t>(i);
  tracks = WheelTracks(std::move(list));
  if (!indeterminate && m == 2) {
    if (currentValue < 750.0 && directionError != nullptr) *directionError = true;
  } else if (m == 1 && indeterminate) {
    MXLOG(mxlog::DEBUG, kFhtLogger, "Returning INAPPROPRIATE_METHOD due to indeterminate direction and 1 track");
    return INAPPROPRIATE_METHOD;
  }
  MXLOG(mxlog::TRACE, kFhtLogger, "iter_count=%d, direction=%f, tracks=%d", k, speedPpf, m);
  return m;
}

}  // namespace tro::wi
