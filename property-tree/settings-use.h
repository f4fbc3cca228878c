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

}  // namespace mxprops
