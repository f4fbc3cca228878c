/*
 * Runs processSettings and its single steps on small configurations and checks the written
 * settings, the logged lines and the returned flag. The fixture supplies a valid configuration
 * with lens and shield files on disk; a test changes one thing and runs a settings kind, whose
 * bits select the steps. Steps write into the same tree that they read, and later ones build on
 * earlier results: the shield file and the corrected frame size feed the wheel region, the camera
 * zone and the class boundary. Tests that loop over cases on a single step mostly use a fresh tree
 * per case, so written results do not leak into the next one.
 */
#include "tro-settings-processor/settings-processor-steps.h"
#include "tro-settings-processor/settings-processor.h"

#include "test-support.h"

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace {

using mxprops::PTree;
using Rect = ruvo::TRect<int>;
namespace sp = tro::settings_processor;

// Kinds are sums of bits: 27 is 1 + 2 + 8 + 16 and 12 is 4 + 8. Both carry bit 8, the output
// switches, but only 12 carries bit 4, the scheduler step, and only 27 carries bits 1 and 2, which
// reach the classifier, lens and shield settings.
constexpr int kRerazud = 27;
constexpr int kLanehub = 12;

const char* const kOutputKeys[] = {"core.output.enable-image-logging", "core.wheel-camera-recorder-enabled",
                                   "core.logger.log-file-name",       "core.output.dirs-disabled",
                                   "core.output.enable-vehicle-logging", "core.output.save-settings-dump"};
// Paired by index with kOutputKeys, so the two arrays must keep the same order and length; the
// loop that walks them has the length 6 written in.
const char* const kOutputValues[] = {"false", "false", "", "true", "false", "false"};

// The corners are skewed on purpose of the arithmetic: the bounding rectangle covers x 90 to 310
// and y 200 to 400, 200 rows high, while the top-left and bottom-right corners are only 190 rows
// apart. A calculation that mixes up the two heights therefore gives a different result.
constexpr const char* kShieldFile = R"(<settings>
  <properties for="core.shield-controller">
    <p n="topology" v="ABC DE"/>
    <p n="first-topology" v="XY"/>
    <p n="real-shield-height-mm" v="500"/>
    <p n="real-shield-width-mm" v="520"/>
    <p n="shield-top-left-vertex" v="100 200"/>
    <p n="shield-top-right-vertex" v="300 210"/>
    <p n="shield-bottom-left-vertex" v="90 400"/>
    <p n="shield-bottom-right-vertex" v="310 390"/>
  </properties>
</settings>
)";

// A recognition configuration as start-up hands it over: a configuration directory with one lens and
// one shield file (the lens file including a text file of another directory) and the settings that
// every step of kinds 27 and 12 needs.
class SettingsProcessor : public testing::Test {
protected:
  SettingsProcessor() {
    // The include path is relative to the lens file's own directory, so "../common" leads from
    // lenses to its sibling directory. The file names must match the lens and shield ids set
    // below.
    dir.write("lenses/wide-8mm.xml", R"(<settings>
  <properties for="core.intrinsic-camera-params"><p n="fx" v="1210.5"/></properties>
  <include path="../common/distortion.txt"/>
</settings>
)");
    dir.write("common/distortion.txt", "core.intrinsic-camera-params.k1 = -0.25\n");
    dir.write("shields/std-a.xml", kShieldFile);
    const std::pair<const char*, std::string> settings[] = {
        {"config-dir", dir.path().string()},
        {"core.lens-id", "wide-8mm"},
        {"core.shield-id", "std-a"},
        {"core.classifier.id", "eu-5"},
        {"core.wheel-camera-frame-normalizer.post-correction-width", "600"},
        {"core.wheel-camera-frame-normalizer.post-correction-height", "1000"},
        {"core.wheel-roi-y-top-from-horizon-shield-fraction", "0.2"},
        {"core.world-3d-geometry.height-calibration-y-horizon", "300"},
        {"core.camera-controller-roi-y-top-shield-fraction", "0.5"},
        {"core.camera-controller-roi-height", "100"},
        {"core.source.wheel-camera-name", "/data/run_u.avi"},
        {"dispatcher.core_scheduler.controlled_lights_available", "true"},
        {"dispatcher.core_scheduler.method", "manual"},
    };
    // Values are stored as text, as a settings file would give them; the steps convert them when
    // they read a typed value.
    for (const auto& [key, value] : settings) config.set(key, value);
  }

