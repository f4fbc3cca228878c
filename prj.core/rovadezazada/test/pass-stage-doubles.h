// Scripted and recording doubles of the pipeline's modules and services, and PassStageHarness, a
// pipeline whose frame road the test plays: it sets the frame number, the current frame, the pass
// uuid and the control value as the road does, and reads the pipeline's state.
//
// Frames are small one-channel 8-bit images whose pixels all carry the frame number (mod 256), so
// a module that records the image it was given shows which frame it saw.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include <json/value.h>

#include "mxlog/mxlog.h"
#include "nyrimgapi/dizimg.h"
#include "property-tree/mxprops.h"
#include "rerazud-services/alerts.h"
#include "rerazud-services/core-monitoring.h"
#include "rerazud-services/frame-buffer.h"
#include "rerazud-services/output.h"
#include "rerazud-services/sendobject.h"
#include "rovadezazada/rovadezazada.h"
#include "subsystem-framework/object.h"
#include "subsystem-framework/subsystem-services.h"
#include "test-support/recording-output.h"
#include "test-support/recording-sender.h"
#include "test-support/settings-tree.h"
#include "videosources/video-source.h"

namespace pass_stage_test {

// Every record reaches the tests' log captures; none reaches the console.
inline const bool kQuietFullLogging = (mxlog::setConsoleLogEnabled(false), mxlog::setLogPriority(mxlog::TRACE), true);

// Half of this and of the height, 32 and 24, is the optical centre, both in the harness
// constructor and in the keys written by ConfigurePipeline. Change them together.
inline constexpr int kFrameWidth = 64;
inline constexpr int kFrameHeight = 48;

// A raw frame whose every pixel is frameNo mod 256.
inline tbf::PFramePart MakeFrame(int frameNo, int width = kFrameWidth, int height = kFrameHeight) {
  // Rows are packed without padding, so the stride equals the width. The header below points into
  // this local vector, which is gone after the return, so the frame has to be made with a copy of
  // the pixels.
  std::vector<std::uint8_t> pixels(static_cast<std::size_t>(width) * height, static_cast<std::uint8_t>(frameNo));
  DizImg header{width, height, width, 1, TYP_UINT8, 0, pixels.data(), nullptr};
  return tbf::FramePart::createByCopy(&header, frameNo, ruvo::TRect<int>{0, 0, width, height});
}

// The first pixel of an image, -1 for none: the frame number (mod 256) the image came from.
inline int FrameMark(const DizImg* image) {
  // Numbers from 256 on wrap: frame 300 gives 44. Tests that compare a mark directly with a frame
  // number therefore have to stay below 256.
  return image != nullptr && image->data != nullptr ? image->data[0] : -1;
}

// ---- modules -------------------------------------------------------------------------------

// The calls of the doubles below, in order, shared by all the doubles of one pipeline: "init <id>
// <configuration prefix> <data prefix>" for an initialisation, else the call's name and its frame number.
using CallTrace = std::vector<std::string>;

// Base of the doubles that write into the shared trace. Without a trace the notes are dropped,
// while each double's own counters and lists still work. Modules::traceAll hands the same list to
// the doubles, which is what makes the order between modules visible.
class Traced {
 public:
  // The pipeline's exit worker notes its calls too.
  void note(const std::string& call) const {
    // One static mutex serves all the doubles, because they append to the same list. A mutex in
    // each object would not keep two different doubles apart.
    static std::mutex traceMutex;
    const std::lock_guard<std::mutex> lock(traceMutex);
    if (trace) trace->push_back(call);
  }
  void note(const std::string& call, int frameNo) const { note(call + " " + std::to_string(frameNo)); }
  // Records the initialisation and answers initStatus.
  int noteInit(const tbf::PSubsystemServices& services) const {
    // Notes the call before answering, so an initialisation that is scripted to fail through
    // initStatus still appears in the trace.
    note("init " + services->getMyId() + " " + services->getMyConfig().getPrefix() + " " +
         services->getMyData().getPrefix());
    return initStatus;
  }
  std::shared_ptr<CallTrace> trace;
  int initStatus = 0;
};

// Decides where passes begin and end. Its `object` flag is state shared with the harness: step()
// reads it through hasObject() to tell a frame inside a pass from an empty one when the decision
// is 0.
class ScriptedPassDetector : public tro::passdetector::IPassDetectorAssembly, public Traced {
 public:
  int init(const tbf::PSubsystemServices& services) override { return noteInit(services); }
  void reset() override {
    note("passDetector.reset");
    object = false;
  }
  void setSetupMode(bool on) override { note(std::string("passDetector.setSetupMode ") + (on ? "on" : "off")); }
  void setShieldGood(bool) override { note("passDetector.setShieldGood"); }
  void setInductionLoop(bool value, int frameNo) override {
    note(std::string("passDetector.setInductionLoop ") + (value ? "1" : "0"), frameNo);
  }
  void setShieldVisible(bool, int frameNo) override { note("passDetector.setShieldVisible", frameNo); }
  void setBiPassDetectorSensors(const tro::BiPassDetectorSensors& sensors, int frameNo) override {
    note("passDetector.setBiPassDetectorSensors", frameNo);
    givenSensors.push_back(sensors);
  }
  // 1 opens the object, 2 closes it; frames without a script entry answer 0.
  int pushFrame(const DizImg*, int frameNo) override {
    note("passDetector.pushFrame", frameNo);
    // A scripted failure wins over a script entry for the same frame and leaves `object` as it
    // was, so the pass neither opens nor closes there.
    const auto failing = failAt.find(frameNo);
    if (failing != failAt.end()) return failing->second;
    const auto found = script.find(frameNo);
    const int answer = found == script.end() ? 0 : found->second;
    if (answer == 1) object = true;
    if (answer == 2) object = false;
    return answer;
  }
  int pushForegroundIndicator(const tbf::PFramePart&) override {
    note("passDetector.pushForegroundIndicator");
    return 0;
  }
  bool hasObject() const override { return object; }
  bool hasCorObjSensorObject() const override { return object; }
  bool hasHorEdgesDetectorObject() const override { return false; }
  const std::vector<ruvo::TRect<int>>& getCorrZones() const override { return corrZones; }
  ruvo::TRect<int> getLinkRoi() const override { return linkRoi; }
  tbf::PImage getLinkBgValue() const override { return linkImages[0]; }
  tbf::PImage getLinkCZFrame() const override { return linkImages[1]; }
  tbf::PImage getLinkCleanEdges() const override { return linkImages[2]; }
  tro::passdetector::PassDetectorInfo getPassInfo() const override { return passInfo; }
  tro::passdetector::ShieldActivations getShieldActivations() override { return activations; }
  void setDirAnalyzerPassBreak(bool interrupted, int frameNo) override { passBreaks.emplace_back(interrupted, frameNo); }
  void addPassSensorsTrigListener(tro::IPassSensorsTrigListerner*) override {}
  void removePassSensorsTrigListener(tro::IPassSensorsTrigListerner*) override {}

