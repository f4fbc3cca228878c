/*
 * Replays recorded frames through the background modeler, shield controller and pass detector
 * assembly, and scores the resulting answers against a per-frame truth. The truth is written from
 * a lane world as JSON lines and read back into ReplayTruth records, which supply the loop value
 * for each pushed frame. A PassReplay must be constructed with its settings, then initialised,
 * then fed frames; its collected answers go to scorePasses together with the same truth.
 */
#include "test-support/pass-replay.h"

#include <sstream>
#include <stdexcept>

#include <json/json.h>

#include "background-modeler/background-modeler.h"
#include "background-modeler/codebook-background-modeler.h"
#include "pass-detector/pass-detector-assembly.h"
#include "rerazud-services/core-monitoring.h"
#include "shield-controller/shield-controller.h"
#include "subsystem-framework/frame-part.h"
#include "test-support/opencv.h"
#include "test-support/recording-core-monitor.h"

namespace tro_test {

std::string replayTruthLines(const lane_scene::LaneWorld& world, double shieldColumn) {
  std::ostringstream out;
  Json::StreamWriterBuilder builder;
  builder["indentation"] = "";
  for (int k = 0; k < world.frameCount(); ++k) {
    const lane_scene::FrameTruth truth = world.frame(k);
    Json::Value line(Json::objectValue);
    line["frame"] = k;
    line["loop"] = truth.loop;
    // Both keys are written as null first, so they are present even when no body spans the column.
    line["vehicle"] = Json::Value();
    line["top"] = Json::Value();
    // The first visible vehicle whose box contains the column, edges included, is the one
    // recorded. Its top is truncated to a whole row, so 231.8 becomes 231.
    for (const lane_scene::PlacedVehicle& v : truth.vehicles) {
      if (!v.visible || v.box.x0 > shieldColumn || v.box.x1 < shieldColumn) continue;
      line["vehicle"] = v.id;
      if (const std::optional<double> top = lane_scene::topRowAt(truth, shieldColumn))
        line["top"] = static_cast<int>(*top);
      break;
    }
    out << Json::writeString(builder, line) << '\n';
  }
  return out.str();
}

std::vector<ReplayTruth> readReplayTruth(std::istream& in) {
  std::vector<ReplayTruth> truth;
  const std::unique_ptr<Json::CharReader> reader(Json::CharReaderBuilder().newCharReader());
  std::string text;
  // Blank lines are skipped but still counted, so the number in an error matches the line in the
  // input.
  for (int number = 1; std::getline(in, text); ++number) {
    if (text.empty()) continue;
    Json::Value line;
    std::string error;
    const auto bad = [&](const std::string& why) {
      return std::runtime_error("truth line " + std::to_string(number) + ": " + why);
    };
    if (!reader->parse(text.data(), text.data() + text.size(), &line, &error)) throw bad(error);
    if (!line.isObject() || !line["frame"].isInt() || !line["loop"].isBool()) throw bad("needs an int frame and a bool loop");
    ReplayTruth t;
    t.frame = line["frame"].asInt();
    t.loop = line["loop"].asBool();
    for (const auto& [key, field] : {std::pair{"vehicle", &t.vehicle}, std::pair{"top", &t.top}}) {
      // A key that is absent reads as null here and leaves the field empty, just as an explicit
      // null does.
      const Json::Value& v = line[key];
      if (v.isInt()) {
        *field = v.asInt();
      } else if (!v.isNull()) {
        throw bad(std::string("\"") + key + "\" is neither an int nor null");
      }
    }
    truth.push_back(t);
  }
  return truth;
}

PassReplay::PassReplay(const std::vector<std::pair<std::string, std::string>>& settings)
    : monitor_(std::make_shared<RecordingCoreMonitor>()) {
  for (const auto& [key, value] : settings) tree_.config().set(key, value);
  core_ = tree_.root()->getForSubId("vp", "core");
  tree_.publish(tro::kCoreMonitoringObjectName, monitor_);
}

// Defined here because the header only forward-declares ShieldController, and destroying the
// unique_ptr needs the complete type.
PassReplay::~PassReplay() = default;

// Must succeed before pushFrame, which uses the three module pointers set here without checking
// them. The first non-zero status ends the sequence and leaves the later modules uncreated.
int PassReplay::init() {
  // The pipeline's modules, at its paths: the codebook modeler behind its shrinking front.
  auto codebook = std::make_shared<tro::bgm::CodeBookBackgroundModeler>();
  if (const int r = codebook->init(core_->getForSubId("background-modeler", "background-modeler")); r != 0) return r;
  const double scale = core_->getMyConfig().get<double>("background-modeler.scale", 0.125);
  modeler_ = std::make_shared<tro::bgm::ScaledBackgroundModeler>(scale, codebook);
  shield_ = std::make_unique<tro::shieldcontroller::ShieldController>();
  if (const int r = shield_->init(core_->getForSubId("shield-controller", "shield-controller")); r != 0) return r;
  assembly_ = tro::passdetector::PassDetectorAssembly::create();
  return assembly_->init(core_->getForSubId("pass-detector", "pass-detector"));
}

// The order matters: the assembly gets the loop and foreground before hasObject is asked for the
// shield controller, and the shield's visibility is read after that controller has seen the frame.
// A negative status returns at once, so the remaining steps are skipped and no answer is recorded.
int PassReplay::pushFrame(const cv::Mat& frame, const ReplayTruth& truth) {
  const int t = truth.frame;
  const DizImg image = WrapMat(frame);
  core_->getMyData().set("induction-loop", truth.loop);
  assembly_->setInductionLoop(truth.loop, t);
  const tbf::PFramePart part = tbf::FramePart::createByCopy(&image, t, {0, 0, frame.cols, frame.rows});
  if (const int r = modeler_->pushFrame(part); r < 0) return r;
  if (const int r = assembly_->pushForegroundIndicator(modeler_->getForegroundIndicator()); r < 0) return r;
  if (const int r = shield_->pushFrame(&image, t, assembly_->hasObject()); r < 0) return r;
  const bool visible = shield_->isDefinitelyVisible();
  core_->getMyData().set("shield-visible", visible);
  if (const tro::PCoreMonitoringService monitor = tro::lookupCoreMonitoringService(*core_))
    assembly_->setShieldGood(monitor->isShieldGood());
  assembly_->setShieldVisible(visible, t);
  const int answer = assembly_->pushFrame(&image, t);
  if (answer == 1 || answer == 2) answers_.push_back({t, answer});
  return answer;
}

// Frames without a vehicle compare unequal and are skipped, while gaps stay inside the span:
// sightings in frames 3, 4 and 9 give 3 to 9.
lane_scene::FrameSpan truthSpan(const std::vector<ReplayTruth>& truth, int vehicle) {
  lane_scene::FrameSpan span;
  for (const ReplayTruth& t : truth) {
    if (t.vehicle != vehicle) continue;
    if (span.first < 0) span.first = t.frame;
    span.last = t.frame;
  }
  return span;
}

// An ENTER during an open pass is counted as unpaired and does not restart it. ENTER at 10 and 20
// followed by EXIT at 30 and 40 gives one pass from 10 to 30 and two unpaired answers.
ReplayScore scorePasses(const std::vector<PassAnswer>& answers, const std::vector<ReplayTruth>& truth) {
  ReplayScore score;
  for (const PassAnswer& a : answers) {
    const bool open = !score.passes.empty() && score.passes.back().exit < 0;
    if (a.code == 1) {
      if (open) ++score.unpaired;
      else score.passes.push_back({a.frame, -1, {}});
    } else if (a.code == 2) {
      if (open) score.passes.back().exit = a.frame;
      else ++score.unpaired;
    }
  }
  for (ScoredPass& pass : score.passes) {
    // A pass still open at the end covers all truth from its ENTER onwards.
    const int last = pass.exit < 0 ? INT32_MAX : pass.exit;
    // Both end frames belong to the pass. Only consecutive repeats are merged, so vehicles 0, 0,
    // 1, 0 are listed as 0, 1, 0, and frames without a vehicle do not split a run.
    for (const ReplayTruth& t : truth)
      if (t.vehicle && t.frame >= pass.enter && t.frame <= last &&
          (pass.vehicles.empty() || pass.vehicles.back() != *t.vehicle))
        pass.vehicles.push_back(*t.vehicle);
  }
  return score;
}

}  // namespace tro_test
