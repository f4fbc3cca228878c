// lanehub while its peers come and go: a core and the lane controller killed and restarted in the
// middle of traffic.
#include "hub-process.h"
#include "lanehub/test/pass-ledger.h"

#include <gtest/gtest.h>

namespace {

using namespace lanehub_test;

std::string coreStatus(Hub& hub, const char* axis) {
  const HubReply status = hub.ask("op=GetStatus");
  return status.root()
      .select_node((std::string("cores/axis[@role='") + axis + "']/core").c_str())
      .node()
      .attribute("status")
      .as_string();
}

std::size_t occurrences(const std::string& text, const std::string& what) {
  std::size_t n = 0;
  for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

// The waits below end on what they wait for; their limits only end a hang.
constexpr int kHangMs = 60000;

TEST(LanehubRestarts, ACoreAndTheLaneControllerComeBackWhileTheOtherAxisFlows) {
  DemoLane lane({{"pre", "left", {}, {}}, {"post", "left", {}, {}}}, {{"dispatcher/core-check-period", "1"}});
  Hub& hub = *lane.hub;
  ASSERT_TRUE(hub.waitReady(kHangMs));
  ASSERT_TRUE(waitFor([&] { return coreStatus(hub, "pre") == "up" && coreStatus(hub, "post") == "up"; }, kHangMs));
  const int rate = kSanitized ? 20 : 50;
  const std::string traffic = "count=100000&rate=" + std::to_string(rate);
  DemoLane::Sim& pre = lane.sim("pre_left");
  DemoLane::Sim& post = lane.sim("post_left");
  ASSERT_EQ(pre.set("simTraffic", traffic), 0);
  ASSERT_EQ(post.set("simTraffic", traffic), 0);
  ASSERT_TRUE(waitFor([&] { return post.acknowledged().size() >= 10; }, kHangMs));

  // The post core goes away: reported down, and the pre axis keeps flowing meanwhile (two
  // seconds' worth of its passes acknowledged while the post core is down).
  post.process.reset();
  ASSERT_TRUE(waitFor([&] { return coreStatus(hub, "post") == "down"; }, kHangMs)) << hub.log();
  const std::size_t before = pre.acknowledged().size();
  EXPECT_TRUE(waitFor([&] { return pre.acknowledged().size() >= before + 2 * rate; }, kHangMs))
      << "pre passes while the post core was down";
  EXPECT_EQ(coreStatus(hub, "post"), "down");

  post.start();
  EXPECT_TRUE(waitFor([&] { return coreStatus(hub, "post") == "up"; }, kHangMs)) << hub.log();
  ASSERT_EQ(post.set("simTraffic", traffic), 0);
  const std::size_t postBefore = post.acknowledged().size();
  EXPECT_TRUE(waitFor([&] { return post.acknowledged().size() >= postBefore + 10; }, kHangMs));

  // The lane controller goes away and comes back on its port: forwarding resumes by itself. It is
  // killed while it holds a request, so that no request it logged lost its answer and the pre
  // axis's books below stay exact.
  ASSERT_EQ(lane.lc.control("delayMs=3000"), 0);
  ASSERT_TRUE(waitFor([&] { return occurrences(hub.log(), "Querying LC: ") > lane.lc.queries().size(); }, kHangMs));
  lane.lc.kill();
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  lane.lc.restart();
  const std::size_t passInfos = lane.lc.queries("PassInfo").size();
  EXPECT_TRUE(lane.lc.waitForQueries(passInfos + 20, kHangMs, "PassInfo"));
  EXPECT_EQ(coreStatus(hub, "pre"), "up");

  EXPECT_EQ(hub.ask("op=Shutdown").rc, 0);
  EXPECT_EQ(hub.waitExit(kHangMs), 0);
  const std::int64_t stoppedNs = monotonicNs();

  // Through both restarts every pre pass the dispatcher acknowledged reached the lane controller
  // once, in order, and none reported failed did. The pre core sends its events one after the
  // other, so once it has reported one sent after lanehub ended, every answer lanehub gave is in
  // its report log; it is stopped then, so that its books are closed (the set it had in flight to
  // the stopped dispatcher is in no report).
  ASSERT_TRUE(waitFor(
      [&] {
        const std::vector<CoreReport> reports = eventReportsOf(readCoreReports(pre.reportsPath));
        return !reports.empty() && reports.back().startNs > stoppedNs;
      },
      kHangMs));
  pre.process->kill();
  const Ledger ledger =
      balance("pre", eventReportsOf(readCoreReports(pre.reportsPath)), eventQueriesOf(lane.lc, "pre"), false);
  EXPECT_TRUE(ledger.problem.empty()) << ledger;
  EXPECT_GE(ledger.acknowledged, before + 2 * rate) << ledger;
}

}  // namespace
