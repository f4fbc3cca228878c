/*
 * Opens and closes a pass from the mean brightness of a control zone in a foreground indicator
 * image. init reads the zone and two thresholds; pushForegroundIndicator maps the zone from source
 * coordinates to image pixels, averages it and compares the mean with the threshold that fits the
 * current state. A zone without area switches the detector off, and reset is carried out by the
 * next usable image.
 */
#include "pass-detector/fgi-pass-detector.h"

#include "mxlog/mxlog.h"
#include "nyrimgapi/dizimg.h"
#include "pass-detector/pass-detector-records.h"
#include "nyrimgprc/scale.h"
#include "stopwatch/dizstopwatch.h"

#include <cctype>
#include <charconv>
#include <cstdint>

namespace tro::passdetector {

namespace {

constexpr const char* kLogger = "FgiPassDetector";
// The assembly performs the reset, so its line carries the assembly's name.
constexpr const char* kAssemblyLogger = "PassDetectorAssembly";

DizStopwatch gsw_passdetector_FgiPassDetector("gsw_passdetector_FgiPassDetector", __FILE__, __LINE__,
                                              "tro::passdetector::FgiPassDetector");

bool isBlank(char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; }

}  // namespace

// Reads x, y, width and height, so "10 20 30 40" gives a zone at 10,20 of 30 by 40. Fewer or more
// numbers, separators such as commas, or a value outside int give nullopt, which init turns into
// an empty zone.
std::optional<ruvo::TRect<int>> parseControlZone(std::string_view text) {
  int values[4] = {};
  const char* p = text.data();
  const char* const end = text.data() + text.size();
  for (int& value : values) {
    const char* const start = p;
    while (p != end && isBlank(*p)) ++p;
    // Four separate numbers: each after white space, except the first.
    if (&value != values && p == start) return std::nullopt;
    // An explicit plus sign reads as the stream extraction of an integer reads it.
    if (p != end && *p == '+' && p + 1 != end && *(p + 1) != '-') ++p;
    const auto [next, error] = std::from_chars(p, end, value);
    if (error != std::errc()) return std::nullopt;
    p = next;
  }
  while (p != end && isBlank(*p)) ++p;
  if (p != end) return std::nullopt;
  return ruvo::TRect<int>{values[0], values[1], values[2], values[3]};
}

int FgiPassDetector::init(const tbf::PSubsystemServices& ss) {
  QEL_LOGGED_GUARDED_CALL_AS(kLogger, tbf::AbstractSubsystem::init(ss));
  const mxprops::PTree::ConstRef& config = services().getMyConfig();
  const std::optional<ruvo::TRect<int>> zone = parseControlZone(config.get("control-zone", ""));
  controlZone = zone.value_or(ruvo::TRect<int>{});
  enterThreshold = config.get<double>("enter-threshold", 0.5);
  exitThreshold = config.get<double>("exit-threshold", 0.3);
  if (controlZone.width <= 0 || controlZone.height <= 0)
    MXLOG(mxlog::DEBUG, kLogger, "FgiPassDetector is disabled, empty zone");
  initialized = true;
  return 0;
}

int FgiPassDetector::pushForegroundIndicator(const tbf::PFramePart& fgi) {
  DizStopwatchControl timing(gsw_passdetector_FgiPassDetector);
  if (controlZone.width <= 0 || controlZone.height <= 0) return kNoChange;
  if (!fgi) return kMissingInput;
  const DizImg* image = *fgi;
  if (image->data == nullptr || image->width <= 0 || image->height <= 0) return kMissingInput;
  // The zone is mapped through the source rectangle, so one without area leaves nothing to map.
  const ruvo::TRect<int>& source = fgi->getSourceRect();
  if (source.width <= 0 || source.height <= 0) return kMissingInput;
  // A pass open at reset is closed with kExit and this image is not measured; without one the
  // image is measured at once and may open a pass.
  if (resetPending) {
    resetPending = false;
    if (inPass) {
      inPass = false;
      return kExit;
    }
  }
  const double sx = static_cast<double>(image->width) / source.width;
  const double sy = static_cast<double>(image->height) / source.height;
  // With a 640 wide source and a 320 wide image sx is 0.5, so zone x 101 in a source starting at
  // 20 becomes 40.5 and is cut to 40.
  const ruvo::TRect<int> cz{static_cast<int>((controlZone.x - source.x) * sx),
                            static_cast<int>((controlZone.y - source.y) * sy),
                            static_cast<int>(controlZone.width * sx), static_cast<int>(controlZone.height * sy)};
  DizImg zonePart{};
  QEL_LOGGED_GUARDED_CALL_AS(kLogger, GetDizImageRegion(&zonePart, *fgi, cz.x, cz.y, cz.width, cz.height));
  uint8_t zone_avg = 0;
  DizImg zone_avg_wrap{};
  // The one-pixel target lies over zone_avg, so scaling the zone into it leaves the mean there.
  QEL_LOGGED_GUARDED_CALL_AS(kLogger, WrapScalarWithDizImage(&zone_avg_wrap, &zone_avg, TYP_UINT8));
  // A zone of no pixel has no mean: ScaleImage refuses an empty source for a non-empty target.
  QEL_LOGGED_GUARDED_CALL_AS(kLogger, ScaleImage(&zone_avg_wrap, &zonePart, QO_PIXEL));
  const double v = zone_avg / 255.0;
  const int frameNo = fgi->getFrameNo();
  // Two thresholds keep the state from flickering: with 0.5 and 0.3 a mean of 128 (0.502) opens
  // the pass, 77 (0.302) holds it and 76 (0.298) closes it.
  if (inPass) {
    if (v >= exitThreshold) return kNoChange;
    MXLOG(mxlog::DEBUG, kLogger, "(%d) Exit", frameNo);
    inPass = false;
    return kExit;
  }
  if (v < enterThreshold) return kNoChange;
  MXLOG(mxlog::DEBUG, kLogger, "(%d) Enter", frameNo);
  inPass = true;
  return kEnter;
}

void FgiPassDetector::reset() {
  MXLOG(mxlog::DEBUG, kAssemblyLogger, "reset");
  resetPending = true;
}

}  // namespace tro::passdetector
