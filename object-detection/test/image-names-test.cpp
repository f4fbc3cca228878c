// The name grammar: keywords as prefixes in table order, N as strtol reads it, chains split at
// their last '|', and the validity test the classifiers run on names from model files.
#include <gtest/gtest.h>

#include <string>

#include "object-detection/image-pool.h"
#include "object-detection/src/image-names.h"

namespace {

using vesko::detail::OperationKind;

// One link without a bar and what it parses to; rows with kNone expect n to be 0 as well.
struct ParseCase {
  const char* link;
  OperationKind kind;
  int n;
};

// A tail that strtol cannot read counts as no N: "gradientX" gives 0, while "gradient12abc" stops
// at the a and gives 12. The sign survives parsing, so "filter-5" is a filter with N = -5; ranges
// are left to the validity test.
const ParseCase kParseCases[] = {
    {"gray", OperationKind::kGray, 0},
    {"grayscale", OperationKind::kGray, 0},
    {"gray7", OperationKind::kGray, 0},  // gray takes no N
    {"saturation", OperationKind::kSaturation, 0},
    {"channel", OperationKind::kChannel, 0},
    {"channel2", OperationKind::kChannel, 2},
    {"gradient", OperationKind::kGradient, 0},
    {"gradient0", OperationKind::kGradient, 0},
    {"gradientX", OperationKind::kGradient, 0},
    {"gradient3", OperationKind::kGradient, 3},
    {"gradient12abc", OperationKind::kGradient, 12},
    {"gradient 4", OperationKind::kGradient, 4},   // strtol skips leading blanks
    {"gradient+2", OperationKind::kGradient, 2},   // and takes a sign
    {"gradient-1", OperationKind::kGradient, -1},
    {"gradient99999999999999999999", OperationKind::kGradient, 2147483647},  // saturated
    {"canny2", OperationKind::kCanny, 2},
    {"canny", OperationKind::kCanny, 0},
    {"rawCanny", OperationKind::kRawCanny, 0},
    {"filter128", OperationKind::kFilter, 128},
    {"filter-5", OperationKind::kFilter, -5},
    {"noSalt", OperationKind::kNoSalt, 0},
    {"hog", OperationKind::kHog, 0},
    {"hog1", OperationKind::kHog, 1},
    {"blur3", OperationKind::kNone, 0},
    {"Gray", OperationKind::kNone, 0},  // keywords are case-sensitive
    {"rawcanny", OperationKind::kNone, 0},
    {"gra", OperationKind::kNone, 0},
    {"", OperationKind::kNone, 0},
    {" gray", OperationKind::kNone, 0},
};

TEST(ImageNames, KeywordsMatchAsPrefixesInTableOrder) {
  for (const ParseCase& c : kParseCases) {
    // N is compared even where the keyword ignores it, so "gray7" must come back with 0 and not 7.
    const vesko::detail::Operation op = vesko::detail::ParseOperation(c.link);
    EXPECT_EQ(op.kind, c.kind) << c.link;
    EXPECT_EQ(op.n, c.n) << c.link;
  }
}

struct SplitCase {
  const char* name;
  const char* parent;
  const char* operation;
  // Bars plus one, empty links included: "gray|" has 2 and the empty name has 1.
  int links;
};

// "gray" and "|gray" split into the same empty parent and the same operation; the link count, 1
// against 2, tells them apart.
const SplitCase kSplitCases[] = {
    {"gray", "", "gray", 1},
    {"gray|gradient0", "gray", "gradient0", 2},
    {"gray|gradient0|canny0", "gray|gradient0", "canny0", 3},
    {"gray|", "gray", "", 2},
    {"|gray", "", "gray", 2},
    {"", "", "", 1},
};

TEST(ImageNames, ChainsSplitAtTheirLastBar) {
  for (const SplitCase& c : kSplitCases) {
    const vesko::detail::NameSplit split = vesko::detail::SplitAtLastLink(c.name);
    EXPECT_EQ(split.parent, c.parent) << c.name;
    EXPECT_EQ(split.operation, c.operation) << c.name;
    EXPECT_EQ(vesko::detail::CountLinks(c.name), c.links) << c.name;
  }
}

// Builds a name of the given number of links, which must be at least 1: 3 gives
// "gray|filter0|filter0". Each link is valid alone, so the length decides the result.
std::string ChainedName(int links) {
  std::string name = "gray";
  for (int k = 1; k < links; ++k) name += "|filter0";
  return name;
}

// Parsing is looser than validity: "gradient-1" parses as a gradient with N = -1 yet is refused
// here, where 0 and 4 pass. One bad link spoils the chain, as in "gray|canny7", and an empty link
// is bad at the front, in the middle and at the end.
TEST(ImageNames, ValidityTestsKeywordRangeAndLength) {
  const struct {
    std::string name;
    bool valid;
  } cases[] = {
      {"gray", true},
      {"grayscale", true},
      {"saturation", true},
      {"channel0", true},
      {"channel-1", false},
      {"gradient0", true},
      {"gradient4", true},
      {"gradient5", false},
      {"gradient-1", false},
      {"canny0", true},
      {"canny2", true},
      {"canny3", false},
      {"rawCanny", true},
      {"filter300", true},  // a value no pixel has gives an all-zero mask, not an error
      {"noSalt", true},
      {"hog0", true},
      {"hog", true},
      {"hog1", false},
      {"blur3", false},
      {"", false},
      {"gray|", false},
      {"|gray", false},
      {"gray||noSalt", false},
      {"gray|gradient0|canny0", true},
      {"gray|canny7", false},
      {ChainedName(vesko::kMaxImageNameLinks), true},
      {ChainedName(vesko::kMaxImageNameLinks + 1), false},
  };
  for (const auto& c : cases) EXPECT_EQ(vesko::isValidImageName(c.name), c.valid) << c.name;
}

}  // namespace
