// Text forms of the value types, read and written without the tree around them.
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <locale>
#include <string>

#include <gtest/gtest.h>

#include "property-tree/mxprops.h"

namespace {

using boost::logic::tribool;
using ruvo::TPoint;
using ruvo::TRect;

// One row of a read table. When ok is false the value is not looked at, because the output is then
// compared with the sentinel, so refused rows just carry a filler such as 0 or {}.
template <class T>
struct ReadCase {
  const char* text;
  bool ok;
  T value;
};

// Gives parseValue the plain signature that expectReads takes as a function pointer, so that it
// can be the default reader and mxprops::convert can be passed in its place.
template <class T>
bool parse(std::string_view text, T& out) {
  return mxprops::parseValue(text, out);
}

// Every case starts from a sentinel so that a failed read is also seen to leave the output alone.
template <class T, std::size_t N>
void expectReads(const ReadCase<T> (&cases)[N], const T& sentinel, bool (*read)(std::string_view, T&) = parse<T>) {
  for (const ReadCase<T>& c : cases) {
    T out = sentinel;
    EXPECT_EQ(read(c.text, out), c.ok) << '"' << c.text << '"';
    // The comparison uses ==, so a sentinel must differ from the expected values of its table, a
    // NaN can't be a row, and -0.0 passes as 0.0. The Convert tests check NaN and the sign of zero
    // separately.
    EXPECT_EQ(out, c.ok ? c.value : sentinel) << '"' << c.text << '"';
  }
}

// The string starts with other content so that a formatter which appends instead of replacing
// shows up in the comparison. The check is EXPECT_TRUE because the ASSERT macros can't be used in
// a function that returns a value.
template <class T>
std::string formatted(const T& value) {
  std::string text = "junk that must be replaced";
  EXPECT_TRUE(mxprops::formatValue(value, text));
  return text;
}

// White space around the number is skipped, but none may stand inside it or after its sign.
// Leading zeros don't mean octal: "010" is 10. The limit is on the value, not on the length, so a
// long run of zeros before 42 is accepted while 2147483648, one above the maximum, is refused.
TEST(TextFormRead, SignedIntegers) {
  const ReadCase<int> cases[] = {
      {"42", true, 42},        {"+42", true, 42},          {" 42 ", true, 42},
      {"010", true, 10},       {"\t-7\n\v\f\r", true, -7}, {"00000000000000000000042", true, 42},
      {"2147483647", true, std::numeric_limits<int>::max()},
      {"-2147483648", true, std::numeric_limits<int>::min()},
      {"-0", true, 0},
      {"2147483648", false, 0},  {"-2147483649", false, 0}, {"99999999999999999999999", false, 0},
      {"42x", false, 0},         {"4 2", false, 0},         {"0x1A", false, 0},
      {"", false, 0},            {"  ", false, 0},          {"+", false, 0},
      {"-", false, 0},           {"+-1", false, 0},         {"- 1", false, 0},
      {"1.0", false, 0},         {"1e3", false, 0},         {"1,000", false, 0},
  };
  expectReads(cases, 12345);
}

// The digits must fit 32 bits before the sign is applied; the result is then 2^32 minus that
// number. So "-4294967295" gives 4294967296 - 4294967295 = 1, while "-4294967296" is refused
// although its remainder would be 0.
TEST(TextFormRead, UnsignedIntegersNegateModulo2To32) {
  const ReadCase<unsigned> cases[] = {
      {"4294967295", true, 4294967295u}, {" 7 ", true, 7u},          {"-1", true, 4294967295u},
      {"-4294967295", true, 1u},         {"-0", true, 0u},           {"4294967296", false, 0u},
      {"-4294967296", false, 0u},        {"1.5", false, 0u},         {"", false, 0u},
  };
  // T is deduced from the table and from the sentinel alike, so the sentinel needs the exact
  // element type: a plain 12345 would not compile here.
  expectReads(cases, 12345u);
}

// Two forms are accepted: an integer equal to 0 or 1, with the usual sign and leading zeros, or
// the exact lower-case words. The forms don't mix, so "+1" is read and "+true" is not.
TEST(TextFormRead, Booleans) {
  const ReadCase<bool> cases[] = {
      {"1", true, true},      {"0", true, false},       {"01", true, true},      {"+1", true, true},
      {"true", true, true},   {"false", true, false},   {" true ", true, true},  {"\tfalse\n", true, false},
      {"True", false, false}, {"TRUE", false, false},   {"yes", false, false},   {"on", false, false},
      {"2", false, false},    {"-1", false, false},     {"1.0", false, false},   {"tru", false, false},
      {"truex", false, false}, {"", false, false},      {"1 1", false, false},   {"true false", false, false},
      {"+true", false, false}, {"99999999999", false, false},
  };
  // Both sentinels: a read that wrongly reports success without writing would otherwise pass.
  expectReads(cases, true);
  expectReads(cases, false);
}

// This test has its own loop because == on a tribool yields a tribool: comparing with an
// indeterminate value is never true, so expectReads could not confirm state 2.
TEST(TextFormRead, TriStateBooleansAreNumbersOnly) {
  struct Case {
    const char* text;
    bool ok;
    int state;  // 0 false, 1 true, 2 indeterminate
  };
  const Case cases[] = {
      {"0", true, 0},      {"1", true, 1},      {"2", true, 2},
      {" 2 ", true, 2},    {"02", true, 2},     {"3", false, 0},
      {"-1", false, 0},    {"true", false, 0},  {"false", false, 0},
      {"indeterminate", false, 0}, {"", false, 0},
  };
  for (const Case& c : cases) {
    tribool out = true;
    ASSERT_EQ(mxprops::parseValue(c.text, out), c.ok) << c.text;
    if (!c.ok) {
      // The sentinel was true. An output changed to false or to indeterminate fails here, since
      // only a definite true converts to true.
      EXPECT_TRUE(out == true) << c.text;
    } else if (c.state == 2) {
      EXPECT_TRUE(boost::logic::indeterminate(out)) << c.text;
    } else {
      EXPECT_TRUE(out == (c.state == 1)) << c.text;
    }
  }
}

// A number too small for a double is read as zero, but one too large is refused: "1e-400" gives
// 0.0 and "1e999" fails. A huge exponent on a zero is no overflow, so "0e99999" is read. Words for
// infinity and NaN and hexadecimal forms are refused.
TEST(TextFormRead, Doubles) {
  const double denormalMin = std::numeric_limits<double>::denorm_min();
  const ReadCase<double> cases[] = {
      {"1e3", true, 1000.0},     {".5", true, 0.5},          {"5.", true, 5.0},
      {"-2.5E-1", true, -0.25},  {"+1.5", true, 1.5},        {" 42 ", true, 42.0},
      {"1e+2", true, 100.0},     {"0.1", true, 0.1},         {"010", true, 10.0},
      {"-0", true, -0.0},        {"1e-400", true, 0.0},      {"4.9e-324", true, denormalMin},
      {"1.7976931348623157e308", true, std::numeric_limits<double>::max()},
      {"0e99999", true, 0.0},
      {"1,5", false, 0},         {"nan", false, 0},          {"NaN", false, 0},
      {"inf", false, 0},         {"-inf", false, 0},         {"infinity", false, 0},
      {"1e", false, 0},          {"1e+", false, 0},          {"0x1p3", false, 0},
      {"0x10", false, 0},        {"1e999", false, 0},        {"-1e999", false, 0},
      {"1.8e308", false, 0},     {".", false, 0},            {"-", false, 0},
      {"", false, 0},            {"e5", false, 0},           {"1.2.3", false, 0},
      {"1e3.5", false, 0},       {"1 e3", false, 0},         {"+-1", false, 0},
  };
  expectReads(cases, 777.0);
}

// The limits are those of float, not of double: 3.5e38 fits a double but lies above the largest
// float, about 3.403e38, and is refused. 1e-46 is less than half the smallest float and rounds to
// zero.
TEST(TextFormRead, FloatsUseTheirOwnRange) {
  const ReadCase<float> cases[] = {
      {"0.1", true, 0.1f},
      {"3.4e38", true, 3.4e38f},
      {"1e-46", true, 0.0f},
      {"3.5e38", false, 0.0f},
      {"inf", false, 0.0f},
  };
  expectReads(cases, 777.0f);
}

// A sign does not separate numbers, so "10-20" is refused. In "10 2147483648" the first number is
// fine and the second overflows; the sentinel then shows that the point is not half written.
TEST(TextFormRead, PointsAndRectanglesNeedWhiteSpaceBetweenNumbers) {
  const ReadCase<TPoint<int>> points[] = {
      {"10 20", true, {10, 20}},   {"10    20", true, {10, 20}}, {"10\t20", true, {10, 20}},
      {" 10 20 ", true, {10, 20}}, {"-3 +4", true, {-3, 4}},     {"10,20", false, {}},
      {"10", false, {}},           {"10 20 30", false, {}},      {"10-20", false, {}},
      {"10 x", false, {}},         {"", false, {}},              {"10 2147483648", false, {}},
  };
  expectReads(points, TPoint<int>{7, 7});

  const ReadCase<TRect<int>> rects[] = {
      {"0 0 640 480", true, {0, 0, 640, 480}},
      {" -1\t2  3\n4 ", true, {-1, 2, 3, 4}},
      {"1 2 3", false, {}},
      {"1 2 3 4 5", false, {}},
      {"1,2,3,4", false, {}},
  };
  expectReads(rects, TRect<int>{7, 7, 7, 7});
}

// Up to 17 significant digits are written, without trailing zeros. The exponent form starts where
// plain digits no longer fit: 1e16 has 17 digits and is written out, 1e17 would need 18. On the
// small side 0.0001 is still plain and 0.00001 is not. NaN loses its sign. The texts "nan" and
// "inf" are output only, as parseValue refuses them.
TEST(TextFormWrite, Doubles) {
  const struct {
    double value;
    const char* text;
  } cases[] = {
      {0.1, "0.10000000000000001"},
      {0.5, "0.5"},
      {100.0, "100"},
      {1e20, "1e+20"},
      {0.00001, "1.0000000000000001e-05"},
      {0.0001, "0.0001"},
      {1e16, "10000000000000000"},
      {1e17, "1e+17"},
      {-2.5, "-2.5"},
      {0.0, "0"},
      {std::numeric_limits<double>::quiet_NaN(), "nan"},
      {-std::numeric_limits<double>::quiet_NaN(), "nan"},
      {std::numeric_limits<double>::infinity(), "inf"},
      {-std::numeric_limits<double>::infinity(), "-inf"},
  };
  for (const auto& c : cases) EXPECT_EQ(formatted(c.value), c.text) << c.value;
}

TEST(TextFormWrite, SeventeenDigitsReadBackExactly) {
  // Bit patterns from a fixed generator across the whole exponent range, finite ones only.
  std::uint64_t state = 0x9E3779B97F4A7C15u;
  // Counts only the finite values, so skipped patterns don't reduce the 2000 round trips.
  int checked = 0;
  while (checked < 2000) {
    // Unsigned overflow wraps modulo 2^64, which the generator relies on; the sequence is the same
    // on every run.
    state = state * 6364136223846793005u + 1442695040888963407u;
    double value = 0;
    static_assert(sizeof value == sizeof state);
    std::memcpy(&value, &state, sizeof value);
    // Infinities and NaNs have a text form that parseValue doesn't read back, so they can't take
    // part.
    if (!std::isfinite(value)) continue;
    double back = 0;
    ASSERT_TRUE(mxprops::parseValue(formatted(value), back)) << formatted(value);
    // Comparing bytes is stricter than ==, which would accept a zero of the wrong sign.
    ASSERT_EQ(std::memcmp(&back, &value, sizeof value), 0) << formatted(value);
    ++checked;
  }
}

TEST(TextFormWrite, OtherTypes) {
  EXPECT_EQ(formatted(42), "42");
  EXPECT_EQ(formatted(-7), "-7");
  EXPECT_EQ(formatted(std::numeric_limits<int>::min()), "-2147483648");
  EXPECT_EQ(formatted(4294967295u), "4294967295");
  EXPECT_EQ(formatted(true), "true");
  EXPECT_EQ(formatted(false), "false");
  EXPECT_EQ(formatted(tribool(false)), "0");
  EXPECT_EQ(formatted(tribool(true)), "1");
  // A bool is written as a word but a tribool as a number, matching what the read tests accept for
  // each; 2 stands for indeterminate.
  EXPECT_EQ(formatted(tribool(boost::logic::indeterminate)), "2");
  // A float is written with the digits of the double it widens to, so the rounding error of 0.1f
  // becomes visible.
  EXPECT_EQ(formatted(0.1f), "0.10000000149011612");
  EXPECT_EQ(formatted(TPoint<int>{3, -4}), "3 -4");
  EXPECT_EQ(formatted(TRect<int>{0, 0, 640, 480}), "0 0 640 480");
  // 2147483648 is not an int literal, so the smallest int is built from two constants that are.
  EXPECT_EQ(formatted(TRect<int>{-1, -2, 2147483647, -2147483647 - 1}), "-1 -2 2147483647 -2147483648");
}

// A numeric punctuation with a decimal comma and digit grouping, as a user locale might have.
struct CommaPunct : std::numpunct<char> {
  char do_decimal_point() const override { return ','; }
  char do_thousands_sep() const override { return '.'; }
  // The character has the value 3, not the digit '3': groups of three digits. Under this locale a
  // stream would write 1000000 as 1.000.000.
  std::string do_grouping() const override { return "\3"; }
};

TEST(TextForm, IgnoresTheGlobalLocale) {
  // The new locale takes ownership of the facet and deletes it. The global locale is shared by the
  // whole process and must be put back at the end, so the checks are EXPECT ones, which let the
  // test run on to that line after a failure.
  const std::locale previous = std::locale::global(std::locale(std::locale::classic(), new CommaPunct));
  EXPECT_EQ(formatted(1234567.5), "1234567.5");
  EXPECT_EQ(formatted(1000000), "1000000");
  double real = 0;
  EXPECT_TRUE(mxprops::parseValue("0.5", real));
  EXPECT_EQ(real, 0.5);
  EXPECT_FALSE(mxprops::parseValue("0,5", real));
  std::locale::global(previous);
}

// Unlike parseValue, convert skips no white space: " 5" and "5 " are both refused. Signs, leading
// zeros and the int range behave as they do there.
TEST(Convert, WholeTextIsOneInteger) {
  const ReadCase<int> cases[] = {
      {"-2147483648", true, std::numeric_limits<int>::min()},
      {"2147483647", true, 2147483647},
      {"+5", true, 5},
      {"007", true, 7},
      {"2147483648", false, 0},
      {" 5", false, 0},
      {"5 ", false, 0},
      {"\t5", false, 0},
      {"+", false, 0},
      {"", false, 0},
      {"1e3", false, 0},
      {"5x", false, 0},
  };
  expectReads(cases, 99, mxprops::convert<int>);
}

// The real grammar of the class table's attributes: what is a number and what is not.
TEST(Convert, WholeTextIsOneReal) {
  const double inf = std::numeric_limits<double>::infinity();
  // This grammar is wider than that of parseValue: infinity is accepted as a word in either case,
  // and a number that is too large becomes infinity instead of failing, so "1e999" gives inf.
  // White space, hexadecimal forms and cut-off words such as "infin" are refused.
  const ReadCase<double> numbers[] = {
      {"2.5", true, 2.5},          {"-0.5", true, -0.5},      {"+1e3", true, 1000.0},
      {"1.", true, 1.0},           {".5", true, 0.5},         {"-Infinity", true, -inf},
      {"INF", true, inf},          {"inf", true, inf},        {"+infinity", true, inf},
      {"1E-2", true, 0.01},        {"007.25", true, 7.25},    {"1e+2", true, 100.0},
      {"1e999", true, inf},        {"-1e999", true, -inf},    {"1e-400", true, 0.0},
      {"4.9406564584124654e-324", true, 4.9406564584124654e-324},
      {"1.7976931348623157e308", true, std::numeric_limits<double>::max()},
      {"0x1p3", false, 0},         {" 1", false, 0},          {"1 ", false, 0},
      {"1e", false, 0},            {"1e+", false, 0},         {"+", false, 0},
      {"", false, 0},              {"1,5", false, 0},         {"-", false, 0},
      {".", false, 0},             {"e5", false, 0},          {"1.5.2", false, 0},
      {"++1", false, 0},           {"infin", false, 0},       {"nan(", false, 0},
      {"nan(1 2)", false, 0},      {"nanx", false, 0},        {"\t1", false, 0},
      {"1e5x", false, 0},          {"1d", false, 0},          {"0x10", false, 0},
  };
  expectReads(numbers, 99.0, mxprops::convert<double>);
  // NaN is unequal even to itself, so these texts can't be table rows. The optional parentheses
  // may be empty or hold letters, digits and underscores; "nan(1 2)" above fails because of its
  // space.
  for (const char* text : {"nan", "NaN(12)", "-nan", "NAN", "nan()", "nan(a_Z9)"}) {
    double out = 99.0;
    EXPECT_TRUE(mxprops::convert<double>(text, out)) << text;
    EXPECT_TRUE(std::isnan(out)) << text;
  }
  double negativeZero = 99.0;
  ASSERT_TRUE(mxprops::convert<double>("-0", negativeZero));
  // -0.0 == 0.0 holds, so only the sign bit tells whether the minus was kept.
  EXPECT_TRUE(std::signbit(negativeZero));
}

TEST(Convert, RealsIgnoreTheGlobalLocale) {
  const std::locale previous = std::locale::global(std::locale(std::locale::classic(), new CommaPunct));
  double real = 0;
  EXPECT_TRUE(mxprops::convert<double>("0.25", real));
  EXPECT_EQ(real, 0.25);
  EXPECT_FALSE(mxprops::convert<double>("0,5", real));
  // Overflow is tried under the comma locale too, so that this path is also seen not to depend on
  // it.
  EXPECT_TRUE(mxprops::convert<double>("1e999", real));
  EXPECT_TRUE(std::isinf(real));
  std::locale::global(previous);
}

}  // namespace
