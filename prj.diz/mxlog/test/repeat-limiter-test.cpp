#include "mxlog/repeat-limiter.h"

#include <gtest/gtest.h>

#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace {

using namespace std::chrono_literals;
using Clock = mxlog::RepeatLimiter::Clock;

// The messages of logger "t.limit", as logged.
class LimitedLines : public mxlog::ILogListener {
 public:
  void processLogRecord(const mxlog::LogRecord& record) override {
    if (record.logger != "t.limit") return;
    std::lock_guard<std::mutex> lock(mutex_);
    lines_.push_back(std::to_string(record.priority) + " " + record.message);
  }
  std::vector<std::string> take() {
    std::lock_guard<std::mutex> lock(mutex_);
    std::vector<std::string> out;
    out.swap(lines_);
    return out;
  }

 private:
  std::mutex mutex_;
  std::vector<std::string> lines_;
};

class RepeatLimiterTest : public testing::Test {
 protected:
  void SetUp() override {
    mxlog::setConsoleLogEnabled(false);
    mxlog::registerListener(lines_);
  }
  void TearDown() override { mxlog::unregisterListener(lines_); }
  std::shared_ptr<LimitedLines> lines_ = std::make_shared<LimitedLines>();
};

// One line per peer and kind a window; the next one carries the count of those held back.
TEST_F(RepeatLimiterTest, OneLinePerPeerAndKindAWindowThenTheCount) {
  mxlog::RepeatLimiter limiter(60s);
  const Clock::time_point t0{};
  struct Step {
    const char* peer;
    const char* kind;
    std::chrono::seconds at;
    bool logged;
  };
  const Step steps[] = {
      {"10.0.0.7", "bad version", 0s, true},   {"10.0.0.7", "bad version", 1s, false},
      {"10.0.0.7", "bad version", 2s, false},  {"10.0.0.7", "unknown op", 3s, true},
      {"10.0.0.8", "bad version", 4s, true},   {"10.0.0.7", "bad version", 59s, false},
      {"10.0.0.7", "bad version", 60s, true},  {"10.0.0.7", "bad version", 61s, false},
      {"10.0.0.7", "bad version", 130s, true},
  };
  for (const Step& s : steps) {
    EXPECT_EQ(limiter.log(mxlog::WARNING, "t.limit", s.peer, s.kind, std::string(s.kind) + " from " + s.peer, t0 + s.at),
              s.logged)
        << s.peer << " " << s.kind << " at " << s.at.count();
  }
  EXPECT_EQ(lines_->take(), (std::vector<std::string>{
                                "3 bad version from 10.0.0.7", "3 unknown op from 10.0.0.7",
                                "3 bad version from 10.0.0.8",
                                "3 bad version from 10.0.0.7 (3 more like it since the last one)",
                                "3 bad version from 10.0.0.7 (1 more like it since the last one)"}));
}

// A count no later record carries is logged once its window has passed, by flush() or by a call
// that finds the table full.
TEST_F(RepeatLimiterTest, HeldBackCountsAreNotLost) {
  const Clock::time_point t0{};
  {
    mxlog::RepeatLimiter limiter(10s);
    for (int i = 0; i < 5; ++i) limiter.log(mxlog::INFO, "t.limit", "10.0.0.9", "timeout", "timeout", t0 + 1s * i);
    limiter.flush(t0 + 9s);
    EXPECT_EQ(lines_->take(), (std::vector<std::string>{"4 timeout"}));
    limiter.flush(t0 + 10s);
    EXPECT_EQ(lines_->take(), (std::vector<std::string>{"4 timeout from 10.0.0.9: 4 more held back"}));
    // Forgotten: the next one is a first again.
    EXPECT_TRUE(limiter.log(mxlog::INFO, "t.limit", "10.0.0.9", "timeout", "timeout", t0 + 11s));
    lines_->take();
  }
  mxlog::RepeatLimiter small(10s, 2);
  small.log(mxlog::INFO, "t.limit", "a", "k", "a1", t0);
  small.log(mxlog::INFO, "t.limit", "a", "k", "a2", t0 + 1s);
  small.log(mxlog::INFO, "t.limit", "b", "k", "b1", t0 + 2s);
  EXPECT_TRUE(small.log(mxlog::INFO, "t.limit", "c", "k", "c1", t0 + 12s));
  EXPECT_EQ(lines_->take(), (std::vector<std::string>{"4 a1", "4 b1", "4 k from a: 1 more held back", "4 c1"}));
}

// Past sixteen times the table's size, new peers share one key per kind: a flood of addresses
// gives one line a window, not one each.
TEST_F(RepeatLimiterTest, AFloodOfPeersSharesOneLine) {
  mxlog::RepeatLimiter limiter(60s, 4);
  const Clock::time_point t0{};
  int logged = 0;
  for (int i = 0; i < 1000; ++i) {
    logged += limiter.log(mxlog::INFO, "t.limit", "10.9." + std::to_string(i / 256) + "." + std::to_string(i % 256),
                          "scan", "scan", t0 + 1ms * i)
                  ? 1
                  : 0;
  }
  EXPECT_EQ(logged, 4 * 16 + 1);
  lines_->take();
}

}  // namespace
