// Which settings a program used. Once a node of a tree is watched, every lookup of a record below
// it by a read or a write of the tree's handles marks the record used, and a typed read whose text
// is no value of its type marks it unconvertible, with what the read expected. Copies of records
// taken under the lock (getRecord: dumps) mark nothing, and neither does a listing. Records set
// before the watch began count only from then on, so a program starts the watch once its settings
// files and command line are loaded, before anything reads them.
//
// One node of one tree is watched per process; a new watch replaces the former one and forgets
// its marks. The watch holds the tree's address only: a program watches a tree that lives as long
// as it does (a tree made later at the address of a watched one that is gone would be marked in
// its place, harmlessly, until the next watch). The marks are kept under the watched tree's own lock, so they cost a lookup of the
// watched tree nothing but a comparison of the key's beginning.
#pragma once

#include <concepts>
#include <string>
#include <utility>
#include <vector>

#include "property-tree/mxprops.h"

namespace mxprops {

// Begins watching the records below `node` (the node's own record included).
void watchSettingsUse(const PTree::ConstRef& node);

struct UnusedSettings {
  // Set records below the watched node that no read or write looked up since the watch began.
  std::vector<std::string> neverUsed;
  // Set records a typed read could not convert, with what that read expected ("an integer", ...);
  // a later write of the record clears its mark.
  std::vector<std::pair<std::string, std::string>> unconvertible;
};

// What is unused below the watched node, keys relative to it, in key order; empty when `node` is
// not the watched node.
UnusedSettings unusedSettings(const PTree::ConstRef& node);

// The settings reference: while recording is on (off by default), every typed read of a record
// below the watched node notes what it read the record as, the default its code gives and where
// that code is; a range check through withinRange notes the range. A program generating the
// reference turns it on right after the watch begins; a new watch starts with no reads recorded.
void recordSettingsReads(bool on);

struct SettingRead {
  std::string key;   // relative to the watched node
  std::string type;  // "integer", "boolean", "text", ...
  ReadKind kind = ReadKind::kRequired;
  std::string defaultValue;  // the code's default as text, for kDefaulted
  std::string range;         // "lo..hi" where the reading part checks one; empty: the type's domain
  std::string file;          // the reading code's source file, relative to the source tree
  unsigned line = 0;
  std::string module;  // the module folder of `file` ("rovadezazada" for prj.core/rovadezazada/src/...)
};

// The reads recorded below the watched node, by key, then file and line; one entry per distinct
// place, type and default. Empty when `node` is not the watched node.
std::vector<SettingRead> settingsReads(const PTree::ConstRef& node);

// The module folder a source file belongs to, from its path relative to the source tree: the
// folders before "src", "include" or the file, without a leading "prj.*" folder.
std::string moduleOfSource(std::string_view relativePath);

namespace detail {
void noteRange(const PTree::ConstRef& node, std::string_view path, std::string range);

template <class T>
std::string boundText(T bound) {
  if constexpr (ConvertedValue<T>) {
    std::string text;
    formatValue(bound, text);
    return text;
  } else {
    return std::to_string(bound);
  }
}
}  // namespace detail

// Whether `value`, read from `path` below `node`, lies within lo..hi (both included). A part
// checking a setting's range does it here, so that the settings reference shows the range.
template <class T>
  requires std::integral<T> || std::floating_point<T>
bool withinRange(const PTree::ConstRef& node, std::string_view path, T value, T lo, T hi) {
  if (detail::readsRecorded.load(std::memory_order_relaxed)) {
    detail::noteRange(node, path, detail::boundText(lo) + ".." + detail::boundText(hi));
  }
  return value >= lo && value <= hi;
}

}  // namespace mxprops
