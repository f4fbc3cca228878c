#include "lanehub/settings-reloader.h"

#include "mxlog/mxlog.h"
#include "mxprops_xmlio/xmlio.h"
#include "tro-settings-processor/settings-processor.h"

#include <exception>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace tro::dispatcher {

namespace {

constexpr const char* kLogger = "SettingsReloader";
constexpr const char* kOrigin = "settings_reloader";

// Reaches the record itself, so that a key is read or changed under one hold of the tree's lock and
// a record made unset keeps its text and its path data.
class RecordAccess : public mxprops::PTree::Ref {
 public:
  explicit RecordAccess(const mxprops::PTree::ConstRef& ref)
      : mxprops::PTree::Ref(ref.getTree(), ref.getPrefix(), ref.getOrigin()) {}

  std::optional<std::string> value_if_set(const std::string& path) const {
    std::lock_guard<std::mutex> guard(treeMutex());
    const mxprops::PTree::Record& record = recordAt(path);
    if (!record.isSet) return std::nullopt;
    return record.value;
  }

  void assign(const std::string& path, const std::optional<std::string>& value) const {
    std::lock_guard<std::mutex> guard(treeMutex());
    mxprops::PTree::Record& record = recordAt(path);
    if (value) {
      record.value = *value;
      record.isSet = true;
    } else {
      record.isSet = false;
    }
  }
};

}  // namespace

SettingsReloader::SettingsReloader(int argc, const char** argv, mxprops::PTree::Ref liveSettings_)
    : savedArgc(argc), savedArgv(argv), liveSettings(std::move(liveSettings_)) {}

bool SettingsReloader::reload() {
  // The request server's worker threads run on small stacks, too small for the settings loader
  // with its nested includes: the work gets a thread of the usual size.
  bool reloaded = false;
  std::thread worker([this, &reloaded] { reloaded = reloadHere(); });
  worker.join();
  return reloaded;
}

bool SettingsReloader::reloadHere() {
  try {
    mxprops::PTree fresh;
    const mxprops::PTree::Ref reference = fresh.root(kOrigin);
    const int ret = mxprops::loadFromCommandLine(reference, savedArgc - 1, savedArgv + 1);
    if (ret < 0) {
      MXLOG(mxlog::ERROR, kLogger, "Unable to load settings using old coommand line; ret=%d", ret);
      return false;
    }
    if (!tro::processSettings(reference, kSettingsKind)) {
      MXLOG(mxlog::ERROR, kLogger, "Unable to preprocess new settings");
      return false;
    }
    transfer_reloadable_settings(liveSettings, reference);
    return true;
  } catch (const std::exception& e) {
    MXLOG(mxlog::ERROR, kLogger, "Unable to reload settings: %s", e.what());
    return false;
  }
}

void SettingsReloader::transfer_reloadable_settings(const mxprops::PTree::Ref& dst,
                                                    const mxprops::PTree::ConstRef& src) {
  const RecordAccess source(src.getSubtree(kReloadableSubtree));
  const RecordAccess target(dst.getSubtree(kReloadableSubtree));

  std::vector<std::string> keys;
  source.listKeysRecursive(keys, true);
  target.listKeysRecursive(keys, true);
  const std::set<std::string> sorted(keys.begin(), keys.end());

  for (const std::string& key : sorted) target.assign(key, source.value_if_set(key));
}

}  // namespace tro::dispatcher
