// A server with several handling threads: requests still begin one at a time in arrival order,
// and a set callback that lets the next request in and then waits holds only its own request,
// over loopback with raw clients.
#include "variable-protocol/test/encp-test-support.h"

#include <condition_variable>
#include <cstring>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace encp;
using namespace encp_test;

// Callbacks that wait at a gate the test opens, and the values they saw, in the order they came.
struct Gate {
  std::mutex mutex;
  std::condition_variable changed;
  bool open = false;
  int waiting = 0;
  std::vector<std::string> seen;

  void wait() {
    std::unique_lock<std::mutex> lock(mutex);
    ++waiting;
    changed.notify_all();
    changed.wait(lock, [this] { return open; });
    --waiting;
  }
  void release() {
    {
      std::lock_guard<std::mutex> lock(mutex);
      open = true;
    }
    changed.notify_all();
  }
  bool waitingReaches(int count) {
    std::unique_lock<std::mutex> lock(mutex);
    return changed.wait_for(lock, std::chrono::seconds(20), [&] { return waiting >= count; });
  }
  void record(const char* value) {
    std::lock_guard<std::mutex> lock(mutex);
    seen.push_back(value);
  }
  std::vector<std::string> seenSoFar() {
    std::lock_guard<std::mutex> lock(mutex);
    return seen;
  }
};

// Lets the next request in, then waits at the gate.
int letInThenWait(const char*, const char* value, void* context) {
  auto* gate = static_cast<Gate*>(context);
  gate->record(value);
  encpServerLetNextRequestIn();
  gate->wait();
  return 0;
}

// Waits at the gate holding its turn.
int waitHoldingTheTurn(const char*, const char* value, void* context) {
  auto* gate = static_cast<Gate*>(context);
  gate->record(value);
  gate->wait();
  return 0;
}

// Records the value, lets the next request in and takes a little while.
int recordLetInAndLinger(const char*, const char* value, void* context) {
  static_cast<Gate*>(context)->record(value);
  encpServerLetNextRequestIn();
  std::this_thread::sleep_for(std::chrono::milliseconds(2));
  return 0;
}

int record(const char*, const char* value, void* context) {
  static_cast<Gate*>(context)->record(value);
  return 0;
}

class HandlingThreads : public ServerTest {
 protected:
  std::future<std::string> askLater(const std::string& bytes) {
    const int p = port();
    return std::async(std::launch::async, [p, bytes] { return roundTrip(p, bytes); });
  }
};

TEST_F(HandlingThreads, CountIsCheckedAndReadOnlyWhileStopped) {
  EXPECT_EQ(encpServerSetHandlingThreads(0), ENCP_INVALID_ARGUMENT);
  EXPECT_EQ(encpServerSetHandlingThreads(kMaxHandlingThreads + 1), ENCP_INVALID_ARGUMENT);
  EXPECT_EQ(encpServerSetHandlingThreads(kMaxHandlingThreads), ENCP_OK);
  EXPECT_EQ(encpServerSetHandlingThreads(4), ENCP_OK);
  start();
  EXPECT_EQ(encpServerSetHandlingThreads(2), ENCP_LISTENER_STATE);
  // Outside a request, letting the next one in changes nothing.
  encpServerLetNextRequestIn();
  EXPECT_EQ(ask(get("lastProtocolError")), valueResponse("0"));
}

// While one set waits in its callback after letting the next request in, gets, sets of other
// variables, logins and failures are answered (the held variable's own requests wait for its
// lock); the waiting set is answered once released, and "lastProtocolError" follows the answers
// in the order they were given.
TEST_F(HandlingThreads, AWaitingCallbackHoldsOnlyItsOwnRequest) {
  Gate gate;
  Gate others;
  ASSERT_EQ(encpRegisterVar("held", "", 0, letInThenWait, &gate), ENCP_OK);
  ASSERT_EQ(encpRegisterVar("free", "", 0, record, &others), ENCP_OK);
  ASSERT_EQ(encpServerAddUser("user", "", 4), ENCP_OK);
  ASSERT_EQ(encpServerSetHandlingThreads(4), ENCP_OK);
  start();
  std::future<std::string> held = askLater(set("held", "h1"));
  ASSERT_TRUE(gate.waitingReaches(1));

  EXPECT_EQ(ask(set("free", "f1")), response(RES_OK));
  EXPECT_EQ(ask(get("free")), valueResponse("f1"));
  EXPECT_EQ(login("user").size(), 16u);
  EXPECT_EQ(resCodeOf(ask(set("nosuch", "x"))), RES_UNKNOWN_VARIABLE);
  EXPECT_EQ(lastError(), valueResponse(std::to_string(RES_UNKNOWN_VARIABLE)));
  EXPECT_EQ(held.wait_for(std::chrono::milliseconds(0)), std::future_status::timeout);

  gate.release();
  EXPECT_EQ(held.get(), response(RES_OK));
  EXPECT_EQ(ask(get("held")), valueResponse("h1"));
  EXPECT_EQ(lastError(), valueResponse("0"));
  EXPECT_EQ(others.seenSoFar(), std::vector<std::string>{"f1"});
}

