// The record map and its handles: key joining, lookup with insertion, listing, whole-record writes.
#include "property-tree/mxprops.h"

namespace mxprops {

namespace {

void assignJoined(std::string& out, std::string_view a, std::string_view b) {
  out.assign(a);
  if (!a.empty() && !b.empty()) out.append(1, '.');
  out.append(b);
}

}  // namespace

PropsError::PropsError(const std::string& path, const std::string& message)
    : std::runtime_error(message + path), path_(path) {}

std::string PTree::joinPaths(std::string_view a, std::string_view b) {
  std::string joined;
  assignJoined(joined, a, b);
  return joined;
}

PTree::Ref PTree::root(std::string origin) { return Ref(*this, std::string(), std::move(origin)); }

PTree::Record& PTree::findOrCreate(std::string_view prefix, std::string_view path) {
  // "data" values are read and written on every frame: joining into a reused buffer keeps the
  // lookup of an existing record free of allocations.
  thread_local std::string key;
  assignJoined(key, prefix, path);
  auto it = records_.find(key);
  if (it == records_.end()) it = records_.emplace(key, Record()).first;
  return it->second;
}

std::unique_lock<std::mutex> PTree::ConstRef::lock() const { return std::unique_lock<std::mutex>(treeMutex()); }

PTree::Record PTree::ConstRef::getRecord(std::string_view path) const { return recordAt(path); }

void PTree::ConstRef::listKeysRecursive(std::vector<std::string>& keys, bool includeUnset) const {
  std::lock_guard<std::mutex> guard(treeMutex());
  const auto& records = tree_->records_;
  // Keys under the node sort right after it, interleaved only with siblings that extend the same
  // prefix by another byte ("core-x", "corea" beside "core"); those are skipped.
  for (auto it = records.lower_bound(prefix_); it != records.end(); ++it) {
    const std::string_view key = it->first;
    if (!key.starts_with(prefix_)) break;
    if (!includeUnset && !it->second.isSet) continue;
    if (prefix_.empty()) {
      keys.emplace_back(key);
    } else if (key.size() == prefix_.size()) {
      keys.emplace_back();
    } else if (key[prefix_.size()] == '.') {
      keys.emplace_back(key.substr(prefix_.size() + 1));
    }
  }
}

void PTree::ConstRef::throwReadError(std::string_view path, bool isSet) const {
  // The path is reported as the caller named it, not as the key: a root handle gives ".x".
  std::string reported = prefix_;
  reported.append(1, '.').append(path);
  throw PropsError(reported, isSet ? "Bad format " : "Undefined property: ");
}

void PTree::Ref::setRecord(std::string_view path, const Record& record) const {
  std::lock_guard<std::mutex> guard(treeMutex());
  recordAt(path) = record;
}

}  // namespace mxprops
