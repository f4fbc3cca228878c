// The structure-tensor engines and their image functions: constant images, sampling of the
// tensor images, the shadow gradient's choice of channel, refusals, and the tensor against a
// float64 numpy/scipy reference.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <iterator>
#include <string>
#include <vector>

#include "nyrimgapi/dizimg.h"
#include "nyrrectxt/src/feature_tensor.h"
#include "test_feature_support.h"

namespace {

using fe_test::Bound;
using fe_test::Engine;
using fe_test::Extractor;
using fe_test::GridIndex;
using fe_test::Image;
using fe_test::Message;
using fe_test::Rect;

// The presmoothing is the same in both directions, while the tensor's own smoothing takes one
// sigma for x and one for y.
Extractor Tensor(Extractor::Type type, int gx, int gy, float presmoothing, float sx, float sy) {
  Extractor m = Message(type, gx, gy);
  m.set_presmoothingsigmax(presmoothing);
  m.set_presmoothingsigmay(presmoothing);
  m.set_structuretensorsigmax(sx);
  m.set_structuretensorsigmay(sy);
  return m;
}

TEST(StructureTensor, ConstantImageGivesZero) {
  Image flat(30, 20, 1, 0.625f), flat3(30, 20, 3, 0.625f);
  for (const bool centred : {false, true}) {
    // The 9s have to be overwritten, so an output that is not written at all cannot pass as zero.
    Image ixx(30, 20, 1, 9.0f), ixy(30, 20, 1, 9.0f), iyy(30, 20, 1, 9.0f);
    DizImg* const images[3] = {ixx.get(), ixy.get(), iyy.get()};
    // The check is exact, unlike that of the pseudo-Laplacian: differences of equal pixels are 0,
    // and products and weighted sums of zeros stay 0.
    ASSERT_EQ(StTensor(images, flat.get(), centred, BO_SYMMETRIC, nullptr, 1.5, 0.7), 0);
    for (Image* i : {&ixx, &ixy, &iyy})
      for (const float v : i->values()) EXPECT_EQ(v, 0.0f);
    ASSERT_EQ(GetImageShadowStTensor(images, flat3.get(), centred, BO_SYMMETRIC, nullptr, 1.5, 0.7), 0);
    for (Image* i : {&ixx, &ixy, &iyy})
      for (const float v : i->values()) EXPECT_EQ(v, 0.0f);
  }
  for (const auto type : {Extractor::StructureTensor, Extractor::ShadowStructureTensor}) {
    // The presmoothing is switched on here. Its rounding may shift the constant a little, but by
    // the same amount at every pixel, so the gradients still vanish.
    const auto engine = Engine(Tensor(type, 8, 4, 1.0f, 1.0f, 2.0f));
    std::vector<float> f;
    ASSERT_EQ(Bound(*engine, flat3.get())->ComputeFeatures({2, 2, 24, 16}, f, FVM_INTERLEAVED), 0);
    // 8 x 4 cells with three values each, also for a source of three channels.
    ASSERT_EQ(f.size(), 96u);
    for (const float v : f) EXPECT_EQ(v, 0.0f);
  }
}

TEST(StructureTensor, EngineSamplesTheTensorImages) {
  // 20 x 20 onto 8 x 8 takes rows and columns 0, 3, 5, 8, 10, 13, 15, 18 of the region.
  const int expected_index[8] = {0, 3, 5, 8, 10, 13, 15, 18};
  Image image(32, 28, 1, fe_test::Texture);
  Image ixx(32, 28, 1), ixy(32, 28, 1), iyy(32, 28, 1);
  DizImg* const images[3] = {ixx.get(), ixy.get(), iyy.get()};
  // The expected tensor is computed over the whole image, not over the region. The values near the
  // region's edge match only if the engine also smooths with the pixels around it.
  ASSERT_EQ(StTensor(images, image.get(), true, BO_SYMMETRIC, nullptr, 1.0, 0.5), 0);
  // Presmoothing 0 makes the engine work on the same pixels as the direct call, which allows the
  // exact comparison.
  const auto engine = Engine(Tensor(Extractor::StructureTensor, 8, 8, 0.0f, 1.0f, 0.5f));
  const auto session = Bound(*engine, image.get());
  std::vector<float> f;
  const Rect region{5, 6, 20, 20};
  ASSERT_EQ(session->ComputeFeatures(region, f, FVM_INTERLEAVED), 0);
  ASSERT_EQ(f.size(), 192u);
  for (int i = 0; i < 8; ++i)
    for (int j = 0; j < 8; ++j) {
      // The shared index helper is checked against the fixed list first: column 1 gives 1.5 * 20 /
      // 8 + 0.5 = 4.25, cut to 4, less 1 = 3.
      ASSERT_EQ(GridIndex(j, 20, 8), expected_index[j]);
      const int x = region.x + expected_index[j], y = region.y + expected_index[i];
      // The three values of a cell come in the order Ixx, Ixy, Iyy.
      EXPECT_EQ(f[(i * 8 + j) * 3 + 0], ixx.at(x, y));
      EXPECT_EQ(f[(i * 8 + j) * 3 + 1], ixy.at(x, y));
      EXPECT_EQ(f[(i * 8 + j) * 3 + 2], iyy.at(x, y));
    }
  // Regions leaving the image or smaller than the grid.
  for (const Rect r : {Rect{13, 0, 20, 20}, Rect{0, -1, 20, 20}, Rect{0, 0, 7, 20}, Rect{0, 0, 20, 7}})
    EXPECT_EQ(session->ComputeFeatures(r, f, FVM_INTERLEAVED), -1);
}

// Channel 0 has a strong vertical edge, channel 1 a weak one, channel 2 is constant or equal to
// channel 0.
TEST(ShadowGradient, TakesTheWeakerChannel) {
  Image two(12, 6, 2, [](int x, int, int c) { return x < 6 ? 0.0f : (c == 0 ? 1.0f : 0.0f); });
  // Both outputs start at 9, so the zeros below must have been written.
  Image dx(12, 6, 1, 9.0f), dy(12, 6, 1, 9.0f);
  ASSERT_EQ(GetImageShadowGradient(dx.get(), dy.get(), two.get(), BO_SYMMETRIC, nullptr), 0);
  // Channel 1 is flat, and its zero gradient wins even at the strong edge of channel 0.
  for (const float v : dx.values()) EXPECT_EQ(v, 0.0f);
  for (const float v : dy.values()) EXPECT_EQ(v, 0.0f);
  // Weak edge in channel 1 (0.25) against a strong one in channel 0 (1.0): channel 1 wins.
  Image weak(12, 6, 2, [](int x, int, int c) { return x < 6 ? 0.0f : (c == 0 ? 1.0f : 0.25f); });
  ASSERT_EQ(GetImageShadowGradient(dx.get(), dy.get(), weak.get(), BO_SYMMETRIC, nullptr), 0);
  // The gradient is the plain difference of the two neighbours, not halved: 0.25 - 0 at column 5
  // from columns 6 and 4, and the same at column 6 from columns 7 and 5.
  EXPECT_EQ(dx.at(5, 2), 0.25f);
  EXPECT_EQ(dx.at(6, 2), 0.25f);
  EXPECT_EQ(dx.at(2, 2), 0.0f);
}

TEST(ShadowGradient, TiesKeepChannelZero) {
  // Equal magnitudes, opposite signs: channel 0's gradient stays.
  Image tie(12, 6, 2, [](int x, int, int c) { return x < 6 ? 0.0f : (c == 0 ? 0.5f : -0.5f); });
  Image dx(12, 6, 1), dy(12, 6, 1);
  ASSERT_EQ(GetImageShadowGradient(dx.get(), dy.get(), tie.get(), BO_SYMMETRIC, nullptr), 0);
  // The two candidates are 0.5 and -0.5. A later channel replaces the current one only when its
  // magnitude is strictly smaller, so the positive value of channel 0 remains.
  EXPECT_EQ(dx.at(5, 3), 0.5f);
  EXPECT_EQ(dx.at(6, 3), 0.5f);
  // Three channels where the last is the weakest.
  Image three(12, 6, 3, [](int x, int, int c) { return x < 6 ? 0.0f : 0.5f - 0.125f * c; });
  ASSERT_EQ(GetImageShadowGradient(dx.get(), dy.get(), three.get(), BO_SYMMETRIC, nullptr), 0);
  // The steps are 0.5, 0.375 and 0.25 in channels 0 to 2, so the search has to go on to the last
  // channel.
  EXPECT_EQ(dx.at(6, 3), 0.25f);
}

TEST(ShadowGradient, Refusals) {
  Image src(8, 8, 2), dx(8, 8, 1), dy(8, 8, 1), two(8, 8, 2), other(8, 7, 1);
  std::vector<uint8_t> bytes(128);
  std::vector<int16_t> shorts(128, 0);
  DizImg u8{}, s16{}, noChannel{}, negative{};
  WrapSolidBufferWithDizImage(&u8, bytes.data(), 8, 8, 2, TYP_UINT8);
  WrapSolidBufferWithDizImage(&s16, shorts.data(), 8, 8, 2, TYP_INT16);
  // The copied headers point to the pixels of src and differ from it in one field each, so that
  // field alone explains the refusal.
  noChannel = *src.get();
  noChannel.channels = 0;
  negative = *src.get();
  negative.element_type = -6;
  EXPECT_EQ(GetImageShadowGradient(dx.get(), dy.get(), &u8, BO_SYMMETRIC, nullptr), -1);
  // One row less than the source and the other output.
  EXPECT_EQ(GetImageShadowGradient(dx.get(), other.get(), src.get(), BO_SYMMETRIC, nullptr), -1);
  EXPECT_EQ(GetImageShadowGradient(two.get(), two.get(), src.get(), BO_SYMMETRIC, nullptr), -1);
  EXPECT_EQ(GetImageShadowGradient(dx.get(), dy.get(), &noChannel, BO_SYMMETRIC, nullptr), -1);
  // A negative element type is handed back as the return value, -6 here, instead of the general
  // -1.
  EXPECT_EQ(GetImageShadowGradient(dx.get(), dy.get(), &negative, BO_SYMMETRIC, nullptr), -6);
  EXPECT_EQ(GetImageShadowGradient(nullptr, dy.get(), src.get(), BO_SYMMETRIC, nullptr), -1);
  // Signed sources are accepted (their planes take the outputs' type: here int16 outputs).
  std::vector<int16_t> gx(64), gy(64);
  DizImg sx{}, sy{};
  WrapSolidBufferWithDizImage(&sx, gx.data(), 8, 8, 1, TYP_INT16);
  WrapSolidBufferWithDizImage(&sy, gy.data(), 8, 8, 1, TYP_INT16);
  EXPECT_EQ(GetImageShadowGradient(&sx, &sy, &s16, BO_SYMMETRIC, nullptr), 0);
  // An empty source is done at once.
  DizImg empty = *src.get();
  empty.width = 0;
  // No pixel means nothing to do, which counts as success although the outputs have another size
  // than the source.
  EXPECT_EQ(GetImageShadowGradient(dx.get(), dy.get(), &empty, BO_SYMMETRIC, nullptr), 0);
}

TEST(StructureTensor, Refusals) {
  Image src(8, 8, 1), a(8, 8, 1), b(8, 8, 1), small(8, 7, 1), wide(8, 8, 2);
  // Only the middle image has the wrong height, so checking the first or the last of the three
  // would not be enough.
  DizImg* const wrong[3] = {a.get(), small.get(), b.get()};
  EXPECT_EQ(StTensor(nullptr, src.get(), true, BO_SYMMETRIC, nullptr, 1.0, 1.0), -1);
  EXPECT_EQ(StTensor(wrong, src.get(), true, BO_SYMMETRIC, nullptr, 1.0, 1.0), -1);
  EXPECT_EQ(GetImageShadowStTensor(wrong, src.get(), true, BO_SYMMETRIC, nullptr, 1.0, 1.0), -1);
  DizImg* const twos[3] = {wide.get(), wide.get(), wide.get()};
  // The source may have two channels, but each tensor image must have exactly one.
  EXPECT_EQ(GetImageShadowStTensor(twos, wide.get(), true, BO_SYMMETRIC, nullptr, 1.0, 1.0), -1);
}

// Ixx, Ixy, Iyy against the float64 reference, directly and as sampled by the engine.
TEST(StructureTensor, MatchesTheScipyReference) {
  const int width = 47, height = 33;
  // A smooth wave gives gradients in both directions, and the texture adds detail that changes
  // from pixel to pixel.
  Image image(width, height, 1, [](int x, int y, int) {
    return 0.5f + 0.3f * std::sin(0.31f * x + 0.17f * y) + 0.2f * fe_test::Texture(x, y);
  });
  struct Case {
    double sx, sy;
    bool centred;
  };
  // The cases cover unequal sigmas, both ways of taking the gradient, and a sigma of 0, which
  // means no smoothing in that direction.
  const Case cases[] = {{1.3, 0.7, true}, {2.1, 2.1, false}, {0.0, 1.2, true}};
  std::string arguments = std::to_string(width) + " " + std::to_string(height);
  for (const Case& c : cases)
    arguments += " " + std::to_string(c.sx) + " " + std::to_string(c.sy) + (c.centred ? " 1" : " 0");
  // The script gets width and height, then sx, sy and a 0 or 1 for each case. An absent result
  // skips the test, while a script that fails returns an empty vector and is caught by the size
  // check below.
  const auto reference = fe_test::AskPython<double>("feature_tensor_scipy.py", arguments, image.values());
  if (!reference) GTEST_SKIP() << "no /usr/bin/python3 with numpy and scipy";
  const size_t plane = static_cast<size_t>(width) * height;
  ASSERT_EQ(reference->size(), 3 * plane * std::size(cases));
  for (size_t n = 0; n < std::size(cases); ++n) {
    const Case& c = cases[n];
    // The reference holds the cases one after the other, each with its planes Ixx, Ixy and Iyy of
    // 47 * 33 = 1551 values.
    const double* expected = reference->data() + 3 * plane * n;
    Image ixx(width, height, 1), ixy(width, height, 1), iyy(width, height, 1);
    DizImg* const images[3] = {ixx.get(), ixy.get(), iyy.get()};
    ASSERT_EQ(StTensor(images, image.get(), c.centred, BO_SYMMETRIC, nullptr, c.sx, c.sy), 0);
    for (int k = 0; k < 3; ++k) {
      const Image& got = k == 0 ? ixx : k == 1 ? ixy : iyy;
      for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
          ASSERT_NEAR(got.at(x, y), expected[(k * height + y) * width + x], 1e-4) << k << " " << x << "," << y;
    }
    // The engine takes the centred gradient, so its features can be compared with the centred
    // cases only.
    if (!c.centred) continue;
    const auto engine = Engine(Tensor(Extractor::StructureTensor, 9, 7, 0.0f, static_cast<float>(c.sx),
                                      static_cast<float>(c.sy)));
    std::vector<float> f;
    const Rect region{4, 3, 40, 29};
    ASSERT_EQ(Bound(*engine, image.get())->ComputeFeatures(region, f, FVM_DEINTERLEAVED), 0);
    for (int k = 0; k < 3; ++k)
      for (int i = 0; i < 7; ++i)
        for (int j = 0; j < 9; ++j) {
          // The last cell reads column int(8.5 * 40 / 9 + 0.5) - 1 = 37 and row int(6.5 * 29 / 7 +
          // 0.5) - 1 = 26 of the region, which is pixel (41, 29) of the image.
          const int x = region.x + GridIndex(j, 40, 9), y = region.y + GridIndex(i, 29, 7);
          // The features are de-interleaved, so k selects a plane of 7 x 9 values on the left just
          // as it selects a full-size plane on the right.
          EXPECT_NEAR(f[(k * 7 + i) * 9 + j], expected[(k * height + y) * width + x], 1e-4);
        }
  }
}

// With one channel there is nothing to choose from, so the shadow gradient is that channel's own
// gradient. The results must agree bit for bit, which ties the two gradient computations together:
// a change to the arithmetic of one has to be made in the other too.
TEST(ShadowStructureTensor, OneChannelEqualsTheStructureTensor) {
  Image image(30, 24, 1, fe_test::Texture);
  std::vector<float> plain, shadow;
  const auto st = Engine(Tensor(Extractor::StructureTensor, 6, 6, 0.8f, 1.0f, 1.0f));
  const auto sst = Engine(Tensor(Extractor::ShadowStructureTensor, 6, 6, 0.8f, 1.0f, 1.0f));
  ASSERT_EQ(Bound(*st, image.get())->ComputeFeatures({1, 1, 24, 20}, plain, FVM_INTERLEAVED), 0);
  ASSERT_EQ(Bound(*sst, image.get())->ComputeFeatures({1, 1, 24, 20}, shadow, FVM_INTERLEAVED), 0);
  EXPECT_EQ(plain, shadow);
}

}  // namespace