  // Gives a marker instead of failing on an unset key, so a comparison can also state that a
  // setting was not written.
  std::string text(const char* key) const { return config.get<std::string>(key, "<unset>"); }

  // Serves as a snapshot to compare before and after a run, and as the list of settings to copy
  // into another tree.
  std::vector<std::string> setKeys() const {
    std::vector<std::string> keys;
    config.listKeysRecursive(keys, false);
    return keys;
  }

  // Clears the variable for the length of the test, so a value in the developer's or build
  // machine's environment cannot add output settings to the results. A test that needs a value
  // puts another ScopedEnv on top.
  tro::test::ScopedEnv noDisable{"TRO_DISABLE_OUTPUT", std::nullopt};
  tro::test::TempDir dir;
  tro::test::LogCapture log;
  PTree tree;
  // A handle into the tree above, so the tree has to be declared first to be constructed before it
  // and destroyed after it.
  PTree::Ref config = tree.root("settings-processor").getSubtree("config");
};

TEST_F(SettingsProcessor, RecognitionKindCompletesTheConfiguration) {
  ASSERT_TRUE(tro::processSettings(config, kRerazud)) << testing::PrintToString(log.messages(mxlog::ERROR));
  EXPECT_TRUE(log.contains(mxlog::TRACE, "processSettings settingsKind=27"));
  EXPECT_TRUE(log.messages(mxlog::ERROR).empty());

  // The frame is 600 by 1000 before rotation and 1000 by 600 after. The horizon fraction is (300 -
  // 200) / (390 - 200) = 0.526; the wheel top is 200 + 200 * (0.2 + 0.526) = 345.3, cut to 345,
  // and the bottom is 600 - 1. The camera zone starts at x = 1000 / 2 - 60 = 440 and y = 200 + 200
  // * 0.5 = 300. The middle column is 90 + 220 / 2 = 200, and the two lower rows are the
  // bottom-left corner's 400 plus 30 and plus 60.
  const std::pair<const char*, const char*> expected[] = {
      {"core.intrinsic-camera-params.fx", "1210.5"},
      {"core.intrinsic-camera-params.k1", "-0.25"},
      {"core.shield-controller.real-shield-width-mm", "520"},
      {"core.shield-controller.topology", "ABC DE"},
      {"core.wheel-camera-frame-normalizer.rotate-by", "1"},
      {"core.corrected-frame-width", "1000"},
      {"core.corrected-frame-height", "600"},
      {"core.wheel-roi-y-top", "345"},
      {"core.wheel-roi-y-bottom", "599"},
      {"core.camera-controller.SUK_ZONE", "440 300 120 100"},
      {"core.output.record-only-passes", "false"},
      {"core.use-buffered-recorder", "false"},
      {"core.vp-slit-recorder.slit-position", "200"},
      {"core.height-meter.zone-center", "200"},
      {"core.wheel-integrator.pass_intersection_x", "200"},
      {"core.min-wheel-bottom-y", "430"},
      {"core.height-meter.y-start", "460"},
      {"core.classifier.y-shield-class-boundary-fraction", "0.52631578947368418"},
      {"core.source.is-device", "false"},
      {"core.source.is-realtime", "false"},
      {"core.wheel-camera-frame-normalizer.brightness-distorsion-allowed", "true"},
      {"core.source.brightness-correction-allowed", "false"},
      {"core.wheel-camera-frame-normalizer.brightness-distorsion-enabled", "true"},
      {"core.source.brightness-correction-enabled", "false"},
  };
  for (const auto& [key, value] : expected) EXPECT_EQ(text(key), value) << key;
  EXPECT_EQ(text("core.classifier.path"), (dir.path() / "classification_tables/eu-5.xml").string());
  // Kind 27 lacks bit 4, so the scheduler step leaves its setting alone.
  EXPECT_EQ(text("dispatcher.core_scheduler.astronomical.schedule_mode"), "<unset>");
  // With the environment variable cleared, the output step runs but writes nothing.
  for (const char* key : kOutputKeys) EXPECT_EQ(text(key), "<unset>") << key;
}

