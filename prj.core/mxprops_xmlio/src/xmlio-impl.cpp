// The settings loader: XML settings files (properties / erase-properties / include at the root;
// p, path, rect, echo and echovar inside a block) and text files of name=value lines, collected
// into one set of definitions per load.
//
// Every problem that would leave a setting silently different from what the file says (a file that
// cannot be read, a bad line, an unknown block, a coordinate that is no integer, an include that
// cycles or nests too deep) fails the whole load; elements that merely lack attributes are skipped.
#include "mxprops_xmlio/xmlio-impl.h"

#include "mxlog/mxlog.h"

#include <boost/filesystem/operations.hpp>
#include <boost/filesystem/path.hpp>
#include <libxml/parser.h>
#include <libxml/xmlversion.h>

#include <algorithm>
#include <cctype>
#include <fstream>
#include <memory>
#include <optional>

namespace fs = boost::filesystem;

namespace mxprops::detail {
namespace {

std::optional<std::string> attribute(const xmlNode* element, const char* name) {
  xmlChar* value = xmlGetProp(element, reinterpret_cast<const xmlChar*>(name));
  if (value == nullptr) return std::nullopt;
  std::string text(reinterpret_cast<const char*>(value));
  xmlFree(value);
  return text;
}

std::string_view elementName(const xmlNode* element) {
  return reinterpret_cast<const char*>(element->name);
}

// Calls `process` for each child element in document order until it returns false.
template <class Process>
bool forEachChildElement(const xmlNode* parent, Process&& process) {
  for (const xmlNode* child = parent->children; child != nullptr; child = child->next) {
    if (child->type == XML_ELEMENT_NODE && !process(child)) return false;
  }
  return true;
}

bool isAbsolute(std::string_view path) { return !path.empty() && path.front() == '/'; }

bool isAsciiLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

std::string_view trim(std::string_view text) {
  constexpr std::string_view kBlanks = " \t\r\n\v\f";
  const auto first = text.find_first_not_of(kBlanks);
  if (first == std::string_view::npos) return {};
  return text.substr(first, text.find_last_not_of(kBlanks) - first + 1);
}

// The absolute directory of a file, with "." and ".." kept as written.
std::optional<std::string> absoluteDirectoryOf(const std::string& path) {
  fs::path file(path);
  if (!file.has_root_directory()) {
    boost::system::error_code error;
    const fs::path cwd = fs::current_path(error);
    if (error) return std::nullopt;
    file = cwd / file;
  }
  return file.parent_path().string();
}

// What tells two names of one file apart from two files: symbolic links and "." / ".." resolved.
std::string fileIdentity(const std::string& path) {
  boost::system::error_code error;
  const fs::path canonical = fs::canonical(path, error);
  if (!error) return canonical.string();
  const auto directory = absoluteDirectoryOf(path);
  return directory ? (fs::path(*directory) / fs::path(path).filename()).lexically_normal().string() : path;
}

}  // namespace

bool isSecretKey(std::string_view key) {
  const auto dot = key.rfind('.');
  const std::string_view last = dot == std::string_view::npos ? key : key.substr(dot + 1);
  constexpr std::string_view kSecretWord = "password";
  const auto equalIgnoringCase = [](char a, char b) {
    return std::tolower(static_cast<unsigned char>(a)) == std::tolower(static_cast<unsigned char>(b));
  };
  return std::search(last.begin(), last.end(), kSecretWord.begin(), kSecretWord.end(), equalIgnoringCase) !=
         last.end();
}

std::string_view shownValue(std::string_view key, std::string_view value) {
  return isSecretKey(key) ? kMaskedSecret : value;
}

std::string resolveAgainst(const std::string& directory, const std::string& relative) {
  if (isAbsolute(relative)) return relative;
  if (!directory.empty() && directory.back() == '/') return directory + relative;
  return directory + "/" + relative;
}

void Property::setValue(const ruvo::TRect<int>& rect) { formatValue(rect, value); }

bool Properties::load(const xmlNode* element, const std::string& file, const std::string& directory,
                      const std::string& forText) {
  const std::string prefix = forText.empty() ? std::string() : forText + ".";
  return forEachChildElement(element, [&](const xmlNode* child) {
    const std::string_view name = elementName(child);
    if (name == "p" || name == "path") {
      const auto n = attribute(child, "n");
      const auto v = attribute(child, "v");
      if (!n || !v) return true;
      Property& property = properties_[prefix + *n];
      if (name == "p") {
        property.value = *v;
      } else {
        property.value = resolveAgainst(directory, *v);
        property.pathData = PathPropData{true, !isAbsolute(*v), *v, directory};
      }
    } else if (name == "rect") {
      return loadRect(child, file, prefix);
    } else if (name == "echo") {
      if (const auto v = attribute(child, "v")) MXLOG(mxlog::DEBUG, kLoggerName, "echo: %s", v->c_str());
    } else if (name == "echovar") {
      if (const auto n = attribute(child, "n")) {
        const auto found = properties_.find(prefix + *n);
        const std::string value =
            found == properties_.end() ? std::string() : std::string(shownValue(found->first, found->second.value));
        MXLOG(mxlog::DEBUG, kLoggerName, "echovar: %s='%s'", n->c_str(), value.c_str());
      }
    } else {
      MXLOG(mxlog::WARNING, kLoggerName, "Unknown element in properties: %s (file %s)", std::string(name).c_str(),
            file.c_str());
    }
    return true;
  });
}

bool Properties::loadRect(const xmlNode* element, const std::string& file, const std::string& prefix) {
  const auto n = attribute(element, "n");
  const std::optional<std::string> coordinates[] = {attribute(element, "x"), attribute(element, "y"),
                                                    attribute(element, "w"), attribute(element, "h")};
  const std::string name = n.value_or(std::string());
  if (!n || std::any_of(std::begin(coordinates), std::end(coordinates), [](const auto& c) { return !c; })) {
    MXLOG(mxlog::WARNING, kLoggerName, "some properties of <rect n=\"%s\"/> are missing (file %s)", name.c_str(),
          file.c_str());
    return true;
  }
  ruvo::TRect<int> rect;
  int* const fields[] = {&rect.x, &rect.y, &rect.width, &rect.height};
  for (int i = 0; i < 4; ++i) {
    if (!convert(*coordinates[i], *fields[i])) {
      MXLOG(mxlog::ERROR, kLoggerName, "could not convert some properties of <rect n=\"%s\"/> (file %s)",
            name.c_str(), file.c_str());
      return false;
    }
  }
  properties_[prefix + *n].setValue(rect);
  return true;
}

bool Properties::loadFromTxt(const std::string& path) {
  std::ifstream in(path);
  if (!in) {
    MXLOG(mxlog::ERROR, kLoggerName, "Unable to open text file: %s", path.c_str());
    return false;
  }
  std::string line;
  for (int lineNo = 1; std::getline(in, line); ++lineNo) {
    const std::string_view text = trim(line);
    if (text.empty() || text.front() == '#') continue;
    const std::string shown(text);
    if (!isAsciiLetter(text.front())) {
      MXLOG(mxlog::ERROR, kLoggerName, "Invalid first symbol at %s:%d: %s", path.c_str(), lineNo, shown.c_str());
      return false;
    }
    const auto equals = text.find('=');
    if (equals == std::string_view::npos) {
      MXLOG(mxlog::ERROR, kLoggerName, "No '=' symbol at %s:%d: %s", path.c_str(), lineNo, shown.c_str());
      return false;
    }
    properties_[std::string(trim(text.substr(0, equals)))].value = trim(text.substr(equals + 1));
  }
  // A directory opens like a file but cannot be read; that must not pass for an empty file.
  if (in.bad()) {
    MXLOG(mxlog::ERROR, kLoggerName, "Unable to read text file: %s", path.c_str());
    return false;
  }
  return true;
}

void Properties::eraseAll(const std::string& forText) {
  if (forText.empty()) {
    properties_.clear();
    return;
  }
  const std::string prefix = forText + ".";
  auto first = properties_.lower_bound(prefix);
  auto last = first;
  while (last != properties_.end() && last->first.starts_with(prefix)) ++last;
  properties_.erase(first, last);
}

bool ConceptSettings::load(const std::string& path) {
  const std::string identity = fileIdentity(path);
  if (std::find(loading_.begin(), loading_.end(), identity) != loading_.end()) {
    MXLOG(mxlog::ERROR, kLoggerName, "include cycle: %s is already being loaded", path.c_str());
    return false;
  }
  if (loading_.size() > static_cast<std::size_t>(kMaxIncludeDepth)) {
    MXLOG(mxlog::ERROR, kLoggerName, "includes nested deeper than %d levels at %s", kMaxIncludeDepth, path.c_str());
    return false;
  }
  loading_.push_back(identity);
  const bool loaded = path.ends_with(".xml") ? loadXml(path) : loadTxt(path);
  loading_.pop_back();
  return loaded;
}

bool ConceptSettings::loadXml(const std::string& path) {
  MXLOG(mxlog::TRACE, kLoggerName, "loading xml %s", path.c_str());
  LIBXML_TEST_VERSION
  const std::unique_ptr<xmlDoc, decltype(&xmlFreeDoc)> document(xmlReadFile(path.c_str(), nullptr, 0),
                                                                 &xmlFreeDoc);
  const xmlNode* root = document ? xmlDocGetRootElement(document.get()) : nullptr;
  if (root == nullptr) {
    MXLOG(mxlog::ERROR, kLoggerName, "could not parse file %s", path.c_str());
    return false;
  }
  const auto directory = absoluteDirectoryOf(path);
  if (!directory) {
    MXLOG(mxlog::ERROR, kLoggerName, "could not find the directory of file %s", path.c_str());
    return false;
  }
  return load(root, path, *directory);
}

bool ConceptSettings::loadTxt(const std::string& path) {
  MXLOG(mxlog::TRACE, kLoggerName, "loading txt %s", path.c_str());
  return properties_.loadFromTxt(path);
}

bool ConceptSettings::load(const xmlNode* root, const std::string& file, const std::string& directory) {
  return forEachChildElement(root, [&](const xmlNode* child) {
    const std::string_view name = elementName(child);
    if (name == "properties") {
      return properties_.load(child, file, directory, attribute(child, "for").value_or(std::string()));
    }
    if (name == "erase-properties") {
      properties_.eraseAll(attribute(child, "for").value_or(std::string()));
      return true;
    }
    if (name == "include") {
      const auto includePath = attribute(child, "path");
      if (!includePath) return true;
      const std::string resolved = resolveAgainst(directory, *includePath);
      if (!load(resolved)) {
        MXLOG(mxlog::ERROR, kLoggerName, "could not <include/> file %s", resolved.c_str());
        return false;
      }
      return true;
    }
    MXLOG(mxlog::ERROR, kLoggerName, "Unknown element in settings: %s (file %s)", std::string(name).c_str(),
          file.c_str());
    return false;
  });
}

int ConceptSettings::enumerate(EnumerateCallback callback, void* context) const {
  for (const auto& [key, property] : properties_.definitions()) {
    callback(key, property.value, property.pathData, context);
  }
  return 0;
}

}  // namespace mxprops::detail
