// A scratch directory for tests that work with real files: created fresh under the system's
// temporary directory and removed with everything in it when the object goes.
#pragma once

#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>
#include <system_error>

namespace tro_test {

class TempDir {
 public:
  TempDir() : TempDir(std::filesystem::temp_directory_path()) {}
  // Under `base` instead (a memory-backed one for tests that write many synced files).
  explicit TempDir(const std::filesystem::path& base) {
    std::string pattern = (base / "tro-test-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed for " + pattern);
    path_ = pattern;
  }
  ~TempDir() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::filesystem::path& path() const { return path_; }

  // The absolute name of `relative` below the directory (the directory itself for "").
  std::string file(const std::string& relative) const {
    return relative.empty() ? path_.string() : (path_ / relative).string();
  }

  // Writes `content` to `relative`, creating its parent directories; returns the absolute name.
  std::string write(const std::string& relative, const std::string& content) const {
    const std::filesystem::path target = path_ / relative;
    std::filesystem::create_directories(target.parent_path());
    std::ofstream(target, std::ios::binary) << content;
    return target.string();
  }

  // The whole content of `relative` (or of an absolute name); empty when it cannot be read.
  std::string read(const std::string& relative) const {
    std::ifstream in(path_ / relative, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }

 private:
  std::filesystem::path path_;
};

}  // namespace tro_test
