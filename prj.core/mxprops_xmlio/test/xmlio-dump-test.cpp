// Settings dumps: their exact form, secrets, failed writes and loading a dump back.
#include "mxprops_xmlio/xmlio.h"

#include "settings-test-support.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

namespace mxprops::test {
namespace {

// Fills a tree by hand or from real files, dumps its "config" part with saveToXml or saveToCfg,
// then judges the written file in one of two ways: against an exact expected text, or by loading
// it into a second tree and comparing what arrives there. The exact checks pin layout, key order,
// masking and the choice of escaped form; the reload checks pin that nothing is lost. In each test
// the tree must be filled before the dump, and the scratch directory, tree and log capture come
// fresh from the base fixture.
class DumpTest : public SettingsTest {
 protected:
  // A small configuration: the node's own value, a plain value, a path, an unset record, a secret,
  // and neighbours outside the dumped node.
  void fillConfig() {
    // The dumped node's own key is empty relative to itself, so this record shows up as n="" in
    // XML and as a line beginning with "=" in text.
    config().setValue("root");
    config().set("a", "1");
    // Resolved value and raw text differ on purpose: the dump then shows which of the two a
    // treatment picked.
    config().setRecord("m", PTree::Record{"/base/x/../m.pb", true, PathPropData{true, true, "../m.pb", "/base/x"}});
    // Reading an absent key with a default leaves a record that is not set, which a dump lists
    // when includeUnset is true.
    config().get<std::string>("u", "default");
    config().set("z.password", "secret");
    // "config-x" begins with the same letters as "config" without lying below it, so selecting
    // keys by bare text prefix would wrongly pull it into the dump.
    tree_.root("").set("config-x.a", "sibling");
    tree_.root("").set("data.k", "data");
  }
};

struct XmlDumpCase {
  const char* name;
  PathPropertyTreatment treatment;
  bool includeUnset;
  // The whole element expected for record "m", without indentation; the other lines do not depend
  // on the treatment.
  const char* pathLine;
};

class XmlDumpTest : public DumpTest, public ::testing::WithParamInterface<XmlDumpCase> {};

TEST_P(XmlDumpTest, WritesOneIndentedElementPerRecordInKeyOrder) {
  const XmlDumpCase& c = GetParam();
  fillConfig();
  ASSERT_EQ(saveToXml(dir_.file("dump.xml"), config(), c.treatment, c.includeUnset), 0);
  // Sorted relative keys give the order "", "a", "m", "u", "z.password". The comparison covers the
  // whole file, so a change in indentation, attribute order or an extra record fails here.
  const std::string expected = std::string("<?xml version=\"1.0\"?>\n<settings>\n  <properties>\n") +
                               "    <p n=\"\" v=\"root\" />\n    <p n=\"a\" v=\"1\" />\n    " + c.pathLine + "\n" +
                               (c.includeUnset ? "    <p-undef n=\"u\" />\n" : "") +
                               "    <p n=\"z.password\" v=\"********\" />\n  </properties>\n</settings>\n";
  EXPECT_EQ(dir_.read("dump.xml"), expected);
}

// PathResolved turns "m" into an ordinary <p> with the resolved value. The two other treatments
// keep <path> with the raw text, and PathAsWrittenWithBase puts "base" before "v". SetOnly differs
// from the case before it just by dropping "u".
const XmlDumpCase kXmlDumpCases[] = {
    {"Resolved", PathResolved, true, R"(<p n="m" v="/base/x/../m.pb" />)"},
    {"AsWritten", PathAsWritten, true, R"(<path n="m" v="../m.pb" />)"},
    {"AsWrittenWithBase", PathAsWrittenWithBase, true, R"(<path n="m" base="/base/x" v="../m.pb" />)"},
    {"SetOnly", PathAsWrittenWithBase, false, R"(<path n="m" base="/base/x" v="../m.pb" />)"},
};

INSTANTIATE_TEST_SUITE_P(Treatments, XmlDumpTest, ::testing::ValuesIn(kXmlDumpCases),
                         CaseName());

// The text form has no way to mark a path, so "m" is written with its resolved value. An unset
// record becomes a comment line, which the loader skips.
TEST_F(DumpTest, TextDumpWritesResolvedValuesAndUnsetLines) {
  fillConfig();
  ASSERT_EQ(saveToCfg(dir_.file("all.cfg"), config(), true), 0);
  EXPECT_EQ(dir_.read("all.cfg"), "=root\na=1\nm=/base/x/../m.pb\n# (unset) u\nz.password=********\n");
  ASSERT_EQ(saveToCfg(dir_.file("set.cfg"), config(), false), 0);
  EXPECT_EQ(dir_.read("set.cfg"), "=root\na=1\nm=/base/x/../m.pb\nz.password=********\n");
}

// The last component decides: "db.AdminPassword" is masked despite its prefix and capital letter,
// while "x.password.y" ends in "y" and is shown.
TEST_F(DumpTest, OnlyKeysWhoseLastComponentNamesAPasswordAreMasked) {
  const std::map<std::string, bool> keys = {{"lane.password", true},  {"db.AdminPassword", true},
                                            {"password", true},       {"x.password.y", false},
                                            {"passwords.list", false}, {"x.passwd", false}};
  // Each value contains its own key, so a hit in the dump can be traced to one record.
  for (const auto& [key, masked] : keys) config().set(key, "value-of-" + key);
  ASSERT_EQ(saveToXml(dir_.file("dump.xml"), config(), PathAsWrittenWithBase, true), 0);
  ASSERT_EQ(saveToCfg(dir_.file("dump.cfg"), config(), true), 0);
  const std::string xml = dir_.read("dump.xml");
  const std::string cfg = dir_.read("dump.cfg");
  for (const auto& [key, masked] : keys) {
    const std::string shown = masked ? "********" : "value-of-" + key;
    EXPECT_NE(xml.find("<p n=\"" + key + "\" v=\"" + shown + "\" />"), std::string::npos) << key;
    EXPECT_NE(cfg.find(key + "=" + shown + "\n"), std::string::npos) << key;
    if (masked) {
      // The quotes make the search exact. Without the closing one, "value-of-password" would also
      // be found in the unmasked "value-of-passwords.list".
      EXPECT_EQ(xml.find("\"value-of-" + key + "\""), std::string::npos) << key;
    }
  }
}

// With this treatment the raw text is written instead of the resolved value, so it needs masking
// of its own. The base directory stays visible.
TEST_F(DumpTest, SecretPathsHideTheirValueAsWritten) {
  config().setRecord("k.password", PTree::Record{"/d/pw.txt", true, PathPropData{true, true, "pw.txt", "/d"}});
  ASSERT_EQ(saveToXml(dir_.file("dump.xml"), config(), PathAsWrittenWithBase, true), 0);
  EXPECT_NE(dir_.read("dump.xml").find(R"(<path n="k.password" base="/d" v="********" />)"), std::string::npos);
}

// Relative to the dumped node the key is empty and names no password; collectForDump therefore
// joins the node's prefix and the key before it asks for the shown value.
TEST_F(DumpTest, MaskingLooksAtTheFullKeyOfTheDumpedNode) {
  tree_.root("").set("config.password", "secret");
  ASSERT_EQ(saveToCfg(dir_.file("node.cfg"), tree_.root("").getSubtree("config.password"), true), 0);
  EXPECT_EQ(dir_.read("node.cfg"), "=********\n");
}

struct FailedWrite {
  const char* name;
  bool xml;
  const char* target;  // "@" stands for a file in a directory that does not exist
  const char* log;
};

class FailedWriteTest : public DumpTest, public ::testing::WithParamInterface<FailedWrite> {};

TEST_P(FailedWriteTest, IsReportedNotIgnored) {
  const FailedWrite& c = GetParam();
  // The scratch directory is known only at run time, so the table holds "@" and the real path is
  // built here. Its parent "missing" is never created.
  const std::string target = std::string(c.target) == "@" ? dir_.file("missing/dump") : c.target;
  // A device such as /dev/full does not exist on every platform. The "@" target is exempt because
  // its absence is the very condition under test.
  if (!boost::filesystem::exists(target) && std::string(c.target) != "@") GTEST_SKIP() << target << " is absent";
  fillConfig();
  const int status =
      c.xml ? saveToXml(target, config(), PathAsWrittenWithBase, true) : saveToCfg(target, config(), true);
  EXPECT_EQ(status, -4);
  EXPECT_TRUE(log_->contains(mxlog::ERROR, std::string(c.log) + target)) << c.log;
}

// The two stages of writeDumpFile fail separately: a missing directory stops the open, while
// /dev/full opens and then refuses the data. Buffered output may reach the device as late as
// close(), which is why the stream is checked again after it.
const FailedWrite kFailedWrites[] = {
    {"XmlNoDirectory", true, "@", "Unable to open XML file for writing: "},
    {"TextNoDirectory", false, "@", "Unable to open text file for writing: "},
    {"XmlDeviceFull", true, "/dev/full", "Unable to write XML file: "},
    {"TextDeviceFull", false, "/dev/full", "Unable to write text file: "},
};

INSTANTIATE_TEST_SUITE_P(Targets, FailedWriteTest, ::testing::ValuesIn(kFailedWrites),
                         CaseName());

// --- A dump loads back into the same values ------------------------------------------------------

class RoundTripTest : public DumpTest {
 protected:
  // The base SetUp comes first because it installs the log capture, and the load below already
  // logs. A fatal failure in SetUp keeps the test body from running.
  void SetUp() override {
    DumpTest::SetUp();
    dir_.write("conf/main.xml",
               "<settings><properties for=\"core\"><p n=\"plain\" v=\"some value\"/>"
               "<p n=\"odd\" v=\"  &lt;a&gt; &amp; &quot;b&quot; 'c' \"/>"
               "<path n=\"model\" v=\"../data/m.pb\"/><path n=\"abs\" v=\"/opt/m.pb\"/>"
               "<rect n=\"zone\" x=\"1\" y=\"2\" w=\"30\" h=\"40\"/></properties>"
               "<include path=\"more.cfg\"/></settings>");
    dir_.write("conf/more.cfg", "core.text = from text\n");
    // Creates the directory "elsewhere"; the writers open their target without creating
    // directories.
    dir_.write("elsewhere/keep", "");
    ASSERT_EQ(loadFromXml(config(), dir_.file("conf/main.xml")), 0);
    // Adds an unset record, so that dumps with includeUnset contain something a reload cannot
    // restore.
    config().get<std::string>("core.never-set", "");
  }

