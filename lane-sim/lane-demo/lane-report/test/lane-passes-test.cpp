/*
 * Counts the passes of an axis from two sides, the results its cameras sent and the PassInfo
 * requests that lc-sim logged, and checks the difference between them. The first test gives lists
 * of sets straight to reportedPasses, where failures and repeats matter. The other two give
 * lanePasses cameras and log lines together and read the figures from its map by axis name. The
 * small builders at the top keep a case down to set names, failures and query text.
 */
#include "lane-report/lane-passes.h"

#include <gtest/gtest.h>

#include <json/json.h>

#include <string>
#include <vector>

namespace lane_demo {
namespace {

EncpSet sent(const std::string& name) { return {name, "", false, std::nullopt}; }
// Differs from sent in the third field alone, which is how a case marks a set that was not taken.
EncpSet failed(const std::string& name) { return {name, "", true, std::nullopt}; }

// A pass of the pre axis's core, every set taken.
std::vector<EncpSet> prePass() { return {sent("preEnterEvent"), sent("preExitEvent"), sent("newVehiclePre")}; }

// lc-sim's log line of one request.
Json::Value request(const std::string& op, const std::string& query) {
  Json::Value line;
  line["op"] = op;
  // The op stands in the query as well as in its own field. The joining ampersand is added here,
  // so callers pass the query without a leading one.
  line["query"] = "version=1&op=" + op + "&" + query;
  return line;
}

TEST(LanePasses, EachReportedPassCountedOnce) {
  struct Case {
    const char* what;
    std::vector<EncpSet> sets;
    long passes;
  };
  // Failed, failed, sent of newVehiclePre with no other set between is one pass, and a failed
  // result with nothing after it still counts as one. Once a new preEnterEvent follows a failed
  // result, the next newVehiclePre is another pass, hence 2 in the refused case.
  const std::vector<Case> cases = {
      {"no sets", {}, 0},
      {"one pass", prePass(), 1},
      {"a phantom is a result too", {sent("preEnterEvent"), sent("preExitEvent"), sent("newVehiclePre"),
                                     sent("preEnterEvent"), sent("preExitEvent"), sent("newVehiclePre")}, 2},
      {"a result sent again after two failures",
       {sent("preEnterEvent"), sent("preExitEvent"), failed("newVehiclePre"), failed("newVehiclePre"),
        sent("newVehiclePre")},
       1},
      {"an enter sent again is no result", {failed("preEnterEvent"), sent("preEnterEvent"), sent("preExitEvent")}, 0},
      {"the last result failed as the run ended",
       {sent("preEnterEvent"), sent("preExitEvent"), failed("newVehiclePre")},
       1},
      {"a result refused for good, then the next pass",
       {sent("preEnterEvent"), sent("preExitEvent"), failed("newVehiclePre"), sent("preEnterEvent"),
        sent("preExitEvent"), sent("newVehiclePre")},
       2},
      {"the post axis's results", {sent("postEnterEvent"), sent("postExitEvent"), sent("newVehiclePost")}, 1},
  };
  for (const Case& c : cases) EXPECT_EQ(reportedPasses(c.sets), c.passes) << c.what;
}

TEST(LanePasses, APassTheLaneControllerNeverReceivedIsLost) {
  std::vector<EncpSet> twoPasses = prePass();
  for (const EncpSet& set : prePass()) twoPasses.push_back(set);
  // Two cores on the pre axis: the passive one (standby) reports nothing.
  const std::vector<CameraSets> cameras = {{"pre", twoPasses}, {"pre", {}}, {"post", prePass()}};
  const std::vector<Json::Value> log = {
      request("VehicleEnter", "where=pre"), request("VehicleExit", "where=pre"),
      request("PassInfo", "where=pre&enterDir=forward&exitDir=forward&class=1&wheels=2"),
      request("SensorInfo", "where=pre&side=left&sensor=loop&active=true&value=1"),
      request("VehicleEnter", "where=pre"),
      // lanehub closing a pass its core never finished
      request("PassInfo", "where=pre&phantom=1&aborted=1")};
  const std::map<std::string, AxisPasses> axes = lanePasses(cameras, log);
  // Stops the test when an axis is missing, before the lookups with at() below would throw.
  ASSERT_EQ(axes.size(), 2U);
  const AxisPasses& pre = axes.at("pre");
  EXPECT_EQ(pre.reported, 2);
  // Two PassInfo lines name pre, but the one with aborted=1 goes to closedAborted instead. Counted
  // as received, it would bring lost from 2 - 1 = 1 down to 0 and hide the lost pass.
  EXPECT_EQ(pre.received, 1);
  EXPECT_EQ(pre.closedAborted, 1);
  EXPECT_EQ(pre.lost(), 1);
  // No log line names post, so its entry comes from the camera's sets alone.
  const AxisPasses& post = axes.at("post");
  EXPECT_EQ(post.reported, 1);
  EXPECT_EQ(post.received, 0);
  EXPECT_EQ(post.lost(), 1);
}

TEST(LanePasses, EveryPassReceivedLosesNone) {
  const std::vector<CameraSets> cameras = {{"pre", prePass()}};
  // A phantom without aborted=1 counts as received, so it is the aborted flag that sets the
  // closing line of the test above apart.
  const std::vector<Json::Value> log = {request("PassInfo", "where=pre&phantom=1")};
  const AxisPasses pre = lanePasses(cameras, log).at("pre");
  EXPECT_EQ(pre.reported, 1);
  EXPECT_EQ(pre.received, 1);
  EXPECT_EQ(pre.lost(), 0);
}

}  // namespace
}  // namespace lane_demo
