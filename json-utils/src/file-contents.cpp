// Whole files and lines through C streams. Reads go to a temporary first, so a failed read
// leaves the caller's data as it was; writes report a failed write or close, not only a failed
// open, so a full disk is never taken for a saved file.
#include "json-utils/file-contents.h"

#include <cstdio>

namespace qx::utils {

namespace {

constexpr int kBadArgs = -1;
constexpr int kFileError = -5;

int ReadWhole(const char* path, const char* mode, std::string& data) {
  if (path == nullptr) return kBadArgs;
  std::FILE* file = std::fopen(path, mode);
  if (file == nullptr) return kFileError;
  std::string content;
  char buffer[64 * 1024];
  size_t n = 0;
  while ((n = std::fread(buffer, 1, sizeof buffer, file)) > 0) content.append(buffer, n);
  const bool failed = std::ferror(file) != 0;
  std::fclose(file);
  if (failed) return kFileError;
  data.swap(content);
  return 0;
}

int WriteWhole(const char* path, const char* mode, const std::string& data) {
  if (path == nullptr) return kBadArgs;
  std::FILE* file = std::fopen(path, mode);
  if (file == nullptr) return kFileError;
  const bool written = std::fwrite(data.data(), 1, data.size(), file) == data.size();
  const bool closed = std::fclose(file) == 0;
  return written && closed ? 0 : kFileError;
}

}  // namespace

int ReadBinaryFileToMemory(const char* path, std::string& data) { return ReadWhole(path, "rb", data); }
int ReadTextFileToMemory(const char* path, std::string& data) { return ReadWhole(path, "r", data); }
int WriteBinaryFileToMemory(const char* path, const std::string& data) { return WriteWhole(path, "wb", data); }
int WriteTextFileToMemory(const char* path, const std::string& data) { return WriteWhole(path, "w", data); }

int ReadTextFileToStringVector(const char* path, std::vector<std::string>& lines) {
  std::string text;
  const int status = ReadTextFileToMemory(path, text);
  if (status != 0) return status;
  std::vector<std::string> result;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    const size_t next = end == std::string::npos ? text.size() : end + 1;
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(start, end - start);
    const size_t cr = line.find('\r');
    if (cr != std::string::npos) line.resize(cr);
    result.push_back(std::move(line));
    start = next;
  }
  lines.swap(result);
  return 0;
}

int MakePathToFileInMemory(char* buffer, int bufferSize, const char* data, unsigned size) {
  if (bufferSize <= 0 || data == nullptr || buffer == nullptr) return kBadArgs;
  std::snprintf(buffer, static_cast<size_t>(bufferSize), "mem://%p.%u.", static_cast<const void*>(data), size);
  return 0;
}

}  // namespace qx::utils
