// Guards of model reading: how deep models nest and which model files are being read.
//
// Every level of a model (an inline member, a member file, a tree branch, a detector part)
// enters a ModelNesting for as long as it is being built; the level past kMaxModelNesting is
// refused with std::invalid_argument naming the node, long before the stack runs out. Every
// model file enters a ModelFileScope while it is read; a file that is already being read (it
// names itself, directly or through others) is refused with std::invalid_argument naming the
// chain of files. The state is per thread and unwinds with the guards.
#ifndef OBJECT_DETECTION_MODEL_NESTING_H
#define OBJECT_DETECTION_MODEL_NESTING_H

#include <string>

#include "json-utils/yajl-node.h"

namespace vesko {

class ModelNesting {
 public:
  explicit ModelNesting(const qx::yajl::Node& node);
  ~ModelNesting();
  ModelNesting(const ModelNesting&) = delete;
  ModelNesting& operator=(const ModelNesting&) = delete;

  // Levels entered on this thread now.
  static int depth();
};

class ModelFileScope {
 public:
  explicit ModelFileScope(const std::string& fileName);
  ~ModelFileScope();
  ModelFileScope(const ModelFileScope&) = delete;
  ModelFileScope& operator=(const ModelFileScope&) = delete;
};

}  // namespace vesko

#endif  // OBJECT_DETECTION_MODEL_NESTING_H
