// Notifications end to end: the server of this process notifies the client's listener.
#include "variable-protocol/client.h"
#include "variable-protocol/test/encp-test-support.h"

#include <condition_variable>
#include <mutex>

namespace {

using namespace encp;
using namespace encp_test;

// Checks that a variable set in the server reaches the callbacks of the client's listener, both
// running in this process. The fixture resets the server, registers "watched", starts the server
// and then opens a listener on a port of its own. Tests hand a Collector to the client as user
// data; its callback stores what arrives under a mutex, and waitFor lets the test thread block
// until enough has come. Raw bytes can also be sent straight to the listener, bypassing the
// server.
struct Received {
  std::string name;
  std::string value;
  void* userData;
};

class Collector {
 public:
  static void callback(const char* name, const char* value, void* userData) {
    Collector* self = static_cast<Collector*>(userData);
    const std::lock_guard<std::mutex> lock(self->mutex_);
    self->received_.push_back({name, value, userData});
    self->changed_.notify_all();
  }
  // Waits until `count` notifications arrived, or up to the time limit.
  std::vector<Received> waitFor(std::size_t count, int timeoutMs = 3000) {
    std::unique_lock<std::mutex> lock(mutex_);
    // The predicate is checked under the lock before the first wait and after each wakeup, so
    // notifications that came earlier count too. A timeout is not reported: the caller gets
    // whatever has arrived and has to check the size.
    changed_.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] { return received_.size() >= count; });
    return received_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<Received> received_;
};

class ClientNotificationTest : public ServerTest {
 protected:
  void SetUp() override {
    // The base class resets the server, so this has to come before the variable is registered.
    ServerTest::SetUp();
    ASSERT_EQ(encpRegisterVar("watched", "0", 0, nullptr, nullptr), 0);
    start();
    // A port found free can be taken before the listener binds it, so each attempt asks for a new
    // one.
    for (int attempt = 0; attempt < 20 && !listening_; ++attempt) {
      listenerPort_ = static_cast<std::uint16_t>(freePort());
      listening_ = encpStartNotificationListener(listenerPort_) == 0;
    }
    ASSERT_TRUE(listening_);
  }
  void TearDown() override {
    encpSetAnonymousNotifyCallback(nullptr, nullptr);
    // TearDown also runs after a failed SetUp, when there may be no listener to stop.
    if (listening_) {
      EXPECT_EQ(encpStopNotificationListener(), 0);
    }
    ServerTest::TearDown();
  }
  std::uint16_t serverPort() const { return static_cast<std::uint16_t>(port()); }
  // Sends raw bytes to the listener as a server would: one connection, then close.
  void sendToListener(const std::string& bytes) {
    const int fd = connectTo(listenerPort_);
    ASSERT_GE(fd, 0);
    sendAll(fd, bytes);
    ::close(fd);
  }

  std::uint16_t listenerPort_ = 0;
  bool listening_ = false;
};

TEST_F(ClientNotificationTest, SessionCallbackGetsNameValueAndUserData) {
  ASSERT_EQ(encpServerAddUser("op", "", 2), 0);
  ClientSession* session = nullptr;
  ASSERT_EQ(encpOpenSession(&session, "127.0.0.1", serverPort(), "op", "", nullptr), 0);
  Collector collector;
  ASSERT_EQ(encpSetNotifyCallback(session, &Collector::callback, &collector), 0);
  ASSERT_EQ(encpSubscribe(session, "watched", nullptr), 0);
  ASSERT_EQ(encpServerSet("watched", "first"), 0);
  // Notifications travel on connections of their own, so the next is set once this one arrived.
  ASSERT_EQ(collector.waitFor(1).size(), 1u);
  ASSERT_EQ(encpServerSet("watched", std::string(5000, 'v').c_str()), 0);
  // The collector never drops entries, so waiting for 2 returns "first" again at index 0 and the
  // long value at index 1.
  const auto received = collector.waitFor(2);
  ASSERT_EQ(received.size(), 2u);
  EXPECT_EQ(received[0].name, "watched");
  EXPECT_EQ(received[0].value, "first");
  EXPECT_EQ(received[0].userData, &collector);
  // Longer than one receive: the listener reads to the end of the stream.
  EXPECT_TRUE(received[1].value == std::string(5000, 'v')) << received[1].value.size() << " bytes";
  EXPECT_EQ(encpCloseSession(&session, nullptr), 0);
}

TEST_F(ClientNotificationTest, AnonymousNotificationsThroughNotifyAddress) {
  Collector collector;
  encpSetAnonymousNotifyCallback(&Collector::callback, &collector);
  ASSERT_EQ(encpSetNotifyAddress("127.0.0.1", listenerPort_), 0);
  // The subscription names no receiver; the address set just above is where the notification has
  // to go.
  ASSERT_EQ(encpServerSubscribeAnonymous("watched"), 0);
  ASSERT_EQ(encpServerSet("watched", "anon"), 0);
  const auto received = collector.waitFor(1);
  ASSERT_EQ(received.size(), 1u);
  EXPECT_EQ(received[0].name, "watched");
  EXPECT_EQ(received[0].value, "anon");
  EXPECT_EQ(received[0].userData, &collector);
}

TEST_F(ClientNotificationTest, UnknownSessionsAndMalformedNotificationsAreDropped) {
  Collector anonymous;
  encpSetAnonymousNotifyCallback(&Collector::callback, &anonymous);
  std::string unknown;
  // No session is opened in this test, so the id of sixteen letters matches none. The notification
  // must not fall through to the anonymous callback either.
  createNotification(unknown, "watched", "lost", "AAAAAAAAAAAAAAAA");
  sendToListener(unknown);
  for (const std::string& bad :
       {std::string("garbage"), std::string("<?xml version=\"1.0\"?>\n<response resCode=\"0\" />\n"),
        std::string("<?xml version=\"1.0\"?>\n<notification><![CDATA[x]]></notification>\n"), std::string(1, '\0'),
        std::string()})
    sendToListener(bad);
  std::string good;
  // An empty session id marks the notification as anonymous. Its arrival shows that the listener
  // outlived the malformed input.
  createNotification(good, "watched", "after", "");
  sendToListener(good);
  const auto received = anonymous.waitFor(1);
  ASSERT_EQ(received.size(), 1u);
  EXPECT_EQ(received[0].value, "after");
  // The second wait gives a stray notification 100 ms more to show up; the count must still be 1
  // when it times out.
  EXPECT_EQ(anonymous.waitFor(2, 100).size(), 1u);
}

}  // namespace
