/*
 * Checks that SettingsReloader reads the settings file and command line again and carries only the
 * dispatcher.core_scheduler subtree into the live tree. The fixture writes a file, loads it as a
 * command line would and builds a reloader on the same arguments; a case then rewrites the file,
 * calls reload() and compares live values. Failed reloads must log one error and leave the checked
 * live values alone. The last test calls the transfer step directly on two trees.
 */
#include "lanehub/settings-reloader.h"

#include "lanehub-test-support.h"
#include "mxprops_xmlio/xmlio.h"

#include "test-support/temp-dir.h"

#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

namespace {

using tro::dispatcher::SettingsReloader;

struct Setting {
  std::string key;
  std::string value;
};

// Replaces the whole file. Keys and values are written without escaping, so they must not contain
// XML special characters.
void writeSettings(const std::string& path, const std::vector<Setting>& settings) {
  std::ofstream out(path);
  out << "<settings>\n  <properties>\n";
  for (const Setting& s : settings) out << "    <p n=\"" << s.key << "\" v=\"" << s.value << "\"/>\n";
  out << "  </properties>\n</settings>\n";
}

// What a dispatcher's settings file holds besides the keys a case changes.
std::vector<Setting> baseSettings() {
  // The cases edit these entries by position: 2 is the check period, 3 the method, 5 the
  // manual.pre entry, which must also stay last. A change of order here has to be followed there.
  return {{"lane.location-id", "L1"},
          {"lane.lane-id", "3"},
          {"dispatcher.core-check-period", "2"},
          {"dispatcher.core_scheduler.method", "manual"},
          {"dispatcher.core_scheduler.controlled_lights_available", "true"},
          {"dispatcher.core_scheduler.manual.pre", "08:00:00 left"}};
}

// A live tree loaded from a command line as start-up loads it, and a reloader on it.
class Reload : public testing::Test {
 protected:
  // Call once per case, before live() or reload(). The arguments must be complete before argv_ is
  // filled, because argv_ points into the strings of args_; changing args_ later would leave those
  // pointers dangling.
  void start(const std::vector<Setting>& settings, std::vector<std::string> extraArgs = {}) {
    writeSettings(file_, settings);
    args_ = {"lanehub", file_};
    args_.insert(args_.end(), extraArgs.begin(), extraArgs.end());
    for (const std::string& a : args_) argv_.push_back(a.c_str());
    live_ = live_tree_.root("test").getSubtree("config");
    // The loader gets the arguments from the file name on, without the program name, while the
    // reloader below gets the full list.
    ASSERT_EQ(mxprops::loadFromCommandLine(live_, static_cast<int>(argv_.size()) - 1, argv_.data() + 1), 0);
    reloader_ = std::make_unique<SettingsReloader>(static_cast<int>(argv_.size()), argv_.data(),
                                                   live_tree_.root("settings_reloader").getSubtree("config"));
  }

  // Turns boost::optional into std::optional, so that cases can compare with std::nullopt for an
  // unset key.
  std::optional<std::string> live(const std::string& key) const {
    const boost::optional<std::string> value = live_.getOptional<std::string>(key);
    return value ? std::optional<std::string>(*value) : std::nullopt;
  }

