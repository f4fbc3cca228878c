// Node type tests, typed accessors with and without defaults, children, and the vector fills.
#include <gtest/gtest.h>

#include <cmath>
#include <optional>
#include <string>
#include <vector>

#include "json-utils/yajl-parser.h"
#include "json_test_support.h"

namespace {

using jsontest::InvalidArgument;
using qx::yajl::Node;
using qx::yajl::Parser;

// ---- Type tests ------------------------------------------------------------------------------

struct KindCase {
  // Suffix of the gtest name through PrintKindName, giving for example
  // Values/NodeKinds.TypeTests/Int64Max. It must be unique in the table and hold only letters,
  // digits or underscores, or gtest refuses the suite.
  std::string name;
  std::string text;  // the value of member "v"; empty for an absent member
  // Rows set these flags by position, in the order of the header above kKinds, so a new flag must
  // go into the same place in each row.
  bool something, null, boolean, string, number, integer, real, object, array, scalar;
};

std::string PrintKindName(const testing::TestParamInfo<KindCase>& info) { return info.param.name; }

class NodeKinds : public testing::TestWithParam<KindCase> {};

// Reads the text as member "v" of an object. An empty text gives the document {} instead, so that
// looking up "v" yields an absent node and the row "Absent" runs through the same checks as the
// others.
TEST_P(NodeKinds, TypeTests) {
  const KindCase& c = GetParam();
  const Parser parser(c.text.empty() ? "{}" : "{\"v\": " + c.text + "}", "kinds");
  const Node n = parser.GetRoot()["v"];
  EXPECT_EQ(n.IsSomething(), c.something);
  EXPECT_EQ(n.IsNull(), c.null);
  EXPECT_EQ(n.IsBoolean(), c.boolean);
  EXPECT_EQ(n.IsString(), c.string);
  EXPECT_EQ(n.IsNumber(), c.number);
  // IsInt and IsLong share one flag because both ask whether the number is an integer within 64
  // bits. IsInt is therefore no promise that Int() works: 9223372036854775807 passes here, while
  // the Int64Max row of kValues expects Int() to throw.
  EXPECT_EQ(n.IsInt(), c.integer);
  EXPECT_EQ(n.IsLong(), c.integer);
  // Integers count as doubles too, so 5 is number, int and double at once. 1e400, 1e-400 and the
  // 400-digit integer are numbers only: they have no usable double, yet the document still parses.
  EXPECT_EQ(n.IsDouble(), c.real);
  EXPECT_EQ(n.IsObject(), c.object);
  EXPECT_EQ(n.IsArray(), c.array);
  // Scalar means "neither object nor array", so it holds for null and even for an absent node.
  // Code that needs a value must ask IsSomething() as well.
  EXPECT_EQ(n.IsScalar(), c.scalar);
}

//                 name             text                     some  null  bool  str   num   int   dbl   obj   arr   scal
const std::vector<KindCase> kKinds = {
    {"Absent", "", false, false, false, false, false, false, false, false, false, true},
    {"Null", "null", true, true, false, false, false, false, false, false, false, true},
    {"True", "true", true, false, true, false, false, false, false, false, false, true},
    {"False", "false", true, false, true, false, false, false, false, false, false, true},
    {"String", "\"5\"", true, false, false, true, false, false, false, false, false, true},
    {"Integer", "5", true, false, false, false, true, true, true, false, false, true},
    {"Fraction", "1.5", true, false, false, false, true, false, true, false, false, true},
    {"Exponent", "1e3", true, false, false, false, true, false, true, false, false, true},
    {"Int64Max", "9223372036854775807", true, false, false, false, true, true, true, false, false, true},
    {"Int64Min", "-9223372036854775808", true, false, false, false, true, true, true, false, false, true},
    {"TwoTo63", "9223372036854775808", true, false, false, false, true, false, true, false, false, true},
    {"BelowInt64Min", "-9223372036854775809", true, false, false, false, true, false, true, false, false, true},
    {"Overflow", "1e400", true, false, false, false, true, false, false, false, false, true},
    {"Underflow", "1e-400", true, false, false, false, true, false, false, false, false, true},
    {"HugeInteger", std::string(400, '9'), true, false, false, false, true, false, false, false, false, true},
    {"Object", "{}", true, false, false, false, false, false, false, true, false, false},
    {"Array", "[]", true, false, false, false, false, false, false, false, true, false},
};

INSTANTIATE_TEST_SUITE_P(Values, NodeKinds, testing::ValuesIn(kKinds), PrintKindName);

// ---- Typed accessors -------------------------------------------------------------------------

// Each accessor's result, or nothing when it throws its "node not ..." message.
struct ValueCase {
  std::string name;
  std::string text;
  // Separate from asLong because Int() has the narrower range: 2147483648 has a long but no int.
  std::optional<int> asInt;
  std::optional<long long> asLong;
  std::optional<double> asDouble;
  std::optional<std::string> asString;
  std::optional<bool> asBoolean;
};

std::string PrintValueName(const testing::TestParamInfo<ValueCase>& info) { return info.param.name; }

// The plain TESTs named NodeValues further down do not use this fixture. They run in the suite
// NodeValues and the parameterized ones in Values/NodeValues, so the instantiation prefix keeps
// the two apart.
class NodeValues : public testing::TestWithParam<ValueCase> {};

// The text is the single element of an array, which gives the node the position [values][0]; the
// messages can then be compared in full. Each accessor is called without and with a default, and
// both calls must agree, since the node is present in each row.
TEST_P(NodeValues, AccessorsWithAndWithoutDefaults) {
  const ValueCase& c = GetParam();
  const Parser parser("[" + c.text + "]", "values");
  const Node n = parser.GetRoot()[0];
  const std::string prefix = "[values][0]: ";
  if (c.asInt) {
    EXPECT_EQ(n.Int(), *c.asInt);
    // No row holds -7, so an accessor that wrongly returned its default would be noticed.
    EXPECT_EQ(n.Int(-7), *c.asInt);
  } else {
    EXPECT_EQ(InvalidArgument([&] { n.Int(); }), prefix + "node not an int");
    // A default stands in for an absent node only. A present value of the wrong type or range
    // still throws, with the same message as the call without a default.
    EXPECT_EQ(InvalidArgument([&] { n.Int(-7); }), prefix + "node not an int");
  }
  if (c.asLong) {
    EXPECT_EQ(n.Long(), *c.asLong);
    EXPECT_EQ(n.Long(-7), *c.asLong);
  } else {
    EXPECT_EQ(InvalidArgument([&] { n.Long(); }), prefix + "node not a long integer");
    EXPECT_EQ(InvalidArgument([&] { n.Long(-7); }), prefix + "node not a long integer");
  }
  if (c.asDouble) {
    EXPECT_EQ(n.Double(), *c.asDouble);
    // EXPECT_EQ treats -0.0 and 0.0 as equal, so the check above cannot tell the rows MinusZero
    // and Zero apart. The sign bit can.
    EXPECT_EQ(std::signbit(n.Double(1.0)), std::signbit(*c.asDouble));
  } else {
    EXPECT_EQ(InvalidArgument([&] { n.Double(); }), prefix + "node not a double");
    EXPECT_EQ(InvalidArgument([&] { n.Double(1.0); }), prefix + "node not a double");
  }
  if (c.asString) {
    EXPECT_EQ(n.String(), *c.asString);
    EXPECT_EQ(n.String("d"), *c.asString);
  } else {
    EXPECT_EQ(InvalidArgument([&] { n.String(); }), prefix + "node not a string");
    EXPECT_EQ(InvalidArgument([&] { n.String("d"); }), prefix + "node not a string");
  }
  if (c.asBoolean) {
    EXPECT_EQ(n.Boolean(), *c.asBoolean);
    // The default is the opposite of the stored value, so returning it would fail for true and for
    // false.
    EXPECT_EQ(n.Boolean(!*c.asBoolean), *c.asBoolean);
  } else {
    EXPECT_EQ(InvalidArgument([&] { n.Boolean(); }), prefix + "node not a boolean");
    EXPECT_EQ(InvalidArgument([&] { n.Boolean(true); }), prefix + "node not a boolean");
  }
}

// The low 32 bits of kTwo32 + 1 are just 1, so an Int() that cut the value would return a
// plausible 1 instead of throwing.
constexpr long long kTwo32 = 4294967296LL;
// Stands in the table for "this accessor throws"; it converts to an empty optional of whichever
// type the column has.
const std::nullopt_t no = std::nullopt;

// Columns are int, long, double, string, boolean. "-0" is an integer with the value 0, but its
// double keeps the sign; "-0.0" has a fraction and so is no integer at all. Int64Max and TwoTo63
// expect the same double, because 9223372036854775807 rounds up to 2^63, though only the former
// has a long. StringWithNul passes the length 3, as std::string would otherwise end at the NUL.
const std::vector<ValueCase> kValues = {
    {"Zero", "0", 0, 0LL, 0.0, no, no},
    {"MinusZero", "-0", 0, 0LL, -0.0, no, no},
    {"MinusZeroDouble", "-0.0", no, no, -0.0, no, no},
    {"Five", "5", 5, 5LL, 5.0, no, no},
    {"MinusFive", "-5", -5, -5LL, -5.0, no, no},
    {"IntMax", "2147483647", 2147483647, 2147483647LL, 2147483647.0, no, no},
    {"IntMin", "-2147483648", -2147483647 - 1, -2147483648LL, -2147483648.0, no, no},
    // Integers beyond 32 bits are refused by Int(), never cut to their low bits.
    {"AboveIntMax", "2147483648", no, 2147483648LL, 2147483648.0, no, no},
    {"BelowIntMin", "-2147483649", no, -2147483649LL, -2147483649.0, no, no},
    {"TwoTo32PlusOne", "4294967297", no, kTwo32 + 1, 4294967297.0, no, no},
    {"Int64Max", "9223372036854775807", no, 9223372036854775807LL, 9223372036854775807.0, no, no},
    {"TwoTo63", "9223372036854775808", no, no, 9223372036854775808.0, no, no},
    {"Fraction", "2.5", no, no, 2.5, no, no},
    {"Exponent", "1E+2", no, no, 100.0, no, no},
    {"Tenth", "0.1", no, no, 0.1, no, no},
    {"Subnormal", "4.9406564584124654e-324", no, no, 4.9406564584124654e-324, no, no},
    {"Overflow", "1e400", no, no, no, no, no},
    {"String", "\"text\"", no, no, no, std::string("text"), no},
    {"EmptyString", "\"\"", no, no, no, std::string(), no},
    {"EscapedString", "\"a\\\"\\\\\\/\\b\\f\\n\\r\\t\\u00e9\\ud83d\\ude00\"", no, no, no,
     std::string("a\"\\/\b\f\n\r\t\xc3\xa9\xf0\x9f\x98\x80"), no},
    {"StringWithNul", "\"a\\u0000b\"", no, no, no, std::string("a\0b", 3), no},
    {"NumberText", "\"5\"", no, no, no, std::string("5"), no},
    {"True", "true", no, no, no, no, true},
    {"False", "false", no, no, no, no, false},
    {"Null", "null", no, no, no, no, no},
    {"Object", "{\"a\": 1}", no, no, no, no, no},
    {"Array", "[1]", no, no, no, no, no},
};

INSTANTIATE_TEST_SUITE_P(Values, NodeValues, testing::ValuesIn(kValues), PrintValueName);

// Looking up a missing key does not throw; it gives a node that still knows its place, which is
// why the messages read [empty][a]. Going one key deeper does throw: in the last check the second
// subscript fails before Int(5) is reached, so its default never comes into play.
TEST(NodeValues, AbsentNodeGivesDefaultsOrThrows) {
  const Parser parser("{}", "empty");
  const Node root = parser.GetRoot();
  EXPECT_EQ(root.Length(), 0u);
  const Node missing = root["a"];
  EXPECT_FALSE(missing.IsSomething());
  EXPECT_EQ(missing.Int(3), 3);
  // 1LL << 40 has only zeros in its low 32 bits, so a default squeezed through an int would come
  // back as 0.
  EXPECT_EQ(missing.Long(1LL << 40), 1LL << 40);
  EXPECT_EQ(missing.Double(0.25), 0.25);
  EXPECT_EQ(missing.String("dflt"), "dflt");
  EXPECT_TRUE(missing.Boolean(true));
  EXPECT_EQ(InvalidArgument([&] { missing.Int(); }), "[empty][a]: node not an int");
  EXPECT_EQ(InvalidArgument([&] { missing.Long(); }), "[empty][a]: node not a long integer");
  EXPECT_EQ(InvalidArgument([&] { missing.Double(); }), "[empty][a]: node not a double");
  EXPECT_EQ(InvalidArgument([&] { missing.String(); }), "[empty][a]: node not a string");
  EXPECT_EQ(InvalidArgument([&] { missing.Boolean(); }), "[empty][a]: node not a boolean");
  // A default protects one level only.
  EXPECT_EQ(InvalidArgument([&] { root["a"]["b"].Int(5); }),
            "[empty][a]: calling MaybeChild(b) from non-existing node");
}

// A member holding null exists, so HasChild() is true and defaults are not used. Length() also
// differs from the absent case: null is reported as a scalar, an absent node as a null internal
// pointer.
TEST(NodeValues, PresentNullIsNotAbsent) {
  const Parser parser("{\"a\": null}", "nulls");
  const Node root = parser.GetRoot();
  EXPECT_TRUE(root.HasChild("a"));
  EXPECT_TRUE(root["a"].IsNull());
  EXPECT_EQ(InvalidArgument([&] { root["a"].Int(5); }), "[nulls][a]: node not an int");
  EXPECT_EQ(InvalidArgument([&] { root["a"].String("x"); }), "[nulls][a]: node not a string");
  EXPECT_EQ(InvalidArgument([&] { root["a"].Length(); }), "[nulls][a]: Node::Length(): scalar nodes have no length");
}

TEST(NodeValues, MixedArray) {
  const Parser parser("[1, 2.5, \"three\"]", "mixed");
  const Node root = parser.GetRoot();
  EXPECT_EQ(root.Length(), 3u);
  EXPECT_EQ(root[0].Int(), 1);
  EXPECT_EQ(root[0].Double(), 1.0);
  EXPECT_EQ(root[1].Double(), 2.5);
  EXPECT_EQ(InvalidArgument([&] { root[1].Int(); }), "[mixed][1]: node not an int");
  EXPECT_EQ(root.At(2).String(), "three");
  // An index past the end throws, in At() and in the subscript alike, unlike a missing key, which
  // gives an absent node. The message carries the position of the array and the index asked for.
  EXPECT_EQ(InvalidArgument([&] { root.At(3); }), "[mixed]: incorrect index: 3");
  // An index cut to 32 bits would become 0 here and silently return the first element.
  EXPECT_EQ(InvalidArgument([&] { root[size_t{1} << 40]; }), "[mixed]: incorrect index: 1099511627776");
  std::vector<int> ints = {9, 9, 9, 9, 9};
  EXPECT_EQ(InvalidArgument([&] { root.FillIntVector(ints); }), "[mixed]: trash in array");
  // The fill resizes the target before it reads: five elements shrink to three, 1 is stored, then
  // 2.5 stops it and the remaining 9s stay. After a throw the target is partly overwritten and
  // must not be used as a result.
  EXPECT_EQ(ints, (std::vector<int>{1, 9, 9}));
}

// Lookup by key finds the first "a", so the second is reachable by index only. Length(),
// FillKeys() and FillIntValues() count both, which keeps keys and values parallel: position 2 is
// "a" with 2.
TEST(NodeValues, DuplicateKeysKeptInOrder) {
  const Parser parser("{\"a\": 1, \"b\": 3, \"a\": 2}", "dups");
  const Node root = parser.GetRoot();
  EXPECT_EQ(root.Child("a").Int(), 1);
  EXPECT_EQ(root["a"].Int(), 1);
  EXPECT_EQ(root.Length(), 3u);
  EXPECT_EQ(root[2].Int(), 2);
  std::vector<std::string> keys;
  root.FillKeys(keys);
  EXPECT_EQ(keys, (std::vector<std::string>{"a", "b", "a"}));
  std::vector<int> values;
  root.FillIntValues(values);
  EXPECT_EQ(values, (std::vector<int>{1, 3, 2}));
}

// Contrasts Child(), which throws for a missing key, with the subscript, which gives an absent
// node, even on a number or an array. On a node that is itself absent both throw, while HasChild()
// just answers false.
TEST(NodeValues, Children) {
  const Parser parser("{\"o\": {\"k\": \"v\", \"\": 0, \"n\\u0000x\": 1}, \"s\": 5, \"l\": [true]}", "kids");
  const Node root = parser.GetRoot();
  EXPECT_TRUE(root.HasChild("o"));
  EXPECT_FALSE(root.HasChild("x"));
  EXPECT_FALSE(root["s"].HasChild("o"));
  EXPECT_FALSE(root["l"].HasChild("0"));
  EXPECT_FALSE(root["missing"].HasChild("o"));
  EXPECT_TRUE(root["o"].HasChild(""));
  // Keys are compared over their full length, including an embedded NUL. A comparison as C strings
  // would stop at the NUL and also match the key "n", which the next line rules out.
  EXPECT_TRUE(root["o"].HasChild(std::string("n\0x", 3)));
  EXPECT_FALSE(root["o"].HasChild("n"));
  EXPECT_EQ(root.Child("o").Child("k").String(), "v");
  EXPECT_EQ(InvalidArgument([&] { root.Child("x"); }), "[kids]: no such child: x");
  EXPECT_EQ(InvalidArgument([&] { root["s"].Child("x"); }), "[kids][s]: no such child: x");
  EXPECT_EQ(InvalidArgument([&] { root["missing"].Child("x"); }), "[kids][missing]: no such child: x");
  EXPECT_FALSE(root["s"]["x"].IsSomething());
  EXPECT_FALSE(root["l"]["0"].IsSomething());
  EXPECT_EQ(root["o"].At(0).String(), "v");
  EXPECT_EQ(InvalidArgument([&] { root["s"].Length(); }), "[kids][s]: Node::Length(): scalar nodes have no length");
  // At() takes the length first to check the index, so on a scalar the message is the one from
  // Length().
  EXPECT_EQ(InvalidArgument([&] { root["s"].At(0); }), "[kids][s]: Node::Length(): scalar nodes have no length");
  EXPECT_EQ(InvalidArgument([&] { root["missing"].Length(); }),
            "[kids][missing]: Node::Length(): internal node pointer is null");
  EXPECT_EQ(InvalidArgument([&] { Node().Length(); }), "[]: Node::Length(): internal node pointer is null");
  EXPECT_EQ(InvalidArgument([&] { Node()["a"]; }), "[]: calling MaybeChild(a) from non-existing node");
}

// ---- Vector fills ------------------------------------------------------------------------------

struct FillCase {
  std::string name;
  std::string text;
  std::string intVector, doubleVector, stringVector;  // "" when it fills, else the message
  // Empty again means that the fill succeeds. Keys need only an object, whereas the value fills
  // also depend on the type of each member.
  std::string keys, intValues, doubleValues, stringValues;
};

std::string PrintFillName(const testing::TestParamInfo<FillCase>& info) { return info.param.name; }

class NodeFills : public testing::TestWithParam<FillCase> {};

// Runs one fill, given as a member pointer, into a fresh vector, so no call sees what an earlier
// one left behind. T has to be named by the caller because only Fill can be deduced.
template <class T, class Fill>
std::string FillMessage(const Node& n, Fill fill) {
  std::vector<T> target;
  return InvalidArgument([&] { (n.*fill)(target); });
}

TEST_P(NodeFills, RefusedKinds) {
  const FillCase& c = GetParam();
  const Parser parser("[" + c.text + "]", "fill");
  const Node n = parser.GetRoot()[0];
  const auto expected = [](const std::string& message) {
    // InvalidArgument returns "<no exception>" when nothing is thrown, so the table's empty string
    // is translated to that text.
    return message.empty() ? std::string("<no exception>") : message;
  };
  EXPECT_EQ(FillMessage<int>(n, &Node::FillIntVector), expected(c.intVector));
  EXPECT_EQ(FillMessage<double>(n, &Node::FillDoubleVector), expected(c.doubleVector));
  EXPECT_EQ(FillMessage<std::string>(n, &Node::FillStringVector), expected(c.stringVector));
  EXPECT_EQ(FillMessage<std::string>(n, &Node::FillKeys), expected(c.keys));
  EXPECT_EQ(FillMessage<int>(n, &Node::FillIntValues), expected(c.intValues));
  EXPECT_EQ(FillMessage<double>(n, &Node::FillDoubleValues), expected(c.doubleValues));
  EXPECT_EQ(FillMessage<std::string>(n, &Node::FillStringValues), expected(c.stringValues));
}

// These texts contain the position [fill][0], which comes from the path info and the enclosing
// array in RefusedKinds; change them together.
const std::string kNotArray = "[fill][0]: non-array nodes cannot fill vectors";
const std::string kNoKeys = "[fill][0]: non-object nodes has no key-childs";
const std::string kNoValues = "[fill][0]: non-object nodes has no value-childs";
// An element of the wrong type is reported at the array, without its index. An integer too wide
// for int passes that check and fails in its own accessor, so WideIntArray expects the position
// [fill][0][1].
const std::string kTrash = "[fill][0]: trash in array";

const std::vector<FillCase> kFills = {
    {"Scalar", "5", kNotArray, kNotArray, kNotArray, kNoKeys, kNoValues, kNoValues, kNoValues},
    {"Null", "null", kNotArray, kNotArray, kNotArray, kNoKeys, kNoValues, kNoValues, kNoValues},
    {"EmptyArray", "[]", "", "", "", kNoKeys, kNoValues, kNoValues, kNoValues},
    {"EmptyObject", "{}", kNotArray, kNotArray, kNotArray, "", "", "", ""},
    {"IntArray", "[1, -2]", "", "", kTrash, kNoKeys, kNoValues, kNoValues, kNoValues},
    {"DoubleArray", "[1.5]", kTrash, "", kTrash, kNoKeys, kNoValues, kNoValues, kNoValues},
    {"WideIntArray", "[1, 4294967297]", "[fill][0][1]: node not an int", "", kTrash, kNoKeys, kNoValues,
     kNoValues, kNoValues},
    {"StringArray", "[\"a\"]", kTrash, kTrash, "", kNoKeys, kNoValues, kNoValues, kNoValues},
    {"NullInArray", "[1, null]", kTrash, kTrash, kTrash, kNoKeys, kNoValues, kNoValues, kNoValues},
    {"IntObject", "{\"a\": 1}", kNotArray, kNotArray, kNotArray, "", "", "", "[fill][0][a]: node not a string"},
    {"StringObject", "{\"a\": \"x\"}", kNotArray, kNotArray, kNotArray, "", "[fill][0][a]: node not an int",
     "[fill][0][a]: node not a double", ""},
};

INSTANTIATE_TEST_SUITE_P(Kinds, NodeFills, testing::ValuesIn(kFills), PrintFillName);

// Targets start longer, empty or shorter than the source: ten ints shrink to three, one text grows
// to three. Old contents must not survive a successful fill.
TEST(NodeFills, ValuesInDocumentOrderAndResize) {
  const Parser parser(
      "{\"ints\": [3, -1, 2147483647], \"reals\": [0.5, 1, -2e-3], \"texts\": [\"x\", \"\", \"\\u00fc\"],"
      " \"o\": {\"z\": 1, \"y\": 2.5}, \"names\": {\"k1\": \"v1\", \"k2\": \"v2\"}}",
      "order");
  const Node root = parser.GetRoot();
  std::vector<int> ints(10, 7);
  root["ints"].FillIntVector(ints);
  EXPECT_EQ(ints, (std::vector<int>{3, -1, 2147483647}));
  std::vector<double> reals;
  root["reals"].FillDoubleVector(reals);
  EXPECT_EQ(reals, (std::vector<double>{0.5, 1.0, -2e-3}));
  std::vector<std::string> texts = {"old"};
  root["texts"].FillStringVector(texts);
  EXPECT_EQ(texts, (std::vector<std::string>{"x", "", "\xc3\xbc"}));
  std::vector<std::string> keys;
  root["o"].FillKeys(keys);
  EXPECT_EQ(keys, (std::vector<std::string>{"z", "y"}));
  std::vector<double> objectReals;
  root["o"].FillDoubleValues(objectReals);
  EXPECT_EQ(objectReals, (std::vector<double>{1.0, 2.5}));
  std::vector<std::string> names;
  root["names"].FillStringValues(names);
  EXPECT_EQ(names, (std::vector<std::string>{"v1", "v2"}));
  std::vector<int> objectInts(1, 0);
  EXPECT_EQ(InvalidArgument([&] { root["o"].FillIntValues(objectInts); }), "[order][o][y]: node not an int");
  // "z" is stored as 1 before "y" with 2.5 throws. The target had already grown to two elements,
  // so the second is the 0 that resize put there.
  EXPECT_EQ(objectInts, (std::vector<int>{1, 0}));
}

}  // namespace
