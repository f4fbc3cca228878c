// Position texts of nodes: path info, keys and indices in brackets, absent nodes named by what
// was asked for, and the cut to the 20 innermost parts.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "json-utils/yajl-parser.h"
#include "json_test_support.h"

namespace {

using jsontest::InvalidArgument;
using qx::yajl::Node;
using qx::yajl::Parser;

// A document nesting alternately objects (key "k<level>") and arrays (one element) `depth`
// levels below the root, with the number 1 at the bottom; the node there, and its expected parts.
struct Deep {
  std::string text;
  std::vector<std::string> parts;  // outermost first, without the root
};

Deep MakeDeep(int depth) {
  Deep deep;
  std::string open, close;
  for (int level = 0; level < depth; ++level) {
    if (level % 2 == 0) {
      open += "{\"k" + std::to_string(level) + "\": ";
      close = "}" + close;
      deep.parts.push_back("k" + std::to_string(level));
    } else {
      open += "[";
      close = "]" + close;
      deep.parts.push_back("0");
    }
  }
  deep.text = open + "1" + close;
  return deep;
}

Node Descend(const Parser& parser, const Deep& deep) {
  Node node = parser.GetRoot();
  for (const std::string& part : deep.parts) node = part == "0" ? node[0] : node[part];
  return node;
}

std::string Bracketed(const std::vector<std::string>& parts, size_t from) {
  std::string text;
  for (size_t i = from; i < parts.size(); ++i) text += "[" + parts[i] + "]";
  return text;
}

struct DepthCase {
  int depth;
  bool cut;
};

std::string PrintDepthName(const testing::TestParamInfo<DepthCase>& info) {
  return "Depth" + std::to_string(info.param.depth);
}

class NodePathDepth : public testing::TestWithParam<DepthCase> {};

TEST_P(NodePathDepth, CutToTwentyInnermostParts) {
  const DepthCase c = GetParam();
  const Deep deep = MakeDeep(c.depth);
  const Parser parser(deep.text, "deep.json");
  const Node node = Descend(parser, deep);
  ASSERT_EQ(node.Int(), 1);
  std::vector<std::string> all = {"deep.json"};
  all.insert(all.end(), deep.parts.begin(), deep.parts.end());
  const std::string expected =
      c.cut ? "[...path is too long...]" + Bracketed(all, all.size() - 20) : Bracketed(all, 0);
  EXPECT_EQ(node.GetFullPathInfo(), expected);
  EXPECT_EQ(InvalidArgument([&] { node.String(); }), expected + ": node not a string");
}

// 19 levels below the root make 20 parts, which already count as too long.
INSTANTIATE_TEST_SUITE_P(Depths, NodePathDepth,
                         testing::Values(DepthCase{0, false}, DepthCase{1, false}, DepthCase{18, false},
                                         DepthCase{19, true}, DepthCase{20, true}, DepthCase{25, true},
                                         DepthCase{300, true}),
                         PrintDepthName);

TEST(NodePath, AbsentNodeNamedByItsKeyUnderItsParent) {
  const Parser parser("{\"detectors\": [{\"a\": 1}, {}, {\"size\": 2}]}", "models/wheel.json");
  const Node root = parser.GetRoot();
  EXPECT_EQ(InvalidArgument([&] { root["detectors"][2]["scale"].Double(); }),
            "[models/wheel.json][detectors][2][scale]: node not a double");
  EXPECT_EQ(InvalidArgument([&] { root["name"].String(); }), "[models/wheel.json][name]: node not a string");
  EXPECT_EQ(root["detectors"][1].GetFullPathInfo(), "[models/wheel.json][detectors][1]");
  EXPECT_EQ(Node().GetFullPathInfo(), "[]");
  EXPECT_EQ(Node(nullptr, "orphan", nullptr).GetFullPathInfo(), "[orphan]");
}

TEST(NodePath, IndexOfDuplicateValuesAndKeys) {
  const Parser parser("[[5, 5, {\"x\": {\"x\": true}}], {\"x\": 1, \"x\": {\"y\": 0}}]", "p");
  const Node root = parser.GetRoot();
  EXPECT_EQ(root[0][1].GetFullPathInfo(), "[p][0][1]");
  EXPECT_EQ(InvalidArgument([&] { root[0][2]["x"]["x"].Int(); }), "[p][0][2][x][x]: node not an int");
  // The second member "x" is reached by index; its position shows its key.
  EXPECT_EQ(InvalidArgument([&] { root[1][1]["y"].String(); }), "[p][1][x][y]: node not a string");
}

TEST(NodePath, ThirtyFiveCharacterPrefix) {
  const std::string text = "{\"classifier\": {\"stages\": [{\"threshold\": \"high\"}]}}";
  const Parser parser(text, "");
  const std::string prefix = "[" + text.substr(0, 35) + "]";
  EXPECT_EQ(InvalidArgument([&] { parser.GetRoot()["classifier"]["stages"][0]["threshold"].Double(); }),
            prefix + "[classifier][stages][0][threshold]: node not a double");
}

}  // namespace
