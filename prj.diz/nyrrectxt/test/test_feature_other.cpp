// The pseudo-Laplacian, shadow-line and colour engines, the shadow edge functions, and the
// temporaries of every engine's computation taken from reusable scratch memory.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <vector>

#include "nyrimgapi/dizimg-channels.h"
#include "nyrimgprc/scale.h"
#include "nyrrectxt/src/feature_sampling.h"
#include "nyrrectxt/src/feature_tensor.h"
#include "test-support/page-faults.h"
#include "test_feature_support.h"

namespace {

using fe_test::Bound;
using fe_test::Engine;
using fe_test::Extractor;
using fe_test::Image;
using fe_test::Message;
using fe_test::Rect;

// Builds a shadow-line message with grid gx x gy. The nw x nh given here replaces the 16 x 8
// normalised size that Message sets, and it must be at least as large as the grid, because the
// responses are subsampled from it. The smoothing along the edge comes before the one across it,
// as in ComputeShadowEdgeFeatures.
Extractor Lines(int gx, int gy, int nw, int nh, float along, float across) {
  Extractor m = Message(Extractor::ShadowHorVerLines, gx, gy);
  m.set_normalizedwidth(nw);
  m.set_normalizedheight(nh);
  m.set_alongedgesmoothingsigma(along);
  m.set_acrossedgesmoothingsigma(across);
  return m;
}

TEST(PseudoLaplacian, ConstantImageGivesZero) {
  Image flat(40, 30, 3, 0.375f);
  Extractor m = Message(Extractor::PseudoLaplacian, 8, 6);
  m.set_minuendsigma(0.8f);
  m.set_subtrahendsigma(2.5f);
  const auto engine = Engine(m);
  const auto session = Bound(*engine, flat.get());
  std::vector<float> f;
  ASSERT_EQ(session->ComputeFeatures({3, 2, 30, 24}, f, FVM_INTERLEAVED), 0);
  // 8 x 6 cells with one value each: the three channels of the image do not multiply the feature
  // count.
  ASSERT_EQ(f.size(), 48u);
  // Zero up to the rounding of the two smoothings, whose float taps add up to 1 only within a
  // unit in the last place.
  for (const float v : f) EXPECT_NEAR(v, 0.0f, 4 * 0.375f * 1.2e-7f);
  // 7 columns cannot fill a grid of 8, so the region is refused.
  EXPECT_EQ(session->ComputeFeatures({0, 0, 7, 24}, f, FVM_INTERLEAVED), -1);
  // Columns 20 to 49 leave an image of 40 columns.
  EXPECT_EQ(session->ComputeFeatures({20, 0, 30, 24}, f, FVM_INTERLEAVED), -1);
}

TEST(PseudoLaplacian, RespondsToAStepWithOppositeSigns) {
  // A vertical step: the band-pass is positive on the bright side and negative on the dark side.
  Image step(40, 10, 1, [](int x, int, int) { return x < 20 ? 0.0f : 1.0f; });
  // The grid is as large as the image, so each feature belongs to one pixel and f[y * 40 + x] is
  // the response at (x, y).
  Extractor m = Message(Extractor::PseudoLaplacian, 40, 10);
  m.set_minuendsigma(0.7f);
  m.set_subtrahendsigma(2.0f);
  const auto engine = Engine(m);
  std::vector<float> f;
  ASSERT_EQ(Bound(*engine, step.get())->ComputeFeatures({0, 0, 40, 10}, f, FVM_INTERLEAVED), 0);
  // Columns 19 and 20 are the last dark and the first bright one, so the sign has to change
  // between these two neighbours.
  EXPECT_LT(f[5 * 40 + 19], 0.0f);
  EXPECT_GT(f[5 * 40 + 20], 0.0f);
  // Column 1 is 19 columns from the step, out of reach of both smoothings, so the value is exactly
  // 0. It also shows that the image border adds no response of its own.
  EXPECT_EQ(f[5 * 40 + 1], 0.0f);
}

// The shadow-line features built from the public steps: resample, responses, interleave,
// subsample.
std::vector<float> LinesByHand(Image& image, const Rect& region, int gx, int gy, int nw, int nh, double along,
                               double across) {
  DizImg view{};
  EXPECT_EQ(GetDizImageRegion(&view, image.get(), region.x, region.y, region.width, region.height), 0);
  // The resampled image keeps the channels of the source, while each response image has one
  // channel whatever the source has. That is why the interleaved result has exactly two.
  Image normal(nw, nh, image.channels()), ex(nw, nh, 1), ey(nw, nh, 1), both(nw, nh, 2), f(gx, gy, 2);
  // Scaling reads the view and not the whole image, so the region alone is stretched to nw x nh.
  EXPECT_EQ(ScaleImage(normal.get(), &view, QO_PIXEL), 0);
  EXPECT_EQ(ComputeShadowEdgeFeatures(ex.get(), ey.get(), normal.get(), along, across), 0);
  // The order of the planes fixes the order within a feature pair: ex at even indices, ey at odd
  // ones.
  const DizImg* const planes[2] = {ex.get(), ey.get()};
  EXPECT_EQ(InterleaveDizImages(both.get(), planes, 2), 0);
  EXPECT_EQ(GetImageGridSubsampling(f.get(), both.get()), 0);
  return f.values();
}

TEST(ShadowLines, ResamplesToTheNormalisedSizeFirst) {
  Image image(40, 30, 2, [](int x, int y, int c) { return fe_test::Texture(x, y, c) + (x > 17 ? 0.5f : 0.0f); });
  const Rect region{4, 5, 30, 20};
  // 32 x 16 differs from the 30 x 20 region in both directions, so the columns have to be enlarged
  // and the rows reduced before any edge is computed.
  const auto engine = Engine(Lines(8, 4, 32, 16, 1.0f, 0.6f));
  std::vector<float> f;
  ASSERT_EQ(Bound(*engine, image.get())->ComputeFeatures(region, f, FVM_INTERLEAVED), 0);
  ASSERT_EQ(f.size(), 8u * 4u * 2u);
  // Exact equality needs the same sigmas on both paths. They are written as floats here too, since
  // Lines takes floats and the double 0.6 is another number than 0.6f.
  EXPECT_EQ(f, LinesByHand(image, region, 8, 4, 32, 16, 1.0f, 0.6f));
  // The same steps at the region's own size must give other features; otherwise the equality above
  // would say nothing about the resampling.
  EXPECT_NE(f, LinesByHand(image, region, 8, 4, 30, 20, 1.0f, 0.6f));
}

TEST(ShadowLines, FailuresAreMinusFour) {
  Image image(40, 30, 3, fe_test::Texture);
  // A normalised size of 4 x 4 has fewer columns than the 8 x 4 grid, so the final subsampling
  // cannot work, whatever the region.
  const auto small = Engine(Lines(8, 4, 4, 4, 1.0f, 1.0f));
  const auto session = Bound(*small, image.get());
  std::vector<float> f;
  // The region itself is fine here, as the engine with the larger normalised size shows below.
  // This class reports -4 where the other engines tested here report -1.
  EXPECT_EQ(session->ComputeFeatures({0, 0, 30, 20}, f, FVM_INTERLEAVED), -4);
  EXPECT_EQ(session->ComputeFeatures({0, 0, 2, 2}, f, FVM_INTERLEAVED), -4);
  const auto engine = Engine(Lines(8, 4, 32, 16, 1.0f, 1.0f));
  const auto fine = Bound(*engine, image.get());
  // Columns 20 to 49 of an image with 40 columns.
  EXPECT_EQ(fine->ComputeFeatures({20, 0, 30, 20}, f, FVM_INTERLEAVED), -4);
  EXPECT_EQ(fine->ComputeFeatures({0, 0, 30, 20}, f, FVM_INTERLEAVED), 0);
  EXPECT_EQ(fine->BindImage(nullptr), -1);
  // The same call succeeded two lines above. The failed binding has dropped the earlier image, so
  // the session does not fall back on it.
  EXPECT_EQ(fine->ComputeFeatures({0, 0, 30, 20}, f, FVM_INTERLEAVED), -4);
}

TEST(ShadowLines, OneChannelAndAConstantChannel) {
  // One channel: the responses of that channel.
  Image grey(36, 24, 1, fe_test::Texture);
  // 36 x 24 is halved to 18 x 12 and then sampled onto 9 x 6, which leaves two separate reductions
  // to check.
  const auto engine = Engine(Lines(9, 6, 18, 12, 0.8f, 0.5f));
  std::vector<float> f;
  ASSERT_EQ(Bound(*engine, grey.get())->ComputeFeatures({0, 0, 36, 24}, f, FVM_INTERLEAVED), 0);
  Image half(18, 12, 1), vertical(18, 12, 1), horizontal(18, 12, 1);
  ASSERT_EQ(ScaleImage(half.get(), grey.get(), QO_PIXEL), 0);
  // Direction 1 gives the response to vertical edges, the first value of each pair; direction 0
  // gives the second.
  ASSERT_EQ(GetImageShadowEdgeResponse(vertical.get(), half.get(), 1, 0.8f, 0.5f), 0);
  ASSERT_EQ(GetImageShadowEdgeResponse(horizontal.get(), half.get(), 0, 0.8f, 0.5f), 0);
  for (int i = 0; i < 6; ++i)
    for (int j = 0; j < 9; ++j) {
      // The index rule for 18 onto 9 takes column int((j + 0.5) * 2 + 0.5) - 1 = 2j, so j = 3
      // reads column 6. Rows follow the same rule.
      EXPECT_EQ(f[(i * 9 + j) * 2], vertical.at(2 * j, 2 * i));
      EXPECT_EQ(f[(i * 9 + j) * 2 + 1], horizontal.at(2 * j, 2 * i));
    }
  // Two all-zero results would also compare equal, so at least one response has to differ from
  // zero.
  bool any = false;
  for (const float v : f) any = any || v != 0.0f;
  EXPECT_TRUE(any);
  // Three channels, the middle one constant: no edge anywhere.
  Image colour(36, 24, 3, [](int x, int y, int c) { return c == 1 ? 0.5f : fe_test::Texture(x, y, c); });
  // A channel without edges holds the result at zero, however strong the edges of the other two
  // are. The vectorisation order does not matter, since every value is checked.
  ASSERT_EQ(Bound(*engine, colour.get())->ComputeFeatures({0, 0, 36, 24}, f, FVM_DEINTERLEAVED), 0);
  for (const float v : f) EXPECT_EQ(v, 0.0f);
}

TEST(ShadowEdgeResponse, DirectionsAndRefusals) {
  Image step(16, 10, 1, [](int x, int, int) { return x < 8 ? 0.0f : 1.0f; });
  Image vertical(16, 10, 1), horizontal(16, 10, 1);
  // Across sigma 0 leaves the step sharp, which confines the response to the two columns beside
  // it. The full step height comes back: column 7 sees 1 - 0 between its neighbours 8 and 6,
  // column 8 sees 1 - 0 between 9 and 7, and columns 6 and 9 see equal neighbours.
  ASSERT_EQ(GetImageShadowEdgeResponse(vertical.get(), step.get(), 1, 1.0, 0.0), 0);
  ASSERT_EQ(GetImageShadowEdgeResponse(horizontal.get(), step.get(), 0, 1.0, 1.0), 0);
  for (int y = 0; y < 10; ++y)
    for (int x = 0; x < 16; ++x) {
      // The smoothing along the edge keeps the step up to the rounding of its float taps.
      EXPECT_NEAR(vertical.at(x, y), x == 7 || x == 8 ? 1.0f : 0.0f, 1e-6f) << x;
      // The image does not change from row to row, so the differences between rows cancel exactly
      // and no tolerance is needed.
      EXPECT_EQ(horizontal.at(x, y), 0.0f);
    }
  // An empty destination is made here.
  DizImg made{};
  // The zeroed header has no size or buffer yet. The function gives it the source's size and one
  // channel, and the caller then has to free it.
  ASSERT_EQ(GetImageShadowEdgeResponse(&made, step.get(), 1, 1.0, 0.0), 0);
  EXPECT_EQ(made.width, 16);
  EXPECT_EQ(made.channels, 1);
  // Row 3, column 8. The stride is added before the cast to float, so rows are found by the
  // header's own spacing and not by an assumed width.
  EXPECT_NEAR(reinterpret_cast<const float*>(made.data + 3 * made.stride)[8], 1.0f, 1e-6f);
  FreeDizImage(&made);
  std::vector<uint8_t> bytes(160);
  DizImg u8{};
  WrapSolidBufferWithDizImage(&u8, bytes.data(), 16, 10, 1, TYP_UINT8);
  // An unsupported element type has its own code, -3, apart from the -1 of a null image or an
  // unknown direction.
  EXPECT_EQ(GetImageShadowEdgeResponse(vertical.get(), &u8, 1, 1.0, 1.0), -3);
  EXPECT_EQ(GetImageShadowEdgeResponse(nullptr, step.get(), 1, 1.0, 1.0), -1);
  EXPECT_EQ(GetImageShadowEdgeResponse(vertical.get(), nullptr, 1, 1.0, 1.0), -1);
  EXPECT_EQ(GetImageShadowEdgeResponse(vertical.get(), step.get(), 2, 1.0, 1.0), -1);
  Image wrong(15, 10, 1);
  // One column less than the source: a destination that already has a size is not resized but
  // refused with -4.
  EXPECT_EQ(GetImageShadowEdgeResponse(wrong.get(), step.get(), 1, 1.0, 1.0), -4);
  Image two(16, 10, 2), ex(16, 10, 1), ey(16, 10, 1);
  std::vector<uint8_t> pairs(320);
  DizImg u8two{};
  WrapSolidBufferWithDizImage(&u8two, pairs.data(), 16, 10, 2, TYP_UINT8);
  // The pair function answers -1 to the same element type for which the single response returns
  // -3.
  EXPECT_EQ(ComputeShadowEdgeFeatures(ex.get(), ey.get(), &u8two, 1.0, 1.0), -1);
  // The source is valid this time; the second output is wrong because it has two channels instead
  // of one.
  EXPECT_EQ(ComputeShadowEdgeFeatures(ex.get(), two.get(), two.get(), 1.0, 1.0), -1);
}

// A median of 0 leaves the sampled values as they are, while 1 subtracts the median of a border
// one cell wide.
Extractor Colour(Extractor::MappingMode mode, int median) {
  Extractor m = Message(Extractor::ColorValue, 8, 4);
  m.set_mappingmode(mode);
  m.set_subtractmedian(median);
  return m;
}

TEST(ColourValue, EachChannelLosesItsOwnBorderMedian) {
  // The offset c puts the channels into the separate ranges [0, 1), [1, 2) and [2, 3), so a median
  // taken from another channel or from all of them together would show.
  Image image(50, 30, 3, [](int x, int y, int c) { return fe_test::Texture(x, y, c) + static_cast<float>(c); });
  const Rect region{5, 3, 40, 20};
  for (const auto mode : {Extractor::subsample, Extractor::scale}) {
    std::vector<float> plain, f;
    // The engine is a temporary that lives to the end of the statement. The session is created
    // after it and destroyed before it, so it does not outlive its engine.
    ASSERT_EQ(Bound(*Engine(Colour(mode, 0)), image.get())->ComputeFeatures(region, plain, FVM_INTERLEAVED), 0);
    ASSERT_EQ(Bound(*Engine(Colour(mode, 1)), image.get())->ComputeFeatures(region, f, FVM_INTERLEAVED), 0);
    ASSERT_EQ(f.size(), 96u);
    for (int c = 0; c < 3; ++c) {
      std::vector<float> border;
      // The border is that of the 8 x 4 feature grid, not of the image region: the median is taken
      // after the sampling.
      for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 8; ++x)
          if (y == 0 || y == 3 || x == 0 || x == 7) border.push_back(plain[(y * 8 + x) * 3 + c]);
      ASSERT_EQ(border.size(), 20u);
      std::sort(border.begin(), border.end());
      // 20 is even, and the upper of the two middle values counts: index 10, not the mean of 9 and
      // 10.
      const float median = border[10];
      EXPECT_GE(median, static_cast<float>(c));
      for (int i = 0; i < 32; ++i) EXPECT_EQ(f[i * 3 + c], plain[i * 3 + c] - median) << c << " " << i;
    }
  }
}

