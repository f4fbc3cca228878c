// Program start-up against the real loaders and settings processor, with files in a scratch directory.
#include "trostart/trostart.h"

#include "mxprops_xmlio/test/settings-test-support.h"
#include "property-tree/settings-use.h"
#include "tro-settings-processor/test/test-support.h"

#include <boost/filesystem.hpp>
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <optional>
#include <source_location>
#include <sstream>
#include <string>
#include <vector>

namespace tro {
namespace {

using mxprops::test::LogCapture;
using mxprops::test::TempDir;

// The settings-kind bits used here: 1 derives "core.classifier.path" from "config-dir", 4 fails
// without the dispatcher's scheduler settings.
constexpr int kClassifierPath = 1;
constexpr int kCoreScheduler = 4;

// Gives each test its own tree, scratch directory and log capture. State of the process, such as
// the logger's settings and the keys checkSettingsUse has already named, outlives a test, so cases
// that touch it restore it or use keys of their own.
class StartupTest : public ::testing::Test {
 protected:
  void SetUp() override { log_ = LogCapture::install(); }
  void TearDown() override { LogCapture::uninstall(log_); }

  // The first argument stands for the program path. The pointers refer to the strings of
  // `arguments`, which outlive the call, and the array has no closing null, so its size alone
  // bounds it.
  tbf::PSubsystemServices start(int settingsKind, const std::vector<std::string>& arguments) {
    std::vector<const char*> argv;
    for (const auto& argument : arguments) argv.push_back(argument.c_str());
    return initSubsystemServicesFromCommandLine(tree_, settingsKind, static_cast<int>(argv.size()), argv.data());
  }

  // Reads through the empty origin whatever role wrote the value; "<unset>" tells a missing key
  // from an empty one.
  std::string config(const std::string& key) {
    return tree_.root("").getSubtree("config").get(key, "<unset>");
  }