TEST_F(SettingsProcessor, TrivialKinds) {
  // Taken before the runs: kind 0 selects no step and kind 8 only the output step, which is idle
  // without the variable, so the set keys must be the same afterwards.
  const std::vector<std::string> before = setKeys();
  EXPECT_TRUE(tro::processSettings(config, 0));
  EXPECT_TRUE(log.contains(mxlog::TRACE, "processSettings settingsKind=0"));
  EXPECT_TRUE(tro::processSettings(config, 8));
  EXPECT_TRUE(tro::processSettings(config, 32 | 64));  // unknown bits are ignored
  EXPECT_EQ(setKeys(), before);
}

// Only the exact text "true" switches output off, for every kind that carries bit 8.
TEST_F(SettingsProcessor, DisableOutputByEnvironment) {
  const std::optional<std::string> values[] = {std::nullopt, "TRUE", "1", "true ", "", "true"};
  for (const int kind : {8, kRerazud, kLanehub}) {
    for (const auto& value : values) {
      SCOPED_TRACE(testing::Message() << "kind " << kind << " value " << value.value_or("<none>"));
      // A processed configuration cannot be processed again, so each combination gets its own tree
      // filled from the fixture's unprocessed settings. The copied config-dir still points to the
      // fixture's files.
      tro::test::ConfigTree fresh;
      const PTree::Ref& cfg = fresh.config;
      std::vector<std::string> keys = setKeys();
      for (const std::string& key : keys) cfg.set(key, config.get<std::string>(key));
      const tro::test::ScopedEnv env("TRO_DISABLE_OUTPUT", value);
      ASSERT_TRUE(tro::processSettings(cfg, kind));
      for (int i = 0; i < 6; ++i) {
        const auto written = cfg.getOptional<std::string>(kOutputKeys[i]);
        // An absent optional compares unequal to the text, so the case without a variable takes
        // the else branch together with the near misses.
        if (value == std::string("true")) {
          ASSERT_TRUE(written) << kOutputKeys[i];
          EXPECT_EQ(*written, kOutputValues[i]) << kOutputKeys[i];
        } else {
          EXPECT_FALSE(written) << kOutputKeys[i];
        }
      }
    }
  }
}

TEST_F(SettingsProcessor, FailureStopsTheRunAndKeepsEarlierWrites) {
  // A well-formed id that names no file: the run gets past the id check and fails while loading,
  // after the output step and before the shield step.
  config.set("core.lens-id", "missing");
  const tro::test::ScopedEnv env("TRO_DISABLE_OUTPUT", std::string("true"));
  EXPECT_FALSE(tro::processSettings(config, kRerazud));
  // Comparing the whole list also requires that exactly one error is logged.
  EXPECT_EQ(log.messages(mxlog::ERROR),
            std::vector<std::string>{"Error in setting core.intrinsic-camera-params: Failed to load lens parameters "
                                     "from file " + (dir.path() / "lenses/missing.xml").string()});
  EXPECT_EQ(text("core.output.dirs-disabled"), "true") << "the step before the failure stays applied";
  EXPECT_EQ(text("core.shield-controller.shield-top-left-vertex"), "<unset>") << "the shield file is not loaded";
  EXPECT_EQ(text("core.corrected-frame-width"), "<unset>");
  EXPECT_EQ(text("core.classifier.path"), "<unset>");
}

TEST_F(SettingsProcessor, AProcessedConfigurationCannotBeProcessedAgain) {
  ASSERT_TRUE(tro::processSettings(config, kRerazud));
  // Drops the first run's records, so the list below holds the second run's errors alone.
  log.clear();
  EXPECT_FALSE(tro::processSettings(config, kRerazud));
  // The first run loaded the lens file into core.intrinsic-camera-params, and the lens step
  // refuses to start when anything is already set there.
  EXPECT_EQ(log.messages(mxlog::ERROR),
            std::vector<std::string>{"Error in setting core.intrinsic-camera-params: Setting must not be defined; "
                                     "NOTE: Use core.lens-id"});
}

// One way to spoil the valid fixture. The prepare function may change settings or rewrite files,
// since it runs after the fixture is built and before the processing.
struct FailureCase {
  const char* what;
  std::function<void(const PTree::Ref& config, const tro::test::TempDir& dir)> prepare;
  // A single-bit kind shows which bit runs the failing step; kind 2, for example, is enough to
  // reach the lens checks.
  int kind;
  // The expected ERROR line; "%D" stands for the configuration directory.
  std::string expectedError;
};

// WithParamInterface adds only the parameter. TestWithParam would bring in testing::Test a second
// time, next to the one from the fixture.
class ProcessorFailure : public SettingsProcessor, public testing::WithParamInterface<FailureCase> {};

