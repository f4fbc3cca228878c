// The composite track search: which searches run for each method, whose answer stands, and the
// record of the decision in the narrative and the data tree.
#include "wheel-integrator/composite-search.h"

#include <cstdio>
#include <string>
#include <utility>

#include "mxlog/mxlog.h"
#include "wheel-integrator/find-tracks-cc.h"
#include "wheel-integrator/find-tracks-corr.h"
#include "wheel-integrator/find-tracks-fht.h"

namespace tro::wi {

namespace {

// Turns up to three track searches into one wheel count, with speed, tracks and logic branch to
// match. The Hough search goes first, and its outcome, or a pass too long for it, raises the
// fallback flag that decides whether the automatic methods turn to the connected-component or
// correlation search. A later search overwrites or is weighed against the earlier answer, so the
// order of the stages matters. Searches are called through a TrackSearches table, so a caller can
// supply its own functions.
constexpr const char* kLogger = "WheelIntegrator";

// An empty holder becomes a null pixel pointer instead of being dereferenced, which leaves the
// search to answer for a missing image.
const DizImg* pixelsOf(const tbf::PImage& image) { return image ? static_cast<const DizImg*>(*image) : nullptr; }

// Six significant digits, trailing zeros dropped: the form operators know from the log.
std::string shortReal(double value) {
  // The longest %g text, such as -1.23457e-308, has 13 characters, so nothing is cut off.
  char text[64];
  std::snprintf(text, sizeof text, "%g", value);
  return text;
}

// The search takes the smoothed image before the raw one, the reverse of this parameter order. It
// writes speed and direction error straight into result, while the caller chooses where the axle
// distance goes.
int runFht(const tbf::PImage& raw, const tbf::PImage& smooth, WheelIntegratorResult& result, WheelTracks& tracks,
           const GeneralWiParams& general, const FhtWiParams& fht, const CorrWiParams& corr, const RelPassInfo& relPass,
           std::int32_t intersectionX, Json::Value& fhtNarrative, double* axleDistance, const TrackSearches& searches) {
  fhtNarrative = Json::Value();
  return searches.fht(pixelsOf(smooth), pixelsOf(raw), &result.speedPxPerFrame, &result.directionError, tracks,
                      general, fht, corr, relPass, intersectionX, fhtNarrative, axleDistance, nullptr);
}

// The shape follows tracks.uniform: one object per straight line, or one array of points per
// track. No tracks gives an empty array, not null.
Json::Value savedTracks(const WheelTracks& tracks) {
  Json::Value list(Json::arrayValue);
  for (const WheelTrackInfo& track : tracks.tracks) {
    if (tracks.uniform) {
      Json::Value line(Json::objectValue);
      line["t0"] = track.t0;
      line["deltaT"] = track.deltaT;
      line["distance"] = track.distance;
      line["score"] = track.score;
      list.append(std::move(line));
      continue;
    }
    Json::Value points(Json::arrayValue);
    for (const WheelTrackPoint& p : track.points) {
      Json::Value point(Json::objectValue);
      point["x"] = p.x;
      point["t"] = p.t;
      point["wheelNo"] = p.wheelNo;
      point["score"] = p.score;
      points.append(std::move(point));
    }
    list.append(std::move(points));
  }
  return list;
}

}  // namespace

const TrackSearches& TrackSearches::real() {
  static const TrackSearches searches{findTracksFht, findTracksCc, findTracksCorr};
  return searches;
}

// Starts from a count of 1 and raises it to 2 only when the Hough search answers exactly 2 and no
// lines cross. An answer of 3, or of 2 with crossing lines, leaves 1.
std::int32_t tryReHoughIntegrate(const tbf::PImage& raw, const tbf::PImage& smooth, WheelIntegratorResult& result,
                                 WheelTracks& tracks, const GeneralWiParams& general, const FhtWiParams& fht,
                                 const CorrWiParams& corr, const RelPassInfo& relPass, std::int32_t intersectionX,
                                 Json::Value& narrative, const TrackSearches& searches) {
  MXLOG(mxlog::DEBUG, kLogger, "Trying to re-hough wheel lines");
  Json::Value attempt(Json::objectValue);
  Json::Value fhtNarrative;
  double axleDistance = -1.0;  // the first estimate stands
  const int answer = runFht(raw, smooth, result, tracks, general, fht, corr, relPass, intersectionX, fhtNarrative,
                            &axleDistance, searches);
  attempt["result"] = answer;
  attempt["fht"] = fhtNarrative;
  const bool crossing = checkForWheelLineSelfIntersections(tracks.tracks, 0, 0);
  attempt["fht_line_self_intersection"] = crossing;
  std::int32_t count = 1;
  if (!crossing && answer == 2) {
    MXLOG(mxlog::DEBUG, kLogger, "Re-hough successful");
    count = 2;
    result.lineSelfIntersection = false;
    result.logicBranch = WI_BRANCH_RFH;
    attempt["success"] = true;
  }
  // Stored for failed attempts too; the success key is present only in an accepted one.
  narrative["re_fht"] = attempt;
  return count;
}

std::int32_t integrateWheelsComposite(const tbf::PImage& raw, const tbf::PImage& smooth, WheelIntegratorResult& result,
                                      WheelTracks& tracks, const mxprops::PTree::Ref& data,
                                      const GeneralWiParams& general, const CompositeWiParams& composite,
                                      const FhtWiParams& fht, const CcWiParams& cc, const CorrWiParams& corr,
                                      const RelPassInfo& relPass, std::int32_t intersectionX, Json::Value& narrative,
                                      const TrackSearches& searches) {
  narrative = Json::Value(Json::objectValue);
  // Tracks of an earlier pass must never reach this pass's narrative or classification, also
  // when a search ends before it writes any.
  tracks = WheelTracks();
  const std::int32_t method = composite.method;
  std::int32_t count = 0;
  // fhtInappropriate and fallback are raised together throughout: the first is reported in the
  // narrative, the second steers the later searches.
  bool triedFht = false, foundTracks = false, fhtInappropriate = false, fallback = false;

  // A pass exactly as long as the limit still counts as short enough.
  const bool tooLong = composite.max_hough_pass_length < relPass.passLength;
  if (tooLong) {
    MXLOG(mxlog::DEBUG, kLogger, "too long pass");
    narrative["too_long_pass"] = true;
    fhtInappropriate = fallback = true;
  }
  // The feedback method runs the Hough search whatever the length; the two automatic methods skip
  // it on a too long pass.
  const bool runHough = method == WI_METHOD_FHT_FEEDBACK ||
                        (!tooLong && (method == WI_METHOD_AUTO || method == WI_METHOD_AUTO_NEW));
  if (runHough) {
    result.logicBranch = WI_BRANCH_FHT;
    Json::Value fhtNarrative;
    const int answer = runFht(raw, smooth, result, tracks, general, fht, corr, relPass, intersectionX, fhtNarrative,
                              &result.axleDistancePx, searches);
    narrative["fht"] = fhtNarrative;
    narrative["fht_result"] = answer;
    // This answer is a status, not a number of wheels, so it must not reach the count comparisons
    // below.
    if (answer == INAPPROPRIATE_METHOD) {
      count = 0;
      fhtInappropriate = fallback = true;
    } else {
      count = answer;
      if (answer > 0) foundTracks = true;
    }
    const bool crossing = checkForWheelLineSelfIntersections(tracks.tracks, 0, 0);
    result.lineSelfIntersection = crossing;
    narrative["fht_line_self_intersection"] = crossing;
    triedFht = true;
    // Reaching the limit is already too many: with max_wheels 8, a count of 8 falls back. The
    // count itself is kept here until a later search replaces it.
    if (count >= general.max_wheels) {
      MXLOG(mxlog::DEBUG, kLogger, "too many wheels");
      narrative["too_many_wheels"] = true;
      fhtInappropriate = fallback = true;
    } else if (crossing) {
      MXLOG(mxlog::DEBUG, kLogger, "wheel line self-intersection detected");
      fhtInappropriate = fallback = true;
    }
  }
  narrative["fht_inappropriate"] = fhtInappropriate;

  const bool runCc = method == WI_METHOD_CONNCOMP || (method == WI_METHOD_AUTO && fallback);
  if (runCc) {
    result.logicBranch = WI_BRANCH_CC;
    const std::int32_t previous = count;
    // The search writes speed, tracks and foundTracks in place, so an earlier Hough answer is
    // replaced, not merged.
    count = searches.cc(pixelsOf(smooth), result.speedPxPerFrame, tracks, foundTracks, general, cc, intersectionX);
    narrative["cc_result"] = count;
    narrative["cc_direction"] = result.speedPxPerFrame;
    narrative["cc_found_tracks"] = false;
    if (method == WI_METHOD_AUTO) MXLOG(mxlog::DEBUG, kLogger, "wheel count changed from %d to %d", previous, count);
  }

  // Under WI_METHOD_AUTO this condition implies that the connected-component search has just run,
  // so its narrative entries exist for the mismatch text below.
  const bool runCorr = method == WI_METHOD_CORR || method == WI_METHOD_AUTO_NEW ||
                       (method == WI_METHOD_AUTO && fallback && composite.run_corr_in_parallel);
  if (runCorr) {
    double direction = 0.0;  // undecided until the search writes it
    // Kept apart from tracks, so that the standing answer survives unless the correlation result
    // is adopted.
    WheelTracks corrTracks;
    bool inappropriate = false, tooLarge = false;
    const std::int32_t c = searches.corr(pixelsOf(raw), &direction, corrTracks, inappropriate, tooLarge, general, corr,
                                         nullptr, nullptr);
    narrative["corr_result"] = c;
    narrative["corr_direction"] = direction;
    narrative["corr_inappropriate"] = inappropriate;
    narrative["corr_too_large"] = tooLarge;
    if (method == WI_METHOD_AUTO) {
      // Compares signed counts: 2 wheels at speed 1 against 2 at -1 gives 2 and -2, a mismatch,
      // while two zero counts agree whatever their directions. A mismatch is only recorded; the
      // connected-component answer stands.
      if (count * result.speedPxPerFrame != c * direction) {
        const std::string text = "Cc and corr results mismatch: cc result = " + std::to_string(narrative["cc_result"].asInt()) +
                                 ", speed = " + shortReal(narrative["cc_direction"].asDouble()) +
                                 ", corr result = " + std::to_string(c) + ", speed = " + shortReal(direction);
        MXLOG(mxlog::WARNING, kLogger, "%s", text.c_str());
        narrative["cc_corr_results_mismatch"] = true;
      }
    } else if (method == WI_METHOD_CORR || count <= 0 || fallback) {
      // Reached for the pure correlation method, and for WI_METHOD_AUTO_NEW when the Hough search
      // was skipped, found no wheels or fell back.
      result.logicBranch = WI_BRANCH_CRR;
      foundTracks = c > 0 && !inappropriate;
      result.speedPxPerFrame = direction;
      tracks = corrTracks;
      // Too large must be tested first: findTracksCorr then also reports direction 0, which would
      // otherwise turn the configured count into 0. In the other cases an undecided direction
      // voids the count, so 3 wheels with direction 0 become 0.
      count = tooLarge ? composite.rejected_long_pass_wheels : direction == 0.0 ? 0 : c;
    } else if (composite.use_corr_tracks && c == count && !inappropriate) {
      // Only the tracks are exchanged here; count, speed and logic branch remain those of the
      // Hough search.
      tracks = corrTracks;
    }
  }

  // With WI_METHOD_AUTO the Hough search is untried only when the pass was too long for it, so the
  // second limit opens a window above the first. With limits 100 and 200, a pass of 150 on which
  // one wheel was found is retried; one of 200 is not.
  if (!triedFht && count == 1 && method == WI_METHOD_AUTO) {
    if (composite.max_re_hough_pass_length > relPass.passLength) {
      count = tryReHoughIntegrate(raw, smooth, result, tracks, general, fht, corr, relPass, intersectionX, narrative,
                                  searches);
      triedFht = true;
    }
  } else if (count == 0) {
    if (foundTracks) {
      MXLOG(mxlog::DEBUG, kLogger, "Zero wheels, but tracks were found, so won't attempt recovery");
    } else if (method == WI_METHOD_AUTO) {
      // Marks the outcome as undecided; the count stays 0 and no further search runs.
      result.logicBranch = WI_BRANCH_UNK;
      MXLOG(mxlog::WARNING, kLogger, "Falled into the unsupported WheelFill branch; will do nothing");
    }
  }

  MXLOG(mxlog::TRACE, kLogger, "WheelIntegrator result: wheels: %d, yWheelsPx: %d, speedPxPerFrame: %.2f, foundTracks: %d",
        count, result.yWheelsPx, result.speedPxPerFrame, foundTracks ? 1 : 0);
  // Written after any retry, so both records hold the final values. The data tree gets the branch
  // value itself, the narrative its short code.
  data.set("wheel-count", count);
  data.set("logic-branch", result.logicBranch);
  data.set("tried-fht", triedFht);
  data.set("last-pass-has-tracks", foundTracks);
  narrative["wheel_count"] = count;
  narrative["logic_branch"] = logicBranchShortCode(result.logicBranch);
  narrative["tried_fht"] = triedFht;
  narrative["has_tracks"] = foundTracks;
  if (composite.save_tracks) narrative[tracks.uniform ? "uniform_tracks" : "nonuniform_tracks"] = savedTracks(tracks);
  MXLOG(mxlog::TRACE, kLogger, "wheels = %d, direction = %f", count, result.speedPxPerFrame);
  return count;
}

}  // namespace tro::wi
