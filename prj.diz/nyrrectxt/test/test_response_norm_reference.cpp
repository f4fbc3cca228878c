// The response normalisations on random maps: float with odd square windows (within a map) and
// odd map windows (across maps) against OpenCV's dnn LRN layer (bias 1, normalised by the window
// size, single thread); even and oblong windows and every Fixed16 type against the plain loops of
// the rules, exactly.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <iterator>
#include <opencv2/core.hpp>
#include <opencv2/dnn.hpp>
#include <random>
#include <string>
#include <vector>

#include "opencv_dense.h"
#include "test_response_norm_support.h"

namespace {

using namespace rn_test;
using nn_test::LayerProto;

std::string DescribeSetup(const RnSetup& s) {
  return "window " + std::to_string(s.window_w) + "x" + std::to_string(s.window_h) + " maps " +
         std::to_string(s.maps) + " " + std::to_string(s.w) + "x" + std::to_string(s.h) + " alpha " +
         std::to_string(s.alpha) + " beta " + std::to_string(s.beta);
}

std::vector<float> OpenCvLrn(const RnSetup& s, bool across, const std::vector<float>& in) {
  cv::dnn::LayerParams params;
  params.name = "lrn";
  params.type = "LRN";
  params.set("local_size", across ? s.window_h : s.window_w);
  params.set("alpha", s.alpha);
  params.set("beta", s.beta);
  params.set("bias", 1.0);
  params.set("norm_by_size", true);
  params.set("norm_region", across ? "ACROSS_CHANNELS" : "WITHIN_CHANNEL");
  return nn_test::OpenCvSingleLayer(params, {1, s.maps, s.h, s.w}, in);
}

template <class E>
std::vector<E> OursRn(const RnType& t, LayerProto::Type kind, const RnSetup& s, std::vector<E> in) {
  const auto layer = kind == kWithin ? t.within() : t.across();
  if (layer->Configure(RnMessage(s, kind), "") != 0) return {};
  std::vector<E> out(in.size());
  Info info = Record(s);
  if (layer->Apply(in.data(), out.data(), nullptr, &info, 0.0) != 0) return {};
  return out;
}

TEST(ResponseNormReference, FloatMatchesOpenCvLrn) {
  std::mt19937 rng(203);
  std::uniform_int_distribution<int> half(0, 3), size(1, 11), maps(1, 9);
  std::uniform_real_distribution<float> alpha(0.001f, 2.0f), beta(0.1f, 1.5f), value(-3.0f, 3.0f);
  for (int i = 0; i < 80; ++i) {
    const bool across = i % 2 == 1;
    const int window = 2 * half(rng) + 1;
    const RnSetup s{across ? 1 : window, window, maps(rng), size(rng), size(rng), alpha(rng), beta(rng)};
    std::vector<float> in(static_cast<size_t>(s.maps * s.w * s.h));
    for (float& v : in) v = value(rng);
    const std::vector<float> theirs = OpenCvLrn(s, across, in);
    const std::vector<float> ours = OursRn(RnTypes()[0], across ? kAcross : kWithin, s, in);
    ASSERT_EQ(ours.size(), theirs.size()) << DescribeSetup(s);
    for (size_t k = 0; k < ours.size(); ++k)
      ASSERT_NEAR(ours[k], theirs[k], 1e-5 * std::fabs(theirs[k]) + 1e-30)
          << (across ? "across " : "within ") << DescribeSetup(s) << " element " << k;
  }
}

TEST(ResponseNormReference, EveryWindowAndTypeMatchesTheRules) {
  std::mt19937 rng(204);
  std::uniform_int_distribution<int> window(1, 6), size(1, 7), maps(1, 8);
  std::uniform_int_distribution<int32_t> raw(-32768, 32767), small_raw(-600, 600);
  std::uniform_real_distribution<float> value(-3.0f, 3.0f);
  // Fixed16 factors also below 1 and far above the 16-bit range, where the divisors run out.
  std::uniform_real_distribution<float> float_alpha(0.0f, 3.0f), float_beta(0.0f, 2.0f);
  std::uniform_real_distribution<float> fixed_alpha(-0.5f, 8.0f), fixed_beta(-0.5f, 3.0f);
  for (int i = 0; i < 60; ++i)
    for (const LayerProto::Type kind : {kWithin, kAcross})
      for (const RnType& t : RnTypes()) {
        if (t.n < 0) continue;
        const bool real = t.n == 0;
        const RnSetup s{window(rng), window(rng), maps(rng), size(rng), size(rng),
                        real ? float_alpha(rng) : fixed_alpha(rng), real ? float_beta(rng) : fixed_beta(rng)};
        const std::string what = std::string(t.name) + (kind == kWithin ? " within " : " across ") + DescribeSetup(s);
        const size_t n = static_cast<size_t>(s.maps * s.w * s.h);
        if (real) {
          std::vector<float> in(n);
          for (float& v : in) v = value(rng);
          const std::vector<float> expected = kind == kWithin ? WithinReference(in, s, 0) : AcrossReference(in, s, 0);
          const std::vector<float> ours = OursRn(t, kind, s, in);
          ASSERT_EQ(ours.size(), n) << what;
          ASSERT_EQ(std::memcmp(ours.data(), expected.data(), n * sizeof(float)), 0) << what;
        } else {
          std::vector<int16_t> in(n);
          for (int16_t& v : in) v = static_cast<int16_t>(i % 2 ? raw(rng) : small_raw(rng));
          const std::vector<int16_t> expected =
              kind == kWithin ? WithinReference(in, s, t.n) : AcrossReference(in, s, t.n);
          const std::vector<int16_t> ours = OursRn(t, kind, s, in);
          ASSERT_EQ(ours, expected) << what;
        }
      }
}

// Float across maps runs eight elements at a time, the quotient four at a time for beta 0.75:
// maps of sizes just below, at and above the register steps, with values from tiny to so large
// that their squares overflow, for beta 0.75 and another, equal the rule's bits.
TEST(ResponseNormReference, FloatAcrossMapsInRegistersMatchesTheRules) {
  std::mt19937 rng(205);
  std::uniform_real_distribution<float> mantissa(-1.0f, 1.0f);
  std::uniform_int_distribution<int> exponent(-70, 70), window(1, 6), maps(1, 6);
  const int sizes[][2] = {{7, 1}, {8, 1}, {3, 3}, {5, 3}, {4, 4}, {17, 1}, {11, 3}, {32, 32}};
  for (const float beta : {0.75f, 0.6f})
    for (const auto& size : sizes)
      for (int i = 0; i < 6; ++i) {
        const RnSetup s{1, window(rng), maps(rng), size[0], size[1], i % 2 ? 1e-4f : 2.5f, beta};
        std::vector<float> in(static_cast<size_t>(s.maps * s.w * s.h));
        for (float& v : in) v = std::ldexp(mantissa(rng), exponent(rng));
        in[in.size() / 2] = -0.0f;
        const std::vector<float> expected = AcrossReference(in, s, 0);
        const std::vector<float> ours = OursRn(RnTypes()[0], kAcross, s, in);
        ASSERT_EQ(ours.size(), in.size());
        ASSERT_EQ(std::memcmp(ours.data(), expected.data(), in.size() * sizeof(float)), 0) << DescribeSetup(s);
      }
}

// Fixed16 across maps runs eight elements at a time, its factor for beta 0.75 from square roots
// wherever they decide the factor's float: every Fixed16 type, map sizes around the register
// steps, raw values over the whole range and small ones, scales that put the factor below 1,
// near it and far above the 16-bit range, beta 0.75 and another, equal the rule's bits.
TEST(ResponseNormReference, Fixed16AcrossMapsInRegistersMatchesTheRules) {
  std::mt19937 rng(206);
  std::uniform_int_distribution<int32_t> raw(-32768, 32767), small_raw(-600, 600);
  std::uniform_int_distribution<int> window(1, 6), maps(1, 6);
  const int sizes[][2] = {{7, 1}, {8, 1}, {3, 3}, {4, 4}, {17, 1}, {11, 3}};
  const float alphas[] = {1e-4f, 0.3f, 2.5f, 40.0f, -0.7f};
  for (int n = 7; n <= 11; ++n)
    for (const float beta : {0.75f, 0.6f})
      for (const auto& size : sizes)
        for (const float alpha : alphas) {
          const RnSetup s{1, window(rng), maps(rng), size[0], size[1], alpha, beta};
          std::vector<int16_t> in(static_cast<size_t>(s.maps * s.w * s.h));
          for (size_t i = 0; i < in.size(); ++i) in[i] = static_cast<int16_t>(i % 3 ? small_raw(rng) : raw(rng));
          // Values whose shifted operands are both -32768 for some type: squares that the slot
          // instruction wraps and the rule keeps at 32767.
          const int16_t wrapping[] = {8192, -8192, 4096, -4096, 2048, -2048, -32768, 32767};
          for (size_t i = 0; i < std::size(wrapping) && i < in.size(); ++i) in[(i * 5) % in.size()] = wrapping[i];
          const std::vector<int16_t> expected = AcrossReference(in, s, n);
          EXPECT_EQ(OursRn(Fixed16Type(n), kAcross, s, in), expected) << "N " << n << " " << DescribeSetup(s);
        }
}

}  // namespace
