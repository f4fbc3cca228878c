// The settings watch: which set records below the watched node no lookup used, and which a typed
// read could not convert.
#include <source_location>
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
  // Uses count from here on. The lookup above came earlier, so "core.unused" is still reported,
  // while the read of "core.used" below is a use.
  mxprops::watchSettingsUse(config);

  EXPECT_EQ(config.get<int>("core.used"), 1);
  {
    // The record is copied under the tree's lock. Neither this copy nor the listing below counts
    // as a use, so "core.copied" and "core.listed.a" stay among the unused.
    const auto guard = config.lock();
    (void)config.getRecord("core.copied");  // a dump's copy
  }
  std::vector<std::string> keys;
  config.getSubtree("core.listed").listKeysRecursive(keys, false);
  // A write after the watch began is enough to keep the key off the unused list, although nothing
  // reads "core.written".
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
  // The texts fail in different ways: "2e9" leaves "e9" after the integer 2, "99999999999" exceeds
  // 2147483647, "1,5" leaves ",5" after the 1, and "1 2 3" lacks the fourth number of a rectangle.
  // "good" and "text" do convert to the types they are read as.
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
  // A read without a default throws, but the record is noted all the same, as with the reads that
  // return a default or an empty optional.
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
  // parseValue reports a failed text to the watch, this one too, but here it is given the copy
  // that get returned. "text" must therefore not appear among the unconvertible records below.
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
  // This call moves the watch to the second tree. Both nodes use the key "k", so a mark kept by
  // key alone would show up under the wrong tree.
  mxprops::watchSettingsUse(b);
  EXPECT_THAT(mxprops::unusedSettings(a).unconvertible, IsEmpty());
  EXPECT_THAT(mxprops::unusedSettings(b).neverUsed, ElementsAre("k"));
  // The former tree's reads mark nothing any more.
  EXPECT_FALSE(a.getOptional<int>("k"));
  EXPECT_THAT(mxprops::unusedSettings(b).unconvertible, IsEmpty());
}

// Turns the reference's recording on for one test and off again, whatever the test does.
struct RecordingReads {
  RecordingReads() { mxprops::recordSettingsReads(true); }
  ~RecordingReads() { mxprops::recordSettingsReads(false); }
  // A copy's destructor would switch recording off while the first object is still in scope.
  RecordingReads(const RecordingReads&) = delete;
  RecordingReads& operator=(const RecordingReads&) = delete;
};

using Kind = mxprops::ReadKind;

TEST(SettingsReads, RecordTypeDefaultPlaceAndRangeOfEveryTypedReadBelowTheWatchedNode) {
  PTree tree;
  const PTree::Ref config = tree.root("").getSubtree("config");
  config.set("core.frames", "25");
  config.set("core.gain", "x");  // malformed: still read, and recorded, as a number
  mxprops::watchSettingsUse(config);
  const RecordingReads recording;
  const PTree::ConstRef core = config.getSubtree("core");

  // The expected line numbers are offsets from this line, so the table depends on the exact layout
  // of the reads below: the one that throws is 6 lines down. Inserting or moving a line here means
  // changing lineOffset.
  const unsigned line = std::source_location::current().line();
  (void)core.get<int>("frames", 800);
  (void)core.get("gain", 1.5);
  (void)core.get("name", "demo");
  (void)core.getOptional<bool>("flag");
  (void)core.get<ruvo::TRect<int>>("zone", ruvo::TRect<int>(1, 2, 3, 4));
  EXPECT_THROW(core.get<unsigned>("count"), mxprops::PropsError);
  // get runs first, as an argument, and records the read; withinRange then checks 25 against 0 and
  // 144000 and notes the range. The range belongs to the key, so the three places that read
  // "core.frames" all carry it, whether before or after this line.
  EXPECT_TRUE(mxprops::withinRange(core, "frames", core.get<int>("frames", 800), 0, 144000));
  for (int i = 0; i < 3; ++i) (void)core.get<int>("frames", 800);  // one place, recorded once
  tree.root("").set("data.x", 1);
  (void)tree.root("").get<int>("data.x", 0);  // outside the watched node

  // Sorted by key, then by line. Defaults appear in the text form that a write would give, so the
  // rectangle's is "1 2 3 4"; required and optional reads have none.
  const struct {
    const char* key;
    const char* type;
    Kind kind;
    const char* defaultValue;
    const char* range;
    unsigned lineOffset;
  } expected[] = {
      {"core.count", "unsigned integer", Kind::kRequired, "", "", 6},
      {"core.flag", "boolean", Kind::kOptional, "", "", 4},
      {"core.frames", "integer", Kind::kDefaulted, "800", "0..144000", 1},
      {"core.frames", "integer", Kind::kDefaulted, "800", "0..144000", 7},
      {"core.frames", "integer", Kind::kDefaulted, "800", "0..144000", 8},
      {"core.gain", "decimal number", Kind::kDefaulted, "1.5", "", 2},
      {"core.name", "text", Kind::kDefaulted, "demo", "", 3},
      {"core.zone", "rectangle (x y width height)", Kind::kDefaulted, "1 2 3 4", "", 5},
  };
  const std::vector<mxprops::SettingRead> reads = mxprops::settingsReads(config);
  // The sizes must agree before the loop, which uses one index for both lists; ASSERT leaves the
  // test rather than let it read past the table.
  ASSERT_EQ(reads.size(), std::size(expected));
  for (std::size_t i = 0; i < reads.size(); ++i) {
    SCOPED_TRACE(reads[i].key + ":" + std::to_string(reads[i].line));
    EXPECT_EQ(reads[i].key, expected[i].key);
    EXPECT_EQ(reads[i].type, expected[i].type);
    EXPECT_EQ(reads[i].kind, expected[i].kind);
    EXPECT_EQ(reads[i].defaultValue, expected[i].defaultValue);
    EXPECT_EQ(reads[i].range, expected[i].range);
    EXPECT_EQ(reads[i].line, line + expected[i].lineOffset);
    EXPECT_EQ(reads[i].file, "property-tree/test/settings_use_test.cpp");
    EXPECT_EQ(reads[i].module, "property-tree");
  }
  // Only the watched node answers.
  EXPECT_THAT(mxprops::settingsReads(core), IsEmpty());
}

