/*
 * Exercises SettingsError and the two helpers that ask whether a setting is set:
 * checkSettingDefined and setDefaultIfUndefined. The tests build small property trees by hand and
 * turn on one distinction: a record that was written counts as set, while one that was merely read
 * does not. The table-driven cases ask about key "a" throughout and vary the records around it, so
 * a row's outcome follows from its neighbours in the tree.
 */
#include "tro-settings-processor/settings-processor-steps.h"
#include "tro-settings-processor/settings-processor.h"

#include "test-support.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using mxprops::PTree;
namespace sp = tro::settings_processor;

TEST(SettingsError, CarriesNameAndMessage) {
  const tro::SettingsError error("core.lens-id", "Bad id");
  EXPECT_EQ(error.settingName(), "core.lens-id");
  EXPECT_STREQ(error.what(), "Bad id");
  // Reads the message through the base class, as a handler for std::runtime_error would.
  const std::runtime_error& base = error;
  EXPECT_STREQ(base.what(), "Bad id");
}

struct DefinedCase {
  const char* what;
  std::vector<std::pair<const char*, const char*>> setRecords;
  std::vector<const char*> readOnlyRecords;  // consulted, so present but unset
  // True demands that the key or something below it is set, false demands that neither is.
  bool mustBeDefined;
  const char* note;
  const char* expectedMessage;  // empty: no error
};

class CheckSettingDefined : public testing::TestWithParam<DefinedCase> {};

TEST_P(CheckSettingDefined, AgreesOrThrows) {
  const DefinedCase& c = GetParam();
  tro::test::ConfigTree tree;
  const PTree::Ref& config = tree.config;
  for (const auto& [key, value] : c.setRecords) config.set(key, value);
  // The value read is dropped; the read matters for the unset record it leaves behind.
  for (const char* key : c.readOnlyRecords) (void)config.getOptional<std::string>(key);

  if (std::string(c.expectedMessage).empty()) {
    EXPECT_NO_THROW(sp::checkSettingDefined(config, "a", c.mustBeDefined, c.note));
    return;
  }
  try {
    sp::checkSettingDefined(config, "a", c.mustBeDefined, c.note);
    // FAIL records the failure and returns from the test, so a call that does not throw cannot
    // pass silently.
    FAIL() << "no SettingsError";
  } catch (const tro::SettingsError& e) {
    EXPECT_EQ(e.settingName(), "a");
    EXPECT_STREQ(e.what(), c.expectedMessage);
  }
}

// The dot marks what lies below a key: "a.b" counts for "a", while "ab" and "a-x.y" share its
// first letter but are separate settings.
INSTANTIATE_TEST_SUITE_P(
    Cases, CheckSettingDefined,
    testing::Values(
        DefinedCase{"sub-key defines", {{"a.b", "1"}}, {}, false, "", "Setting must not be defined"},
        DefinedCase{"note appended", {{"a.b", "1"}}, {}, false, "Use x", "Setting must not be defined; NOTE: Use x"},
        DefinedCase{"sub-key satisfies", {{"a.b", "1"}}, {}, true, "", ""},
        DefinedCase{"own record", {{"a", "1"}}, {}, false, "", "Setting must not be defined"},
        DefinedCase{"own empty text is set", {{"a", ""}}, {}, true, "", ""},
        DefinedCase{"sibling does not count", {{"ab", "1"}, {"a-x.y", "1"}}, {}, false, "", ""},
        DefinedCase{"sibling does not satisfy", {{"ab", "1"}}, {}, true, "note", "Setting must be defined; NOTE: note"},
        DefinedCase{"read-only record is undefined", {}, {"a", "a.b"}, true, "", "Setting must be defined"},
        DefinedCase{"read-only record allowed", {}, {"a", "a.b"}, false, "", ""},
        DefinedCase{"nothing at all", {}, {}, true, "", "Setting must be defined"}),
    tro::test::caseName<DefinedCase>);

TEST(SettingsChecks, CheckLooksOnlyBelowTheHandle) {
  PTree tree;
  // The same key name, set outside the handle's subtree, must not make "a" look defined.
  tree.root("").set("other.a", "1");  // outside the configuration part
  const PTree::Ref config = tree.root("settings-processor").getSubtree("config");
  EXPECT_NO_THROW(sp::checkSettingDefined(config, "a", false));
}

TEST(SettingsChecks, SetDefaultIfUndefined) {
  tro::test::ConfigTree tree;
  const PTree::Ref& config = tree.config;
  config.set("given-false", false);
  // Not a valid boolean, so the helper has to decide by whether the record is set and not by
  // whether it parses.
  config.set("malformed", "maybe");
  (void)config.getOptional<bool>("consulted");

  sp::setDefaultIfUndefined(config, "given-false", true);
  sp::setDefaultIfUndefined(config, "malformed", true);
  sp::setDefaultIfUndefined(config, "consulted", true);
  sp::setDefaultIfUndefined(config, "missing", false);

  EXPECT_EQ(config.get<std::string>("given-false"), "false");
  EXPECT_EQ(config.get<std::string>("malformed"), "maybe") << "a set record is never replaced";
  EXPECT_EQ(config.get<std::string>("consulted"), "true");
  bool isSet = false;
  // The flag shows that the default was stored in the tree, beyond the value being readable.
  EXPECT_EQ(config.getOptional<std::string>("missing", &isSet).value_or("<none>"), "false");
  EXPECT_TRUE(isSet);
}

}  // namespace