  std::map<int, int> script;
  std::map<int, int> failAt;  // frame number -> status of pushFrame
  std::vector<tro::BiPassDetectorSensors> givenSensors;
  bool object = false;
  std::vector<ruvo::TRect<int>> corrZones;
  ruvo::TRect<int> linkRoi{1, 2, 3, 4};
  tbf::PImage linkImages[3];
  // The exit summary takes its flags from here; for instance, the pass exit test expects hasShield
  // to be true.
  tro::passdetector::PassDetectorInfo passInfo{0, true, true, true};
  tro::passdetector::ShieldActivations activations;
  std::vector<std::pair<bool, int>> passBreaks;
};

// Keeps a real height signal that tests fill by hand or through putTops. reset() just leaves a
// note, so points put in earlier stay until the test or the pipeline removes them.
class RecordingShieldController : public tro::shieldcontroller::IShieldController, public Traced {
 public:
  int init(const tbf::PSubsystemServices& services) override { return noteInit(services); }
  int reset() override {
    note("shield.reset");
    return 0;
  }
  int pushFrame(const DizImg*, int frameNo, bool hasObject) override {
    note(std::string("shield.pushFrame ") + (hasObject ? "object" : "empty"), frameNo);
    // The top falls by one with each frame, so a value tells its frame: 30 at frame 70, 0 at frame
    // 100 and negative after that.
    if (putTops) signal.put(frameNo, 100 - frameNo);
    return 0;
  }
  bool isDefinitelyVisible() const override { return visible; }
  Json::Value getInfo() const override { return Json::Value(Json::objectValue); }
  tro::shieldcontroller::CellsGeometry getCellsGeometry() const override { return geometry; }
  ruvo::TRect<int> getShieldRect() const override { return rect; }
  // With the default rectangle this is 10 + 30 / 2 = 25. The division is between integers, so an
  // odd width rounds down.
  int getShieldCenterX() const override { return rect.x + rect.width / 2; }
  HeightMeterSignal& getHeightSignal() override { return signal; }

  bool visible = true;
  // Every frame puts the top 100 - its number into the signal, as the real controller tracks it.
  bool putTops = false;
  tro::shieldcontroller::CellsGeometry geometry;
  ruvo::TRect<int> rect{10, 20, 30, 40};
  HeightMeterSignal signal;
};

// Ignores the frames it gets apart from the trace: the profile holds what a test or the pipeline
// puts in, and reset() does not clear it.
class RecordingHeightMeter : public tro::heightmeter::IHeightMeter, public Traced {
 public:
  void reset() override { note("heightMeter.reset"); }
  HeightMeterSignal& getProfile() override { return profile; }
  int getControlZoneCenter() const override { return 0; }
  int getControlZoneWidth() const override { return 0; }
  int init(const tbf::PSubsystemServices& services) override { return noteInit(services); }
  int pushFrame(const DizImg*, int frameNo, bool, VPControl vpc) override {
    // The control value is written as its number, so a trace can show which frame of a pass was
    // given as enter, inner or exit frame.
    note("heightMeter.pushFrame vpc=" + std::to_string(static_cast<int>(vpc)), frameNo);
    return 0;
  }
  int prepare(int width, int height) override {
    note("heightMeter.prepare");
    // The size is recorded whatever prepareStatus is, so a test can still see what a refused
    // preparation was asked for.
    prepared.emplace_back(width, height);
    return prepareStatus;
  }
  tbf::PImage getTailDiffImg() const override { return tailDiff; }
  tbf::PImage getEnterSignal() const override { return enterSignal; }

  HeightMeterSignal profile;
  tbf::PImage tailDiff;
  tbf::PImage enterSignal;
  std::vector<std::pair<int, int>> prepared;  // the sizes prepare was given, in order
  int prepareStatus = 0;
};

class RecordingDirectionAnalyzer : public tro::diranalyzer::IDirectionAnalyzer, public Traced {
 public:
  int init(const tbf::PSubsystemServices& services) override { return noteInit(services); }
  void reset() override { note("dirAnalyzer.reset"); }
  int pushFrame(const DizImg* frame, tro::PWheelPack, VPControl control, bool significFrame) override {
    note("dirAnalyzer.pushFrame");
    // Stores the mark of the image rather than a pointer to it, so the record stays valid after
    // the frame is gone. A call without an image is recorded as -1.
    calls.push_back({FrameMark(frame), control, significFrame});
    return status;
  }
  bool passInterrupted() const override { return interrupted; }
  tro::diranalyzer::DirectionAnalyzerInfo getPassInfo() const override { return info; }

  struct Call {
    int frameMark;
    VPControl control;
    bool significFrame;
  };
  std::vector<Call> calls;
  int status = 0;
  bool interrupted = false;
  tro::diranalyzer::DirectionAnalyzerInfo info;
};

// The answer of the search and the list of detections are set separately, so a test that wants
// both has to script both. reset() counts the call but keeps `pushed`, `detections` and the
// answer.
class RecordingBikeDetector : public tro::IDelayedBikeDetector, public Traced {
 public:
  int init(const tbf::PSubsystemServices& services) override { return noteInit(services); }
  int push_frame(const tbf::PFramePart& frame) override {
    note("bikeDetector.push_frame");
    pushed.push_back(frame ? frame->getFrameNo() : -1);
    return 0;
  }
  // A negative answer stands for a failed search. detectCalls is also how a test shows that the
  // search was skipped, as with two wheels.
  int detect_bikes() override {
    ++detectCalls;
    return answer;
  }
  const std::vector<tro::BikeDetection>& getDetections() const override { return detections; }
  void reset() override {
    note("bikeDetector.reset");
    ++resets;
  }