TEST(ColourValue, SubsampleScaleAndTheHomotheticMode) {
  Image image(50, 30, 3, fe_test::Texture);
  std::vector<float> f{2.0f};
  // Engines outlive their sessions.
  const auto sub_engine = Engine(Colour(Extractor::subsample, 0));
  const auto scale_engine = Engine(Colour(Extractor::scale, 0));
  const auto homothetic_engine = Engine(Colour(Extractor::homothetic, 1));
  const auto sub = Bound(*sub_engine, image.get());
  // Subsampling does not enlarge, so 7 columns for a grid of 8 are refused.
  EXPECT_EQ(sub->ComputeFeatures({0, 0, 7, 20}, f, FVM_INTERLEAVED), -1);
  ASSERT_EQ(sub->ComputeFeatures({1, 2, 16, 8}, f, FVM_INTERLEAVED), 0);
  // 16 x 8 onto 8 x 4 takes every second cell from the first one on: column 3 of the grid reads
  // int(3.5 * 2 + 0.5) - 1 = 6 of the region, which is column 7 of the image.
  for (int i = 0; i < 4; ++i)
    for (int j = 0; j < 8; ++j)
      for (int c = 0; c < 3; ++c) EXPECT_EQ(f[(i * 8 + j) * 3 + c], image.at(1 + 2 * j, 2 + 2 * i, c));
  // Scale enlarges a small region instead.
  const auto scale = Bound(*scale_engine, image.get());
  EXPECT_EQ(scale->ComputeFeatures({0, 0, 4, 2}, f, FVM_INTERLEAVED), 0);
  EXPECT_EQ(f[0], image.at(0, 0));
  // The homothetic mode has a canvas without columns: every computation fails, nothing written.
  const auto homothetic = Bound(*homothetic_engine, image.get());
  std::vector<float> kept{2.0f};
  // A region larger than the grid, one of exactly its size and a single pixel: the refusal does
  // not depend on the region.
  for (const Rect r : {Rect{0, 0, 40, 20}, Rect{0, 0, 8, 4}, Rect{10, 10, 1, 1}})
    EXPECT_EQ(homothetic->ComputeFeatures(r, kept, FVM_INTERLEAVED), -1);
  EXPECT_EQ(kept, std::vector<float>{2.0f});
}

