// Reloading the dispatcher's settings while it runs. An operator edits the schedule in the settings
// files and asks for a reload (ReloadSettings); the same command line is read again into a fresh
// tree and only the subtree "dispatcher.core_scheduler" is copied into the live settings. Every
// other setting (axes, cores, ports, periods, logger) keeps its start-up value, because the parts
// that use it were built from it. Messages go to the logger "SettingsReloader".
#pragma once

#include "property-tree/mxprops.h"
#include "tro-settings-processor/settings-processor.h"

namespace tro::dispatcher {

// The settings processor's groups of the dispatcher, at start-up and at every reload: the
// scheduler's mode and the output switch.
inline constexpr int kSettingsKind = tro::SK_CORE_SCHEDULER | tro::SK_DISABLE_OUTPUT;

class SettingsReloader {
 public:
  // `argv` is not copied: it must stay valid for the life of the process (main's own argv does).
  SettingsReloader(int argc, const char** argv, mxprops::PTree::Ref liveSettings);

  // Reads the command line again, runs the settings processor as start-up did and transfers the
  // reloadable subtree. False, logged, when loading or processing fails or anything throws; the live
  // settings are then unchanged, except for keys already transferred when the transfer itself threw.
  bool reload();

  // Makes the reloadable subtree of `dst` equal to that of `src`: a key set in `src` is set to its
  // text, a key unset or absent in `src` is unset in `dst` (its record stays, with its old text).
  // Each key is moved under its own short locks; records outside the subtree are never touched.
  static void transfer_reloadable_settings(const mxprops::PTree::Ref& dst, const mxprops::PTree::ConstRef& src);

  static constexpr const char* kReloadableSubtree = "dispatcher.core_scheduler";

 private:
  bool reloadHere();

  int savedArgc;
  const char** savedArgv;
  mxprops::PTree::Ref liveSettings;
};

}  // namespace tro::dispatcher