TEST_P(ProcessorFailure, LogsOneErrorAndReturnsFalse) {
  const FailureCase& c = GetParam();
  c.prepare(config, dir);
  EXPECT_FALSE(tro::processSettings(config, c.kind));
  std::string expected = c.expectedError;
  // Replaces the first "%D" only, which is enough as long as an expected line names a single path.
  // The directory is temporary, so its path is not known when the table is written.
  if (const auto at = expected.find("%D"); at != std::string::npos) expected.replace(at, 2, dir.path().string());
  EXPECT_EQ(log.messages(mxlog::ERROR), std::vector<std::string>{expected});
}

// Sets one key.
std::function<void(const PTree::Ref&, const tro::test::TempDir&)> given(const char* key, const char* value) {
  // The closure keeps the bare pointers, so the arguments must outlive it; string literals, as
  // used in the table, do.
  return [key, value](const PTree::Ref& config, const tro::test::TempDir&) { config.set(key, value); };
}

// Replaces the shield file with one whose given vertex lies elsewhere.
std::function<void(const PTree::Ref&, const tro::test::TempDir&)> shieldWith(const char* from, const char* to) {
  return [from, to](const PTree::Ref&, const tro::test::TempDir& dir) {
    std::string content = kShieldFile;
    // The searched text has to occur in kShieldFile: otherwise find returns npos and replace
    // throws std::out_of_range, which shows up as a failing test.
    content.replace(content.find(from), std::string(from).size(), to);
    // Overwrites the file that the fixture's constructor wrote under the same id, so no setting
    // needs to change.
    dir.write("shields/std-a.xml", content);
  };
}

// Leaves a key's record unset, as if no settings file had given it.
std::function<void(const PTree::Ref&, const tro::test::TempDir&)> unset(const char* key) {
  // Needed because the fixture's constructor has already set the key; the empty record takes the
  // place of the given one.
  return [key](const PTree::Ref& config, const tro::test::TempDir&) { config.setRecord(key, PTree::Record{}); };
}

const std::string kMustNot = "Setting must not be defined";

// The error names the id setting and quotes the id, not a file path, which tells a refused id from
// a file that failed to load.
std::string badIdError(const std::string& setting, const std::string& id) {
  return "Error in setting " + setting + ": Identifier '" + id +
         "' cannot name a file: it must not be empty nor contain '/' or '..'";
}

// A required value that is absent is reported by the property read itself. Hence the different
// prefix, and the key with the handle's own name "config" in front.
std::string undefinedError(const std::string& key) {
  return "Error in property config." + key + ": Undefined property: config." + key;
}

