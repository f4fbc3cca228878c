// What the response normalisation tests share: both kinds for every numeric type behind one
// runtime table (the Fixed16 types by their fraction bits), layer messages, and the rules written
// out as plain loops: float in the specified order, Fixed16 with integer arithmetic only up to
// the factor (shifts, the rounding product, the saturating sum, the quotient in 64 bits).
#ifndef NYRRECTXT_TEST_TEST_RESPONSE_NORM_SUPPORT_H
#define NYRRECTXT_TEST_TEST_RESPONSE_NORM_SUPPORT_H

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <memory>
#include <type_traits>
#include <vector>

#include "model_builder.h"
#include "nyrrectxt/src/layer_response_norm.h"
#include "nyrrectxt/src/layer_response_norm_maps.h"

namespace rn_test {

using Info = DizRecogLayerInfo::AdditionalInfo;
using Perceptron::AbstractLayer;

inline constexpr nn_test::LayerProto::Type kWithin = nn_test::LayerProto::ResponseNormalization;
inline constexpr nn_test::LayerProto::Type kAcross = nn_test::LayerProto::ResponseNormalizationAcrossMaps;

struct RnType {
  const char* name;
  int n;  // fraction bits; 0 for float, -1 for fixed8_32
  std::unique_ptr<AbstractLayer> (*within)();
  std::unique_ptr<AbstractLayer> (*across)();
  // mapWindow, alpha and beta of an across-maps layer of the type.
  std::vector<double> (*across_parameters)(const AbstractLayer&);
};

template <class T>
RnType TypeOf(const char* name, int n) {
  return {name, n, [] { return std::unique_ptr<AbstractLayer>(new Perceptron::LayerResponseNormalization<T>); },
          [] { return std::unique_ptr<AbstractLayer>(new Perceptron::LayerResponseNormalizationAcrossMaps<T>); },
          [](const AbstractLayer& l) {
            const auto& a = static_cast<const Perceptron::LayerResponseNormalizationAcrossMaps<T>&>(l);
            return std::vector<double>{static_cast<double>(a.mapWindow), a.alpha, a.beta};
          }};
}

inline const std::vector<RnType>& RnTypes() {
  static const std::vector<RnType> types = {
      TypeOf<float>("float", 0),           TypeOf<Fixed16<7>>("Fixed16<7>", 7),
      TypeOf<Fixed16<8>>("Fixed16<8>", 8), TypeOf<Fixed16<9>>("Fixed16<9>", 9),
      TypeOf<Fixed16<10>>("Fixed16<10>", 10), TypeOf<Fixed16<11>>("Fixed16<11>", 11),
      TypeOf<fixed8_32>("fixed8_32", -1)};
  return types;
}

inline const RnType& Fixed16Type(int n) { return RnTypes()[static_cast<size_t>(n - 6)]; }

struct RnSetup {
  int window_w, window_h;  // across maps: window_h is the map window
  int maps, w, h;
  float alpha, beta;
};

inline nn_test::LayerMessage RnMessage(const RnSetup& s, nn_test::LayerProto::Type type) {
  return nn_test::LayerMessage("rn", type)
      .Window(s.window_w, s.window_h)
      .Channels(s.maps)
      .Dim(s.w, s.h)
      .Bias({s.alpha, s.beta});
}

inline Info Record(const RnSetup& s) {
  Info info{};
  info.inputWidth = s.w;
  info.inputHeight = s.h;
  info.inputChannels = s.maps;
  return info;
}

// The square of a raw value by the Fixed16 product rule: operands shifted by floor and ceil of
// (15 - N) / 2 and wrapped to 16 bits, (a b + 2^14) >> 15, 32768 counted as 32767. With unequal
// shifts (N = 8, 10) the two operands of a large value can wrap to opposite signs, and the
// square is then negative; the window sum saturates at both ends.
inline int32_t RawSquare(int16_t v, int n) {
  const int a = (15 - n) / 2, b = 15 - n - a;
  const auto wrap = [](int32_t x) { return static_cast<int32_t>(static_cast<int16_t>(static_cast<uint16_t>(x & 0xFFFF))); };
  const int32_t sa = wrap(v * (1 << a)), sb = wrap(v * (1 << b));
  const int32_t p = static_cast<int32_t>(std::floor((static_cast<double>(sa) * sb + 16384.0) / 32768.0));
  return std::min(p, 32767);
}

inline double Factor(double s, double alpha, double divisor, double beta) {
  return std::pow(s * alpha / divisor + 1.0, beta);
}

inline int16_t Quotient16(int64_t v, int64_t d) {
  if (d == 0) return 0;
  const int64_t q = (v + d - 1) / d;
  return static_cast<int16_t>(static_cast<uint16_t>(q & 0xFFFF));
}

// Divisor of a Fixed16 output: within a map the integer part of the factor, across maps the
// factor as a raw value, its low 16 bits; 0 where the conversion has no value.
inline int64_t WithinDivisor(double factor) {
  if (!(factor > -2147483649.0 && factor < 2147483648.0)) return 0;
  return static_cast<int64_t>(std::trunc(factor));
}
inline int64_t AcrossDivisor(double factor, int n) {
  if (!(std::fabs(factor) <= 3.4028234663852886e38)) return 0;
  const double raw = static_cast<double>(static_cast<float>(factor)) * (1 << n);
  if (!(raw > -2147483649.0 && raw < 2147483648.0)) return 0;
  return static_cast<int16_t>(static_cast<uint16_t>(static_cast<int64_t>(std::trunc(raw)) & 0xFFFF));
}

// The within-map rule over maps of float values or raw values (n > 0).
template <class E>
std::vector<E> WithinReference(const std::vector<E>& in, const RnSetup& s, int n) {
  std::vector<E> out(in.size());
  const int hw = s.window_w / 2, hh = s.window_h / 2;
  const double area = static_cast<double>(s.window_w) * s.window_h;
  for (int c = 0; c < s.maps; ++c)
    for (int y = 0; y < s.h; ++y)
      for (int x = 0; x < s.w; ++x) {
        float fsum = 0.0f;
        int32_t isum = 0;
        for (int r = std::max(0, y - hh); r <= std::min(s.h - 1, y + hh); ++r)
          for (int k = std::max(0, x - hw); k <= std::min(s.w - 1, x + hw); ++k) {
            const E v = in[static_cast<size_t>((c * s.h + r) * s.w + k)];
            if constexpr (std::is_same_v<E, float>)
              fsum = fsum + v * v;
            else
              isum = std::clamp(isum + RawSquare(v, n), -32768, 32767);
          }
        const size_t at = static_cast<size_t>((c * s.h + y) * s.w + x);
        if constexpr (std::is_same_v<E, float>) {
          out[at] = static_cast<float>(in[at] / Factor(fsum, s.alpha, area, s.beta));
        } else {
          const double d = Factor(std::ldexp(isum, -n), s.alpha, area, s.beta);
          out[at] = Quotient16(in[at], WithinDivisor(d));
        }
      }
  return out;
}

template <class E>
std::vector<E> AcrossReference(const std::vector<E>& in, const RnSetup& s, int n) {
  std::vector<E> out(in.size());
  const int h = s.window_h / 2;
  const size_t plane = static_cast<size_t>(s.w * s.h);
  for (int i = 0; i < s.maps; ++i)
    for (size_t p = 0; p < plane; ++p) {
      float fsum = 0.0f;
      int32_t isum = 0;
      for (int m = std::max(0, i - h); m <= std::min(s.maps - 1, i + h); ++m) {
        const E v = in[static_cast<size_t>(m) * plane + p];
        if constexpr (std::is_same_v<E, float>)
          fsum = fsum + v * v;
        else
          isum = std::clamp(isum + RawSquare(v, n), -32768, 32767);
      }
      const size_t at = static_cast<size_t>(i) * plane + p;
      if constexpr (std::is_same_v<E, float>) {
        out[at] = static_cast<float>(in[at] / Factor(fsum, s.alpha, s.window_h, s.beta));
      } else {
        const double d = Factor(std::ldexp(isum, -n), s.alpha, s.window_h, s.beta);
        const int64_t divisor = AcrossDivisor(d, n);
        const int64_t q = divisor == 0 ? 0 : (in[at] + divisor - 1) / divisor;
        out[at] = static_cast<int16_t>(static_cast<uint16_t>((q * (int64_t{1} << n)) & 0xFFFF));
      }
    }
  return out;
}

}  // namespace rn_test

#endif  // NYRRECTXT_TEST_TEST_RESPONSE_NORM_SUPPORT_H
