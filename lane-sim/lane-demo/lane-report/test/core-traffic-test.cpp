#include "lane-report/core-traffic.h"

#include <gtest/gtest.h>

#include <json/json.h>

#include <optional>
#include <string>
#include <vector>

namespace lane_demo {
namespace {

// A report line as core-sim logs it; no resCode: the answer was never read.
Json::Value report(const std::string& variable, std::optional<int> resCode, long long startNs = 0, long long ns = 0) {
  Json::Value r;
  r["variable"] = variable;
  r["startNs"] = static_cast<Json::Int64>(startNs);
  r["ns"] = static_cast<Json::Int64>(ns);
  r["resCode"] = resCode ? Json::Value(*resCode) : Json::Value();
  return r;
}

// The three reports of a pass whose result was answered with `resCode`.
void addPass(std::vector<Json::Value>& log, std::optional<int> resCode) {
  log.push_back(report("preEnterEvent", 0));
  log.push_back(report("preExitEvent", 0));
  log.push_back(report("newVehicle", resCode));
}

Json::Value passInfo(long long inNs = 0, long long outNs = 0) {
  Json::Value p;
  p["op"] = "PassInfo";
  p["in_ns"] = static_cast<Json::Int64>(inNs);
  p["out_ns"] = static_cast<Json::Int64>(outNs);
  return p;
}

TEST(CoreTraffic, PassesStillInTheCoreAreQueuedNotLost) {
  struct Case {
    const char* what;
    long sent;
    std::vector<std::optional<int>> results;  // the result reports' answers, in order
    long passInfos;
    long acknowledged, lost, queued;
  };
  const std::vector<Case> cases = {
      {"every pass through", 3, {0, 0, 0}, 3, 3, 0, 0},
      {"two never reported by the core: queued", 5, {0, 0, 0}, 3, 3, 0, 2},
      {"refused by the dispatcher: lost", 3, {0, 1, 0}, 2, 2, 1, 0},
      {"no answer read, nothing forwarded: lost", 2, {0, std::nullopt}, 1, 1, 1, 0},
      {"a PassInfo ahead of the core's logged answer", 3, {0, 0}, 3, 2, 0, 0},
      {"queued and lost in one run", 6, {0, 0, 0, 0}, 3, 4, 1, 2},
      {"nothing reported yet", 4, {}, 0, 0, 0, 4},
      {"nothing asked", 0, {}, 0, 0, 0, 0},
  };
  for (const Case& c : cases) {
    std::vector<Json::Value> log = {report("forceCoreCheck", 0)};
    for (const std::optional<int>& answer : c.results) addPass(log, answer);
    std::vector<Json::Value> infos(static_cast<std::size_t>(c.passInfos), passInfo());
    std::vector<const Json::Value*> arrived;
    for (const Json::Value& p : infos) arrived.push_back(&p);
    const CoreTraffic t = tallyCoreTraffic(c.sent, log, arrived);
    EXPECT_EQ(t.reported, static_cast<long>(c.results.size())) << c.what;
    EXPECT_EQ(t.acknowledged, c.acknowledged) << c.what;
    EXPECT_EQ(t.forwarded, c.passInfos) << c.what;
    EXPECT_EQ(t.lost, c.lost) << c.what;
    EXPECT_EQ(t.queued, c.queued) << c.what;
    // Every pass asked for is in exactly one of the three.
    EXPECT_EQ(t.forwarded + t.lost + t.queued, c.sent) << c.what;
  }
}

// The core's wait for the answer less the lane controller's own time, the k-th answered result with
// the k-th PassInfo; a result without an answer has no figure, and takes no PassInfo's place.
TEST(CoreTraffic, AddedLatencyPairsResultsWithPassInfosInOrder) {
  const std::vector<Json::Value> log = {report("forceCoreCheck", 0, 0, 90000000),
                                        report("newVehicle", 0, 1000000, 6000000),
                                        report("newVehicle", std::nullopt, 2000000, 9000000),
                                        report("newVehicle", 0, 3000000, 5500000)};
  const std::vector<Json::Value> infos = {passInfo(0, 1000000), passInfo(0, 0), passInfo(10, 500010)};
  const CoreTraffic t = tallyCoreTraffic(3, log, {&infos[0], &infos[1], &infos[2]});
  ASSERT_EQ(t.addedMs.size(), 2u);
  EXPECT_DOUBLE_EQ(t.addedMs[0], 4.0);
  EXPECT_DOUBLE_EQ(t.addedMs[1], 2.0);
}

TEST(CoreTraffic, OnlyResultReportsEndAPass) {
  for (const auto& [variable, result] : std::vector<std::pair<std::string, bool>>{{"newVehicle", true},
                                                                                   {"newVehicleExtra", true},
                                                                                   {"preEnterEvent", false},
                                                                                   {"forceCoreCheck", false},
                                                                                   {"", false}})
    EXPECT_EQ(isResultReport(report(variable, 0)), result) << variable;
  EXPECT_FALSE(isResultReport(Json::Value("newVehicle")));
}

}  // namespace
}  // namespace lane_demo