  std::vector<int> pushed;
  int detectCalls = 0;
  int answer = 0;
  int resets = 0;
  std::vector<tro::BikeDetection> detections;
};

class RecordingWheelModule : public tro::IWheelModule, public Traced {
 public:
  int init(const tbf::PSubsystemServices& services) override { return noteInit(services); }
  void openPass() override {
    note("wheelModule.openPass");
    ++opened;
  }
  void closePass() override {
    note("wheelModule.closePass");
    ++closed;
  }
  int pushFrame(const DizImg* frame, int frameNo, const tbf::PFramePart& foreground) override {
    note("wheelModule.pushFrame", frameNo);
    // The push is recorded before the failure lookup, so a failing frame also counts as seen.
    // `current` then keeps the pack of the last good frame.
    pushes.push_back({frameNo, FrameMark(frame), foreground != nullptr});
    const auto failing = failAt.find(frameNo);
    if (failing != failAt.end()) return failing->second;
    // Without packFor each good frame gives a new empty pack, not a null one, so getWheels() has a
    // pack to answer even before the first push.
    current = packFor ? packFor(frameNo) : std::make_shared<const tro::WheelPack>();
    return 0;
  }
  int prepare(const DizImg* frame) override {
    note("wheelModule.prepare");
    preparedWidths.push_back(frame != nullptr ? frame->width : -1);
    return prepareStatus;
  }
  tro::PWheelPack getWheels() const override { return current; }
  const std::vector<ruvo::TRect<int>>& getZones() override { return zones; }
  void reset() override { note("wheelModule.reset"); }
  // A null frame is noted as -1 and still answers the scripted status; nothing is detected, and
  // `current` does not change.
  int detectAhead(const tbf::PFramePart& frame) override {
    note("wheelModule.detectAhead", frame ? frame->getFrameNo() : -1);
    detectedAhead.push_back(frame ? frame->getFrameNo() : -1);
    return detectAheadStatus;
  }
  void dropAhead() override { ++aheadDrops; }

  struct Push {
    int frameNo;
    int frameMark;
    bool hasForeground;
  };
  int opened = 0;
  int closed = 0;
  std::vector<int> preparedWidths;  // the frame widths prepare was given, in order
  int prepareStatus = 0;
  std::vector<Push> pushes;
  std::vector<int> detectedAhead;  // the frame numbers detectAhead was given, in order
  int detectAheadStatus = 0;
  int aheadDrops = 0;
  std::map<int, int> failAt;  // frame number -> status
  std::function<tro::PWheelPack(int frameNo)> packFor;
  tro::PWheelPack current = std::make_shared<const tro::WheelPack>();
  std::vector<ruvo::TRect<int>> zones;
};

// Answers a scripted result instead of joining wheels into tracks. The wheels it is given are just
// counted, and `result`, `tracks` and `crossings` stay as the test set them, also across resets.
class ScriptedWheelIntegrator : public tro::wi::IWheelIntegrator, public Traced {
 public:
  int init(const tbf::PSubsystemServices& services) override { return noteInit(services); }
  int setFrameGeometry(const DizImg* image) override {
    note("integrator.setFrameGeometry");
    geometryWidths.push_back(image != nullptr ? image->width : -1);
    return image != nullptr ? 0 : -1;
  }
  int pushWheels(const tro::PWheelPack& wheels, int frameNo) override {
    note("integrator.pushWheels", frameNo);
    // Stores the number of wheels, with -1 for a null pack, so a frame without a pack can be told
    // from one with an empty pack (0).
    pushed.emplace_back(frameNo, wheels ? static_cast<int>(wheels->wheels.size()) : -1);
    return pushStatus;
  }
  void setPassInterval(int frameIn, int frameOut) override { interval = {frameIn, frameOut}; }
  // The order is the point here: the hook runs first, then the caller's values are copied into
  // `prepared`, and only after that may `result` overwrite them. On a negative status the caller
  // keeps its own values.
  int getResult(tro::wi::WheelIntegratorResult& out) override {
    if (onGetResult) onGetResult();
    prepared = out;
    if (status >= 0) out = result;
    return status;
  }
  void reset() override {
    note("integrator.reset");
    ++resets;
    // Only the pushed list is emptied, so after an enter that resets the integrator it holds just
    // the wheels pushed since then. `interval` and the scripted data are kept.
    pushed.clear();
  }
  void resetPassData() override { note("integrator.resetPassData"); }
  // Answers by exact column. A column without an entry gives an empty list, which stands for no
  // crossing at all.
  std::vector<int> findFirstWheelFrameWithX(int x) const override {
    const auto found = crossings.find(x);
    return found == crossings.end() ? std::vector<int>{} : found->second;
  }
  const tro::wi::WheelTrackInfoVector& getWheelTracks() const override { return tracks; }
  const DizImg* getXTImage() const override { return xtImage; }

  // Runs first in getResult (on the exit worker when the road drives the pipeline): a slow exit.
  std::function<void()> onGetResult;
  std::vector<std::pair<int, int>> pushed;  // (frame number, wheel count)
  std::vector<int> geometryWidths;           // the frame widths setFrameGeometry was given, in order
  int pushStatus = 0;
  std::pair<int, int> interval{-1, -1};
  int status = 0;
  tro::wi::WheelIntegratorResult result;
  tro::wi::WheelIntegratorResult prepared;
  int resets = 0;
  std::map<int, std::vector<int>> crossings;  // column -> crossing frames
  tro::wi::WheelTrackInfoVector tracks;
  const DizImg* xtImage = nullptr;
};

// Stands in for the class table. classify() gives the fixed class 1 with no marginal class, while
// makeValidSample() records the class it was asked for, which is how tests see that a type
// override was fitted.
class RecordingClassTable : public tro::IVehicleClassifier {
 public:
  int loadFromXmlString(const std::string&) override { return 0; }
  std::string saveToXmlString() const override { return {}; }
  int classify(int& vehicleClass, int& marginalClass, bool&, bool&, int, double, double, int, int, int, int, int, int,
               double) const override {
    vehicleClass = 1;
    marginalClass = -1;
    return 0;
  }
  int makeValidSample(int& axles, double& height, double& faHeight, int vehicleClass) const override {
    calls.push_back(vehicleClass);
    // Runs after the call is recorded and before the outputs are written, so a test can act in the
    // middle of the pipeline's override handling, such as sending another control character.
    if (onCall) onCall();
    // On a negative status the three outputs keep the caller's values, so a failure can be told
    // from a fit with 3 axles.
    if (status >= 0) {
      axles = fitAxles;
      height = 2.5;
      faHeight = 1.5;
    }
    return status;
  }
  int getUnspecifiedClass() const override { return 9; }