// Each row spoils the valid fixture in one respect, so the expected line has a single cause.
// Numbers that sit on a limit: a wheel top of 600 equals the frame height, one past the last row
// 599. A zone fraction of 2 gives 200 + 200 * 2 = 600, beyond the last allowed top 598. Moving the
// bottom-right corner to row 200 leaves the bounding rectangle 200 rows high, so the flat shield
// is caught by the horizon fraction, which compares only two corners.
INSTANTIATE_TEST_SUITE_P(
    Cases, ProcessorFailure,
    testing::Values(
        FailureCase{"lens parameters given", given("core.intrinsic-camera-params", "1 2 3"), kRerazud,
                    "Error in setting core.intrinsic-camera-params: " + kMustNot + "; NOTE: Use core.lens-id"},
        FailureCase{"lens parameter given below", given("core.intrinsic-camera-params.fx", "1"), 2,
                    "Error in setting core.intrinsic-camera-params: " + kMustNot + "; NOTE: Use core.lens-id"},
        FailureCase{"lens file malformed",
                    [](const PTree::Ref&, const tro::test::TempDir& dir) {
                      // The file exists but its elements are not closed; a parse failure gives the
                      // same message as a missing file.
                      dir.write("lenses/wide-8mm.xml", "<settings><properties>");
                    },
                    kRerazud,
                    "Error in setting core.intrinsic-camera-params: Failed to load lens parameters from file "
                    "%D/lenses/wide-8mm.xml"},
        FailureCase{"lens id climbing out", given("core.lens-id", "../shields/std-a"), kRerazud,
                    badIdError("core.lens-id", "../shields/std-a")},
        FailureCase{"lens id with a slash", given("core.lens-id", "sub/wide"), kRerazud,
                    badIdError("core.lens-id", "sub/wide")},
        FailureCase{"lens id empty", given("core.lens-id", ""), kRerazud, badIdError("core.lens-id", "")},
        FailureCase{"lens id missing", unset("core.lens-id"), kRerazud, undefinedError("core.lens-id")},
        FailureCase{"config dir missing", unset("config-dir"), kRerazud, undefinedError("config-dir")},
        FailureCase{"shield file missing", given("core.shield-id", "std-b"), kRerazud,
                    "Error in setting core.shield-controller: Failed to load shield parameters from file "
                    "%D/shields/std-b.xml"},
        FailureCase{"shield id climbing out", given("core.shield-id", ".."), kRerazud,
                    badIdError("core.shield-id", "..")},
        FailureCase{"shield topology given", given("core.shield-controller.topology", "A"), kRerazud,
                    "Error in setting core.shield-controller.topology: " + kMustNot + "; NOTE: Use core.shield-id"},
        FailureCase{"shield width given", given("core.shield-controller.real-shield-width-mm", "1"), kRerazud,
                    "Error in setting core.shield-controller.real-shield-width-mm: " + kMustNot +
                        "; NOTE: Use core.shield-id"},
        FailureCase{"post-correction height missing",
                    unset("core.wheel-camera-frame-normalizer.post-correction-height"), kRerazud,
                    "Error in setting core.wheel-camera-frame-normalizer.post-correction-height: Setting must be "
                    "defined"},
        FailureCase{"wheel top at frame height", given("core.wheel-roi-y-top", "600"), kRerazud,
                    "Error in setting core.wheel-roi-y-top: Bad roi"},
        FailureCase{"obsolete wheel detector", given("core.wheel-detector", "vj"), kRerazud,
                    "Error in setting core.wheel-detector: " + kMustNot + "; NOTE: Obsolete wheel detector"},
        FailureCase{"obsolete expansion", given("core.diagonal-edges-expansion-y", "3"), 2,
                    "Error in setting core.diagonal-edges-expansion-y: " + kMustNot + "; NOTE: Obsolete wheel detector"},
        FailureCase{"distortion switch given",
                    given("core.wheel-camera-frame-normalizer.brightness-distorsion-enabled", "true"), kRerazud,
                    "Error in setting core.wheel-camera-frame-normalizer.brightness-distorsion-enabled: " + kMustNot},
        FailureCase{"correction switch given", given("core.source.brightness-correction-enabled", "false"), kRerazud,
                    "Error in setting core.source.brightness-correction-enabled: " + kMustNot},
        FailureCase{"camera name missing", unset("core.source.wheel-camera-name"), kRerazud,
                    undefinedError("core.source.wheel-camera-name")},
        FailureCase{"flat shield", shieldWith("310 390", "310 200"), kRerazud,
                    "Error in setting core.shield-controller: Flat shield: top-left and bottom-right vertices lie on "
                    "the same row 200"},
        FailureCase{"zone beyond the frame", given("core.camera-controller-roi-y-top-shield-fraction", "2"), kRerazud,
                    "Error in setting core.camera-controller.SUK_ZONE: The zone's top lies outside the rows of the "
                    "frame of height 600 (shield fraction 2.000000)"},
        FailureCase{"buffered recorder off while recording passes",
                    [](const PTree::Ref& config, const tro::test::TempDir&) {
                      config.set("core.output.record-only-passes", true);
                      // The explicit false is what conflicts. Left unset, the switch would simply
                      // be turned on to match the recording mode.
                      config.set("core.use-buffered-recorder", false);
                    },
                    kRerazud, "Error in setting core.use-buffered-recorder: Cannot be turned off when recording only passes"},
        FailureCase{"class boundary given", given("core.classifier.y-shield-class-boundary-fraction", "0.4"), kRerazud,
                    "Error in setting core.classifier.y-shield-class-boundary-fraction: " + kMustNot +
                        "; NOTE: computed from shield and horizon"},
        FailureCase{"classifier id with a slash", given("core.classifier.id", "/etc/passwd"), 1,
                    badIdError("core.classifier.id", "/etc/passwd")},
        FailureCase{"scheduler method missing", unset("dispatcher.core_scheduler.method"), kLanehub,
                    undefinedError("dispatcher.core_scheduler.method")},
        FailureCase{"schedule mode given",
                    [](const PTree::Ref& config, const tro::test::TempDir&) {
                      // The fixture's method is "manual", under which no schedule mode is written,
                      // so the case selects the astronomical method as well.
                      config.set("dispatcher.core_scheduler.method", "astronomical");
                      config.set("dispatcher.core_scheduler.astronomical.schedule_mode", "by_azimuth");
                    },
                    4,
                    "Error in setting dispatcher.core_scheduler.astronomical.schedule_mode: " + kMustNot +
                        "; NOTE: Use night_side and controlled_lights_available to control the mode"}),
    tro::test::caseName<FailureCase>);

