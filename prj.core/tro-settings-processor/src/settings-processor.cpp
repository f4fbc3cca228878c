// processSettings runs the groups of steps that the settings kind selects, in a fixed order: the
// lens and shield files are loaded before anything reads their keys, the corrected frame size exists
// before the wheel region is checked and set, and the shield topologies are flipped only after the
// shield file supplied them. The first failing step ends the run; what earlier steps wrote stays.
//
// Lens, shield and class-table identifiers become file names below "config-dir", so an identifier
// that is empty or contains "/" or ".." is refused rather than allowed to name a file elsewhere.
#include "tro-settings-processor/settings-processor.h"
#include "tro-settings-processor/settings-processor-steps.h"

#include "mxlog/mxlog.h"
#include "mxprops_xmlio/xmlio.h"

#include <cstdlib>
#include <cstring>
#include <sstream>
#include <string>
#include <utility>

namespace tro {

namespace settings_processor {

namespace {

using mxprops::PTree;

// Joins file-system path components with one "/" unless one side already supplies it.
std::string joinPathComponents(const std::string& left, const std::string& right) {
  // With an empty left side no slash is added, so an empty "config-dir" yields a relative path and
  // not one starting at the root.
  if (left.empty()) return right;
  if (left.back() == '/' || (!right.empty() && right.front() == '/')) return left + right;
  return left + "/" + right;
}

// The file "config-dir"/directory/<id>.xml for the identifier stored under idKey.
std::string definitionFilePath(const PTree::Ref& config, const char* idKey, const char* directory) {
  // Both reads throw mxprops::PropsError when the setting is missing. With "config-dir" at "/cfg",
  // directory "lenses" and identifier "a1" the result is "/cfg/lenses/a1.xml".
  const std::string id = config.get<std::string>(idKey);
  const std::string configDir = config.get<std::string>("config-dir");
  // The search for ".." covers the whole identifier, so "a..b" is refused as well.
  if (id.empty() || id.find('/') != std::string::npos || id.find("..") != std::string::npos)
    throw SettingsError(idKey, "Identifier '" + id + "' cannot name a file: it must not be empty nor contain '/' or '..'");
  return joinPathComponents(joinPathComponents(configDir, directory), id + ".xml");
}

// Reads the file into the tree at the same handle, so the keys in it are relative to config. A
// refused identifier is reported against idKey, a file that cannot be loaded against errorSetting;
// errorMessage must end in a space because the path is appended directly.
void loadDefinitionFile(const PTree::Ref& config, const char* idKey, const char* directory,
                        const char* errorSetting, const char* errorMessage) {
  const std::string path = definitionFilePath(config, idKey, directory);
  if (mxprops::loadFromXml(config, path) < 0) throw SettingsError(errorSetting, errorMessage + path);
}

}  // namespace

// Only the exact text "true" switches output off; "1" or "TRUE" change nothing. The null test must
// come first, since strcmp needs a string. Values already configured are overwritten.
void applyDisableOutput(const PTree::Ref& config) {
  const char* disable = std::getenv("TRO_DISABLE_OUTPUT");
  if (disable == nullptr || std::strcmp(disable, "true") != 0) return;
  config.set("core.output.enable-image-logging", false);
  config.set("core.wheel-camera-recorder-enabled", false);
  config.set("core.logger.log-file-name", "");
  config.set("core.output.dirs-disabled", true);
  config.set("core.output.enable-vehicle-logging", false);
  config.set("core.output.save-settings-dump", false);
}

// The check has to precede the load, which fills the very keys it forbids. For the same reason a
// tree whose lens parameters were already loaded is refused when it is processed again.
void loadLensParameters(const PTree::Ref& config) {
  // Lens parameters come only from a lens file.
  checkSettingDefined(config, "core.intrinsic-camera-params", false, "Use core.lens-id");
  loadDefinitionFile(config, "core.lens-id", "lenses", "core.intrinsic-camera-params",
                     "Failed to load lens parameters from file ");
}

// Only these three keys are reserved for the shield file; other keys below
// "core.shield-controller" may already be set when the step starts.
void loadShieldParameters(const PTree::Ref& config) {
  for (const char* key : {"core.shield-controller.topology", "core.shield-controller.real-shield-height-mm",
                          "core.shield-controller.real-shield-width-mm"})
    checkSettingDefined(config, key, false, "Use core.shield-id");
  loadDefinitionFile(config, "core.shield-id", "shields", "core.shield-controller",
                     "Failed to load shield parameters from file ");
}

// Derives the frame size after rotation. A 752 x 480 picture with "rotate-by" 1 becomes 480 x 752;
// with 2 it stays 752 x 480. The configured sizes are left untouched and the result goes into two
// separate keys.
void setCorrectedFrameSize(const PTree::Ref& config) {
  constexpr const char* kWidth = "core.wheel-camera-frame-normalizer.post-correction-width";
  constexpr const char* kHeight = "core.wheel-camera-frame-normalizer.post-correction-height";
  constexpr const char* kRotateBy = "core.wheel-camera-frame-normalizer.rotate-by";
  checkSettingDefined(config, kWidth, true);
  checkSettingDefined(config, kHeight, true);
  int width = config.get<int>(kWidth);
  int height = config.get<int>(kHeight);
  bool rotateBySet = false;
  (void)config.getOptional<std::string>(kRotateBy, &rotateBySet);
  // Written by hand because setDefaultIfUndefined takes a bool and would store true instead of the
  // number 1. Without a setting the sides are therefore exchanged.
  if (!rotateBySet) config.set(kRotateBy, 1);
  // An odd number of quarter turns (negative ones too) exchanges the sides.
  if ((config.get<int>(kRotateBy) & 1) != 0) std::swap(width, height);
  config.set("core.corrected-frame-width", width);
  config.set("core.corrected-frame-height", height);
}

// The presence of a key counts, not its value: even a detector set to false, or given only by a
// sub-key, stops processing.
void checkObsoleteWheelDetector(const PTree::Ref& config) {
  for (const char* key : {"core.wheel-detector", "core.old-vj-wheels-enabled", "core.diagonal-edge-detector",
                          "core.diagonal-vj-wheels-enabled", "core.diagonal-edges-expansion-x",
                          "core.diagonal-edges-expansion-y"})
    checkSettingDefined(config, key, false, "Obsolete wheel detector");
}

// Turns the two "allowed" settings into the two "enabled" ones. A live source can only get
// distortion; for a recording the letter in the file name picks one of the two, so they are never
// both enabled.
void setBrightnessCorrectionProps(const PTree::Ref& config) {
  constexpr const char* kDistortionAllowed = "core.wheel-camera-frame-normalizer.brightness-distorsion-allowed";
  constexpr const char* kCorrectionAllowed = "core.source.brightness-correction-allowed";
  constexpr const char* kDistortionEnabled = "core.wheel-camera-frame-normalizer.brightness-distorsion-enabled";
  constexpr const char* kCorrectionEnabled = "core.source.brightness-correction-enabled";

  // Read with a fallback because the defaults for these two keys are written only later, by
  // runRecognitionDerivedSteps.
  const bool isDevice = config.get<bool>("core.source.is-device", false);
  const bool isRealtime = config.get<bool>("core.source.is-realtime", false);
  setDefaultIfUndefined(config, kDistortionAllowed, true);
  const bool distortionAllowed = config.get<bool>(kDistortionAllowed);
  setDefaultIfUndefined(config, kCorrectionAllowed, false);
  const bool correctionAllowed = config.get<bool>(kCorrectionAllowed);
  // The "enabled" keys are results of this step. They must be checked before the writes below, or
  // the step would refuse its own output.
  checkSettingDefined(config, kDistortionEnabled, false);
  checkSettingDefined(config, kCorrectionEnabled, false);

  if (isDevice || isRealtime) {
    config.set(kCorrectionAllowed, false);
    config.set(kCorrectionEnabled, false);
    config.set(kDistortionEnabled, distortionAllowed);
    return;
  }
  // Distortion wins when both are allowed. Live sources have returned by now, so the warning
  // concerns recordings only.
  if (distortionAllowed && correctionAllowed) {
    MXLOG(mxlog::WARNING, kLoggerName, "%s and %s cannot be enabled both. %s is setted to false", kDistortionAllowed,
          kCorrectionAllowed, kCorrectionAllowed);
    config.set(kCorrectionAllowed, false);
  }
  // A recorded source names its camera by the letter before its extension: "u" or "w".
  const std::string cameraName = config.get<std::string>("core.source.wheel-camera-name");
  // Read again because the branch above may just have cleared it; correctionAllowed still holds
  // the earlier value.
  const bool correctionStillAllowed = config.get<bool>(kCorrectionAllowed);
  const std::size_t lastDot = cameraName.rfind('.');
  // "clipw.avi" gives 'w'. A name without a dot, or with its only dot in front, gives '\0', which
  // matches neither letter and leaves both switches off. The comparison is case-sensitive.
  const char sourceLetter = lastDot == std::string::npos || lastDot == 0 ? '\0' : cameraName[lastDot - 1];
  config.set(kDistortionEnabled, distortionAllowed && sourceLetter == 'u');
  config.set(kCorrectionEnabled, correctionStillAllowed && sourceLetter == 'w');
}

// An absent topology is skipped without an error. Flipping twice restores the order of the cells,
// so each key must pass through here exactly once per run.
void flipTopology(const PTree::Ref& config, const std::string& key) {
  const auto topology = config.getOptional<std::string>(key);
  if (!topology) return;
  // Each word describes one row of cells from left to right; a vertical flip reverses each of them.
  std::istringstream words(*topology);
  std::string flipped;
  // Every word is followed by a space, the last one too: "110 001" becomes "011 100 ". The order
  // of the words stays; only the characters within each are reversed, so a cell has to be a single
  // character.
  for (std::string word; words >> word;) flipped.append(word.rbegin(), word.rend()).push_back(' ');
  config.set(key, flipped);
}

// Recording only passes requires the buffered recorder. If that is unset it is switched on; if it
// is explicitly off, the step throws instead of overriding the choice.
void correctRecordingMode(const PTree::Ref& config) {
  constexpr const char* kBuffered = "core.use-buffered-recorder";
  setDefaultIfUndefined(config, "core.output.record-only-passes", false);
  if (config.get<bool>("core.output.record-only-passes")) {
    setDefaultIfUndefined(config, kBuffered, true);
    if (!config.get<bool>(kBuffered, false))
      throw SettingsError(kBuffered, "Cannot be turned off when recording only passes");
    return;
  }
  // In the other mode the recorder is forced off, with a warning only if it had been on. The write
  // below happens in either case, so later readers find an explicit value.
  if (config.get<bool>(kBuffered, false))
    MXLOG(mxlog::WARNING, kLoggerName, "Correcting recording mode: %s set to 0", kBuffered);
  config.set(kBuffered, false);
}

// Only builds the name and stores it, replacing any path already set; whether the file exists is
// not checked here.
void setClassifierPath(const PTree::Ref& config) {
  config.set("core.classifier.path", definitionFilePath(config, "core.classifier.id", "classification_tables"));
}

void setCoreSchedulerProps(const PTree::Ref& config) {
  constexpr const char* kNightSide = "dispatcher.core_scheduler.astronomical.night_side";
  constexpr const char* kSwitchingElevation = "dispatcher.core_scheduler.astronomical.switching_elevation";
  constexpr const char* kScheduleMode = "dispatcher.core_scheduler.astronomical.schedule_mode";

  // Read before the method is examined, so this setting is mandatory even for a method that makes
  // the step return early.
  const bool controlledLightsAvailable = config.get<bool>("dispatcher.core_scheduler.controlled_lights_available");
  const std::string method = config.get<std::string>("dispatcher.core_scheduler.method");
  if (method != "astronomical") return;

  const auto nightSide = config.getOptional<std::string>(kNightSide);
  MXLOG(mxlog::TRACE, kLoggerName, "Night side: %s", nightSide ? nightSide->c_str() : "not set");
  // The mode is decided below, so a configured one is refused; the check must run before the first
  // write of that key.
  checkSettingDefined(config, kScheduleMode, false, "Use night_side and controlled_lights_available to control the mode");

  // With controlled lights the night side is optional: set, it selects azimuth and elevation;
  // unset, azimuth alone. Without controlled lights it is mandatory and the mode is always azimuth
  // and elevation. Both modes that use elevation also demand a switching elevation.
  if (controlledLightsAvailable && nightSide) {
    // The mode is stored before the elevation is checked, so it remains in the tree when that
    // check throws.
    config.set(kScheduleMode, "by_azimuth_and_elevation");
    checkSettingDefined(config, kSwitchingElevation, true);
    MXLOG(mxlog::TRACE, kLoggerName,
          "setCoreSchedulerProps: controlledLightsAvailable && nightSideSet --> by_azimuth_and_elevation");
  } else if (controlledLightsAvailable) {
    config.set(kScheduleMode, "by_azimuth");
    MXLOG(mxlog::TRACE, kLoggerName, "setCoreSchedulerProps: controlledLightsAvailable && !nightSideSet --> by_azimuth");
  } else {
    checkSettingDefined(config, kNightSide, true);
    config.set(kScheduleMode, "by_azimuth_and_elevation");
    checkSettingDefined(config, kSwitchingElevation, true);
    MXLOG(mxlog::TRACE, kLoggerName, "setCoreSchedulerProps: !controlledLightsAvailable --> by_azimuth_and_elevation");
  }
}

namespace {

void runRecognitionInputSteps(const PTree::Ref& config) {
  loadLensParameters(config);
  loadShieldParameters(config);
  setCorrectedFrameSize(config);
  validateWheelRoi(config);
  checkObsoleteWheelDetector(config);
  setBrightnessCorrectionProps(config);
  // The flip must follow loadShieldParameters, since that supplies the topology; flipping earlier
  // would leave the loaded rows unreversed.
  if (config.get<bool>("core.wheel-camera-frame-normalizer.vflip", false)) {
    for (const char* key : {"core.shield-controller.topology", "core.shield-controller.first-topology",
                            "core.shield-controller.second-topology"})
      flipTopology(config, key);
  }
}

// Relies on the input steps having run on the same tree, which runSteps ensures for this bit.
void runRecognitionDerivedSteps(const PTree::Ref& config) {
  setWheelRoi(config);
  setSukZoneFromShield(config);
  correctRecordingMode(config);
  setShieldDerivedPositions(config);
  setYShieldClassBoundaryFraction(config);
  setDefaultIfUndefined(config, "core.source.is-device", false);
  setDefaultIfUndefined(config, "core.source.is-realtime", false);
}

// Kind 27 = 1 + 2 + 8 + 16 runs output, input, derived and classifier steps; 12 = 4 + 8 runs
// output and scheduler steps. The input steps share one test for bits 2 and 16, so they run once
// when both are set; a second pass would trip over the keys the first one wrote. Kind 0 does
// nothing and counts as success.
void runSteps(const PTree::Ref& config, int settingsKind) {
  MXLOG(mxlog::TRACE, kLoggerName, "processSettings settingsKind=%d", settingsKind);
  if (settingsKind & SK_DISABLE_OUTPUT) applyDisableOutput(config);
  if (settingsKind & (SK_RECOGNITION_INPUT | SK_RECOGNITION_DERIVED)) runRecognitionInputSteps(config);
  if (settingsKind & SK_RECOGNITION_DERIVED) runRecognitionDerivedSteps(config);
  if (settingsKind & SK_CLASSIFIER_PATH) setClassifierPath(config);
  if (settingsKind & SK_CORE_SCHEDULER) setCoreSchedulerProps(config);
}

}  // namespace

}  // namespace settings_processor

bool processSettings(const mxprops::PTree::Ref& config, int settingsKind) noexcept {
  using settings_processor::kLoggerName;
  // The outer handler keeps the promise not to throw even when reporting itself fails (a log
  // listener may throw) or a step raises something that is no standard exception.
  try {
    try {
      settings_processor::runSteps(config, settingsKind);
      // Reached only when no step threw; every handler below falls through to the single return
      // false at the end.
      return true;
    } catch (const SettingsError& e) {
      MXLOG(mxlog::ERROR, kLoggerName, "Error in setting %s: %s", e.settingName().c_str(), e.what());
    } catch (const mxprops::PropsError& e) {
      // The two specific handlers stand before the one for std::exception, which would otherwise
      // take SettingsError, a std::runtime_error, and lose the name of the setting.
      MXLOG(mxlog::ERROR, kLoggerName, "Error in property %s: %s", e.path().c_str(), e.what());
    } catch (const std::exception& e) {
      MXLOG(mxlog::CRITICAL, kLoggerName, "Unrecognized error in processSettings: %s", e.what());
    }
  } catch (...) {
  }
  return false;
}

}  // namespace tro