  // Mutable because makeValidSample() is const in the interface but has to record its argument.
  mutable std::vector<int> calls;
  std::function<void()> onCall;
  int status = 0;
  int fitAxles = 3;
};

// Every argument of one pushExitEvent, in order.
struct ExitCall {
  // pushExitEvent fills this by position, and many neighbours are ints. Swapping two fields here
  // without the same change in its initialiser would still compile and mix up the recorded values.
  int frameMark, frameNo, relFrameNo, wiWheels, yShieldTopPx, yHmTopPx;
  bool tailgaterSuspected;
  int yTgFirstShieldTopPx, yTgFirstHmTopPx, yTgSecondShieldTopPx, yTgSecondHmTopPx, yWheelsPx, yShieldFirstAxleTop,
      yHmFirstAxleTop, faHeightFrameNo, topHeightFrameNo;
  double wiSpeedPxPerFrame;
  bool trustWiDirection;
  std::size_t trackCount;
  bool speedPointerGiven;
  std::string exitUuid;
  bool hasDirectionInfo;
  bool bikesFound;
  double distanceBetween1and2AxlePx;
  int yPenultimateAxleTopPx;
};

// The classifier's side of a pass. An enter stores its number, and an exit records its arguments
// and, unless the scripted answer is negative, turns `nextVehicle` into the record that
// getLastVehicle() gives back.
class ScriptedClassification : public IClassificationSubsystem, public Traced {
 public:
  int init(const tbf::PSubsystemServices& services) override { return noteInit(services); }
  tro::PVehicleClassifier getClassifier() const override { return table; }
  int pushEnterEvent(const DizImg* frame, int frameNo, int relFrameNo) override {
    note("classifier.pushEnterEvent", frameNo);
    enters.push_back({FrameMark(frame), frameNo, relFrameNo});
    // Set even when enterStatus is a failure, and kept by clearEnterPending(), which just leaves a
    // note.
    enterFrameNo = frameNo;
    return enterStatus;
  }
  int pushExitEvent(const DizImg* frame, int frameNo, int relFrameNo, int wiWheels, int yShieldTopPx, int yHmTopPx,
                    bool tailgaterSuspected, int yTgFirstShieldTopPx, int yTgFirstHmTopPx, int yTgSecondShieldTopPx,
                    int yTgSecondHmTopPx, int yWheelsPx, int yShieldFirstAxleTop, int yHmFirstAxleTop,
                    int faHeightFrameNo, int topHeightFrameNo, double wiSpeedPxPerFrame, bool trustWiDirection,
                    const tro::wi::WheelTrackInfoVector& wheelTracks, double* speedKMH,
                    const tro::DizVehicle& exitVehicle,
                    const std::optional<tro::diranalyzer::DirectionAnalyzerInfo>& directionAnalyzerInfo,
                    bool bikesFound, double distanceBetween1and2AxlePx, int yPenultimateAxleTopPx) override {
    note("classifier.pushExitEvent", frameNo);
    exits.push_back({FrameMark(frame), frameNo, relFrameNo, wiWheels, yShieldTopPx, yHmTopPx, tailgaterSuspected,
                     yTgFirstShieldTopPx, yTgFirstHmTopPx, yTgSecondShieldTopPx, yTgSecondHmTopPx, yWheelsPx,
                     yShieldFirstAxleTop, yHmFirstAxleTop, faHeightFrameNo, topHeightFrameNo, wiSpeedPxPerFrame,
                     trustWiDirection, wheelTracks.size(), speedKMH != nullptr, exitVehicle.uuid,
                     directionAnalyzerInfo.has_value(), bikesFound, distanceBetween1and2AxlePx,
                     yPenultimateAxleTopPx});
    // Written for each answer, failures included, so a speed of 77 seen elsewhere can be traced to
    // this call.
    if (speedKMH != nullptr) *speedKMH = 77.0;
    if (result >= 0) {
      // Copied afresh at each exit, so changes made to an earlier result do not reach the next
      // pass. After a negative answer `vehicle` still holds the record of the previous pass, or a
      // default one if there was none.
      vehicle = nextVehicle;
      vehicle.uuid = exitVehicle.uuid;
    }
    return result;
  }
  const tro::Vehicle& getLastVehicle() const override { return vehicle; }
  int getEnterFrameNo() const override { return enterFrameNo; }
  void clearEnterPending() override { note("classifier.clearEnterPending"); }

  struct Enter {
    int frameMark, frameNo, relFrameNo;
  };
  std::shared_ptr<RecordingClassTable> table = std::make_shared<RecordingClassTable>();
  std::vector<Enter> enters;
  std::vector<ExitCall> exits;
  int enterStatus = 0;
  int result = 0;  // pushExitEvent's answer
  int enterFrameNo = 0;
  tro::Vehicle nextVehicle;  // the record a registered or ignored pass leaves
  tro::Vehicle vehicle;
};

// Segments come from the script: a frame answered with 1 becomes the last segment, and other
// answers leave it alone. forceSegmentChange() does not touch it either, so getLastSegment() may
// be null when no frame was scripted with 1.
class RecordingSlitRecorder : public ISlitRecorder, public Traced {
 public:
  int init(const tbf::PSubsystemServices& services) override { return noteInit(services); }
  int pushFrame(const DizImg* frame, int frameNo) override {
    note("slitRecorder.pushFrame", frameNo);
    const auto found = answers.find(frameNo);
    if (found == answers.end()) return 0;
    if (found->second == 1) segment = tbf::Image::createByCopy(frame);
    return found->second;
  }
  int forceSegmentChange() override {
    note("slitRecorder.forceSegmentChange");
    return forceAnswer;
  }
  tbf::PImage getLastSegment() const override { return segment; }
  int getLastSegmentStartFrameNo() const override { return 7; }