TEST(SettingsReads, NothingIsRecordedWithoutTheWatchOrWithRecordingOff) {
  PTree tree;
  const PTree::Ref config = tree.root("").getSubtree("config");
  config.set("a", 1);
  {
    const RecordingReads recording;
    // The watch sits on a sibling node, so recording is on but the read of "a" falls outside it.
    // withinRange must still give its answer.
    mxprops::watchSettingsUse(tree.root("").getSubtree("other"));
    (void)config.get<int>("a", 0);  // not below the watched node
    EXPECT_TRUE(mxprops::withinRange(config, "a", 1, 0, 2));
    EXPECT_THAT(mxprops::settingsReads(tree.root("").getSubtree("other")), IsEmpty());
  }
  // The recording object above has gone out of scope, so this watch runs with recording off. The
  // range check still works, 3 being above 2, but no read is noted.
  mxprops::watchSettingsUse(config);
  (void)config.get<int>("a", 0);  // watched, but no reference asked for
  EXPECT_FALSE(mxprops::withinRange(config, "a", 3, 0, 2));
  EXPECT_THAT(mxprops::settingsReads(config), IsEmpty());
  // A new watch starts with none recorded.
  const RecordingReads recording;
  (void)config.get<int>("a", 0);
  ASSERT_EQ(mxprops::settingsReads(config).size(), 1U);
  mxprops::watchSettingsUse(config);
  EXPECT_THAT(mxprops::settingsReads(config), IsEmpty());
}

TEST(SettingsReads, NameTheModuleFolderOfASourceFile) {
  // A leading "prj." folder is skipped when another folder follows, so "prj.core/x.cpp" keeps
  // "prj.core". The name ends before "src" or "test" and may span two folders, as in
  // "wheel-detectors/assembly". The header below "include" and the file without a folder get an
  // empty name.
  const struct {
    const char* file;
    const char* module;
  } cases[] = {
      {"prj.core/rovadezazada/src/pipeline-init.cpp", "rovadezazada"},
      {"prj.core/background-modeler/src/codebook/codebook-background-modeler.cpp", "background-modeler"},
      {"prj.core/wheel-detectors/assembly/src/wheel-detectors.cpp", "wheel-detectors/assembly"},
      {"prj.core/lanehub/lanehub.cpp", "lanehub"},
      {"prj.core/camera-controller/camera-controller.h", "camera-controller"},
      {"iris-test/irisbench.cpp", "iris-test"},
      {"include/geometry/geometry.h", ""},
      {"property-tree/test/settings_use_test.cpp", "property-tree"},
      {"prj.diz/nyrrectxt/src/recognizer/engine.cpp", "nyrrectxt"},
      {"prj.core/x.cpp", "prj.core"},
      {"main.cpp", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(mxprops::moduleOfSource(c.file), c.module) << c.file;
}

}  // namespace
