// The settings watch: which set records below the watched node no lookup used, and which a typed
// read could not convert.
#include <string>
#include <utility>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "property-tree/mxprops.h"
#include "property-tree/settings-use.h"

namespace {

using mxprops::PTree;
using testing::ElementsAre;
using testing::IsEmpty;
using testing::Pair;

TEST(SettingsUse, NamesTheSetRecordsNoLookupUsedSinceTheWatchBegan) {
  PTree tree;
  const PTree::Ref config = tree.root("").getSubtree("config");
  config.set("core.used", 1);
  config.set("core.unused", 2);
  config.set("core.copied", 3);
  config.set("core.listed.a", 4);
  config.set("core.written", 5);
  tree.root("").set("data.x", 6);  // outside the watched node
  // A lookup before the watch does not count: the loader's writes are no use.
  (void)config.get<int>("core.unused");
  mxprops::watchSettingsUse(config);

  EXPECT_EQ(config.get<int>("core.used"), 1);
  {
    const auto guard = config.lock();
    (void)config.getRecord("core.copied");  // a dump's copy
  }
  std::vector<std::string> keys;
  config.getSubtree("core.listed").listKeysRecursive(keys, false);
  config.set("core.written", 7);
  (void)config.getOptional<int>("core.missing");  // unset: never named

  const mxprops::UnusedSettings unused = mxprops::unusedSettings(config);
  EXPECT_THAT(unused.neverUsed, ElementsAre("core.copied", "core.listed.a", "core.unused"));
  EXPECT_THAT(unused.unconvertible, IsEmpty());
  // Only the watched node answers.
  EXPECT_THAT(mxprops::unusedSettings(config.getSubtree("core")).neverUsed, IsEmpty());
  EXPECT_THAT(mxprops::unusedSettings(tree.root("")).neverUsed, IsEmpty());
}

TEST(SettingsUse, NamesTheRecordsATypedReadCouldNotConvertUntilTheyAreWritten) {
  PTree tree;
  const PTree::Ref config = tree.root("").getSubtree("config");
  const struct {
    const char* key;
    const char* text;
  } settings[] = {{"bool", "maybe"}, {"int", "2e9"}, {"big", "99999999999"}, {"real", "1,5"},
                  {"rect", "1 2 3"}, {"good", "true"}, {"text", "x"}, {"fixed", "yes"}, {"both", "1x"}};
  for (const auto& s : settings) config.set(s.key, s.text);
  mxprops::watchSettingsUse(config);

  EXPECT_EQ(config.get("bool", false), false);  // the default, as before
  EXPECT_EQ(config.get("int", 5), 5);
  EXPECT_FALSE(config.getOptional<int>("big"));
  EXPECT_THROW(config.get<double>("real"), mxprops::PropsError);
  EXPECT_FALSE(config.getOptional<ruvo::TRect<int>>("rect"));
  EXPECT_TRUE(config.get<bool>("good"));
  EXPECT_EQ(config.get<std::string>("text"), "x");
  EXPECT_EQ(config.get("fixed", false), false);
  config.set("fixed", true);  // rewritten: the text the read failed on is gone
  EXPECT_FALSE(config.getOptional<int>("both"));
  EXPECT_EQ(config.get<std::string>("both"), "1x");  // read as text too: still no integer
  // Converting a copy of a setting's text is no read of the setting.
  int value = 0;
  EXPECT_FALSE(mxprops::parseValue(config.get<std::string>("text"), value));

  const mxprops::UnusedSettings unused = mxprops::unusedSettings(config);
  EXPECT_THAT(unused.neverUsed, IsEmpty());
  EXPECT_THAT(unused.unconvertible,
              ElementsAre(Pair("big", "an integer within -2147483648..2147483647"),
                          Pair("bool", "a boolean (true, false, 1 or 0)"),
                          Pair("both", "an integer within -2147483648..2147483647"),
                          Pair("int", "an integer within -2147483648..2147483647"), Pair("real", "a decimal number"),
                          Pair("rect", "a rectangle (x y width height)")));
}

TEST(SettingsUse, ANewWatchForgetsTheFormersMarks) {
  PTree first;
  const PTree::Ref a = first.root("").getSubtree("config");
  a.set("k", "no number");
  mxprops::watchSettingsUse(a);
  EXPECT_FALSE(a.getOptional<int>("k"));
  ASSERT_EQ(mxprops::unusedSettings(a).unconvertible.size(), 1U);

  PTree second;
  const PTree::Ref b = second.root("").getSubtree("config");
  b.set("k", "1");
  mxprops::watchSettingsUse(b);
  EXPECT_THAT(mxprops::unusedSettings(a).unconvertible, IsEmpty());
  EXPECT_THAT(mxprops::unusedSettings(b).neverUsed, ElementsAre("k"));
  // The former tree's reads mark nothing any more.
  EXPECT_FALSE(a.getOptional<int>("k"));
  EXPECT_THAT(mxprops::unusedSettings(b).unconvertible, IsEmpty());
}

}  // namespace