  std::map<int, int> answers;  // frame number -> pushFrame's answer
  int forceAnswer = 1;
  tbf::PImage segment;
};

// ---- services ------------------------------------------------------------------------------

class RecordingOutput : public tro_test::OutputServiceDouble {
 public:
  std::string saveImage(tbf::PImage image, const std::string& name, const std::string&) override {
    // The cast finds the frame number when the image is a frame part. Another kind of image, or a
    // null one, is recorded as -1.
    const auto* part = dynamic_cast<const tbf::FramePart*>(image.get());
    savedImages.emplace_back(name, part != nullptr ? part->getFrameNo() : -1);
    // The count is taken after the append, so the first saved image gets "#1". It runs over all
    // names together, which keeps the answers distinct even when a name is repeated.
    return name + "#" + std::to_string(savedImages.size());
  }
  std::string saveObject(const Json::Value& object, const std::string& name, const std::string&) override {
    savedObjects.emplace_back(name, object);
    return name + ".json";
  }
  std::string takeNyrstopwatchSnapshot() override { return "stopwatch table"; }
  std::string takeSettingsSnapshot() override { return {}; }

  std::vector<std::pair<std::string, int>> savedImages;  // (name, frame number or -1)
  std::vector<std::pair<std::string, Json::Value>> savedObjects;
};

using tro_test::RecordingSender;

class RecordingMonitoring : public tbf::Object, public tro::ICoreMonitoringService {
 public:
  struct Dropped {
    int frameNo, count;
    bool inPass, afterExit;
    // The default comparison lets tests compare the whole list of drops in one expectation.
    bool operator==(const Dropped&) const = default;
  };
  void sendingServiceStateChanged(bool) override {}
  void resetStates() override {}
  void setPassFps(double fps) override { passFps.push_back(fps); }
  void setDroppedFrames(int frameNo, int count, bool inPass, bool afterExit) override {
    dropped.push_back({frameNo, count, inPass, afterExit});
  }
  void setStorageSpace(StorageSpaceState, int) override {}
  void setAltStorageSpace(StorageSpaceState, int) override {}
  void setShieldOverexposure(bool) override {}
  void setCameraAdjustmentOverflow(int) override {}
  void setCameraTargetAdjustmentOverflow(int) override {}
  void setLastPassInductionLoop(tro::InductionLoopActivationType type) override { loopTypes.push_back(type); }
  void setShieldShift(bool, int, int, int) override {}
  void notifyRecognitionChanged(bool) override {}
  bool isShieldGood() override { return true; }

  std::vector<double> passFps;
  std::vector<Dropped> dropped;
  std::vector<int> loopTypes;
};

class RecordingAlertSink : public tbf::Object, public tro::IAlertDeliveryService {
 public:
  void pushAlert(const std::string& name, const std::string& text) override { alerts.emplace_back(name, text); }
  // An hour between alerts. pushAlert() itself does not apply it and keeps repeated alerts, so a
  // test sees each one the pipeline sends.
  double getMinAlertPeriod() const override { return 3600.0; }
  std::vector<std::pair<std::string, std::string>> alerts;
};

// Holds the frames it was given, by number.
class MapFrameBuffer : public tbf::Object, public tro::IFrameBuffer {
 public:
  // Reads the number from the frame, so the frame must not be null. A second frame with the same
  // number replaces the first.
  void hold(const tbf::PFramePart& frame) { frames[frame->getFrameNo()] = frame; }
  tbf::PFramePart findFrame(int frameNo) const override {
    // Counts failed searches too, so a test can tell that the pipeline looked for a frame it did
    // not find. Mutable because the search is const.
    ++lookups;
    const auto found = frames.find(frameNo);
    return found == frames.end() ? tbf::PFramePart() : found->second;
  }
  // The map is ordered by frame number, so this is the highest number held, not the frame added
  // last. A frame put in by hand with a high number would hide the current one.
  tbf::PFramePart getRecentFrame() const override { return frames.empty() ? nullptr : frames.rbegin()->second; }
  std::map<int, tbf::PFramePart> frames;
  mutable int lookups = 0;
};

class RecordingVisualizer : public tro::RovadezazadaVisualizer {
 public:
  int pushWheelCameraFrame(tbf::PFramePart frame) override {
    frames.push_back(frame ? frame->getFrameNo() : -1);
    return frameAnswer;
  }
  void pushFrameTimeSeries(int frameNo, double) override { timeSeries.push_back(frameNo); }
  int pushBgMask(tbf::PFramePart) override {
    ++masks;
    return 0;
  }
  void setLastVehicle(const tro::Vehicle& vehicle) override { lastVehicles.push_back(vehicle); }
  void setTROVP(const std::shared_ptr<tro::IVehicleRecognizer>& recognizer) override {
    // Keeps just whether a recogniser was given, so true and then false reads as attached and then
    // detached, and the recorder holds no reference to the pipeline.
    trovpCalls.push_back(recognizer != nullptr);
  }
  void setLastVehicleIgnored() override { ++ignored; }
  int showImage(const DizImg*, const std::string& name) override {
    shown.push_back(name);
    return 0;
  }
  void update(const std::string& key, const Json::Value& value) override { updates.emplace_back(key, value); }
  void requestUpdate() override { ++updateRequests; }
  void requestSetVisualizerProps(const tro::VisualizerParams& params) override { props = params; }
  const tro::VisualizerParams& getVisualizerProps() const override { return props; }

  // The keys in the order of the updates, repeats included, so both the order and the number of
  // updates can be checked.
  std::vector<std::string> keys() const {
    std::vector<std::string> out;
    for (const auto& u : updates) out.push_back(u.first);
    return out;
  }
  std::vector<Json::Value> valuesOf(const std::string& key) const {
    std::vector<Json::Value> out;
    for (const auto& u : updates)
      if (u.first == key) out.push_back(u.second);
    return out;
  }