TEST(ColourValue, BindingNeedsThreeChannels) {
  Image grey(20, 20, 1, 0.5f), colour(20, 20, 3, 0.5f);
  const auto engine = Engine(Colour(Extractor::subsample, 0));
  // Bound expects the binding to succeed, so the session is spawned by hand here.
  const auto session = engine->SpawnFeatureComputingSession();
  EXPECT_EQ(session->BindImage(grey.get()), -1);
  EXPECT_EQ(session->BindImage(colour.get()), 0);
}

// 50 computations after one warm-up add no minor page faults: the feature image and every
// temporary come from reusable scratch memory, and the vector keeps its capacity.
TEST(FeatureEngines, ComputationsReuseTheirMemory) {
  if (!tro_test::kFaultCountsMeaningful) GTEST_SKIP() << "fault counts are not meaningful under ASan";
  Image image(320, 200, 3, fe_test::Texture);
  struct Case {
    Extractor message;
    Rect region;
  };
  Extractor homothetic = Message(Extractor::GreyValue, 64, 8);
  homothetic.set_mappingmode(Extractor::homothetic);
  homothetic.set_subtractmedian(1);
  // The 40 x 6 region is smaller than its 64 x 8 grid, yet its computation must succeed like the
  // others.
  const Case cases[] = {
      {homothetic, {10, 10, 256, 120}},
      {Message(Extractor::GreyValue, 64, 8), {10, 10, 40, 6}},
      {Message(Extractor::StructureTensor, 64, 8), {10, 10, 256, 120}},
      {Lines(16, 8, 128, 64, 1.0f, 1.0f), {0, 0, 256, 128}},
      {Colour(Extractor::subsample, 2), {0, 0, 256, 128}},
  };
  for (const Case& c : cases) {
    const auto engine = Engine(c.message);
    const auto session = Bound(*engine, image.get());
    // The vector lives outside the measured call. The warm-up grows it, and the later calls find
    // its capacity already there.
    std::vector<float> f;
    const long faults = tro_test::FaultsAfterWarmUp(
        [&] { ASSERT_EQ(session->ComputeFeatures(c.region, f, FVM_DEINTERLEAVED), 0); });
    // The limit is less than one fault per repeated call, so even a single page touched afresh in
    // every call would reach it.
    EXPECT_LT(faults, tro_test::kRepeatedCalls) << Extractor::Type_Name(c.message.type());
  }
}

