// The tool's check and searches against the Python model of the stand-in and of the searches
// (iris_model.py): the same set-up file, the whole extended transcript line for line, and with
// noise of one grey level within one fine step of the noise-free answer.
#include <gtest/gtest.h>
#include <json/reader.h>
#include <json/value.h>

#include <unistd.h>

#include <cmath>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "bench-fixtures.h"
#include "iris-test/menu.h"
#include "test-support/run-program.h"
#include "terminal-fixtures.h"
#include "test-support/temp-dir.h"

namespace {

using iris_bench_test::ConnectedDude;
using iris_bench_test::LockStepClock;

struct Scenario {
  const char* name;
  int left;  // grey level of the columns before the split (the zone spans columns 400 to 699)
  int right;
  int splitColumn;
  double light;
  double openThreshold;
  double closeThreshold;
  double irisSpeed;
  double minTransmission;
};

std::string setupText(const Scenario& s, double noiseSigma, int noiseSeed) {
  std::ostringstream text;
  text.precision(17);
  text << R"({"cameras": [{"id": 1, "source": {"kind": "levels", "levels": [)" << s.left << ", " << s.right
       << R"(], "splitColumn": )" << s.splitColumn << R"(}, "model": {"light": )" << s.light
       << R"(, "minTransmission": )" << s.minTransmission << R"(, "noiseSigma": )" << noiseSigma << R"(, "noiseSeed": )" << noiseSeed
       << R"(}, "iris": {"openThreshold": )" << s.openThreshold << R"(, "closeThreshold": )" << s.closeThreshold
       << R"(, "irisSpeed": )" << s.irisSpeed << R"(}, "clock": {"mode": "lock-step"}}]})";
  return text.str();
}

Json::Value runModel(const std::string& setupPath, const std::vector<std::string>& entries) {
  std::vector<std::string> argv = {"/usr/bin/python3", IRIS_MODEL, setupPath};
  argv.insert(argv.end(), entries.begin(), entries.end());
  return iris_bench_test::jsonOfProgram(argv);
}

// What the tool wrote for each entry of `input` (from the empty line after the selection up to the
// next menu) and on standard error, in one extended console session on the set-up's camera.
struct Session {
  std::vector<std::string> entries;
  std::string err;
};

Session runTool(const std::string& setupPath, const std::string& input) {
  const auto output = iris_bench_test::consoleSession(camera_sim::loadSetupFile(setupPath).front(), input, true);
  Session session;
  session.err = output.err;
  const std::string menu = iris_bench_test::menuText(true);
  size_t at = output.out.find(menu);
  EXPECT_EQ(at, 0u) << output.out;
  while (at != std::string::npos) {
    const size_t from = at + menu.size();
    at = output.out.find(menu, from);
    if (at != std::string::npos) session.entries.push_back(output.out.substr(from, at - from));
  }
  return session;
}

bool havePythonWithNumpy() {
  return ::access("/usr/bin/python3", X_OK) == 0 &&
         tro_test::runProgram({"/usr/bin/python3", "-c", "import numpy"}).exitStatus == 0;
}

// The three lenses, on a two-level scene whose zone mean is a third away from a whole level
// (100 columns of one level, 200 of the other), lit and with a lens speed such that no mean lies
// within half a grey level of the level it is compared with, nor a relative derivative within 0.01
// of its threshold (what one grey level more or less at either end of its window makes).
const Scenario kScenarios[] = {
    {"Lens55to45", 200, 120, 500, 1.2, 0.55, 0.45, 3.0, 0.03},
    {"Lens62to38", 200, 120, 500, 1.2, 0.62, 0.38, 3.0, 0.03},
    {"Lens52to50", 200, 120, 500, 1.2, 0.52, 0.50, 3.0, 0.03},
};

class CalibratorModel : public testing::TestWithParam<Scenario> {};

TEST_P(CalibratorModel, TheExtendedTranscriptEqualsTheModelsLineForLine) {
  if (!havePythonWithNumpy()) GTEST_SKIP() << "no /usr/bin/python3 with numpy";
  const Scenario& s = GetParam();
  tro_test::TempDir dir;
  const std::string setup = (dir.path() / "cameras.json").string();
  std::ofstream(setup) << setupText(s, 0, 1);
  const Json::Value model = runModel(setup, {"1", "2", "3", "4"});
  ASSERT_TRUE(model.isObject());
  EXPECT_GE(model["margin"].asDouble(), 0.5) << "a decision lies within half a grey level of its level";
  EXPECT_GE(model["derivativeMargin"].asDouble(), 0.01);
  const Session tool = runTool(setup, "1\n2\n3\n4\nq\n");
  ASSERT_EQ(tool.entries.size(), 4u);
  for (Json::ArrayIndex i = 0; i < 4; ++i) EXPECT_EQ(tool.entries[i], model["out"][i].asString()) << "entry " << i + 1;
  EXPECT_EQ(tool.err, model["err"].asString());
  // Found values lie beyond the lens's thresholds.
  for (const Json::Value& result : model["results"]) {
    if (result["code"].asInt() != 0) continue;
    if (result.isMember("opening")) {
      EXPECT_GT(result["opening"].asDouble(), s.openThreshold);
    }
    if (result.isMember("closing")) {
      EXPECT_LT(result["closing"].asDouble(), s.closeThreshold);
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Table, CalibratorModel, testing::ValuesIn(kScenarios),
                         [](const testing::TestParamInfo<Scenario>& param) { return std::string(param.param.name); });

// The value after `label` in the entry's output, or NaN.
double resultAfter(const std::string& text, const std::string& label) {
  const size_t at = text.find(label);
  return at == std::string::npos ? std::nan("") : std::stod(text.substr(at + label.size()));
}

class CalibratorModelNoise : public testing::TestWithParam<Scenario> {};

TEST_P(CalibratorModelNoise, NoiseOfOneLevelMovesTheAnswersByAtMostOneFineStep) {
  if (!havePythonWithNumpy()) GTEST_SKIP() << "no /usr/bin/python3 with numpy";
  const Scenario& s = GetParam();
  tro_test::TempDir dir;
  const std::string clean = (dir.path() / "clean.json").string();
  std::ofstream(clean) << setupText(s, 0, 1);
  const Json::Value model = runModel(clean, {"4"});
  ASSERT_EQ(model["results"][0]["code"].asInt(), 0);
  const double opening = model["results"][0]["opening"].asDouble();
  for (int seed = 1; seed <= 20; ++seed) {
    const std::string noisy = (dir.path() / ("noisy-" + std::to_string(seed) + ".json")).string();
    std::ofstream(noisy) << setupText(s, 1.0, seed);
    const Session tool = runTool(noisy, "4\nq\n");
    ASSERT_EQ(tool.entries.size(), 1u);
    EXPECT_NEAR(resultAfter(tool.entries[0], "iris opening value: "), opening, 0.01 + 1e-9) << "seed " << seed;
  }
}

INSTANTIATE_TEST_SUITE_P(Table, CalibratorModelNoise, testing::ValuesIn(kScenarios),
                         [](const testing::TestParamInfo<Scenario>& param) { return std::string(param.param.name); });

}  // namespace