  int frameAnswer = 0;
  std::vector<int> frames;
  std::vector<int> timeSeries;
  int masks = 0;
  std::vector<tro::Vehicle> lastVehicles;
  std::vector<bool> trovpCalls;
  int ignored = 0;
  std::vector<std::string> shown;
  std::vector<std::pair<std::string, Json::Value>> updates;
  int updateRequests = 0;
  tro::VisualizerParams props;
};

// Writes what it hears as text: "enter", "exit", "v-enter <uuid>", "v-exit <uuid>",
// "result <n> <uuid>".
class EventLog : public tro::IPassEventListener, public tro::IVehicleEventListener {
 public:
  void processEnter() override { lines.push_back("enter"); }
  void processExit() override { lines.push_back("exit"); }
  void processVehicleEnter(const std::string& uuid) override { lines.push_back("v-enter " + uuid); }
  void processVehicleExit(const tro::DizVehicle& vehicle) override {
    lines.push_back("v-exit " + vehicle.uuid);
    exits.push_back(vehicle);
  }
  void processVehicleResult(const std::vector<tro::Vehicle>& vehicles) override {
    // The count tells a tailgating pair (2) from a single vehicle (1), and the uuid is that of the
    // first. A vehicle without a uuid leaves the trailing space, as in "result 1 ".
    lines.push_back("result " + std::to_string(vehicles.size()) + " " +
                    (vehicles.empty() ? std::string() : vehicles.front().uuid));
    results.push_back(vehicles);
  }
  std::vector<std::string> lines;
  std::vector<tro::DizVehicle> exits;
  std::vector<std::vector<tro::Vehicle>> results;
};

// ---- the pipeline --------------------------------------------------------------------------

struct Modules {
  // Copying Modules copies the pointers, so the copy in the harness and the test's own object
  // refer to the same doubles. A test can script or read them while the pipeline runs.
  std::shared_ptr<ScriptedPassDetector> passDetector = std::make_shared<ScriptedPassDetector>();
  std::shared_ptr<RecordingShieldController> shield = std::make_shared<RecordingShieldController>();
  std::shared_ptr<RecordingHeightMeter> heightMeter = std::make_shared<RecordingHeightMeter>();
  std::shared_ptr<RecordingDirectionAnalyzer> dirAnalyzer = std::make_shared<RecordingDirectionAnalyzer>();
  std::shared_ptr<RecordingBikeDetector> bikeDetector = std::make_shared<RecordingBikeDetector>();
  std::shared_ptr<RecordingWheelModule> wheelModule = std::make_shared<RecordingWheelModule>();
  std::shared_ptr<ScriptedWheelIntegrator> integrator = std::make_shared<ScriptedWheelIntegrator>();
  std::shared_ptr<ScriptedClassification> classification = std::make_shared<ScriptedClassification>();
  std::shared_ptr<RecordingSlitRecorder> slitRecorder = std::make_shared<RecordingSlitRecorder>();
  // When set, the pipeline gets this meter instead of the recording one, which then hears nothing.
  tro::heightmeter::PHeightMeter heightMeterInUse;

  // Makes every double write into one trace (or, given an empty one, into none).
  std::shared_ptr<CallTrace> traceAll(std::shared_ptr<CallTrace> trace = std::make_shared<CallTrace>()) const {
    // The list names the recording height meter, not heightMeterInUse, so a meter set there writes
    // nothing to the trace. The explicit element type is needed because the pointers are of
    // different classes.
    for (Traced* t : std::initializer_list<Traced*>{passDetector.get(), shield.get(), heightMeter.get(), dirAnalyzer.get(),
                                                  bikeDetector.get(), wheelModule.get(), integrator.get(),
                                                  classification.get(), slitRecorder.get()}) {
      t->trace = trace;
    }
    return trace;
  }

  // The functions capture this object's address and read its members when they are called, not
  // now. The object must stay alive as long as the pipeline may call them, and a double replaced
  // before the call is the one used.
  tro::RovadezazadaModules creators() const {
    tro::RovadezazadaModules m;
    m.createShieldController = [this] { return shield; };
    m.createCameraController = [] { return std::make_shared<tro::CameraController>(); };
    m.createWheelModule = [this] { return wheelModule; };
    m.createWheelIntegrator = [this] { return integrator; };
    m.createClassificationSubsystem = [this] { return classification; };
    m.createSlitRecorder = [this] { return slitRecorder; };
    m.createPassDetectorAssembly = [this] { return passDetector; };
    // The return type is spelled out because the two branches return different pointer types.
    // heightMeterInUse has to be set before the harness is built, since its constructor already
    // creates the meter.
    m.createHeightMeter = [this](const std::string&) -> tro::heightmeter::PHeightMeter {
      if (heightMeterInUse) return heightMeterInUse;
      return heightMeter;
    };
    m.createDirectionAnalyzer = [this] { return dirAnalyzer; };
    m.createBikeDetector = [this] { return bikeDetector; };
    return m;
  }
};

// Services as the core builds them: root services (the registry), the pipeline's "vp".
class ServicesTree : public tro_test::SettingsTree {
 public:
  // The base class is built first, so services() can be used to initialise vp_. The same object is
  // then handed out on each vp() call.
  ServicesTree() : SettingsTree(""), vp_(services("vp", "")) {}
  const tbf::PSubsystemServices& vp() const { return vp_; }

