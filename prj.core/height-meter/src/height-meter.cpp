/*
 * Turns a method name into a height meter: createHeightMeter matches four exact, case-sensitive
 * words and answers an empty pointer, with an error logged, for other text, so callers must check
 * the result. The IHeightMeter bodies are neutral answers for meters that need no early set-up and
 * keep no pass images.
 */
#include "height-meter/height-meter.h"

#include "height-meter/corr-height-meter.h"
#include "height-meter/height-meter-thresholded.h"
#include "height-meter/new-height-meter.h"
#include "height-meter/old-height-meter.h"
#include "mxlog/mxlog.h"

namespace tro::heightmeter {

int IHeightMeter::prepare(int /*width*/, int /*height*/) { return 0; }

tbf::PImage IHeightMeter::getTailDiffImg() const { return {}; }

tbf::PImage IHeightMeter::getEnterSignal() const { return {}; }

PHeightMeter createHeightMeter(const std::string& type) {
  if (type == "NEW") return std::make_shared<NewHeightMeter>();
  if (type == "OLD") return std::make_shared<OldHeightMeter>();
  if (type == "THRESHOLDED") return std::make_shared<ThresholdedHeightMeter>();
  if (type == "CORR") return std::make_shared<CorrHeightMeter>();
  MXLOG(mxlog::ERROR, "HeightMeter", "Unsupported type: %s", type.c_str());
  return {};
}

}  // namespace tro::heightmeter
