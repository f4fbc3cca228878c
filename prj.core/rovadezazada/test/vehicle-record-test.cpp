// The vehicle records: the defaults of all 51 fields of Vehicle in declaration order, copies
// that are deep with their labels in order, and the defaults of DizVehicle.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <type_traits>

#include "vehicle-test-support.h"

namespace {

using rovadezazada_test::VehicleFields;

// Walks the field table against a default record, checking for each field its position, its
// default as text and its place in memory. Comparing texts lets the NaN defaults match, since NaN
// never equals itself as a number.
TEST(VehicleRecord, DefaultsOfEveryFieldInDeclarationOrder) {
  const tro::Vehicle vehicle;
  ASSERT_EQ(VehicleFields().size(), 51u);
  const void* previous = nullptr;
  for (std::size_t i = 0; i < VehicleFields().size(); ++i) {
    const auto& field = VehicleFields()[i];
    SCOPED_TRACE(field.name);
    EXPECT_EQ(field.number, static_cast<int>(i) + 1);
    EXPECT_EQ(field.text(vehicle), field.defaultText);
    const void* address = field.address(vehicle);
    // Addresses must rise from field to field, so swapping two members in the record fails here
    // even if the table still lists the old order. std::less gives a total order on pointers,
    // which the plain operator does not promise.
    EXPECT_TRUE(previous == nullptr || std::less<const void*>()(previous, address)) << "declared after the field before";
    previous = address;
  }
  // Unset reals are quiet NaNs, which stay NaN through any arithmetic without trapping.
  for (const double value : {vehicle.passLength, vehicle.heightM, vehicle.faHeightM, vehicle.penultimateHeightM,
                             vehicle.speedKMH, vehicle.speedPxPerFrame, vehicle.avgFrameRate})
    EXPECT_TRUE(std::isnan(value) && !std::signbit(value));
}

TEST(VehicleRecord, CopiesAreDeepWithLabelsInOrder) {
  static_assert(std::is_copy_constructible_v<tro::Vehicle> && std::is_copy_assignable_v<tro::Vehicle>);
  rovadezazada_test::RandomVehicles random(7);
  tro::Vehicle source = random.next();
  // Given out of alphabetical order on purpose: the set sorts them, so the copy must list "bike"
  // first.
  source.labels = {"wi_alt_branch", "bike", "inverse_direction"};
  source.comment = std::string(200, 'c');  // past the short-string buffer
  const tro::Vehicle copy(source);
  EXPECT_EQ(rovadezazada_test::FieldTexts(copy), rovadezazada_test::FieldTexts(source));
  EXPECT_EQ(std::vector<std::string>(copy.labels.begin(), copy.labels.end()),
            (std::vector<std::string>{"bike", "inverse_direction", "wi_alt_branch"}));

  // The copy's texts are taken before the source is changed. Anything still shared between the two
  // records would show up as a difference after the edits below.
  const auto before = rovadezazada_test::FieldTexts(copy);
  source.labels.insert("incomplete_pass");
  source.labels.erase("bike");
  source.comment.assign(3, 'x');
  source.uuid += "-changed";
  source.topBound.reset();
  EXPECT_EQ(rovadezazada_test::FieldTexts(copy), before);
  EXPECT_NE(copy.comment.data(), source.comment.data());
}

TEST(VehicleRecord, ExitSummaryDefaults) {
  const tro::DizVehicle summary;
  EXPECT_EQ(summary.uuid, "");
  EXPECT_EQ(summary.enterDir, tro::kDirectionUnknown);
  EXPECT_EQ(summary.exitDir, tro::kDirectionUnknown);
  EXPECT_FALSE(summary.hasInductionLoop.has_value());
  EXPECT_FALSE(summary.hasShield.has_value());
}

}  // namespace
