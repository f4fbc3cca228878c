// The program's property tree: settings ("config") and values that modules share at run time
// ("data"), all stored as text under full dotted keys and reached through small handles that each
// designate one node. Values are converted between text and type on every access, in the classic
// locale whatever the environment says; nothing is cached.
//
// Locking: one plain (non-recursive) mutex per tree, held by each typed read, write and listing for
// one lookup plus one conversion and released before anything is thrown. Handles hold no lock, so
// any number of them may be used from any threads. Reads insert an unset record for a key nobody
// wrote, so the tree ends up knowing every property the program consulted.
#pragma once

#include <atomic>
#include <concepts>
#include <map>
#include <mutex>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <boost/logic/tribool.hpp>
#include <boost/optional.hpp>

#include "geometry/geometry.h"

namespace mxprops {

// Value types that have a text form of their own (everything but text, which is stored unchanged).
template <class T>
concept ConvertedValue =
    std::same_as<T, int> || std::same_as<T, unsigned> || std::same_as<T, bool> ||
    std::same_as<T, boost::logic::tribool> || std::same_as<T, double> || std::same_as<T, float> ||
    std::same_as<T, ruvo::TPoint<int>> || std::same_as<T, ruvo::TRect<int>>;

// Texts and text literals are written as they are.
template <class T>
concept TextValue = std::convertible_to<const T&, std::string_view>;

template <class T>
concept WritableValue = ConvertedValue<T> || TextValue<T>;

template <class T>
concept ReadableValue = ConvertedValue<T> || std::same_as<T, std::string>;

// Reads a value from its text form: leading and trailing white space allowed, nothing else around
// the value. `out` is changed only on success.
template <ConvertedValue T>
bool parseValue(std::string_view text, T& out);

// Writes the text form of a value into `out` (replacing its content). False when the value has no
// text form; `out` is then unspecified.
template <ConvertedValue T>
bool formatValue(const T& value, std::string& out);

// Strict conversions of a whole text, without any white space around it; `out` is changed only on
// success, in the classic locale whatever the environment says.
//   int: an optional sign and decimal digits within the range of int (the settings loader).
//   double: an optional sign, then decimal digits with an optional point and fraction (at least one
//     digit on either side of the point) and an optional exponent, or "nan", "inf" or "infinity" in
//     any letter case, a "nan" optionally followed by a parenthesised run of letters, digits and
//     underscores. A text that ends in a sign or an exponent letter, a hexadecimal number or a
//     decimal comma is no number. A magnitude beyond the largest double reads as an infinity of its
//     sign, a tiny one as zero or the nearest subnormal, as the C library reads it.
template <class T>
  requires std::same_as<T, int> || std::same_as<T, double>
bool convert(std::string_view text, T& out);

// Where in the code a typed read of a setting is made: the caller's file and line, as default
// arguments give them at the call. Not std::source_location, which clang 14 (the fuzz builds) does
// not provide with this standard library.
struct ReadPlace {
  static constexpr ReadPlace here(const char* file = __builtin_FILE(), unsigned line = __builtin_LINE()) noexcept {
    return ReadPlace{file, line};
  }
  constexpr const char* file_name() const noexcept { return file_; }
  constexpr unsigned line() const noexcept { return line_; }

  const char* file_;
  unsigned line_;
};

// How a typed read gives a default: none and fails without the value (get without a default), a
// default (get with one), or none and does without the value (getOptional).
enum class ReadKind { kRequired, kDefaulted, kOptional };

namespace detail {
// Set while typed reads below the watched settings node are recorded for the settings reference
// (settings-use.h): a read looks at it once and does nothing more when it is clear.
inline std::atomic<bool> readsRecorded{false};

// Whether the record the calling thread just looked up (under its tree's mutex) is below the watched
// node: only such a read is noted, and the default's text is made for it alone.
bool lookedUpIsWatched() noexcept;

// Notes, for the record the calling thread just looked up (under its tree's mutex), a typed read of
// `type` with its default's text (null without one) at `where`; nothing for an unwatched record.
void noteRead(const char* type, ReadKind kind, const std::string* defaultText, const ReadPlace& where);

// A value type's name for the settings reference and what a read of it expects, for the settings
// watch's messages.
struct ValueKind {
  const char* name;
  const char* expected;
};

template <ReadableValue T>
constexpr ValueKind valueKind() {
  if constexpr (std::same_as<T, std::string>) {
    return {"text", "a text"};
  } else if constexpr (std::same_as<T, bool>) {
    return {"boolean", "a boolean (true, false, 1 or 0)"};
  } else if constexpr (std::same_as<T, boost::logic::tribool>) {
    return {"three-state boolean", "a three-state boolean (0, 1 or 2)"};
  } else if constexpr (std::same_as<T, int>) {
    return {"integer", "an integer within -2147483648..2147483647"};
  } else if constexpr (std::same_as<T, unsigned>) {
    return {"unsigned integer", "an unsigned integer within 0..4294967295"};
  } else if constexpr (std::same_as<T, double>) {
    return {"decimal number", "a decimal number"};
  } else if constexpr (std::same_as<T, float>) {
    return {"decimal number (single precision)", "a decimal number"};
  } else if constexpr (std::same_as<T, ruvo::TPoint<int>>) {
    return {"point (x y)", "a point (x y)"};
  } else {
    return {"rectangle (x y width height)", "a rectangle (x y width height)"};
  }
}
}  // namespace detail

class PropsError : public std::runtime_error {
 public:
  // what() is `message` immediately followed by `path`.
  PropsError(const std::string& path, const std::string& message);

