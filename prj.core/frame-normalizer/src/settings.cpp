// Reading the normaliser's settings. Defaulted keys take their default only when unset: a value
// that is set but does not convert raises the property tree's "Bad format " error, as a
// mandatory key's would. Optional booleans, "bg-pixel" and "projective-matrix" fall back quietly.
#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <locale.h>
#include <string>
#include <string_view>

#include "frame-normalizer/frame-normalizer.h"
#include "frame-normalizer/src/settings.h"
#include "mxlog/mxlog.h"

namespace fn_detail {

namespace {

std::string_view Trimmed(std::string_view text) {
  const auto first = text.find_first_not_of(" \t\r\n\f\v");
  if (first == std::string_view::npos) return {};
  const auto last = text.find_last_not_of(" \t\r\n\f\v");
  return text.substr(first, last - first + 1);
}

}  // namespace

template <class T>
T ReadDefaulted(const mxprops::PTree::ConstRef& config, const char* key, const T& fallback) {
  bool isSet = false;
  const boost::optional<T> value = config.getOptionalWithDefault<T>(key, fallback, &isSet);
  if (!isSet) return fallback;
  // Throws "Bad format " for the text that did not convert.
  return value ? *value : config.get<T>(key);
}
template int ReadDefaulted<int>(const mxprops::PTree::ConstRef&, const char*, const int&);
template double ReadDefaulted<double>(const mxprops::PTree::ConstRef&, const char*, const double&);

bool ReadOptionalBool(const mxprops::PTree::ConstRef& config, const char* key, bool fallback) {
  return config.get<bool>(key, fallback);
}

std::optional<uint8_t> ParseByte(std::string_view text) {
  text = Trimmed(text);
  unsigned value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (text.empty() || error != std::errc() || end != text.data() + text.size() || value > 255) return std::nullopt;
  return static_cast<uint8_t>(value);
}

int ParseNumbers(std::string_view text, double* out, int count) {
  static const locale_t classic = newlocale(LC_ALL_MASK, "C", nullptr);
  const std::string terminated(text);
  const char* p = terminated.c_str();
  int read = 0;
  // As a scan of white-space-separated numbers does: the first text that is no number ends it.
  while (read < count) {
    char* end = nullptr;
    const double value = strtod_l(p, &end, classic);
    if (end == p) break;
    out[read++] = value;
    p = end;
  }
  return read;
}

double ReadMandatoryReal(const mxprops::PTree::ConstRef& config, const char* key) {
  bool isSet = false;
  const boost::optional<double> value = config.getOptional<double>(key, &isSet);
  if (value) return *value;
  if (isSet) {
    // The tree's numbers are finite; a parameter still unknown is written "nan" (or an infinity),
    // which the normaliser replaces where it has a fallback.
    std::string text(Trimmed(*config.getOptional<std::string>(key)));
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
    if (text == "nan" || text == "-nan" || text == "+nan") return std::nan("");
    if (text == "inf" || text == "+inf" || text == "infinity") return HUGE_VAL;
    if (text == "-inf" || text == "-infinity") return -HUGE_VAL;
  }
  return config.get<double>(key);  // throws the tree's error
}

}  // namespace fn_detail

void IntrinsicCameraParams::load(const mxprops::PTree::ConstRef& config) {
  *this = IntrinsicCameraParams{};
  radialAlpha = fn_detail::ReadMandatoryReal(config, "radial-alpha");
  radialBeta = fn_detail::ReadMandatoryReal(config, "radial-beta");
  radialGamma = fn_detail::ReadMandatoryReal(config, "radial-gamma");
  f = fn_detail::ReadMandatoryReal(config, "f");
  x0 = fn_detail::ReadMandatoryReal(config, "x0");
  y0 = fn_detail::ReadMandatoryReal(config, "y0");
}