 private:
  tbf::PSubsystemServices vp_;
};

// The root keys a pipeline's init needs (the wheel region, the intrinsic parameters, a normaliser
// without the brightness stretch, a camera controller without its shield zone), less those left
// out, and the pipeline settings given relative to "core".
inline void ConfigurePipeline(ServicesTree& tree, const std::map<std::string, std::string>& settings,
                              const std::vector<std::string>& rootKeysLeftOut = {}) {
  std::map<std::string, std::string> root = {{"core.intrinsic-camera-params.radial-alpha", "0"},
                                             {"core.intrinsic-camera-params.radial-beta", "0"},
                                             {"core.intrinsic-camera-params.radial-gamma", "0"},
                                             {"core.intrinsic-camera-params.f", "1000"},
                                             {"core.intrinsic-camera-params.x0", "32"},
                                             {"core.intrinsic-camera-params.y0", "24"},
                                             {"core.corrected-frame-width", "64"},
                                             {"core.wheel-roi-y-top", "10"},
                                             {"core.wheel-roi-y-bottom", "40"},
                                             {"core.wheel-camera-frame-normalizer.brightness-distorsion-enabled", "false"},
                                             {"core.camera-controller.SUK_ZONE", "-1 -1 -1 -1"},
                                             {"core.camera-controller.SUK_ENABLED", "false"}};
  // Happens before anything is written, so a key left out does not reach the tree at all and its
  // absence can be tested. A name that is not in the map is ignored.
  for (const auto& key : rootKeysLeftOut) root.erase(key);
  for (const auto& [key, value] : root) tree.config().set(key, value);
  // Written after the defaults, so a setting of the same name wins: "corrected-frame-width" would
  // replace the 64 above.
  for (const auto& [key, value] : settings) tree.config().set("core." + key, value);
}

// The source side of the frame road: records the states the pipeline hands it (also into the
// trace as "source.<operation>") and keeps the metadata it is given.
class RecordingVideoSource : public IVideoSource, public Traced {
 public:
  bool waitsForConsumers() const override { return waits; }
  // False: a camera's source, which hands the pipeline's exits to its worker.
  bool waits = true;
  int addConsumer(VideoConsumer*) override { return 0; }
  int removeConsumer(VideoConsumer*) override { return 0; }
  int run() override { return 0; }
  int stop() override { return 0; }
  void setInductionLoopLastState(bool state) override {
    // Noted before it is stored, and with its value, so a trace shows both when the pipeline
    // handed over the loop state and what it was.
    note(std::string("source.setInductionLoopLastState ") + (state ? "1" : "0"));
    loop = state;
  }
  void setBiPassDetectorSensorsLastState(const tro::BiPassDetectorSensors& s) override {
    note("source.setBiPassDetectorSensorsLastState");
    sensors = s;
  }
  void setHeightMeterState(const HeightMeterPoint& point) override {
    note("source.setHeightMeterState");
    heightMeterPoint = point;
  }
  void setShieldControllerState(const HeightMeterPoint& point) override {
    note("source.setShieldControllerState");
    shieldPoint = point;
  }
  void setCameraControllerState(const CameraControllerState& state) override {
    note("source.setCameraControllerState");
    cameraState = state;
  }
  void setMetadata(const std::string& key, const Json::Value& value) override { metadata[key] = value; }
  std::string getUuid() const override { return "road-source"; }
  // The frame number is ignored here and in the getters below: they answer the latest state
  // stored, or nothing before the first one. A test can also set the members itself to play a
  // recorded source.
  std::optional<bool> getLoopState(int) const override { return loop; }
  std::optional<tro::BiPassDetectorSensors> getBiPassDetectorSensorsLastState(int) const override { return sensors; }
  std::optional<HeightMeterPoint> getHeightMeterState(int) const override { return heightMeterPoint; }
  std::optional<HeightMeterPoint> getShieldControllerState(int) const override { return shieldPoint; }
  std::optional<CameraControllerState> getCameraControllerState(int) const override { return cameraState; }

  std::optional<bool> loop;
  std::optional<tro::BiPassDetectorSensors> sensors;
  std::optional<HeightMeterPoint> heightMeterPoint;
  std::optional<HeightMeterPoint> shieldPoint;
  std::optional<CameraControllerState> cameraState;
  Json::Value metadata{Json::objectValue};
};

// Both sides' sensors from a script by frame number; what the pipeline publishes is kept.
class RecordingSensorsProvider : public tro::IPassSensorsProvider, public Traced {
 public:
  void publish_my_sensors(const tro::PassDetectorSensors& sensors) override {
    note("sensors.publish_my_sensors");
    published.push_back(sensors);
  }
  tro::BiPassDetectorSensors get_both_sensors(int frameNo) override {
    note("sensors.get_both_sensors", frameNo);
    const auto found = script.find(frameNo);
    // A frame without an entry gives default sensors, so a test scripts just the frames that
    // matter to it.
    return found == script.end() ? tro::BiPassDetectorSensors{} : found->second;
  }
  std::map<int, tro::BiPassDetectorSensors> script;
  std::vector<tro::PassDetectorSensors> published;
};

// The loop is on for the frames in `on`.
class ScriptedLoopProvider : public tro::IInductionLoopProvider {
 public:
  bool getInductionLoopValue(int frameNo) override { return on.count(frameNo) > 0; }
  std::set<int> on;
};

// The pipeline with the modules above, the real normaliser (no distortion) and the services a
// test chooses to register; the test plays the frame road through the members below.
class PassStageHarness : public tro::Rovadezazada {
 public:
  // The creators capture the address of `m`, not of the copy in modules_, so the caller's object
  // has to outlive the harness. The copy keeps the doubles alive and does not replace that object.
  explicit PassStageHarness(const Modules& m, const FrameNormalizerParams& params = FrameNormalizerParams())
      : tro::Rovadezazada(m.creators()), modules_(m) {
    // Calls the base subsystem's init rather than the pipeline's own, so the members the pass
    // stage needs are set up by hand below. A new member used by that stage has to be given its
    // value here too.
    tbf::AbstractSubsystem::init(tree.vp());
    heightMeter = modules.createHeightMeter("CORR");
    dirAnalyzer = modules.createDirectionAnalyzer();
    bikeDetector = modules.createBikeDetector();
    IntrinsicCameraParams intrinsic;
    intrinsic.f = 1000;
    intrinsic.x0 = kFrameWidth / 2.0;
    intrinsic.y0 = kFrameHeight / 2.0;
    normalizer.init(tree.vp()->getForSubId("frame-normalizer", "wheel-camera-frame-normalizer"), params, intrinsic,
                    true);
    // Time stands still unless a test moves clockNs, so durations are exact. The lambda reads the
    // member on each call, so a change takes effect at once.
    realTimeNs = [this] { return clockNs; };
    // A fixed wall clock keeps the frame statistics independent of when the tests run.
    fpsStatsCollector = tro::FpsStatsCollector(
        [] { return boost::posix_time::ptime(boost::gregorian::date(2026, 1, 2), boost::posix_time::seconds(10)); });
    // The same log is registered with both sources, which is what puts pass events and vehicle
    // events into one ordered list.
    passEventSource.addConsumer(&events);
    vehicleEventSource.addConsumer(&events);
  }

