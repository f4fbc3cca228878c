// What the sliding-window detectors share: the rounding R, the detection error, model reading
// guards, the scale ladder, window geometry and the mapping of windows back to the source image,
// the scan of a scale ladder, the finishing of a detection (cluster, merge, clip), the pool slot
// and the worker sets.
//
// R(v) adds 0.5 to v >= 0 and subtracts it from a negative v, then truncates toward zero; values
// outside the int32 range saturate and NaN gives 0.
//
// A failed image call inside a detection raises std::runtime_error with
//   "Call of [<call>] from [<function>:<line>] failed with error <name>"
// where name comes from errorCodeName. A pool update that fails and a fast pass that answers
// false (BAD_STATE) raise it too, so that a failure never reads as "nothing there". Scaled
// images are described by CloneResizedDizImagePrototype and take their pixels from scratch
// memory (dizimg-scratch.h); a failure of either is reported under that call.
//
// Models are refused with std::invalid_argument (naming the node) for ladders or walks that would
// take more than kMaxWalkSteps steps, the endless ones included. Numbers outside the double range
// never reach a detector: the JSON layer answers them "node not a double".
//
// Worker sets (a copy of the classifier prepared with a pool of its own, and the candidate lists
// of one scan) are kept by the detector between detections, so that on a steady frame size no
// image-sized memory is allocated after the first detection; a detection leases as many as it
// runs and gives them back, in the same order, when it ends, also when it fails. Concurrent
// detections lease different sets.
#ifndef OBJECT_DETECTION_DETECTOR_SCAN_H
#define OBJECT_DETECTION_DETECTOR_SCAN_H

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "json-utils/yajl-emitter.h"
#include "json-utils/yajl-node.h"
#include "nyrimgapi/dizimg.h"
#include "object-detection/classifier.h"
#include "object-detection/detector.h"
#include "object-detection/image-pool.h"
#include "object-detection/member-list.h"
#include "object-detection/rect.h"

namespace vesko {

// Ladders and walks longer than this are refused when the model is read.
inline constexpr int kMaxWalkSteps = 1000;
// Candidate positions are 16-bit: larger scaled images leave the ladder.
inline constexpr int kMaxScaledSide = 32767;

int RoundHalfAway(double value);

// A grid step of max(1, R(pixels)) pixels. Steps above 65536 pass any scaled image (and half of
// one any window offset) at once, so they are taken as 65536 and grid loops cannot overflow.
int GridStep(double pixels);

// The name of an image-library status: "BAD_ARGS" .. "NO_SENSE", else "UKNOWN_ERROR_CODE".
const char* errorCodeName(int code);

[[noreturn]] void ThrowDetectionError(const char* call, const char* function, int line, int code);

// Raises the detection error, naming the enclosing function and this line, when status < 0.
#define VESKO_DETECTION_CHECK(callText, status)                                             \
  do {                                                                                     \
    if (const int detectionStatus_ = (status); detectionStatus_ < 0) {                     \
      ::vesko::ThrowDetectionError(callText, __PRETTY_FUNCTION__, __LINE__, detectionStatus_); \
    }                                                                                      \
  } while (false)

struct LadderSpec {
  double minScale = 1.0;
  double maxScale = 1.0;
  double stpScale = 1.1;
  bool multiplicative = true;

  double next(double scale) const { return multiplicative ? scale * stpScale : scale + stpScale; }
};

// Refuses (naming node) a ladder that would not pass maxScale within kMaxWalkSteps steps.
void CheckLadder(const LadderSpec& ladder, const qx::yajl::Node& node);
// Refuses a geometric walk from first by factor while below end that would take too long.
void CheckWalk(double first, double end, double factor, const qx::yajl::Node& node);

// The scales at which a W x H image scaled by 1/s holds at least one step each way and no side
// above kMaxScaledSide.
std::vector<double> ScaleLadder(const LadderSpec& ladder, int width, int height, int xStep, int yStep);

// A classifier window in pixels, with its margins.
struct WindowGeometry {
  int w = 0;
  int h = 0;
  int hw = 0;
  int hh = 0;
  int left = 0;
  int right = 0;
  int top = 0;
  int bottom = 0;

