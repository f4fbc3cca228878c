// Random vehicle records written to JSON text and read back: every field the form carries comes
// back equal (NaN as NaN, -0 as -0, texts byte for byte), every other field at its default.
#include <gtest/gtest.h>

#include "json-test-support.h"
#include "rovadezazada/json-forms.h"
#include "vehicle-test-support.h"

namespace {

TEST(VehicleJsonRoundTrip, TenThousandRandomRecords) {
  rovadezazada_test::RandomVehicles random(66);
  const tro::Vehicle defaults;
  for (int round = 0; round < 10000; ++round) {
    const tro::Vehicle written = random.next();
    const std::string text = rovadezazada_test::Compact(asJsonValue(written));
    const tro::Vehicle read = ConvertibleFromJsonTraits<tro::Vehicle>::fromJson(rovadezazada_test::Parse(text));
    for (const auto& field : rovadezazada_test::VehicleFields()) {
      const std::string expected = field.text(field.inJson ? written : defaults);
      ASSERT_EQ(field.text(read), expected) << "round " << round << ", field " << field.name << " in " << text;
    }
  }
}

}  // namespace