  std::shared_ptr<RecordingOutput> registerOutput() { return registered<RecordingOutput>(tro::kOutputServiceObjectName); }
  std::shared_ptr<RecordingSender> registerSender() { return registered<RecordingSender>(tro::kSendingServiceObjectName); }
  std::shared_ptr<RecordingMonitoring> registerMonitoring() {
    return registered<RecordingMonitoring>(tro::kCoreMonitoringObjectName);
  }
  std::shared_ptr<RecordingAlertSink> registerAlerts() { return registered<RecordingAlertSink>(tro::kAlertDeliveryObjectName); }
  std::shared_ptr<MapFrameBuffer> registerFrameBuffer() { return registered<MapFrameBuffer>(tro::kFrameBufferObjectName); }

  // The road's part of one frame: number, current frame, normalisation, dropped-frame accounting,
  // the pass detector's decision; answers that decision.
  int admit(int number) {
    // Must come before accountDroppedFrames(), which works from the pipeline's current number.
    // Playing 105 after 101 makes 102, 103 and 104 count as dropped.
    frameNo = number;
    currentFrame = MakeFrame(number, frameWidth, frameHeight);
    // With a frame buffer registered, the frames played are also held in it. Skipped numbers are
    // not, so a test has to hold() those it wants recovered.
    if (frameBuffer_) frameBuffer_->hold(currentFrame);
    normalizer.pushFrame(*currentFrame, number);
    accountDroppedFrames();
    return passDetectorAssembly->pushFrame(*currentFrame, number);
  }

  // One frame through the pass stage as the road runs it; answers the stage's status.
  int step(int number) {
    // An enter frame opens the pass first and is then processed as a vehicle frame; an exit frame
    // is processed first and then closes the pass. The pass thus covers both end frames.
    const int decision = admit(number);
    int status = 0;
    if (decision == 1) {
      // Set before doProcessEnter(), because the enter event already carries the uuid. Calling
      // doProcessEnter() directly skips this and keeps the previous one.
      passUuid = "uuid-" + std::to_string(++passCounter_);
      status = doProcessEnter();
      if (status == 0) status = processVehicleFrame(VPC_ENTER);
    } else if (decision == 2) {
      status = processVehicleFrame(VPC_EXIT);
      // A status other than 0 from the exit frame skips doProcessExit(), so a wheel failure
      // scripted at the exit frame itself ends the step without the exit's events.
      if (status == 0) status = doProcessExit();
    } else if (passDetectorAssembly->hasObject()) {
      // Reached when the detector answers neither 1 nor 2, which includes a scripted failure. The
      // frame then counts as inside the pass if the object is still open.
      status = processVehicleFrame(VPC_NONE);
    } else {
      status = processEmptyFrame();
    }
    // Set whatever the status was, so a first frame that fails is still the first one and is not
    // treated as such again.
    firstFrameProcessed = true;
    return status;
  }

  // Runs frames first .. last (inclusive); answers the first negative status, else 0.
  int run(int first, int last) {
    int result = 0;
    for (int n = first; n <= last; ++n) {
      const int status = step(n);
      // Only the first failure is kept: the statuses 0, -8, -4 give -8, although the third frame
      // still ran. A range with first above last runs nothing and gives 0.
      if (status < 0 && result == 0) result = status;
    }
    return result;
  }

  ServicesTree tree;
  EventLog events;
  // The size of the frames admit makes; the normaliser takes the first one's.
  int frameWidth = kFrameWidth;
  int frameHeight = kFrameHeight;
  // Starts at one second, not zero, and counts in nanoseconds: adding 5'000'000'000 moves the
  // pipeline's clock five seconds on.
  std::int64_t clockNs = 1'000'000'000;

  using tro::Rovadezazada::auxControlDecoder;
  using tro::Rovadezazada::bikeDetector;
  using tro::Rovadezazada::dirAnalyzer;
  using tro::Rovadezazada::droppedIntervals;
  using tro::Rovadezazada::droppedIntervalsOverflow;
  using tro::Rovadezazada::extendedShapshotModeEnabled;
  using tro::Rovadezazada::extendedShapshotModeInterval;
  using tro::Rovadezazada::firstFrameProcessed;
  using tro::Rovadezazada::frameNo;
  using tro::Rovadezazada::heightSignalFilterWind;
  using tro::Rovadezazada::isPostAxis;
  using tro::Rovadezazada::lastExitFrameNo;
  using tro::Rovadezazada::lastFrameNo;
  using tro::Rovadezazada::maxBikeObjectsInFile;
  using tro::Rovadezazada::maxDroppedFramesToRecover;
  using tro::Rovadezazada::maxFramesInWheelsFile;
  using tro::Rovadezazada::measureExit;
  using tro::Rovadezazada::minstopwatchSnapshotPeriod;
  using tro::Rovadezazada::normalizer;
  using tro::Rovadezazada::outsidePassStartNs;
  using tro::Rovadezazada::outsidePassDroppedFrames;
  using tro::Rovadezazada::passDroppedFrames;
  using tro::Rovadezazada::passUuid;
  using tro::Rovadezazada::prePassFrameStash;
  using tro::Rovadezazada::prePassFrameStashSize;
  using tro::Rovadezazada::prePassFrameStashStep;
  using tro::Rovadezazada::recognitionEnabled;
  using tro::Rovadezazada::setupMode;
  using tro::Rovadezazada::startTimeNs;
  using tro::Rovadezazada::tailgaterDetectionEnabled;
  using tro::Rovadezazada::vehicleSerialNo;
  using tro::Rovadezazada::visualizerZonesInitialised;
  using tro::Rovadezazada::wheelsJson;
  using tro::Rovadezazada::wheelsJsonFrameCount;
  using tro::Rovadezazada::wheelsSerializationEnabled;

 private:
  // Registers a new service at the root under the name the pipeline looks it up by, and returns it
  // so that the test can read what it recorded. Services a test does not ask for stay
  // unregistered, which lets it run the pipeline without them.
  template <class T>
  std::shared_ptr<T> registered(const char* name) {
    auto object = std::make_shared<T>();
    tree.root()->registerObject(name, object);
    // Just the frame buffer is remembered by the harness too, because admit() has to feed it. The
    // other services hear from the pipeline alone.
    if constexpr (std::is_same_v<T, MapFrameBuffer>) frameBuffer_ = object;
    return object;
  }

  Modules modules_;
  std::shared_ptr<MapFrameBuffer> frameBuffer_;
  // Raised before use, so the first pass is "uuid-1". It counts the enters that go through step()
  // in this harness, and a new harness starts again.
  int passCounter_ = 0;
};

}  // namespace pass_stage_test
