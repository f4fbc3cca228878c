// The model factories of classifiers and detectors: file names joined to their directory, model
// files read and parsed, nodes dispatched by "type" through one table per interface, and the
// destroy operations that delete only the kinds the tables name.
//
// The tables list every kind name of the library; a row whose builder is null names a kind that
// this build does not contain, and its models give null like an unknown "type".
#include <algorithm>
#include <array>
#include <cstdint>
#include <memory>
#include <ostream>
#include <stdexcept>
#include <string>
#include <vector>

#include "json-utils/file-path.h"
#include "json-utils/yajl-parser.h"
#include "object-detection/cascade-classifier.h"
#include "object-detection/classifier.h"
#include "object-detection/combining-classifiers.h"
#include "object-detection/detector.h"
#include "object-detection/haar-piecewise.h"
#include "object-detection/haar-stump.h"
#include "object-detection/lazy-detector.h"
#include "object-detection/mean-roi-classifier.h"
#include "object-detection/model-nesting.h"
#include "object-detection/multi-detector.h"
#include "object-detection/simple-detector.h"
#include "object-detection/soft-cascade-classifier.h"
#include "object-detection/tree-classifier.h"
#include "object-detection/yscale-detector.h"

namespace vesko {
namespace {

using ClassifierBuilder = Classifier* (*)(const qx::yajl::Node&);
using DetectorBuilder = Detector* (*)(const qx::yajl::Node&, const std::string&);

// Turns model files and nodes into classifiers and detectors. A path is joined to its directory,
// registered as being read, loaded and parsed; its root node then goes through the nesting check
// to the kind table, whose builder calls the constructor. A node that is a string names another
// file and starts the same path again. An unknown kind gives null, while errors thrown by a
// constructor reach the caller. Objects made here go back through destroy, which looks their type
// up in the same tables.
struct ClassifierKind {
  const char* name;
  ClassifierBuilder build;
};

// Unlike a classifier's builder, this one also takes the directory, so that a detector can find
// the files its own model names.
struct DetectorKind {
  const char* name;
  DetectorBuilder build;
};

// Gives every constructor the same function pointer type, which is what lets the table hold them
// side by side.
template <class T>
Classifier* Build(const qx::yajl::Node& node) {
  return new T(node);
}

template <class T>
Detector* BuildDetector(const qx::yajl::Node& node, const std::string& directory) {
  return new T(node, directory);
}

// In the order the names are compared.
constexpr std::array<ClassifierKind, 15> kClassifierKinds = {{
    {"maxClassifier", &Build<MaxClassifier>},
    {"linearClassifier", &Build<LinearClassifier>},
    {"additiveClassifier", &Build<AdditiveClassifier>},
    {"cascadeClassifier", &Build<CascadeClassifier>},
    {"softCascadeClassifier", &Build<SoftCascadeClassifier>},
    {"parallelClassifier", &Build<ParallelClassifier>},
    {"treeClassifier", &Build<TreeClassifier>},
    {"meanClassifier", &Build<MeanClassifier>},
    {"roiClassifier", &Build<RoiClassifier>},
    {"haar1PwClassifier", &Build<Haar1PwClassifier>},
    {"haar2PwClassifier", &Build<Haar2PwClassifier>},
    {"haar3PwClassifier", &Build<Haar3PwClassifier>},
    {"haar1StumpClassifier", &Build<Haar1StumpClassifier>},
    {"haar2StumpClassifier", &Build<Haar2StumpClassifier>},
    {"haar3StumpClassifier", &Build<Haar3StumpClassifier>},
}};

constexpr std::array<DetectorKind, 4> kDetectorKinds = {{
    {"simpleDetector", &BuildDetector<SimpleDetector>},
    {"yScaleDetector", &BuildDetector<YScaleDetector>},
    {"lazyDetector", &BuildDetector<LazyDetector>},
    {"multiDetector", &BuildDetector<MultiDetector>},
}};

// Returns a pointer into the table itself, so the table must be taken and walked by reference; a
// copy would leave the pointer dangling. A null result means that the name is not listed.
template <class Kinds>
auto FindKind(const Kinds& kinds, const std::string& name) -> decltype(&kinds[0]) {
  for (const auto& kind : kinds) {
    if (name == kind.name) return &kind;
  }
  return nullptr;
}

template <class Kinds>
std::vector<std::string> NamesOf(const Kinds& kinds) {
  std::vector<std::string> names;
  for (const auto& kind : kinds) names.emplace_back(kind.name);
  return names;
}

// Takes its argument by value and edits that copy.
std::string Slashed(std::string text) {
  for (char& c : text) {
    if (c == '\\') c = '/';
  }
  return text;
}

std::string ReadModelText(const std::string& fileName) { return qx::utils::FileLoader().getTextFileContents(fileName); }

}  // namespace

// Joins "face.json" and "models\det" to "models/det/face.json". Only the directory has its
// backslashes changed, and the path is appended as it stands. An empty directory must return
// early, because back() needs at least one character.
std::string JoinModelPath(const std::string& path, const std::string& directory) {
  if (directory.empty()) return path;
  std::string joined = Slashed(directory);
  if (joined.back() != '/') joined += '/';
  return joined + path;
}

// Gives "models/det" for "models/det/face.json", without the final slash that JoinModelPath adds
// again. A bare file name gives an empty string, which JoinModelPath takes as no directory.
std::string ModelDirectory(const std::string& fileName) {
  const std::string slashed = Slashed(fileName);
  const size_t last = slashed.rfind('/');
  return last == std::string::npos ? std::string() : slashed.substr(0, last);
}

const std::vector<std::string>& ClassifierKindNames() {
  // Built on the first call and kept for the life of the program, so the returned reference stays
  // valid.
  static const std::vector<std::string> names = NamesOf(kClassifierKinds);
  return names;
}

const std::vector<std::string>& DetectorKindNames() {
  static const std::vector<std::string> names = NamesOf(kDetectorKinds);
  return names;
}

// ---- classifiers

bool Classifier::canBeExpanded(double) const { return false; }

bool Classifier::expand(double) { return false; }

// A kind without a fast pass inherits this: false tells the caller that no score was updated.
bool Classifier::evaluateFast(CandidateIterator, CandidateIterator, UpdateScoreLogic) const { return false; }

// Kinds with no cheaper approximation fall back on their own evaluateFast through the virtual
// call.
bool Classifier::evaluateFastAndApproximately(CandidateIterator first, CandidateIterator last,
                                              UpdateScoreLogic logic) const {
  return evaluateFast(first, last, logic);
}

bool Classifier::evaluateFastVector(Candidate4Iterator, Candidate4Iterator&, CandidateIterator, CandidateIterator&,
                                    UpdateScoreLogic) const {
  return false;
}

// Assumes a window centred on the position, and covers both ends: width 24 gives 25 columns from
// -12, width 5 gives 5 columns from -2. A kind that reads other pixels has to override this.
WindowReach Classifier::reach() const {
  const int halfWidth = width() / 2;
  const int halfHeight = height() / 2;
  return WindowReach::OfRect(-halfWidth, -halfHeight, 2 * halfWidth + 1, 2 * halfHeight + 1);
}

WindowReach& WindowReach::include(const WindowReach& other) {
  // An operand that reads nothing must not take part in the min and max, since its edges describe
  // no pixels.
  if (other.none) return *this;
  if (none) return *this = other;
  left = std::min(left, other.left);
  top = std::min(top, other.top);
  right = std::max(right, other.right);
  bottom = std::max(bottom, other.bottom);
  return *this;
}

// The right and bottom edges are exclusive. With left -2, right 3 and an image width of 10, x may
// run from 2 to 7. The sums are taken in 64 bits so that positions near the int limits cannot
// overflow.
bool WindowReach::fits(int x, int y, int width, int height) const {
  if (none) return true;
  return int64_t{x} + left >= 0 && int64_t{x} + right <= width && int64_t{y} + top >= 0 &&
         int64_t{y} + bottom <= height;
}

int Classifier::serializeThroughEmitter(std::ostream& stream) const {
  int status = 0;
  {
    qx::yajl::Emitter emitter(stream, true, true);
    status = serialize(emitter);
  }
  // A positive status is reported as 0, so callers see either 0 or a negative error.
  return status < 0 ? status : 0;
}

namespace {

Classifier* BuildClassifier(const qx::yajl::Node& node) {
  // Anything but an object gives null. String nodes are resolved in Classifier::create before this
  // point.
  if (node.IsNull() || !node.IsObject()) return nullptr;
  const ClassifierKind* kind = FindKind(kClassifierKinds, node["type"].String());
  if (kind == nullptr || kind->build == nullptr) return nullptr;
  return kind->build(node);
}

}  // namespace

Classifier* Classifier::create(const std::string& path, const std::string& directory) {
  const std::string fileName = JoinModelPath(path, directory);
  // Registered before the file is read and held until the nested create returns, so a model that
  // leads back to itself is caught instead of recursing.
  ModelFileScope file(fileName);
  const std::string text = ReadModelText(fileName);
  // An empty text gives null here and never reaches the parser.
  if (text.empty()) return nullptr;
  qx::yajl::Parser parser(text, "");
  // Names inside the file are taken relative to that file's directory, not to the one passed in.
  // The parser lives until the classifier is built.
  return create(parser.GetRoot(), ModelDirectory(fileName));
}

Classifier* Classifier::create(const qx::yajl::Node& node, const std::string& directory) {
  // Counts one level for each node, whether it holds the model or only names a file, so long
  // chains of files meet the limit too.
  ModelNesting level(node);
  if (!node.IsNull() && node.IsString()) return create(node.String(), directory);
  return BuildClassifier(node);
}

// Load and parse errors become null, but errors raised while building still reach the caller. The
// root must be an object here: a string root gives null instead of opening another file.
Classifier* Classifier::create(const qx::utils::FilePath& file) {
  qx::yajl::Parser parser;
  try {
    parser.Parse(file);
  } catch (const std::runtime_error&) {  // the loader's errors
    return nullptr;
  } catch (const std::invalid_argument&) {  // the parser's
    return nullptr;
  }
  const qx::yajl::Node root = parser.GetRoot();
  ModelNesting level(root);
  return BuildClassifier(root);
}

// The pointer is cleared only when the object was deleted. For a type not in the table it keeps
// its value, so the caller can tell the two cases apart.
void Classifier::destroy(Classifier*& classifier) {
  if (classifier == nullptr) return;
  if (FindKind(kClassifierKinds, classifier->type()) == nullptr) return;
  delete classifier;
  classifier = nullptr;
}

// ---- detectors

namespace {

Detector* BuildDetectorOfKind(const qx::yajl::Node& node, const std::string& directory) {
  if (node.IsNull() || !node.IsObject()) return nullptr;
  const DetectorKind* kind = FindKind(kDetectorKinds, node["type"].String());
  if (kind == nullptr || kind->build == nullptr) return nullptr;
  // The directory is handed on because detectors resolve the file names inside their nodes
  // themselves.
  return kind->build(node, directory);
}

}  // namespace

Detector* Detector::create(const std::string& path, const std::string& directory) {
  const std::string fileName = JoinModelPath(path, directory);
  // Must stay alive through the create call below, so that files named deeper down are checked
  // against this one.
  ModelFileScope file(fileName);
  // An empty detector file is left to the parser, which refuses it.
  qx::yajl::Parser parser(ReadModelText(fileName), "");
  return create(parser.GetRoot(), ModelDirectory(fileName));
}

Detector* Detector::create(const qx::yajl::Node& node, const std::string& directory) {
  ModelNesting level(node);
  if (!node.IsNull() && node.IsString()) return create(node.String(), directory);
  return BuildDetectorOfKind(node, directory);
}

Detector* Detector::create(const qx::utils::FilePath& file) {
  qx::yajl::Parser parser;
  try {
    parser.Parse(file);
  } catch (const std::runtime_error&) {  // the loader's errors
    return nullptr;
  } catch (const std::invalid_argument&) {  // the parser's
    return nullptr;
  }
  // Goes through the general create, so a string root may name another file, opened as written
  // because the directory is empty. Only the parse is guarded; errors from here on reach the
  // caller.
  return create(parser.GetRoot(), "");
}

void Detector::destroy(Detector*& detector) {
  if (detector == nullptr) return;
  if (FindKind(kDetectorKinds, detector->type()) == nullptr) return;
  delete detector;
  detector = nullptr;
}

}  // namespace vesko
