// Construction of the pipeline's modules, dropped-frame accounting and recovery, and the wheel
// records they share with the vehicle frames.
#include "rovadezazada/rovadezazada.h"

#include <algorithm>
#include <chrono>
#include <stdexcept>
#include <string>

#include "rerazud-services/core-monitoring.h"
#include "rerazud-services/frame-buffer.h"
#include "rerazud-services/subsystem-status.h"
#include "rovadezazada/json-forms.h"
#include "rovadezazada/src/pipeline-internal.h"
#include "stopwatch/dizstopwatch.h"

// Builds the pipeline from creator functions and deals with frames that never reached the
// consumer. accountDroppedFrames compares each frame number with the previous one and, while an
// object is in the pass, stores the gap as an interval. recoverDroppedFrames later fetches one
// frame per chosen interval from the frame buffer and sends it through the normaliser, the wheel
// module and the wheel integrator. It works on the intervals stored so far and then empties the
// list, so gaps have to be accounted before it runs. Wheel records go into one JSON array with an
// upper limit on frames.
DizStopwatch gsw_Rovadezazada_wheels_json("gsw_Rovadezazada_wheels_json", __FILE__, __LINE__,
                                          "Rovadezazada_wheels_json");

namespace tro {

namespace {

// An empty creator and a creator that returns null end the same way, in std::invalid_argument
// naming the module, so the constructor can dereference the owners without a check.
template <class T>
std::shared_ptr<T> makeRequired(const std::function<std::shared_ptr<T>()>& create, const char* what) {
  std::shared_ptr<T> module = create ? create() : nullptr;
  if (!module) throw std::invalid_argument(std::string("Rovadezazada: no ") + what);
  return module;
}

std::int64_t realTimeClockNs() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// Steady time does not run backwards, so differences are true durations. Its zero point is
// arbitrary: never mix these values with those of realTimeClockNs.
std::int64_t monotonicClockNs() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

}  // namespace

// Each plain reference is bound to the object its owner holds, so in the class the owner must be
// declared before the reference: members are initialised in declaration order.
Rovadezazada::Rovadezazada(const RovadezazadaModules& creators)
    : auxControlDecoder(std::make_shared<AuxControlDecoder>()),
      frameDropSimulator(std::make_shared<NoFrameDropSimulator>()),
      shieldController(makeRequired(creators.createShieldController, "shield controller")),
      cameraController(makeRequired(creators.createCameraController, "camera controller")),
      wheelModuleOwner(makeRequired(creators.createWheelModule, "wheel module")),
      wheelModule(*wheelModuleOwner),
      wheelIntegratorOwner(makeRequired(creators.createWheelIntegrator, "wheel integrator")),
      wheelIntegrator(*wheelIntegratorOwner),
      classifierOwner(makeRequired(creators.createClassificationSubsystem, "classification subsystem")),
      classifier(*classifierOwner),
      slitRecorderOwner(makeRequired(creators.createSlitRecorder, "slit recorder")),
      slitRecorder(*slitRecorderOwner),
      passDetectorAssembly(makeRequired(creators.createPassDetectorAssembly, "pass detector assembly")),
      modules(creators),
      realTimeNs(realTimeClockNs),
      monotonicNs(monotonicClockNs),
      startTimeNs(realTimeClockNs()) {}

// The exit work still running uses the members declared after the worker too.
Rovadezazada::~Rovadezazada() { exitWorker.waitIdle(); }

void Rovadezazada::accountDroppedFrames() {
  const int gap = frameNo - lastFrameNo - 1;
  outsidePassDroppedFrames += gap;
  passDroppedFrames += gap;
  // Intervals are half-open: after frame 10, frame 14 stores (11, 14) for the lost frames 11 to
  // 13.
  if (passDetectorAssembly->hasObject() && lastFrameNo + 1 < frameNo) {
    if (droppedIntervals.size() < kMaxDroppedIntervals) {
      droppedIntervals.emplace_back(lastFrameNo + 1, frameNo);
    } else if (droppedIntervalsOverflow++ == 0) {
      // The post-increment lets only the first gap over the limit log; recoverDroppedFrames resets
      // the counter.
      MXLOG(mxlog::WARNING, kRovadezazadaLogger,
            "More than %zu dropped-frame gaps in this pass: further gaps are counted but not recovered",
            kMaxDroppedIntervals);
    }
  }
  // Must come before lastFrameNo is updated below, because the gap is computed from it again.
  maybeAlertOfDroppedFrames();
  // The first enter measures its outside-pass rate from here: before any frame there is no interval.
  if (lastFrameNo == 0) outsidePassStartNs = now();
  lastFrameNo = frameNo;
}

// A negative gap, from frame numbers that went back, is not counted as consumer lateness but is
// still passed to the monitoring service.
void Rovadezazada::maybeAlertOfDroppedFrames() {
  const int gap = frameNo - lastFrameNo - 1;
  if (gap == 0 || lastFrameNo == 0) return;
  // The source numbers every frame it received, so a gap is frames it had and replaced before
  // this consumer took them: the consumer was late. The previous frame's time on the road tells
  // whether the road itself held it up or the thread did not get the processor.
  if (gap > 0) {
    runDroppedFrames.consumerLate += gap;
    ++runDroppedFrames.gaps;
    MXLOG(mxlog::DEBUG, kRovadezazadaLogger, "Frames %d-%d dropped: consumer late (the previous frame took %.1f ms)",
          lastFrameNo + 1, frameNo - 1, static_cast<double>(lastRoadNs) / 1e6);
  }
  if (const PCoreMonitoringService monitoring = lookupCoreMonitoringService(services())) {
    monitoring->setDroppedFrames(frameNo, gap, passDetectorAssembly->hasObject(), lastFrameNo == lastExitFrameNo);
  }
}

// Takes the oldest intervals first. A negative maxCount means no limit and 0 chooses none: with
// five intervals and maxCount 3 the indices are 0, 1 and 2.
void Rovadezazada::chooseIntervalsToRecover(std::vector<int>& indices, const DroppedIntervals& intervals,
                                            int maxCount) {
  int n = static_cast<int>(intervals.size());
  if (maxCount >= 0) n = std::min(n, maxCount);
  for (int i = 0; i < n; ++i) indices.push_back(i);
}

int Rovadezazada::recoverDroppedFrames() {
  const PFrameBuffer frameBuffer = lookupFrameBuffer(services());
  if (!frameBuffer) return 0;
  std::vector<int> indices;
  chooseIntervalsToRecover(indices, droppedIntervals, maxDroppedFramesToRecover);
  int result = 0;
  int count = 0;
  bool normalizerUsed = false;
  for (const int index : indices) {
    const auto& [first, end] = droppedIntervals[static_cast<std::size_t>(index)];
    // One frame stands for the whole gap: (11, 14) gives 12, and a single lost frame (11, 12)
    // gives 11. As first is below end, the result never reaches end, which is a frame that did
    // arrive.
    const int middle = (first + end) / 2;
    const tbf::PFramePart frame = frameBuffer->findFrame(middle);
    // A frame the buffer does not return is skipped without an error, and the next interval is
    // tried.
    if (!frame) continue;
    // Set before the push, so that the current frame is put back even when this push fails.
    normalizerUsed = true;
    const int normalized = normalizer.pushFrame(frame, middle);
    if (normalized < 0) {
      result = normalized;
      break;
    }
    const int recovered = recoverFrame(normalizer.getBrightDistortCorrectedPFrame());
    ++count;
    if (recovered < 0) {
      result = recovered;
      break;
    }
  }
  if (count > 0) MXLOG(mxlog::DEBUG, kRovadezazadaLogger, "recovered %d dropped frames", count);
  // Also reached after a break: intervals not yet tried are given up rather than carried into the
  // next pass.
  droppedIntervals.clear();
  droppedIntervalsOverflow = 0;
  // The normaliser's output is read again after the recovery (classification, the visualizer): it
  // must show the exit frame, not the last recovered one.
  if (normalizerUsed && currentFrame) {
    const int restored = normalizer.pushFrame(currentFrame, frameNo);
    // The first error wins; a failed restore is reported only when the recovery itself went well.
    if (restored < 0 && result == 0) result = restored;
  }
  return result;
}

// Reads whatever the wheel module holds now, so call it after the push of the frame in question
// and before the next one. Without a pack, detectionInfo is null and wheels an empty array, so
// both keys are present either way.
Json::Value Rovadezazada::wheelRecord(int recordFrameNo, bool recovered) const {
  Json::Value record(Json::objectValue);
  record["frameNo"] = recordFrameNo;
  if (recovered) record["recovered"] = true;
  const PWheelPack pack = wheelModule.getWheels();
  record["detectionInfo"] = pack ? asJsonValue(pack->detectionInfo) : Json::Value();
  Json::Value wheels(Json::arrayValue);
  if (pack) {
    for (const Wheel& wheel : pack->wheels) wheels.append(asJsonValue(wheel));
  }
  record["wheels"] = std::move(wheels);
  return record;
}

// With a limit of 2, the third record is discarded with a warning and the fourth silently.
// Recovered and other records share both the limit and the one warning.
void Rovadezazada::appendWheelRecord(Json::Value record, bool recovered) {
  if (wheelsJsonFrameCount < maxFramesInWheelsFile) {
    wheelsJson.append(std::move(record));
    ++wheelsJsonFrameCount;
    return;
  }
  if (wheelsFileTruncationWarned) return;
  wheelsFileTruncationWarned = true;
  if (recovered) {
    MXLOG(mxlog::WARNING, kRovadezazadaLogger, "Number of frames in file reached maximum and will be truncated");
  } else {
    MXLOG(mxlog::WARNING, kRovadezazadaLogger,
          "Number of frames in wheels file reached maximum (%d) and will be truncated", maxFramesInWheelsFile);
  }
}

// The wheel module must take the frame first, since the record and the integrator both read its
// wheels. If that push fails, nothing is recorded or integrated.
int Rovadezazada::recoverFrame(const tbf::PFramePart& normalizedFrame) {
  if (!normalizedFrame) return kStatusBadArgument;
  ROVA_GUARDED_CALL(wheelModule.pushFrame(*normalizedFrame, normalizedFrame->getFrameNo(), tbf::PFramePart()));
  if (wheelsSerializationEnabled) {
    DizStopwatchControl timing(gsw_Rovadezazada_wheels_json);
    appendWheelRecord(wheelRecord(normalizedFrame->getFrameNo(), true), true);
  }
  ROVA_GUARDED_CALL(wheelIntegrator.pushWheels(wheelModule.getWheels(), normalizedFrame->getFrameNo()));
  return 0;
}

}  // namespace tro
