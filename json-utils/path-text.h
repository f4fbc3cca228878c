// Path texts taken apart and joined. Separators are "/" and "\"; nothing is resolved against
// the file system or the working directory.
#pragma once

#include <string>

namespace qx {

// A path split at its last separator into the directory part (before it) and the file name
// (after it); without a separator the directory part is empty. A null text gives three empty
// texts.
class pathname {
 public:
  explicit pathname(const char* text);
  explicit pathname(const std::string& text) : pathname(text.c_str()) {}

  const std::string& path() const { return path_; }
  const std::string& dir() const { return dir_; }
  const std::string& name() const { return name_; }

 private:
  std::string path_;
  std::string dir_;
  std::string name_;
};

}  // namespace qx

namespace qx::utils {

// name when directory is empty, else directory + "/" + name (note the argument order).
std::string MergePath(const std::string& name, const std::string& directory);
// The text up to and including the last separator; "." when there is none.
std::string GetDirPath(const std::string& path);
// The text after the last separator; the whole path when there is none.
std::string GetFileName(const std::string& path);
// The last component of the directory part ("." when there is no separator at all).
std::string GetDirName(const std::string& path);
// The text after the last "." anywhere in the path; empty when there is none.
std::string GetFileExt(const std::string& path);

// Whether the first occurrence of element in mask stands between separators (or the mask's
// ends). Later occurrences are not looked at.
bool StringMaskHasElement(const std::string& mask, const std::string& element, char separator);

}  // namespace qx::utils