TEST_F(SettingsProcessor, PathComponentsAreJoinedWithOneSlash) {
  for (const char* configDir : {"/opt/tro/config", "/opt/tro/config/"}) {
    config.set("config-dir", configDir);
    // Called directly, the step overwrites the path left by the previous round, so one tree serves
    // both directory spellings.
    sp::setClassifierPath(config);
    EXPECT_EQ(text("core.classifier.path"), "/opt/tro/config/classification_tables/eu-5.xml");
  }
}

TEST_F(SettingsProcessor, VerticalFlipReversesTheShieldTopologies) {
  config.set("core.wheel-camera-frame-normalizer.vflip", true);
  ASSERT_TRUE(tro::processSettings(config, 2));
  // Each word is reversed in place and followed by a space, the last one included, while the order
  // of the words stays: "ABC DE" becomes "CBA ED ".
  EXPECT_EQ(text("core.shield-controller.topology"), "CBA ED ");
  EXPECT_EQ(text("core.shield-controller.first-topology"), "YX ");
  // The shield file gives no second topology, and flipping must not create one.
  EXPECT_EQ(text("core.shield-controller.second-topology"), "<unset>");
}

TEST_F(SettingsProcessor, FlipTopologyWords) {
  // Runs of spaces, tabs and line ends separate words and shrink to the one space written after
  // each word, so "  AB\t\tC \n" becomes "BA C ". Text with no words in it becomes empty.
  const std::pair<const char*, const char*> cases[] = {
      {"ABC DE", "CBA ED "}, {"  AB\t\tC \n", "BA C "}, {"   ", ""}, {"", ""}, {"X", "X "}};
  for (const auto& [given, flipped] : cases) {
    config.set("topology", given);
    sp::flipTopology(config, "topology");
    EXPECT_EQ(text("topology"), flipped) << '"' << given << '"';
  }
}

TEST_F(SettingsProcessor, CorrectedFrameSize) {
  // An odd number of turns swaps 600 by 1000 into 1000 by 600 and an even one keeps it. Negative
  // odd values are listed because -3 % 2 is -1 in C++, so a comparison of the remainder with 1
  // would miss them. Without a value one turn is assumed.
  const std::pair<const char*, std::pair<int, int>> cases[] = {
      {nullptr, {1000, 600}}, {"1", {1000, 600}}, {"2", {600, 1000}}, {"0", {600, 1000}},
      {"-1", {1000, 600}},    {"-3", {1000, 600}}, {"3", {1000, 600}}, {"-2", {600, 1000}}};
  for (const auto& [rotateBy, size] : cases) {
    SCOPED_TRACE(rotateBy ? rotateBy : "unset");
    tro::test::ConfigTree fresh;
    const PTree::Ref& cfg = fresh.config;
    cfg.set("core.wheel-camera-frame-normalizer.post-correction-width", 600);
    cfg.set("core.wheel-camera-frame-normalizer.post-correction-height", 1000);
    if (rotateBy) cfg.set("core.wheel-camera-frame-normalizer.rotate-by", rotateBy);
    sp::setCorrectedFrameSize(cfg);
    EXPECT_EQ(cfg.get<int>("core.corrected-frame-width"), size.first);
    EXPECT_EQ(cfg.get<int>("core.corrected-frame-height"), size.second);
    // The assumed turn is written back to the configuration, whereas a given value stays as it
    // was.
    EXPECT_EQ(cfg.get<std::string>("core.wheel-camera-frame-normalizer.rotate-by"), rotateBy ? rotateBy : "1");
  }
}

