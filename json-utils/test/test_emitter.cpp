// The writer's texts: tokens, number forms, refused tokens, scopes and the beautified layout.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <functional>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

#include "json-utils/yajl-emitter.h"
#include "json_test_support.h"

namespace {

using jsontest::CommaDecimalLocale;
using qx::yajl::Emitter;

// Checks the exact text Emitter produces for given sequences of calls. Most cases are rows of
// kTokens, each a callback with its expected text, run through Written by one parameterized test.
// Tests that care about when text arrives, the stream's state, flushing or the locale hold the
// stream themselves and drive the emitter step by step. Scope objects close their container when
// destroyed, so the order of their declarations in a callback decides the order of the closing
// brackets.
std::string Written(const std::function<void(Emitter&)>& write, bool beautify = false) {
  std::ostringstream out;
  {
    // The block destroys the emitter before the text is read, so whatever its destructor does to
    // the stream is included.
    Emitter emitter(out, beautify, false);
    write(emitter);
  }
  return out.str();
}

struct TokenCase {
  std::string name;
  std::function<void(Emitter&)> write;
  std::string text;
};

// GoogleTest puts this into the test's name, so each case name must be unique and made of letters,
// digits and underscores only.
std::string PrintTokenName(const testing::TestParamInfo<TokenCase>& info) { return info.param.name; }

class EmitterTokens : public testing::TestWithParam<TokenCase> {};

TEST_P(EmitterTokens, WritesText) { EXPECT_EQ(Written(GetParam().write), GetParam().text); }

constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// Plain doubles are expected with up to 20 significant digits, and whole values gain ".0" unless
// an exponent is present: 2.0 but 1e+21. NaN and infinity have no JSON number form, so EmitDouble
// writes nothing for them, while the hexadecimal form is a quoted string and can spell them out.
const std::vector<TokenCase> kTokens = {
    {"DoubleTwo", [](Emitter& e) { e.EmitDouble(2.0); }, "2.0"},
    {"DoubleThree", [](Emitter& e) { e.EmitDouble(3.0); }, "3.0"},
    {"DoubleTenth", [](Emitter& e) { e.EmitDouble(0.1); }, "0.10000000000000000555"},
    {"Double1e300", [](Emitter& e) { e.EmitDouble(1e300); }, "1.0000000000000000525e+300"},
    {"DoubleMinusZero", [](Emitter& e) { e.EmitDouble(-0.0); }, "-0.0"},
    {"DoubleNegative", [](Emitter& e) { e.EmitDouble(-2.5); }, "-2.5"},
    {"Double1e21", [](Emitter& e) { e.EmitDouble(1e21); }, "1e+21"},
    {"DoubleSmall", [](Emitter& e) { e.EmitDouble(1e-7); }, "9.9999999999999995475e-08"},
    {"DoubleMax", [](Emitter& e) { e.EmitDouble(std::numeric_limits<double>::max()); },
     "1.7976931348623157081e+308"},
    {"DoubleNaNNothing", [](Emitter& e) { e.EmitDouble(kNaN); }, ""},
    {"DoubleInfNothing", [](Emitter& e) { e.EmitDouble(kInf); }, ""},
    {"HexOne", [](Emitter& e) { e.EmitHexDouble(1.0); }, "\"0x1p+0\""},
    {"HexThree", [](Emitter& e) { e.EmitHexDouble(3.0); }, "\"0x1.8p+1\""},
    {"HexHalf", [](Emitter& e) { e.EmitHexDouble(0.5); }, "\"0x1p-1\""},
    {"HexZero", [](Emitter& e) { e.EmitHexDouble(0.0); }, "\"0x0p+0\""},
    {"HexMinusZero", [](Emitter& e) { e.EmitHexDouble(-0.0); }, "\"-0x0p+0\""},
    {"HexNegative", [](Emitter& e) { e.EmitHexDouble(-2.5); }, "\"-0x1.4p+1\""},
    {"HexInf", [](Emitter& e) { e.EmitHexDouble(kInf); }, "\"inf\""},
    {"HexMinusInf", [](Emitter& e) { e.EmitHexDouble(-kInf); }, "\"-inf\""},
    {"HexNaN", [](Emitter& e) { e.EmitHexDouble(kNaN); }, "\"nan\""},
    {"HexMinusNaN", [](Emitter& e) { e.EmitHexDouble(-kNaN); }, "\"-nan\""},
    {"HexSubnormal", [](Emitter& e) { e.EmitHexDouble(std::numeric_limits<double>::denorm_min()); },
     "\"0x0.0000000000001p-1022\""},
    {"IntMinusFive", [](Emitter& e) { e.EmitInt(-5); }, "-5"},
    {"LongMax", [](Emitter& e) { e.EmitLong(std::numeric_limits<long long>::max()); }, "9223372036854775807"},
    {"LongMin", [](Emitter& e) { e.EmitLong(std::numeric_limits<long long>::min()); }, "-9223372036854775808"},
    {"True", [](Emitter& e) { e.EmitBoolean(true); }, "true"},
    {"Null", [](Emitter& e) { e.EmitNull(); }, "null"},
    {"StringEscapes", [](Emitter& e) { e.EmitString("q\"b\\s/\b\t\n\f\r\x01\x1f\x7f\xc3\xa9"); },
     "\"q\\\"b\\\\s/\\b\\t\\n\\f\\r\\u0001\\u001F\x7f\xc3\xa9\""},
    {"StringInvalidUtf8Nothing", [](Emitter& e) { e.EmitString("\xff"); }, ""},
    {"ObjectOfValues",
     [](Emitter& e) {
       e.MapOpen();
       e.EmitValueString("s", "v");
       e.EmitValueInt("i", 1);
       e.EmitValueLong("l", -2);
       e.EmitValueDouble("d", 0.5);
       e.EmitValueHexDouble("h", 1.0);
       e.EmitValueBoolean("b", false);
       e.EmitValueNull("n");
       e.MapClose();
     },
     R"({"s":"v","i":1,"l":-2,"d":0.5,"h":"0x1p+0","b":false,"n":null})"},
    {"NonStringKeyRefused",
     [](Emitter& e) {
       e.MapOpen();
       // Numbers in key position must leave no trace, not even a separator, so that the key after
       // them is still written as the first one.
       e.EmitInt(1);
       e.EmitDouble(1.0);
       e.EmitKey("k");
       e.EmitInt(2);
       e.MapClose();
     },
     R"({"k":2})"},
    {"CloseAfterCompleteRefused",
     [](Emitter& e) {
       e.ArrayOpen();
       e.ArrayClose();
       // The root is already closed, so the document is complete and further closes write nothing.
       e.ArrayClose();
       e.MapClose();
     },
     "[]"},
    {"MismatchedCloseRefused",
     [](Emitter& e) {
       e.ArrayOpen();
       // A close of the wrong kind is ignored and the array stays open, which is why the 1 still
       // lands inside it.
       e.MapClose();
       e.EmitInt(1);
       e.ArrayClose();
       e.MapClose();
     },
     "[1]"},
    {"DepthLimit",
     [](Emitter& e) {
       // The last five opens are refused, so the 1 goes into the container at the limit. The
       // closes then end the root after kMaxDepth calls, and the remaining five, like the final
       // ArrayOpen, come after completion.
       for (size_t i = 0; i < Emitter::kMaxDepth + 5; ++i) e.ArrayOpen();
       e.EmitInt(1);
       for (size_t i = 0; i < Emitter::kMaxDepth + 5; ++i) e.ArrayClose();
       e.ArrayOpen();
     },
     std::string(Emitter::kMaxDepth, '[') + "1" + std::string(Emitter::kMaxDepth, ']')},
    {"NothingAfterComplete",
     [](Emitter& e) {
       // A scalar at the root is a complete document by itself.
       e.EmitInt(1);
       e.EmitInt(2);
       e.ArrayOpen();
     },
     "1"},
    {"NaNInArrayDropped",
     [](Emitter& e) {
       e.ArrayOpen();
       // The dropped value must not count as an element, or a comma would precede 1.0.
       e.EmitDouble(kNaN);
       e.EmitDouble(1.0);
       e.ArrayClose();
     },
     "[1.0]"},
    {"OpenAtDestructionStaysOpen",
     [](Emitter& e) {
       // Containers opened by hand are not closed by the emitter's destructor; the text simply
       // stops after the 1.
       e.MapOpen();
       e.EmitKey("a");
       e.ArrayOpen();
       e.EmitInt(1);
     },
     R"({"a":[1)"},
    {"NestedScopes",
     [](Emitter& e) {
       Emitter::ArrayScope array(e);
       e.EmitInt(1);
       {
         Emitter::MapScope map(e);
         e.EmitValueInt("x", 2);
       }
       // Lives to the end of the callback, unlike the map in the block above. Destruction runs
       // backwards, deepest, inner, array, and gives the closing ]}].
       Emitter::MapScope inner(e);
       e.EmitKey("y");
       Emitter::ArrayScope deepest(e);
     },
     R"([1,{"x":2},{"y":[]}])"},
};

INSTANTIATE_TEST_SUITE_P(Texts, EmitterTokens, testing::ValuesIn(kTokens), PrintTokenName);

TEST(Emitter, MapScopeInsideArrayScopeClosesFirst) {
  EXPECT_EQ(Written([](Emitter& e) {
              Emitter::ArrayScope array(e);
              // Declared second and so destroyed first. In the reverse order the array's close
              // would meet an open map and be refused.
              Emitter::MapScope map(e);
              e.EmitValueInt("a", 1);
            }),
            R"([{"a":1}])");
}

TEST(Emitter, BeautifiedLayout) {
  EXPECT_EQ(Written(
                [](Emitter& e) {
                  Emitter::MapScope map(e);
                  e.EmitValueInt("a", 1);
                  e.EmitKey("b");
                  // An empty container still gets its line break after the opening bracket and
                  // another before the closing one, hence the blank line in the expected text.
                  Emitter::ArrayScope array(e);
                },
                true),
            "{\n    \"a\": 1,\n    \"b\": [\n\n    ]\n}\n");
  EXPECT_EQ(Written(
                [](Emitter& e) {
                  Emitter::ArrayScope array(e);
                  e.EmitInt(1);
                  Emitter::MapScope map(e);
                  e.EmitKey("k");
                  Emitter::ArrayScope inner(e);
                  e.EmitString("v");
                  e.EmitNull();
                },
                true),
            "[\n    1,\n    {\n        \"k\": [\n            \"v\",\n            null\n        ]\n    }\n]\n");
  // A lone scalar also ends with a line feed in beautified mode.
  EXPECT_EQ(Written([](Emitter& e) { e.EmitDouble(2.0); }, true), "2.0\n");
}

TEST(Emitter, EachTokenReachesTheStreamBeforeTheCallReturns) {
  std::ostringstream out;
  Emitter emitter(out, false, false);
  emitter.MapOpen();
  EXPECT_EQ(out.str(), "{");
  emitter.EmitKey("k");
  // The colon is not written with the key; it arrives together with the value that follows.
  EXPECT_EQ(out.str(), "{\"k\"");
  emitter.EmitDouble(1.5);
  EXPECT_EQ(out.str(), "{\"k\":1.5");
  emitter.EmitDouble(kNaN);  // refused in key position as well as for being NaN
  emitter.MapClose();
  EXPECT_EQ(out.str(), "{\"k\":1.5}");
  EXPECT_TRUE(out.good());
}

TEST(Emitter, FirstTokenRefusedSetsBadbit) {
  std::ostringstream refused;
  {
    Emitter emitter(refused, false, false);
    emitter.EmitDouble(kInf);
    // Checked while the emitter is alive, which shows that the refused call set the bit and not
    // the destructor.
    EXPECT_TRUE(refused.bad());
  }
  EXPECT_EQ(refused.str(), "");

  std::ostringstream later;
  Emitter emitter(later, false, false);
  emitter.ArrayOpen();
  emitter.EmitDouble(kInf);
  EXPECT_FALSE(later.bad()) << "a refused token after a written one leaves the stream good";
  emitter.ArrayClose();
  EXPECT_EQ(later.str(), "[]");
}

TEST(Emitter, CloseBeforeAnyOpenIsRefusedAndHarmless) {
  std::ostringstream out;
  Emitter emitter(out, false, false);
  emitter.MapClose();
  emitter.ArrayClose();
  EXPECT_TRUE(out.bad()) << "the first token was refused";
  // Formatted output writes nothing while badbit is set, so it is cleared to show that the refused
  // closes left the emitter's own state usable.
  out.clear();
  emitter.ArrayOpen();
  emitter.EmitInt(1);
  emitter.ArrayClose();
  EXPECT_EQ(out.str(), "[1]");
}

// A stream buffer that counts flushes.
class CountingBuf : public std::stringbuf {
 public:
  int syncs = 0;

