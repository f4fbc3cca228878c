// lanehub while its peers come and go: a core and the lane controller killed and restarted in the
// middle of traffic.
#include "hub-process.h"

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

TEST(LanehubRestarts, ACoreAndTheLaneControllerComeBackWhileTheOtherAxisFlows) {
  DemoLane lane({{"pre", "left", {}, {}}, {"post", "left", {}, {}}}, {{"dispatcher/core-check-period", "1"}});
  Hub& hub = *lane.hub;
  ASSERT_TRUE(hub.waitReady());
  ASSERT_TRUE(waitFor([&] { return coreStatus(hub, "pre") == "up" && coreStatus(hub, "post") == "up"; }));
  const int rate = kSanitized ? 20 : 50;
  const std::string traffic = "count=100000&rate=" + std::to_string(rate);
  DemoLane::Sim& pre = lane.sim("pre_left");
  DemoLane::Sim& post = lane.sim("post_left");
  ASSERT_EQ(pre.set("simTraffic", traffic), 0);
  ASSERT_EQ(post.set("simTraffic", traffic), 0);
  ASSERT_TRUE(waitFor([&] { return post.acknowledged().size() >= 10; }));

  // The post core goes away: reported down, and the pre axis keeps its pace meanwhile.
  post.process.reset();
  ASSERT_TRUE(waitFor([&] { return coreStatus(hub, "post") == "down"; })) << hub.log();
  const std::size_t before = pre.acknowledged().size();
  const auto windowStart = std::chrono::steady_clock::now();
  std::this_thread::sleep_for(std::chrono::seconds(2));
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - windowStart).count();
  const double preRate = static_cast<double>(pre.acknowledged().size() - before) / seconds;
  EXPECT_GE(preRate, 0.8 * rate) << "pre passes a second while the post core was down";

  post.start();
  EXPECT_TRUE(waitFor([&] { return coreStatus(hub, "post") == "up"; })) << hub.log();
  ASSERT_EQ(post.set("simTraffic", traffic), 0);
  const std::size_t postBefore = post.acknowledged().size();
  EXPECT_TRUE(waitFor([&] { return post.acknowledged().size() >= postBefore + 10; }));

  // The lane controller goes away and comes back on its port: forwarding resumes by itself.
  lane.lc.kill();
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  lane.lc.restart();
  const std::size_t passInfos = lane.lc.queries("PassInfo").size();
  EXPECT_TRUE(lane.lc.waitForQueries(passInfos + 20, 10000, "PassInfo"));
  EXPECT_EQ(coreStatus(hub, "pre"), "up");

  EXPECT_EQ(hub.ask("op=Shutdown").rc, 0);
  EXPECT_EQ(hub.waitExit(10000), 0);
}

}  // namespace
