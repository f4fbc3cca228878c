/*
 * Maps a configured type name to a new detector: "link" and "aligned" are matched exactly, and any
 * other text is logged as an error and gives a null pointer the caller must check.
 */
#include "mxlog/mxlog.h"
#include "pass-detector/aligned-hor-lines-sensor.h"
#include "pass-detector/hor-edges-detector.h"
#include "pass-detector/link-detector.h"

namespace tro::passdetector {

PHorEdgesDetector HorEdgesDetector::create(const std::string& type) {
  MXLOG(mxlog::TRACE, "HorEdgesDetector", "HorEdgesDetectorType: %s", type.c_str());
  if (type == "link") return std::make_shared<LinkDetector>();
  if (type == "aligned") return std::make_shared<AlignedHorLinesSensor>();
  MXLOG(mxlog::ERROR, "HorEdgesDetector", "Unknown type of HorEdgesDetector: %s", type.c_str());
  return nullptr;
}

}  // namespace tro::passdetector
