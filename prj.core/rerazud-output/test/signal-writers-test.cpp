// The four signal writers: every edge case as a row of operations and the exact bytes of every
// file afterwards (or its absence); failures on an unwritable directory; NaN handling.
#include "rerazud-output/signal-writers.h"

#include <cmath>
#include <filesystem>
#include <fstream>
#include <functional>
#include <limits>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "test-support/log-capture.h"
#include "test-support/temp-dir.h"

namespace {

// One writer of each kind, driven together under one prefix. They can share it because each adds a
// suffix of its own: "<dir>/a" gives a_induction.log, a_height-meter.log, a_shield.ldj and
// a_cc_log.ldj.
struct SignalWriters {
  tro::InductionLoopWriter loop;
  tro::HeightMeterSignalWriter height;
  tro::ShieldControllerSignalWriter shield;
  tro::CameraControllerLogWriter camera;

  void begin(const std::string& prefix) {
    loop.begin(prefix);
    height.begin(prefix);
    shield.begin(prefix);
    camera.begin(prefix);
  }
  // Moves to a new prefix without an fflush before it; what was written under the old prefix must
  // still be complete in its file.
  void restart(const std::string& prefix) {
    loop.restart(prefix);
    height.restart(prefix);
    shield.restart(prefix);
    camera.restart(prefix);
  }
  void fflush() {
    loop.fflush();
    height.fflush();
    shield.fflush();
    camera.fflush();
  }
};

// ownFrame is the number the point itself carries. The recorder's frame number goes to push
// separately, and the rows keep the two different to show which one reaches the file.
HeightMeterPoint signalPoint(int ownFrame, int yTop, bool over = false, bool under = false) {
  return HeightMeterPoint{ownFrame, yTop, over, under};
}

// Fields not set here keep the record's defaults, hence "g_b":0 in every expected camera line.
CameraControllerState signalCamera(int gain, double exposure, double iris, bool moving, std::string adj) {
  CameraControllerState state;
  state.gain = gain;
  state.exposure = exposure;
  state.iris = iris;
  state.irisFlag = moving;
  state.adjustment = std::move(adj);
  return state;
}

// Each of these values would be written in an open period (own frame not -1, camera state not the
// reset one), so an empty directory shows that the period was closed, not that the value was
// filtered out.
void pushOneOfEach(SignalWriters& w) {
  w.loop.push(true, 1);
  w.height.push(signalPoint(1, 2), 1);
  w.shield.push(signalPoint(1, 2), 1);
  w.camera.push(signalCamera(1, 1.0, 1.0, false, "x"), 1);
}

struct SignalCase {
  const char* name;
  // Runs on the writers with the period prefixes "<dir>/a" and "<dir>/b".
  std::function<void(SignalWriters&, const std::string& a, const std::string& b)> run;
  // Files below the directory and their exact contents; every other file must be absent.
  std::map<std::string, std::string> files;
};

// The camera rows rest on how these compare: NaN is unequal even to itself, while infinity equals
// itself.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

// Built on the first call and kept, so the returned reference and the row indexes hold for the
// whole run.
const std::vector<SignalCase>& signalCases() {
  static const std::vector<SignalCase> cases = {
      {"loop line", [](SignalWriters& w, auto& a, auto&) { w.begin(a); w.loop.push(true, 17); },
       {{"a_induction.log", "17 1\n"}}},
      {"height line", [](SignalWriters& w, auto& a, auto&) { w.begin(a); w.height.push(signalPoint(3, 245), 17); },
       {{"a_height-meter.log", "17 245\n"}}},
      {"shield line",
       [](SignalWriters& w, auto& a, auto&) { w.begin(a); w.shield.push(signalPoint(3, 245, false, true), 17); },
       {{"a_shield.ldj", "{\"frame\":17,\"yTop\":245,\"yTopOver\":false,\"yTopUnder\":true}\n"}}},
      {"camera line",
       [](SignalWriters& w, auto& a, auto&) {
         // The exact text also pins the order of the keys and the short number form, 4.5 and 0.3.
         w.begin(a);
         w.camera.push(signalCamera(12, 4.5, 0.3, false, "nothing (0)"), 17);
       },
       {{"a_cc_log.ldj",
         "{\"frame\":17,\"state\":{\"adj\":\"nothing (0)\",\"e\":4.5,\"g\":12,\"g_b\":0,\"i\":0.3,\"i_m\":false}}\n"}}},
      {"push before begin writes nothing",
       [](SignalWriters& w, auto&, auto&) {
         pushOneOfEach(w);
       },
       {}},
      {"push after fflush writes nothing",
       [](SignalWriters& w, auto& a, auto&) {
         w.begin(a);
         w.fflush();
         pushOneOfEach(w);
       },
       {}},
      {"absent values write nothing",
       [](SignalWriters& w, auto& a, auto&) {
         w.begin(a);
         w.loop.push(std::nullopt, 1);
         w.height.push(std::nullopt, 1);
         w.shield.push(std::nullopt, 1);
         w.camera.push(std::nullopt, 1);
       },
       {}},
      {"unchanged loop once, again after restart",
       [](SignalWriters& w, auto& a, auto& b) {
         // Fifty equal values leave only "0 0", and the change at 50 adds "50 1". After the
         // restart true is written again although it did not change, so each period's file gives
         // the loop's state without the one before it.
         w.begin(a);
         for (int f = 0; f < 50; ++f) w.loop.push(false, f);
         w.loop.push(true, 50);
         w.restart(b);
         w.loop.push(true, 0);
         w.loop.push(true, 1);
       },
       {{"a_induction.log", "0 0\n50 1\n"}, {"b_induction.log", "0 1\n"}}},
      {"one height line per own frame, none for -1 after begin",
       [](SignalWriters& w, auto& a, auto&) {
         // The own frame decides whether a line is written, the recorder's frame is what the line
         // holds: own frames -1, 4, 4, 5 at 1, 2, 3, 4 leave lines for 2 and 4.
         w.begin(a);
         w.height.push(signalPoint(-1, 7), 1);
         w.height.push(signalPoint(4, 100), 2);
         w.height.push(signalPoint(4, 100), 3);
         w.height.push(signalPoint(5, 101), 4);
       },
       {{"a_height-meter.log", "2 100\n4 101\n"}}},
      {"shield: recorder frame written, point's own frame ignored",
       [](SignalWriters& w, auto& a, auto&) {
         // Nothing is left for 8; the next point is filed under 100, not its own 90, and its
         // identical repeat at 101 adds no line.
         w.begin(a);
         w.shield.push(signalPoint(-1, 1), 8);
         w.shield.push(signalPoint(90, 33, true, false), 100);
         w.shield.push(signalPoint(90, 33, true, false), 101);
       },
       {{"a_shield.ldj", "{\"frame\":100,\"yTop\":33,\"yTopOver\":true,\"yTopUnder\":false}\n"}}},
      {"camera: infinite exposure is null, once",
       [](SignalWriters& w, auto& a, auto&) {
         // JSON has no infinity, so null stands in for it. The second state equals the first and
         // is skipped.
         w.begin(a);
         w.camera.push(signalCamera(1, kInf, -kInf, false, ""), 3);
         w.camera.push(signalCamera(1, kInf, -kInf, false, ""), 4);
       },
       {{"a_cc_log.ldj", "{\"frame\":3,\"state\":{\"adj\":\"\",\"e\":null,\"g\":1,\"g_b\":0,\"i\":null,\"i_m\":false}}\n"}}},
      {"camera: NaN exposure written at every frame",
       [](SignalWriters& w, auto& a, auto&) {
         // A state holding NaN differs from its own copy, so it counts as a change at each frame.
         w.begin(a);
         w.camera.push(signalCamera(1, kNaN, 0.5, false, ""), 3);
         w.camera.push(signalCamera(1, kNaN, 0.5, false, ""), 4);
       },
       {{"a_cc_log.ldj", "{\"frame\":3,\"state\":{\"adj\":\"\",\"e\":null,\"g\":1,\"g_b\":0,\"i\":0.5,\"i_m\":false}}\n"
                         "{\"frame\":4,\"state\":{\"adj\":\"\",\"e\":null,\"g\":1,\"g_b\":0,\"i\":0.5,\"i_m\":false}}\n"}}},
      {"camera: the reset state is not written, the record's default is",
       [](SignalWriters& w, auto& a, auto& b) {
         // This state matches what the writer starts from after begin, so no a_cc_log.ldj appears.
         // The default record differs from it in i_m, so it is written at 1 and its repeat at 2 is
         // not.
         w.begin(a);
         w.camera.push(signalCamera(0, 0.0, 0.0, true, ""), 1);
         w.restart(b);
         w.camera.push(CameraControllerState{}, 1);
         w.camera.push(CameraControllerState{}, 2);
       },
       {{"b_cc_log.ldj", "{\"frame\":1,\"state\":{\"adj\":\"\",\"e\":0.0,\"g\":0,\"g_b\":0,\"i\":0.0,\"i_m\":false}}\n"}}},
      {"fflush writes nothing",
       [](SignalWriters& w, auto& a, auto&) {
         w.begin(a);
         w.fflush();
       },
       {}},
  };
  return cases;
}

// The parameter is a row's index in signalCases().
class SignalWriterCases : public testing::TestWithParam<size_t> {};

TEST_P(SignalWriterCases, ExactFiles) {
  const SignalCase& c = signalCases()[GetParam()];
  SCOPED_TRACE(c.name);
  tro_test::TempDir dir;
  // The writers are still alive when the files are read, and most rows never call fflush, so a
  // line must reach its file within push. Declared after dir, they are also destroyed before it.
  SignalWriters writers;
  c.run(writers, dir.file("a"), dir.file("b"));
  std::map<std::string, std::string> found;
  for (const auto& entry : std::filesystem::directory_iterator(dir.path()))
    found[entry.path().filename().string()] = dir.read(entry.path().string());
  // Comparing whole maps fails on a missing file, a surplus one and any differing byte.
  EXPECT_EQ(found, c.files);
}

INSTANTIATE_TEST_SUITE_P(Table, SignalWriterCases, testing::Range<size_t>(0, signalCases().size()));

TEST(SignalWriters, EmptyPrefixNamesTheBareSuffixInTheWorkingDirectory) {
  tro_test::TempDir dir;
  const auto previous = std::filesystem::current_path();
  std::filesystem::current_path(dir.path());
  SignalWriters writers;
  writers.begin("");
  EXPECT_EQ(writers.loop.fileName(), "_induction.log");
  EXPECT_EQ(writers.camera.fileName(), "_cc_log.ldj");
  writers.loop.push(false, 0);
  // The working directory belongs to the whole process, so it is put back for later tests. The
  // checks above are EXPECTs, which do not return, so a failed one still gets here.
  std::filesystem::current_path(previous);
  EXPECT_EQ(dir.read(dir.file("_induction.log")), "0 0\n");
}

TEST(SignalWriters, UnusableDirectoryReportsOncePerPeriodAndRetriesTheChange) {
  tro_test::TempDir dir;
  // A regular file where the directory should be: no file below it can be made, whatever the rights.
  const std::string sub = dir.write("ro", "");
  tro_test::ScopedLogCapture log("SignalLogWriter");
  SignalWriters writers;
  writers.begin(sub + "/p");
  EXPECT_NO_THROW(writers.loop.push(true, 1));
  EXPECT_NO_THROW(writers.loop.push(true, 2));
  EXPECT_NO_THROW(writers.height.push(signalPoint(1, 5), 2));
  const auto errors = log.messages(mxlog::ERROR);
  // Three failed pushes but two errors: the loop reports its first failure only, the height writer
  // its single one.
  ASSERT_EQ(errors.size(), 2u);
  EXPECT_NE(errors[0].find("Unable to open file for writing: " + sub + "/p_induction.log"), std::string::npos);
  // Space returns: the change that was never written is written with the next frame.
  std::filesystem::remove(sub);
  std::filesystem::create_directory(sub);
  // The value is the same as at 1 and 2. Had a failed push been remembered as written, this one
  // would be skipped as unchanged and the file would stay missing.
  writers.loop.push(true, 3);
  writers.fflush();
  EXPECT_EQ(dir.read(sub + "/p_induction.log"), "3 1\n");
  const auto after = log.messages(mxlog::ERROR);
  ASSERT_EQ(after.size(), 4u);
  // The 2 are the pushes at frames 1 and 2; the one at 3 got through.
  EXPECT_EQ(after[2], "2 records could not be written to " + sub + "/p_induction.log");
}

}  // namespace
