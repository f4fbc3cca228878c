// Path texts: splitting at the last separator, joining, extensions and separated masks.
#include "json-utils/path-text.h"

namespace qx {

namespace {
// Splits and joins path texts by character search alone. pathname works out its parts once, in the
// constructor, while the qx::utils functions search on each call. Their results differ in form:
// for "a/b" pathname::dir gives "a" and GetDirPath gives "a/".
constexpr const char* kSeparators = "/\\";
}

pathname::pathname(const char* text) {
  if (text == nullptr) return;
  path_ = text;
  const size_t split = path_.find_last_of(kSeparators);
  if (split == std::string::npos) {
    name_ = path_;
  } else {
    dir_ = path_.substr(0, split);
    // A separator at the very end is a valid split: "a/" gives directory "a" and an empty name.
    name_ = path_.substr(split + 1);
  }
}

}  // namespace qx

namespace qx::utils {

namespace {
constexpr const char* kSeparators = "/\\";
}

std::string MergePath(const std::string& name, const std::string& directory) {
  return directory.empty() ? name : directory + "/" + name;
}

std::string GetDirPath(const std::string& path) {
  const size_t split = path.find_last_of(kSeparators);
  return split == std::string::npos ? std::string(".") : path.substr(0, split + 1);
}

std::string GetFileName(const std::string& path) {
  const size_t split = path.find_last_of(kSeparators);
  return split == std::string::npos ? path : path.substr(split + 1);
}

std::string GetDirName(const std::string& path) {
  const size_t split = path.find_last_of(kSeparators);
  const std::string directory = split == std::string::npos ? std::string(".") : path.substr(0, split);
  // The second search isolates the innermost directory: "x/y/f.txt" is first cut to "x/y", then to
  // "y".
  const size_t inner = directory.find_last_of(kSeparators);
  return inner == std::string::npos ? directory : directory.substr(inner + 1);
}

std::string GetFileExt(const std::string& path) {
  const size_t dot = path.rfind('.');
  return dot == std::string::npos ? std::string() : path.substr(dot + 1);
}

bool StringMaskHasElement(const std::string& mask, const std::string& element, char separator) {
  const size_t at = mask.find(element);
  if (at == std::string::npos) return false;
  const size_t end = at + element.size();
  // Testing at == 0 first keeps the index from going below the start. In "a,bc,d" the element "bc"
  // spans 2 to 4 with commas at 1 and 4, so it matches; "b" is followed by "c" and does not.
  const bool startsClean = at == 0 || mask[at - 1] == separator;
  const bool endsClean = end == mask.size() || mask[end] == separator;
  return startsClean && endsClean;
}

}  // namespace qx::utils
