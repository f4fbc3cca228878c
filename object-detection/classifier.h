// The classifier interface of the object-detection library: candidate windows, the score update
// rule, the operations every classifier kind offers, and the model factories.
//
// A classifier scores windows of a fixed size over the images of an ImagePool. A window is named
// by its centre (x, y) in pool image coordinates and covers the offsets -(W/2) .. W/2 and
// -(H/2) .. H/2 (halves truncated toward zero).
//
// Contract of the evaluations: candidate positions are the caller's to choose. Every position
// passed to evaluate, every single and every column (x .. x + 3) of every record must keep every
// read of the classifier (reach(), below) inside the pool images it was prepared with; a
// position whose whole window lies inside them always does. Nothing checks this in release
// builds (debug builds assert it). A four-window pass may turn records into singles written at
// and after the old end of the single range: the caller reserves room for four singles per
// record behind the singles it passes.
//
// Models: a JSON object whose "type" picks the kind (names compared exactly, case included),
// with the integer keys "width" and "height". A member given as a JSON string is the path of
// another model file; classifier kinds open it as written, detectors against their own file's
// directory. Errors of the JSON layer (syntax, missing or ill-typed keys) and model checks raise
// std::invalid_argument to the caller; an unreadable file raises the loader's error; an unknown
// "type" gives null. Nesting deeper than kMaxModelNesting levels and model files that name
// themselves, directly or through others, are refused with std::invalid_argument.
//
// Not thread-safe: a classifier and the pool it is prepared with belong to one thread at a time.
#ifndef OBJECT_DETECTION_CLASSIFIER_H
#define OBJECT_DETECTION_CLASSIFIER_H

#include <cstdint>
#include <iosfwd>
#include <set>
#include <string>
#include <vector>

#include "json-utils/file-path.h"
#include "json-utils/yajl-emitter.h"
#include "json-utils/yajl-node.h"
#include "object-detection/image-pool.h"

namespace vesko {

// One window.
struct ObjectCandidate {
  int16_t x = 0;
  int16_t y = 0;
  float score = 0.0f;
  int32_t stage = 0;   // last cascade stage that evaluated the window
  uint8_t active = 0;  // accepted by a cascade kind
  static bool IsActive(const ObjectCandidate& candidate) { return candidate.active != 0; }
};

// Four horizontally adjacent windows; column k is the window at (x + k, y).
struct ObjectCandidate4 {
  int16_t x = 0;
  int16_t y = 0;
  float score[4] = {0.0f, 0.0f, 0.0f, 0.0f};
  uint8_t active[4] = {1, 1, 1, 1};
};

// How a fast pass enters a computed value v into a window's score. Any value other than kAdd and
// kMaximum replaces.
enum UpdateScoreLogic : int {
  kAddScore = 0,      // score + v
  kMaximumScore = 1,  // v when v > score, else the score stays
  kReplaceScore = 2,  // v
};

// The rule for one score.
inline float UpdateScore(float score, float value, UpdateScoreLogic logic) {
  switch (logic) {
    case kAddScore: return score + value;
    case kMaximumScore: return value > score ? value : score;
    default: return value;
  }
}

// The integral image elements a classifier reads for the window centred on (x, y): columns
// x + left .. x + right and rows y + top .. y + bottom of each integral image it is bound to.
// Element c of an integral image sums the pixels left of column c, so the pixels behind those
// reads are columns x + left .. x + right - 1 and rows y + top .. y + bottom - 1, and the reads
// stay inside a W x H image exactly when x + left >= 0, x + right <= W, y + top >= 0 and
// y + bottom <= H. With none set the classifier reads no pixels at all.
struct WindowReach {
  int left = 0;
  int top = 0;
  int right = 0;
  int bottom = 0;
  bool none = true;

  // The reads of a rectangle of window offsets (x, y, width, height >= 0).
  static WindowReach OfRect(int x, int y, int width, int height) { return {x, y, x + width, y + height, false}; }
  // This and other together.
  WindowReach& include(const WindowReach& other);
  // Whether the reads of the window centred on (x, y) stay inside a width x height image.
  bool fits(int x, int y, int width, int height) const;
};

using CandidateIterator = std::vector<ObjectCandidate>::iterator;
using Candidate4Iterator = std::vector<ObjectCandidate4>::iterator;

// Nesting of models (inline members, member files, tree branches, detector parts) stops here.
inline constexpr int kMaxModelNesting = 64;

class Classifier {
 public:
  Classifier() = default;
  Classifier(const Classifier&) = delete;
  Classifier& operator=(const Classifier&) = delete;

  virtual bool canBeExpanded(double scale) const;
  virtual bool expand(double scale);
  virtual int width() const = 0;
  virtual int height() const = 0;
  virtual bool prepare(ImagePool* pool) = 0;
  virtual bool evaluate(float* score, int x, int y) const = 0;
  virtual std::set<std::string> preprocs() const = 0;
  // Scores every single of [first, last) under logic; false when the kind has no fast pass.
  virtual bool evaluateFast(CandidateIterator first, CandidateIterator last, UpdateScoreLogic logic) const;
  virtual bool evaluateFastAndApproximately(CandidateIterator first, CandidateIterator last,
                                            UpdateScoreLogic logic) const;
  // Scores every column of [first4, last4) and every single of [first, last); a kind may reorder
  // both, dissolve records into singles and move last4 and last (see the room rule above).
  virtual bool evaluateFastVector(Candidate4Iterator first4, Candidate4Iterator& last4, CandidateIterator first,
                                  CandidateIterator& last, UpdateScoreLogic logic) const;
  // The model as JSON text (beautified, flushed); 0 or the negative code of the emitter form.
  virtual int serialize(std::ostream& stream) const = 0;
  virtual int serialize(qx::yajl::Emitter& emitter) const = 0;
  virtual std::string type() const = 0;
  // A deep copy, not bound to any pool.
  virtual Classifier* clone() const = 0;
  virtual ~Classifier() = default;
  // What the evaluations read around a window centre. Declared after the destructor so that
  // the operations above keep their places. By default the whole window, offsets -(W/2) ..
  // W/2 each way, which every kind's reads stay within.
  virtual WindowReach reach() const;

  // path joined to directory: with an empty directory path as written, else the directory with
  // '\' read as '/', a '/' unless it ends in one, then path. Null for an empty file.
  static Classifier* create(const std::string& path, const std::string& directory);
  // A string node names a model file (as above); an object is built by its "type"; anything
  // else, or an unknown "type", gives null.
  static Classifier* create(const qx::yajl::Node& node, const std::string& directory);
  // Null when the file cannot be read or parsed, or its root is not an object.
  static Classifier* create(const qx::utils::FilePath& file);
  // Deletes a classifier whose type() is one of the fifteen kind names and clears the pointer;
  // anything else is left alone.
  static void destroy(Classifier*& classifier);

 protected:
  // serialize(stream) through the emitter form, for the kinds that have a model writer.
  int serializeThroughEmitter(std::ostream& stream) const;
};

// The name of a model file: path joined to directory as described at Classifier::create.
std::string JoinModelPath(const std::string& path, const std::string& directory);
// The directory of a joined model file name: up to its last '/' ('\' read as '/'), else empty.
std::string ModelDirectory(const std::string& fileName);

// The fifteen classifier kind names, in the factory's order.
const std::vector<std::string>& ClassifierKindNames();

}  // namespace vesko

#endif  // OBJECT_DETECTION_CLASSIFIER_H