  const std::string& path() const noexcept { return path_; }

 private:
  std::string path_;
};

// What the settings loader knows about a property that a settings file gave as a path.
struct PathPropData {
  bool isPath = false;
  bool isRelative = false;
  std::string rawValue;  // the path exactly as written
  std::string baseDir;   // absolute directory a relative path was resolved against
};

class PTree {
 public:
  struct Record {
    std::string value;
    bool isSet = false;
    PathPropData pathData;  // written only by the settings loader (setRecord); typed writes keep it

    // Stores the text form of `value`; a value without one leaves the record unset with
    // "<invalid>". Texts are stored unchanged.
    template <WritableValue T>
    void set_as(const T& newValue);
  };

  class ConstRef;
  class Ref;

  PTree() = default;
  PTree(const PTree&) = delete;
  PTree& operator=(const PTree&) = delete;

  // A writable handle on the whole tree; `origin` labels the component that asked for it and is
  // passed on to every handle derived from this one. Does not lock.
  Ref root(std::string origin);

  // b when a is empty, a when b is empty, otherwise a "." b; dots are never trimmed or merged.
  static std::string joinPaths(std::string_view a, std::string_view b);

 private:
  // The record at joinPaths(prefix, path), inserted unset when missing. Caller holds mutex_.
  Record& findOrCreate(std::string_view prefix, std::string_view path);

  std::map<std::string, Record> records_;
  std::mutex mutex_;
};

// Read handle on one node. Every path given to it is relative to its prefix; the empty path is the
// node itself.
class PTree::ConstRef {
 public:
  ConstRef(PTree& tree, std::string prefix, std::string origin)
      : tree_(&tree), prefix_(std::move(prefix)), origin_(std::move(origin)) {}

  const std::string& getPrefix() const noexcept { return prefix_; }
  const std::string& getOrigin() const noexcept { return origin_; }
  PTree& getTree() const noexcept { return *tree_; }

  // A handle on the node at `path`, same origin; no record is looked up or created.
  ConstRef getSubtree(std::string_view path) const { return getSubtreeImpl<ConstRef>(path); }

  // Holds the tree's mutex, for callers of getRecord. No other operation of the tree may be called
  // on this thread while it is held: the mutex is not recursive.
  [[nodiscard]] std::unique_lock<std::mutex> lock() const;

  // A copy of the record at `path`, created unset when missing. The caller must hold lock().
  Record getRecord(std::string_view path) const;

  // Appends (never clears) the keys under this node, relative to it, in key order: "" for the
  // node's own record. Without `includeUnset` only set records are listed.
  void listKeysRecursive(std::vector<std::string>& keys, bool includeUnset) const;

  // Typed reads. `where` is the reading code's place, for the settings reference, which names the
  // module of that place: a helper shared by other modules passes its caller's place on.

  // Empty when the record is unset or its text does not convert; `setFlag`, when given, receives
  // the record's isSet so that a caller can tell a missing value from a malformed one.
  template <ReadableValue T>
  boost::optional<T> getOptional(std::string_view path, bool* setFlag = nullptr,
                                 const ReadPlace& where = ReadPlace::here()) const {
    return read<T>(path, setFlag, ReadKind::kOptional, nullptr, where);
  }

  // The same, for a helper that applies `defaultValue` itself (refusing a malformed text rather than
  // taking the default, say): the settings reference shows it as the key's default.
  template <ReadableValue T>
  boost::optional<T> getOptionalWithDefault(std::string_view path, const T& defaultValue, bool* setFlag = nullptr,
                                            const ReadPlace& where = ReadPlace::here()) const {
    return read<T>(path, setFlag, ReadKind::kDefaulted, &defaultValue, where);
  }

