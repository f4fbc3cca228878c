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

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <memory>
#include <optional>

namespace fs = boost::filesystem;

namespace mxprops::detail {
namespace {

// xmlGetProp returns a copy that the caller must release with xmlFree, so the text is copied out
// first. An absent attribute gives nullopt while n="" gives an empty string, and the callers treat
// the two differently.
std::optional<std::string> attribute(const xmlNode* element, const char* name) {
  xmlChar* value = xmlGetProp(element, reinterpret_cast<const xmlChar*>(name));
  if (value == nullptr) return std::nullopt;
  std::string text(reinterpret_cast<const char*>(value));
  xmlFree(value);
  return text;
}

// The view points into the XML document and is valid only while that document lives.
std::string_view elementName(const xmlNode* element) {
  return reinterpret_cast<const char*>(element->name);
}

// Calls `process` for each child element in document order until it returns false.
template <class Process>
bool forEachChildElement(const xmlNode* parent, Process&& process) {
  for (const xmlNode* child = parent->children; child != nullptr; child = child->next) {
    // Text and comments between the elements are passed over. A false from `process` ends the walk
    // and becomes the result, which is how one bad element fails the whole load.
    if (child->type == XML_ELEMENT_NODE && !process(child)) return false;
  }
  return true;
}

bool isAbsolute(std::string_view path) { return !path.empty() && path.front() == '/'; }

// Unlike std::isalpha this does not depend on the locale and is well defined for negative char
// values.
bool isAsciiLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// For "  a b " first is 2 and the last non-blank is 4, so 4 - 2 + 1 = 3 characters remain: "a b".
// A blank text must return early, as substr(npos) would throw. Counting '\r' as a blank also drops
// the carriage return of CRLF lines.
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
    // The error_code overload reports a missing working directory as a value instead of throwing.
    const fs::path cwd = fs::current_path(error);
    if (error) return std::nullopt;
    file = cwd / file;
  }
  return file.parent_path().string();
}

// What tells two names of one file apart from two files: symbolic links and "." / ".." resolved.
std::string fileIdentity(const std::string& path) {
  boost::system::error_code error;
  // canonical needs the file to exist. If it fails, the path is only tidied as text, for example
  // "/a/b/../c.xml" to "/a/c.xml", so a missing file still gets an identity and is then reported
  // when it cannot be opened.
  const fs::path canonical = fs::canonical(path, error);
  if (!error) return canonical.string();
  const auto directory = absoluteDirectoryOf(path);
  return directory ? (fs::path(*directory) / fs::path(path).filename()).lexically_normal().string() : path;
}

// A descriptor closed when the holder goes.
class FileDescriptor {
 public:
  explicit FileDescriptor(int fd) : fd_(fd) {}
  // A copy would close the same number twice, and by then the number could belong to another open
  // file.
  FileDescriptor(const FileDescriptor&) = delete;
  FileDescriptor& operator=(const FileDescriptor&) = delete;
  ~FileDescriptor() {
    if (fd_ >= 0) ::close(fd_);
  }
  int get() const { return fd_; }

 private:
  int fd_;
};