TEST_F(SettingsProcessor, BrightnessSwitches) {
  struct Case {
    const char* cameraName;
    const char* isDevice;
    const char* distortionAllowed;  // nullptr: default
    const char* correctionAllowed;
    // The allowed switch for correction is compared after the step, as the step may turn it off:
    // when both corrections are allowed, or when the source is a camera.
    bool distortionEnabled, correctionEnabled, correctionAllowedAfter, warned;
  };
  // The letter before the last dot of the name decides: "u" can enable distortion and "w" can
  // enable correction, each only if allowed. By default distortion is allowed and correction is
  // not. For "video_u.tar.avi" the letter is "r", so neither is enabled, and a name without a dot
  // or with nothing before it has no letter. If both are allowed, correction loses with a warning,
  // so "video_w.avi" then ends with both off.
  const Case cases[] = {
      {"video_u.avi", nullptr, nullptr, nullptr, true, false, false, false},
      {"video_w.avi", nullptr, "true", "true", false, false, false, true},
      {"video_w.avi", nullptr, "false", "true", false, true, true, false},
      {"dir.x/video_u.tar.avi", nullptr, nullptr, nullptr, false, false, false, false},  // letter "r"
      {".avi", nullptr, nullptr, nullptr, false, false, false, false},
      {"video_u", nullptr, nullptr, nullptr, false, false, false, false},
      {"", nullptr, "false", "true", false, false, true, false},
      {"video_w.avi", "true", "false", "true", false, false, false, false},  // a camera
      {"video_u.avi", "1", nullptr, nullptr, true, false, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.cameraName << " device " << (c.isDevice ? c.isDevice : "-"));
    tro::test::ConfigTree fresh;
    const PTree::Ref& cfg = fresh.config;
    cfg.set("core.source.wheel-camera-name", c.cameraName);
    if (c.isDevice) cfg.set("core.source.is-device", c.isDevice);
    if (c.distortionAllowed)
      cfg.set("core.wheel-camera-frame-normalizer.brightness-distorsion-allowed", c.distortionAllowed);
    if (c.correctionAllowed) cfg.set("core.source.brightness-correction-allowed", c.correctionAllowed);
    // The capture is shared by the cases, so an earlier warning would otherwise count for a later
    // case that expects none.
    log.clear();
    sp::setBrightnessCorrectionProps(cfg);
    EXPECT_EQ(cfg.get<bool>("core.wheel-camera-frame-normalizer.brightness-distorsion-enabled"), c.distortionEnabled);
    EXPECT_EQ(cfg.get<bool>("core.source.brightness-correction-enabled"), c.correctionEnabled);
    EXPECT_EQ(cfg.get<bool>("core.source.brightness-correction-allowed"), c.correctionAllowedAfter);
    EXPECT_EQ(log.contains(mxlog::WARNING,
                           "core.wheel-camera-frame-normalizer.brightness-distorsion-allowed and "
                           "core.source.brightness-correction-allowed cannot be enabled both. "
                           "core.source.brightness-correction-allowed is setted to false"),
              c.warned);
  }
}

TEST_F(SettingsProcessor, RecordingMode) {
  struct Case {
    const char* recordOnlyPasses;  // nullptr: unset
    const char* buffered;
    bool expectedBuffered;
    bool warned;
    bool fails;
  };
  // The buffered recorder follows record-only-passes. Unset, it takes that value; "true" without
  // pass recording is corrected to false with a warning; "false" with pass recording is an error,
  // not a correction.
  const Case cases[] = {
      {nullptr, nullptr, false, false, false}, {"false", "true", false, true, false},
      {"false", "false", false, false, false}, {"true", nullptr, true, false, false},
      {"true", "true", true, false, false},    {"true", "false", false, false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << (c.recordOnlyPasses ? c.recordOnlyPasses : "-") << " "
                                    << (c.buffered ? c.buffered : "-"));
    tro::test::ConfigTree fresh;
    const PTree::Ref& cfg = fresh.config;
    if (c.recordOnlyPasses) cfg.set("core.output.record-only-passes", c.recordOnlyPasses);
    if (c.buffered) cfg.set("core.use-buffered-recorder", c.buffered);
    log.clear();
    if (c.fails) {
      // The step is called directly, so its exception reaches the test; processSettings would turn
      // it into a logged error and a false result.
      EXPECT_THROW(sp::correctRecordingMode(cfg), tro::SettingsError);
      continue;
    }
    sp::correctRecordingMode(cfg);
    EXPECT_EQ(cfg.get<bool>("core.use-buffered-recorder"), c.expectedBuffered);
    // The read has no fallback, so it also shows that the step stores false when the setting was
    // not given.
    EXPECT_EQ(cfg.get<bool>("core.output.record-only-passes"), c.recordOnlyPasses != nullptr && std::string(c.recordOnlyPasses) == "true");
    EXPECT_EQ(log.contains(mxlog::WARNING, "Correcting recording mode: core.use-buffered-recorder set to 0"), c.warned);
  }
}

