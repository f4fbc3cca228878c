// The settings processor completes and checks a freshly loaded configuration before any module reads
// it: it loads the lens and shield files named by identifiers, derives the frame geometry and the
// shield-derived positions, refuses deprecated and derived-only settings, switches file output off
// when TRO_DISABLE_OUTPUT is "true", fills in the class-table path and decides the dispatcher's
// scheduler mode. Messages go to the logger "tro_settings_processor".
#pragma once

#include "property-tree/mxprops.h"

#include <stdexcept>
#include <string>

namespace tro {

// A bad setting found by one of the processor's steps; caught and logged by processSettings.
class SettingsError : public std::runtime_error {
public:
  SettingsError(std::string settingName, const std::string& message);

  // The setting at fault, relative to the configuration handle.
  const std::string& settingName() const noexcept { return settingName_; }

private:
  std::string settingName_;
};

// Bits of the settings kind; a caller passes the sum of the groups it wants. The recognition
// program passes 27, the lane dispatcher 12; bits not listed are ignored.
enum SettingsKindBits : int {
  SK_CLASSIFIER_PATH = 1,   // class-table path
  SK_RECOGNITION_INPUT = 2, // lens and shield files, frame size and the input checks
  SK_CORE_SCHEDULER = 4,    // the dispatcher scheduler's mode
  SK_DISABLE_OUTPUT = 8,    // output switch-off by TRO_DISABLE_OUTPUT
  SK_RECOGNITION_DERIVED = 16, // everything of bit 2, then the shield-derived settings
};

// Runs the selected groups of steps on the configuration part of the tree. True when every selected
// step completed; false after the first failure, which is logged (what earlier steps wrote stays).
bool processSettings(const mxprops::PTree::Ref& config, int settingsKind) noexcept;

}  // namespace tro
