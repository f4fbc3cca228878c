// The pass-event road in two processes: a producer queues vehicle events as sets on a task
// thread; the server process decodes each one. A server stopped for a while loses the sets made
// meanwhile (they fail and are logged, nothing is retried) and receives the later ones.
#include "mxlog/mxlog.h"
#include "rerazud-networking/async-tasks.h"
#include "variable-protocol/client.h"
#include "variable-protocol/test/encp-peer.h"
#include "variable-protocol/vehicle-text.h"

#include <atomic>
#include <functional>
#include <mutex>
#include <thread>

namespace {

using namespace encp_test;
using encp::qelEncpSerializeVehicle;

struct RoadCounters {
  std::atomic<int> delivered{0};
  std::atomic<int> failed{0};
};

// What the network adapter queues for every vehicle event: one anonymous set.
class SetEventTask : public tro::async::Task {
 public:
  SetEventTask(std::uint16_t port, std::string name, std::string value, RoadCounters& counters)
      : port_(port), name_(std::move(name)), value_(std::move(value)), counters_(counters) {}
  std::string getDescription() const override { return "SetVar " + name_ + "=" + value_; }
  void execute() override {
    int resCode = 0;
    const int result = encp::encpClientSetAnonymous("127.0.0.1", port_, name_.c_str(), value_.c_str(), &resCode);
    if (result == 0) {
      ++counters_.delivered;
      return;
    }
    ++counters_.failed;
    MXLOG(mxlog::ERROR, "road-test", "Set of %s failed: %d", name_.c_str(), result);
  }

 private:
  std::uint16_t port_;
  std::string name_;
  std::string value_;
  RoadCounters& counters_;
};

class ErrorCounter : public mxlog::ILogListener {
 public:
  void processLogRecord(const mxlog::LogRecord& record) override {
    if (record.logger == "road-test" && record.priority == mxlog::ERROR) ++errors;
  }
  std::atomic<int> errors{0};
};

struct Event {
  std::string name;
  std::string uuid;
  std::string text;
  std::size_t merged;
};

// Enter, exit and result of one pass, as the recognition program reports them.
std::vector<Event> passEvents(int pass) {
  const std::string uuid = "pass-" + std::to_string(pass);
  std::vector<Event> events;
  tro::Vehicle enter;
  enter.uuid = uuid;
  enter.coreSide = "left";
  std::string text;
  qelEncpSerializeVehicle(&text, &enter, nullptr, 0);
  events.push_back({"preEnterEvent", uuid, text, 0});
  tro::Vehicle exit = enter;
  exit.hasShield = pass % 2 == 0;
  exit.enterDir = tro::kDirectionForward;
  qelEncpSerializeVehicle(&text, &exit, nullptr, 0);
  events.push_back({"postExitEvent", uuid, text, 0});
  tro::Vehicle result = exit;
  result.type = 1 + pass % 5;
  result.wheels = 2 + pass % 4;
  result.heightM = 1.25 + pass % 3;
  result.speedKMH = 40.0;
  std::vector<tro::Vehicle> merged(static_cast<std::size_t>(pass % 3));
  qelEncpSerializeVehicle(&text, &result, merged.data(), static_cast<int>(merged.size()));
  events.push_back({"newVehiclePost", uuid, text, merged.size()});
  return events;
}

std::string expectedLine(const Event& e) { return e.name + " " + e.uuid + " 0 " + std::to_string(e.merged); }

bool waitUntil(const std::function<bool()>& done) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

TEST(EncpRoad, PassesArriveDecodedInQueueOrderAndAStoppedServerLosesOnlyItsOwnSets) {
  int port = 0;
  auto peer = startPeer(port, "road");
  ASSERT_NE(peer, nullptr);
  const auto p = static_cast<std::uint16_t>(port);
  auto errors = std::make_shared<ErrorCounter>();
  mxlog::registerListener(errors);
  RoadCounters counters;
  tro::async::TaskThread owner;
  owner.start();
  const int threadsAtStart = threadCount();
  const auto queue = [&](int firstPass, int passes) {
    std::vector<Event> queued;
    for (int pass = firstPass; pass < firstPass + passes; ++pass)
      for (Event& e : passEvents(pass)) {
        owner.push(std::make_shared<SetEventTask>(p, e.name, e.text, counters));
        queued.push_back(std::move(e));
      }
    return queued;
  };
  const auto expectArrivals = [&](const std::vector<Event>& events) {
    for (const Event& e : events) {
      const std::string line = peer->readLine();
      if (line != expectedLine(e)) {
        ADD_FAILURE() << "expected " << expectedLine(e) << ", got " << line;
        return;
      }
    }
  };

  const std::vector<Event> first = queue(0, 1000);
  expectArrivals(first);
  ASSERT_TRUE(waitUntil([&] { return counters.delivered == 3000; }));
  EXPECT_EQ(counters.failed, 0);
  EXPECT_EQ(threadCount(), threadsAtStart);

  // The server is away for 5 s; whatever is set meanwhile fails at once and is not retried.
  peer->kill();
  const auto stopped = std::chrono::steady_clock::now();
  queue(1000, 20);
  ASSERT_TRUE(waitUntil([&] { return counters.failed == 60 && owner.length() == 0; }));
  EXPECT_EQ(counters.delivered, 3000);
  // A failed set is counted before its error line is logged, so the last line may still be on
  // its way when the count is complete.
  EXPECT_TRUE(waitUntil([&] { return errors->errors >= 60; }));
  EXPECT_EQ(errors->errors, 60);
  std::this_thread::sleep_until(stopped + std::chrono::seconds(5));
  peer = std::make_unique<Peer>(port, "road");
  ASSERT_EQ(peer->readLine(), "ready");

  const std::vector<Event> later = queue(2000, 50);
  expectArrivals(later);
  ASSERT_TRUE(waitUntil([&] { return counters.delivered == 3150; }));
  EXPECT_EQ(counters.failed, 60);
  EXPECT_EQ(threadCount(), threadsAtStart);
  mxlog::unregisterListener(errors);
}

}  // namespace