// A callback that does not let the next request in holds it, several threads or not: the later
// set's callback runs only after the first one ended.
TEST_F(HandlingThreads, WithoutLettingTheNextInRequestsStayOneAtATime) {
  Gate gate;
  Gate others;
  ASSERT_EQ(encpRegisterVar("first", "", 0, waitHoldingTheTurn, &gate), ENCP_OK);
  ASSERT_EQ(encpRegisterVar("second", "", 0, record, &others), ENCP_OK);
  ASSERT_EQ(encpServerSetHandlingThreads(4), ENCP_OK);
  start();
  std::future<std::string> first = askLater(set("first", "1"));
  ASSERT_TRUE(gate.waitingReaches(1));
  std::future<std::string> second = askLater(set("second", "2"));
  // Given time to overtake, it does not.
  EXPECT_EQ(second.wait_for(std::chrono::milliseconds(300)), std::future_status::timeout);
  EXPECT_TRUE(others.seenSoFar().empty());
  gate.release();
  EXPECT_EQ(first.get(), response(RES_OK));
  EXPECT_EQ(second.get(), response(RES_OK));
  EXPECT_EQ(others.seenSoFar(), std::vector<std::string>{"2"});
}

// A burst of sets over three variables, each on its own connection and all sent before any
// answer is read: the callbacks see them in the order they were sent, although each lets the
// next request in before it ends.
TEST_F(HandlingThreads, ABurstBeginsInTheOrderItWasSent) {
  Gate gate;
  const char* const names[] = {"a", "b", "c"};
  for (const char* name : names) ASSERT_EQ(encpRegisterVar(name, "", 0, recordLetInAndLinger, &gate), ENCP_OK);
  ASSERT_EQ(encpServerSetHandlingThreads(6), ENCP_OK);
  start();
  std::vector<int> connections;
  std::vector<std::string> sent;
  for (int n = 0; n < 60; ++n) {
    const int fd = connectTo(port());
    ASSERT_GE(fd, 0);
    sent.push_back(std::to_string(n));
    ASSERT_TRUE(sendAll(fd, set(names[n % 3], sent.back())));
    ::shutdown(fd, SHUT_WR);
    connections.push_back(fd);
  }
  for (int fd : connections) {
    EXPECT_EQ(readToEnd(fd, 15000), response(RES_OK));
    ::close(fd);
  }
  EXPECT_EQ(gate.seenSoFar(), sent);
}

// Stopping while callbacks wait: the stop waits for them, each request is answered once, and the
// server starts again on the same state.
TEST_F(HandlingThreads, StopWaitsForTheRequestsInFlightAndAnswersThem) {
  Gate gate;
  ASSERT_EQ(encpRegisterVar("x", "", 0, letInThenWait, &gate), ENCP_OK);
  ASSERT_EQ(encpRegisterVar("y", "", 0, letInThenWait, &gate), ENCP_OK);
  ASSERT_EQ(encpServerSetHandlingThreads(3), ENCP_OK);
  start();
  std::future<std::string> x = askLater(set("x", "1"));
  std::future<std::string> y = askLater(set("y", "2"));
  ASSERT_TRUE(gate.waitingReaches(2));
  std::future<int> stopped = std::async(std::launch::async, [] { return encpStopServer(); });
  EXPECT_EQ(stopped.wait_for(std::chrono::milliseconds(300)), std::future_status::timeout);
  gate.release();
  EXPECT_EQ(stopped.get(), ENCP_OK);
  EXPECT_EQ(x.get(), response(RES_OK));
  EXPECT_EQ(y.get(), response(RES_OK));
  start();
  EXPECT_EQ(ask(get("y")), valueResponse("2"));
}

// Stopping while a callback holds the turn and a request waits behind it: once the held one ends
// and the last one is taken, every handling thread ends, so the stop does too. (The threads that
// had no request were left waiting for a turn that never came.) The wait for the stop only ends a
// hang.
TEST_F(HandlingThreads, StopWithARequestQueuedBehindAHeldTurnEnds) {
  Gate gate;
  Gate others;
  ASSERT_EQ(encpRegisterVar("held", "", 0, waitHoldingTheTurn, &gate), ENCP_OK);
  ASSERT_EQ(encpRegisterVar("queued", "", 0, record, &others), ENCP_OK);
  ASSERT_EQ(encpServerSetHandlingThreads(3), ENCP_OK);
  start();
  std::future<std::string> held = askLater(set("held", "1"));
  ASSERT_TRUE(gate.waitingReaches(1));
  std::future<std::string> queued = askLater(set("queued", "2"));
  // Time for the reading thread to queue it; the stop answers it only if it was read whole.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  std::future<int> stopped = std::async(std::launch::async, [] { return encpStopServer(); });
  EXPECT_EQ(stopped.wait_for(std::chrono::milliseconds(100)), std::future_status::timeout);
  gate.release();
  ASSERT_EQ(stopped.wait_for(std::chrono::seconds(60)), std::future_status::ready);
  EXPECT_EQ(stopped.get(), ENCP_OK);
  EXPECT_EQ(held.get(), response(RES_OK));
  // Answered exactly when its callback ran.
  const std::string answer = queued.get();
  if (others.seenSoFar().empty()) {
    EXPECT_EQ(answer, "");
  } else {
    EXPECT_EQ(answer, response(RES_OK));
    EXPECT_EQ(others.seenSoFar(), std::vector<std::string>{"2"});
  }
}

}  // namespace
