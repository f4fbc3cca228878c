// The object-detection library's flat interface: plain, unmangled functions for callers that
// hold image pools, classifiers and detectors by handle.
//
// The create functions answer null at once for a null or empty argument and otherwise call the
// factories of classifier.h and detector.h: the JSON forms parse the text (a text that is JSON
// null gives null; a JSON string names a model file), the file forms read the file as written.
// These functions add no error handling of their own: the exceptions of the factories
// (std::invalid_argument for malformed models, the loader's std::runtime_error) reach the caller,
// which must be C++. The destroy functions take the handle by value, so the caller's variable
// keeps its value.
#ifndef OBJECT_DETECTION_OBJECT_DETECTION_FLAT_H
#define OBJECT_DETECTION_OBJECT_DETECTION_FLAT_H

namespace vesko {
class ImagePool;
class Classifier;
class Detector;
}  // namespace vesko

extern "C" {

vesko::ImagePool* CreateImagePool();
void DestroyImagePool(vesko::ImagePool* pool);
vesko::Classifier* CreateClassifierFromJson(const char* json);
vesko::Classifier* CreateClassifierFromFile(const char* path);
void DestroyClassifier(vesko::Classifier* classifier);
vesko::Detector* CreateDetectorFromJson(const char* json);
vesko::Detector* CreateDetectorFromFile(const char* path);
void DestroyDetector(vesko::Detector* detector);

}  // extern "C"

#endif  // OBJECT_DETECTION_OBJECT_DETECTION_FLAT_H
