// The pieces every step of the settings processor shares: its exception, the definition check and
// the boolean default writer. Neither check logs; processSettings reports what they throw.
#include "tro-settings-processor/settings-processor-steps.h"
#include "tro-settings-processor/settings-processor.h"

#include <utility>
#include <vector>

namespace tro {

SettingsError::SettingsError(std::string settingName, const std::string& message)
    : std::runtime_error(message), settingName_(std::move(settingName)) {}

namespace settings_processor {

void checkSettingDefined(const mxprops::PTree::Ref& config, const std::string& name, bool mustBeDefined,
                         const std::string& note) {
  bool ownIsSet = false;
  (void)config.getOptional<std::string>(name, &ownIsSet);
  // A setting given only through sub-keys (a block of lens parameters, say) counts as defined.
  std::vector<std::string> setBelow;
  if (!ownIsSet) config.getSubtree(name).listKeysRecursive(setBelow, false);
  const bool defined = ownIsSet || !setBelow.empty();
  if (defined == mustBeDefined) return;

  std::string message = mustBeDefined ? "Setting must be defined" : "Setting must not be defined";
  if (!note.empty()) message += "; NOTE: " + note;
  throw SettingsError(name, message);
}

void setDefaultIfUndefined(const mxprops::PTree::Ref& config, const std::string& name, bool value) {
  bool isSet = false;
  (void)config.getOptional<std::string>(name, &isSet);
  if (!isSet) config.set(name, value);
}

}  // namespace settings_processor
}  // namespace tro
