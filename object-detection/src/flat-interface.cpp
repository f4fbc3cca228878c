// The flat interface over the factories; see object-detection-flat.h.
#include "object-detection/object-detection-flat.h"

#include <string>

#include "json-utils/yajl-parser.h"
#include "object-detection/classifier.h"
#include "object-detection/detector.h"
#include "object-detection/image-pool.h"

namespace {

// Guards the std::string constructions below, for which a null pointer would be undefined
// behaviour.
bool IsEmpty(const char* text) { return text == nullptr || *text == '\0'; }

}  // namespace

extern "C" {

vesko::ImagePool* CreateImagePool() { return vesko::ImagePool::create(); }

void DestroyImagePool(vesko::ImagePool* pool) { vesko::ImagePool::destroy(pool); }

// Returns null for null or empty text and for a null root. A non-null result is released with
// DestroyClassifier.
vesko::Classifier* CreateClassifierFromJson(const char* json) {
  if (IsEmpty(json)) return nullptr;
  // The parser is declared before root and so outlives it, through the whole create call.
  qx::yajl::Parser parser(json, "");
  const qx::yajl::Node root = parser.GetRoot();
  if (root.IsNull()) return nullptr;
  return vesko::Classifier::create(root, "");
}

vesko::Classifier* CreateClassifierFromFile(const char* path) {
  if (IsEmpty(path)) return nullptr;
  // Wrapping the path in std::string selects a different create argument type from the parsed node
  // used for JSON text.
  return vesko::Classifier::create(std::string(path), "");
}

void DestroyClassifier(vesko::Classifier* classifier) { vesko::Classifier::destroy(classifier); }

vesko::Detector* CreateDetectorFromJson(const char* json) {
  if (IsEmpty(json)) return nullptr;
  qx::yajl::Parser parser(json, "");
  const qx::yajl::Node root = parser.GetRoot();
  if (root.IsNull()) return nullptr;
  return vesko::Detector::create(root, "");
}

// Follows the same pattern as the classifier; the result belongs to DestroyDetector.
vesko::Detector* CreateDetectorFromFile(const char* path) {
  if (IsEmpty(path)) return nullptr;
  return vesko::Detector::create(std::string(path), "");
}

void DestroyDetector(vesko::Detector* detector) { vesko::Detector::destroy(detector); }

}  // extern "C"
