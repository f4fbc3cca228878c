// The settings loader behind mxprops::loadFromXml: it collects the definitions of one settings file
// and of everything that file includes, and lives for one load only.
//
// Definition rules: the last definition of a key wins; only a `path` element sets path data, and a
// later `p`, `rect` or text line for the same key replaces the value but keeps that path data.
#pragma once

#include "geometry/geometry.h"
#include "property-tree/mxprops.h"

#include <libxml/tree.h>

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace mxprops::detail {

inline constexpr const char* kLoggerName = "mxprops_xmlio";

// Nesting levels of `include` allowed below the file given to the load.
inline constexpr int kMaxIncludeDepth = 32;

inline constexpr std::string_view kMaskedSecret = "********";

// Settings files and everything they include are read whole into memory; nothing larger is read.
inline constexpr long long kMaxSettingsFileBytes = 64LL << 20;

// Values a plain dump line or a well-formed XML attribute cannot hold are written escaped: "\\",
// "\n", "\r", "\t", "\v", "\f" and "\xHH" (two hex digits, one byte). Escaped are the
// backslash, every control byte, every byte that is not part of a valid UTF-8 sequence of a
// character XML allows, and a blank at either end (which the text grammar would trim).
std::string escapeValue(std::string_view text);

// The text an escaped value stands for; nullopt for a backslash that starts no escape above.
std::optional<std::string> unescapeValue(std::string_view text);

// False when `text` holds bytes that no XML 1.0 document can hold, even as character references.
bool xmlCanHold(std::string_view text);

// True when the last dot-separated component of `key` contains "password", in any letter case.
bool isSecretKey(std::string_view key);

// `value`, or the mask when `key` names a secret.
std::string_view shownValue(std::string_view key, std::string_view value);

// `relative` when it is absolute, otherwise `directory` and `relative` joined by one "/" (none is
// added when the directory already ends with one). No normalisation.
std::string resolveAgainst(const std::string& directory, const std::string& relative);

struct Property {
  std::string value;
  PathPropData pathData;

  void setValue(const ruvo::TRect<int>& rect);
};

// Definitions keyed by their path relative to the load's target, in byte-wise key order.
class Properties {
 public:
  // Processes the children of one `properties` element of `file` (whose absolute directory is
  // `directory`). False when an element holds a value that cannot be converted; the definitions
  // are then incomplete and the load must fail.
  bool load(const xmlNode* element, const std::string& file, const std::string& directory,
            const std::string& forText);

  // Reads one text file of name=value lines; false when it cannot be read or has a bad line. An
  // included file must be a regular file.
  bool loadFromTxt(const std::string& path, bool included);

  // Removes the keys below `forText` ("forText." prefix); all keys when `forText` is empty.
  void eraseAll(const std::string& forText);

  const std::map<std::string, Property>& definitions() const { return properties_; }

 private:
  bool loadRect(const xmlNode* element, const std::string& file, const std::string& prefix);

  std::map<std::string, Property> properties_;
};

class ConceptSettings {
 public:
  using EnumerateCallback = void (*)(const std::string& key, const std::string& value,
                                     const PathPropData& pathData, void* context);

  // An XML settings file when the path ends in exactly ".xml", otherwise a text file.
  bool load(const std::string& path);
  bool loadXml(const std::string& path);
  bool loadTxt(const std::string& path);
  // The children of a settings file's root element; `directory` is the file's absolute directory.
  bool load(const xmlNode* root, const std::string& file, const std::string& directory);

  // Calls `callback` once per definition in ascending key order; returns 0.
  int enumerate(EnumerateCallback callback, void* context) const;

 private:
  // True while a file named by an `include` is being loaded, not the file given to the load.
  bool loadingInclude() const { return loading_.size() > 1; }

  Properties properties_;
  // Identities of the files whose loading is in progress, outermost first.
  std::vector<std::string> loading_;
};

}  // namespace mxprops::detail
