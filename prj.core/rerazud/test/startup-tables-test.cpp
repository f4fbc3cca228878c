// What a program that links the product's modules holds before main: the stopwatch table, every
// row never activated yet; the visualizer's item names; FFmpeg's log level. Its own process, in which no test runs a
// stopwatch, so that the table is read as the program would find it at start.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <vector>

extern "C" {
#include <libavutil/log.h>
}

#include "rerazud/product-modules.h"
#include "rovadezazadavis/visualizer-item-names.h"
#include "stopwatch/dizstopwatch.h"
#include "stopwatch-table.h"
#include "test-support/temp-dir.h"

namespace {

std::string readFile(const std::string& path) {
  std::ifstream in(path);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::string describe(const rerazud_test::StopwatchTableDiff& diff) {
  std::string text;
  for (const auto& e : diff.missing) text += "missing: " + e.name + " (" + e.comment + ") under " + e.module + "\n";
  for (const auto& d : diff.extra) text += "extra: " + d.name + " (" + d.comment + ") at " + d.location + "\n";
  return text;
}

TEST(StartupTables, StopwatchTableListsEveryModuleRowUnactivated) {
  // The program's link: the core of the product's modules, as its main builds it. Building
  // starts no stopwatch.
  { const tro::rerazud::Core core(tro::rerazud::productCoreModules()); }

  const std::vector<rerazud_test::ExpectedStopwatch> expected =
      rerazud_test::readExpectedStopwatches(std::string(RERAZUD_TEST_DATA_DIR) + "/stopwatch-table.tsv");
  ASSERT_EQ(expected.size(), 80u);
  for (const auto& e : expected) ASSERT_FALSE(e.name.empty()) << "malformed row in the expected table";

  tro_test::TempDir dir;
  const std::string timing = dir.file("timing.txt");
  _dumpDizStopwatchStats(timing.c_str());
  const std::vector<rerazud_test::DumpedStopwatch> dumped = rerazud_test::parseStopwatchDump(readFile(timing));

  // The main module's own stopwatch comes with the program's main, not with the binding.
  std::vector<rerazud_test::ExpectedStopwatch> linked;
  for (const auto& e : expected)
    if (e.name != "gsw_main") linked.push_back(e);
  const rerazud_test::StopwatchTableDiff diff = rerazud_test::compareStopwatchTable(linked, dumped);
  EXPECT_TRUE(diff.missing.empty() && diff.extra.empty()) << describe(diff);

  int heightMeters = 0;
  for (const auto& d : dumped) {
    SCOPED_TRACE(d.name + " at " + d.location);
    EXPECT_EQ(d.activations, "0");
    EXPECT_EQ(d.ticks, "0");
    EXPECT_EQ(d.seconds, "0.000");
    if (d.name == "gsw_HeightMeter") ++heightMeters;
  }
  EXPECT_EQ(heightMeters, 4);
}

TEST(StartupTables, TheVisualizerItemNames) {
  const std::vector<std::string> names = {
      "display-pass-info", "cur-fps", "cur-time", "setup-mode", "loop-signal", "shield-signal", "corr-signal",
      "pass-signal", "link-signal", "pass-rect", "wheels", "y-top", "y-top-shield", "shield-features", "wheels-roi",
      "shield-roi", "hor-pass-roi", "ver-pass-roi", "link-roi", "y-top-px-cutoff", "min-wheel-bottom-y",
      "y-fa-top-class-1-2-boundary", "y-horizon", "pass-avg-frame-rate", "last-vehicle-wheels-info",
      "last-vehicle-height-info", "last-vehicle-time", "y-total-top", "y-fa-top", "y-wheels", "suk-params",
      "suk-stats", "suk-gain", "suk-iris", "shield-overexposure", "xt-img"};
  ASSERT_EQ(tro::visitems::kAll.size(), names.size());
  for (std::size_t i = 0; i < names.size(); ++i) EXPECT_EQ(tro::visitems::kAll[i], names[i]) << i;
  EXPECT_EQ(std::set<std::string>(names.begin(), names.end()).size(), 36u);
}

// The recorder, the movie reader and the movie device silence FFmpeg before main; nothing in this
// process has used FFmpeg yet.
TEST(StartupTables, FfmpegLogIsQuietBeforeMain) { EXPECT_EQ(av_log_get_level(), AV_LOG_QUIET); }

}  // namespace
