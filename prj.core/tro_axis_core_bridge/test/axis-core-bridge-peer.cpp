// The other program of an axis, for the bridge's tests. Arguments: location axis side mode [ms].
//   pair        publish every 10 ms until the other side is seen, print "paired", and go on
//               publishing until SIGUSR1 (the test sends it once every program has paired, so
//               none stops while its other side still looks)
//   publish     publish {loop, cor, pass} every 10 ms and print "right=<flags>" (or
//               "left=<flags>") whenever what this program sees of the other side changes
//   hold ms     take the record's lock, print "held", keep it ms milliseconds (0: until
//               killed; "signal": until SIGUSR1), release it and print "released"
#include <signal.h>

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
  // SIGUSR1 is taken by sigwait where a mode waits for it, never by its default action.
  sigset_t usr1;
  sigemptyset(&usr1);
  sigaddset(&usr1, SIGUSR1);
  if (pthread_sigmask(SIG_BLOCK, &usr1, nullptr) != 0) return 2;
  const auto waitForUsr1 = [&] {
    int number = 0;
    return sigwait(&usr1, &number) == 0;
  };
  const std::string side = argv[3];
  const std::string mode = argv[4];
  bridge_test::BridgeTree tree(argv[1], argv[2], side);
  tro::AxisCoreBridgeImpl bridge;
  bridge.init(tree.services());
  const bool left = side == "left";
  using namespace std::chrono_literals;
  if (mode == "pair") {
    for (bool paired = false;;) {
      bridge.publish_my_sensors({true, false, false, false, left});
      const tro::BiPassDetectorSensors both = bridge.get_both_sensors(0);
      if (!paired && (left ? both.right.has_value() : both.left.has_value())) {
        paired = true;
        std::printf("paired\n");
        std::fflush(stdout);
      }
      if (paired) {
        sigset_t pending;
        if (sigpending(&pending) == 0 && sigismember(&pending, SIGUSR1) == 1) return waitForUsr1() ? 0 : 1;
      }
      std::this_thread::sleep_for(10ms);
    }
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
    if (std::string(argv[5]) == "signal") {
      if (!waitForUsr1()) return 3;
    } else {
      const int ms = std::stoi(argv[5]);
      if (ms == 0)
        for (;;) std::this_thread::sleep_for(1s);
      std::this_thread::sleep_for(std::chrono::milliseconds(ms));
    }
    pthread_mutex_unlock(lock);
    std::printf("released\n");
    std::fflush(stdout);
    for (;;) std::this_thread::sleep_for(1s);  // stays attached until the test ends it
  }
  return 2;
}
