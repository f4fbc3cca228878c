// load_nn_from_pb (contract in load-nn.h).
#include "utils/load-nn.h"

#include <cstdint>
#include <new>
#include <string>

#include "json-utils/file-contents.h"
#include "mxlog/mxlog.h"
#include "nyrrectxt/dizcharrecog.h"

namespace {

constexpr const char* kLogger = "utils_nn";

// The whole file; false when it cannot be opened or read (a directory, an I/O error, no memory)
// or is larger than a model may be: the engine takes the size as an int32 and its parser needs
// size + 1 to be one as well.
bool ReadModelFile(const std::string& path, std::string& bytes) {
  try {
    if (qx::utils::ReadBinaryFileToMemory(path.c_str(), bytes) != 0) return false;
  } catch (const std::bad_alloc&) {
    return false;
  }
  return bytes.size() < static_cast<size_t>(INT32_MAX);
}

}  // namespace

bool load_nn_from_pb(CharacterRecognitionEngine** out, const std::string& path) {
  std::string bytes;
  if (!ReadModelFile(path, bytes)) {
    MXLOG(mxlog::ERROR, kLogger, "Can't open for reading: %s", path.c_str());
    return false;
  }
  const int status = DizCharRecogCreateFromProtobuf(out, bytes.data(), static_cast<int32_t>(bytes.size()));
  if (status < 0) {
    MXLOG(mxlog::ERROR, kLogger, "Can't create recognizer from %s (ret %d)", path.c_str(), status);
    return false;
  }
  return true;
}
