// The detector interface of the object-detection library and its model factories.
//
// A detector scans a classifier over an image at several scales and answers clustered
// detections. Its model is a JSON object whose "type" picks the kind (names compared exactly);
// a member given as a JSON string is the path of a model file resolved against the directory of
// the file that holds it. Errors as for classifiers (classifier.h): the JSON layer's and the
// model checks' std::invalid_argument and the loader's error reach the caller, an unknown
// "type" gives null; an empty detector file is a parse error.
#ifndef OBJECT_DETECTION_DETECTOR_H
#define OBJECT_DETECTION_DETECTOR_H

#include <iosfwd>
#include <vector>
#include <string>

#include "json-utils/file-path.h"
#include "json-utils/yajl-emitter.h"
#include "json-utils/yajl-node.h"
#include "nyrimgapi/dizimg.h"
#include "object-detection/image-pool.h"
#include "object-detection/rect.h"

namespace vesko {

class Detector {
 public:
  Detector() = default;
  Detector(const Detector&) = delete;
  Detector& operator=(const Detector&) = delete;

  virtual DetectionList detect(const DizImg* image, bool parallel) = 0;
  virtual std::string type() const = 0;
  virtual Detector* clone() const = 0;
  virtual void setImagePool(ImagePool* pool) = 0;
  virtual void resetImagePool() = 0;
  virtual int serialize(std::ostream& stream) const = 0;
  virtual int serialize(qx::yajl::Emitter& emitter) const = 0;
  virtual ~Detector() = default;

  static Detector* create(const std::string& path, const std::string& directory);
  static Detector* create(const qx::yajl::Node& node, const std::string& directory);
  // Null when the file cannot be read or parsed; a string root is followed with an empty
  // directory.
  static Detector* create(const qx::utils::FilePath& file);
  // Deletes a detector whose type() is one of the four kind names and clears the pointer;
  // anything else is left alone.
  static void destroy(Detector*& detector);
};

// The four detector kind names, in the factory's order.
const std::vector<std::string>& DetectorKindNames();

}  // namespace vesko

#endif  // OBJECT_DETECTION_DETECTOR_H
