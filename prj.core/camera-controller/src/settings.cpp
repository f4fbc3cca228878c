// The settings table: each key once, with the member it fills and how the variables reach it.
// Defaults are the initial values of Settings' members.
#include "camera-controller/settings.h"

#include <array>
#include <cstdio>
#include <variant>

#include "rerazud-services/subsystem-status.h"

namespace camctl {

namespace {

// GetSet keys can be read and written as variables. SetOnly keys can be written, but getVariable()
// answers as if they did not exist. None keeps a key to the configuration.
enum class Access { None, GetSet, SetOnly };

using Member = std::variant<int Settings::*, double Settings::*, bool Settings::*, Relaxed<int> Settings::*,
                            Relaxed<bool> Settings::*, std::string Settings::*, ruvo::TRect<int> Settings::*>;

// The name serves both as the configuration key and as the variable name. Access defaults to None,
// so a new entry stays out of reach of the variables unless it says otherwise.
struct Key {
  const char* name;
  Member member;
  Access access = Access::None;
};

// Settings::read() walks the table in this order, so of several malformed keys the first listed is
// the one that throws.
const std::array kKeys = {
    Key{"SUK_ENABLED", &Settings::enabled},
    Key{"binning", &Settings::binning},
    Key{"SUK_INIT_CLOCK", &Settings::initClock},
    Key{"SUK_INIT_FRAME_RATE", &Settings::initFrameRate},
    Key{"SUK_INIT_GAMMA", &Settings::initGamma},
    Key{"SUK_IRIS_ENABLED", &Settings::irisEnabled},
    Key{"SUK_IRIS_FREQUENCY", &Settings::irisFrequency},
    Key{"state_saving_period_s", &Settings::stateSavingPeriodS},
    Key{"SUK_IRIS_CALIBRATE_ATTEMPTS", &Settings::calibrateAttempts},
    Key{"SUK_IRIS_CALIBRATE_MAX_SETUP_DELAY", &Settings::calibrateMaxSetupDelay},
    Key{"SUK_IRIS_CALIBRATE_LOWER_VAL", &Settings::calibrateLowerVal},
    Key{"SUK_IRIS_CALIBRATE_UPPER_VAL", &Settings::calibrateUpperVal},
    Key{"SUK_IRIS_CALIBRATE_STEP", &Settings::calibrateStep},
    Key{"SUK_IRIS_CALIBRATE_WAIT", &Settings::calibrateWait},
    Key{"SUK_EVERY_FRAME", &Settings::everyFrame},
    Key{"block_by_pass", &Settings::blockByPass, Access::GetSet},
    Key{"use_wheels", &Settings::useWheels, Access::GetSet},
    Key{"use_shield_black_guard", &Settings::useShieldBlackGuard, Access::GetSet},
    Key{"SUK_INIT_GAIN", &Settings::initGain},
    Key{"SUK_INIT_GAIN_BOOST", &Settings::initGainBoost},
    Key{"SUK_INIT_EXPOSURE", &Settings::initExposure},
    Key{"SUK_INIT_IRIS", &Settings::initIris},
    Key{"SUK_ZONE", &Settings::zone},
    Key{"lower_val", &Settings::lowerVal, Access::GetSet},
    Key{"upper_val", &Settings::upperVal, Access::GetSet},
    Key{"image_lower_val", &Settings::imageLowerVal, Access::GetSet},
    Key{"image_x_margin", &Settings::imageXMargin},
    Key{"image_y_margin", &Settings::imageYMargin},
    Key{"min_lower_val", &Settings::minLowerVal, Access::GetSet},
    Key{"max_upper_val", &Settings::maxUpperVal, Access::GetSet},
    Key{"pass_lower_val", &Settings::passLowerVal, Access::GetSet},
    Key{"pass_upper_val", &Settings::passUpperVal, Access::GetSet},
    Key{"wheel_lower_val", &Settings::wheelLowerVal, Access::GetSet},
    Key{"wheel_upper_val", &Settings::wheelUpperVal, Access::GetSet},
    Key{"shield_black_guard_val", &Settings::shieldBlackGuardVal, Access::GetSet},
    Key{"shield_black_upper_val", &Settings::shieldBlackUpperVal, Access::GetSet},
    Key{"shield_dark_guard_val", &Settings::shieldDarkGuardVal, Access::SetOnly},
    Key{"shield_bright_lower_val", &Settings::shieldBrightLowerVal, Access::SetOnly},
    Key{"shield_bright_upper_val", &Settings::shieldBrightUpperVal, Access::SetOnly},
    Key{"shield_bright_floating_lower_val_damp", &Settings::shieldBrightFloatingLowerValDamp},
    Key{"SUK_TARGET_STEP", &Settings::targetStep},
    Key{"SUK_EXPOSURE_STEP", &Settings::exposureStep},
    Key{"SUK_GAIN_STEP", &Settings::gainStep},
    Key{"SUK_GAIN_AFTER_BOOST_ON", &Settings::gainAfterBoostOn},
    Key{"SUK_GAIN_AFTER_BOOST_OFF", &Settings::gainAfterBoostOff},
    Key{"iris_step", &Settings::irisStep, Access::GetSet},
    Key{"SUK_IRIS_STOP_JUMP", &Settings::irisStopJump},
    Key{"SUK_IRIS_REVERSE_JUMP", &Settings::irisReverseJump},
    Key{"min_exposure", &Settings::minExposure, Access::GetSet},
    Key{"max_exposure", &Settings::maxExposure, Access::GetSet},
    Key{"SUK_MIN_GAIN", &Settings::minGain},
    Key{"SUK_MAX_GAIN", &Settings::maxGain},
    Key{"min_iris", &Settings::minIris, Access::GetSet},
    Key{"max_iris", &Settings::maxIris, Access::GetSet},
    Key{"shield_dark_quantile", &Settings::shieldDarkQuantile, Access::SetOnly},
    Key{"shield_bright_quantile", &Settings::shieldBrightQuantile, Access::SetOnly},
    Key{"shield_height_factor", &Settings::shieldHeightFactor, Access::SetOnly},
    Key{"target_adj_fail_count_alert_thr", &Settings::targetAdjFailCountAlertThr},
};

// Names must match exactly, including case. The result points into the static table, so it stays
// valid; an unknown name gives nullptr.
const Key* findKey(const std::string& name) {
  for (const Key& key : kKeys) {
    if (name == key.name) return &key;
  }
  return nullptr;
}

// The stored type of a member, seen through Relaxed.
template <class T>
struct Stored {
  using type = T;
};
// Relaxed<int> maps to int, so one branch for int serves both plain and wrapped members when they
// are read, converted or printed.
template <class T>
struct Stored<Relaxed<T>> {
  using type = T;
};

template <class T>
T readKey(const mxprops::PTree::ConstRef& config, const char* name, const T& fallback, bool mandatory) {
  if (mandatory) return config.get<T>(name);  // throws "Undefined property: " or "Bad format "
  bool isSet = false;
  const boost::optional<T> value = config.getOptionalWithDefault<T>(name, fallback, &isSet);
  if (value) return *value;
  // No value has two causes. An absent key takes the fallback, while a key that is present but
  // does not convert falls through to get(), which throws rather than hiding a bad setting behind
  // a default.
  if (!isSet) return fallback;
  return config.get<T>(name);  // throws "Bad format "
}

}  // namespace

int settingsKeyCount() { return static_cast<int>(kKeys.size()); }

// Members are filled in place and checked together at the end, since some rules compare two keys.
// A throw leaves the members read so far changed, unlike setVariable(), which works on a copy.
void Settings::read(const mxprops::PTree::ConstRef& config) {
  for (const Key& key : kKeys) {
    std::visit(
        [&](auto member) {
          using T = typename Stored<std::remove_cvref_t<decltype(this->*member)>>::type;
          // Rectangles are the one mandatory type, which makes SUK_ZONE the only key that must be
          // present.
          const bool mandatory = std::is_same_v<T, ruvo::TRect<int>>;
          // The member's current value is the fallback, so an absent key leaves it unchanged.
          this->*member = readKey<T>(config, key.name, static_cast<T>(this->*member), mandatory);
        },
        key.member);
  }
  // The configuration's prefix is joined to the key, so the error names the full path of the bad
  // value.
  if (const std::optional<std::string> bad = firstUnsound()) {
    throw mxprops::PropsError(mxprops::PTree::joinPaths(config.getPrefix(), *bad), "Bad value ");
  }
}

// Returns the name of the first rule that fails, or nothing if all hold. The exposure step must
// exceed 1 because exposure is multiplied or divided by it, and 1 would change nothing. The iris
// limits are fractions with 0 <= min_iris <= max_iris <= 1.
std::optional<std::string> Settings::firstUnsound() const {
  // Written so that a NaN fails every test.
  const std::pair<bool, const char*> checks[] = {
      {exposureStep > 1.0, "SUK_EXPOSURE_STEP"},
      {gainStep > 0, "SUK_GAIN_STEP"},
      {irisStep > 0.0, "iris_step"},
      {calibrateStep > 0.0, "SUK_IRIS_CALIBRATE_STEP"},
      {calibrateWait >= 1, "SUK_IRIS_CALIBRATE_WAIT"},
      {minExposure > 0.0, "min_exposure"},
      {maxExposure >= minExposure, "max_exposure"},
      {initExposure > 0.0, "SUK_INIT_EXPOSURE"},
      {minGain <= maxGain, "SUK_MAX_GAIN"},
      {minIris >= 0.0 && minIris <= 1.0, "min_iris"},
      {maxIris >= minIris && maxIris <= 1.0, "max_iris"},
  };
  for (const auto& [sound, name] : checks) {
    if (!sound) return std::string(name);
  }
  return std::nullopt;
}

// Unknown keys, closed keys, text that does not convert and values that break a rule all give
// kStatusBadArgument and leave the settings as they were.
int setVariable(Settings& settings, const std::string& name, const std::string& value) {
  const Key* key = findKey(name);
  if (key == nullptr || key->access == Access::None) return tro::kStatusBadArgument;
  // The change is tried on a copy because the rules span several members. With min_iris 0.2 and
  // max_iris 0.4, setting min_iris to 0.5 is refused; to move the range to 0.5..0.7, max_iris has
  // to be set first.
  Settings changed = settings;
  const bool converted = std::visit(
      [&](auto member) {
        using T = typename Stored<std::remove_cvref_t<decltype(changed.*member)>>::type;
        if constexpr (std::is_same_v<T, bool>) {
          // Flags accept just "1" and "0", the same two texts that getVariable() returns; "true"
          // is refused.
          if (value != "1" && value != "0") return false;
          changed.*member = value == "1";
          return true;
        } else if constexpr (std::is_same_v<T, int> || std::is_same_v<T, double>) {
          T parsed{};
          if (!mxprops::convert(value, parsed)) return false;
          changed.*member = parsed;
          return true;
        } else {
          // Strings and rectangles cannot be set this way, whatever access their table entry has.
          return false;
        }
      },
      key->member);
  if (!converted || changed.firstUnsound()) return tro::kStatusBadArgument;
  settings = changed;
  return 0;
}

// An empty result covers an unknown key, a key without read access and a type with no text form
// here, so the caller cannot tell them apart.
std::optional<std::string> getVariable(const Settings& settings, const std::string& name) {
  const Key* key = findKey(name);
  if (key == nullptr || key->access != Access::GetSet) return std::nullopt;
  return std::visit(
      [&](auto member) -> std::optional<std::string> {
        using T = typename Stored<std::remove_cvref_t<decltype(settings.*member)>>::type;
        // The cast reads a Relaxed member out into a plain value, so the branches below need no
        // case for the wrapper.
        const auto held = static_cast<T>(settings.*member);
        if constexpr (std::is_same_v<T, bool>) {
          return std::string(held ? "1" : "0");
        } else if constexpr (std::is_same_v<T, int>) {
          return std::to_string(held);
        } else if constexpr (std::is_same_v<T, double>) {
          char text[64];
          // Six decimals are always written, so 1.05 reads as "1.050000", and a change smaller
          // than that does not show. The size argument cuts a longer text to fit the buffer.
          std::snprintf(text, sizeof text, "%.6f", held);
          return std::string(text);
        } else {
          return std::nullopt;
        }
      },
      key->member);
}

}  // namespace camctl