  // Throws PropsError "Undefined property: " or "Bad format " with the path prefix "." path.
  template <ReadableValue T>
  T get(std::string_view path, const ReadPlace& where = ReadPlace::here()) const;

  template <ReadableValue T>
  T get(std::string_view path, const T& defaultValue,
        const ReadPlace& where = ReadPlace::here()) const;

  // A literal default reads the property as text.
  std::string get(std::string_view path, const char* defaultValue,
                  const ReadPlace& where = ReadPlace::here()) const {
    return get<std::string>(path, std::string(defaultValue), where);
  }

 protected:
  template <class Handle>
  Handle getSubtreeImpl(std::string_view path) const {
    return Handle(*tree_, joinPaths(prefix_, path), origin_);
  }

  std::mutex& treeMutex() const noexcept { return tree_->mutex_; }
  Record& recordAt(std::string_view path) const { return tree_->findOrCreate(prefix_, path); }

 private:
  template <ReadableValue T>
  boost::optional<T> read(std::string_view path, bool* setFlag, ReadKind kind, const T* defaultValue,
                          const ReadPlace& where) const;

  // Only while reads are recorded, and for a watched record: the default's text costs a conversion.
  template <ReadableValue T>
  static void noteReadOf(ReadKind kind, const T* defaultValue, const ReadPlace& where);

  [[noreturn]] void throwReadError(std::string_view path, bool isSet) const;

  PTree* tree_;
  std::string prefix_;
  std::string origin_;
};

// Read and write handle on one node.
class PTree::Ref : public PTree::ConstRef {
 public:
  using ConstRef::ConstRef;

  Ref getSubtree(std::string_view path) const { return getSubtreeImpl<Ref>(path); }

  // Writes the value's text form; the record's path data stays as it was.
  template <WritableValue T>
  void set(std::string_view path, const T& value) const {
    std::lock_guard<std::mutex> guard(treeMutex());
    recordAt(path).set_as(value);
  }

  // Writes the value of this handle's own node.
  template <WritableValue T>
  void setValue(const T& value) const {
    set(std::string_view(), value);
  }

  // Replaces the whole record at `path` (value, isSet and path data), as the settings loader stores
  // a definition. Takes the lock itself.
  void setRecord(std::string_view path, const Record& record) const;
};

template <WritableValue T>
void PTree::Record::set_as(const T& newValue) {
  if constexpr (TextValue<T>) {
    value = std::string_view(newValue);
    isSet = true;
  } else {
    isSet = formatValue(newValue, value);
    if (!isSet) value = "<invalid>";
  }
}

// GCC 12 with the sanitizers warns, falsely, that the payload of an empty boost::optional of a
// trivial type may be copied uninitialised where this is inlined.
#pragma GCC diagnostic push
#if !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif
template <ReadableValue T>
boost::optional<T> PTree::ConstRef::read(std::string_view path, bool* setFlag, ReadKind kind,
                                         const T* defaultValue, const ReadPlace& where) const {
  std::lock_guard<std::mutex> guard(treeMutex());
  const Record& record = recordAt(path);
  if (detail::readsRecorded.load(std::memory_order_relaxed) && detail::lookedUpIsWatched()) {
    noteReadOf(kind, defaultValue, where);
  }
  if (setFlag != nullptr) *setFlag = record.isSet;
  boost::optional<T> result;
  if (!record.isSet) return result;
  if constexpr (std::same_as<T, std::string>) {
    result = record.value;
  } else {
    T value{};
    if (parseValue(record.value, value)) result = value;
  }
  return result;
}
#pragma GCC diagnostic pop

template <ReadableValue T>
void PTree::ConstRef::noteReadOf(ReadKind kind, const T* defaultValue, const ReadPlace& where) {
  std::string defaultText;
  if (defaultValue != nullptr) {
    if constexpr (std::same_as<T, std::string>) {
      defaultText = *defaultValue;
    } else if (!formatValue(*defaultValue, defaultText)) {
      defaultText = "<invalid>";
    }
  }
  detail::noteRead(detail::valueKind<T>().name, kind, defaultValue != nullptr ? &defaultText : nullptr, where);
}

template <ReadableValue T>
T PTree::ConstRef::get(std::string_view path, const ReadPlace& where) const {
  bool isSet = false;
  boost::optional<T> value = read<T>(path, &isSet, ReadKind::kRequired, nullptr, where);
  if (!value) throwReadError(path, isSet);
  return std::move(*value);
}

template <ReadableValue T>
T PTree::ConstRef::get(std::string_view path, const T& defaultValue, const ReadPlace& where) const {
  boost::optional<T> value = read<T>(path, nullptr, ReadKind::kDefaulted, &defaultValue, where);
  return value ? std::move(*value) : defaultValue;
}

}  // namespace mxprops
