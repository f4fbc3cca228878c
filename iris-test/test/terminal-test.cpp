// The real program at a terminal in real time: typed into through tmux, its menu, its check and
// searches against the Python model, its quit; and the same through a pipe.
#include <gtest/gtest.h>
#include <json/reader.h>
#include <json/value.h>

#include <cmath>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "bench-fixtures.h"
#include "terminal-fixtures.h"
#include "test-support/run-program.h"
#include "test-support/sim-cameras.h"
#include "test-support/temp-dir.h"

namespace {

using iris_bench_test::shellQuoted;
using iris_bench_test::TmuxSession;

// The lens and scene of the model's first scenario, at 40 fps in real time, with or without noise.
std::string terminalSetup(double noiseSigma, bool lockStep) {
  // Both variants share one scene and one lens, so the tool's real-time run and the model's
  // answers describe the same camera. Only the noise and the clock entry differ.
  std::ostringstream text;
  text << R"({"cameras": [{"id": 3, "fps": 40, "source": {"kind": "levels", "levels": [200, 120], "splitColumn": 500},)"
       << R"( "model": {"light": 1.2, "minTransmission": 0.03, "noiseSigma": )" << noiseSigma << "},"
       << R"( "iris": {"openThreshold": 0.55, "closeThreshold": 0.45, "irisSpeed": 3.0})"
       << (lockStep ? R"(, "clock": {"mode": "lock-step"})" : "") << "}]}";
  return text.str();
}

// The first argument is the set-up file; the rest are menu entries, or "--averages" with gain,
// boost and exposure.
Json::Value modelAnswer(const std::vector<std::string>& arguments) {
  std::vector<std::string> argv = {"/usr/bin/python3", IRIS_MODEL};
  argv.insert(argv.end(), arguments.begin(), arguments.end());
  return iris_bench_test::jsonOfProgram(argv);
}

// The number after the last `label` in `text`, or NaN.
double lastNumberAfter(const std::string& text, const std::string& label) {
  // The pane keeps its whole history, so the last match is the newest result. A missing label
  // gives NaN, which fails any EXPECT_NEAR instead of throwing from stod.
  const size_t at = text.rfind(label);
  return at == std::string::npos ? std::nan("") : std::stod(text.substr(at + label.size()));
}

// The last value set for gain, boost and exposure in a call log file.
struct Settings {
  // Stays -1 when the log holds no matching call, which the test checks before using the gain.
  int gain = -1;
  int boost = -1;
  double exposureMs = -1;
};

// Later lines overwrite earlier ones, and each pattern demands the answer 0, so a refused call
// changes nothing. For example "is_SetHardwareGain(40, -1, -1, -1) = 0" sets the gain to 40, while
// the same call with another answer is passed over.
Settings lastSettings(const std::vector<std::string>& calls) {
  Settings settings;
  const std::regex gain(R"(^is_SetHardwareGain\((\d+), -1, -1, -1\) = 0$)");
  const std::regex boost(R"(^is_SetGainBoost\(0x([01])\) = 0$)");
  const std::regex exposure(R"(^is_Exposure\(12, ([0-9.]+), 8\) = 0$)");
  std::smatch match;
  for (const std::string& line : calls) {
    // A gain call with 32768 is left out, so the value set before it stands.
    if (std::regex_match(line, match, gain) && match[1] != "32768") settings.gain = std::stoi(match[1]);
    if (std::regex_match(line, match, boost)) settings.boost = std::stoi(match[1]);
    if (std::regex_match(line, match, exposure)) settings.exposureMs = std::stod(match[1]);
  }
  return settings;
}

TEST(IrisbenchTerminal, ChecksAndSearchesAtARealTimeTerminalAndQuits) {
  if (!iris_bench_test::haveProgram("/usr/bin/tmux") || !iris_bench_test::haveProgram("/usr/bin/python3"))
    GTEST_SKIP() << "no tmux or python3";
  tro_test::TempDir dir;
  const std::string setup = (dir.path() / "cameras.json").string();
  const std::string modelSetup = (dir.path() / "model.json").string();
  const std::string calls = (dir.path() / "calls.txt").string();
  std::ofstream(setup) << terminalSetup(1.0, false);
  // The model gets the noise-free lock-step variant, so its answers are exact reference values for
  // the noisy run.
  std::ofstream(modelSetup) << terminalSetup(0.0, true);
  TmuxSession session("cd " + shellQuoted(dir.path().string()) + " && TRO_CAMERA_SIM_SETUP=" + shellQuoted(setup) +
                      " TRO_CAMERA_SIM_CALL_LOG=" + shellQuoted(calls) + " " + shellQuoted(IRISBENCH) + " --id 3 -c");
  const std::string menu = iris_bench_test::menuText(false);
  // Each selection is typed only after the result of the one before has appeared. The wait looks
  // through the whole pane, so its label must not have been printed by an earlier entry, or it
  // would end too soon.
  ASSERT_TRUE(session.waitFor("enter your selection:", std::chrono::seconds(30))) << session.pane();
  session.type("1");
  ASSERT_TRUE(session.waitFor("frame average with full closed iris: ", std::chrono::seconds(90))) << session.pane();
  session.type("4");
  ASSERT_TRUE(session.waitFor("iris opening value: ", std::chrono::seconds(180))) << session.pane();
  session.type("3");
  ASSERT_TRUE(session.waitFor("iris interval: ", std::chrono::seconds(400))) << session.pane();
  session.type("7");
  ASSERT_TRUE(session.waitFor("  average = ", std::chrono::seconds(30))) << session.pane();
  session.type("q");
  ASSERT_TRUE(session.waitFor("EXIT:", std::chrono::seconds(30))) << session.pane();
  // Read once after the exit, so all checks below look at the same finished text.
  const std::string pane = session.pane();

  // The "1" behind the menu is the terminal's echo of the typed selection.
  EXPECT_NE(pane.find("connecting to camera '3'\n" + menu + "1\n"), std::string::npos) << pane;
  // One menu for each of the five selections 1, 4, 3, 7 and q.
  EXPECT_EQ(TmuxSession::occurrences(pane, menu), 5) << pane;
  const Settings settings = lastSettings(tro_test::readLines(calls));
  ASSERT_GE(settings.gain, 0);
  // The model computes the averages for the settings the program really ended with, so a different
  // choice made under noise does not spoil the comparison.
  const Json::Value averages = modelAnswer({modelSetup, "--averages", std::to_string(settings.gain),
                                            std::to_string(settings.boost), std::to_string(settings.exposureMs)});
  EXPECT_NEAR(lastNumberAfter(pane, "frame average with full opened iris: "), averages["open"].asDouble(), 0.6);
  EXPECT_NEAR(lastNumberAfter(pane, "frame average with full closed iris: "), averages["closed"].asDouble(), 0.6);
  // The model's values in the order the menu ran them; real time may move a decision by one step.
  const Json::Value model = modelAnswer({modelSetup, "1", "4", "3"});
  // The small extra absorbs rounding: 0.56 - 0.55 comes out slightly above 0.01 in doubles.
  constexpr double kOneStep = 0.01 + 1e-9;
  // Results are numbered by the order of the entries given to the model: 0 is the check, 1 the
  // opening search and 2 the interval.
  EXPECT_NEAR(lastNumberAfter(pane, "iris opening value: "), model["results"][1]["opening"].asDouble(), kOneStep);
  const size_t interval = pane.rfind("iris interval: ");
  ASSERT_NE(interval, std::string::npos);
  double closing = 0, opening = 0;
  // The closing value is printed first; a result of 2 means both numbers were read.
  ASSERT_EQ(std::sscanf(pane.c_str() + interval, "iris interval: %lf - %lf", &closing, &opening), 2);
  EXPECT_NEAR(closing, model["results"][2]["closing"].asDouble(), kOneStep);
  EXPECT_NEAR(opening, model["results"][2]["opening"].asDouble(), kOneStep);
  EXPECT_NE(pane.find("\ndisconnecting from camera...\nEXIT:0\n"), std::string::npos) << pane;
  const auto lines = tro_test::readLines(calls);
  // Taking the last element of an empty list is undefined, so an empty log has to stop the test
  // here.
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines.back().rfind("is_ExitCamera(", 0), 0u) << lines.back();
}

// The same program through a pipe: the check and a mean, then the end of input quits.
TEST(IrisbenchTerminal, ThroughAPipeTheEndOfInputQuits) {
  tro_test::TempDir dir;
  const std::string setup = (dir.path() / "cameras.json").string();
  std::ofstream(setup) << terminalSetup(1.0, false);
  // No --id is given, so the default "0" applies, and the program must still connect to the
  // set-up's camera with id 3.
  const std::string command = "cd " + shellQuoted(dir.path().string()) + " && printf '1\\n7\\n' | TRO_CAMERA_SIM_SETUP=" +
                              shellQuoted(setup) + " " + shellQuoted(IRISBENCH) + " -c; echo \"EXIT:$?\"";
  const auto run = tro_test::runProgram({"/bin/sh", "-c", command}, true);
  EXPECT_NE(run.out.find("frame average with full closed iris: "), std::string::npos) << run.out;
  EXPECT_NE(run.out.find("  average = "), std::string::npos) << run.out;
  // A pipe echoes nothing and no selection was read, so just one line end separates the last menu
  // from the farewell.
  EXPECT_NE(run.out.find("enter your selection: \ndisconnecting from camera...\nEXIT:0\n"), std::string::npos)
      << run.out;
}

}  // namespace
