/*
 * Finds wheels in a horizontal band of each frame with up to three detectors and merges their hits
 * into one pack in full-frame coordinates. pushFrame cuts the band, scales it, runs the cascade
 * and edge detectors on it, maps their wheels back and lets the network detector work on the whole
 * frame. detectAhead can do the edge search for a later frame on a separate set of objects;
 * pushFrame then picks that result up instead of searching again. init must succeed first, and
 * prepare, if used, must come before the first frame, because the band is settled only once.
 */
#include "wheel-detectors/assembly/wheel-detectors.h"

#include <cmath>
#include <utility>

#include "mxlog/mxlog.h"
#include "rerazud-services/subsystem-status.h"
#include "stopwatch/dizstopwatch.h"

namespace tro {

namespace {

constexpr const char* kLogger = "WheelDetectors";

DizStopwatch gsw_FindWheelsDetectors("gsw_FindWheelsDetectors", __FILE__, __LINE__, "WheelDetectors");
DizStopwatch gsw_FindWheelsVJ("gsw_FindWheelsVJ", __FILE__, __LINE__, "VJ wheel detector");
// Timed from both pushFrame and detectAhead, so its figures cover edge searches made in either
// place.
DizStopwatch gsw_FindWheelsFromEdges("gsw_FindWheelsFromEdges", __FILE__, __LINE__, "Edge wheel detector");
DizStopwatch gsw_FindWheelsDiagonalEdgeVJ("gsw_FindWheelsDiagonalEdgeVJ", __FILE__, __LINE__,
                                          "Diagonal edge VJ wheel detector");
DizStopwatch gsw_FindWheelsNN("gsw_FindWheelsNN", __FILE__, __LINE__, "NN wheel detector");

}  // namespace

// Undoes the scaling, then the band offset, on copies of the wheels, so `in` stays as the detector
// left it. With scale 0.5 and a band at y 200, a wheel at x 50, y 30, size 20 becomes x 100, y
// 260, size 40. Fractions are cut off, not rounded, and scale must not be zero.
void appendWheelsInFrame(WheelVector& out, const WheelVector& in, double scale, const ruvo::TRect<int>& roi,
                         std::int32_t type) {
  for (Wheel w : in) {
    w.x = static_cast<std::int32_t>(w.x / scale + roi.x);
    w.y = static_cast<std::int32_t>(w.y / scale + roi.y);
    w.size = static_cast<std::int32_t>(w.size / scale);
    w.type = type;
    out.push_back(w);
  }
}

WheelDetectors::WheelDetectors() = default;

// Builds the second scaler, edge and wheel detector from the same configuration ids init uses for
// the first set, so both are configured alike. Stops at the first nonzero status.
int WheelDetectors::initEdgeFamily(EdgeFamily& family) const {
  family.scaler = std::make_shared<FrameScaler>();
  family.edges = std::make_shared<CannyEdgeDetector>();
  family.wheels = std::make_shared<EdgeWheelDetector>();
  if (const int status = family.scaler->init(services().getForSubId("wheels-frame-scaler", "wheels-frame-scaler")))
    return status;
  if (const int status = family.edges->init(services().getForSubId("edge-detector", "edge-detector"))) return status;
  return family.wheels->init(services().getForSubId("edge-wheel-detector", "edge-wheel-detector"));
}

WheelDetectors::~WheelDetectors() = default;

std::shared_ptr<VeskoWheelDetector> WheelDetectors::createVeskoWheelDetector() const {
  return std::make_shared<VeskoWheelDetector>();
}

std::shared_ptr<NNWheelDetector> WheelDetectors::createNNWheelDetector() const {
  return std::make_shared<NNWheelDetector>();
}

// The base init comes first because services() is used right after it. By default only the edge
// detector runs: the cascade needs both of its flags and the network its own. The scaler is
// created regardless, since pushFrame takes the scale factor from it.
int WheelDetectors::init(const tbf::PSubsystemServices& ss) {
  QEL_LOGGED_GUARDED_CALL_AS(kLogger, tbf::AbstractSubsystem::init(ss));
  const mxprops::PTree::ConstRef& c = services().getMyConfig();

  frameScaler = std::make_shared<FrameScaler>();
  QEL_LOGGED_GUARDED_CALL_AS(kLogger, frameScaler->init(services().getForSubId("wheels-frame-scaler", "wheels-frame-scaler")));

  if (c.get<bool>("vj-wheels-enabled", true) && c.get<bool>("vesko-wheels-enabled", false)) {
    MXLOG(mxlog::TRACE, kLogger, "Vesko wheels enabled");
    veskoWheelDetector = createVeskoWheelDetector();
    QEL_LOGGED_GUARDED_CALL_AS(
        kLogger, veskoWheelDetector->init(services().getForSubId("vesko-wheel-detector", "vesko-wheel-detector")));
  }

  if (c.get<bool>("edge-wheels-enabled", true)) {
    edgeDetector = std::make_shared<CannyEdgeDetector>();
    edgeWheelDetector = std::make_shared<EdgeWheelDetector>();
    QEL_LOGGED_GUARDED_CALL_AS(kLogger, edgeDetector->init(services().getForSubId("edge-detector", "edge-detector")));
    QEL_LOGGED_GUARDED_CALL_AS(
        kLogger, edgeWheelDetector->init(services().getForSubId("edge-wheel-detector", "edge-wheel-detector")));
    QEL_LOGGED_GUARDED_CALL_AS(kLogger, initEdgeFamily(edgeAhead));
  }

  if (c.get<bool>("nn-wheels-enabled", false)) {
    nnWheelDetector = createNNWheelDetector();
    QEL_LOGGED_GUARDED_CALL_AS(kLogger,
                               nnWheelDetector->init(services().getForSubId("nn-wheel-detector", "nn-wheel-detector")));
  }

  const mxprops::PTree::ConstRef& root = services().getRootConfig();
  const int width = root.get<int>("core.corrected-frame-width");
  const int top = root.get<int>("core.wheel-roi-y-top");
  const int bottom = root.get<int>("core.wheel-roi-y-bottom");
  // The configuration gives top and bottom edges, the rectangle a height: 200 and 700 become y
  // 200, height 500. A width or height of zero or less is filled in by initFrames from the first
  // frame.
  wheelRoi = ruvo::TRect<int>{0, top, width, bottom - top};
  minWheelBottomY = root.get<int>("core.min-wheel-bottom-y", 0);

  // The cascade detector works its levels on its own sessions; there is no OpenMP to nest.
  MXLOG(mxlog::TRACE, kLogger, "OMP threads: %d", veskoWheelDetector ? veskoWheelDetector->getSessionCount() : 1);
  // Set last, so after a failed init pushFrame, prepare and detectAhead keep answering BAD_STATE.
  initialized = true;
  return 0;
}

// Fills the open parts of the band from the frame size, once. Width is settled before x and y
// before height, as the later value is computed from the earlier: on a 1280 x 960 frame a band
// with y 300 and no width or height becomes 1280 x 660.
int WheelDetectors::initFrames(const DizImg* frame) {
  if (frame == nullptr) return BAD_ARGS;
  if (framesInitialised) return INTERNAL_ERROR;
  if (wheelRoi.width <= 0) wheelRoi.width = frame->width;
  if (wheelRoi.x < 0) wheelRoi.x = (frame->width - wheelRoi.width) / 2;
  if (wheelRoi.y < 0) wheelRoi.y = 0;
  if (wheelRoi.height <= 0) wheelRoi.height = frame->height - wheelRoi.y;
  framesInitialised = true;
  return 0;
}

// Checks the band against this very frame, as later frames may differ in size from the first. The
// sums are widened so that a huge configured value cannot overflow and pass as fitting. The frame
// must not be null.
bool WheelDetectors::bandOf(const DizImg* frame, DizImg& band) const {
  const bool fits = wheelRoi.x >= 0 && wheelRoi.y >= 0 && wheelRoi.width > 0 && wheelRoi.height > 0 &&
                    static_cast<long long>(wheelRoi.x) + wheelRoi.width <= frame->width &&
                    static_cast<long long>(wheelRoi.y) + wheelRoi.height <= frame->height;
  return fits && GetDizImageRegion(&band, frame, wheelRoi.x, wheelRoi.y, wheelRoi.width, wheelRoi.height) >= 0;
}

// Replaces lastPack only at the very end, so a frame that fails on the way leaves the previous
// pack in place.
int WheelDetectors::pushFrame(const DizImg* normalizedFrame, int frameNo) {
  DizStopwatchControl timing(gsw_FindWheelsDetectors);
  if (normalizedFrame == nullptr) return BAD_ARGS;
  // Without init there is no scaler to cut the band with.
  if (!initialized) return BAD_STATE;
  if (!framesInitialised)
    if (const int status = initFrames(normalizedFrame); status < 0) return status;

  DizImg wheelRoiFrame{};
  if (!bandOf(normalizedFrame, wheelRoiFrame)) {
    MXLOG(mxlog::FATAL, kLogger, "Wheel roi (x=%d y=%d w=%d h=%d) incompatible with frame (w=%d h=%d)", wheelRoi.x,
          wheelRoi.y, wheelRoi.width, wheelRoi.height, normalizedFrame->width, normalizedFrame->height);
    return kStatusBadConfig;
  }
  // A frame whose edge wheels were found ahead needs only what depends on the frames before it.
  const std::optional<WheelVector> edgeWheelsAhead = takeAhead(normalizedFrame, frameNo);
  // The scaled band is needed by the cascade and by an edge search made here; the network takes
  // the whole frame. When scaling is skipped, the factor read below is the one the scaler already
  // holds.
  if (!edgeWheelsAhead || veskoWheelDetector)
    QEL_LOGGED_GUARDED_CALL_AS(kLogger, frameScaler->pushFrame(&wheelRoiFrame));
  const double s = frameScaler->factor();
  const DizImg* scaled = frameScaler->result();

  // With an edge detector present, a cascade failure is held back until the edge search has also
  // run, then reported ahead of any edge failure.
  int ret11 = 0;
  if (veskoWheelDetector) {
    DizStopwatchControl vjTiming(gsw_FindWheelsVJ);
    // Moves the limit from frame to scaled-band coordinates, rounding positive values to the
    // nearest: limit 601, band y 200 and scale 0.5 give 200.5 + 0.5 = 201.
    veskoWheelDetector->minWheelBottomY = static_cast<std::int32_t>((minWheelBottomY - wheelRoi.y) * s + 0.5);
    veskoWheelDetector->maxWheelBottomY = 0;
    ret11 = veskoWheelDetector->pushFrame(scaled);
    if (!edgeDetector) QEL_LOGGED_GUARDED_CALL_AS(kLogger, ret11);
  }
  if (edgeDetector) {
    int ret2 = 0;
    if (!edgeWheelsAhead) {
      DizStopwatchControl edgeTiming(gsw_FindWheelsFromEdges);
      ret2 = edgeDetector->pushFrame(scaled);
      if (ret2 >= 0) ret2 = edgeWheelDetector->pushFrame(edgeDetector->edges());
    }
    QEL_LOGGED_GUARDED_CALL_AS(kLogger, ret11);
    QEL_LOGGED_GUARDED_CALL_AS(kLogger, ret2);
  }

  WheelVector veskoWheels;
  // Kept apart from the pack because the network takes these wheels as input. Types tell the
  // detectors apart: 6 cascade, 1 edges, 7 network.
  if (veskoWheelDetector) appendWheelsInFrame(veskoWheels, veskoWheelDetector->wheels, s, wheelRoi, 6);
  auto pack = std::make_shared<WheelPack>();
  if (edgeWheelDetector)
    appendWheelsInFrame(pack->wheels, edgeWheelsAhead ? *edgeWheelsAhead : edgeWheelDetector->getWheels(), s, wheelRoi,
                        1);

  // With the network on, cascade wheels reach the pack only through its answer. Its wheels are
  // added without scale or offset.
  if (nnWheelDetector) {
    DizStopwatchControl nnTiming(gsw_FindWheelsNN);
    QEL_LOGGED_GUARDED_CALL_AS(kLogger, nnWheelDetector->pushFrame(normalizedFrame, frameNo, veskoWheels));
    for (Wheel w : nnWheelDetector->wheels) {
      w.type = 7;
      pack->wheels.push_back(w);
    }
  } else {
    pack->wheels.insert(pack->wheels.end(), veskoWheels.begin(), veskoWheels.end());
  }
  pack->detectionInfo = WheelDetectionInfo{wheelRoi, minWheelBottomY};
  lastPack = std::move(pack);
  return 0;
}

// Sets the detectors up before the first frame. Each stage is initialised from the output of the
// one before it, so the order matters. A call after the band has been settled answers
// INTERNAL_ERROR.
int WheelDetectors::prepare(const DizImg* frame) {
  if (!initialized) return BAD_STATE;
  if (frame == nullptr || AssureDizImageIsValid(frame) < 0) return BAD_ARGS;
  if (framesInitialised) return INTERNAL_ERROR;
  const ruvo::TRect<int> configured = wheelRoi;
  QEL_LOGGED_GUARDED_CALL_AS(kLogger, initFrames(frame));
  DizImg band{};
  if (!bandOf(frame, band)) {
    // The first frame reports the misfit as it always did.
    wheelRoi = configured;
    // Clearing the flag along with the restored band lets pushFrame settle the band afresh.
    framesInitialised = false;
    return BAD_ARGS;
  }
  QEL_LOGGED_GUARDED_CALL_AS(kLogger, frameScaler->prepare(&band));
  if (edgeDetector) {
    QEL_LOGGED_GUARDED_CALL_AS(kLogger, edgeDetector->initFrames(frameScaler->result()));
    QEL_LOGGED_GUARDED_CALL_AS(kLogger, edgeWheelDetector->initFrames(edgeDetector->edges()));
    QEL_LOGGED_GUARDED_CALL_AS(kLogger, edgeAhead.scaler->prepare(&band));
    QEL_LOGGED_GUARDED_CALL_AS(kLogger, edgeAhead.edges->initFrames(edgeAhead.scaler->result()));
    QEL_LOGGED_GUARDED_CALL_AS(kLogger, edgeAhead.wheels->initFrames(edgeAhead.edges->edges()));
  }
  // The cascade searches the scaled band, the network the whole frame.
  if (veskoWheelDetector) QEL_LOGGED_GUARDED_CALL_AS(kLogger, veskoWheelDetector->prepare(frameScaler->result()));
  if (nnWheelDetector) QEL_LOGGED_GUARDED_CALL_AS(kLogger, nnWheelDetector->prepare(frame));
  return 0;
}

// Works on edgeAhead only, so the scaled band and edges of the main set are not overwritten. A
// failed search keeps nothing, and pushFrame then searches that frame itself. Without an edge
// detector there is nothing to do and the answer is 0.
int WheelDetectors::detectAhead(const tbf::PFramePart& frame) {
  if (!initialized) return BAD_STATE;
  if (!frame) return BAD_ARGS;
  if (!edgeDetector) return 0;
  const DizImg* image = *frame;
  for (const Ahead& kept : ahead)
    if (kept.frame == frame) return 0;
  if (!framesInitialised)
    if (const int status = initFrames(image); status < 0) return status;
  DizImg band{};
  if (!bandOf(image, band)) return kStatusBadConfig;
  DizStopwatchControl edgeTiming(gsw_FindWheelsFromEdges);
  if (const int status = edgeAhead.scaler->pushFrame(&band); status < 0) return status;
  if (const int status = edgeAhead.edges->pushFrame(edgeAhead.scaler->result()); status < 0) return status;
  if (const int status = edgeAhead.wheels->pushFrame(edgeAhead.edges->edges()); status < 0) return status;
  // The front entry is the oldest; a frame dropped here is simply searched again in pushFrame.
  if (ahead.size() >= kMaxAhead) ahead.erase(ahead.begin());
  ahead.push_back({frame, edgeAhead.wheels->getWheels()});
  return 0;
}

// Matches both image address and frame number, since a buffer can be reused for another frame. The
// entry is removed, so each result is handed out once.
std::optional<WheelVector> WheelDetectors::takeAhead(const DizImg* frame, int frameNo) {
  for (auto kept = ahead.begin(); kept != ahead.end(); ++kept) {
    if (static_cast<const DizImg*>(*kept->frame) != frame || kept->frame->getFrameNo() != frameNo) continue;
    // Moved out before the erase destroys the entry.
    std::optional<WheelVector> wheels(std::move(kept->edgeWheels));
    ahead.erase(kept);
    return wheels;
  }
  return std::nullopt;
}

// Makes a copy, numbered 0 whatever frame it came from; an image without pixels gives an empty
// part.
tbf::PFramePart WheelDetectors::viewOf(const DizImg* image) const {
  if (image == nullptr || image->data == nullptr) return {};
  return tbf::FramePart::createByCopy(image, 0, wheelRoi);
}

// Shows what the main edge detector last produced; a frame served by detectAhead does not update
// it.
tbf::PFramePart WheelDetectors::getEdgesFrame() const {
  return edgeDetector ? viewOf(edgeDetector->edges()) : tbf::PFramePart{};
}

tbf::PFramePart WheelDetectors::getScaledFrame() const {
  return frameScaler ? viewOf(frameScaler->result()) : tbf::PFramePart{};
}

}  // namespace tro
