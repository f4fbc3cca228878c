// File loaders and FilePath.
#include "json-utils/file-path.h"

#include <stdexcept>

#include "json-utils/file-contents.h"
#include "json-utils/path-text.h"

namespace qx::utils {

namespace {

// Joins a path text to the loader that reads it, and derives further paths that keep the same
// loader, storage reference and lazy-loading flag. Paths given to a FilePath constructor are
// normalised here, whereas operator/= extends path_ directly. The content getters pass path_ to
// the loader, and RootedFileLoader puts its root in front before using FileLoader's reading and
// error handling.
std::string Normalised(std::string path) {
  while (!path.empty() && (path.back() == '/' || path.back() == '\\')) path.pop_back();
  // A text made up only of separators ends empty: "a/b//" becomes "a/b", but "/" becomes "".
  return path;
}

}  // namespace

std::string FileLoader::getTextFileContents(const std::string& path) const {
  std::string text;
  if (ReadTextFileToMemory(path.c_str(), text) != 0) throw std::runtime_error("Failed to load " + path);
  return text;
}

std::string FileLoader::getBinaryFileContents(const std::string& path) const {
  std::string bytes;
  if (ReadBinaryFileToMemory(path.c_str(), bytes) != 0) throw std::runtime_error("Failed to load " + path);
  return bytes;
}

std::string FileLoader::getDirectory(const std::string& path) { return qx::pathname(path).dir(); }

std::string FileLoader::getFilename(const std::string& path) { return qx::pathname(path).name(); }

std::pair<std::string, std::string> FileLoader::split(const std::string& path) {
  const qx::pathname parts(path);
  return {parts.dir(), parts.name()};
}

// An empty root gets no separator, otherwise the relative path "a" would turn into "/a".
RootedFileLoader::RootedFileLoader(const std::string& root) : root_(root.empty() ? root : root + "/") {}

std::string RootedFileLoader::getTextFileContents(const std::string& path) const {
  // The qualified call is needed, as a plain one would call this override again. The joined path
  // also appears in the error, so root "models" and path "a.json" report "models/a.json".
  return FileLoader::getTextFileContents(root_ + path);
}

std::string RootedFileLoader::getBinaryFileContents(const std::string& path) const {
  return FileLoader::getBinaryFileContents(root_ + path);
}

const std::string FilePath::ABSOLUTE_PATH_REPLACER = ":/";

FilePath::FilePath(std::shared_ptr<const AbstractFileLoader> loader, std::string path,
                   std::weak_ptr<ComponentStorage> storage, bool prefersLazyComponentLoading)
    : loader_(std::move(loader)),
      path_(Normalised(std::move(path))),
      storage_(std::move(storage)),
      prefersLazyComponentLoading_(prefersLazyComponentLoading) {}

// std::shared_ptr deletes the loader itself when it cannot set up the shared count.
FilePath::FilePath(const AbstractFileLoader* loader, std::string path, std::weak_ptr<ComponentStorage> storage,
                   bool prefersLazyComponentLoading)
    : FilePath(std::shared_ptr<const AbstractFileLoader>(loader), std::move(path), std::move(storage),
               prefersLazyComponentLoading) {}

std::string FilePath::FileName() const { return qx::pathname(path_).name(); }

std::string FilePath::Extension() const {
  if (path_ == "." || path_ == "..") return std::string();
  return GetFileExt(path_);
}

FilePath FilePath::ParentPath() const {
  // The constructor normalises the directory part again, so the parent of "a//b" is "a", not "a/".
  // A path without a separator has an empty parent.
  return FilePath(loader_, qx::pathname(path_).dir(), storage_, prefersLazyComponentLoading_);
}

FilePath FilePath::ReplacedPath(const std::string& other) const {
  return FilePath(loader_, other, storage_, prefersLazyComponentLoading_);
}

FilePath& FilePath::operator/=(const std::string& component) {
  if (component.empty()) return *this;
  // The marker itself is dropped: "a/b" extended by ":/c/d/" becomes "c/d", normalised by
  // ReplacedPath.
  if (component.compare(0, ABSOLUTE_PATH_REPLACER.size(), ABSOLUTE_PATH_REPLACER) == 0) {
    *this = ReplacedPath(component.substr(ABSOLUTE_PATH_REPLACER.size()));
    return *this;
  }
  // An empty path takes the component unchanged, so "/x" keeps its leading separator here, while
  // "a" extended by "/x" gives "a/x".
  if (path_.empty()) {
    path_ = component;
    return *this;
  }
  const size_t start = component.find_first_not_of("/\\");
  path_ += "/";
  // substr would throw for npos, so a component of nothing but separators is appended whole.
  path_ += start == std::string::npos ? component : component.substr(start);
  return *this;
}

std::string FilePath::GetTextFileContent() const {
  // The constructors accept a null loader, so its absence shows only when contents are asked for.
  if (!loader_) throw std::runtime_error("Calling GetTextFileContent in FilePath without file loader");
  return loader_->getTextFileContents(path_);
}

std::string FilePath::GetBinaryFileContent() const {
  if (!loader_) throw std::runtime_error("Calling GetBinaryFileContent in FilePath without file loader");
  return loader_->getBinaryFileContents(path_);
}

}  // namespace qx::utils
