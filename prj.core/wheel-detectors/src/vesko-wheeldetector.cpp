/*
 * Finds wheels by sliding cascade classifiers over a pyramid of scaled copies of the frame.
 * pushFrame picks the classifier groups, findWheels works out the scale grid and shares its levels
 * among sessions, and scanLevel and scanClassifier build a level and turn accepted windows into
 * wheels in frame coordinates. Each session owns its classifiers, image pool and candidate
 * buffers; session 0 runs on the calling thread and the others on worker threads that are kept
 * between frames. With adaptive evaluation one group is scanned per frame, chosen by how much the
 * groups detected before.
 */
#include "wheel-detectors/vesko-wheeldetector.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>

#include "mxlog/mxlog.h"
#include "nyrimgapi/dizimg-scratch.h"
#include "nyrimgprc/scale.h"
#include "rerazud-services/subsystem-status.h"
#include "stopwatch/dizstopwatch.h"

namespace tro {

namespace {

constexpr const char* kLogger = "VeskoWheelDetector";

DizStopwatch gsw_VeskoWheelDetector("gsw_VeskoWheelDetector", __FILE__, __LINE__, "VeskoWheelDetector::pushFrame");

// A pair compares its priority first and its group number second, so equal priorities still have a
// definite order. The list ascends, which puts the group to scan next at the back.
bool sortedByPriority(const std::pair<double, std::int32_t>& a, const std::pair<double, std::int32_t>& b) {
  return a < b;
}

}  // namespace

VeskoWheelDetector::ClassificationSession::ClassificationSession() : imagePool(vesko::ImagePool::create()) {}

VeskoWheelDetector::ClassificationSession::~ClassificationSession() {
  // The classifiers were prepared with this pool, so they go before it is destroyed.
  classifiers.clear();
  vesko::ImagePool::destroy(imagePool);
}

VeskoWheelDetector::VeskoWheelDetector() = default;

VeskoWheelDetector::~VeskoWheelDetector() {
  // Workers use the sessions through this object, so they must be joined before the sessions are
  // cleared.
  stopWorkers();
  sessions.clear();
}

// Takes effect only until initClassifiers has created the sessions; later calls and counts below 1
// are ignored.
void VeskoWheelDetector::setSessionCount(int count) {
  if (sessions.empty() && count >= 1) sessionCount = count;
}

vesko::Classifier* VeskoWheelDetector::createClassifier(const std::string& path) const {
  return vesko::Classifier::create(path, "");
}

int VeskoWheelDetector::init(const tbf::PSubsystemServices& ss) {
  QEL_LOGGED_GUARDED_CALL(tbf::AbstractSubsystem::init(ss));
  const mxprops::PTree::ConstRef& c = services().getMyConfig();
  const mxprops::PTree::ConstRef& root = services().getRootConfig();
  minScale = c.get<double>("min-scale", 1.0);
  maxScale = c.get<double>("max-scale", 5.0);
  scaleStep = c.get<double>("scale-step", 1.2);
  xStep = c.get<int>("x-step", 1);
  yStep = c.get<int>("y-step", 1);
  frameScale = root.get<double>("core.wheels-frame-scaler.scale", 1.0);
  // Geometry settings are given for the unscaled frame and converted to the scaled one that is
  // scanned here, cutting fractions: a height of 800 at scale 0.5 becomes 400. The size limits
  // default to -1, which stays non-positive for a positive scale and leaves the perspective band
  // off.
  horizonY = static_cast<std::int32_t>(root.get<int>("core.world-3d-geometry.height-calibration-y-horizon", 0) * frameScale);
  frameHeight = static_cast<std::int32_t>(root.get<int>("core.corrected-frame-height", 800) * frameScale);
  wheelRoiYTop = static_cast<std::int32_t>(root.get<int>("core.wheel-roi-y-top", 400) * frameScale);
  closestWheelMaxSize = static_cast<std::int32_t>(c.get<int>("closest-wheel-max-size", -1) * frameScale);
  closestWheelMinSize = static_cast<std::int32_t>(c.get<int>("closest-wheel-min-size", -1) * frameScale);
  // Written as a negated comparison so that a value that is not a number is refused too. A step of
  // 1 or less would never climb to the largest scale.
  if (!(scaleStep > 1.0)) {
    MXLOG(mxlog::ERROR, kLogger, "Invalid scaleStep=%f, must be > 1", scaleStep);
    return kStatusBadConfig;
  }
  // A zero smallest scale would never let the level count end, a zero step never the rows.
  const auto refuse = [](const char* key, double value) {
    MXLOG(mxlog::ERROR, kLogger, "Setting \"%s\" is invalid: %f", key, value);
    return kStatusBadConfig;
  };
  if (!(minScale > 0.0) || !std::isfinite(minScale)) return refuse("min-scale", minScale);
  if (!std::isfinite(maxScale)) return refuse("max-scale", maxScale);
  if (!std::isfinite(scaleStep)) return refuse("scale-step", scaleStep);
  if (xStep < 1) return refuse("x-step", xStep);
  if (yStep < 1) return refuse("y-step", yStep);
  adaptiveEvaluation = c.get<bool>("adaptive-evaluation.enabled", false);
  adaptiveAlpha = c.get<double>("adaptive-evaluation.alpha", 0.1);
  if (adaptiveEvaluation) MXLOG(mxlog::DEBUG, kLogger, "Adaptive evaluation enabled (alpha=%f)", adaptiveAlpha);
  {
    const int status = initClassifiers();
    if (status < 0) {
      MXLOG(mxlog::CRITICAL, QEL_GUARDED_CALL_LOGGER, "QEL_LOGGED_GUARDED_CALL(%s) => %d", "initClassifiers()", status);
      // A retried init must not find these and append duplicates under shifted indexes.
      deleteClassifiers();
      return status == kStatusBadConfig ? kStatusBadConfig : INTERNAL_ERROR;
    }
  }
  initGroupPriorities();
  initialized = true;
  return 0;
}

// Keys and classifiers are dropped together because a classifier's index is its position in the
// key list. The sessions and their pools stay for the next init.
void VeskoWheelDetector::deleteClassifiers() {
  for (auto& session : sessions) session->classifiers.clear();
  classifierKeys.clear();
}

// Derives the classifier names from the configuration keys, loads every classifier once per
// session, and then checks the scale grid that all of them together would need.
int VeskoWheelDetector::initClassifiers() {
  const mxprops::PTree::ConstRef classifiersSubtree = services().getMyConfig().getSubtree("classifiers");
  std::vector<std::string> keys;
  classifiersSubtree.listKeysRecursive(keys, false);
  classifierKeys.clear();
  for (const std::string& key : keys) {
    const std::string name = key.substr(0, key.find('.'));
    if (name.empty()) continue;
    // Keys arrive with their sub-keys, so "a.path", "a.group", "b.path" must give just a and b.
    // Only the last name is compared, which relies on the keys of one classifier being adjacent.
    if (classifierKeys.empty() || classifierKeys.back() != name) classifierKeys.push_back(name);
  }
  if (sessions.empty()) {
    for (int i = 0; i < sessionCount; ++i) sessions.push_back(std::make_unique<ClassificationSession>());
  }
  for (std::size_t i = 0; i < classifierKeys.size(); ++i) {
    // Every session gets its own instance, prepared with its own pool, so threads share no
    // classifier. All sessions hold the same list in the same order, which is why other methods
    // read only the list of session 0.
    for (auto& session : sessions) {
      ClassifierSpec cs;
      cs.index = static_cast<std::int32_t>(i);
      const int status = initClassifier(cs, session->imagePool, classifiersSubtree.getSubtree(classifierKeys[i]));
      if (status < 0) {
        MXLOG(mxlog::CRITICAL, QEL_GUARDED_CALL_LOGGER, "QEL_LOGGED_GUARDED_CALL(%s) => %d",
              "initClassifier(cs, sessions[thr].imagePool, classifiersSubtree.getSubtree(classifierKeys[i]))", status);
        return INTERNAL_ERROR;
      }
      session->classifiers.push_back(std::move(cs));
    }
  }
  // The grid over every classifier's range must stay countable.
  std::set<int> all;
  for (std::size_t i = 0; i < classifierKeys.size(); ++i) all.insert(static_cast<int>(i));
  double low = minScale;
  double high = maxScale;
  getScaleRange(low, high, all);
  if (!(low > 0.0) || !std::isfinite(high)) {
    MXLOG(mxlog::ERROR, kLogger, "Setting \"min-scale\" or \"max-scale\" of a classifier is invalid: %f, %f", low, high);
    return kStatusBadConfig;
  }
  if (levelCount(low, high) > static_cast<std::size_t>(kMaxLevels)) {
    MXLOG(mxlog::ERROR, kLogger, "Setting \"max-scale\" gives more than %d levels", kMaxLevels);
    return kStatusBadConfig;
  }
  MXLOG(mxlog::TRACE, kLogger, "Loaded %d classifiers", static_cast<int>(sessions[0]->classifiers.size()));
  return 0;
}

// Fills the spec from its subtree; a missing scale limit falls back to the detector's own. The raw
// pointer from createClassifier is owned by the spec at once, and a classifier that cannot be
// prepared is dropped again.
int VeskoWheelDetector::initClassifier(ClassifierSpec& cs, vesko::ImagePool* pool,
                                       const mxprops::PTree::ConstRef& subtree) const {
  cs.group = subtree.get<int>("group", 0);
  cs.minScale = subtree.get<double>("min-scale", minScale);
  cs.maxScale = subtree.get<double>("max-scale", maxScale);
  const std::string path = subtree.get<std::string>("path");
  MXLOG(mxlog::TRACE, kLogger, "Loading classifier %s", path.c_str());
  // A corrupt model file is a failed load like a missing one, not an exception out of init.
  try {
    cs.classifier.reset(createClassifier(path));
  } catch (const std::exception& e) {
    MXLOG(mxlog::ERROR, kLogger, "Cannot read classifier file %s: %s", path.c_str(), e.what());
    cs.classifier.reset();
  }
  if (!cs.classifier) {
    MXLOG(mxlog::ERROR, kLogger, "Cannot create classifier from file %s", path.c_str());
    return INTERNAL_ERROR;
  }
  if (!cs.classifier->prepare(pool)) {
    MXLOG(mxlog::ERROR, kLogger, "Cannot prepare classifier from file %s", path.c_str());
    cs.classifier.reset();
    return INTERNAL_ERROR;
  }
  return 0;
}

// Lists each distinct group once with priority 0. Since ties are ordered by group number, adaptive
// evaluation starts with the highest numbered group after init or reset.
void VeskoWheelDetector::initGroupPriorities() {
  std::set<std::int32_t> groups;
  if (!sessions.empty()) {
    for (const ClassifierSpec& cs : sessions[0]->classifiers) groups.insert(cs.group);
  }
  groupPriorities.clear();
  for (std::int32_t g : groups) groupPriorities.emplace_back(0.0, g);
  std::sort(groupPriorities.begin(), groupPriorities.end(), sortedByPriority);
}

void VeskoWheelDetector::reset() { initGroupPriorities(); }

void VeskoWheelDetector::getClassifiersByGroups(std::set<int>& classifiers, const std::set<int>& groups) const {
  if (sessions.empty()) return;
  for (const ClassifierSpec& cs : sessions[0]->classifiers) {
    if (groups.count(cs.group) != 0) classifiers.insert(cs.index);
  }
}

// Only widens the range passed in, so the caller's starting values always remain inside it. An
// empty selection leaves them unchanged.
void VeskoWheelDetector::getScaleRange(double& low, double& high, const std::set<int>& classifiers) const {
  if (classifiers.empty()) return;
  if (sessions.empty()) throw std::out_of_range("VeskoWheelDetector::getScaleRange: no classifiers");
  const auto& list = sessions[0]->classifiers;
  for (int i : classifiers) {
    const ClassifierSpec& cs = list.at(static_cast<std::size_t>(i));
    low = std::min(low, cs.minScale);
    high = std::max(high, cs.maxScale);
  }
}

// Counts the scales from low, multiplying by the step, that stay below high. From 1 to 5 with step
// 1.2 there are 9, since the ninth is about 4.30 and the next would be 5.16.
std::size_t VeskoWheelDetector::levelCount(double low, double high) const {
  std::size_t n = 0;
  // Bounded one past the limit so that a caller can tell an oversized grid.
  for (double f = low; f < high && n <= static_cast<std::size_t>(kMaxLevels); f *= scaleStep) ++n;
  return n;
}

bool VeskoWheelDetector::groupsToScan(std::set<int>& groups) const {
  if (adaptiveEvaluation) {
    if (groupPriorities.empty()) return false;
    groups.insert(groupPriorities.back().second);
  } else if (!sessions.empty()) {
    for (const ClassifierSpec& cs : sessions[0]->classifiers) groups.insert(cs.group);
  }
  return true;
}

// The lowest scale gives the largest level, so if that one fits within kMaxLevelSide the others do
// too. A 1000 pixel side at scale 0.5 counts as 2000. With no levels in the range there is nothing
// to fit.
bool VeskoWheelDetector::levelsFit(const DizImg* frame, const std::set<int>& groups) const {
  std::set<int> selection;
  getClassifiersByGroups(selection, groups);
  double low = minScale;
  double high = maxScale;
  getScaleRange(low, high, selection);
  return levelCount(low, high) == 0 ||
         (std::trunc(frame->width / low + 0.5) <= kMaxLevelSide && std::trunc(frame->height / low + 0.5) <= kMaxLevelSide);
}

// Runs a full scan on a blank frame of the same shape, then discards whatever it found. The group
// priorities are not touched, so the choice for the next real frame is unaffected.
int VeskoWheelDetector::prepare(const DizImg* frame) {
  if (!initialized) return BAD_STATE;
  if (AssureDizImageIsValid(frame) < 0) return BAD_ARGS;
  // Every group, whichever adaptive evaluation would choose: each session then has seen the
  // largest levels of any selection.
  std::set<int> groups;
  if (!sessions.empty()) {
    for (const ClassifierSpec& cs : sessions[0]->classifiers) groups.insert(cs.group);
  }
  if (!levelsFit(frame, groups)) return BAD_ARGS;
  diz::ScratchImage blank([frame](DizImg* image) { return CloneDizImagePrototype(image, frame, AO_EMPTY); });
  if (blank.status() < 0 || ZeroFillDizImage(blank.get()) < 0) return INTERNAL_ERROR;
  std::vector<int> detections(sessions.empty() ? 0 : sessions[0]->classifiers.size(), 0);
  const int status = findWheels(blank.get(), groups, detections);
  wheels.clear();
  for (auto& session : sessions) session->wheels.clear();
  return status < 0 ? INTERNAL_ERROR : 0;
}

// Scans one frame and leaves the result in wheels. The list is cleared only after the frame and
// its level sizes are accepted, so a refused frame leaves the earlier result in place.
int VeskoWheelDetector::pushFrame(const DizImg* frame) {
  DizStopwatchControl timing(gsw_VeskoWheelDetector);
  if (const int status = AssureDizImageIsValid(frame); status < 0) return status;
  if (frame->data == nullptr) return BAD_ARGS;
  std::set<int> groups;
  if (!groupsToScan(groups)) return INTERNAL_ERROR;
  if (!levelsFit(frame, groups)) return BAD_ARGS;
  wheels.clear();
  std::vector<int> detectionsPerCascade(sessions.empty() ? 0 : sessions[0]->classifiers.size(), 0);
  {
    const int status = findWheels(frame, groups, detectionsPerCascade);
    if (status < 0) {
      MXLOG(mxlog::CRITICAL, QEL_GUARDED_CALL_LOGGER, "QEL_LOGGED_GUARDED_CALL(%s) => %d",
            "findWheels(frame, groups, detectionsPerCascade)", status);
      return INTERNAL_ERROR;
    }
  }
  if (adaptiveEvaluation) {
    for (auto& [p, g] : groupPriorities) {
      if (groups.count(g) == 0) continue;
      long long n = 0;
      for (const ClassifierSpec& cs : sessions[0]->classifiers) {
        if (cs.group == g) n += detectionsPerCascade[static_cast<std::size_t>(cs.index)];
      }
      // A moving average of the logarithm of the detections, which damps very large counts. With
      // alpha 0.1 and priority 0, nine detections give 0.1 * ln(10), about 0.23. Groups that were
      // not scanned keep their priority.
      p = (1.0 - adaptiveAlpha) * p + adaptiveAlpha * std::log(static_cast<double>(n) + 1.0);
    }
    if (!wheels.empty()) {
      std::sort(groupPriorities.begin(), groupPriorities.end(), sortedByPriority);
    } else {
      // Nothing was found, so the group just tried moves from the back to the front and the next
      // frame tries another: the order 1, 2, 3 becomes 3, 1, 2. Sorting here could pick the same
      // group again.
      std::rotate(groupPriorities.rbegin(), groupPriorities.rbegin() + 1, groupPriorities.rend());
    }
  }
  return 0;
}

// Collects the chosen classifiers, scans their levels on one or several threads, and merges the
// sessions' results. detectionsPerCascade must have one entry per classifier; the counts are added
// to what it holds.
int VeskoWheelDetector::findWheels(const DizImg* frame, const std::set<int>& groups,
                                   std::vector<int>& detectionsPerCascade) {
  if (sessions.empty() || detectionsPerCascade.size() != sessions[0]->classifiers.size()) return INTERNAL_ERROR;
  std::set<int> selection;
  getClassifiersByGroups(selection, groups);
  double low = minScale;
  double high = maxScale;
  getScaleRange(low, high, selection);
  const std::size_t n = std::min(levelCount(low, high), static_cast<std::size_t>(kMaxLevels));
  // All sessions are cleared, including those that will not run for this frame, because the merge
  // below reads every one of them.
  for (auto& session : sessions) {
    session->wheels.clear();
    session->evaluationFailed = false;
  }
  // No classifier to scan with: no level would be scanned, so the workers are not woken for it.
  if (selection.empty()) {
    wheels.clear();
    return 0;
  }
  // Must be back at 0 before the job is published; after the previous frame the counter stands
  // past its last level, and workers would find nothing to do.
  nextLevel.store(0);
  if (sessions.size() > 1 && n > 1) {
    // Threads are started by the first frame that has more than one level to share, and then wait
    // for later ones.
    if (workers.empty()) {
      for (std::size_t t = 1; t < sessions.size(); ++t) workers.emplace_back(&VeskoWheelDetector::workerLoop, this, static_cast<int>(t));
    }
    {
      std::lock_guard<std::mutex> lock(jobMutex);
      // The job points at the caller's frame and at local data of this call. That holds only
      // because findWheels does not return until pendingWorkers has dropped to zero.
      job = Job{frame, &selection, low, high, n, &detectionsPerCascade};
      pendingWorkers = static_cast<int>(workers.size());
      ++generation;
    }
    jobReady.notify_all();
    runLevels(0, n, frame, selection, low, high, detectionsPerCascade);
    std::unique_lock<std::mutex> lock(jobMutex);
    jobDone.wait(lock, [this] { return pendingWorkers == 0; });
  } else {
    runLevels(0, n, frame, selection, low, high, detectionsPerCascade);
  }
  wheels = sessions[0]->wheels;
  bool failed = sessions[0]->evaluationFailed;
  for (std::size_t t = 1; t < sessions.size(); ++t) {
    const auto middle = static_cast<std::ptrdiff_t>(wheels.size());
    wheels.insert(wheels.end(), sessions[t]->wheels.begin(), sessions[t]->wheels.end());
    // Each session took its levels in rising order, so its list is already sorted by level and a
    // merge is enough. A level belongs to a single session, so the final order does not depend on
    // which thread scanned what.
    std::inplace_merge(wheels.begin(), wheels.begin() + middle, wheels.end(),
                       [](const Wheel& a, const Wheel& b) { return a.cascadeScaleId < b.cascadeScaleId; });
    failed = failed || sessions[t]->evaluationFailed;
  }
  return failed ? INTERNAL_ERROR : 0;
}

void VeskoWheelDetector::workerLoop(int session) {
  std::uint64_t seen = 0;
  for (;;) {
    Job current;
    {
      std::unique_lock<std::mutex> lock(jobMutex);
      // Comparing generations, instead of relying on the notification, lets a worker that starts
      // or gets back to waiting after notify_all still pick up the job, and keeps a stray wake-up
      // from running one twice.
      jobReady.wait(lock, [&] { return stopping || generation != seen; });
      if (stopping) return;
      seen = generation;
      // Copied under the lock, so the scan itself runs without holding the mutex.
      current = job;
    }
    runLevels(session, current.levels, current.frame, *current.selection, current.unionMin, current.unionMax,
              *current.detections);
    {
      std::lock_guard<std::mutex> lock(jobMutex);
      // Changed under the mutex that findWheels waits with, so the last decrement cannot slip
      // between its check and its sleep, and the wheels written before it are visible to the
      // merge.
      --pendingWorkers;
    }
    jobDone.notify_all();
  }
}

// A waiting worker wakes and returns; a worker in the middle of a scan finishes its levels first,
// so join can take as long as that scan.
void VeskoWheelDetector::stopWorkers() {
  {
    std::lock_guard<std::mutex> lock(jobMutex);
    stopping = true;
  }
  jobReady.notify_all();
  for (std::thread& worker : workers) worker.join();
  workers.clear();
}

void VeskoWheelDetector::runLevels(int session, std::size_t levels, const DizImg* frame, const std::set<int>& selection,
                                   double unionMin, double unionMax, std::vector<int>& detectionsPerCascade) {
  ClassificationSession& own = *sessions[static_cast<std::size_t>(session)];
  // The shared counter hands each level to exactly one session, and a thread that finishes a cheap
  // level simply takes the next. The order in which levels finish is therefore open.
  for (std::size_t k = nextLevel.fetch_add(1); k < levels; k = nextLevel.fetch_add(1)) {
    scanLevel(own, static_cast<int>(k), unionMin, unionMax, frame, selection, detectionsPerCascade);
  }
}

void VeskoWheelDetector::scanLevel(ClassificationSession& session, int k, double unionMin, double unionMax,
                                   const DizImg* frame, const std::set<int>& selection,
                                   std::vector<int>& detectionsPerCascade) {
  // The scale follows from k alone, so it is the same in whichever session scans the level. From 1
  // with step 1.2, level 3 has scale 1.728, and a 1000 pixel side becomes 579.
  const double s = unionMin * std::pow(scaleStep, k);
  // levelCount multiplies step by step while this uses a power, so the two can differ in the last
  // digits; a level that lands outside the range is skipped.
  if (s < unionMin || s > unionMax) return;
  const int ws = static_cast<int>(std::trunc(frame->width / s + 0.5));
  const int hs = static_cast<int>(std::trunc(frame->height / s + 0.5));
  if (ws < 1 || hs < 1) return;
  const auto scans = [&](const ClassifierSpec& spec) {
    return selection.count(spec.index) != 0 && s >= spec.minScale && s <= spec.maxScale;
  };
  // A level that no classifier scans is neither scaled nor handed to the pool: nothing reads it,
  // and with few classifiers (or none configured) most of the pyramid is such levels.
  if (std::none_of(session.classifiers.begin(), session.classifiers.end(), scans)) return;
  // The levels of every frame come from the thread's kept scratch, so a pass does not map and
  // fault in a fresh frame-sized block per level.
  diz::ScratchImage scratch;
  const DizImg* level = frame;
  // Scaling to the frame's own size copies it; a top-down frame serves as its own level.
  if (ws != frame->width || hs != frame->height || frame->stride <= 0) {
    const int described = CloneResizedDizImagePrototype(scratch.get(), frame, ws, hs, AO_EMPTY);
    if (described < 0 || scratch.Allocate() < 0) {
      MXLOG(mxlog::ERROR, kLogger, "Cannot allocate the level at scale %.3f", s);
      session.evaluationFailed = true;
      return;
    }
    if (ScaleImage(scratch.get(), frame, QO_PIXEL) < 0) {
      MXLOG(mxlog::ERROR, kLogger, "Cannot scale the frame at scale %.3f", s);
      session.evaluationFailed = true;
      return;
    }
    level = scratch.get();
  }
  // Limits on the wheel's bottom edge are given in frame rows and converted to rows of this level;
  // 600 at scale 1.5 becomes 400. A limit that is not positive means none, so the whole level
  // height is open.
  const int lowerBottom = minWheelBottomY > 0 ? static_cast<int>(std::trunc(minWheelBottomY / s + 0.5)) : 0;
  const int upperBottom = maxWheelBottomY > 0 ? static_cast<int>(std::trunc(maxWheelBottomY / s + 0.5)) : hs;
  // The pool would otherwise serve the previous level's images, which may be smaller than this one.
  if (session.imagePool->update(level) < 0) {
    MXLOG(mxlog::ERROR, kLogger, "Cannot update the image pool at scale %.3f", s);
    session.evaluationFailed = true;
    return;
  }
  for (const ClassifierSpec& spec : session.classifiers) {
    if (!scans(spec)) continue;
    scanClassifier(session, spec, k, s, ws, hs, lowerBottom, upperBottom, detectionsPerCascade);
  }
}

// Lists the window centres allowed at this level, has the classifier score them, gathers the
// accepted ones at the front of singles, and appends them to the session as wheels in frame
// coordinates.
void VeskoWheelDetector::scanClassifier(ClassificationSession& session, const ClassifierSpec& spec, int k, double s,
                                        int ws, int hs, int lowerBottom, int upperBottom,
                                        std::vector<int>& detectionsPerCascade) {
  const int w = spec.classifier->width();
  const int h = spec.classifier->height();
  int yLow = 0;
  int yHigh = hs - 1;
  if (frameHeight > horizonY && closestWheelMaxSize > 0 && closestWheelMinSize > 0) {
    // A window stands for a wheel whose size limits shrink linearly towards the horizon, so its
    // size fixes the rows where it may appear, counted from wheelRoiYTop. With horizon 200, height
    // 800, region top 100, limits 120 and 60, w = 24 and s = 2, c is 50 and the rows run from 4.5
    // * 24 + 50 = 158 to 9.5 * 24 + 50 = 278. The larger limit gives the upper end of the band.
    const double c = (horizonY - wheelRoiYTop) / s;
    const double span = static_cast<double>(frameHeight - horizonY);
    yLow = static_cast<int>(std::trunc((span / closestWheelMaxSize - 0.5) * w + c));
    yHigh = static_cast<int>(std::trunc((span / closestWheelMinSize - 0.5) * w + c));
  }
  auto& groups = session.candidates4;
  auto& singles = session.candidates;
  groups.clear();
  singles.clear();
  const int halfW = w / 2;
  const int halfH = h / 2;
  // Centres start and stop half a window from the edges, so a window does not reach over the
  // level's border. A level smaller than the window yields no candidates.
  for (int t = halfH; t < hs - halfH; t += yStep) {
    const int bottom = t + halfH;
    if (bottom < lowerBottom || bottom > upperBottom || t < yLow || t > yHigh) continue;
    int x = halfW;
    if (xStep == 1) {
      // With a step of 1, four neighbouring windows are scored as one group and the rest of the
      // row goes to singles. For ws = 30 and w = 24 the centres are 12 to 17: one group at 12 and
      // singles at 16 and 17.
      for (; x + 3 < ws - halfW; x += 4) {
        vesko::ObjectCandidate4 group;
        group.x = static_cast<std::int16_t>(x);
        group.y = static_cast<std::int16_t>(t);
        groups.push_back(group);
      }
    }
    for (; x < ws - halfW; x += xStep) {
      vesko::ObjectCandidate single;
      single.x = static_cast<std::int16_t>(x);
      single.y = static_cast<std::int16_t>(t);
      singles.push_back(single);
    }
  }
  const std::size_t singleCount = singles.size();
  // The classifier may spill the windows of a group behind the singles.
  singles.resize(singleCount + 4 * groups.size());
  // The iterators are taken after the resize, which may move the buffer. last marks the end of the
  // real singles, not of the spare room behind them.
  auto last4 = groups.end();
  auto last = singles.begin() + static_cast<std::ptrdiff_t>(singleCount);
  if (!spec.classifier->evaluateFastVector(groups.begin(), last4, singles.begin(), last, vesko::kReplaceScore)) {
    MXLOG(mxlog::ERROR, kLogger, "Failed to evaluate classifier at scale %.3f", s);
    session.evaluationFailed = true;
    return;
  }
  // Accepted singles to the front.
  auto front = singles.begin();
  auto back = last;
  // Rejected entries are swapped with accepted ones from the back, so the order is not kept.
  // Scores 1, -1, 2 end as 1, 2, -1 with two accepted.
  while (front < back) {
    if (front->score > 0.0f) {
      ++front;
      continue;
    }
    --back;
    while (back > front && !(back->score > 0.0f)) --back;
    if (back == front) break;
    std::iter_swap(front, back);
    ++front;
  }
  std::size_t accepted = static_cast<std::size_t>(front - singles.begin());
  for (auto g = groups.begin(); g != last4; ++g) {
    for (int slot = 0; slot < 4; ++slot) {
      if (g->active[slot] == 0 || !(g->score[slot] > 0.0f)) continue;
      vesko::ObjectCandidate window;
      // A group stores the centre of its leftmost window, and slot adds 0 to 3 pixels to it.
      window.x = static_cast<std::int16_t>(g->x + slot);
      window.y = g->y;
      window.score = g->score[slot];
      // The accepted singles already sit in front of this position, so writing here covers only
      // rejected entries or spare room. The buffer grows only when both are used up.
      if (accepted < singles.size()) {
        singles[accepted] = window;
      } else {
        singles.push_back(window);
      }
      ++accepted;
    }
  }
  for (std::size_t i = 0; i < accepted; ++i) {
    Wheel wheel;
    // Adding 0.5 takes the middle of the level's pixel before scaling back, and the second 0.5
    // rounds. A centre at 100 with s = 1.2 gives 121, and a window width of 24 gives a size of 29.
    wheel.x = static_cast<std::int32_t>(std::trunc((singles[i].x + 0.5) * s + 0.5));
    wheel.y = static_cast<std::int32_t>(std::trunc((singles[i].y + 0.5) * s + 0.5));
    wheel.size = static_cast<std::int32_t>(std::trunc(w * s + 0.5));
    wheel.score = singles[i].score;
    wheel.cascadeId = spec.index;
    wheel.cascadeScaleId = k;
    wheel.groupId = spec.group;
    session.wheels.push_back(wheel);
  }
  // Sessions scanning different levels with the same classifier add to one shared counter, so a
  // plain addition could lose counts. pushFrame reads the sums after the workers are done.
  std::atomic_ref<int>(detectionsPerCascade[static_cast<std::size_t>(spec.index)])
      .fetch_add(static_cast<int>(accepted));
}

}  // namespace tro
