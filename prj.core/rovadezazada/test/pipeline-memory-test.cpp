// 200,000 frames through pushFrame with a pass every 100 frames: what the pipeline keeps per pass
// is released, so its resident memory stays flat once the first 10,000 frames have warmed it up.
#include <gtest/gtest.h>

#include <unistd.h>

#include <atomic>
#include <fstream>
#include <map>
#include <memory>
#include <string>

#include "rovadezazada/test/road-rig.h"

namespace pipeline_memory_test {

// Counts the events and keeps none.
class CountingSender : public tbf::Object, public tro::sendobject::ISendingService {
 public:
  void sendEvent(const Json::Value&) override { ++count; }
  void setStateMonitor(const std::shared_ptr<tro::sendobject::ISendingServiceStateMonitor>&) override {}
  void sendObject(const std::string&, const Json::Value&) override {}
  std::string newObjectId() override { return ""; }
  std::atomic<int> count{0};
};

long residentBytes() {
  std::ifstream statm("/proc/self/statm");
  long pages = 0;
  long resident = 0;
  statm >> pages >> resident;
  return resident * ::sysconf(_SC_PAGESIZE);
}

TEST(PipelineMemory, FlatOverTwoHundredThousandFrames) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "the address sanitizer's quarantine holds freed memory";
#endif
  mxlog::setLogPriority(mxlog::WARNING);
  constexpr int kFrames = 200'000;
  pass_stage_test::Road road(std::map<std::string, std::string>{{"wheels-serialization-enabled", "true"}});
  auto sender = std::make_shared<CountingSender>();
  road.tree.root()->unregisterObject(tro::kSendingServiceObjectName);
  road.tree.root()->registerObject(tro::kSendingServiceObjectName, sender);
  for (int start = 0; start < kFrames; start += 100) {
    road.modules.passDetector->script[start + 20] = 1;
    road.modules.passDetector->script[start + 70] = 2;
  }
  road.modules.classification->nextVehicle.type = 2;
  road.pipeline->streamStarted();
  long warm = 0;
  for (int n = 1; n <= kFrames; ++n) {
    ASSERT_EQ(road.push(n), 0) << n;
    if (n % 1000 == 0) pass_stage_test::ForgetRecords(road);
    if (n == 10'000) warm = residentBytes();
  }
  const long end = residentBytes();
  // Every pass went through: its enter and its vehicle events.
  EXPECT_GE(sender->count.load(), 2 * (kFrames / 100));
  EXPECT_LT(end - warm, 1L << 20) << "warm " << warm << " end " << end;
  mxlog::setLogPriority(mxlog::TRACE);
}

}  // namespace pipeline_memory_test
