// JSON reader: parses a whole text into a tree and hands out its root (see yajl-node.h).
//
// The text is parsed up to its first NUL character; it must hold exactly one JSON value with
// optional white space and comments around it. A failed parse keeps no tree and throws
// std::invalid_argument "path info: " + the parser's positioned error text; containers nested
// deeper than kMaxNestingDepth levels fail the parse the same way.
#pragma once

#include <cstddef>
#include <memory>
#include <string>

#include "json-utils/yajl-node.h"

namespace qx::utils {
class FilePath;
}

namespace qx::yajl {

class Arena;

class Parser {
 public:
  static constexpr size_t kMaxNestingDepth = 1024;

  Parser();
  Parser(const std::string& text, const std::string& pathInfo);
  explicit Parser(const qx::utils::FilePath& path);
  ~Parser();
  Parser(const Parser&) = delete;
  Parser& operator=(const Parser&) = delete;

  void Parse(const std::string& text, const std::string& pathInfo);
  void Parse(const qx::utils::FilePath& path);

  Node GetRoot() const;
  const std::string& GetPathInfo() const { return pathInfo_; }

 private:
  std::unique_ptr<Arena> arena_;
  yajl_val_s* root_ = nullptr;
  std::string pathInfo_;
};

}  // namespace qx::yajl
