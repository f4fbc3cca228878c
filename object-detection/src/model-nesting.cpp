// Per-thread depth counter and stack of model files being read.
#include "object-detection/model-nesting.h"

#include <filesystem>
#include <stdexcept>
#include <string>
#include <system_error>
#include <vector>

#include "object-detection/classifier.h"

namespace vesko {
namespace {

struct NestingState {
  int depth = 0;
  std::vector<std::string> files;  // identities of the files being read, outermost first
  std::vector<std::string> names;  // the same files as they were named
};

NestingState& State() {
  thread_local NestingState state;
  return state;
}

// The same file named in different ways ("a.json", "./a.json", "dir/../a.json", a link) must
// be recognised, so files are compared by their canonical form where the file system gives one.
std::string Identity(const std::string& fileName) {
  std::error_code error;
  std::filesystem::path canonical = std::filesystem::weakly_canonical(fileName, error);
  if (error) canonical = std::filesystem::absolute(fileName, error).lexically_normal();
  if (error) return fileName;
  return canonical.string();
}

}  // namespace

ModelNesting::ModelNesting(const qx::yajl::Node& node) {
  NestingState& state = State();
  if (state.depth >= kMaxModelNesting) {
    node.ThrowInvalidArgument("model nesting deeper than " + std::to_string(kMaxModelNesting) + " levels");
  }
  ++state.depth;
}

ModelNesting::~ModelNesting() { --State().depth; }

int ModelNesting::depth() { return State().depth; }

ModelFileScope::ModelFileScope(const std::string& fileName) {
  NestingState& state = State();
  std::string identity = Identity(fileName);
  for (size_t i = 0; i < state.files.size(); ++i) {
    if (state.files[i] != identity) continue;
    std::string chain;
    for (size_t j = i; j < state.names.size(); ++j) chain += state.names[j] + " -> ";
    throw std::invalid_argument("model file names itself: " + chain + fileName);
  }
  state.names.push_back(fileName);
  try {
    state.files.push_back(std::move(identity));
  } catch (...) {
    state.names.pop_back();
    throw;
  }
}

ModelFileScope::~ModelFileScope() {
  NestingState& state = State();
  state.files.pop_back();
  state.names.pop_back();
}

}  // namespace vesko