// Binding every frame of a loop reuses the working images' memory.
TEST(FeatureEngines, RebindingTheSameSizeReusesTheWorkingImages) {
  if (!tro_test::kFaultCountsMeaningful) GTEST_SKIP() << "fault counts are not meaningful under ASan";
  Image image(320, 200, 3, fe_test::Texture);
  for (const auto type : {Extractor::GreyValue, Extractor::StructureTensor, Extractor::ShadowStructureTensor,
                          Extractor::PseudoLaplacian, Extractor::ShadowHorVerLines, Extractor::ColorValue}) {
    const auto engine = Engine(Message(type, 8, 8));
    // One session serves all bindings, since the reuse under test is that of the images it holds
    // between them.
    const auto session = engine->SpawnFeatureComputingSession();
    const long faults = tro_test::FaultsAfterWarmUp([&] { ASSERT_EQ(session->BindImage(image.get()), 0); });
    EXPECT_LT(faults, tro_test::kRepeatedCalls) << Extractor::Type_Name(type);
  }
}

// A session bound to one image and then to another of another size computes what a fresh session
// bound to the second computes; a failed binding in between leaves it unbound.
TEST(FeatureEngines, RebindingAnotherSize) {
  Image first(40, 30, 3, fe_test::Texture);
  // Swapped coordinates and shifted channels give this image other pixels than the first, so
  // leftovers of the earlier binding would change the features.
  Image second(64, 48, 3, [](int x, int y, int c) { return fe_test::Texture(y, x, c + 3); });
  const Rect region{3, 4, 32, 24};
  for (const auto type : {Extractor::GreyValue, Extractor::StructureTensor, Extractor::ShadowStructureTensor,
                          Extractor::PseudoLaplacian, Extractor::ShadowHorVerLines, Extractor::ColorValue}) {
    const auto engine = Engine(Message(type, 8, 8));
    const auto session = Bound(*engine, first.get());
    std::vector<float> f, expected;
    ASSERT_EQ(session->ComputeFeatures(region, f, FVM_INTERLEAVED), 0);
    EXPECT_EQ(session->BindImage(nullptr), -1);
    // The region fitted a moment ago, so the failure comes from the missing image alone. The code
    // depends on the class.
    EXPECT_EQ(session->ComputeFeatures(region, f, FVM_INTERLEAVED), type == Extractor::ShadowHorVerLines ? -4 : -1);
    ASSERT_EQ(session->BindImage(second.get()), 0);
    // Columns 40 to 59 and rows 20 to 39 fit into 64 x 48 but lie wholly to the right of the
    // 40-column first image. Bounds kept from the first binding would refuse them.
    ASSERT_EQ(session->ComputeFeatures({40, 20, 20, 20}, f, FVM_INTERLEAVED), 0);
    ASSERT_EQ(Bound(*engine, second.get())->ComputeFeatures({40, 20, 20, 20}, expected, FVM_INTERLEAVED), 0);
    EXPECT_EQ(f, expected) << Extractor::Type_Name(type);
    ASSERT_EQ(session->BindImage(first.get()), 0);
    // Back on the smaller image the same region has to be refused again, so the bounds shrink with
    // the binding as well as grow.
    EXPECT_EQ(session->ComputeFeatures({40, 20, 20, 20}, f, FVM_INTERLEAVED),
              type == Extractor::ShadowHorVerLines ? -4 : -1);
  }
}

}  // namespace
