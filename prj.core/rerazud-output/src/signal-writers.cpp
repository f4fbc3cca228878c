// The four signal writers: a change test on the remembered value, one record, and the remembered
// value moved on only when the record is on disk.
#include "rerazud-output/signal-writers.h"

#include <string>

#include "sendobject/json-line.h"

void ConvertibleToJsonTraits<CameraControllerState>::asJsonValueInplace(Json::Value& target,
                                                                         const CameraControllerState& state) {
  // Anything but an object is replaced, while an object keeps its other members. In
  // CameraControllerLogWriter::push the target is a fresh null member and becomes an object here.
  if (!target.isObject()) target = Json::Value(Json::objectValue);
  target["adj"] = state.adjustment;
  // The line form writes a non-finite double as null, as the log's readers expect.
  target["e"] = state.exposure;
  target["g"] = state.gain;
  target["g_b"] = state.gainBoost;
  target["i"] = state.iris;
  target["i_m"] = state.irisFlag;
}

namespace tro {
namespace {

constexpr const char* kLogger = "SignalLogWriter";

// Frame 120 with value 1 gives the line "120 1".
std::string frameLine(int frameNo, int value) {
  return std::to_string(frameNo) + ' ' + std::to_string(value) + '\n';
}

}  // namespace

SignalWriterBase::SignalWriterBase(const char* suffix) : appender_(kLogger), suffix_(suffix) {}

void SignalWriterBase::openPeriod(const PeriodName& period) { appender_.open(period.file(suffix_)); }

InductionLoopWriter::InductionLoopWriter() : SignalWriterBase("_induction.log") {}

void InductionLoopWriter::push(std::optional<bool> loop, int frameNo) {
  // An absent value is skipped without being remembered, so true, absent, true gives one record.
  // hasLast_ lets the first value through even when it equals the initial lastLoop_.
  if (!active() || !loop || (hasLast_ && *loop == lastLoop_)) return;
  if (!appender_.append(frameLine(frameNo, *loop ? 1 : 0))) return;
  lastLoop_ = *loop;
  hasLast_ = true;
}

HeightMeterSignalWriter::HeightMeterSignalWriter() : SignalWriterBase("_height-meter.log") {}

void HeightMeterSignalWriter::push(const std::optional<HeightMeterPoint>& point, int frameNo) {
  // The test is on the point's own frame number, not on its height: a new measurement of the same
  // height is written, and the same point offered again is not. The line carries the caller's
  // frame number, not the point's.
  if (!active() || !point || point->frameNo == lastPointFrame_) return;
  if (appender_.append(frameLine(frameNo, point->yTop))) lastPointFrame_ = point->frameNo;
}

ShieldControllerSignalWriter::ShieldControllerSignalWriter() : SignalWriterBase("_shield.ldj") {}

void ShieldControllerSignalWriter::push(std::optional<HeightMeterPoint> point, int frameNo) {
  // Same test as for the height meter; the record adds the over and under heights to yTop.
  if (!active() || !point || point->frameNo == lastPointFrame_) return;
  Json::Value record(Json::objectValue);
  record["frame"] = frameNo;
  record["yTop"] = point->yTop;
  record["yTopOver"] = point->yTopOver;
  record["yTopUnder"] = point->yTopUnder;
  if (appender_.append(sendobject::toJsonLine(record))) lastPointFrame_ = point->frameNo;
}

CameraControllerLogWriter::CameraControllerLogWriter() : SignalWriterBase("_cc_log.ldj") {}

CameraControllerState CameraControllerLogWriter::resetState() {
  CameraControllerState state;
  state.irisFlag = true;
  return state;
}

void CameraControllerLogWriter::push(std::optional<CameraControllerState> state, int frameNo) {
  // One difference is enough to write the whole state, so a reader can take each record by itself
  // without adding up changes.
  if (!active() || !state || *state == last_) return;
  Json::Value record(Json::objectValue);
  record["frame"] = frameNo;
  ConvertibleToJsonTraits<CameraControllerState>::asJsonValueInplace(record["state"], *state);
  // The state is this call's own copy and the record is already built, so it can be moved from.
  // After a failed append last_ stays, and the next frame that still differs tries again.
  if (appender_.append(sendobject::toJsonLine(record))) last_ = std::move(*state);
}

}  // namespace tro
