// The pass-detection step replayed on recorded frames as the recognition pipeline runs it: per
// frame the loop value, the background modeler's foreground indicator, the shield controller on
// the frame with the assembly's current pass state, the shield's quality and visibility, then the
// assembly's pushFrame. The loop comes from a JSON-lines truth, one object per frame:
//   {"frame": 12, "loop": true, "vehicle": 0, "top": 231}
// ("vehicle" and "top" null when no body spans the shield column). The answers are scored
// against the truth: each ENTER/EXIT pair with the vehicles whose truth it covers.
#pragma once

#include <istream>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <opencv2/core.hpp>

#include "lane-scene/lane-world.h"
#include "property-tree/mxprops.h"
#include "subsystem-framework/subsystem-services.h"
#include "test-support/settings-tree.h"

namespace tro {
namespace passdetector {
class PassDetectorAssembly;
}
namespace bgm {
class IBackgroundModeler;
}
namespace shieldcontroller {
class ShieldController;
}
}  // namespace tro

namespace tro_test {

class RecordingCoreMonitor;

struct ReplayTruth {
  int frame = 0;
  bool loop = false;
  std::optional<int> vehicle;  // the vehicle whose body spans the shield column
  std::optional<int> top;      // its top row at that column
  bool operator==(const ReplayTruth&) const = default;
};

// The truth of a lane world's frames, one JSON object a line.
std::string replayTruthLines(const lane_scene::LaneWorld& world, double shieldColumn);
// std::runtime_error naming the line for a line that is not such an object.
std::vector<ReplayTruth> readReplayTruth(std::istream& in);

struct PassAnswer {
  int frame = 0;
  int code = 0;  // 1 ENTER, 2 EXIT
};

class PassReplay {
 public:
  // Settings below the configuration root (the lane's and the test's); the monitoring fake
  // reports a good shield.
  explicit PassReplay(const std::vector<std::pair<std::string, std::string>>& settings);
  ~PassReplay();
  PassReplay(const PassReplay&) = delete;
  PassReplay& operator=(const PassReplay&) = delete;

  // 0, or the first failing module's status.
  int init();
  // One frame in the pipeline's order: the assembly's answer, or a negative failure.
  int pushFrame(const cv::Mat& frame, const ReplayTruth& truth);
  const std::vector<PassAnswer>& answers() const { return answers_; }
  mxprops::PTree::Ref data() { return tree_.data(); }

 private:
  SettingsTree tree_{""};
  tbf::PSubsystemServices core_;
  std::shared_ptr<RecordingCoreMonitor> monitor_;
  std::shared_ptr<tro::bgm::IBackgroundModeler> modeler_;
  std::unique_ptr<tro::shieldcontroller::ShieldController> shield_;
  std::shared_ptr<tro::passdetector::PassDetectorAssembly> assembly_;
  std::vector<PassAnswer> answers_;
};

// An ENTER with its EXIT (-1 while open) and the vehicles whose truth frames fall between them.
struct ScoredPass {
  int enter = -1, exit = -1;
  std::vector<int> vehicles;
};

struct ReplayScore {
  std::vector<ScoredPass> passes;
  int unpaired = 0;  // an EXIT without ENTER or an ENTER after an ENTER
};

ReplayScore scorePasses(const std::vector<PassAnswer>& answers, const std::vector<ReplayTruth>& truth);
// The first and last frame of a vehicle in the truth ({-1, -1} when it never appears).
lane_scene::FrameSpan truthSpan(const std::vector<ReplayTruth>& truth, int vehicle);

}  // namespace tro_test