// The whole content of a settings file, or nullopt after logging why it cannot be had. `kind` names
// the file in messages ("text" or "XML"). An included file must be a regular file: it is opened
// without waiting for a writer, so a FIFO is refused instead of blocking the load. The file given
// to the load may be a pipe (a shell's process substitution); whatever it is, no more than
// kMaxSettingsFileBytes are read.
std::optional<std::string> readSettingsFile(const std::string& path, const char* kind, bool included) {
  // O_CLOEXEC keeps the descriptor out of programs started meanwhile, and O_NOCTTY keeps a
  // terminal given as the path from becoming the controlling terminal.
  const FileDescriptor file(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | (included ? O_NONBLOCK : 0)));
  if (file.get() < 0) {
    MXLOG(mxlog::ERROR, kLoggerName, "Unable to open %s file: %s", kind, path.c_str());
    return std::nullopt;
  }
  const auto refuse = [&](const char* reason) {
    MXLOG(mxlog::ERROR, kLoggerName, "Unable to read %s file: %s: %s", kind, path.c_str(), reason);
    return std::nullopt;
  };
  const auto tooLarge = [&] {
    MXLOG(mxlog::ERROR, kLoggerName, "Unable to read %s file: %s: larger than %lld bytes", kind, path.c_str(),
          kMaxSettingsFileBytes);
    return std::nullopt;
  };
  struct stat info {};
  // The open descriptor is examined, not the path, so the checks hold for the very file that is
  // read even if the name is replaced in between.
  if (::fstat(file.get(), &info) != 0) return refuse(std::strerror(errno));
  const bool regular = S_ISREG(info.st_mode);
  if (included && !regular) return refuse("not a regular file");
  // Only a regular file has a size worth trusting here, and checking it first avoids reserving
  // memory for a file that would be refused. Pipes are held to the limit in the read loop.
  if (regular && info.st_size > kMaxSettingsFileBytes) return tooLarge();

  std::string content;
  if (regular) content.reserve(static_cast<std::size_t>(info.st_size));
  char chunk[65536];
  for (;;) {
    // A read may return less than asked, as pipes often do, so only 0 means the end. EINTR means
    // that a signal interrupted the call before any data came, and the read is simply repeated.
    const ssize_t got = ::read(file.get(), chunk, sizeof chunk);
    if (got == 0) break;
    if (got < 0) {
      if (errno == EINTR) continue;
      return refuse(std::strerror(errno));
    }
    // A file that grows while it is read is cut at the same limit.
    if (content.size() + static_cast<std::size_t>(got) > static_cast<std::size_t>(kMaxSettingsFileBytes)) {
      return tooLarge();
    }
    content.append(chunk, static_cast<std::size_t>(got));
  }
  return content;
}

// The length of the valid UTF-8 sequence at `at` when it encodes a non-ASCII character that XML
// allows; 0 otherwise (overlong forms, surrogates, U+FFFE and U+FFFF, beyond U+10FFFF, cut short).
std::size_t xmlCharLength(std::string_view text, std::size_t at) {
  // char may be signed, so without the cast bytes from 0x80 up would turn negative and spoil the
  // comparisons and shifts.
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  const unsigned char lead = byte(at);
  std::size_t length = 0;
  std::uint32_t code = 0;
  std::uint32_t smallest = 0;
  // The top bits of the lead byte give the length. `smallest` is the lowest code that needs that
  // length, which exposes overlong forms. ASCII and stray continuation bytes match no branch and
  // return 0.
  if ((lead & 0xE0) == 0xC0) {
    length = 2, code = lead & 0x1F, smallest = 0x80;
  } else if ((lead & 0xF0) == 0xE0) {
    length = 3, code = lead & 0x0F, smallest = 0x800;
  } else if ((lead & 0xF8) == 0xF0) {
    length = 4, code = lead & 0x07, smallest = 0x10000;
  } else {
    return 0;
  }
  if (text.size() - at < length) return 0;
  for (std::size_t i = 1; i < length; ++i) {
    if ((byte(at + i) & 0xC0) != 0x80) return 0;
    // Each continuation byte adds six bits. For C3 A4 the lead gives 3, then (3 << 6) | 0x24 =
    // 0xE4, which is at least 0x80 and allowed. C0 80 gives 0, which is below 0x80 and refused.
    code = (code << 6) | (byte(at + i) & 0x3F);
  }
  const bool allowed = code >= smallest && code <= 0x10FFFF && (code < 0xD800 || code > 0xDFFF) && code != 0xFFFE &&
                       code != 0xFFFF;
  return allowed ? length : 0;
}

// What hexDigit answers for a character that is no hexadecimal digit.
constexpr int kNotHexDigit = -1;

int hexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return kNotHexDigit;
}

// A bad text line as it may be logged: when what precedes the value would be a secret key, the
// value is masked. The key ends at the first "=" for the loader, but a line without one was
// probably meant with ":" or a blank, so both readings are tried and the earlier one masks more.
std::string shownLine(std::string_view line) {
  constexpr std::string_view kSeparators = "=: \t";
  // In "db.password: x=1" the colon ends the first reading, the key is secret and everything after
  // ": " is masked. In "my password=abc" the first reading finds only "my", and the second, up to
  // "=", finds the secret key.
  for (const std::size_t keyEnd : {line.find_first_of(kSeparators), line.find('=')}) {
    if (keyEnd == std::string_view::npos || !isSecretKey(line.substr(0, keyEnd))) continue;
    const std::size_t valueStart = line.find_first_not_of(kSeparators, keyEnd);
    // A secret key with nothing after it has no value to hide, so the line is shown whole.
    if (valueStart == std::string_view::npos) break;
    return std::string(line.substr(0, valueStart)) + std::string(kMaskedSecret);
  }
  return std::string(line);
}

}  // namespace

// Writes text so that unescapeValue gives back the same bytes. A blank, the letter a and a newline
// become \x20a\n, all in printable characters.
std::string escapeValue(std::string_view text) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string escaped;
  escaped.reserve(text.size());
  const auto hex = [&](unsigned char byte) {
    escaped += "\\x";
    escaped += kHex[byte >> 4];
    escaped += kHex[byte & 0xF];
  };
  for (std::size_t i = 0; i < text.size();) {
    const char c = text[i];
    const auto byte = static_cast<unsigned char>(c);
    // The number of input bytes this round consumes: 1, except for a valid multi-byte character,
    // which is copied whole.
    std::size_t length = 1;
    switch (c) {
      case '\\': escaped += "\\\\"; break;
      case '\n': escaped += "\\n"; break;
      case '\r': escaped += "\\r"; break;
      case '\t': escaped += "\\t"; break;
      case '\v': escaped += "\\v"; break;
      case '\f': escaped += "\\f"; break;
      default:
        // Spaces at either end are written as \x20 because the text loader trims around names and
        // values; spaces inside stay as they are.
        if (byte < 0x20 || byte == 0x7F || (c == ' ' && (i == 0 || i + 1 == text.size()))) {
          hex(byte);
        } else if (byte < 0x80) {
          escaped += c;
        } else if ((length = xmlCharLength(text, i)) == 0) {
          // The failed check left 0 here, and without the reset the loop would never move on. Only
          // the one bad byte is written as hex, and the next byte is judged afresh.
          length = 1;
          hex(byte);
        } else {
          escaped.append(text.substr(i, length));
        }
    }
    i += length;
  }
  return escaped;
}

// Stricter than a plain reversal needs: a lone backslash at the end, an unknown letter or \x
// without two hexadecimal digits gives nullopt rather than a guess.
std::optional<std::string> unescapeValue(std::string_view text) {
  std::string plain;
  plain.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '\\') {
      plain += text[i];
      continue;
    }
    if (++i == text.size()) return std::nullopt;
    switch (text[i]) {
      case '\\': plain += '\\'; break;
      case 'n': plain += '\n'; break;
      case 'r': plain += '\r'; break;
      case 't': plain += '\t'; break;
      case 'v': plain += '\v'; break;
      case 'f': plain += '\f'; break;
      case 'x': {
        // The count includes the x itself. In "\x4" i is 1 and 3 - 1 = 2, so it is refused; "\x41"
        // leaves 3 and gives 4 * 16 + 1 = 65, the letter A.
        if (text.size() - i < 3) return std::nullopt;
        const int high = hexDigit(text[i + 1]);
        const int low = hexDigit(text[i + 2]);
        if (high < 0 || low < 0) return std::nullopt;
        plain += static_cast<char>(high * 16 + low);
        // Stops on the second digit; the loop's own increment then steps past it.
        i += 2;
        break;
      }
      default:
        return std::nullopt;
    }
  }
  return plain;
}

