// The other program of an axis, for the bridge's tests. Arguments: location axis side mode [ms].
//   pair        publish every 10 ms until the other side is seen, print "paired", go on 300 ms
//               more so that the other side sees this one too; "alone" and status 1 after 10 s
//   publish     publish {loop, cor, pass} every 10 ms and print "right=<flags>" (or
//               "left=<flags>") whenever what this program sees of the other side changes
//   hold ms     take the record's lock, print "held", keep it ms milliseconds (0: until
//               killed), release it and print "released"
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>

#include "bridge-test-support.h"

namespace {

std::string flags(const std::optional<tro::PassDetectorSensors>& s) {
  if (!s) return "absent";
  return std::string() + (s->loop ? '1' : '0') + (s->shield ? '1' : '0') + (s->cor ? '1' : '0') + (s->link ? '1' : '0') +
         (s->pass ? '1' : '0');
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 5) return 2;
  const std::string side = argv[3];
  const std::string mode = argv[4];
  bridge_test::BridgeTree tree(argv[1], argv[2], side);
  tro::AxisCoreBridgeImpl bridge;
  bridge.init(tree.services());
  const bool left = side == "left";
  using namespace std::chrono_literals;
  if (mode == "pair") {
    const auto end = std::chrono::steady_clock::now() + 10s;
    while (std::chrono::steady_clock::now() < end) {
      bridge.publish_my_sensors({true, false, false, false, left});
      const tro::BiPassDetectorSensors both = bridge.get_both_sensors(0);
      if (left ? both.right.has_value() : both.left.has_value()) {
        std::printf("paired\n");
        std::fflush(stdout);
        for (int i = 0; i < 30; ++i) {
          bridge.publish_my_sensors({true, false, false, false, left});
          std::this_thread::sleep_for(10ms);
        }
        return 0;
      }
      std::this_thread::sleep_for(10ms);
    }
    std::printf("alone\n");
    return 1;
  }
  if (mode == "publish") {
    std::string seen;
    for (;;) {
      bridge.publish_my_sensors({true, false, true, false, true});
      const tro::BiPassDetectorSensors both = bridge.get_both_sensors(0);
      const std::string now = flags(left ? both.right : both.left);
      if (now != seen) {
        seen = now;
        std::printf("%s=%s\n", left ? "right" : "left", seen.c_str());
        std::fflush(stdout);
      }
      std::this_thread::sleep_for(10ms);
    }
  }
  if (mode == "hold" && argc > 5) {
    pthread_mutex_t* lock = &bridge.sharedMemory()->getMyData()->lock;
    if (pthread_mutex_lock(lock) != 0) return 3;
    std::printf("held\n");
    std::fflush(stdout);
    const int ms = std::stoi(argv[5]);
    if (ms == 0)
      for (;;) std::this_thread::sleep_for(1s);
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
    pthread_mutex_unlock(lock);
    std::printf("released\n");
    std::fflush(stdout);
    for (;;) std::this_thread::sleep_for(1s);  // stays attached until the test ends it
  }
  return 2;
}