TEST_F(SettingsProcessor, SchedulerMode) {
  struct Case {
    const char* method;
    const char* lights;
    const char* nightSide;  // nullptr: unset
    const char* elevation;
    const char* expectedMode;  // nullptr: not written
    const char* expectedError;  // nullptr: success
  };
  // The method must match "astronomical" exactly; "Astronomical" is passed over like "manual".
  // With controlled lights and no night side, azimuth alone is enough. A given night side adds
  // elevation, and without controlled lights the night side is required. The failing rows show the
  // order: a missing night side stops the step before the mode is written, a missing elevation
  // only after it, so that mode stays in the tree.
  const Case cases[] = {
      {"manual", "false", nullptr, nullptr, nullptr, nullptr},
      {"Astronomical", "false", nullptr, nullptr, nullptr, nullptr},
      {"astronomical", "true", nullptr, nullptr, "by_azimuth", nullptr},
      {"astronomical", "true", "west", "-3", "by_azimuth_and_elevation", nullptr},
      {"astronomical", "true", "west", nullptr, "by_azimuth_and_elevation",
       "Error in setting dispatcher.core_scheduler.astronomical.switching_elevation: Setting must be defined"},
      {"astronomical", "false", "east", "2.5", "by_azimuth_and_elevation", nullptr},
      {"astronomical", "false", nullptr, "2.5", nullptr,
       "Error in setting dispatcher.core_scheduler.astronomical.night_side: Setting must be defined"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.method << " lights " << c.lights << " night side "
                                    << (c.nightSide ? c.nightSide : "-"));
    tro::test::ConfigTree fresh;
    const PTree::Ref& cfg = fresh.config;
    cfg.set("dispatcher.core_scheduler.method", c.method);
    cfg.set("dispatcher.core_scheduler.controlled_lights_available", c.lights);
    if (c.nightSide) cfg.set("dispatcher.core_scheduler.astronomical.night_side", c.nightSide);
    if (c.elevation) cfg.set("dispatcher.core_scheduler.astronomical.switching_elevation", c.elevation);
    log.clear();
    // Goes through the non-throwing entry with bit 4 alone, so the returned flag and the logged
    // error text can both be checked.
    EXPECT_EQ(tro::processSettings(cfg, 4), c.expectedError == nullptr);
    EXPECT_EQ(cfg.get<std::string>("dispatcher.core_scheduler.astronomical.schedule_mode", "<unset>"),
              c.expectedMode ? c.expectedMode : "<unset>");
    EXPECT_EQ(log.messages(mxlog::ERROR),
              c.expectedError ? std::vector<std::string>{c.expectedError} : std::vector<std::string>{});
    if (c.method == std::string("astronomical")) {
      // Expected in the failing rows too, so the night side must be logged before the checks that
      // may throw.
      EXPECT_TRUE(log.contains(mxlog::TRACE, std::string("Night side: ") + (c.nightSide ? c.nightSide : "not set")));
    }
  }
}

// A failure while reporting (a log listener that throws) must not escape the non-throwing entry.
TEST_F(SettingsProcessor, ReportingFailureDoesNotEscape) {
  struct ThrowingListener : mxlog::ILogListener {
    void processLogRecord(const mxlog::LogRecord& record) override {
      // Throws on error records, so the first failure, the missing lens file, causes a second one
      // while it is being reported.
      if (record.priority <= mxlog::ERROR) throw std::runtime_error("listener failed");
    }
  };
  const auto listener = std::make_shared<ThrowingListener>();
  mxlog::registerListener(listener);
  config.set("core.lens-id", "missing");
  // An EXPECT and not an ASSERT: the test goes on after a mismatch and still reaches the line that
  // removes the listener.
  EXPECT_FALSE(tro::processSettings(config, kRerazud));
  // Registration is not tied to this test's scope; left in place, the listener would throw on
  // errors logged by later tests.
  mxlog::unregisterListener(listener);
}

}  // namespace