  // The source rectangle of the window centred at (cx, cy) of an image scaled by 1/scale whose
  // row 0 lies at source row yOffset.
  Rect<int> map(int cx, int cy, double scale, double yOffset = 0.0) const;
};

// Window geometry from fractions of the window size (R of each product).
WindowGeometry FractionalGeometry(const Classifier& classifier, double left, double right, double top,
                                  double bottom);

// Replaces candidates with the centres hw <= cx < width - hw, hh <= cy < height - hh of the grid
// of xStep x yStep pixels, row by row.
void FillGrid(std::vector<ObjectCandidate>& candidates, const WindowGeometry& g, int width, int height, int xStep,
              int yStep);
// Appends the source rectangles of the accepted candidates at that scale, in their order.
void AppendAccepted(const std::vector<ObjectCandidate>& candidates, const WindowGeometry& g, double scale,
                    std::vector<Rect<int>>& rects);

// Clusters rects and merges included clusters when asked.
DetectionList FinishDetection(const std::vector<Rect<int>>& rects, double overlap, bool merge);
// Clips on the right and at the bottom to a width x height image; left and top stay.
void ClipToImage(DetectionList& list, int width, int height);

// The pool a detector prepares its classifier with: owned, borrowed or none.
class PoolSlot {
 public:
  explicit PoolSlot(bool withOwnPool) : pool_(withOwnPool ? ImagePool::create() : nullptr), owns_(withOwnPool) {}
  ~PoolSlot() { release(); }
  PoolSlot(const PoolSlot&) = delete;
  PoolSlot& operator=(const PoolSlot&) = delete;

  // Borrows pool; false (nothing changed) for null and for the pool held now.
  bool borrow(ImagePool* pool);
  // Owns a new pool.
  void renew();
  // Gives up a new pool of its own and borrows source's when source borrows; else keeps its own.
  void copyStateOf(const PoolSlot& source);
  ImagePool* get() const { return pool_; }
  bool owns() const { return owns_; }

 private:
  void release();

  ImagePool* pool_;
  bool owns_;
};

// One worker: a classifier copy prepared with its own pool, and reusable candidate lists.
struct WorkerSet {
  WorkerSet() = default;
  WorkerSet(const WorkerSet&) = delete;
  WorkerSet& operator=(const WorkerSet&) = delete;
  ~WorkerSet();

  Classifier* classifier = nullptr;
  ImagePool* pool = nullptr;
  std::vector<ObjectCandidate> candidates;
  std::vector<ObjectCandidate> fine;
};

class WorkerSets {
 public:
  using Lease = std::vector<std::unique_ptr<WorkerSet>>;

  WorkerSets() = default;
  WorkerSets(const WorkerSets&) = delete;
  WorkerSets& operator=(const WorkerSets&) = delete;

  // count sets copied from source (idle ones first); a classifier that cannot be copied raises
  // the detection error (BAD_STATE).
  Lease take(const Classifier& source, size_t count);
  // Hands the sets back; never throws.
  void giveBack(Lease& lease) noexcept;
  // Sets kept now.
  size_t idle() const;

 private:
  mutable std::mutex mutex_;
  std::vector<std::unique_ptr<WorkerSet>> idle_;
};

// Gives a lease back when it goes out of scope.
class LeaseGuard {
 public:
  LeaseGuard(WorkerSets& sets, WorkerSets::Lease& lease) : sets_(sets), lease_(lease) {}
  ~LeaseGuard() { sets_.giveBack(lease_); }
  LeaseGuard(const LeaseGuard&) = delete;
  LeaseGuard& operator=(const LeaseGuard&) = delete;

 private:
  WorkerSets& sets_;
  WorkerSets::Lease& lease_;
};

// One scale of a ladder scan, as a fine pass after the grid sees it: the worker set whose
// candidates hold the grid's verdicts and whose pool holds the scaled image, the scaled image's
// size, and the list the scale's accepted source rectangles go to.
struct ScaleScan {
  WorkerSet& set;
  double scale;
  int width;
  int height;
  std::vector<Rect<int>>& found;
};
using FinePass = std::function<void(const ScaleScan&)>;

// The scan of a scale ladder, in ladder order, scale i with worker set i mod lease.size(): the
// image scaled by 1/scale (R of each side) into scratch memory, the set's pool updated with it,
// the grid of xStep x yStep centres (FillGrid) judged by the set's classifier, and the source
// rectangles of the accepted centres in element i of the answer; then fine, when given, for each
// scale whose grid is not empty. A failure raises the detection error.
std::vector<std::vector<Rect<int>>> ScanScales(const DizImg* image, const std::vector<double>& scales,
                                               WorkerSets::Lease& lease, const WindowGeometry& g, int xStep,
                                               int yStep, const FinePass& fine = {});

// serialize(stream) through a beautifying, flushing emitter: 0 or the emitter form's negative
// answer.
int SerializeToStream(const Detector& detector, std::ostream& stream);

}  // namespace vesko

#endif  // OBJECT_DETECTION_DETECTOR_SCAN_H
