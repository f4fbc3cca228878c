// The wheel-models program's command line, as a real process: what it refuses (the lane's own
// seeds 1-10 among them) ends it with 2 and the usage, a scene it cannot make with 1, and neither
// leaves an output directory behind.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "test-support/process.h"
#include "test-support/temp-dir.h"

namespace {

// One command line and the exit status it must end with. The name also becomes the output
// directory's name and the test's suffix, so it must be unique and made of letters, digits or
// underscores.
struct CommandCase {
  const char* name;
  std::vector<std::string> args;  // "OUT" stands for the case's output directory
  int exitStatus;
};

class WheelModelsProgramTest : public testing::TestWithParam<CommandCase> {};

TEST_P(WheelModelsProgramTest, EndsWithItsStatusAndWritesNothing) {
  const tro_test::TempDir scratch;
  const std::filesystem::path out = std::filesystem::path(scratch.file(GetParam().name));
  // The path must not exist before the run, so that finding it afterwards can only mean the
  // program made it.
  std::filesystem::remove_all(out);
  std::vector<std::string> argv = {WHEEL_MODELS_PROGRAM};
  for (const std::string& a : GetParam().args) argv.push_back(a == "OUT" ? out.string() : a);
  tro_test::ChildProcess program(argv);
  const std::optional<int> status = program.waitExit(120000);
  // The value is a raw wait status: WEXITSTATUS means something only after a normal exit, so a
  // timeout or death by signal has to stop the test here.
  ASSERT_TRUE(status.has_value() && WIFEXITED(*status));
  EXPECT_EQ(WEXITSTATUS(*status), GetParam().exitStatus);
  EXPECT_FALSE(std::filesystem::exists(out));
}

// Seeds 5, 8-12 and 10 touch the reserved 1-10, the range by its part 8 to 10 and the last through
// --validate; the other cases use 101, so the seed cannot be what is refused. The unknown scenario
// is well-formed text that fails only when the scene is made, hence 1 and not 2.
INSTANTIATE_TEST_SUITE_P(
    Commands, WheelModelsProgramTest,
    testing::Values(CommandCase{"noTraining", {"--out", "OUT"}, 2},
                    CommandCase{"noOut", {"--train", "demo:101:2"}, 2},
                    CommandCase{"lanesOwnSeed", {"--train", "demo:5:2", "--out", "OUT"}, 2},
                    CommandCase{"lanesOwnSeedInARange", {"--train", "demo:8-12:2", "--out", "OUT"}, 2},
                    CommandCase{"lanesOwnSeedHeldOut", {"--train", "demo:101:2", "--validate", "hard:10:2", "--out", "OUT"}, 2},
                    CommandCase{"unknownAxis", {"--train", "demo:101:2", "--axes", "side", "--out", "OUT"}, 2},
                    CommandCase{"unknownOption", {"--train", "demo:101:2", "--rate", "3", "--out", "OUT"}, 2},
                    CommandCase{"missingValue", {"--train", "demo:101:2", "--out"}, 2},
                    CommandCase{"badFrameStep", {"--train", "demo:101:2", "--frame-step", "0", "--out", "OUT"}, 2},
                    CommandCase{"unknownScenario", {"--train", "no-such-scene:101:2", "--out", "OUT"}, 1}),
    [](const testing::TestParamInfo<CommandCase>& c) { return std::string(c.param.name); });

TEST(WheelModelsProgram, HelpPrintsTheCommandOfTheShippedModels) {
  tro_test::ChildProcess program({WHEEL_MODELS_PROGRAM, "--help"});
  bool command = false;
  // Reading stops at the first empty string from readLine(), so the command has to be printed
  // before that point.
  for (std::string line = program.readLine(); !line.empty(); line = program.readLine())
    command = command || line.find("--out config/wheel-models") != std::string::npos;
  EXPECT_TRUE(command);
  const std::optional<int> status = program.waitExit(60000);
  ASSERT_TRUE(status.has_value() && WIFEXITED(*status));
  EXPECT_EQ(WEXITSTATUS(*status), 0);
}

}  // namespace
