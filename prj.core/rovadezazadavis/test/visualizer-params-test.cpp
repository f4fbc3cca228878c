/*
 * Checks that VisualizerParams turns its item switches and scale into XML text and reads them
 * back. One fixed text pins the written format, a table pins what reading leaves behind on good
 * and bad input, and seeded random properties go through both directions. shieldWindowScale stays
 * outside the text, so writing omits it, and both reset and reading must leave it as it was.
 */
#include "rovadezazadavis/visualizer-params.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <random>

namespace {

using tro::VisualizerParams;

VisualizerParams makeParams(std::map<std::string, bool> items, double scale, double shieldScale = 0.0) {
  VisualizerParams p;
  p.visItems = std::move(items);
  p.scale = scale;
  p.shieldWindowScale = shieldScale;
  return p;
}

TEST(VisualizerParamsText, WritesTheGoldenText) {
  std::string text;
  // The items are passed out of order, but std::map iterates by key, so cur-fps is expected before
  // y-top. The shield scale of 3.0 must leave no trace in the text.
  VisualizerParams::serialize(text, makeParams({{"y-top", false}, {"cur-fps", true}}, 0.75, 3.0));
  EXPECT_EQ(text,
            "<visProps>\n"
            "\t<visItems>\n"
            "\t\t<i n=\"cur-fps\" v=\"true\" />\n"
            "\t\t<i n=\"y-top\" v=\"false\" />\n"
            "\t</visItems>\n"
            "\t<scale>0.75</scale>\n"
            "</visProps>\n");
}

TEST(VisualizerParamsText, ResetKeepsTheShieldWindowScale) {
  VisualizerParams p = makeParams({{"a", true}}, 0.5, 2.0);
  p.reset();
  EXPECT_TRUE(p.visItems.empty());
  EXPECT_EQ(p.scale, 0.0);
  EXPECT_EQ(p.shieldWindowScale, 2.0);
}

// items and scale are the state expected after the call even when ok is false, since a failed read
// may already have changed the properties.
struct ReadCase {
  const char* name;
  std::string text;
  bool ok;
  std::map<std::string, bool> items;
  double scale;  // NAN: expect NaN
};

// Passing an empty scale leaves the whole element out, which is how the NoScale case is built.
std::string doc(const std::string& items, const std::string& scale = "<scale>1</scale>") {
  return "<visProps><visItems>" + items + "</visItems>" + scale + "</visProps>";
}

class VisualizerParamsRead : public testing::TestWithParam<ReadCase> {};

// Every reading starts from properties that a failure before the reset must leave untouched.
TEST_P(VisualizerParamsRead, GivesTheStatesOfTheTable) {
  const ReadCase& c = GetParam();
  // These values differ from the defaults of a reset, so an untouched object can be told from a
  // cleared one; kUntouched and the 9.0 in the table must match them.
  VisualizerParams p = makeParams({{"old", false}}, 9.0, 4.0);
  EXPECT_EQ(VisualizerParams::deserialize(p, c.text), c.ok);
  EXPECT_EQ(p.visItems, c.items);
  // NaN compares unequal even to itself, so EXPECT_EQ could not pass for it.
  if (std::isnan(c.scale))
    EXPECT_TRUE(std::isnan(p.scale));
  else
    EXPECT_EQ(p.scale, c.scale);
  EXPECT_EQ(p.shieldWindowScale, 4.0);
}

const std::map<std::string, bool> kUntouched{{"old", false}};

// Failures come in two kinds. A wrong root or unparsable text fails before the reset and keeps the
// old items and 9.0. Later failures keep the entries read so far: in EntryWithoutV, a is stored, b
// stops the reading, c is not reached, and the scale stays 0.0 although the text holds 1.
INSTANTIATE_TEST_SUITE_P(
    Cases, VisualizerParamsRead,
    testing::Values(
        ReadCase{"WrongRoot", "<visItems><i n=\"a\" v=\"1\"/></visItems>", false, kUntouched, 9.0},
        ReadCase{"Malformed", "<visProps><visItems>", false, kUntouched, 9.0},
        ReadCase{"Empty", "", false, kUntouched, 9.0},
        ReadCase{"NoVisItems", "<visProps><scale>1</scale></visProps>", false, {}, 0.0},
        ReadCase{"NoScale", doc("<i n=\"a\" v=\"1\"/><i n=\"b\" v=\"0\"/>", ""), false, {{"a", true}, {"b", false}}, 0.0},
        ReadCase{"EntryWithoutV", doc("<i n=\"a\" v=\"1\"/><i n=\"b\"/><i n=\"c\" v=\"1\"/>"), false, {{"a", true}}, 0.0},
        ReadCase{"EntryWithoutN", doc("<i n=\"a\" v=\"1\"/><i v=\"1\"/>"), false, {{"a", true}}, 0.0},
        ReadCase{"OtherElement", doc("<i n=\"a\" v=\"1\"/><j n=\"b\" v=\"1\"/>"), false, {{"a", true}}, 0.0},
        ReadCase{"Words",
                 doc("<i n=\"1\" v=\"1\"/><i n=\"t\" v=\"t\"/><i n=\"True\" v=\"True\"/><i n=\"yes\" v=\"yes\"/>"
                     "<i n=\"0\" v=\"0\"/><i n=\"false\" v=\"false\"/><i n=\"empty\" v=\"\"/><i n=\"on\" v=\"on\"/>"),
                 true,
                 {{"1", true}, {"t", true}, {"True", true}, {"yes", true},
                  {"0", false}, {"false", false}, {"empty", false}, {"on", false}},
                 1.0},
        ReadCase{"LaterNameWins", doc("<i n=\"a\" v=\"true\"/><i n=\"a\" v=\"false\"/>"), true, {{"a", false}}, 1.0},
        ReadCase{"HalfScale", doc("", "<scale>0.5</scale>"), true, {}, 0.5},
        ReadCase{"ScaleNotANumber", doc("", "<scale>abc</scale>"), true, {}, 0.0},
        ReadCase{"ScaleNan", doc("", "<scale>nan</scale>"), true, {}, NAN}),
    [](const testing::TestParamInfo<ReadCase>& param) { return std::string(param.param.name); });

// Names with markup characters, quotes and multi-byte UTF-8 survive a round trip; the scale comes
// back as "%g" printed it.
TEST(VisualizerParamsText, SeededRoundTrips) {
  std::mt19937 rng(96);
  // Multi-byte characters are whole pieces, so names stay valid UTF-8. The piece "amp;" can follow
  // "&", giving a name that already looks escaped and must not be unescaped twice.
  const std::vector<std::string> pieces{"a", "Z", "-", "<", ">", "&", "\"", "'", " ", "\xc3\xa9", "\xe2\x82\xac",
                                        "\xf0\x9f\x9a\x97", "amp;", "9", "\t"};
  for (int round = 0; round < 10000; ++round) {
    VisualizerParams p;
    const int count = std::uniform_int_distribution<int>(0, 50)(rng);
    for (int i = 0; i < count; ++i) {
      std::string name;
      // Length 0 gives an empty name, which must survive too. Repeated names overwrite each other,
      // so the map can hold fewer than count items.
      const int length = std::uniform_int_distribution<int>(0, 8)(rng);
      for (int k = 0; k < length; ++k) name += pieces[rng() % pieces.size()];
      p.visItems[name] = rng() % 2 == 0;
    }
    p.scale = std::uniform_real_distribution<double>(-10.0, 10.0)(rng);
    std::string text;
    VisualizerParams::serialize(text, p);
    VisualizerParams back;
    ASSERT_TRUE(VisualizerParams::deserialize(back, text)) << text;
    ASSERT_EQ(back.visItems, p.visItems) << text;
    // "%g" keeps six significant digits: 1.23456789 is written as 1.23457, so the result is
    // compared with the printed value and not with p.scale.
    char printed[64];
    std::snprintf(printed, sizeof printed, "%g", p.scale);
    ASSERT_EQ(back.scale, std::strtod(printed, nullptr));
    // Rounding happens only in the first writing, so writing the read properties again must give
    // the identical text.
    std::string again;
    VisualizerParams::serialize(again, back);
    ASSERT_EQ(again, text);
  }
}

}  // namespace
