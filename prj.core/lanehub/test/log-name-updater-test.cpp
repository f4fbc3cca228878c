/*
 * Drives LogNameUpdater with chosen local times and checks which files appear, what they hold and
 * when file logging goes off. The names are relative, so the fixture moves the process into a
 * temporary directory and each update writes there. Cases that read a log call flush first, so
 * that the text is on disk. The log target, the working directory and the environment variable
 * belong to the whole process, which is why TearDown resets them.
 */
#include "lanehub/log-name-updater.h"

#include "lanehub-test-support.h"

#include "test-support/temp-dir.h"
#include "test-support/time-zone.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;

// The names are relative: each case runs in a directory of its own and leaves file logging off.
class LogNames : public testing::Test {
 protected:
  void SetUp() override {
    previous_ = fs::current_path();
    fs::current_path(dir_.path());
    settings_.set("lane.location-id", "L1");
    settings_.set("dispatcher.lane-controller.password", "secret");
  }
  void TearDown() override {
    mxlog::setLogFile("");
    unsetenv("TRO_DISABLE_OUTPUT");
    fs::current_path(previous_);
  }

  static std::time_t localTime(int year, int month, int day, int hour, int minute, int second) {
    namespace pt = boost::posix_time;
    return tro_test::localTime(pt::ptime(boost::gregorian::date(year, month, day),
                                         pt::hours(hour) + pt::minutes(minute) + pt::seconds(second)));
  }

  static std::string read(const std::string& name) {
    std::ifstream in(name);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
  }

  std::vector<std::string> files() const {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir_.path())) names.push_back(entry.path().filename().string());
    // directory_iterator gives no fixed order; sorting lets the cases compare whole lists.
    std::sort(names.begin(), names.end());
    return names;
  }

  tro_test::TempDir dir_;
  fs::path previous_;
  mxprops::PTree tree_;
  // Refers into tree_, so it must stay declared after it.
  mxprops::PTree::Ref settings_ = tree_.root("test").getSubtree("config");
};

TEST_F(LogNames, FirstUpdateOpensTheDaysFilesAndMasksPasswords) {
  LogNameUpdater updater("L1_03");
  EXPECT_EQ(updater.current_day(), LogNameUpdater::kNoDay);
  updater.update(settings_, localTime(2026, 3, 1, 12, 0, 0));
  mxlog::flush();
  EXPECT_EQ(updater.current_day(), 1);
  EXPECT_EQ(files(), (std::vector<std::string>{"dispatcher_2026-03-01.log", "dispatcher_2026-03-01_settings.xml"}));
  EXPECT_NE(read("dispatcher_2026-03-01.log").find("instanceId: L1_03"), std::string::npos);
  const std::string dump = read("dispatcher_2026-03-01_settings.xml");
  EXPECT_NE(dump.find("n=\"lane.location-id\" v=\"L1\""), std::string::npos) << dump;
  // SetUp put "secret" under a key ending in "password"; the dump must show asterisks in its
  // place, while the location id stays readable.
  EXPECT_EQ(dump.find("secret"), std::string::npos) << dump;
  EXPECT_NE(dump.find("********"), std::string::npos) << dump;
}

TEST_F(LogNames, MidnightOpensTheNextDayOnceAndASameDayOfAnotherMonthKeepsTheFile) {
  LogNameUpdater updater("L1_03");
  updater.update(settings_, localTime(2026, 3, 1, 23, 59, 59));
  updater.update(settings_, localTime(2026, 3, 2, 0, 0, 1));
  mxlog::flush();
  EXPECT_EQ(updater.current_day(), 2);
  EXPECT_NE(read("dispatcher_2026-03-02.log").find("instanceId: L1_03"), std::string::npos);
  // With the dump gone, opening the day a second time would write it again and the list below
  // would show it.
  fs::remove("dispatcher_2026-03-02_settings.xml");
  // Later passes of the day change nothing; nor does a clock set to the 2nd of the next month.
  updater.update(settings_, localTime(2026, 3, 2, 13, 0, 0));
  updater.update(settings_, localTime(2026, 4, 2, 13, 0, 0));
  EXPECT_EQ(files(), (std::vector<std::string>{"dispatcher_2026-03-01.log", "dispatcher_2026-03-01_settings.xml",
                                               "dispatcher_2026-03-02.log"}));
  EXPECT_EQ(mxlog::getLogFile(), "dispatcher_2026-03-02.log");
}

TEST_F(LogNames, DisabledOutputWritesNothingAndSwitchesFileLoggingOffOnEveryUpdate) {
  setenv("TRO_DISABLE_OUTPUT", "true", 1);
  LogNameUpdater updater("L1_03");
  unsetenv("TRO_DISABLE_OUTPUT");  // read once, at construction
  EXPECT_FALSE(updater.output_enabled());
  for (int pass = 0; pass < 2; ++pass) {
    // File logging is switched on again before each pass, so the check proves that every update
    // turns it off, not just the first. The passes fall on 1 and 2 March, so the second is a new
    // day as well.
    mxlog::setLogFile((dir_.path() / "other.log").string());
    updater.update(settings_, localTime(2026, 3, 1 + pass, 12, 0, 0));
    EXPECT_EQ(mxlog::getLogFile(), "");
  }
  EXPECT_EQ(updater.current_day(), LogNameUpdater::kNoDay);
  EXPECT_EQ(files(), (std::vector<std::string>{"other.log"}));
}

TEST_F(LogNames, OutputStaysOnForAnyOtherValue) {
  // Only the exact lower-case "true" turns output off: other case, other words and a variable set
  // to empty text leave it on.
  for (const char* value : {"TRUE", "1", "false", ""}) {
    setenv("TRO_DISABLE_OUTPUT", value, 1);
    EXPECT_TRUE(LogNameUpdater("x").output_enabled()) << value;
  }
}

}  // namespace
