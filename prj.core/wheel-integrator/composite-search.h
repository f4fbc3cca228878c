// The track-search step of the wheel integrator: runs the Hough, connected-component and
// correlation track searches on the x-t images of a pass as the configured method asks, decides
// whose answer stands, publishes the count, the logic branch and the flags into the data tree and
// writes the narrative of the decision.
#pragma once

#include <cstdint>
#include <functional>

#include <json/value.h>

#include "property-tree/mxprops.h"
#include "rerazud-services/wheel-integrator-records.h"
#include "subsystem-framework/image.h"
#include "wheel-integrator/wheel-tracks.h"
#include "wheel-integrator/wi-params.h"

namespace tro::wi {

// The three searches, with the signatures of findTracksFht, findTracksCc and findTracksCorr;
// real() holds those. Tests put scripted searches in their place.
struct TrackSearches {
  std::function<int(const DizImg*, const DizImg*, double*, bool*, WheelTracks&, const GeneralWiParams&,
                    const FhtWiParams&, const CorrWiParams&, const RelPassInfo&, int, Json::Value&, double*, DizImg*)>
      fht;
  std::function<int(const DizImg*, double&, WheelTracks&, bool&, const GeneralWiParams&, const CcWiParams&,
                    std::int32_t)>
      cc;
  std::function<int(const DizImg*, double*, WheelTracks&, bool&, bool&, const GeneralWiParams&, const CorrWiParams&,
                    DizImg*, DizImg*)>
      corr;

  static const TrackSearches& real();
};

// The wheel count of the pass, or the negative status of the search whose answer stands. Writes
// the result's speedPxPerFrame, logicBranch and lineSelfIntersection (and, through the Hough
// search, its axleDistancePx and directionError); tracks and narrative are overwritten.
std::int32_t integrateWheelsComposite(const tbf::PImage& raw, const tbf::PImage& smooth, WheelIntegratorResult& result,
                                      WheelTracks& tracks, const mxprops::PTree::Ref& data,
                                      const GeneralWiParams& general, const CompositeWiParams& composite,
                                      const FhtWiParams& fht, const CcWiParams& cc, const CorrWiParams& corr,
                                      const RelPassInfo& relPass, std::int32_t intersectionX, Json::Value& narrative,
                                      const TrackSearches& searches = TrackSearches::real());

// The second Hough attempt of the auto method after a count of 1: 2 when it finds two lines that
// do not cross (the logic branch then becomes RFH), else 1. Its record goes to narrative "re_fht".
std::int32_t tryReHoughIntegrate(const tbf::PImage& raw, const tbf::PImage& smooth, WheelIntegratorResult& result,
                                 WheelTracks& tracks, const GeneralWiParams& general, const FhtWiParams& fht,
                                 const CorrWiParams& corr, const RelPassInfo& relPass, std::int32_t intersectionX,
                                 Json::Value& narrative, const TrackSearches& searches = TrackSearches::real());

}  // namespace tro::wi