// Tells whether text can stand in XML without escaping: of the control characters below 0x20 only
// tab, newline and carriage return may appear, and any non-ASCII character must pass
// xmlCharLength. Empty text passes.
bool xmlCanHold(std::string_view text) {
  for (std::size_t i = 0; i < text.size();) {
    const auto byte = static_cast<unsigned char>(text[i]);
    if (byte < 0x20 && byte != '\t' && byte != '\n' && byte != '\r') return false;
    if (byte < 0x80) {
      ++i;
      continue;
    }
    const std::size_t length = xmlCharLength(text, i);
    if (length == 0) return false;
    i += length;
  }
  return true;
}

// Only the part after the last dot counts, and the word may stand anywhere in it in any case.
// "db.userPassword" is secret because of "userPassword", while "password.hint" is not, as only
// "hint" is searched.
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

// The result is a view, so when the value is not masked it is valid only as long as the caller's
// text.
std::string_view shownValue(std::string_view key, std::string_view value) {
  return isSecretKey(key) ? kMaskedSecret : value;
}

// The parts are joined as text and ".." is kept: "/etc/app" and "../x.xml" give
// "/etc/app/../x.xml". A directory that already ends in a slash, such as "/", gets no second one.
std::string resolveAgainst(const std::string& directory, const std::string& relative) {
  if (isAbsolute(relative)) return relative;
  if (!directory.empty() && directory.back() == '/') return directory + relative;
  return directory + "/" + relative;
}

void Property::setValue(const ruvo::TRect<int>& rect) { formatValue(rect, value); }

