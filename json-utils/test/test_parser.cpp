// Parsing: what is accepted and refused, path info, error texts, the nesting limit, comments,
// the text up to its first NUL, and locale-independent numbers.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "json-utils/file-path.h"
#include "json-utils/yajl-parser.h"
#include "json_test_support.h"
#include "test-support/temp-dir.h"

namespace {

using jsontest::CommaDecimalLocale;
using jsontest::InvalidArgument;
using jsontest::StartsWith;
using qx::yajl::Node;
using qx::yajl::Parser;

// Feeds texts to the parser and checks either the tree it builds or the exact start of the error
// it throws. A table covers which texts are accepted; the single tests after it cover path info,
// reuse of one parser, limits and input through a file path. Path info links them: it opens parse
// errors plainly, as in "doc: ", and node errors in brackets, as in "[second]: ". A parse replaces
// the parser's tree and path info even when it fails, so the tests look at both afterwards.
struct AcceptCase {
  std::string name;
  std::string text;
  bool accepted;
};

std::string PrintAcceptName(const testing::TestParamInfo<AcceptCase>& info) { return info.param.name; }

class ParserAccepts : public testing::TestWithParam<AcceptCase> {};

// Parse() is called on a default parser, so a refused text must leave the root absent. An accepted
// one must give a present root, which includes a top-level null.
TEST_P(ParserAccepts, AcceptsOrRefuses) {
  const AcceptCase& c = GetParam();
  Parser parser;
  const std::string error = InvalidArgument([&] { parser.Parse(c.text, "doc"); });
  if (c.accepted) {
    EXPECT_EQ(error, "<no exception>");
    EXPECT_TRUE(parser.GetRoot().IsSomething());
  } else {
    EXPECT_TRUE(StartsWith(error, "doc: ")) << error;
    EXPECT_FALSE(parser.GetRoot().IsSomething());
  }
}

// A document is exactly one value, with white space and comments allowed around and inside it.
// Text without a value is refused just like text with two.
const std::vector<AcceptCase> kAcceptCases = {
    {"EmptyObject", "{}", true},
    {"EmptyArray", "[]", true},
    {"TopLevelNumber", "42", true},
    {"TopLevelString", "\"x\"", true},
    {"TopLevelNull", " null ", true},
    {"BlockCommentBefore", "/* model */ {\"a\": 1}", true},
    {"LineCommentBefore", "// model\n{\"a\": 1}", true},
    {"CommentsEverywhere", "[1, /* two */ 2 // end\n, 3] // after", true},
    {"CommentInsideObject", "{\"a\" /* k */ : // v\n 1}", true},
    {"EmptyText", "", false},
    {"OnlyWhiteSpace", " \n\t ", false},
    {"OnlyComment", "/* nothing */", false},
    {"TwoValues", "1 2", false},
    {"TwoObjects", "{} {}", false},
    {"TrailingComma", "[1,]", false},
    {"TrailingCommaInObject", "{\"a\":1,}", false},
    {"UnclosedArray", "[1, 2", false},
    {"BareWord", "nil", false},
    {"SingleQuotes", "['a']", false},
    {"KeyNotString", "{1: 2}", false},
    {"LeadingZero", "01", false},
    {"InvalidUtf8", "\"\xff\"", false},
    {"TruncatedUtf8", "[\"\xc3\"]", false},
    {"ControlCharacterInString", "\"a\x01\"", false},
    {"BadEscape", "\"\\q\"", false},
    {"NaNWord", "NaN", false},
};

INSTANTIATE_TEST_SUITE_P(Texts, ParserAccepts, testing::ValuesIn(kAcceptCases), PrintAcceptName);

// Even without a tree GetRoot() can be called; it returns an absent node whose position is the
// empty path info in brackets.
TEST(Parser, DefaultHasNoTree) {
  const Parser parser;
  EXPECT_FALSE(parser.GetRoot().IsSomething());
  EXPECT_EQ(parser.GetPathInfo(), "");
  EXPECT_EQ(parser.GetRoot().GetFullPathInfo(), "[]");
}

TEST(Parser, ConstructorParsesAndThrows) {
  const Parser parser("{\"a\": [1]}", "model.json");
  EXPECT_EQ(parser.GetPathInfo(), "model.json");
  EXPECT_EQ(parser.GetRoot()["a"][0].Int(), 1);
  EXPECT_TRUE(StartsWith(InvalidArgument([] { Parser p("{", "bad.json"); }), "bad.json: "));
}

TEST(Parser, ErrorTextIsPathInfoAndVerboseYajlError) {
  Parser parser;
  const std::string error = InvalidArgument([&] { parser.Parse("{\"a\": tru}", "m.json"); });
  EXPECT_TRUE(StartsWith(error, "m.json: lexical error: invalid string in json text.")) << error;
  EXPECT_NE(error.find("(right here) ------^"), std::string::npos) << error;
  // The verbose error quotes the input, so this check works only while the input itself holds no
  // '['.
  EXPECT_EQ(error.find('['), std::string::npos) << "the parse error has no position brackets";
}

// Without path info the start of the text takes its place, both in GetPathInfo() and as the
// outermost part of node positions. The text here is longer than 35 bytes, so the cut shows.
TEST(Parser, EmptyPathInfoIsFirst35BytesOfText) {
  const std::string text = "{\"detector\": {\"scales\": [1, 2, 3], \"name\": \"wheel\"}}";
  Parser parser(text, "");
  EXPECT_EQ(parser.GetPathInfo(), text.substr(0, 35));
  EXPECT_EQ(parser.GetRoot().GetFullPathInfo(), "[" + text.substr(0, 35) + "]");
  EXPECT_EQ(InvalidArgument([&] { parser.GetRoot()["detector"]["name"].Int(); }),
            "[" + text.substr(0, 35) + "][detector][name]: node not an int");

  // A shorter text is its own path info.
  EXPECT_TRUE(StartsWith(InvalidArgument([] { Parser p("[1,", ""); }), "[1,: parse error: premature EOF"));
}

// After the failure the parser carries the new path info but no tree, so nodes behave as absent:
// Int() throws under [second], and Int(4) returns 4. The last parse shows that the same object
// remains usable.
TEST(Parser, FailedParseDropsPreviousTree) {
  Parser parser("{\"a\": 1}", "first");
  const std::string error = InvalidArgument([&] { parser.Parse("{\"a\": ", "second"); });
  EXPECT_TRUE(StartsWith(error, "second: ")) << error;
  EXPECT_FALSE(parser.GetRoot().IsSomething());
  EXPECT_EQ(parser.GetPathInfo(), "second");
  EXPECT_EQ(InvalidArgument([&] { parser.GetRoot().Length(); }), "[second]: Node::Length(): internal node pointer is null");
  EXPECT_EQ(InvalidArgument([&] { parser.GetRoot().Int(); }), "[second]: node not an int");
  EXPECT_EQ(parser.GetRoot().Int(4), 4);

  parser.Parse("[true]", "third");
  EXPECT_TRUE(parser.GetRoot()[0].Boolean());
}

TEST(Parser, TextEndsAtFirstNul) {
  // The length 11 counts the NUL and the seven bytes after it; without it std::string would drop
  // them and the test would prove nothing. In the second text the closing bracket lies behind the
  // NUL, so the array stays open and the parse fails.
  const Parser parser(std::string("[1]\0garbage", 11), "nul");
  EXPECT_EQ(parser.GetRoot().Length(), 1u);
  EXPECT_TRUE(StartsWith(InvalidArgument([] { Parser p(std::string("[1\0]", 4), "cut"); }), "cut: "));
}

TEST(Parser, NestingLimit) {
  const auto nested = [](size_t depth) { return std::string(depth, '[') + std::string(depth, ']'); };
  const Parser deepest(nested(Parser::kMaxNestingDepth), "deep");
  Node node = deepest.GetRoot();
  // Starts at 1 because the root is already the first level: 1023 steps lead from it to the
  // innermost, empty array.
  for (size_t level = 1; level < Parser::kMaxNestingDepth; ++level) node = node[0];
  EXPECT_EQ(node.Length(), 0u);

  // One level more fails at the bracket that opens it, the 1025th byte, as the text consists of
  // opening brackets up to there.
  const std::string error = InvalidArgument([&] { Parser p(nested(Parser::kMaxNestingDepth + 1), "deeper"); });
  EXPECT_TRUE(StartsWith(error, "deeper: parse error: arrays and objects nested deeper than 1024 levels at byte 1025"))
      << error;
  // Far deeper documents fail the same way without exhausting the stack, in objects too.
  std::string objects;
  // These objects are never closed, yet the expected error is the depth and not a premature end,
  // so the parser must stop at the limit instead of reading on.
  for (int i = 0; i < 200000; ++i) objects += "{\"k\":";
  EXPECT_TRUE(StartsWith(InvalidArgument([&] { Parser p(objects, "objects"); }), "objects: parse error: arrays and "
                                                                                   "objects nested deeper"));
  EXPECT_TRUE(StartsWith(InvalidArgument([&] { Parser p(nested(1000000), "arrays"); }), "arrays: parse error: arrays"));
}

TEST(Parser, LargeFlatArrayAndReuse) {
  std::string text = "[";
  for (int i = 0; i < 200000; ++i) text += std::to_string(i) + ",";
  // Each number in the loop leaves a comma behind; the final -1 closes the list, since a trailing
  // comma is refused. It also makes the length 200001.
  text += "-1]";
  Parser parser(text, "flat");
  ASSERT_EQ(parser.GetRoot().Length(), 200001u);
  EXPECT_EQ(parser.GetRoot()[199999].Int(), 199999);
  EXPECT_EQ(parser.GetRoot()[200000].Int(), -1);
  for (int round = 0; round < 3; ++round) {
    parser.Parse("{\"a\": [{\"b\": " + std::to_string(round) + "}]}", "again");
    EXPECT_EQ(parser.GetRoot()["a"][0]["b"].Int(), round);
  }
}

TEST(Parser, ParsesThroughFilePath) {
  tro_test::TempDir dir;
  dir.write("models/wheel.json", "{\"scale\": 1.5}");
  // Path info is the relative name "wheel.json", without the directory the loader is rooted in.
  const qx::utils::FilePath path(new qx::utils::RootedFileLoader(dir.file("models")), "wheel.json", {}, false);
  const Parser parser(path);
  EXPECT_EQ(parser.GetPathInfo(), "wheel.json");
  EXPECT_EQ(parser.GetRoot()["scale"].Double(), 1.5);
  EXPECT_EQ(InvalidArgument([&] { parser.GetRoot()["scale"].Int(); }), "[wheel.json][scale]: node not an int");

  const qx::utils::FilePath missing(new qx::utils::FileLoader, dir.file("none.json"), {}, false);
  // A file that cannot be loaded raises a runtime_error with the loader's text, not the invalid
  // argument that bad JSON gives, so callers have to handle both.
  EXPECT_EQ(jsontest::ThrownText<std::runtime_error>([&] { Parser p(missing); }),
            "Failed to load " + dir.file("none.json"));
}

TEST_F(CommaDecimalLocale, NumbersReadTheSame) {
  ASSERT_FALSE(locale().empty()) << "could not build a comma-decimal locale";
  char printed[32];
  std::snprintf(printed, sizeof printed, "%.1f", 1.5);
  // Guards against an empty pass: if printf still wrote "1.5", the locale would not be in effect
  // and the checks below would show nothing.
  ASSERT_STREQ(printed, "1,5") << "the locale is active for the C library";

  const Parser parser("[1.5, -2.25e2, 1e-3, 7, 0.1]", "numbers");
  const Node root = parser.GetRoot();
  // A conversion that followed the locale would stop at the point and read 1.5 as 1.
  EXPECT_EQ(root[0].Double(), 1.5);
  EXPECT_EQ(root[1].Double(), -225.0);
  EXPECT_EQ(root[2].Double(), 1e-3);
  EXPECT_EQ(root[3].Int(), 7);
  EXPECT_EQ(root[4].Double(), 0.1);
  std::vector<double> values;
  root.FillDoubleVector(values);
  EXPECT_EQ(values, (std::vector<double>{1.5, -225.0, 1e-3, 7.0, 0.1}));
}

}  // namespace
