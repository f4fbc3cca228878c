// The steps of the settings processor, one per group of derived or checked settings. processSettings
// runs them in its fixed order; they are declared here so that each can be exercised on its own.
// Every key is relative to the configuration handle. A step reports a bad setting by throwing
// tro::SettingsError, a missing or malformed required setting by letting mxprops::PropsError through.
#pragma once

#include "geometry/geometry.h"
#include "property-tree/mxprops.h"

#include <string>

namespace tro::settings_processor {

inline constexpr const char* kLoggerName = "tro_settings_processor";

// --- definition checks and defaults

// A setting is defined when its own record is set or a set record lies below it ("name." prefix).
// Throws SettingsError "Setting must be defined" / "Setting must not be defined" (with "; NOTE: "
// and the note when there is one) when that state differs from mustBeDefined.
void checkSettingDefined(const mxprops::PTree::Ref& config, const std::string& name, bool mustBeDefined,
                         const std::string& note = {});

// Writes value when the record of name is not set; a set record is left as it is.
void setDefaultIfUndefined(const mxprops::PTree::Ref& config, const std::string& name, bool value);

// --- shield-derived settings

ruvo::TRect<int> getShieldBoundingRect(const mxprops::PTree::Ref& config);
double getHorizonShieldFraction(const mxprops::PTree::Ref& config);
void validateWheelRoi(const mxprops::PTree::Ref& config);
void setWheelRoi(const mxprops::PTree::Ref& config);
void warnDeprecated(const mxprops::PTree::Ref& config, const std::string& key);
void setSukZoneFromShield(const mxprops::PTree::Ref& config);
void setShieldDerivedPositions(const mxprops::PTree::Ref& config);
void setYShieldClassBoundaryFraction(const mxprops::PTree::Ref& config);

// --- the other steps

void applyDisableOutput(const mxprops::PTree::Ref& config);
void loadLensParameters(const mxprops::PTree::Ref& config);
void loadShieldParameters(const mxprops::PTree::Ref& config);
void setCorrectedFrameSize(const mxprops::PTree::Ref& config);
void checkObsoleteWheelDetector(const mxprops::PTree::Ref& config);
void setBrightnessCorrectionProps(const mxprops::PTree::Ref& config);
void flipTopology(const mxprops::PTree::Ref& config, const std::string& key);
void correctRecordingMode(const mxprops::PTree::Ref& config);
void setClassifierPath(const mxprops::PTree::Ref& config);
void setCoreSchedulerProps(const mxprops::PTree::Ref& config);

}  // namespace tro::settings_processor
