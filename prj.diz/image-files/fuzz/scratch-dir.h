// A scratch directory for the file-based libFuzzer targets: made once per process, emptied and
// removed at exit.
#ifndef IMAGE_FILES_FUZZ_SCRATCH_DIR_H
#define IMAGE_FILES_FUZZ_SCRATCH_DIR_H

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

namespace fuzz_support {

class ScratchDir {
 public:
  ScratchDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "image-files-fuzz-XXXXXX").string();
    // mkdtemp overwrites the six X's in place, so it gets the string's own buffer and path_ is set
    // only afterwards.
    if (mkdtemp(pattern.data()) == nullptr) std::abort();
    path_ = pattern;
  }
  // A copy's destructor would delete the directory while the original still used it.
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;
  ~ScratchDir() {
    // With an error_code, a failed removal does not throw; an exception leaving a destructor would
    // terminate the process.
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  std::string operator/(const char* name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

inline void WriteFile(const std::string& path, const uint8_t* data, size_t size) {
  // Mode "wb" truncates, so a shorter input keeps no tail of the previous one, and size 0 leaves
  // an empty file.
  std::FILE* file = std::fopen(path.c_str(), "wb");
  if (file == nullptr) std::abort();
  if (size > 0 && std::fwrite(data, 1, size, file) != size) std::abort();
  std::fclose(file);
}

}  // namespace fuzz_support

#endif  // IMAGE_FILES_FUZZ_SCRATCH_DIR_H