  // Set records under "config" as key -> value.
  static std::map<std::string, std::string> setValues(PTree& tree) {
    std::map<std::string, std::string> values;
    for (const auto& image : snapshot(tree)) {
      // Elements 0, 1 and 2 of an image are key, value and isSet. Keys are counted from the root
      // of the tree and so begin with "config.".
      if (std::get<2>(image)) values[std::get<0>(image)] = std::get<1>(image);
    }
    return values;
  }

  // Keeps the whole image, path data included, where setValues reduces it to key and value.
  static std::vector<RecordImage> setRecords(PTree& tree) {
    std::vector<RecordImage> records;
    for (const auto& image : snapshot(tree)) {
      if (std::get<2>(image)) records.push_back(image);
    }
    return records;
  }

  PTree reloaded_;
  // Same position as config() in the other tree, so that full keys compare equal.
  PTree::Ref reloadedConfig() { return reloaded_.root("config-loader").getSubtree("config"); }
};

// The dump must lie beside main.xml: the loader resolves "../data/m.pb" against the directory of
// the file it reads, and just there do value and baseDir come out the same. The <p-undef> element
// is warned about and skipped, so set records alone are compared.
TEST_F(RoundTripTest, XmlDumpBesideTheSourceRestoresValuesAndPathData) {
  ASSERT_EQ(saveToXml(dir_.file("conf/dump.xml"), config(), PathAsWrittenWithBase, true), 0);
  ASSERT_EQ(loadFromXml(reloadedConfig(), dir_.file("conf/dump.xml")), 0);
  EXPECT_EQ(setRecords(reloaded_), setRecords(tree_));
  EXPECT_TRUE(log_->contains(mxlog::WARNING, "Unknown element in properties: p-undef"));
}

// Resolved paths are written as plain <p> values, so they survive a change of directory but lose
// their path data; the comparison is therefore limited to values.
TEST_F(RoundTripTest, ResolvedXmlDumpRestoresValuesFromAnyDirectory) {
  ASSERT_EQ(saveToXml(dir_.file("elsewhere/dump.xml"), config(), PathResolved, false), 0);
  ASSERT_EQ(loadFromXml(reloadedConfig(), dir_.file("elsewhere/dump.xml")), 0);
  EXPECT_EQ(setValues(reloaded_), setValues(tree_));
}

TEST_F(RoundTripTest, TextDumpRestoresValues) {
  ASSERT_EQ(saveToCfg(dir_.file("elsewhere/dump.cfg"), config(), true), 0);
  ASSERT_EQ(loadFromXml(reloadedConfig(), dir_.file("elsewhere/dump.cfg")), 0);
  auto expected = setValues(tree_);
  // Text lines are trimmed, so only the blanks around a value are lost.
  expected["config.core.odd"] = "<a> & \"b\" 'c'";
  EXPECT_EQ(setValues(reloaded_), expected);
}

// --- Values a plain line or a well-formed attribute cannot hold ----------------------------------

struct OddValue {
  const char* name;
  std::string key;
  std::string value;
};

class OddValueTest : public DumpTest, public ::testing::WithParamInterface<OddValue> {
 protected:
  // Dumps "config" with `save`, loads the dump into a fresh tree and answers that tree's set values.
  template <class Save>
  std::vector<RecordImage> reloadDump(const std::string& name, Save&& save) {
    // With key "v" the odd record is dumped between these two, so damage that spills over into a
    // neighbouring line or element is noticed as well.
    config().set("plain", "before");
    config().set(GetParam().key, GetParam().value);
    config().set("zz", "after");
    // EXPECT rather than ASSERT, because a fatal assertion cannot be used in a function that
    // returns a value.
    EXPECT_EQ(save(dir_.file(name)), 0);
    PTree reloaded;
    EXPECT_EQ(loadFromXml(reloaded.root("config-loader").getSubtree("config"), dir_.file(name)), 0);
    return snapshot(reloaded);
  }
};

TEST_P(OddValueTest, XmlDumpReloadsToTheSameValues) {
  const auto reloaded = reloadDump("dump.xml", [&](const std::string& path) {
    return saveToXml(path, config(), PathAsWrittenWithBase, false);
  });
  EXPECT_EQ(reloaded, snapshot(tree_));
}

TEST_P(OddValueTest, XmlDumpKeepsPathsAsWritten) {
  // The base has to be the directory the dump is written to, since the reload derives baseDir from
  // the location of the file it reads.
  const std::string base = dir_.file("");
  config().setRecord("path", PTree::Record{base + "/" + GetParam().value, true,
                                           PathPropData{true, true, GetParam().value, base}});
  const auto reloaded = reloadDump("dump.xml", [&](const std::string& path) {
    return saveToXml(path, config(), PathAsWrittenWithBase, false);
  });
  EXPECT_EQ(reloaded, snapshot(tree_));
}

TEST_P(OddValueTest, TextDumpReloadsToTheSameValues) {
  const auto reloaded = reloadDump("dump.cfg", [&](const std::string& path) { return saveToCfg(path, config(), false); });
  EXPECT_EQ(reloaded, snapshot(tree_));
}

// Unescaped, "LineFeed" would reload as "v" plus a foreign key "second". The blanks of the second
// case survive in text because the escaped line feeds enclose them and trimming cannot reach them.
// "k=v" is written as \k\x3dv=1, so the first "=" still parts key and value. The NUL case passes a
// length, as the literal would otherwise end at the NUL.
const OddValue kOddValues[] = {
    {"LineFeed", "v", "first\nsecond=injected"},
    {"LineFeedsAndBlanksAtTheEnds", "v", "\n  middle \t\n"},
    {"CarriageReturnAndTab", "v", "a\rb\tc"},
    {"Latin1Byte", "v", "caf\xe9"},
    {"ControlBytes", "v", "a\x01z\x1b\x7f"},
    {"NulByte", "v", std::string("a\0z", 3)},
    {"BackslashesBesideALineFeed", "v", "C:\\new\\x41\\\n\\"},
    {"BrokenUtf8", "v", "\xc3\x28 \xed\xa0\x80 \xef\xbf\xbf \xf4\x90\x80\x80 \xe2\x82"},
    {"ValidUtf8", "v", "Stra\xc3\x9f" "e \xe2\x82\xac \xf0\x9f\x9a\x97"},
    {"KeyWithALineFeed", "k\nv", "1"},
    {"KeyWithAnEqualsSign", "k=v", "1"},
    {"KeyWithBytesXmlCannotHold", "k\xe9.\x02", "1"},
    {"BackslashInTheKeyOfAnEscapedLine", "k\\x41", "a\nb"},
};

INSTANTIATE_TEST_SUITE_P(Values, OddValueTest, ::testing::ValuesIn(kOddValues), CaseName());

TEST_F(DumpTest, OnlyRecordsThatNeedItAreWrittenEscaped) {
  config().set("a", "C:\\new");
  config().set("b", "one\ntwo\\");
  config().set("c", "caf\xe9\x01");
  // Only "b" has a line feed, so it gets the leading backslash and its own backslash is doubled.
  // "a" keeps a single backslash, and the raw bytes of "c" go out unchanged.
  ASSERT_EQ(saveToCfg(dir_.file("dump.cfg"), config(), false), 0);
  EXPECT_EQ(dir_.read("dump.cfg"), "a=C:\\new\n\\b=one\\ntwo\\\\\nc=caf\xe9\x01\n");
  // XML decides differently: the line feed of "b" fits as a character reference, while "c" holds
  // bytes XML cannot carry and is marked escaped="true".
  ASSERT_EQ(saveToXml(dir_.file("dump.xml"), config(), PathResolved, false), 0);
  EXPECT_EQ(dir_.read("dump.xml"),
            "<?xml version=\"1.0\"?>\n<settings>\n  <properties>\n    <p n=\"a\" v=\"C:\\new\" />\n"
            "    <p n=\"b\" v=\"one&#10;two\\\" />\n    <p n=\"c\" v=\"caf\\xe9\\x01\" escaped=\"true\" />\n"
            "  </properties>\n</settings>\n");
}

}  // namespace
}  // namespace mxprops::test
