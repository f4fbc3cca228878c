// The feature engine factory: every type with its required fields, each required field missing,
// the types without an engine, optional defaults, the bounds on outside input, the features
// prototype and the binding region.
#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <functional>
#include <limits>
#include <string>

#include "nyrrectxt/src/feature_engines.h"
#include "test_feature_support.h"

namespace {

using fe_test::Extractor;
using fe_test::Message;
using fe_test::Rect;

// One row of the table that two tests loop over, the factory test and the unbound-session test.
// The functors in required are applied one at a time, each to a fresh complete message, so a null
// engine can be put down to that single field.
struct FeatureTypeCase {
  Extractor::Type type;
  int channels;
  // Clearing each of these fields alone leaves the message without an engine.
  std::vector<std::function<void(Extractor&)>> required;
};

// The rows are put together from shared lists of clearers, so a field required by several types is
// written once. A new engine type needs a row here to be covered by both tests that walk the
// table.
std::vector<FeatureTypeCase> TypeCases() {
  auto grid = std::vector<std::function<void(Extractor&)>>{[](Extractor& m) { m.clear_gridsizex(); },
                                                           [](Extractor& m) { m.clear_gridsizey(); }};
  // Copies the two grid clearers before appending, so grid stays as it was for the next row.
  // StructureTensor, for example, ends up with 2 + 4 = 6 required fields and GreyValue with 2 + 2
  // = 4.
  auto with = [&](std::vector<std::function<void(Extractor&)>> more) {
    auto all = grid;
    all.insert(all.end(), more.begin(), more.end());
    return all;
  };
  auto presmoothing = std::vector<std::function<void(Extractor&)>>{
      [](Extractor& m) { m.clear_presmoothingsigmax(); }, [](Extractor& m) { m.clear_presmoothingsigmay(); }};
  // A copy again: the pushes below must not reach presmoothing, which the grey and colour rows
  // still use with two entries.
  auto tensor = presmoothing;
  tensor.push_back([](Extractor& m) { m.clear_structuretensorsigmax(); });
  tensor.push_back([](Extractor& m) { m.clear_structuretensorsigmay(); });
  auto plus = presmoothing;
  plus.push_back([](Extractor& m) { m.clear_additionalin(); });
  plus.push_back([](Extractor& m) { m.clear_layertoadd(); });
  return {
      {Extractor::StructureTensor, 3, with(tensor)},
      {Extractor::GreyValue, 1, with(presmoothing)},
      {Extractor::GreyValueBordered, 1, with(presmoothing)},
      {Extractor::PseudoLaplacian, 1,
       with({[](Extractor& m) { m.clear_minuendsigma(); }, [](Extractor& m) { m.clear_subtrahendsigma(); }})},
      {Extractor::ShadowStructureTensor, 3, with(tensor)},
      {Extractor::ShadowHorVerLines, 2,
       with({[](Extractor& m) { m.clear_alongedgesmoothingsigma(); },
             [](Extractor& m) { m.clear_acrossedgesmoothingsigma(); },
             [](Extractor& m) { m.clear_normalizedwidth(); }, [](Extractor& m) { m.clear_normalizedheight(); }})},
      {Extractor::ColorValue, 3, with(presmoothing)},
      {Extractor::GreyValuePlusN, 1, with(plus)},
  };
}

TEST(FeatureFactory, EveryTypeWithItsFieldsAndWithoutEachOne) {
  for (const FeatureTypeCase& c : TypeCases()) {
    SCOPED_TRACE(Extractor::Type_Name(c.type));
    // Width and height differ, so an engine that swapped them would fail the prototype checks
    // below.
    const auto engine = CreateFeatureComputingEngine(Message(c.type, 12, 5));
    // ASSERT and not EXPECT, because the engine is dereferenced on the next line.
    ASSERT_NE(engine, nullptr);
    const DizImg prototype = engine->GetFeaturesPrototype();
    EXPECT_EQ(prototype.width, 12);
    EXPECT_EQ(prototype.height, 5);
    EXPECT_EQ(prototype.channels, c.channels);
    EXPECT_EQ(prototype.element_type, TYP_REAL32);
    EXPECT_EQ(prototype.memory_kind, 0);
    // The prototype describes the shape of the features only and carries no pixel buffer.
    EXPECT_EQ(prototype.data, nullptr);
    // The cast is unchecked. It relies on the factory returning only engines derived from
    // FeatureEngineBase, which is what gives the tests access to params().
    EXPECT_EQ(static_cast<const FeatureEngineBase&>(*engine).params().type, c.type);
    for (size_t i = 0; i < c.required.size(); ++i) {
      // Rebuilt on each pass so that the field cleared before is present again.
      Extractor m = Message(c.type, 12, 5);
      c.required[i](m);
      EXPECT_EQ(CreateFeatureComputingEngine(m), nullptr) << "required field " << i;
    }
    // The type is required by all engines, so it is tested here and not listed in the table.
    Extractor untyped = Message(c.type, 12, 5);
    untyped.clear_type();
    EXPECT_EQ(CreateFeatureComputingEngine(untyped), nullptr);
  }
}

TEST(FeatureFactory, TypesWithoutAnEngine) {
  for (const auto type :
       {Extractor::GreyValuePlusH, Extractor::ColorValuePlusN, Extractor::ColorValuePlusH, Extractor::NNLayers}) {
    // The base is a complete grey message and the two fields of the plus engine are added, so
    // neither a missing grid nor a missing plus field can explain the refusal; only the type is
    // left.
    Extractor m = Message(Extractor::GreyValue, 8, 8);
    m.set_type(type);
    m.set_additionalin(2);
    m.set_layertoadd(1);
    EXPECT_EQ(CreateFeatureComputingEngine(m), nullptr) << Extractor::Type_Name(type);
  }
}

// Presence decides here, not the value: a cleared field and a field set to 0 both read as 0, but
// only the second gives an engine.
TEST(FeatureFactory, PseudoLaplacianNeedsTheSubtrahendEvenAsZero) {
  Extractor m = Message(Extractor::PseudoLaplacian, 8, 8);
  m.set_minuendsigma(1.0f);
  m.clear_subtrahendsigma();
  EXPECT_EQ(CreateFeatureComputingEngine(m), nullptr);
  m.set_subtrahendsigma(0.0f);
  EXPECT_NE(CreateFeatureComputingEngine(m), nullptr);
}

TEST(FeatureFactory, OptionalFieldsDefault) {
  const auto engine = CreateFeatureComputingEngine(Message(Extractor::GreyValue, 64, 8));
  ASSERT_NE(engine, nullptr);
  // The reference points into the engine, so the engine has to stay alive while p is read.
  const FeatureEngineParams& p = static_cast<const FeatureEngineBase&>(*engine).params();
  EXPECT_EQ(p.subtract_median, 0);
  EXPECT_EQ(p.mapping_mode, Extractor::subsample);

  Extractor m = Message(Extractor::GreyValuePlusN, 64, 8);
  m.set_subtractmedian(3);
  m.set_mappingmode(Extractor::homothetic);
  m.set_layertoadd(4);
  const auto plus = CreateFeatureComputingEngine(m);
  ASSERT_NE(plus, nullptr);
  const FeatureEngineParams& q = static_cast<const FeatureEngineBase&>(*plus).params();
  EXPECT_EQ(q.subtract_median, 3);
  EXPECT_EQ(q.mapping_mode, Extractor::homothetic);
  // The 2 is not set in this test; it comes from Message, while layer_to_add shows the value set
  // above.
  EXPECT_EQ(q.additional_in, 2);
  EXPECT_EQ(q.layer_to_add, 4);
}

TEST(FeatureFactory, RefusesMappingModeOutsideZeroToTwo) {
#ifdef NDEBUG
  // The values next to the valid range on both sides, 3 and -1, and one far outside it.
  for (const int mode : {3, -1, 100}) {
    Extractor m = Message(Extractor::GreyValue, 8, 8);
    // The generated setter checks the value only in debug builds; a model written by another
    // program version can carry any number.
    m.set_mappingmode(static_cast<Extractor::MappingMode>(mode));
    EXPECT_EQ(CreateFeatureComputingEngine(m), nullptr) << mode;
  }
#else
  GTEST_SKIP() << "the generated setter asserts on unknown enumerators in debug builds";
#endif
}

// Bounds on outside input; the values just inside the bounds still give an engine.
TEST(FeatureFactory, Hardening) {
  // Each case changes one valid 8 x 8 message. The field engine says whether the factory should
  // still return one, so accepted and refused values share a table.
  struct Case {
    std::string name;
    Extractor::Type type;
    std::function<void(Extractor&)> change;
    bool engine;
  };
  // The lambdas that use these capture them by reference, which holds because they run in the loop
  // below, within the same scope.
  const float inf = std::numeric_limits<float>::infinity(), nan = std::numeric_limits<float>::quiet_NaN();
  const std::vector<Case> cases = {
      {"grid x 0", Extractor::GreyValue, [](Extractor& m) { m.set_gridsizex(0); }, false},
      {"grid y -3", Extractor::GreyValue, [](Extractor& m) { m.set_gridsizey(-3); }, false},
      {"grid x 4097", Extractor::GreyValue, [](Extractor& m) { m.set_gridsizex(4097); }, false},
      {"grid 4096 x 4096 x 1", Extractor::GreyValue,
       [](Extractor& m) {
         // 4096 * 4096 * 1 = 16,777,216 values, which is accepted. Both sides are also at their
         // own limit of 4096.
         m.set_gridsizex(4096);
         m.set_gridsizey(4096);
       },
       true},
      {"grid 4096 x 4096 x 3", Extractor::StructureTensor,
       [](Extractor& m) {
         // The same grid with three channels makes 50,331,648 values. Each side is allowed by
         // itself, so it is the product that is refused.
         m.set_gridsizex(4096);
         m.set_gridsizey(4096);
       },
       false},
      {"grid 4096 x 1365 x 3", Extractor::ColorValue,
       [](Extractor& m) {
         // 4096 * 1365 * 3 = 16,773,120, just under the 16,777,216 accepted for one channel.
         m.set_gridsizex(4096);
         m.set_gridsizey(1365);
       },
       true},
      {"normalised width 0", Extractor::ShadowHorVerLines, [](Extractor& m) { m.set_normalizedwidth(0); }, false},
      {"normalised height 4097", Extractor::ShadowHorVerLines, [](Extractor& m) { m.set_normalizedheight(4097); },
       false},
      {"normalised 4096", Extractor::ShadowHorVerLines, [](Extractor& m) { m.set_normalizedheight(4096); }, true},
      {"sigma inf", Extractor::GreyValue, [&](Extractor& m) { m.set_presmoothingsigmax(inf); }, false},
      {"sigma nan", Extractor::StructureTensor, [&](Extractor& m) { m.set_structuretensorsigmay(nan); }, false},
      {"sigma 1e9", Extractor::PseudoLaplacian, [](Extractor& m) { m.set_minuendsigma(1e9f); }, false},
      {"sigma 7e8, a reach beyond the smoothing limit", Extractor::ShadowHorVerLines,
       [](Extractor& m) { m.set_acrossedgesmoothingsigma(7e8f); }, false},
      {"sigma -1e9", Extractor::GreyValue, [](Extractor& m) { m.set_presmoothingsigmay(-1e9f); }, false},
      {"subtract median -1", Extractor::GreyValue, [](Extractor& m) { m.set_subtractmedian(-1); }, false},
      {"subtract median -1 colour", Extractor::ColorValue, [](Extractor& m) { m.set_subtractmedian(-1); }, false},
      {"additional in -2", Extractor::GreyValuePlusN, [](Extractor& m) { m.set_additionalin(-2); }, false},
      {"additional in 0", Extractor::GreyValuePlusN, [](Extractor& m) { m.set_additionalin(0); }, true},
  };
  for (const Case& c : cases) {
    Extractor m = Message(c.type, 8, 8);
    c.change(m);
    EXPECT_EQ(CreateFeatureComputingEngine(m) != nullptr, c.engine) << c.name;
  }
}

// The expected rectangles follow a reach of three sigmas rounded to the nearest integer, halves
// upwards. The origin moves back by the reach and the size grows by twice the reach.
TEST(FeatureFactory, BindingRegionGrowsByTheReachOfEachClass) {
  struct Case {
    Extractor::Type type;
    std::function<void(Extractor&)> sigmas;
    Rect expected;
  };
  const Rect region{10, 20, 64, 16};
  const std::vector<Case> cases = {
      {Extractor::GreyValue,
       [](Extractor& m) {
         // Sigma 1.0 reaches 3 and 0.4 reaches 1 (1.2 rounded), so x goes from 10 to 7, the width
         // from 64 to 70, y from 20 to 19 and the height from 16 to 18.
         m.set_presmoothingsigmax(1.0f);
         m.set_presmoothingsigmay(0.4f);
       },
       {7, 19, 70, 18}},
      {Extractor::ColorValue, [](Extractor& m) { m.set_presmoothingsigmay(2.0f); }, {10, 14, 64, 28}},
      {Extractor::StructureTensor,
       [](Extractor& m) {
         m.set_presmoothingsigmax(5.0f);  // the presmoothing does not count for the tensors
         // 0.5 reaches 2 (from 1.5) and 1.5 reaches 5 (from 4.5): x 10 - 2 = 8, width 64 + 4, y 20
         // - 5 = 15, height 16 + 10.
         m.set_structuretensorsigmax(0.5f);
         m.set_structuretensorsigmay(1.5f);
       },
       {8, 15, 68, 26}},
      {Extractor::PseudoLaplacian,
       [](Extractor& m) {
         // The wider of the two filters decides on both axes: 0.8 reaches 2, 1.6 reaches 5, and
         // the region grows by 5 on every side.
         m.set_minuendsigma(0.8f);
         m.set_subtrahendsigma(1.6f);
       },
       {5, 15, 74, 26}},
      {Extractor::ShadowHorVerLines,
       [](Extractor& m) {
         // The larger sigma counts for both axes, since edges are smoothed along and across in
         // either direction: 2.0 reaches 6, while 0.1 reaches 0 and adds nothing.
         m.set_alongedgesmoothingsigma(2.0f);
         m.set_acrossedgesmoothingsigma(0.1f);
       },
       {4, 14, 76, 28}},
  };
  for (const Case& c : cases) {
    Extractor m = Message(c.type, 8, 8);
    c.sigmas(m);
    const auto engine = CreateFeatureComputingEngine(m);
    ASSERT_NE(engine, nullptr);
    EXPECT_EQ(engine->GetMinimunBindingRegion(region), c.expected) << Extractor::Type_Name(c.type);
  }
}

TEST(FeatureFactory, BindingRegionSaturatesAtTheEndsOfTheIntRange) {
  Extractor m = Message(Extractor::GreyValue, 8, 8);
  m.set_presmoothingsigmax(100.0f);
  const auto engine = CreateFeatureComputingEngine(m);
  ASSERT_NE(engine, nullptr);
  // Sigma 100 reaches 300, so the x origin would fall below INT_MIN and the width would pass
  // INT_MAX. Origin and width are clamped separately, and y and height stay as they are.
  const Rect grown = engine->GetMinimunBindingRegion({INT_MIN + 5, 0, INT_MAX - 10, 4});
  EXPECT_EQ(grown, (Rect{INT_MIN, 0, INT_MAX, 4}));
}

TEST(FeatureFactory, SessionsStartUnboundAndOutliveNothing) {
  for (const FeatureTypeCase& c : TypeCases()) {
    const auto engine = CreateFeatureComputingEngine(Message(c.type, 4, 4));
    ASSERT_NE(engine, nullptr);
    const auto session = engine->SpawnFeatureComputingSession();
    ASSERT_NE(session, nullptr);
    std::vector<float> features;
    // The status for a session without an image depends on the engine: ShadowHorVerLines reports
    // -4, the other types -1. The output vector must stay empty in both cases.
    const int unbound = c.type == Extractor::ShadowHorVerLines ? -4 : -1;
    EXPECT_EQ(session->ComputeFeatures({0, 0, 8, 8}, features, FVM_INTERLEAVED), unbound)
        << Extractor::Type_Name(c.type);
    EXPECT_TRUE(features.empty());
  }
}

}  // namespace
