// Loading settings files and command lines from real files in a scratch directory.
#include "mxprops_xmlio/xmlio.h"

#include "settings-test-support.h"

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace mxprops::test {
namespace {

using Files = std::vector<std::pair<std::string, std::string>>;
using Values = std::vector<std::pair<std::string, std::string>>;

// Writes small settings files into a scratch directory, loads them through loadFromXml or
// loadFromCommandLine into the "config" part of a tree, and checks values, path data and log
// records. Tables of cases drive the grammar, the failing loads, the masking of bad lines and the
// command line failures; single tests cover nesting, file kinds and sizes, path resolution and
// echoes. A failed file load must leave the tree untouched, whereas a failed command line keeps
// what its earlier arguments stored. Included files have to be written before the load starts.
std::string settingsXml(const std::string& body) { return "<settings>" + body + "</settings>"; }

class LoadTest : public SettingsTest {
 protected:
  // Writes every file and loads the first one.
  int loadFiles(const Files& files) {
    // The includes of the first file are opened during the load, so its companions must exist by
    // then. The list must not be empty, since front() is taken below.
    for (const auto& [name, content] : files) dir_.write(name, content);
    return loadFromXml(config(), dir_.file(files.front().first));
  }
};

// --- What a file that loads defines -------------------------------------------------------------

struct GrammarCase {
  const char* name;
  Files files;      // the first one is loaded
  Values expected;  // "<unset>" for a key that must not be set
};

class GrammarTest : public LoadTest, public ::testing::WithParamInterface<GrammarCase> {};

// Keys that a case does not list go unchecked. A key that must stay out of the tree therefore
// needs an entry with "<unset>".
TEST_P(GrammarTest, DefinesExactlyTheExpectedValues) {
  const GrammarCase& c = GetParam();
  ASSERT_EQ(loadFiles(c.files), 0);
  for (const auto& [key, value] : c.expected) EXPECT_EQ(valueOf(key), value) << key;
}

// A block's "for" and a name are joined by a dot, so "a." and "x" give "a..x", and an empty "for"
// equals none. Erasing for="a" removes "a.x" but neither "a" itself nor "ab.y". The extension is
// compared with case, so upper.XML is read as text. In text a line is trimmed first and unescaped
// afterwards, which is why a blank written as \x20 can stand where a real one would be lost. An
// escaped key is unescaped too: k\x2e1 defines "k.1".
const GrammarCase kGrammarCases[] = {
    {"BlockPrefixes",
     {{"main.xml", settingsXml(R"(<properties for="a"><p n="x" v="1"/></properties>
                                  <properties for="b"><p n="x" v="2"/></properties>
                                  <properties><p n="x" v="3"/></properties>
                                  <properties for="a."><p n="x" v="4"/></properties>
                                  <properties for=""><p n="y" v="5"/></properties>)")}},
     {{"a.x", "1"}, {"b.x", "2"}, {"x", "3"}, {"a..x", "4"}, {"y", "5"}}},
    {"LastDefinitionWinsAndIncompleteElementsAreSkipped",
     {{"main.xml", settingsXml(R"(<!-- comment --><properties>text<p n="k" v="1"/><p n="k" v="2"/>
                                  <p n="nov"/><p v="non"/><path n="nopath"/><echo/><echovar/>
                                  <q n="unknown" v="1"/><p n="amp" v="a&amp;b"/></properties>)")}},
     {{"k", "2"}, {"nov", "<unset>"}, {"nopath", "<unset>"}, {"unknown", "<unset>"}, {"amp", "a&b"}}},
    {"EraseBelowFor",
     {{"main.xml", settingsXml(R"(<properties><p n="a" v="1"/><p n="a.x" v="2"/><p n="ab.y" v="3"/></properties>
                                  <erase-properties for="a"/>)")}},
     {{"a", "1"}, {"a.x", "<unset>"}, {"ab.y", "3"}}},
    {"EraseAllRemovesWhatCameBeforeIncludingIncludes",
     {{"main.xml", settingsXml(R"(<include path="inc.xml"/><properties><p n="p" v="1"/></properties>
                                  <erase-properties/><properties><p n="q" v="2"/></properties>)")},
      {"inc.xml", settingsXml(R"(<properties><p n="i" v="1"/></properties>)")}},
     {{"i", "<unset>"}, {"p", "<unset>"}, {"q", "2"}}},
    {"IncludeOrder",
     {{"main.xml", settingsXml(R"(<properties><p n="k" v="before"/><p n="m" v="before"/></properties>
                                  <include path="inc.xml"/><properties><p n="m" v="after"/></properties>)")},
      {"inc.xml", settingsXml(R"(<properties><p n="k" v="inc"/><p n="m" v="inc"/><p n="n" v="inc"/></properties>)")}},
     {{"k", "inc"}, {"m", "after"}, {"n", "inc"}}},
    {"SameFileIncludedTwiceIsNoCycle",
     {{"main.xml", settingsXml(R"(<include path="inc.xml"/><properties><p n="k" v="between"/></properties>
                                  <include path="inc.xml"/>)")},
      {"inc.xml", settingsXml(R"(<properties><p n="k" v="inc"/></properties>)")}},
     {{"k", "inc"}}},
    {"Rectangles",
     {{"main.xml", settingsXml(R"(<properties for="z"><rect n="r" x="1" y="2" w="30" h="40"/>
                                  <rect n="s" x="-1" y="+2" w="0" h="7"/></properties>)")}},
     {{"z.r", "1 2 30 40"}, {"z.s", "-1 2 0 7"}}},
    {"AnyRootNameAndEmptyRoot",
     {{"main.xml", R"(<whatever><include path="empty.xml"/><properties><p n="k" v="1"/></properties></whatever>)"},
      {"empty.xml", "<settings/>"}},
     {{"k", "1"}}},
    {"TextFileGrammar",
     {{"main.xml", settingsXml(R"(<include path="values.cfg"/><include path="upper.XML"/>)")},
      {"values.cfg", "key = some value\r\n# comment\r\n\r\n   \t\nk=a=b\r\n  spaced\t=\tv # kept\nempty=\n"},
      {"upper.XML", "upper=read as text\n"}},
     {{"key", "some value"}, {"k", "a=b"}, {"spaced", "v # kept"}, {"empty", ""}, {"upper", "read as text"}}},
    {"BackslashesAreLiteralUnlessTheRecordIsMarkedEscaped",
     {{"main.xml", settingsXml(R"(<properties><p n="x" v="C:\new\x41"/><p n="y" v="C:\new\x41" escaped="no"/>
                                  <p n="z" v="a\x41\\\n\t" escaped="true"/>
                                  <p n="k\x2e1" v="1" escaped="true"/></properties><include path="t.cfg"/>)")},
      {"t.cfg", "path=C:\\new\\x41\n\\e = a\\x41\\x20\\n\\\\ \n\\f\\x2e1=1\n"}},
     {{"x", "C:\\new\\x41"}, {"y", "C:\\new\\x41"}, {"z", "aA\\\n\t"}, {"k.1", "1"}, {"path", "C:\\new\\x41"},
      {"e", "aA \n\\"}, {"f.1", "1"}}},
};

INSTANTIATE_TEST_SUITE_P(Files, GrammarTest, ::testing::ValuesIn(kGrammarCases),
                         CaseName());

// --- Loads that fail leave the tree as it was ----------------------------------------------------

struct FailureCase {
  const char* name;
  // The first entry counts even when its name contains "absent": it is then loaded without having
  // been written.
  Files files;                    // the first one is loaded (it need not be written: see "absent")
  // The texts may be spread over several records, as each level of a nested failure reports for
  // itself.
  std::vector<std::string> logs;  // texts that ERROR records must contain
};

class FailureTest : public LoadTest, public ::testing::WithParamInterface<FailureCase> {};

TEST_P(FailureTest, FailsLoudlyAndChangesNothing) {
  const FailureCase& c = GetParam();
  // Many failing files redefine "a", and the rectangle cases define "r". With old values in place,
  // a partial store would show up as a changed value and not just as an added key.
  config().set("a", "old");
  config().set("r", "old");
  const auto before = snapshot(tree_);
  Files written;
  for (const auto& file : c.files) {
    // The name is the switch: a file whose path contains "absent" is left out of the directory.
    if (file.first.find("absent") == std::string::npos) written.push_back(file);
  }
  for (const auto& [name, content] : written) dir_.write(name, content);
  EXPECT_EQ(loadFromXml(config(), dir_.file(c.files.front().first)), -4);
  // The snapshot includes unset records and path data, so even a record created by mere reading
  // would be noticed.
  EXPECT_EQ(snapshot(tree_), before);
  for (const auto& text : c.logs) EXPECT_TRUE(log_->contains(mxlog::ERROR, text)) << text;
}

// Stands ahead of the faulty part in many cases, so the load has already gathered definitions when
// it fails. It must be defined above the table, because objects of one source file are initialized
// in the order of their definitions.
const std::string kDefinesA = R"(<properties><p n="a" v="new"/><p n="b" v="new"/></properties>)";

const FailureCase kFailureCases[] = {
    {"MalformedXml", {{"main.xml", "<settings><properties><p n='a' v='1'></properties>"}},
     {"could not parse file ", "main.xml"}},
    {"MissingXmlFile", {{"absent.xml", ""}}, {"could not parse file ", "absent.xml"}},
    {"MissingTextFile", {{"absent.cfg", ""}}, {"Unable to open text file: ", "absent.cfg"}},
    {"MissingInclude", {{"main.xml", settingsXml(kDefinesA + R"(<include path="sub/absent.xml"/>)")}},
     {"could not parse file ", "could not <include/> file ", "sub/absent.xml"}},
    {"BadLineInIncludedTextFile",
     {{"main.xml", settingsXml(kDefinesA + R"(<include path="vals.cfg"/>)")}, {"vals.cfg", "ok=1\n1x=2\n"}},
     {"Invalid first symbol at ", "vals.cfg:2: 1x=2", "could not <include/> file "}},
    {"TextLineWithoutEquals", {{"t.cfg", "a=1\n\nnoequals\n"}}, {"No '=' symbol at ", "t.cfg:3: noequals"}},
    {"TextLineWithoutName", {{"t.cfg", "a=1\n=5\n"}}, {"Invalid first symbol at ", "t.cfg:2: =5"}},
    {"UnknownBlock", {{"main.xml", settingsXml(kDefinesA + "<bogus/>")}},
     {"Unknown element in settings: bogus (file ", "main.xml"}},
    {"RectCoordinateNotAnInteger",
     {{"main.xml", settingsXml(R"(<properties><p n="a" v="new"/><rect n="r" x="1.5" y="2" w="3" h="4"/></properties>)")}},
     {"could not convert some properties of <rect n=\"r\"/> (file ", "main.xml"}},
    {"RectCoordinateNotANumber",
     {{"main.xml", settingsXml(R"(<properties><rect n="r" x="1" y="2" w="3" h="abc"/></properties>)")}},
     {"could not convert some properties of <rect n=\"r\"/>"}},
    {"IncludesItself", {{"main.xml", settingsXml(kDefinesA + R"(<include path="main.xml"/>)")}},
     {"include cycle: ", "could not <include/> file "}},
    {"IncludeCycleAcrossDirectories",
     {{"top/a.xml", settingsXml(kDefinesA + R"(<include path="../other/b.xml"/>)")},
      {"other/b.xml", settingsXml(R"(<include path="./../top/a.xml"/>)")}},
     {"include cycle: ", "other/./../top/a.xml", "could not <include/> file "}},
    {"IncludedDirectory", {{"main.xml", settingsXml(kDefinesA + R"(<include path="adir"/>)")}, {"adir/x.xml", ""}},
     {"Unable to read text file: ", "adir"}},
    {"IncludedDirectoryNamedXml",
     {{"main.xml", settingsXml(kDefinesA + R"(<include path="adir.xml"/>)")}, {"adir.xml/x.xml", ""}},
     {"adir.xml: not a regular file", "could not parse file ", "could not <include/> file "}},
    {"IncludedDevice", {{"main.xml", settingsXml(kDefinesA + R"(<include path="/dev/zero"/>)")}},
     {"Unable to read text file: /dev/zero: not a regular file", "could not <include/> file /dev/zero"}},
    {"UnknownEscapeInText", {{"t.cfg", "a=1\n\\b=x\\q\n"}}, {"Invalid escape sequence at ", "t.cfg:2: \\b=x\\q"}},
    {"ShortHexEscapeInText", {{"t.cfg", "\\b=x\\x4\n"}}, {"Invalid escape sequence at ", "t.cfg:1: "}},
    {"EscapedKeyNotBeginningWithALetter", {{"t.cfg", "\\\\x31b=1\n"}}, {"Invalid first symbol at ", "t.cfg:1: "}},
    {"BadEscapeInXml",
     {{"main.xml", settingsXml(R"(<properties><p n="a" v="new"/><p n="b" v="x\" escaped="true"/></properties>)")}},
     {"invalid escape sequence in <p n=\"b\"/> (file ", "main.xml"}},
};

INSTANTIATE_TEST_SUITE_P(Files, FailureTest, ::testing::ValuesIn(kFailureCases),
                         CaseName());

// A chain of files, each including the next one; `levels` nested includes below the first.
void writeIncludeChain(const TempDir& dir, int levels) {
  // Writes levels + 1 files, d0 to d<levels>; the last one has no include.
  for (int i = 0; i <= levels; ++i) {
    // Each file has a directory of its own, so every step also goes through "..": d0/../d1/f.xml,
    // then d0/../d1/../d2/f.xml.
    const std::string next = i < levels ? "<include path=\"../d" + std::to_string(i + 1) + "/f.xml\"/>" : "";
    dir.write("d" + std::to_string(i) + "/f.xml",
              settingsXml("<properties><p n=\"level" + std::to_string(i) + "\" v=\"1\"/></properties>" + next));
  }
}

TEST_F(LoadTest, IncludesNestUpToTheLimit) {
  // The first file is not counted: d0 plus 32 nested files make 33 files, and the deepest one
  // still takes effect.
  writeIncludeChain(dir_, 32);
  ASSERT_EQ(loadFromXml(config(), dir_.file("d0/f.xml")), 0);
  EXPECT_EQ(valueOf("level0"), "1");
  EXPECT_EQ(valueOf("level32"), "1");
}

TEST_F(LoadTest, IncludesNestedBeyondTheLimitFail) {
  // One level more than the limit allows.
  writeIncludeChain(dir_, 33);
  EXPECT_EQ(loadFromXml(config(), dir_.file("d0/f.xml")), -4);
  EXPECT_TRUE(log_->contains(mxlog::ERROR, "includes nested deeper than 32 levels at "));
  // "level0" had been read before the limit was hit, which shows that the whole load is dropped
  // and not just the branch that is too deep.
  EXPECT_EQ(valueOf("level0"), "<unset>");
}

// A missing coordinate skips the element and the load goes on, unlike a coordinate that is present
// but no integer, which fails the load. A rectangle without "n" is treated the same way and
// reported under an empty name.
TEST_F(LoadTest, RectWithMissingAttributeIsSkippedWithAWarning) {
  config().set("r", "old");
  dir_.write("main.xml", settingsXml(R"(<properties><rect n="r" x="1" y="2" w="3"/><rect x="1" y="2" w="3" h="4"/>
                                         <p n="k" v="1"/></properties>)"));
  ASSERT_EQ(loadFromXml(config(), dir_.file("main.xml")), 0);
  // A skipped rectangle leaves the earlier value alone instead of clearing it.
  EXPECT_EQ(valueOf("r"), "old");
  EXPECT_EQ(valueOf("k"), "1");
  EXPECT_TRUE(log_->contains(mxlog::WARNING, "some properties of <rect n=\"r\"/> are missing (file "));
  EXPECT_TRUE(log_->contains(mxlog::WARNING, "some properties of <rect n=\"\"/> are missing"));
}

// --- A bad line never shows a secret ------------------------------------------------------------

struct SecretLine {
  const char* name;
  const char* line;
  const char* logged;  // the line as the error must show it
};

class SecretLineTest : public LoadTest, public ::testing::WithParamInterface<SecretLine> {};

TEST_P(SecretLineTest, IsLoggedWithItsValueMasked) {
  EXPECT_EQ(loadFiles({{"t.cfg", std::string("ok=1\n") + GetParam().line + "\n"}}), -4);
  EXPECT_TRUE(log_->contains(mxlog::ERROR, std::string("t.cfg:2: ") + GetParam().logged)) << GetParam().logged;
  // Looks at records of any priority, so the secret may not slip out in a debug message or in the
  // report of an outer level either.
  EXPECT_FALSE(log_->mentions("hunter2"));
}

// These lines cannot be parsed, so the end of the key must be found without relying on "=": a
// colon or a blank serves as well. The mask replaces the rest of the line, blanks included, so
// "hunter2 and more" becomes a single mask. A bare "db.password" has nothing to hide and is shown
// as it is.
const SecretLine kSecretLines[] = {
    {"ColonInsteadOfEquals", "db.password: hunter2", "db.password: ********"},
    {"BlankInsteadOfEquals", "db.AdminPassword hunter2", "db.AdminPassword ********"},
    {"BadFirstSymbol", "1db.password = hunter2 and more", "1db.password = ********"},
    {"BadEscape", "\\lane.password=hunter2\\q", "\\lane.password=********"},
    {"NoValueToMask", "db.password", "db.password"},
    {"OtherKeysAreShownWhole", "db.user: alice", "db.user: alice"},
};

INSTANTIATE_TEST_SUITE_P(Lines, SecretLineTest, ::testing::ValuesIn(kSecretLines), CaseName());

// --- Only regular files of bounded size are read ------------------------------------------------

// Makes `name` a sparse file of `size` bytes that begins with `head`.
std::string sparseFile(const TempDir& dir, const std::string& name, const std::string& head, off_t size) {
  const std::string path = dir.write(name, head);
  // Growing a file this way fills it with zero bytes without writing them, which keeps the 64 MiB
  // tests cheap on file systems with sparse files.
  EXPECT_EQ(::truncate(path.c_str(), size), 0);
  return path;
}

// 64 * 1048576 = 67108864, the number the error messages quote. It is an off_t because truncate
// takes one.
constexpr off_t kSizeCap = off_t{64} << 20;

TEST_F(LoadTest, AnIncludedFifoIsRefusedWithoutWaitingForAWriter) {
  // Nobody opens the pipes for writing, so an ordinary blocking open for reading would hang. That
  // the test ends at all is part of what it checks.
  ASSERT_EQ(::mkfifo(dir_.file("pipe.xml").c_str(), 0600), 0);
  ASSERT_EQ(::mkfifo(dir_.file("pipe.cfg").c_str(), 0600), 0);
  // The extension selects the reader, so both the XML and the text path are tried.
  for (const std::string name : {"pipe.xml", "pipe.cfg"}) {
    dir_.write("main.xml", settingsXml(R"(<properties><p n="a" v="1"/></properties><include path=")" + name + "\"/>"));
    EXPECT_EQ(loadFromXml(config(), dir_.file("main.xml")), -4) << name;
    EXPECT_TRUE(log_->contains(mxlog::ERROR, dir_.file(name) + ": not a regular file")) << name;
    EXPECT_TRUE(log_->contains(mxlog::ERROR, "could not <include/> file " + dir_.file(name))) << name;
  }
  // "a" stands before the include in main.xml, yet the refused include keeps it out of the tree.
  EXPECT_EQ(valueOf("a"), "<unset>");
}

TEST_F(LoadTest, TextFilesUpTo64MiBLoad) {
  // A comment line runs to the end, so the whole file is valid text.
  sparseFile(dir_, "big.cfg", "a=1\n#", kSizeCap);
  // The big file is reached through an include, where the rule about regular files applies as
  // well; at exactly the limit it still loads.
  dir_.write("main.xml", settingsXml(R"(<include path="big.cfg"/>)"));
  ASSERT_EQ(loadFromXml(config(), dir_.file("main.xml")), 0);
  EXPECT_EQ(valueOf("a"), "1");
}

TEST_F(LoadTest, FilesBeyond64MiBAreRefusedUnread) {
  // One byte above the limit is enough to be refused.
  const std::string text = sparseFile(dir_, "big.cfg", "a=1\n#", kSizeCap + 1);
  const std::string xml = sparseFile(dir_, "big.xml", "<settings/>", kSizeCap + 1);
  dir_.write("main.xml", settingsXml(R"(<include path="big.cfg"/>)"));
  // Covers the limit for a text file and an XML file given directly, and for a text file reached
  // through an include.
  for (const std::string& path : {text, xml, dir_.file("main.xml")}) {
    EXPECT_EQ(loadFromXml(config(), path), -4) << path;
  }
  EXPECT_TRUE(log_->contains(mxlog::ERROR, "Unable to read text file: " + text + ": larger than 67108864 bytes"));
  EXPECT_TRUE(log_->contains(mxlog::ERROR, "Unable to read XML file: " + xml + ": larger than 67108864 bytes"));
  EXPECT_TRUE(log_->contains(mxlog::ERROR, "could not parse file " + xml));
  EXPECT_TRUE(log_->contains(mxlog::ERROR, "could not <include/> file " + text));
  // "a=1" is the very first line of big.cfg, so it would be set if the beginning of the file had
  // been used.
  EXPECT_EQ(valueOf("a"), "<unset>");
}

TEST_F(LoadTest, AGivenFileThatIsNoRegularFileIsReadUpTo64MiB) {
  // A file named on the command line may be a pipe (a shell's process substitution); a device
  // that never ends is cut at the limit.
  EXPECT_EQ(loadFromXml(config(), "/dev/zero"), -4);
  // The complaint is about size, not kind. The same device reached through an include is refused
  // as "not a regular file", so the stricter rule holds for includes and not for the file the
  // caller names.
  EXPECT_TRUE(log_->contains(mxlog::ERROR, "Unable to read text file: /dev/zero: larger than 67108864 bytes"));
  // An empty text file is valid and defines nothing.
  EXPECT_EQ(loadFromXml(config(), "/dev/null"), 0);
}

// --- Paths and includes resolve against the directory of the file that names them --------------

TEST_F(LoadTest, PathsResolveAgainstTheirOwnFilesDirectory) {
  const std::string root = dir_.file("");
  // Three files in three directories, each with names relative to itself. Resolving against the
  // first file's directory throughout would miss sub/c.cfg and give "model" a wrong value.
  dir_.write("opt/config/a.xml", settingsXml(R"(<properties for="m"><path n="rel" v="../data/m.pb"/>
                                                 <path n="abs" v="/data/m.pb"/></properties>
                                                 <include path="../shared/b.xml"/>)"));
  dir_.write("opt/shared/b.xml", settingsXml(R"(<properties><path n="model" v="models/x.pb"/></properties>
                                                 <include path="sub/c.cfg"/>)"));
  dir_.write("opt/shared/sub/c.cfg", "fromtext=1\n");
  ASSERT_EQ(loadFromXml(config(), root + "/opt/config/a.xml"), 0);

  const PTree::Record rel = recordOf("m.rel");
  // Value = directory of the file + "/" + the text as written. The ".." is not folded away.
  EXPECT_EQ(rel.value, root + "/opt/config/../data/m.pb");
  EXPECT_TRUE(rel.isSet);
  EXPECT_TRUE(rel.pathData.isPath);
  EXPECT_TRUE(rel.pathData.isRelative);
  EXPECT_EQ(rel.pathData.rawValue, "../data/m.pb");
  EXPECT_EQ(rel.pathData.baseDir, root + "/opt/config");

  const PTree::Record abs = recordOf("m.abs");
  // An absolute path is stored unchanged and marked as not relative, but the base directory is
  // recorded all the same.
  EXPECT_EQ(abs.value, "/data/m.pb");
  EXPECT_TRUE(abs.pathData.isPath);
  EXPECT_FALSE(abs.pathData.isRelative);
  EXPECT_EQ(abs.pathData.baseDir, root + "/opt/config");

  // The directory of an included file is itself built by joining: "opt/config" plus
  // "../shared/b.xml" leaves "opt/config/../shared" as the base for "models/x.pb".
  EXPECT_EQ(recordOf("model").value, root + "/opt/config/../shared/models/x.pb");
  EXPECT_EQ(recordOf("model").pathData.baseDir, root + "/opt/config/../shared");
  EXPECT_EQ(valueOf("fromtext"), "1");
}

TEST_F(LoadTest, RelativeFileNamesResolveAgainstTheWorkingDirectory) {
  dir_.write("conf/a.xml", settingsXml(R"(<properties><path n="p" v="x.pb"/></properties>)"));
  // The working directory belongs to the whole process, so it is saved here and restored below
  // before the status is checked. A failing load then cannot leave later tests in the scratch
  // directory.
  const std::string saved = boost::filesystem::current_path().string();
  ASSERT_EQ(::chdir(dir_.file("").c_str()), 0);
  const int status = loadFromXml(config(), "./conf/a.xml");
  ASSERT_EQ(::chdir(saved.c_str()), 0);
  ASSERT_EQ(status, 0);
  // The system reports the working directory with symbolic links resolved, so the scratch path has
  // to be made canonical to compare equal. The "./" of the argument stays in the result.
  EXPECT_EQ(recordOf("p").value, boost::filesystem::canonical(dir_.file("")).string() + "/./conf/x.pb");
}

TEST_F(LoadTest, LaterValuesKeepPathDataOfTheSameLoadButNotOfEarlierLoads) {
  // "p" is redefined by a <p> in the same file and "q" by an included text file, so both ways to
  // override a path within one load are covered.
  dir_.write("a.xml", settingsXml(R"(<properties><path n="p" v="x.pb"/><p n="p" v="plain"/>
                                      <path n="q" v="y.pb"/></properties><include path="q.cfg"/>)"));
  dir_.write("q.cfg", "q=from text\n");
  dir_.write("b.xml", settingsXml(R"(<properties><p n="p" v="again"/></properties>)"));
  ASSERT_EQ(loadFromXml(config(), dir_.file("a.xml")), 0);
  EXPECT_EQ(recordOf("p").value, "plain");
  // Within one load the later definition replaces the value alone; the path data of the earlier
  // <path> stays.
  EXPECT_EQ(recordOf("p").pathData.rawValue, "x.pb");
  EXPECT_EQ(recordOf("q").value, "from text");
  EXPECT_EQ(recordOf("q").pathData.rawValue, "y.pb");

  ASSERT_EQ(loadFromXml(config(), dir_.file("b.xml")), 0);
  EXPECT_EQ(recordOf("p").value, "again");
  // A new load starts with empty settings and storeDefinition writes whole records, so the path
  // data left by the first load is overwritten with none.
  EXPECT_FALSE(recordOf("p").pathData.isPath);
  EXPECT_EQ(recordOf("p").pathData.rawValue, "");
}

TEST_F(LoadTest, EchoesLogWhatTheLoadDefinedSoFarAndHideSecrets) {
  dir_.write("inc.xml", settingsXml(R"(<properties><p n="early" v="1"/></properties>)"));
  // Each echovar stands at a chosen point: "later" is echoed before and after its definition,
  // "early" comes from the include, and "db.later" is asked for from a block without a prefix.
  dir_.write("main.xml", settingsXml(R"(<include path="inc.xml"/>
      <properties for="db"><echo v="hello"/><echovar n="later"/><echovar n="password"/>
        <p n="later" v="2"/><p n="password" v="s3cret"/><echovar n="later"/><echovar n="password"/></properties>
      <properties><echovar n="early"/><echovar n="db.later"/></properties>)"));
  ASSERT_EQ(loadFromXml(config(), dir_.file("main.xml")), 0);
  EXPECT_TRUE(log_->contains(mxlog::DEBUG, "echo: hello"));
  // At its first echo "later" has no definition yet and is logged as empty, which shows that
  // echoes run in document order and not after the load.
  EXPECT_TRUE(log_->contains(mxlog::DEBUG, "echovar: later=''"));
  EXPECT_TRUE(log_->contains(mxlog::DEBUG, "echovar: later='2'"));
  EXPECT_TRUE(log_->contains(mxlog::DEBUG, "echovar: password='********'"));
  EXPECT_TRUE(log_->contains(mxlog::DEBUG, "echovar: early='1'"));
  EXPECT_TRUE(log_->contains(mxlog::DEBUG, "echovar: db.later='2'"));
  EXPECT_FALSE(log_->mentions("s3cret"));
  // Masking affects the log only; the tree receives the real value.
  EXPECT_EQ(valueOf("db.password"), "s3cret");
}

// --- Command line -------------------------------------------------------------------------------

class CommandLineTest : public LoadTest {
 protected:
  int load(const std::vector<std::string>& arguments) {
    std::vector<const char*> argv;
    // The pointers refer into `arguments`, which outlives the call.
    for (const auto& argument : arguments) argv.push_back(argument.c_str());
    return loadFromCommandLine(config(), static_cast<int>(argv.size()), argv.data());
  }
};

TEST_F(CommandLineTest, PairsAndFilesApplyInOrder) {
  const std::string extra =
      dir_.write("extra.xml", settingsXml(R"(<properties><p n="a" v="file"/><p n="b" v="file"/></properties>)"));
  // "-a" is given before and after the file and "-b" only before it, so the results show that the
  // later source wins either way. The argument after a name is its value whatever it looks like:
  // "-y" becomes the value of "x". Only one dash is cut off, so "--d" sets the key "-d", and
  // slashes in a name turn into dots.
  ASSERT_EQ(load({"-core/logger/priority-thresh", "5", "-a", "early", "-b", "early", extra, "-a", "late", "-x",
                  "-y", "--d", "v", "-e", ""}),
            0);
  EXPECT_EQ(valueOf("core.logger.priority-thresh"), "5");
  EXPECT_EQ(valueOf("a"), "late");
  EXPECT_EQ(valueOf("b"), "file");
  EXPECT_EQ(valueOf("x"), "-y");
  EXPECT_EQ(valueOf("-d"), "v");
  // An empty argument is a proper value: the record is set, otherwise valueOf would answer
  // "<unset>".
  EXPECT_EQ(valueOf("e"), "");
}

TEST_F(CommandLineTest, NoArgumentsLoadNothing) {
  EXPECT_EQ(loadFromCommandLine(config(), 0, nullptr), 0);
  // With a count of zero or below the loop body never runs, so the null argv is not touched.
  EXPECT_EQ(loadFromCommandLine(config(), -1, nullptr), 0);
  EXPECT_TRUE(snapshot(tree_).empty());
}

// A command line pair goes through PTree::set, which changes the value and leaves the path data in
// place. Loading a second file would replace the whole record.
TEST_F(CommandLineTest, AValueKeepsThePathDataOfItsRecord) {
  dir_.write("a.xml", settingsXml(R"(<properties><path n="p" v="x.pb"/></properties>)"));
  ASSERT_EQ(load({dir_.file("a.xml"), "-p", "/elsewhere.pb"}), 0);
  EXPECT_EQ(recordOf("p").value, "/elsewhere.pb");
  EXPECT_EQ(recordOf("p").pathData.rawValue, "x.pb");
}

struct CommandLineFailure {
  const char* name;
  std::vector<std::string> arguments;  // "@" stands for a settings file that fails to load
  std::string log;
};

class CommandLineFailureTest : public CommandLineTest, public ::testing::WithParamInterface<CommandLineFailure> {};

TEST_P(CommandLineFailureTest, StopsAtTheBadArgumentKeepingTheEarlierOnes) {
  // The bad arguments are placed between "-first" and "-after", so one run shows both that earlier
  // settings stay and that later ones are not reached.
  std::vector<std::string> arguments = {"-first", "1"};
  for (const auto& argument : GetParam().arguments) {
    // The written file has an unclosed element, so it fails while being parsed.
    arguments.push_back(argument == "@" ? dir_.write("bad.xml", "<settings>") : argument);
  }
  arguments.insert(arguments.end(), {"-after", "1"});
  EXPECT_EQ(load(arguments), -4);
  EXPECT_EQ(valueOf("first"), "1");
  EXPECT_EQ(valueOf("after"), "<unset>");
  // The priority is left open here, because one of the expected texts is logged by a macro and not
  // by the loader's own error calls.
  EXPECT_TRUE(log_->mentions(GetParam().log)) << GetParam().log;
}

// An empty argument begins with neither "-" nor ":", so it is taken as a file name. The last text
// contains the source of the guarded call itself, so renaming `tree` or `argv` in
// loadFromCommandLine changes what must be expected here.
const CommandLineFailure kCommandLineFailures[] = {
    {"DashAlone", {"-", "v"}, "could not set property (at -)"},
    {"Symbol", {":sym"}, "symbols are not supported"},
    {"EmptyFileName", {""}, "Unable to open text file: "},
    {"FailingFile", {"@"}, "QEL_LOGGED_GUARDED_CALL(loadFromXml(tree, argv[i])) => -4"},
};

INSTANTIATE_TEST_SUITE_P(Arguments, CommandLineFailureTest, ::testing::ValuesIn(kCommandLineFailures),
                         CaseName());

TEST_F(CommandLineTest, NameWithoutValueAtTheEndFails) {
  // The check for a following argument comes before anything is stored for "-b", while the pair
  // ahead of it has already been applied.
  EXPECT_EQ(load({"-a", "1", "-b"}), -4);
  EXPECT_EQ(valueOf("a"), "1");
  EXPECT_TRUE(log_->contains(mxlog::ERROR, "could not parse command line arguments (at -b)"));
}

// The form check a program runs before it loads anything: the first argument whose form the load
// refuses, or that no setting's key can have, named for the user; files are not read, values not
// taken for keys.
TEST_F(CommandLineTest, FormErrorsNameTheFirstBadArgumentWithoutLoading) {
  // A lone "-" at the end "needs a value", because a missing follower is tested before a missing
  // name; with "v" behind it the name is what is lacking. "--help" is called unknown although it
  // has no value either, as that test comes first. "--b" after "-a" passes because a pair skips
  // its value. The load itself is more lenient and accepts "--d v" as a setting.
  const struct {
    std::vector<std::string> arguments;
    std::string error;
  } cases[] = {
      {{}, ""},
      {{"-a", "1", "no-such-file.xml", "-b", "-c"}, ""},
      {{"-a", "--b", "-x", ":v"}, ""},
      {{"-a", "1", "-b"}, "-b needs a value"},
      {{"-"}, "- needs a value"},
      {{"-", "v"}, "\"-\" needs a setting's name"},
      {{"-a", "1", ":sym", "-b"}, "no symbols (:sym)"},
      {{"--help"}, "unknown option --help"},
      {{"-a", "1", "--verbose", "1", "-b"}, "unknown option --verbose"},
  };
  for (const auto& c : cases) {
    std::vector<const char*> argv;
    for (const auto& argument : c.arguments) argv.push_back(argument.c_str());
    EXPECT_EQ(commandLineFormError(static_cast<int>(argv.size()), argv.data()), c.error) << c.error;
  }
  EXPECT_TRUE(snapshot(tree_).empty());
  // An empty text is found in any message, so a count of zero means that nothing at all was
  // logged.
  EXPECT_EQ(log_->count(""), 0);
}

}  // namespace
}  // namespace mxprops::test