 protected:
  // std::ostream::flush reaches the buffer through this virtual call, so the counter sees each
  // flush of the stream.
  int sync() override {
    ++syncs;
    return std::stringbuf::sync();
  }
};

TEST(Emitter, FlushFlagFlushesEveryToken) {
  CountingBuf flushed;
  std::ostream flushedStream(&flushed);
  {
    Emitter emitter(flushedStream, false, true);
    emitter.ArrayOpen();
    emitter.EmitInt(1);
    emitter.ArrayClose();
    // Two brackets and one number make three tokens, with one flush each.
    EXPECT_EQ(flushed.syncs, 3);
  }
  EXPECT_EQ(flushed.syncs, 4) << "destruction flushes once more";

  CountingBuf unflushed;
  std::ostream unflushedStream(&unflushed);
  {
    Emitter emitter(unflushedStream, false, false);
    emitter.ArrayOpen();
    emitter.ArrayClose();
    EXPECT_EQ(unflushed.syncs, 0);
  }
  // Without the flag, the single flush comes from destruction.
  EXPECT_EQ(unflushed.syncs, 1);
  EXPECT_EQ(unflushed.str(), "[]");
}

TEST_F(CommaDecimalLocale, NumbersWriteTheSame) {
  // The name is empty when the comma locale could not be set up; the test then fails here instead
  // of passing without having tested anything.
  ASSERT_FALSE(locale().empty());
  char printed[8];
  std::snprintf(printed, sizeof printed, "%.1f", 0.5);
  ASSERT_STREQ(printed, "0,5") << "the locale is active for the C library";
  std::ostringstream out;
  // Gives the stream the fixture's global C++ locale, under which operator<< would print 0.5 as
  // 0,5 and 1234567 as 1.234.567.
  out.imbue(std::locale());
  {
    Emitter emitter(out, false, false);
    Emitter::ArrayScope array(emitter);
    emitter.EmitDouble(0.5);
    emitter.EmitLong(1234567);
    // Hexadecimal output is affected as well: printf's %a would write 0x1,8p+1 under this locale.
    emitter.EmitHexDouble(3.0);
  }
  EXPECT_EQ(out.str(), R"([0.5,1234567,"0x1.8p+1"])");
}

}  // namespace
