// The Hough track search: the direction and the speed from the strongest lines of both slope
// directions, then line after line in the chosen direction, each blacked out with the components it
// touches before the next transform.
#include "wheel-integrator/find-tracks-fht.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <set>

#include "mxlog/mxlog.h"
#include "nyrimgapi/dizimg-scratch.h"
#include "nyrimgapi/dizimg-transform.h"
#include "nyrimgprc/fht.h"
#include "ruvoimgprc/image-arithmetics.h"
#include "ruvoimgprc/scoped-dizimg.h"
#include "wheel-integrator/sparse-scan.h"

namespace tro::wi {

namespace {

template <class T>
T* pixelAt(const DizImg* image, std::int32_t x, std::int32_t y) {
  return reinterpret_cast<T*>(image->data + static_cast<std::ptrdiff_t>(y) * image->stride) + x;
}

// The pixels of every component of a label image, label by label, each in scan order: the walk
// blacks out whole components once per line, and this spares it a scan of the label image each
// time. Held per thread, so that a frame loop reuses the lists.
struct ComponentPixels {
  std::vector<std::int32_t> first;  // first[l] .. first[l + 1] - 1: the entries of label l
  std::vector<ruvo::TPoint<int>> points;

  std::int32_t largestLabel() const { return first.empty() ? 0 : static_cast<std::int32_t>(first.size()) - 2; }

  // Labels up to `largest` (0 or below: the image's largest); larger ones are left out. The
  // label image is read once: its labelled pixels (a small part of it) are gathered in scan
  // order with their labels, then sorted by label in place of a second reading.
  void build(const DizImg* imcc, std::int32_t largest) {
    first.clear();
    points.clear();
    if (imcc == nullptr) return;
    const std::int32_t W = imcc->width, H = imcc->height;
    const std::int32_t limit = largest > 0 ? largest : std::numeric_limits<std::int32_t>::max();
    if (largest > 0) first.assign(static_cast<std::size_t>(largest) + 2, 0);
    std::vector<Labelled>& labelled = scratchLabelled();
    labelled.clear();
    for (std::int32_t y = 0; y < H; ++y) {
      const auto* const labels = pixelAt<const std::int32_t>(imcc, 0, y);
      for (std::int32_t x = nextWhere(labels, 0, W, Nonzero<std::int32_t>{}); x < W;
           x = nextWhere(labels, x + 1, W, Nonzero<std::int32_t>{})) {
        const std::int32_t label = simd::Get(labels, x);
        if (label <= 0 || label > limit) continue;
        const auto slot = static_cast<std::size_t>(label) + 1;
        if (slot >= first.size()) first.resize(slot + 1, 0);
        ++first[slot];
        labelled.push_back({label, {x, y}});
      }
    }
    if (first.empty()) return;
    for (std::size_t l = 1; l < first.size(); ++l) first[l] += first[l - 1];
    points.resize(static_cast<std::size_t>(first.back()));
    std::vector<std::int32_t>& next = scratchNext();
    next.assign(first.begin(), first.end() - 1);
    for (const Labelled& pixel : labelled)
      points[static_cast<std::size_t>(next[static_cast<std::size_t>(pixel.label)]++)] = pixel.at;
  }

 private:
  struct Labelled {
    std::int32_t label;
    ruvo::TPoint<int> at;
  };

