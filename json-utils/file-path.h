// File loaders and the path value that carries the loader through which its file is read.
//
// A FilePath is purely textual: it is normalised only by dropping trailing separators, ".."
// and repeated separators stay, and a component beginning with ":/" replaces the whole path.
// Where files may be read from is the business of whoever reads them.
#pragma once

#include <memory>
#include <string>
#include <utility>

namespace qx::utils {

class AbstractFileLoader {
 public:
  virtual ~AbstractFileLoader() = default;
  virtual std::string getTextFileContents(const std::string& path) const = 0;
  virtual std::string getBinaryFileContents(const std::string& path) const = 0;
};

// Reads paths as given; an unreadable file throws std::runtime_error "Failed to load <path>".
class FileLoader : public AbstractFileLoader {
 public:
  std::string getTextFileContents(const std::string& path) const override;
  std::string getBinaryFileContents(const std::string& path) const override;

  static std::string getDirectory(const std::string& path);
  static std::string getFilename(const std::string& path);
  // Directory part first, file name second.
  static std::pair<std::string, std::string> split(const std::string& path);
};

// Reads root + "/" + path (root + path when the root is empty).
class RootedFileLoader : public FileLoader {
 public:
  explicit RootedFileLoader(const std::string& root);
  std::string getTextFileContents(const std::string& path) const override;
  std::string getBinaryFileContents(const std::string& path) const override;

 private:
  std::string root_;
};

// The object-detection library's store of loaded sub-models; paths only carry a reference.
class ComponentStorage;

class FilePath {
 public:
  static const std::string ABSOLUTE_PATH_REPLACER;  // ":/"

  FilePath(std::shared_ptr<const AbstractFileLoader> loader, std::string path,
           std::weak_ptr<ComponentStorage> storage, bool prefersLazyComponentLoading);
  // Takes ownership of the loader.
  FilePath(const AbstractFileLoader* loader, std::string path, std::weak_ptr<ComponentStorage> storage,
           bool prefersLazyComponentLoading);

  const std::string& String() const { return path_; }
  std::string FileName() const;
  std::string Extension() const;
  FilePath ParentPath() const;
  FilePath ReplacedPath(const std::string& other) const;
  FilePath& operator/=(const std::string& component);

  std::string GetTextFileContent() const;
  std::string GetBinaryFileContent() const;

  bool PrefersLazyComponentLoading() const { return prefersLazyComponentLoading_; }
  void SetPrefersLazyComponentLoading(bool value) { prefersLazyComponentLoading_ = value; }
  const std::weak_ptr<ComponentStorage>& Storage() const { return storage_; }

 private:
  std::shared_ptr<const AbstractFileLoader> loader_;
  std::string path_;
  std::weak_ptr<ComponentStorage> storage_;
  bool prefersLazyComponentLoading_;
};

}  // namespace qx::utils
