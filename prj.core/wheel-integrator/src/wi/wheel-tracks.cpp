// The track records' ordering and the checks that the searches and the composite apply to track
// sets. Line arithmetic is done in float64 as the searches define it; every conversion of a
// quotient to int32 goes through saturateToInt32, since a steep or degenerate line can give a
// value that does not fit (a bare cast would be undefined).
#include "wheel-integrator/wheel-tracks.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <utility>
#include <vector>

#include "nyrimgapi/dizimg-scratch.h"
#include "wheel-integrator/xt-image.h"

namespace tro::wi {

namespace {

std::int32_t saturateToInt32(double value) {
  if (std::isnan(value)) return 0;
  if (value >= 2147483647.0) return std::numeric_limits<std::int32_t>::max();
  if (value <= -2147483648.0) return std::numeric_limits<std::int32_t>::min();
  return static_cast<std::int32_t>(value);
}

// Rows per column of a line; only lines with a positive distance have one.
bool lineSlope(std::int32_t deltaT, std::int32_t distance, double& slope) {
  if (distance <= 0) return false;
  slope = static_cast<double>(deltaT) / static_cast<double>(distance);
  return true;
}

}  // namespace

WheelTracks::WheelTracks(WheelTrackInfoVector list) : uniform(isUniform(list)), tracks(std::move(list)) {
  sortWheelTracks(tracks, uniform);
}

bool isUniform(const WheelTrackInfoVector& list) {
  return std::all_of(list.begin(), list.end(), [](const WheelTrackInfo& track) { return track.isLine; });
}

bool wheelTrackT0Less(const WheelTrackInfo& a, const WheelTrackInfo& b) {
  if (a.points.empty()) return false;
  if (b.points.empty()) return true;
  return a.points.front().t < b.points.front().t;
}

bool wheelLineT0Less(const WheelTrackInfo& a, const WheelTrackInfo& b) { return a.t0 < b.t0; }

void sortWheelTracks(WheelTrackInfoVector& list, bool lines) {
  std::sort(list.begin(), list.end(), lines ? wheelLineT0Less : wheelTrackT0Less);
}

std::int32_t findFirstWheelTrack(const WheelTrackInfoVector& list, bool lines) {
  if (list.empty()) return kNoWheelTrack;
  const auto less = lines ? wheelLineT0Less : wheelTrackT0Less;
  std::size_t best = 0;
  for (std::size_t i = 1; i < list.size(); ++i)
    if (less(list[i], list[best])) best = i;
  return static_cast<std::int32_t>(best);
}

bool hasCrossedFrameCenter(const WheelLine& line, std::int32_t column, const RelPassInfo& rel) {
  if (rel.passLength <= 0) return true;
  if (line.distance <= 0) return false;
  const double reached = static_cast<double>(line.t0) +
                         std::trunc(static_cast<double>(line.deltaT) * column / static_cast<double>(line.distance));
  const double endRow = static_cast<double>(static_cast<std::int64_t>(rel.relFrameIn) + rel.passLength);
  return static_cast<double>(rel.relFirstKeptFrame) <= reached && reached < endRow;
}

std::int32_t dropCloseLines(WheelTrackInfoVector& list, std::int32_t column, double speedPxPerFrame, double minGapPx) {
  const double speed = std::fabs(speedPxPerFrame);
  if (!(speed > 0.0) || !std::isfinite(speed) || !(minGapPx > 0.0)) return 0;
  std::vector<double> rows;
  rows.reserve(list.size());
  for (const WheelTrackInfo& track : list) {
    if (!track.isLine || track.distance <= 0) return 0;
    rows.push_back(static_cast<double>(track.t0) + static_cast<double>(track.deltaT) * column / track.distance);
  }
  std::vector<std::size_t> strongestFirst(list.size());
  for (std::size_t i = 0; i < strongestFirst.size(); ++i) strongestFirst[i] = i;
  std::stable_sort(strongestFirst.begin(), strongestFirst.end(),
                   [&](std::size_t a, std::size_t b) { return list[a].score > list[b].score; });
  std::vector<bool> kept(list.size(), false);
  std::int32_t dropped = 0;
  for (const std::size_t i : strongestFirst) {
    bool close = false;
    for (std::size_t j = 0; j < list.size() && !close; ++j)
      close = kept[j] && std::fabs(rows[i] - rows[j]) * speed < minGapPx;
    kept[i] = !close;
    if (close) ++dropped;
  }
  if (dropped == 0) return 0;
  WheelTrackInfoVector remaining;
  for (std::size_t i = 0; i < list.size(); ++i)
    if (kept[i]) remaining.push_back(std::move(list[i]));
  list = std::move(remaining);
  return dropped;
}

bool checkForWheelLineSelfIntersections(const WheelTrackInfoVector& list, std::int32_t before, std::int32_t after,
                                        std::int32_t* first, std::int32_t* second, double* column) {
  double upper = static_cast<double>(static_cast<std::int64_t>(after) - before);
  for (const auto& track : list) upper = std::max(upper, static_cast<double>(track.distance));
  const double lower = -static_cast<double>(before);
  for (std::size_t i = 0; i < list.size(); ++i) {
    double slopeI = 0.0;
    if (!lineSlope(list[i].deltaT, list[i].distance, slopeI)) continue;
    for (std::size_t j = i + 1; j < list.size(); ++j) {
      double slopeJ = 0.0;
      if (!lineSlope(list[j].deltaT, list[j].distance, slopeJ) || slopeJ == slopeI) continue;
      const double x = (static_cast<double>(list[i].t0) - list[j].t0) / (slopeJ - slopeI);
      if (lower <= x && x < upper) {
        if (first != nullptr) *first = static_cast<std::int32_t>(i);
        if (second != nullptr) *second = static_cast<std::int32_t>(j);
        if (column != nullptr) *column = x;
        return true;
      }
    }
  }
  return false;
}

std::int32_t getTrackIntersectionDelta(const WheelTrackInfo& track, std::int32_t column) {
  if (track.points.empty()) return 0;
  const std::int64_t d0 = static_cast<std::int64_t>(track.points.front().x) - column;
  const std::int64_t d1 = static_cast<std::int64_t>(track.points.back().x) - column;
  if ((d0 < 0 && d1 > 0) || (d0 > 0 && d1 < 0))
    return static_cast<std::int32_t>(std::clamp<std::int64_t>(d1, INT32_MIN, INT32_MAX));
  return 0;
}

void countTrackDirections(std::int32_t& negative, std::int32_t& positive, const WheelTrackInfoVector& list,
                          std::int32_t column) {
  negative = 0;
  positive = 0;
  for (const auto& track : list) {
    const std::int32_t delta = getTrackIntersectionDelta(track, column);
    if (delta > 0) ++positive;
    if (delta < 0) ++negative;
  }
}

bool checkForLongTTracks(const WheelTrackInfoVector& list, std::int32_t rows) {
  return std::any_of(list.begin(), list.end(), [rows](const WheelTrackInfo& track) {
    return !track.points.empty() &&
           static_cast<std::int64_t>(track.points.back().t) - track.points.front().t > rows;
  });
}

std::vector<std::int32_t> findFirstFramesWhereWheelTrackIsX(const WheelTrackInfoVector& list, std::int32_t column,
                                                            std::int32_t offset) {
  std::vector<std::int32_t> frames;
  frames.reserve(list.size());
  const auto withOffset = [offset](double row) {
    return saturateToInt32(static_cast<double>(saturateToInt32(std::trunc(row))) + offset);
  };
  if (isUniform(list)) {
    for (const auto& track : list) {
      if (track.distance <= 0) continue;
      // The line's own slope, sign included, as hasCrossedFrameCenter takes it: a backward line
      // (deltaT < 0) reaches the column before its t0, and a slope taken as a magnitude would
      // put every backward crossing later by twice that lead. Rounded to the nearest row, so
      // floor rather than truncation when the crossing lies before the first row. deltaT 0 is
      // the flat line's row.
      const double lead = static_cast<double>(track.deltaT) * column / static_cast<double>(track.distance);
      frames.push_back(withOffset(std::floor(track.t0 + lead + 0.5)));
    }
    return frames;
  }
  for (const auto& track : list) {
    for (std::size_t k = 1; k < track.points.size(); ++k) {
      const WheelTrackPoint& p = track.points[k - 1];
      const WheelTrackPoint& q = track.points[k];
      if ((static_cast<std::int64_t>(p.x) - column) * (static_cast<std::int64_t>(q.x) - column) <= 0)
        frames.push_back(withOffset((static_cast<double>(p.t) + q.t + 1) * 0.5));
    }
  }
  return frames;
}

WheelTrackInfoVector filterTracksWithTwoThresholds(const std::vector<std::vector<WheelTrackPoint>>& pointLists,
                                                   double ratio) {
  WheelTrackInfoVector kept;
  if (pointLists.empty()) return kept;
  std::vector<double> means;
  means.reserve(pointLists.size());
  double largest = -std::numeric_limits<double>::infinity();
  for (const auto& points : pointLists) {
    double sum = 0.0;
    for (const auto& point : points) sum += point.score;
    // A list without points has no mean (0 / 0): it never wins and is never kept.
    const double mean = sum / static_cast<double>(points.size());
    means.push_back(mean);
    if (mean > largest) largest = mean;
  }
  const double threshold = ratio * largest;
  for (std::size_t i = 0; i < pointLists.size(); ++i) {
    if (!(means[i] >= threshold)) continue;
    WheelTrackInfo track;
    track.points = pointLists[i];
    kept.push_back(std::move(track));
  }
  return kept;
}

int reserveIntegrationMemory(std::int32_t frameWidth, const ImagePreparationParams& params) {
  if (frameWidth < 1) return BAD_ARGS;
  // The bounds PassInfo::determineXTBounds gives a pass of kReservedPassFrames frames: the frame
  // with its margins across, the pass with half that width before and after it down.
  const std::int64_t width = std::int64_t{frameWidth} + 2 * std::int64_t{std::max(params.frame_width_margin, 0)};
  const std::int64_t height = kReservedPassFrames + 2 * (width / 2) + 1;
  if (width + 2 > std::numeric_limits<std::int32_t>::max() / 8 || height + 2 > std::numeric_limits<std::int32_t>::max())
    return BAD_ARGS;
  if (const int status = reserveXtImages(static_cast<std::int32_t>(width), static_cast<std::int32_t>(height)))
    return status;
  // What the Hough search holds at once and writes whole, at the size of its largest request
  // (the labelling's framed image, one pixel wider on every side): five images of 4-byte elements
  // (labels, framed labels or the transposed work image, the transform's work image and the
  // lines of its quarters, kept for each slope direction) and three byte images (binary, framed,
  // the closing's temporary). The labeller's table and the copies of changed columns the search
  // forms its quarters' lines again from are left out: the table is touched only as far as there
  // are labels and the copies are a fraction of an image, so fresh ones map a few pages.
  const auto pixels = static_cast<std::size_t>(width + 2) * static_cast<std::size_t>(height + 2);
  constexpr std::size_t kBytesPerBlock[] = {4, 4, 4, 4, 4, 1, 1, 1};
  std::size_t sizes[std::size(kBytesPerBlock)];
  for (std::size_t i = 0; i < std::size(kBytesPerBlock); ++i) sizes[i] = pixels * kBytesPerBlock[i];
  // Reserved process-wide, not in this thread's pool: the thread that learns the geometry is not
  // always the one that integrates.
  return diz::ReserveDizScratch(sizes, std::size(sizes));
}

}  // namespace tro::wi
