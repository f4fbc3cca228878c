// The record map and its handles: key joining, lookup with insertion, listing, whole-record writes,
// and the marks of the settings watch (settings-use.h).
#include "property-tree/mxprops.h"
#include "property-tree/settings-use.h"

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <memory>
#include <tuple>
#include <unordered_map>

namespace mxprops {

namespace detail {
// Told by the text forms when a typed read's text does not convert (text-form.cpp).
void noteUnconvertible(std::string_view text, const char* expected);
}  // namespace detail

namespace {

// The watch: its tree and key prefix never change once published; its marks are touched only
// under that tree's mutex. A replaced watch is kept, so that a thread that loaded the former one
// may still compare against it.
struct Watch {
  const PTree* tree = nullptr;
  std::string prefix;  // the watched node's key, "" for the whole tree
  struct Marks {
    bool used = false;
    const char* expected = nullptr;  // what a read that failed expected, with the text it read
    std::string unconvertibleText;
    // For the settings reference: the distinct reads, and the range a part checked.
    struct Read {
      const char* type;
      ReadKind kind;
      std::string defaultText;
      const char* file;
      unsigned line;
    };
    std::vector<Read> reads;
    std::string range;
  };
  std::unordered_map<std::string, Marks> marks;  // by full key
};

std::atomic<Watch*> currentWatch{nullptr};

bool isBelow(std::string_view key, std::string_view prefix) {
  return prefix.empty() || (key.starts_with(prefix) && (key.size() == prefix.size() || key[prefix.size()] == '.'));
}

// The watched record this thread looked up last and its marks, while its tree's mutex is held;
// null after a lookup that marks nothing.
thread_local const PTree::Record* lastLookedUp = nullptr;
thread_local Watch::Marks* lastMarks = nullptr;
// Set while a lookup only copies a record (getRecord).
thread_local bool lookupIsCopy = false;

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
  lastLookedUp = nullptr;
  Watch* const watch = currentWatch.load(std::memory_order_acquire);
  if (watch != nullptr && watch->tree == this && !lookupIsCopy && isBelow(key, watch->prefix)) {
    Watch::Marks& marks = watch->marks[key];
    marks.used = true;
    lastLookedUp = &it->second;
    lastMarks = &marks;
  }
  return it->second;
}

void detail::noteUnconvertible(std::string_view text, const char* expected) {
  // Only the text of the record just looked up is a setting's: the conversion reads it in place.
  const PTree::Record* const record = lastLookedUp;
  if (record == nullptr || text.data() != record->value.data() || text.size() != record->value.size()) return;
  lastMarks->expected = expected;
  lastMarks->unconvertibleText = record->value;
}

bool detail::lookedUpIsWatched() noexcept { return lastLookedUp != nullptr; }

void detail::noteRead(const char* type, ReadKind kind, const std::string* defaultText,
                      const ReadPlace& where) {
  if (lastLookedUp == nullptr) return;
  std::vector<Watch::Marks::Read>& reads = lastMarks->reads;
  const std::string_view text = defaultText != nullptr ? std::string_view(*defaultText) : std::string_view();
  // A read in a loop is one place: only what is new is kept.
  const bool known = std::any_of(reads.begin(), reads.end(), [&](const Watch::Marks::Read& r) {
    return r.line == where.line() && r.kind == kind && std::string_view(r.file) == where.file_name() &&
           std::string_view(r.type) == type && r.defaultText == text;
  });
  if (!known) reads.push_back({type, kind, std::string(text), where.file_name(), where.line()});
}

void detail::noteRange(const PTree::ConstRef& node, std::string_view path, std::string range) {
  const auto guard = node.lock();
  Watch* const watch = currentWatch.load(std::memory_order_acquire);
  if (watch == nullptr || watch->tree != &node.getTree()) return;
  const std::string key = PTree::joinPaths(node.getPrefix(), path);
  if (!isBelow(key, watch->prefix)) return;
  watch->marks[key].range = std::move(range);
}

void recordSettingsReads(bool on) { detail::readsRecorded.store(on, std::memory_order_relaxed); }

std::string moduleOfSource(std::string_view relativePath) {
  std::vector<std::string_view> folders;
  for (std::size_t start = 0; start <= relativePath.size();) {
    const std::size_t end = std::min(relativePath.find('/', start), relativePath.size());
    folders.push_back(relativePath.substr(start, end - start));
    start = end + 1;
  }
  folders.pop_back();  // the file
  const auto last = std::find_if(folders.begin(), folders.end(),
                                 [](std::string_view f) { return f == "src" || f == "include" || f == "test"; });
  auto first = folders.begin();
  if (first != last && first->starts_with("prj.") && std::next(first) != last) ++first;
  std::string module;
  for (auto it = first; it != last; ++it) module.append(module.empty() ? "" : "/").append(*it);
  return module;
}

namespace {

// The path without "." folders and with each "name/.." pair taken out, by its text alone: test
// sources are compiled from a batch folder beside them ("batch/../../module/test/x.cpp").
std::string lexicallyNormal(std::string_view path) {
  return std::filesystem::path(path).lexically_normal().generic_string();
}

// The source tree's root as the compiler spelled this file's path, for paths relative to it.
const std::string& sourceRoot() {
  static const std::string root = [] {
    const std::string self = lexicallyNormal(ReadPlace::here().file_name());
    constexpr std::string_view kSelf = "property-tree/src/ptree.cpp";
    return self.ends_with(kSelf) ? self.substr(0, self.size() - kSelf.size()) : std::string();
  }();
  return root;
}

std::string relativeToSourceRoot(const char* file) {
  std::string normal = lexicallyNormal(file);
  if (normal.starts_with(sourceRoot())) normal.erase(0, sourceRoot().size());
  return normal;
}

}  // namespace

std::vector<SettingRead> settingsReads(const PTree::ConstRef& node) {
  std::vector<SettingRead> reads;
  Watch* const watch = currentWatch.load(std::memory_order_acquire);
  if (watch == nullptr || watch->tree != &node.getTree() || watch->prefix != node.getPrefix()) return reads;
  const auto guard = node.lock();
  for (const auto& [key, marks] : watch->marks) {
    const std::string relative = key.size() == watch->prefix.size() ? std::string()
                                 : watch->prefix.empty()             ? key
                                                                     : key.substr(watch->prefix.size() + 1);
    for (const Watch::Marks::Read& read : marks.reads) {
      std::string file = relativeToSourceRoot(read.file);
      std::string module = moduleOfSource(file);
      reads.push_back({relative, read.type, read.kind, read.defaultText, marks.range, std::move(file), read.line,
                       std::move(module)});
    }
  }
  std::sort(reads.begin(), reads.end(), [](const SettingRead& a, const SettingRead& b) {
    return std::tie(a.key, a.file, a.line, a.type, a.defaultValue) <
           std::tie(b.key, b.file, b.line, b.type, b.defaultValue);
  });
  return reads;
}

void watchSettingsUse(const PTree::ConstRef& node) {
  static std::vector<std::unique_ptr<Watch>> watches;  // under the mutex below
  static std::mutex watchesMutex;
  auto watch = std::make_unique<Watch>();
  watch->tree = &node.getTree();
  watch->prefix = node.getPrefix();
  const auto guard = node.lock();
  const std::lock_guard<std::mutex> watchesGuard(watchesMutex);
  currentWatch.store(watch.get(), std::memory_order_release);
  watches.push_back(std::move(watch));
}

UnusedSettings unusedSettings(const PTree::ConstRef& node) {
  UnusedSettings unused;
  Watch* const watch = currentWatch.load(std::memory_order_acquire);
  if (watch == nullptr || watch->tree != &node.getTree() || watch->prefix != node.getPrefix()) return unused;
  std::vector<std::string> keys;
  node.listKeysRecursive(keys, false);
  const auto guard = node.lock();
  for (const std::string& key : keys) {
    // Records are never removed: each one listed is still there.
    const PTree::Record record = node.getRecord(key);
    if (!record.isSet) continue;
    const auto marks = watch->marks.find(PTree::joinPaths(watch->prefix, key));
    if (marks == watch->marks.end() || !marks->second.used) {
      unused.neverUsed.push_back(key);
    } else if (marks->second.expected != nullptr && marks->second.unconvertibleText == record.value) {
      // A record written since the failed read holds another text, which the read did not see.
      unused.unconvertible.emplace_back(key, marks->second.expected);
    }
  }
  return unused;
}

std::unique_lock<std::mutex> PTree::ConstRef::lock() const { return std::unique_lock<std::mutex>(treeMutex()); }

PTree::Record PTree::ConstRef::getRecord(std::string_view path) const {
  // A copy for a dump is no use of the setting.
  const bool wasCopy = lookupIsCopy;
  lookupIsCopy = true;
  Record record = recordAt(path);
  lookupIsCopy = wasCopy;
  return record;
}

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