bool Properties::load(const xmlNode* element, const std::string& file, const std::string& directory,
                      const std::string& forText) {
  // With for="cam" the name fps is stored as "cam.fps". A missing and an empty "for" both mean no
  // prefix.
  const std::string prefix = forText.empty() ? std::string() : forText + ".";
  return forEachChildElement(element, [&](const xmlNode* child) {
    const std::string_view name = elementName(child);
    if (name == "p" || name == "path") {
      auto n = attribute(child, "n");
      auto v = attribute(child, "v");
      if (!n || !v) return true;
      // Only the exact text "true" switches escapes on; an absent attribute compares unequal to
      // it.
      if (attribute(child, "escaped") == "true") {
        auto key = unescapeValue(*n);
        auto value = unescapeValue(*v);
        // Both parts are decoded before anything is stored, so a bad escape adds no half-made
        // property. Properties from earlier elements stay in the set; only the false result tells
        // the caller that the load failed.
        if (!key || !value) {
          MXLOG(mxlog::ERROR, kLoggerName, "invalid escape sequence in <%s n=\"%s\"/> (file %s)",
                std::string(name).c_str(), n->c_str(), file.c_str());
          return false;
        }
        n = std::move(key);
        v = std::move(value);
      }
      Property& property = properties_[prefix + *n];
      if (name == "p") {
        property.value = *v;
      } else {
        property.value = resolveAgainst(directory, *v);
        // The resolved path becomes the value, while the text as written, its directory and
        // whether it was relative are kept beside it.
        property.pathData = PathPropData{true, !isAbsolute(*v), *v, directory};
      }
    } else if (name == "rect") {
      return loadRect(child, file, prefix);
    } else if (name == "echo") {
      if (const auto v = attribute(child, "v")) MXLOG(mxlog::DEBUG, kLoggerName, "echo: %s", v->c_str());
    } else if (name == "echovar") {
      if (const auto n = attribute(child, "n")) {
        // Blocks are processed in document order, so this shows the definition as it stands at
        // this point. An undefined name prints as empty.
        const auto found = properties_.find(prefix + *n);
        const std::string value =
            found == properties_.end() ? std::string() : std::string(shownValue(found->first, found->second.value));
        MXLOG(mxlog::DEBUG, kLoggerName, "echovar: %s='%s'", n->c_str(), value.c_str());
      }
    } else {
      // Inside a block an unknown element only logs a warning and loading goes on, whereas one
      // directly under the root fails the load.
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
  // A missing attribute skips the rectangle with a warning, while one that is present but does not
  // convert fails the load further down.
  if (!n || std::any_of(std::begin(coordinates), std::end(coordinates), [](const auto& c) { return !c; })) {
    MXLOG(mxlog::WARNING, kLoggerName, "some properties of <rect n=\"%s\"/> are missing (file %s)", name.c_str(),
          file.c_str());
    return true;
  }
  ruvo::TRect<int> rect;
  // The order must match `coordinates` above, since the two arrays are walked with one index.
  int* const fields[] = {&rect.x, &rect.y, &rect.width, &rect.height};
  for (int i = 0; i < 4; ++i) {
    if (!convert(*coordinates[i], *fields[i])) {
      MXLOG(mxlog::ERROR, kLoggerName, "could not convert some properties of <rect n=\"%s\"/> (file %s)",
            name.c_str(), file.c_str());
      return false;
    }
  }
  // Reached only when all four numbers have converted, so a bad rectangle leaves an earlier
  // definition of that name unchanged.
  properties_[prefix + *n].setValue(rect);
  return true;
}

bool Properties::loadFromTxt(const std::string& path, bool included) {
  const auto content = readSettingsFile(path, "text", included);
  if (!content) return false;
  const auto fail = [&](const char* problem, int lineNo, std::string_view text) {
    MXLOG(mxlog::ERROR, kLoggerName, "%s at %s:%d: %s", problem, path.c_str(), lineNo, shownLine(text).c_str());
    return false;
  };
  // The views below point into `content`, which therefore has to stay alive and unchanged until
  // the loop ends.
  const std::string_view whole(*content);
  int lineNo = 1;
  for (std::size_t start = 0; start < whole.size(); ++lineNo) {
    const std::size_t end = std::min(whole.find('\n', start), whole.size());
    const std::string_view text = trim(whole.substr(start, end - start));
    start = end + 1;
    if (text.empty() || text.front() == '#') continue;
    // A line that begins with a backslash is written escaped (see escapeValue).
    const bool escaped = text.front() == '\\';
    if (!escaped && !isAsciiLetter(text.front())) return fail("Invalid first symbol", lineNo, text);
    const std::string_view body = escaped ? text.substr(1) : text;
    // The first "=" ends the name, so "url=a=b" gives the value "a=b". The split comes before
    // unescaping, which lets an escaped name contain "=" written as \x3d.
    const auto equals = body.find('=');
    if (equals == std::string_view::npos) return fail("No '=' symbol", lineNo, text);
    const std::string_view name = trim(body.substr(0, equals));
    // Trimming comes before unescaping, so blanks written as \x20 at the ends of an escaped value
    // survive. An empty value is accepted.
    const std::string_view value = trim(body.substr(equals + 1));
    if (!escaped) {
      properties_[std::string(name)].value = value;
      continue;
    }
    auto plainName = unescapeValue(name);
    auto plainValue = unescapeValue(value);
    if (!plainName || !plainValue) return fail("Invalid escape sequence", lineNo, text);
    // The first-letter check above is skipped for escaped lines, and what the name begins with is
    // known only after decoding, so it is checked here.
    if (plainName->empty() || !isAsciiLetter(plainName->front())) return fail("Invalid first symbol", lineNo, text);
    properties_[std::move(*plainName)].value = std::move(*plainValue);
  }
  return true;
}

void Properties::eraseAll(const std::string& forText) {
  if (forText.empty()) {
    properties_.clear();
    return;
  }
  // The dot keeps neighbours out: "cam" erases "cam.fps" but neither "camera.fps" nor "cam"
  // itself.
  const std::string prefix = forText + ".";
  // This relies on the keys being sorted: all keys with one prefix are adjacent, starting at the
  // lower bound.
  auto first = properties_.lower_bound(prefix);
  auto last = first;
  while (last != properties_.end() && last->first.starts_with(prefix)) ++last;
  properties_.erase(first, last);
}

// Entry point for the outer file and, through the include element, for each nested one. `loading_`
// is the chain of files in progress, so a file may be included twice one after the other but not
// from within itself.
bool ConceptSettings::load(const std::string& path) {
  const std::string identity = fileIdentity(path);
  if (std::find(loading_.begin(), loading_.end(), identity) != loading_.end()) {
    MXLOG(mxlog::ERROR, kLoggerName, "include cycle: %s is already being loaded", path.c_str());
    return false;
  }
  // The outer file takes one entry but is no include, hence ">" and not ">=". With a limit of 2,
  // the outer file and two nested levels pass with sizes 0, 1 and 2, and the next level is refused
  // at 3.
  if (loading_.size() > static_cast<std::size_t>(kMaxIncludeDepth)) {
    MXLOG(mxlog::ERROR, kLoggerName, "includes nested deeper than %d levels at %s", kMaxIncludeDepth, path.c_str());
    return false;
  }
  loading_.push_back(identity);
  // The ending of the path as given decides, and case matters: "a.XML" is read as a text file.
  const bool loaded = path.ends_with(".xml") ? loadXml(path) : loadTxt(path);
  loading_.pop_back();
  return loaded;
}

bool ConceptSettings::loadXml(const std::string& path) {
  MXLOG(mxlog::TRACE, kLoggerName, "loading xml %s", path.c_str());
  LIBXML_TEST_VERSION
  const auto content = readSettingsFile(path, "XML", loadingInclude());
  // A file that could not be read yields a null document and ends in the same branch as a parse
  // failure, so it logs its reason first and the parse message second. The holder must outlive
  // `root`, which points into the document.
  const std::unique_ptr<xmlDoc, decltype(&xmlFreeDoc)> document(
      content ? xmlReadMemory(content->data(), static_cast<int>(content->size()), path.c_str(), nullptr, 0) : nullptr,
      &xmlFreeDoc);
  const xmlNode* root = document ? xmlDocGetRootElement(document.get()) : nullptr;
  if (root == nullptr) {
    MXLOG(mxlog::ERROR, kLoggerName, "could not parse file %s", path.c_str());
    return false;
  }
  // The directory is made absolute so that path properties and includes do not depend on the
  // working directory later on.
  const auto directory = absoluteDirectoryOf(path);
  if (!directory) {
    MXLOG(mxlog::ERROR, kLoggerName, "could not find the directory of file %s", path.c_str());
    return false;
  }
  return load(root, path, *directory);
}

bool ConceptSettings::loadTxt(const std::string& path) {
  MXLOG(mxlog::TRACE, kLoggerName, "loading txt %s", path.c_str());
  return properties_.loadFromTxt(path, loadingInclude());
}

// Blocks take effect in document order: a later definition replaces one from an earlier include,
// and erase-properties removes only what has been loaded so far. The tag of the root element
// itself is not checked.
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
      // This calls the overload taking a path, which repeats the cycle and depth checks. Each
      // level adds its own message on failure, so the log shows the chain from the innermost file
      // outwards.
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

// Hands each definition to the callback along with the caller's untouched `context`. Values are
// passed as stored, without the masking that shownValue applies.
int ConceptSettings::enumerate(EnumerateCallback callback, void* context) const {
  for (const auto& [key, property] : properties_.definitions()) {
    callback(key, property.value, property.pathData, context);
  }
  return 0;
}

}  // namespace mxprops::detail