  TempDir dir_;
  mxprops::PTree tree_;
  std::shared_ptr<LogCapture> log_;
};

TEST_F(StartupTest, ConfigDirFollowsTheProgramPathWithoutNormalisation) {
  // Relative program paths are completed against the current directory, so their expected results
  // are built from it at run time.
  const std::string cwd = boost::filesystem::current_path().string();
  const std::pair<std::string, std::string> cases[] = {
      {"/opt/lane/bin/rerazud", "/opt/lane/bin/../config"},
      {"/rerazud", "/../config"},
      {"bin/rerazud", cwd + "/bin/../config"},
      {"rerazud", cwd + "/../config"},
      {"", "../config"},
  };
  for (const auto& [program, expected] : cases) EXPECT_EQ(getConfigDirFromExecutablePath(program), expected) << program;
}

TEST_F(StartupTest, ProgramPathAloneSetsConfigDirAndBuildsTheRootServices) {
  // Kind 0 has neither of the bits above, so no classifier path is derived and no scheduler
  // settings are demanded.
  const tbf::PSubsystemServices services = start(0, {"/opt/lane/bin/rerazud"});
  ASSERT_TRUE(services);
  EXPECT_EQ(config("config-dir"), "/opt/lane/bin/../config");
  EXPECT_EQ(services->getMyId(), "");
  EXPECT_EQ(services->getRootConfig().getPrefix(), "config");
  EXPECT_EQ(services->getMyConfig().getPrefix(), "config");
  EXPECT_EQ(services->getRootData().getPrefix(), "data");
  EXPECT_EQ(services->getMyData().getPrefix(), "data");
  // The origins are empty although "config-dir" was written to the same node through a handle
  // labelled "config-loader".
  for (const std::string& origin : {services->getMyConfig().getOrigin(), services->getRootConfig().getOrigin(),
                                    services->getMyData().getOrigin(), services->getRootData().getOrigin()}) {
    EXPECT_EQ(origin, "");
  }
  // A fresh registry, shared by the services derived from the root.
  auto object = std::make_shared<tbf::Object>();
  // Looked up before registration to show that the registry starts empty; the derived services
  // must then find the very same object.
  EXPECT_FALSE(services->lookupObject("thing"));
  EXPECT_TRUE(services->registerObject("thing", object));
  EXPECT_EQ(services->getForSubId("core", "core")->lookupObject("thing"), object);
}

TEST_F(StartupTest, CommandLineLoadsIntoConfigAndTheProcessorSeesConfigDir) {
  // The file is given as a bare argument between key and value pairs, and its "core" group with
  // the name "name" becomes the key "core.name".
  const std::string file = dir_.write(
      "conf/extra.xml", "<settings><properties for=\"core\"><p n=\"name\" v=\"file\"/></properties></settings>");
  // Slashes in an option become dots in the key. The "/given" directory is there to be replaced by
  // the one derived from the program path.
  const auto services = start(kClassifierPath, {"/srv/bin/rerazud", "-config-dir", "/given", "-core/classifier/id",
                                                "std", file, "-core/other", "x"});
  ASSERT_TRUE(services);
  EXPECT_EQ(config("config-dir"), "/srv/bin/../config");
  EXPECT_EQ(config("core.name"), "file");
  EXPECT_EQ(config("core.other"), "x");
  // Holds only if "config-dir" was set before the processor ran, as the path joins that directory
  // with the id "std".
  EXPECT_EQ(config("core.classifier.path"), "/srv/bin/../config/classification_tables/std.xml");
  EXPECT_EQ(services->getMyConfig().get<std::string>("core.name"), "file");
}

TEST_F(StartupTest, BadCommandLineGivesNoServices) {
  // The pair "-a 1" comes before the absent file, so it is already loaded when the failure is met.
  EXPECT_FALSE(start(0, {"/srv/rerazud", "-a", "1", dir_.file("absent.xml")}));
  EXPECT_TRUE(log_->contains(mxlog::ERROR, "Unable to parse command line"));
  EXPECT_EQ(config("a"), "1");
  // A refused command line returns before the directory is set.
  EXPECT_EQ(config("config-dir"), "<unset>");
}

TEST_F(StartupTest, FailingSettingsProcessorGivesNoServicesButKeepsTheLoadedValues) {
  // The tree holds no scheduler settings, so bit 4 makes the processor fail after loading has
  // succeeded.
  EXPECT_FALSE(start(kCoreScheduler, {"/srv/rerazud", "-a", "1"}));
  EXPECT_TRUE(log_->contains(mxlog::ERROR, "Failed to preprocess settings"));
  EXPECT_EQ(config("a"), "1");
  // Present here, unlike after a bad command line, because this step comes before the processor.
  EXPECT_EQ(config("config-dir"), "/srv/../config");
}

TEST_F(StartupTest, MissingProgramPathStillStarts) {
  // With no arguments argv is never dereferenced, and an empty program path leaves just
  // "../config".
  EXPECT_TRUE(initSubsystemServicesFromCommandLine(tree_, 0, 0, nullptr));
  EXPECT_EQ(config("config-dir"), "../config");
}

TEST_F(StartupTest, LoadConfigPTreeLoadsIntoConfig) {
  // The loader behind loadConfigPTree takes plain name=value text as well as XML.
  const std::string file = dir_.write("a.cfg", "name=value\n");
  EXPECT_EQ(loadConfigPTree(tree_, file), 0);
  EXPECT_EQ(config("name"), "value");
  EXPECT_LT(loadConfigPTree(tree_, dir_.file("absent.xml")), 0);
}

TEST_F(StartupTest, ConfigsListLoadsInOrderAndStopsAtTheFirstFailure) {
  // Only "b" is in both files, so its final value shows the load order, while "a" shows that the
  // second file keeps what it does not mention.
  const std::string first = dir_.write("first.cfg", "a=first\nb=first\n");
  const std::string second = dir_.write("second.cfg", "b=second\n");
  const std::string third = dir_.write("third.cfg", "c=third\n");

  const auto services = initSubsystemServicesFromConfigsList(tree_, 0, {first, second}, "some/dir");
  ASSERT_TRUE(services);
  EXPECT_EQ(config("a"), "first");
  EXPECT_EQ(config("b"), "second");
  EXPECT_EQ(config("config-dir"), "some/dir");

  const std::string absent = dir_.file("absent.cfg");
  // The absent file stands first, so "c" stays unset; the tree is the one filled above, so
  // "config-dir" keeps its earlier value instead of "other".
  EXPECT_FALSE(initSubsystemServicesFromConfigsList(tree_, 0, {absent, third}, "other"));
  // The newline is part of the message's own text.
  EXPECT_TRUE(log_->contains(mxlog::ERROR, "Failed to load settings from " + absent + "\n"));
  EXPECT_EQ(config("c"), "<unset>");
  EXPECT_EQ(config("config-dir"), "some/dir");
}

TEST_F(StartupTest, EmptyConfigsListStillBuildsServices) {
  EXPECT_TRUE(initSubsystemServicesFromConfigsList(tree_, 0, {}, "/cfg"));
  EXPECT_EQ(config("config-dir"), "/cfg");
}

// Logs one record per priority with a marker and says which ones reached the console.
std::vector<bool> consoleShows(const std::string& marker, const std::vector<mxlog::Priority>& priorities) {
  ::testing::internal::CaptureStderr();
  // Marker and priority number together let each record be found on its own in the captured text.
  for (const auto priority : priorities) MXLOG(priority, "trostart-test", "%s-%d", marker.c_str(), int(priority));
  // Flushed before the capture ends, so that no record reaches the console too late to be seen.
  mxlog::flush();
  const std::string console = ::testing::internal::GetCapturedStderr();
  std::vector<bool> shown;
  for (const auto priority : priorities) {
    shown.push_back(console.find(marker + "-" + std::to_string(int(priority))) != std::string::npos);
  }
  return shown;
}

TEST_F(StartupTest, ConfigureLoggerAppliesTheLoggerSettings) {
  const std::string logFile = dir_.file("x.log");
  const auto services = start(0, {"/srv/rerazud", "-core/logger/log-file-name", logFile,
                                  "-core/logger/console-log-enabled", "true", "-core/logger/priority-thresh", "3"});
  ASSERT_TRUE(services);
  // Two steps down from the root reach the "core.logger" node, where configureLogger finds its
  // keys without a prefix.
  configureLogger(services->getForSubId("", "core")->getForSubId("logger", "logger"));
  EXPECT_EQ(mxlog::getLogFile(), logFile);
  EXPECT_EQ(consoleShows("configured", {mxlog::WARNING, mxlog::INFO}), (std::vector<bool>{true, false}));
  EXPECT_TRUE(boost::filesystem::exists(logFile));

  // Changed directly in the tree: services built earlier see the new value without another
  // start-up.
  tree_.root("").set("config.core.logger.console-log-enabled", "false");
  configureLogger(services->getForSubId("", "core")->getForSubId("logger", "logger"));
  EXPECT_EQ(consoleShows("silent", {mxlog::WARNING}), (std::vector<bool>{false}));

  // No logger settings at all: no file, console on, every priority passes.
  mxprops::PTree emptyTree;
  const auto defaults = initSubsystemServicesFromConfigsList(emptyTree, 0, {}, "/cfg");
  ASSERT_TRUE(defaults);
  // The root services are passed here; their node holds none of the logger's keys, so every
  // default applies.
  configureLogger(defaults);
  EXPECT_EQ(mxlog::getLogFile(), "");
  EXPECT_EQ(consoleShows("defaults", {mxlog::WARNING, mxlog::TRACE}), (std::vector<bool>{true, true}));
  // The threshold belongs to the process, so it is left wide open for the tests that follow.
  mxlog::setLogPriority(mxlog::TRACE);
}

// The settings given on the command line are watched: a value its module could not read as its
// type is named at ERROR and refuses the settings; one nobody read is named at WARNING only when
// asked, since it may belong to a part switched off. Each key once; a password is not shown.
TEST_F(StartupTest, SettingsNoModuleCouldUseAreNamedOnce) {
  // One pair per outcome: "count" and "name" convert, "enabld" is never read, "flag" and "period"
  // do not fit their types, and the mixed-case "Password" checks that masking ignores case. The
  // value "-5x" is still taken as a value despite its dash.
  const auto services = start(0, {"/srv/rerazud", "-core/count", "3", "-core/enabld", "false", "-core/flag", "maybe",
                                  "-core/period", "-5x", "-core/auth/Password", "12 34", "-core/name", "n"});
  ASSERT_TRUE(services);
  const mxprops::PTree::ConstRef core = services->getForSubId("", "core")->getMyConfig();
  EXPECT_EQ(core.get("count", 1), 3);
  // A value that cannot be converted gives the caller's default, or an empty optional below; the
  // failure shows only in the later check.
  EXPECT_FALSE(core.get("flag", false));
  EXPECT_EQ(core.get("period", 7), 7);
  EXPECT_FALSE(core.getOptional<int>("auth.Password"));
  EXPECT_EQ(core.get<std::string>("name"), "n");

  // Three values did not convert, so the check fails; the unread key is left out because warnings
  // are off.
  EXPECT_FALSE(checkSettingsUse(services->getRootConfig(), false));
  mxlog::flush();
  EXPECT_TRUE(log_->contains(mxlog::ERROR, "Setting core.flag='maybe' is not a boolean (true, false, 1 or 0)"));
  EXPECT_TRUE(log_->contains(mxlog::ERROR, "Setting core.period='-5x' is not an integer"));
  EXPECT_TRUE(log_->contains(mxlog::ERROR, "Setting core.auth.Password='********' is not an integer"));
  EXPECT_FALSE(log_->mentions("12 34"));
  EXPECT_FALSE(log_->mentions("enabld"));
  EXPECT_FALSE(log_->mentions("core.count"));

  // Still false although the three errors were already named: the result does not depend on what
  // is logged this time.
  EXPECT_FALSE(checkSettingsUse(services->getRootConfig(), true));
  mxlog::flush();
  EXPECT_TRUE(log_->contains(mxlog::WARNING, "Setting core.enabld is not used"));
  EXPECT_FALSE(log_->mentions("core.name"));
  // Set by the start-up itself and not read by this test, yet it must not be reported as unused.
  EXPECT_FALSE(log_->mentions("config-dir"));
  EXPECT_FALSE(checkSettingsUse(services->getRootConfig(), false));
  EXPECT_FALSE(checkSettingsUse(services->getRootConfig(), true));
  mxlog::flush();
  // Four checks must leave one record a key. The names are remembered for the whole process, so
  // another test expecting records for these keys would not get them.
  for (const char* key : {"core.flag=", "core.period=", "core.enabld "}) EXPECT_EQ(log_->count(key), 1) << key;
}

// The reference's recording, which a start-up with the variable turns on, off again whatever the
// test does.
struct RecordingOff {
  // Needed because declaring the copy constructor, even as deleted, suppresses the implicit
  // default constructor.
  RecordingOff() = default;
  // A destructor also runs when a failed ASSERT returns early from the test.
  ~RecordingOff() { mxprops::recordSettingsReads(false); }
  RecordingOff(const RecordingOff&) = delete;
  RecordingOff& operator=(const RecordingOff&) = delete;
};

// A file that cannot be opened gives an empty text; binary mode keeps line ends as written.
std::string fileText(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

// With TRO_SETTINGS_READS set at start-up, each settings check rewrites that file with every typed
// read of a setting so far: one line a place, its texts escaped so that a line stays a record.
TEST_F(StartupTest, SettingsReadsAreWrittenToTheFileTheVariableNames) {
  const std::string reads = dir_.file("reads.tsv");
  {
    // Must be set before start(), which is when the variable is looked at to turn recording on.
    const test::ScopedEnv variable("TRO_SETTINGS_READS", reads);
    const RecordingOff recordingOff;
    const auto services = start(0, {"/srv/rerazud", "-core/count", "3"});
    ASSERT_TRUE(services);
    const mxprops::PTree::ConstRef core = services->getForSubId("", "core")->getMyConfig();
    // The expected places count from this line: the read of "count" is 1 below, "label" 3 and
    // "flag" 4. Inserting, removing or wrapping a line among the next four breaks the comparison.
    const unsigned line = std::source_location::current().line();
    EXPECT_EQ(core.get<int>("count"), 3);
    // Adds the range "1..9" to the record of the read above instead of making a line of its own.
    EXPECT_TRUE(mxprops::withinRange(core, "count", 3, 1, 9));
    // The default holds a tab, a backslash and a newline, one of each character that the writer
    // escapes.
    EXPECT_EQ(core.get<std::string>("label", "a\tb\\c\nd"), "a\tb\\c\nd");
    EXPECT_FALSE(core.getOptional<bool>("flag"));
    EXPECT_TRUE(checkSettingsUse(services->getRootConfig(), false));

    const std::string place = "\ttrostart\tprj.core/trostart/test/trostart-test.cpp:";
    // Lines are expected in key order, so "core.flag" comes before "core.label" although it was
    // read after it. Adjacent tabs are empty defaults or ranges.
    const std::string expected = "core.count\tinteger\trequired\t\t1..9" + place + std::to_string(line + 1) + "\n" +
                                 "core.flag\tboolean\toptional\t\t" + place + std::to_string(line + 4) + "\n" +
                                 "core.label\ttext\tdefault\ta\\tb\\\\c\\nd\t" + place + std::to_string(line + 3) + "\n";
    // Settings the processor read come first or between; only this test's keys are compared.
    std::string written;
    std::istringstream lines(fileText(reads));
    for (std::string l; std::getline(lines, l);) {
      if (l.starts_with("core.")) written += l + "\n";
    }
    EXPECT_EQ(written, expected);
  }
  // Without the variable nothing is recorded, and no file is written.
  boost::filesystem::remove(reads);
  // The block above has ended, so recording is off and the variable no longer names the file.
  mxprops::PTree tree;
  const auto services = initSubsystemServicesFromConfigsList(tree, 0, {}, "/cfg");
  ASSERT_TRUE(services);
  (void)services->getRootConfig().get("core.count", 1);
  EXPECT_TRUE(checkSettingsUse(services->getRootConfig(), false));
  // Called directly as well as through the check: without the variable it returns before opening
  // anything.
  writeSettingsReads(services->getRootConfig());
  EXPECT_FALSE(boost::filesystem::exists(reads));
  EXPECT_TRUE(mxprops::settingsReads(services->getRootConfig()).empty());
}

// Settings that every module could read pass.
TEST_F(StartupTest, SettingsAllUsedPass) {
  // A fresh tree that is given no settings files, only the directory.
  mxprops::PTree tree;
  const auto services = initSubsystemServicesFromConfigsList(tree, 0, {}, "/cfg");
  ASSERT_TRUE(services);
  EXPECT_TRUE(checkSettingsUse(services->getRootConfig(), true));
  // Not the watched node: nothing to name.
  EXPECT_TRUE(checkSettingsUse(services->getRootData(), true));
}

TEST(ShouldEnableOutput, OnlyTheExactTextTrueDisablesOutput) {
  const char* saved = std::getenv("TRO_DISABLE_OUTPUT");
  // Copied into a string because the pointer from getenv may become invalid once the variable is
  // changed.
  const std::optional<std::string> previous = saved ? std::optional<std::string>(saved) : std::nullopt;
  // An unset variable and an empty one are separate cases; "true " with its trailing space shows
  // that the text is not trimmed.
  const std::pair<std::optional<std::string>, bool> cases[] = {
      {std::nullopt, true}, {"true", false}, {"TRUE", true}, {"1", true}, {"true ", true}, {"", true}, {"false", true},
  };
  for (const auto& [value, enabled] : cases) {
    if (value) {
      ::setenv("TRO_DISABLE_OUTPUT", value->c_str(), 1);
    } else {
      ::unsetenv("TRO_DISABLE_OUTPUT");
    }
    EXPECT_EQ(shouldEnableOutput(), enabled) << value.value_or("(unset)");
  }
  // Puts the environment back, including the unset state, for whatever runs later in the process.
  if (previous) {
    ::setenv("TRO_DISABLE_OUTPUT", previous->c_str(), 1);
  } else {
    ::unsetenv("TRO_DISABLE_OUTPUT");
  }
}

// The failure path ends the process, so it runs in a death-test child of its own.
class StartupDeathTest : public ::testing::Test {
 protected:
  // This style runs the test binary anew for the child instead of going on from a bare fork, which
  // would carry over only the calling thread.
  void SetUp() override { GTEST_FLAG_SET(death_test_style, "threadsafe"); }
};

// The child ends inside the call, so nothing it creates would be cleaned up: it needs no files.
void startWithRefusedArgument() {
  // EXPECT_EXIT matches the child's standard error, so the FATAL record has to reach the console.
  mxlog::setConsoleLogEnabled(true);
  mxprops::PTree tree;
  // The second argument is one the command-line loader refuses, which makes the start-up return
  // null.
  const char* argv[] = {"/srv/rerazud", ":symbol"};
  initSubsystemServicesFromCommandLineOrDie(tree, 0, 2, argv);
}

TEST_F(StartupDeathTest, OrDieExitsWithStatusOneAfterWritingTheFatalRecord) {
  // Checks the status and the text together: the record must be out before the process ends.
  EXPECT_EXIT(startWithRefusedArgument(), ::testing::ExitedWithCode(1),
              "Unable to init subsystem services, aborting");
}

TEST_F(StartupDeathTest, OrDieReturnsTheServicesOnSuccess) {
  mxprops::PTree tree;
  const char* argv[] = {"/srv/rerazud", "-a", "1"};
  // The count must match the array above. On success the call returns normally, so this case needs
  // no child process.
  const auto services = initSubsystemServicesFromCommandLineOrDie(tree, 0, 3, argv);
  ASSERT_TRUE(services);
  EXPECT_EQ(services->getMyConfig().get<std::string>("a"), "1");
}

}  // namespace
}  // namespace tro
