// VeskoWheelDetector: wheel candidates from cascade classifiers slid over a pyramid of the image.
//
// - Settings (own configuration): "min-scale" (1.0), "max-scale" (5.0), "scale-step" (1.2),
//   "x-step" (1), "y-step" (1), "closest-wheel-max-size" / "closest-wheel-min-size" (-1: no
//   perspective band), "adaptive-evaluation.enabled" (false), "adaptive-evaluation.alpha" (0.1),
//   and one child of "classifiers" per classifier ("path" required, "group" 0, "min-scale" and
//   "max-scale" defaulting to the detector's). Root keys: "core.wheels-frame-scaler.scale" (1.0,
//   the wheel scaler's own default, so that an unset key means one factor everywhere),
//   "core.world-3d-geometry.height-calibration-y-horizon" (0), "core.corrected-frame-height"
//   (800), "core.wheel-roi-y-top" (400); the geometry is kept multiplied by that factor.
// - init: kStatusBadConfig for a scale step of 1 or less, a "min-scale" of 0 or less, a scale that
//   is not finite, an "x-step"/"y-step" below 1 or a grid of more than kMaxLevels levels (each
//   after an ERROR naming the key); INTERNAL_ERROR for a model that cannot be loaded or prepared
//   (the classifiers loaded so far are deleted again) and for a second init.
// - pushFrame: the levels are shared out between `sessionCount` sessions, each with its own
//   image pool and classifier objects; the calling thread works session 0, persistent workers the
//   others. `wheels` is ordered by level, then classifier. BAD_ARGS for an invalid frame or one
//   whose largest level would not fit 16-bit window coordinates; INTERNAL_ERROR when an evaluation
//   failed (the other evaluations' wheels are kept).
// - prepare: after init, scans a blank image of the frame's size and kind once, so that the
//   session workers run and the image pools and level memory of the sessions have grown to the
//   levels they took before the first frame of a live camera. No wheel is kept, nor any adaptive
//   priority changed; later frames find exactly what they would have. BAD_STATE before init,
//   BAD_ARGS for an invalid frame or one that pushFrame would refuse, INTERNAL_ERROR after a failed
//   evaluation.
// - Not re-entrant; one owner thread calls it.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "nyrimgapi/dizimg.h"
#include "object-detection/classifier.h"
#include "object-detection/image-pool.h"
#include "property-tree/mxprops.h"
#include "rerazud-services/wheel-records.h"
#include "subsystem-framework/abstract-subsystem.h"

namespace tro {

class VeskoWheelDetector : public tbf::AbstractSubsystem {
 public:
  // More levels than this cannot come from a sensible grid; it also bounds the level loop.
  static constexpr int kMaxLevels = 100;
  // Window coordinates are int16.
  static constexpr int kMaxLevelSide = 32767;

  struct ClassifierSpec {
    std::int32_t index = 0;
    std::int32_t group = 0;
    double minScale = 0.0;
    double maxScale = 0.0;
    std::unique_ptr<vesko::Classifier> classifier;
  };

  struct ClassificationSession {
    ClassificationSession();
    ~ClassificationSession();
    ClassificationSession(const ClassificationSession&) = delete;
    ClassificationSession& operator=(const ClassificationSession&) = delete;

    vesko::ImagePool* imagePool = nullptr;
    std::vector<ClassifierSpec> classifiers;
    std::vector<vesko::ObjectCandidate4> candidates4;
    std::vector<vesko::ObjectCandidate> candidates;
    WheelVector wheels;
    bool evaluationFailed = false;
  };

  VeskoWheelDetector();
  ~VeskoWheelDetector() override;

  int init(const tbf::PSubsystemServices& ss) override;
  int pushFrame(const DizImg* frame);
  int prepare(const DizImg* frame);
  void reset();
  // Whether the session workers run (they start with the first scan that shares out levels).
  bool workersStarted() const { return !workers.empty(); }

  int findWheels(const DizImg* frame, const std::set<int>& groups, std::vector<int>& detectionsPerCascade);
  void getClassifiersByGroups(std::set<int>& classifiers, const std::set<int>& groups) const;
  void getScaleRange(double& minScale, double& maxScale, const std::set<int>& classifiers) const;

  // Sessions to create at init (before it; at least 1). Two unless a test asks otherwise.
  void setSessionCount(int count);
  int getSessionCount() const { return sessionCount; }
  const std::vector<std::pair<double, std::int32_t>>& getGroupPriorities() const { return groupPriorities; }
  const std::vector<std::string>& getClassifierKeys() const { return classifierKeys; }
  const ClassificationSession& getSession(int index) const { return *sessions[static_cast<size_t>(index)]; }

  std::int32_t minWheelBottomY = 0;
  std::int32_t maxWheelBottomY = 0;
  WheelVector wheels;

 protected:
  int initClassifiers();
  int initClassifier(ClassifierSpec& cs, vesko::ImagePool* pool, const mxprops::PTree::ConstRef& subtree) const;
  void initGroupPriorities();
  // The model behind a "path" setting; tests put their own classifiers here.
  virtual vesko::Classifier* createClassifier(const std::string& path) const;

 private:
  void runLevels(int session, std::size_t levelCount, const DizImg* frame, const std::set<int>& selection,
                 double unionMin, double unionMax, std::vector<int>& detectionsPerCascade);
  void scanLevel(ClassificationSession& session, int k, double unionMin, double unionMax, const DizImg* frame,
                 const std::set<int>& selection, std::vector<int>& detectionsPerCascade);
  void scanClassifier(ClassificationSession& session, const ClassifierSpec& spec, int k, double s, int ws, int hs,
                      int lowerBottom, int upperBottom, std::vector<int>& detectionsPerCascade);
  std::size_t levelCount(double unionMin, double unionMax) const;
  // The groups a frame scans now: the adaptive choice or all; false when adaptive evaluation has
  // no group to choose.
  bool groupsToScan(std::set<int>& groups) const;
  // Whether the frame's largest level keeps to 16-bit window coordinates.
  bool levelsFit(const DizImg* frame, const std::set<int>& groups) const;
  void deleteClassifiers();
  void workerLoop(int session);
  void stopWorkers();

  std::int32_t sessionCount = 2;
  std::vector<std::unique_ptr<ClassificationSession>> sessions;
  double minScale = 1.0, maxScale = 5.0, scaleStep = 1.2;
  std::int32_t xStep = 1, yStep = 1;
  std::int32_t horizonY = 0, closestWheelMinSize = -1, closestWheelMaxSize = -1, frameHeight = 0, wheelRoiYTop = 0;
  double frameScale = 1.0;
  std::vector<std::pair<double, std::int32_t>> groupPriorities;
  bool adaptiveEvaluation = false;
  double adaptiveAlpha = 0.1;
  std::vector<std::string> classifierKeys;

  // The frame's job for the workers: published under the mutex, taken by generation number.
  struct Job {
    const DizImg* frame = nullptr;
    const std::set<int>* selection = nullptr;
    double unionMin = 0.0, unionMax = 0.0;
    std::size_t levels = 0;
    std::vector<int>* detections = nullptr;
  };
  std::mutex jobMutex;
  std::condition_variable jobReady, jobDone;
  Job job;
  std::uint64_t generation = 0;
  int pendingWorkers = 0;
  bool stopping = false;
  std::vector<std::thread> workers;
  std::atomic<std::size_t> nextLevel{0};
};

}  // namespace tro
