// One recognition pipeline of an axis, for the pass-sensor exchange test: a pipeline over the
// recording doubles whose pass-sensors provider is the real axis core bridge, fed a frame every
// 5 ms. Arguments: location side.
//   left   the pass detector holds an object from frame 1 on, the loop is on, the shield hidden
//   right  no object, no loop, the shield visible
// It prints "seen" once it has seen the other side on 50 frames and keeps running until SIGUSR1
// (sent once both sides have printed it, so neither stops while the other still looks), then
// prints the last flags of the other side that its pass detector and its video source were given,
// as loop shield cor link pass digits:
//   detector=<flags>
//   source=<flags>
// Status 0, or 1 when the other side was not seen on 50 frames by then (or by frame 100000), 2 for
// bad arguments.
#include <chrono>
#include <csignal>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "rovadezazada/test/road-rig.h"
#include "tro_axis_core_bridge/axis-core-bridge.h"

namespace {

volatile std::sig_atomic_t stopRequested = 0;

void requestStop(int) { stopRequested = 1; }

constexpr int kLastFrame = 100000;

std::string flags(const std::optional<tro::PassDetectorSensors>& s) {
  if (!s) return "absent";
  return std::string() + (s->loop ? '1' : '0') + (s->shield ? '1' : '0') + (s->cor ? '1' : '0') + (s->link ? '1' : '0') +
         (s->pass ? '1' : '0');
}

const std::optional<tro::PassDetectorSensors>& otherSide(const tro::BiPassDetectorSensors& both, bool left) {
  return left ? both.right : both.left;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) return 2;
  const std::string location = argv[1];
  const std::string side = argv[2];
  const bool left = side == "left";
  struct sigaction stop {};
  stop.sa_handler = requestStop;
  sigemptyset(&stop.sa_mask);
  if (::sigaction(SIGUSR1, &stop, nullptr) != 0) return 2;

  pass_stage_test::ServicesTree bridgeTree;
  bridgeTree.config().set("core.instance.axis", "1");
  bridgeTree.config().set("core.instance.side", side);
  bridgeTree.config().set("lane.lane-id", 4);
  bridgeTree.config().set("lane.location-id", location);
  std::shared_ptr<tro::AxisCoreBridge> bridge(tro::AxisCoreBridge::create());
  bridge->init(bridgeTree.root()->getForSubId("", "core")->getForSubId("axis-core-bridge", "axis-core-bridge"));

  pass_stage_test::Road road({{"instance.axis", "1"}}, true, bridge);
  if (left) {
    road.modules.passDetector->script = {{1, 1}};
    for (int n = 1; n <= kLastFrame; ++n) road.loop->on.insert(n);
  }
  road.modules.shield->visible = !left;
  road.pipeline->streamStarted();

  using namespace std::chrono_literals;
  std::optional<tro::PassDetectorSensors> detectorSaw;
  std::optional<tro::PassDetectorSensors> sourceSaw;
  int seen = 0;
  for (int n = 1; n <= kLastFrame && !stopRequested; ++n) {
    if (road.push(n) != 0) return 1;
    const auto& given = otherSide(road.modules.passDetector->givenSensors.back(), left);
    if (given) {
      detectorSaw = given;
      if (++seen == 50) {
        std::printf("seen\n");
        std::fflush(stdout);
      }
    }
    if (road.source.sensors && otherSide(*road.source.sensors, left)) sourceSaw = otherSide(*road.source.sensors, left);
    std::this_thread::sleep_for(5ms);
  }
  std::printf("detector=%s\nsource=%s\n", flags(detectorSaw).c_str(), flags(sourceSaw).c_str());
  std::fflush(stdout);
  return seen >= 50 ? 0 : 1;
}
