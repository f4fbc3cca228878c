// The connected-component track search: close the x-t image along t, keep the frames whose maximum
// exceeds a share of the image maximum, extract the row maxima of the kept frames, link each to the
// nearest point of the previous kept frame, keep the tracks that travel far enough and strong
// enough, and count their crossings of the given column.
#include "wheel-integrator/find-tracks-cc.h"

#include <algorithm>
#include <cstdlib>

#include "mxlog/mxlog.h"
#include "nyrimgapi/dizimg-scratch.h"
#include "nyrimgprc/morphology.h"
#include "ruvoimgprc/image-arithmetics.h"
#include "stopwatch/dizstopwatch.h"

namespace tro::wi {

namespace {

DizStopwatch gsw_WheelIntegratorCC("gsw_WheelIntegratorCC", __FILE__, __LINE__, "findTracksCc");

// Negative or NaN thresholds would let the zeroed windows stay above them: a row would never end.
double usableThreshold(double threshold) { return threshold >= 0.0 ? threshold : 0.0; }

// Row by row over the compressed rows: each maximum continues the nearest point of the previous
// row closer than mingap (the first of equal distances), or opens the next track number. Answers
// the points of every row; travel receives the summed x displacement of every track number.
std::vector<std::vector<WheelTrackPoint>> linkMaxima(const std::vector<RowMaxima>& maxima, std::int32_t mingap,
                                                     std::vector<std::int64_t>& travel) {
  std::vector<std::vector<WheelTrackPoint>> rows(maxima.size());
  for (std::size_t i = 0; i < maxima.size(); ++i) {
    const std::vector<WheelTrackPoint>* previous = i > 0 ? &rows[i - 1] : nullptr;
    for (const auto& [column, sum] : maxima[i]) {
      WheelTrackPoint point{column, static_cast<std::int32_t>(i), 0, static_cast<double>(sum)};
      const WheelTrackPoint* winner = nullptr;
      std::int64_t winnerDistance = 0;
      if (previous != nullptr) {
        for (const WheelTrackPoint& candidate : *previous) {
          const std::int64_t distance = std::llabs(static_cast<std::int64_t>(column) - candidate.x);
          if (distance < mingap && (winner == nullptr || distance < winnerDistance)) {
            winner = &candidate;
            winnerDistance = distance;
          }
        }
      }
      if (winner != nullptr) {
        point.wheelNo = winner->wheelNo;
        travel[static_cast<std::size_t>(winner->wheelNo)] += static_cast<std::int64_t>(column) - winner->x;
      } else {
        point.wheelNo = static_cast<std::int32_t>(travel.size());
        travel.push_back(0);
      }
      rows[i].push_back(point);
    }
  }
  return rows;
}

// The points of the tracks that travelled at least mintrack columns, renumbered 0, 1, ... in the
// order of their old numbers, with their rows mapped back to the full image.
std::vector<std::vector<WheelTrackPoint>> keepTravelledTracks(const std::vector<std::vector<WheelTrackPoint>>& rows,
                                                              const std::vector<std::int64_t>& travel,
                                                              std::int32_t mintrack, const ReverseYMap& reverseYMap) {
  std::vector<std::int32_t> newNumber(travel.size(), -1);
  std::int32_t kept = 0;
  for (std::size_t n = 0; n < travel.size(); ++n)
    if (std::llabs(travel[n]) >= mintrack) newNumber[n] = kept++;
  std::vector<std::vector<WheelTrackPoint>> tracks(static_cast<std::size_t>(kept));
  for (std::size_t i = 0; i < rows.size(); ++i) {
    for (const WheelTrackPoint& point : rows[i]) {
      const std::int32_t number = newNumber[static_cast<std::size_t>(point.wheelNo)];
      if (number < 0) continue;
      tracks[static_cast<std::size_t>(number)].push_back({point.x, reverseYMap[i], number, point.score});
    }
  }
  return tracks;
}

}  // namespace

int findMaxima(DizImg* image, double threshold, std::int32_t wing, std::vector<RowMaxima>& maxima) {
  if (AssureDizImageIsValid(image) != 0 || wing < 1) return BAD_ARGS;
  if (AssureDizImageFits(image, TYP_REAL32, 1) != 0) return NOT_IMPLEMENTED;
  maxima.resize(static_cast<std::size_t>(image->height));
  if (image->width == 0) return NO_ERRORS;
  const auto rowThreshold = static_cast<float>(usableThreshold(threshold));
  for (int r = 0; r < image->height; ++r) {
    auto* row = reinterpret_cast<float*>(GetDizImageLine(image, r, BO_IGNORE));
    blackoutMaxima(row, image->width, rowThreshold, wing, maxima[static_cast<std::size_t>(r)]);
  }
  return NO_ERRORS;
}

// The parameter is xtImg_ and the closed image xtImg, so that the guarded calls log their texts
// under the names the search's log readers know.
int findTracksCc(const DizImg* xtImg_, double& direction, WheelTracks& tracks, bool& foundTracks,
                 const GeneralWiParams& /*general*/, const CcWiParams& params, std::int32_t intersectionX) {
  DizStopwatchControl timing(gsw_WheelIntegratorCC);
  if (AssureDizImageIsValid(xtImg_) != 0) return BAD_ARGS;
  if (AssureDizImageFits(xtImg_, TYP_REAL32, 1) != 0) return NOT_IMPLEMENTED;
  if (params.mingap < 1) return BAD_ARGS;
  foundTracks = false;

  // Both whole-image temporaries come from the thread's scratch memory: a slow pass makes them
  // tens of megabytes, which fresh allocations would fault in again on every pass.
  diz::ScratchImage closed(diz::ScratchCloneOf(xtImg_));
  DizImg* const xtImg = closed.get();
  QEL_LOGGED_GUARDED_CALL_AS(kCcLogger, closed.status());
  QEL_LOGGED_GUARDED_CALL_AS(kCcLogger, CloseImage(xtImg, xtImg_, 0, params.close_wt, BO_REPEAT));

  float xtImgMaxVal = 0.0f;
  QEL_LOGGED_GUARDED_CALL_AS(kCcLogger, ruvo::DizImg_FindMax(xtImg, nullptr, nullptr, &xtImgMaxVal));
  const double absThreshold = usableThreshold(static_cast<double>(xtImgMaxVal) * params.t0);

  RowMask rowMask;
  QEL_LOGGED_GUARDED_CALL_AS(kCcLogger, tro::wi::constructRowMask(xtImg, absThreshold, rowMask));
  const auto keptRows = static_cast<int>(std::count(rowMask.begin(), rowMask.end(), true));
  diz::ScratchImage compressed([&](DizImg* header) {
    return CloneResizedDizImagePrototype(header, xtImg, xtImg->width, std::max(keptRows, 1), AO_EMPTY);
  });
  DizImg* const filteredImg = compressed.get();
  QEL_LOGGED_GUARDED_CALL_AS(kCcLogger, compressed.status());
  ReverseYMap reverseYMap;
  QEL_LOGGED_GUARDED_CALL_AS(kCcLogger, tro::wi::copyMaskedRows(filteredImg, reverseYMap, xtImg, rowMask));
  std::vector<RowMaxima> maxIndices;
  QEL_LOGGED_GUARDED_CALL_AS(kCcLogger, findMaxima(filteredImg, absThreshold, params.mingap, maxIndices));

  std::vector<std::int64_t> travel;
  const auto rows = linkMaxima(maxIndices, params.mingap, travel);
  const auto kept = keepTravelledTracks(rows, travel, params.mintrack, reverseYMap);
  WheelTrackInfoVector records = filterTracksWithTwoThresholds(kept, params.rel_thres);

  std::int32_t negative = 0;
  std::int32_t positive = 0;
  countTrackDirections(negative, positive, records, intersectionX);
  if (negative + positive > 0) {
    MXLOG(mxlog::DEBUG, kCcLogger, "setting foundTracks=true because there were x-intersections");
    foundTracks = true;
  } else if (checkForLongTTracks(records, params.track_found_dt)) {
    MXLOG(mxlog::DEBUG, kCcLogger, "setting foundTracks=true because of track dt > conn_track_found_dt=%d",
          params.track_found_dt);
    foundTracks = true;
  }
  const std::int32_t d = positive - negative;
  direction = d < 0 ? -1.0 : 1.0;
  std::int32_t count = d < 0 ? -d : d;

  if (params.recover_direction && count == 1 && records.size() > 1) {
    sortWheelTracks(records, false);
    const std::int64_t first = getTrackIntersectionDelta(records.front(), intersectionX);
    const std::int64_t last = getTrackIntersectionDelta(records.back(), intersectionX);
    if (first * last < 0) {
      MXLOG(mxlog::DEBUG, kCcLogger, "conn_recover_direction: first and last track directions differ, setting trackCount = 0");
      count = 0;
    }
  }
  tracks = WheelTracks(records);
  MXLOG(mxlog::TRACE, kCcLogger, "result = %d, direction = %f", count, direction);
  return count;
}

}  // namespace tro::wi