  tro_test::TempDir dir_;
  std::string file_ = dir_.path() / "lanehub.xml";
  std::vector<std::string> args_;
  std::vector<const char*> argv_;
  mxprops::PTree live_tree_;
  // Only a starting value, as start() points it at the "config" subtree. It refers into live_tree_
  // and so must be declared after it.
  mxprops::PTree::Ref live_ = live_tree_.root("test");
  std::unique_ptr<SettingsReloader> reloader_;
};

TEST_F(Reload, TakesOverTheSchedulerSubtreeOnly) {
  start(baseSettings());
  std::vector<Setting> edited = baseSettings();
  edited[2].value = "9";                  // core-check-period: not reloadable
  edited[5].value = "09:30:00 right";     // manual.pre: reloadable
  edited.push_back({"dispatcher.core_scheduler.manual.post", "10:00:00 left"});  // new key
  writeSettings(file_, edited);

  ASSERT_TRUE(reloader_->reload());
  EXPECT_EQ(live("dispatcher.core-check-period"), "2");
  EXPECT_EQ(live("dispatcher.core_scheduler.manual.pre"), "09:30:00 right");
  EXPECT_EQ(live("dispatcher.core_scheduler.manual.post"), "10:00:00 left");
}

TEST_F(Reload, ARemovedKeyBecomesUnsetAndReadsItsDefault) {
  start(baseSettings());
  std::vector<Setting> edited = baseSettings();
  // Drops the last base entry, manual.pre.
  edited.pop_back();
  writeSettings(file_, edited);

  ASSERT_TRUE(reloader_->reload());
  EXPECT_EQ(live("dispatcher.core_scheduler.manual.pre"), std::nullopt);
  EXPECT_EQ(live_.get<std::string>("dispatcher.core_scheduler.manual.pre", "default"), "default");
  // The record stays, unset, so the settings dump still names it.
  std::vector<std::string> all;
  // The keys come back relative to the subtree, hence "manual.pre" below.
  live_.getSubtree("dispatcher.core_scheduler").listKeysRecursive(all, true);
  EXPECT_NE(std::find(all.begin(), all.end(), "manual.pre"), all.end());
}

TEST_F(Reload, ACommandLineOverrideWinsAgainOnEveryReload) {
  // The option separates the key's parts with slashes; the tree uses dots for the same key.
  start(baseSettings(), {"-dispatcher/core_scheduler/manual/pre", "07:00:00 left"});
  EXPECT_EQ(live("dispatcher.core_scheduler.manual.pre"), "07:00:00 left");
  std::vector<Setting> edited = baseSettings();
  edited[5].value = "11:00:00 right";
  writeSettings(file_, edited);

  for (int round = 0; round < 2; ++round) {
    // Without this change the override would still be in place from start-up, and a reload that
    // did nothing would pass. Each round must put 07:00:00 back over both this value and the
    // file's 11:00:00.
    live_.set("dispatcher.core_scheduler.manual.pre", "changed at run time");
    ASSERT_TRUE(reloader_->reload());
    EXPECT_EQ(live("dispatcher.core_scheduler.manual.pre"), "07:00:00 left");
  }
}

// Every failure leaves the live settings as they were.
struct ReloadFailureCase {
  const char* name;
  enum { RemoveFile, BrokenXml, NoMethod } fault;
  // The start of the expected error record; the rest of the message may vary.
  const char* record;
};

class ReloadFailure : public Reload, public testing::WithParamInterface<ReloadFailureCase> {};

TEST_P(ReloadFailure, IsLoggedAndChangesNothing) {
  start(baseSettings());
  switch (GetParam().fault) {
    case ReloadFailureCase::RemoveFile:
      std::filesystem::remove(file_);
      break;
    case ReloadFailureCase::BrokenXml: {
      // The text stops inside an element. The temporary stream closes at the end of the statement,
      // so the file is on disk before reload() reads it.
      std::ofstream(file_) << "<settings><properties><p n=\"dispatcher.core_scheduler.manual.pre\" v=\"x\"";
      break;
    }
    case ReloadFailureCase::NoMethod: {
      std::vector<Setting> edited = baseSettings();
      // Removing the method at position 3 moves manual.pre from 5 to 4. Its new time is there to
      // show that nothing is taken over from a file that loads but is then rejected.
      edited.erase(edited.begin() + 3);
      edited[4].value = "12:00:00 right";
      writeSettings(file_, edited);
      break;
    }
  }
  // Created after start(), so that only records from the reload are counted.
  lanehub_test::ScopedLogRecorder log;
  EXPECT_FALSE(reloader_->reload());
  mxlog::flush();
  const std::vector<std::string> errors = log->messages(mxlog::ERROR, "SettingsReloader");
  ASSERT_EQ(errors.size(), 1u);
  // rfind with position 0 matches only at the beginning, so this is a prefix test.
  EXPECT_EQ(errors[0].rfind(GetParam().record, 0), 0u) << errors[0];
  EXPECT_EQ(live("dispatcher.core_scheduler.manual.pre"), "08:00:00 left");
  EXPECT_EQ(live("dispatcher.core_scheduler.method"), "manual");
}

INSTANTIATE_TEST_SUITE_P(
    Faults, ReloadFailure,
    testing::Values(ReloadFailureCase{"FileRemoved", ReloadFailureCase::RemoveFile, "Unable to load settings using old coommand line; ret=-4"},
                    ReloadFailureCase{"FileBroken", ReloadFailureCase::BrokenXml, "Unable to load settings using old coommand line; ret=-4"},
                    ReloadFailureCase{"SchedulerMethodMissing", ReloadFailureCase::NoMethod, "Unable to preprocess new settings"}),
    [](const testing::TestParamInfo<ReloadFailureCase>& p) { return std::string(p.param.name); });

// Covers the four ways a key can fare: set in the source, it is copied; missing or unset there, it
// becomes unset in the target; outside the subtree, it is left alone.
TEST(TransferReloadableSettings, MovesSetAndUnsetKeysAndNothingOutside) {
  mxprops::PTree srcTree;
  mxprops::PTree dstTree;
  const mxprops::PTree::Ref src = srcTree.root("src");
  const mxprops::PTree::Ref dst = dstTree.root("dst").getSubtree("config");
  src.set("dispatcher.core_scheduler.method", "astronomical");
  src.set("dispatcher.core_scheduler.astronomical.latitude", "50.5");
  src.set("dispatcher.core-check-period", "99");
  (void)src.getOptional<std::string>("dispatcher.core_scheduler.unset_in_src");  // an unset record
  dst.set("dispatcher.core_scheduler.method", "manual");
  dst.set("dispatcher.core_scheduler.manual.pre", "08:00:00 left");
  dst.set("dispatcher.core_scheduler.unset_in_src", "old");
  dst.set("dispatcher.core-check-period", "2");
  // Shares the leading text but is a different key, not a child of core_scheduler, so a plain
  // prefix comparison would wrongly include it.
  dst.set("dispatcher.core_schedulerX", "outside");

  SettingsReloader::transfer_reloadable_settings(dst, src);

  struct Expect {
    const char* key;
    std::optional<std::string> value;
  };
  for (const Expect& e : {Expect{"dispatcher.core_scheduler.method", "astronomical"},
                          Expect{"dispatcher.core_scheduler.astronomical.latitude", "50.5"},
                          Expect{"dispatcher.core_scheduler.manual.pre", std::nullopt},
                          Expect{"dispatcher.core_scheduler.unset_in_src", std::nullopt},
                          Expect{"dispatcher.core-check-period", "2"},
                          Expect{"dispatcher.core_schedulerX", "outside"}}) {
    const boost::optional<std::string> got = dst.getOptional<std::string>(e.key);
    EXPECT_EQ(got ? std::optional<std::string>(*got) : std::nullopt, e.value) << e.key;
  }
  // An unset record keeps its old text, as the dump's p-undef element does not show it anyway.
  const auto guard = dst.lock();
  // getOptional gives nothing for an unset key, so the old text can only be seen in the record
  // itself.
  EXPECT_EQ(dst.getRecord("dispatcher.core_scheduler.unset_in_src").value, "old");
}

}  // namespace