  static std::vector<std::int32_t>& scratchNext() {
    thread_local std::vector<std::int32_t> next;
    return next;
  }
  static std::vector<Labelled>& scratchLabelled() {
    thread_local std::vector<Labelled> labelled;
    return labelled;
  }
};

// The value image the walk reads and blacks out, addressed as (column x, row t) of the x-t image:
// either the image itself or its transpose, which the search keeps so that its transforms need
// not transpose it again.
struct XtPixels {
  const DizImg* image;
  bool transposed;
  float& operator()(std::int32_t x, std::int32_t t) const {
    return transposed ? *pixelAt<float>(image, t, x) : *pixelAt<float>(image, x, t);
  }
};

// `search`, when given, hears of every pixel set to zero (as a row x and column t of the
// transposed image it searches).
XRange walkPixels(std::vector<WheelTrackPoint>& points, XtPixels pixel, std::int32_t W, std::int32_t H,
                  const DizImg* imcc, const ComponentPixels& components, std::int32_t t0, std::int32_t s,
                  std::int32_t wing, FHT2MaxSearch* search) {
  points.clear();
  if (W <= 0 || H <= 0) return {0, 0};
  thread_local std::vector<std::int32_t> columns;
  thread_local std::vector<char> touched;
  columns.clear();
  const std::int32_t largestLabel = components.largestLabel();
  touched.assign(static_cast<std::size_t>(largestLabel) + 1, 0);
  bool anyTouched = false;
  for (std::int32_t e = 0; e < W; ++e) {
    std::int64_t l = static_cast<std::int64_t>(std::trunc(static_cast<double>(s) / W * e + t0)) % H;
    if (l < 0) l += H;
    const std::int64_t top = std::max<std::int64_t>(0, l - wing);
    const std::int64_t bottom = std::min<std::int64_t>(l + wing, H - 1);
    if (search != nullptr && top <= bottom) search->changed(e, static_cast<int>(top), static_cast<int>(bottom));
    for (std::int64_t i = top; i <= bottom; ++i) {
      const auto row = static_cast<std::int32_t>(i);
      float& value = pixel(e, row);
      if (value > 0.001f) {
        columns.push_back(e);
        points.push_back({e, row, -1, static_cast<double>(value)});
      }
      value = 0.0f;
      if (imcc != nullptr) {
        const std::int32_t label = *pixelAt<const std::int32_t>(imcc, e, row);
        if (label > 0 && label <= largestLabel) {
          touched[static_cast<std::size_t>(label)] = 1;
          anyTouched = true;
        }
      }
    }
  }
  std::sort(columns.begin(), columns.end());
  XRange range{0, 0};
  if (columns.size() >= 3) range = {columns[1], columns[columns.size() - 2]};
  else if (columns.size() == 2) range = {columns.front(), columns.back()};
  if (!anyTouched) return range;
  for (std::int32_t label = 1; label <= largestLabel; ++label) {
    if (touched[static_cast<std::size_t>(label)] == 0) continue;
    const auto begin = static_cast<std::size_t>(components.first[static_cast<std::size_t>(label)]);
    const auto end = static_cast<std::size_t>(components.first[static_cast<std::size_t>(label) + 1]);
    for (std::size_t i = begin; i < end; ++i) {
      const ruvo::TPoint<int> p = components.points[i];
      float& value = pixel(p.x, p.y);
      points.push_back({p.x, p.y, -1, static_cast<double>(value)});
      value = 0.0f;
      if (search != nullptr) search->changed(p.x, p.y, p.y);
    }
  }
  return range;
}

// One walked line: where it is in Hough terms, its points and its x-range.
struct WalkedLine {
  std::int32_t t0 = 0;
  std::int32_t deltaT = 0;
  std::vector<WheelTrackPoint> points;
  XRange range{0, 0};
};

WalkedLine walk(const DizImg* imageT, const DizImg* imcc, const ComponentPixels& components, std::int32_t t0,
                std::int32_t s, std::int32_t wing, FHT2MaxSearch& search) {
  WalkedLine line;
  line.t0 = t0;
  line.deltaT = s;
  line.range = walkPixels(line.points, XtPixels{imageT, true}, imageT->height, imageT->width, imcc, components, t0,
                          s, wing, &search);
  return line;
}

// The strongest line of one slope direction in what is left of the transposed x-t image. Only the
// strongest line of each transform is used, so no Hough image is kept. Transposed, a line leaning
// one way leans the other: the descending transform of the transpose is the ascending one of the
// image. The search keeps what of each transform the walks between them leave as it was.
struct StrongestLine {
  const DizImg* imageT;
  FHT2MaxSearch& search;
  int operator()(bool ascending, int* x_max, int* y_max, float* value) const {
    QEL_LOGGED_GUARDED_CALL_AS(kFhtLogger, search.find(imageT, !ascending, x_max, y_max, value));
    return NO_ERRORS;
  }
};

// A walk of a line over the transposed x-t image, blacking out the line's window and the
// components it touches.
struct LineWalker {
  const DizImg* imageT;
  const DizImg* imcc;
  const ComponentPixels& components;
  std::int32_t wing;
  FHT2MaxSearch& search;
  WalkedLine operator()(std::int32_t t0, std::int32_t s) const {
    return walk(imageT, imcc, components, t0, s, wing, search);
  }
};

// The settings and the pass of one search, which every step reads.
struct FhtCall {
  const GeneralWiParams& general;
  const FhtWiParams& params;
  const RelPassInfo& relPassInfo;
  int intersectionX;
  std::int32_t W;  // the x-t image's width: a line's distance
};

int checkImages(const DizImg* image, const DizImg* rawImage) {
  for (const DizImg* each : {image, rawImage}) {
    const int valid = AssureDizImageIsValid(each);
    if (valid < 0) return valid;
  }
  if (CompareDizImagePrototypes(image, rawImage) != 0 || AssureDizImageFits(image, TYP_REAL32, 1) != 0) return BAD_ARGS;
  return NO_ERRORS;
}

// The components of the smooth image into imcc, split where one holds several wheels if asked.
int labelComponents(DizImg* imcc, const DizImg* image, const FhtWiParams& params, const CorrWiParams& corrParams) {
  const int num_cc = labelFhtComponents(imcc, image, params);
  if (num_cc < 0) return INTERNAL_ERROR;
  if (params.reestimate_conn_comps) {
    const int new_num_cc = reestimateConnectedComponents(imcc, image, corrParams, num_cc);
    QEL_LOGGED_GUARDED_CALL_AS(kFhtLogger, new_num_cc);
    if (new_num_cc != num_cc)
      MXLOG(mxlog::DEBUG, kFhtLogger, "Count of connected components reestimaged %d->%d", num_cc, new_num_cc);
  }
  return NO_ERRORS;
}

// The direction of motion, from the strongest lines of both slope directions, with the speed and
// the chosen direction's first line, already walked.
struct Direction {
  bool forward = true;
  bool indeterminate = false;
  double firstValue = 0.0;
  double speedPpf = 0.0;
  WalkedLine first;
};

int chooseDirection(const StrongestLine& transform, const LineWalker& walker, const FhtCall& call,
                    Json::Value& narrative, Direction& direction) {
  int forward_x_max = 0, forward_y_max = 0, backward_x_max = 0, backward_y_max = 0;
  float forward_fht_value = 0.0f, backward_fht_value = 0.0f;
  QEL_LOGGED_GUARDED_CALL_AS(kFhtLogger, transform(true, &forward_x_max, &forward_y_max, &forward_fht_value));
  QEL_LOGGED_GUARDED_CALL_AS(kFhtLogger, transform(false, &backward_x_max, &backward_y_max, &backward_fht_value));

  const double fv = forward_fht_value, bv = backward_fht_value;
  const double ratio = fv == 0.0 ? 0.0 : bv / fv;
  direction.indeterminate = ratio > call.params.direction_indeterminate_rel_threshold;
  direction.forward = ratio <= 1.0;
  narrative["direction_indeterminate"] = direction.indeterminate;
  narrative["forward"] = direction.forward;
  if (direction.forward) {
    direction.firstValue = fv;
    direction.first = walker(forward_x_max, forward_y_max);
    direction.speedPpf = static_cast<double>(call.W) / forward_y_max;
  } else {
    direction.firstValue = bv;
    direction.first = walker(backward_x_max, -backward_y_max);
    direction.speedPpf = static_cast<double>(call.W) / (-backward_y_max);
    MXLOG(mxlog::TRACE, kFhtLogger, "Backward motion detected");
  }
  return NO_ERRORS;
}

// The shortest x-range a line after the second needs: the first line's range scaled by
// x_rel_range, at least x_min_range. Clamped before the conversion: x_rel_range comes from the
// configuration and may be anything.
std::int32_t rangeLimit(const XRange& firstRange, const FhtWiParams& params) {
  const double scaledRange = std::trunc((firstRange.second - firstRange.first) * params.x_rel_range + 0.5);
  return scaledRange >= params.x_min_range
             ? static_cast<std::int32_t>(std::min(scaledRange, static_cast<double>(std::numeric_limits<std::int32_t>::max())))
             : params.x_min_range;
}

// Whether the k-th walked line is a track; the reason why not is logged.
bool counts(const WalkedLine& line, std::int32_t k, std::int32_t limit, const FhtCall& call) {
  const auto [q, r] = line.range;
  const FhtWiParams& params = call.params;
  if (!hasCrossedFrameCenter(WheelLine{line.t0, line.deltaT, call.W}, call.intersectionX, call.relPassInfo)) {
    MXLOG(mxlog::DEBUG, kFhtLogger, "Line not counted: frame center not crossed");
  } else if (line.deltaT == 0) {
    MXLOG(mxlog::DEBUG, kFhtLogger, "Line not counted: deltaT = 0");
  } else if (r - q < params.x_min_range) {
    MXLOG(mxlog::DEBUG, kFhtLogger, "Line not counted: x-range=(%d,%d)=%d < x_min_range=%d", q, r, r - q,
          params.x_min_range);
  } else if (k > 1 && r - q < limit) {
    MXLOG(mxlog::DEBUG, kFhtLogger, "Line not counted: x-range=(%d,%d)=%d < limit=%d", q, r, r - q, limit);
  } else {
    return true;
  }
  return false;
}

// The lines walked one after another in the chosen direction, from the first, while they stay
// strong enough against the first and fewer than max_wheels were taken.
struct TrackWalk {
  WheelTrackInfoVector list;
  std::int32_t count = 0;  // the lines walked after the first
  double lastValue = 0.0;  // the transform's value of the last line walked
};

int walkTracks(const StrongestLine& transform, const LineWalker& walker, const FhtCall& call, Direction& direction,
               TrackWalk& walked) {
  const FhtWiParams& params = call.params;
  const std::int32_t limit = rangeLimit(direction.first.range, params);
  const bool forward = direction.forward;
  WalkedLine current = std::move(direction.first);
  std::int32_t& k = walked.count;
  double& currentValue = walked.lastValue;
  currentValue = direction.firstValue;
  while (k < call.general.max_wheels) {
    const double q_k = currentValue / direction.firstValue;
    if (!((k <= 1 && q_k > 0) || q_k > params.max_rel_thres)) break;
    if (counts(current, k, limit, call))
      walked.list.push_back({std::move(current.points), current.t0, current.deltaT, call.W, currentValue, true});
    int x_max = 0, y_max = 0;
    float fht_value = 0.0f;
    QEL_LOGGED_GUARDED_CALL_AS(kFhtLogger, transform(forward, &x_max, &y_max, &fht_value));
    current = walker(x_max, forward ? y_max : -y_max);
    currentValue = fht_value;
    ++k;
  }
  return NO_ERRORS;
}

// The tracks in the order of their lines, thinned by weight if asked and numbered, into `tracks`;
// the axle distance and a doubtful direction where they can be told. Answers the number of tracks,
// or INAPPROPRIATE_METHOD for one track of an indeterminate direction.
int finishTracks(TrackWalk& walked, const Direction& direction, const FhtWiParams& params, WheelTracks& tracks,
                 bool* directionError, double* axleDistance) {
  WheelTrackInfoVector& list = walked.list;
  std::stable_sort(list.begin(), list.end(), wheelLinesLT);
  if (params.filter_tracks_by_weight && list.size() > 2) {
    const auto before = static_cast<int>(list.size());
    const int removed = filterTracksByWeight(list);
    if (removed > 0) MXLOG(mxlog::DEBUG, kFhtLogger, "%d of %d tracks removed by weight filter", removed, before);
  }
  const auto m = static_cast<std::int32_t>(list.size());
  if (m > 2 && axleDistance != nullptr) *axleDistance = (list[1].t0 - list[0].t0) * direction.speedPpf;
  for (std::size_t i = 0; i < list.size(); ++i)
    for (auto& p : list[i].points) p.wheelNo = static_cast<std::int32_t>(i);
  tracks = WheelTracks(std::move(list));
  if (!direction.indeterminate && m == 2) {
    if (walked.lastValue < 750.0 && directionError != nullptr) *directionError = true;
  } else if (m == 1 && direction.indeterminate) {
    MXLOG(mxlog::DEBUG, kFhtLogger, "Returning INAPPROPRIATE_METHOD due to indeterminate direction and 1 track");
    return INAPPROPRIATE_METHOD;
  }
  MXLOG(mxlog::TRACE, kFhtLogger, "iter_count=%d, direction=%f, tracks=%d", walked.count, direction.speedPpf, m);
  return m;
}

}  // namespace

bool wheelLinesLT(const WheelTrackInfo& a, const WheelTrackInfo& b) { return a.t0 < b.t0; }

XRange walkLine(std::vector<WheelTrackPoint>& points, DizImg* image, const DizImg* imcc, std::int32_t t0,
                std::int32_t s, std::int32_t wing) {
  thread_local ComponentPixels components;
  components.build(imcc, 0);
  return walkPixels(points, XtPixels{image, false}, image->width, image->height, imcc, components, t0, s, wing,
                    nullptr);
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
  if (const int status = checkImages(image_, rawImage)) return status;

  diz::ScratchImage labels([&](DizImg* header) { return CloneRetypifiedDizImagePrototype(header, image_, TYP_INT32, AO_EMPTY); });
  QEL_LOGGED_GUARDED_CALL_AS(kFhtLogger, labels.status());
  DizImg* const imcc = labels.get();
  if (const int status = labelComponents(imcc, image_, params, corrParams)) return status;
  thread_local ComponentPixels components;
  components.build(imcc, 0);

  // The search works on the transpose of the x-t image, where the transform reads its input
  // (lines from the top row to the bottom one) in place instead of transposing it each time, with
  // the same sums. Only the chosen direction's line is walked and blacked out, so one work image
  // serves.
  diz::ScratchImage work([&](DizImg* header) { return CloneTransposedDizImagePrototype(header, image_, AO_EMPTY); });
  QEL_LOGGED_GUARDED_CALL_AS(kFhtLogger, work.status());
  DizImg* const imageT = work.get();
  QEL_LOGGED_GUARDED_CALL_AS(kFhtLogger, TransposeDizImage(imageT, image_));
  FHT2MaxSearch search;
  const StrongestLine transform{imageT, search};
  const LineWalker walker{imageT, imcc, components, params.blackout_wing, search};
  const FhtCall call{general, params, relPassInfo, intersectionX, image_->width};

  Direction direction;
  if (const int status = chooseDirection(transform, walker, call, narrative, direction)) return status;
  const double speedPpf = direction.speedPpf;
  if (speed != nullptr) *speed = speedPpf;
  narrative["speed_ppf"] = std::isfinite(speedPpf) ? Json::Value(speedPpf) : Json::Value(Json::nullValue);
  MXLOG(mxlog::TRACE, kFhtLogger, "Speed=%.3f ppf", speedPpf);
  if (params.max_abs_thres > direction.firstValue) return 0;
  MXLOG(mxlog::TRACE, kFhtLogger, "FHT first_max=%f", direction.firstValue);

  TrackWalk walked;
  if (const int status = walkTracks(transform, walker, call, direction, walked)) return status;
  MXLOG(mxlog::TRACE, kFhtLogger, "FHT last super_weight=%f", walked.lastValue);
  return finishTracks(walked, direction, params, tracks, directionError, axleDistance);
}

}  // namespace tro::wi
