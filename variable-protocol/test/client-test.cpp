// The client calls against the test peer program in a second process.
#include "variable-protocol/client.h"
#include "variable-protocol/test/encp-peer.h"

#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <functional>
#include <mutex>
#include <thread>

namespace {

using namespace encp;
using namespace encp_test;

// Drives the client calls against real and scripted servers and checks two codes: the result of
// the call and the resCode the server answered with. Tests on the fixture share one peer process,
// so they must leave its variables as they found them. Scripted replies come from a one-shot
// server in a thread, which also keeps the request for inspection. The last test kills its own
// peer and starts it again on the same port. The notification listener belongs to the whole
// process, so a test that starts one also stops it.
class ClientTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // startPeer fills in port_ and gives up with null after its attempts. The raw pointer takes
    // over ownership until TearDownTestSuite deletes it.
    peer_ = startPeer(port_).release();
    ASSERT_NE(peer_, nullptr);
  }
  static void TearDownTestSuite() {
    delete peer_;
    peer_ = nullptr;
  }
  static std::uint16_t port() { return static_cast<std::uint16_t>(port_); }

  static inline Peer* peer_ = nullptr;
  static inline int port_ = 0;
};

// One row of the table: result is what the call returns, resCode what it stores from the server's
// answer. Getting an unknown variable gives result -7, meaning the server refused, and resCode -3,
// the server's reason.
struct CallCase {
  const char* what;
  std::function<int(std::uint16_t port, int* resCode, std::string& value)> call;
  int result;
  int resCode;  // 99: left untouched
  std::string value;
};

// Preset before a call, so that a resCode still at 99 shows the call stored no server code.
constexpr int kUntouched = 99;

// Gets a variable into a buffer filled with '#' and reports misuse of the buffer as a special text
// in value, which then fails the table's comparison. With size 5 and "0123456789" the call must
// write "0123" and a terminator into bytes 0 to 4 and leave byte 5 as '#'.
int getInto(std::uint16_t port, const char* host, const char* name, std::uint32_t size, int* resCode, std::string& value) {
  std::vector<char> buffer(size + 8, '#');
  const int result = encpClientGetAnonymous(host, port, name, buffer.data(), size, resCode);
  if (buffer[size] != '#') {
    // Checked first, whatever the result, because a write past the given size is wrong on success
    // and on failure alike.
    value = "<written beyond the buffer>";
  } else if (result == ENCP_OK || result == ENCP_BUFFER_TOO_SMALL) {
    // A value cut short is still terminated, so it can be read as a string in both cases.
    value = buffer.data();
  } else if (size > 0 && buffer[0] != '#') {
    // On any other result the buffer must be as it was. Size 0 is left out because byte 0 is then
    // the guard byte tested above.
    value = "<buffer changed on failure>";
  }
  return result;
}

TEST_F(ClientTest, EveryCallAgainstTheServerProcess) {
  // Nothing listens on this port, so connecting to it is refused at once and the call returns -4.
  const std::uint16_t refused = static_cast<std::uint16_t>(freePort());
  // The rows run in order against the same peer. "ten" is never subscribed to here, which is why
  // unsubscribing from it gives resCode -12, while unsubscribing from everything succeeds.
  const std::vector<CallCase> cases = {
      {"get whole", [](std::uint16_t p, int* rc, std::string& v) { return getInto(p, "127.0.0.1", "ten", 11, rc, v); },
       0, 0, "0123456789"},
      {"get longer than the buffer",
       [](std::uint16_t p, int* rc, std::string& v) { return getInto(p, "127.0.0.1", "ten", 5, rc, v); }, -9, 0, "0123"},
      {"get by name localhost",
       [](std::uint16_t p, int* rc, std::string& v) { return getInto(p, "localhost", "stored", 16, rc, v); }, 0, 0, "peer"},
      {"get of an unknown variable",
       [](std::uint16_t p, int* rc, std::string& v) { return getInto(p, "127.0.0.1", "nothing", 16, rc, v); }, -7, -3, ""},
      {"get with a bad name",
       [](std::uint16_t p, int* rc, std::string& v) { return getInto(p, "127.0.0.1", "a b", 16, rc, v); }, -2, kUntouched, ""},
      {"get into size 0",
       [](std::uint16_t p, int* rc, std::string& v) { return getInto(p, "127.0.0.1", "ten", 0, rc, v); }, -2, kUntouched, ""},
      {"set of an unknown variable",
       [](std::uint16_t p, int* rc, std::string&) { return encpClientSetAnonymous("127.0.0.1", p, "nothing", "1", rc); },
       -7, -3, ""},
      {"set of a read-only variable",
       [](std::uint16_t p, int* rc, std::string&) { return encpClientSetAnonymous("127.0.0.1", p, "fixed", "1", rc); },
       -7, -5, ""},
      {"set of a null value",
       [](std::uint16_t p, int* rc, std::string&) { return encpClientSetAnonymous("127.0.0.1", p, "ten", nullptr, rc); },
       -2, kUntouched, ""},
      {"refused port",
       [refused](std::uint16_t, int* rc, std::string& v) { return getInto(refused, "127.0.0.1", "ten", 16, rc, v); }, -4,
       kUntouched, ""},
      {"host that does not resolve",
       [](std::uint16_t p, int* rc, std::string& v) { return getInto(p, "nowhere.invalid", "ten", 16, rc, v); }, -15,
       kUntouched, ""},
      {"subscribe without a notify address",
       [](std::uint16_t p, int* rc, std::string&) { return encpSubscribeAnonymous("127.0.0.1", p, "stored", rc); }, 0, 0,
       ""},
      {"unsubscribe",
       [](std::uint16_t p, int* rc, std::string&) { return encpUnsubscribeAnonymous("127.0.0.1", p, "ten", rc); }, -7,
       -12, ""},
      {"unsubscribe all",
       [](std::uint16_t p, int* rc, std::string&) { return encpUnsubscribeAllAnonymous("127.0.0.1", p, rc); }, 0, 0, ""},
      {"variable size",
       [](std::uint16_t p, int* rc, std::string&) {
         std::uint32_t size = 0;
         // Returns -1 even though the peer is up and has the variable, and stores no server code.
         return encpGetVarSizeAnonymous("127.0.0.1", p, "ten", &size, rc);
       },
       -1, kUntouched, ""},
      {"variable size of a host that does not resolve",
       [](std::uint16_t p, int* rc, std::string&) {
         std::uint32_t size = 0;
         // The result is -15 and not the -1 of the row before, so the host name is resolved before
         // the call gives up.
         return encpGetVarSizeAnonymous("nowhere.invalid", p, "ten", &size, rc);
       },
       -15, kUntouched, ""},
  };
  for (const CallCase& c : cases) {
    SCOPED_TRACE(c.what);
    int resCode = kUntouched;
    // Starts empty for each row, so calls that fetch no value are compared with "".
    std::string value;
    EXPECT_EQ(c.call(port(), &resCode, value), c.result);
    EXPECT_EQ(resCode, c.resCode);
    EXPECT_EQ(value, c.value);
  }
}

TEST_F(ClientTest, RefusedPortAndUnresolvedHostAreFast) {
  const std::uint16_t refused = static_cast<std::uint16_t>(freePort());
  char buffer[16];
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(encpClientGetAnonymous("127.0.0.1", refused, "ten", buffer, sizeof(buffer), nullptr), -4);
  // The top-level name "invalid" is reserved and never resolves. Passing null for resCode is
  // allowed here.
  EXPECT_EQ(encpClientGetAnonymous("nowhere.invalid", port(), "ten", buffer, sizeof(buffer), nullptr), -15);
  // Far below the client's connect and answer timeouts, with room for a loaded machine.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(3000));
}

TEST_F(ClientTest, VarListAndMillionByteValueArriveWhole) {
  // One byte more than the value of 1000000 characters, for the terminator; a buffer one byte
  // smaller would be too small.
  std::vector<char> buffer(1000001, '#');
  int resCode = kUntouched;
  ASSERT_EQ(encpClientGetAnonymous("127.0.0.1", port(), "big", buffer.data(), 1000001, &resCode), 0);
  EXPECT_EQ(resCode, 0);
  EXPECT_EQ(std::strlen(buffer.data()), 1000000u);
  EXPECT_EQ(std::string(buffer.data()), std::string(1000000, 'b'));
  char list[4096];
  ASSERT_EQ(encpGetVarListAnonymous("127.0.0.1", port(), list, sizeof(list), &resCode), 0);
  EXPECT_NE(std::string(list).find("ten"), std::string::npos);
}

TEST_F(ClientTest, SessionCalls) {
  ClientSession* session = nullptr;
  int resCode = kUntouched;
  ASSERT_EQ(encpOpenSession(&session, "127.0.0.1", port(), "op", "", &resCode), 0);
  ASSERT_NE(session, nullptr);
  ClientSession* kept = session;
  // Opening into a handle that is already in use is refused with -13 and must not replace it, or
  // the first session could no longer be closed.
  EXPECT_EQ(encpOpenSession(&session, "127.0.0.1", port(), "op", "", &resCode), -13);
  EXPECT_EQ(session, kept);
  EXPECT_EQ(encpClientSet(session, "ten", "9876543210", &resCode), 0);
  char buffer[32];
  EXPECT_EQ(encpClientGet(session, "ten", buffer, sizeof(buffer), &resCode), 0);
  EXPECT_STREQ(buffer, "9876543210");
  // Puts back the value the other tests expect, since the peer lives on for the whole suite.
  EXPECT_EQ(encpClientSet(session, "ten", "0123456789", &resCode), 0);
  EXPECT_EQ(encpSubscribe(session, "stored", &resCode), 0);
  EXPECT_EQ(encpUnsubscribe(session, "stored", &resCode), 0);
  EXPECT_EQ(encpUnsubscribeAll(session, &resCode), 0);
  std::uint32_t size = 0;
  EXPECT_EQ(encpGetVarSize(session, "ten", &size, &resCode), -1);
  EXPECT_EQ(encpCloseSession(&session, &resCode), 0);
  EXPECT_EQ(session, nullptr);
  // The first close set the handle to null, and closing a null handle counts as success, unlike
  // the other calls below, which return -11 for a null session.
  EXPECT_EQ(encpCloseSession(&session, &resCode), 0);
  EXPECT_EQ(encpClientGet(nullptr, "ten", buffer, sizeof(buffer), &resCode), -11);
  EXPECT_EQ(encpSetNotifyCallback(nullptr, nullptr, nullptr), -11);
}

TEST_F(ClientTest, RefusedLoginLeavesTheHandleNull) {
  ClientSession* session = nullptr;
  int resCode = kUntouched;
  // The server refuses the login with resCode -11. The handle has to stay null, because the next
  // open with the same variable would otherwise end in -13.
  EXPECT_EQ(encpOpenSession(&session, "127.0.0.1", port(), "locked", "wrong", &resCode), -7);
  EXPECT_EQ(resCode, -11);
  EXPECT_EQ(session, nullptr);
  EXPECT_EQ(encpOpenSession(&session, "nowhere.invalid", port(), "op", "", &resCode), -15);
  EXPECT_EQ(session, nullptr);
  EXPECT_EQ(encpOpenSession(&session, "127.0.0.1", port(), "locked", "secret", &resCode), 0);
  EXPECT_EQ(encpCloseSession(&session, &resCode), 0);
}

// A raw server that takes one request and answers with the given bytes, then closes.
class OneShotServer {
 public:
  // The socket listens before the thread starts, so port() can be used at once and a client that
  // connects early waits in the queue. The thread is started in the body, when the members it uses
  // are ready.
  explicit OneShotServer(std::string reply) : fd_(listeningSocket()), reply_(std::move(reply)) {
    thread_ = std::thread([this] {
      pollfd p{fd_, POLLIN, 0};
      // The time limit keeps the destructor's join from hanging when no client connects.
      if (::poll(&p, 1, 5000) <= 0) return;
      const int connection = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
      if (connection < 0) return;
      // Reads until the client closes its sending side, so the reply goes out only after the whole
      // request has been stored.
      request_ = readToEnd(connection);
      sendAll(connection, reply_);
      ::close(connection);
    });
  }
  ~OneShotServer() {
    // The thread polls and accepts on the listening socket, so it must end before that is closed.
    thread_.join();
    ::close(fd_);
  }
  OneShotServer(const OneShotServer&) = delete;
  OneShotServer& operator=(const OneShotServer&) = delete;
  std::uint16_t port() const { return static_cast<std::uint16_t>(portOf(fd_)); }
  // Read this only after the client call has returned.
  const std::string& request() const { return request_; }

 private:
  int fd_;
  std::string reply_;
  std::string request_;
  std::thread thread_;
};

TEST(EncpClientReplies, MalformedRepliesAreParseErrors) {
  // The second number is the expected result of the call. A reply that cannot be used gives -3,
  // while a well-formed reply carrying resCode -3 gives -7, so the two must not be confused. "1x"
  // shows that a number followed by other characters is not accepted.
  const std::vector<std::pair<std::string, int>> cases = {
      {"", -3},
      {"garbage", -3},
      {"<?xml version=\"1.0\"?>\n<request resCode=\"0\" />\n", -3},
      {"<?xml version=\"1.0\"?>\n<response />\n", -3},
      {"<?xml version=\"1.0\"?>\n<response resCode=\"zero\" />\n", -3},
      {"<?xml version=\"1.0\"?>\n<response resCode=\"1x\" />\n", -3},
      {"<?xml version=\"1.0\"?>\n<response resCode=\"0\" />\n", -3},  // a get without a value
      {"<?xml version=\"1.0\"?>\n<response resCode=\"-3\" />\n", -7},
      {"<?xml version=\"1.0\"?>\n<response resCode=\"0\"><![CDATA[v]]></response>\n", 0},
  };
  for (const auto& [reply, expected] : cases) {
    SCOPED_TRACE(reply);
    // Each server answers one connection only, so every reply needs a new one.
    OneShotServer server(reply);
    char buffer[8] = "unset";
    int resCode = kUntouched;
    EXPECT_EQ(encpClientGetAnonymous("127.0.0.1", server.port(), "v", buffer, sizeof(buffer), &resCode), expected);
    if (expected == 0) {
      EXPECT_STREQ(buffer, "v");
    }
  }
}

// The first login has to happen while no listener runs; the second must announce the listener's
// port. Both servers are gone at the end of their blocks, which is what makes the closes return
// -4.
TEST(EncpClientReplies, LoginCarriesNotifyPortOnlyWithAListener) {
  ClientSession* session = nullptr;
  const std::string reply = "<?xml version=\"1.0\"?>\n<response resCode=\"0\" sessionId=\"abcdefghijklmnop\" />\n";
  {
    OneShotServer server(reply);
    ASSERT_EQ(encpOpenSession(&session, "127.0.0.1", server.port(), "op", "pw", nullptr), 0);
    const std::string request = server.request();
    EXPECT_EQ(request.find("notifyPort"), std::string::npos) << request;
    EXPECT_NE(request.find("user=\"op\" password=\"pw\""), std::string::npos) << request;
  }
  // The server is gone: the logout cannot be sent, the session is closed all the same.
  EXPECT_EQ(encpCloseSession(&session, nullptr), -4);
  EXPECT_EQ(session, nullptr);
  const std::uint16_t listenerPort = static_cast<std::uint16_t>(freePort());
  ASSERT_EQ(encpStartNotificationListener(listenerPort), 0);
  // There is one listener per process, so a second start gives -1027, as does stopping when none
  // runs.
  EXPECT_EQ(encpStartNotificationListener(listenerPort), -1027);
  {
    OneShotServer server(reply);
    ASSERT_EQ(encpOpenSession(&session, "127.0.0.1", server.port(), "op", "", nullptr), 0);
    EXPECT_NE(server.request().find("notifyPort=\"" + std::to_string(listenerPort) + "\""), std::string::npos);
  }
  EXPECT_EQ(encpCloseSession(&session, nullptr), -4);
  EXPECT_EQ(encpStopNotificationListener(), 0);
  EXPECT_EQ(encpStopNotificationListener(), -1027);
}

TEST(EncpClientReplies, ReplyPastTheCapIsRefused) {
  // One byte over the limit. The result is the same -3 as for malformed replies, and resCode stays
  // at 99.
  OneShotServer server(std::string(kMaxReplyBytes + 1, 'x'));
  char buffer[8];
  int resCode = kUntouched;
  EXPECT_EQ(encpClientGetAnonymous("127.0.0.1", server.port(), "v", buffer, sizeof(buffer), &resCode), -3);
  EXPECT_EQ(resCode, kUntouched);
}

}  // namespace

namespace {

struct Notes {
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<std::string> values;
  static void callback(const char*, const char* value, void* self) {
    Notes* notes = static_cast<Notes*>(self);
    const std::lock_guard<std::mutex> lock(notes->mutex);
    notes->values.emplace_back(value);
    notes->changed.notify_all();
  }
  // Searches everything received so far, so other notifications before or after the wanted one do
  // no harm. Gives false if the value has not come within five seconds.
  bool waitFor(const std::string& value) {
    std::unique_lock<std::mutex> lock(mutex);
    return changed.wait_for(lock, std::chrono::seconds(5), [&] {
      return std::find(values.begin(), values.end(), value) != values.end();
    });
  }
};

// Follows one client through the death and return of its server: anonymous calls work again by
// themselves, the old session does not, and the listener started at the top serves both lives of
// the peer.
TEST(EncpClientPeerRestart, AnonymousCallsRecoverSessionsAreForgottenListenerGoesOn) {
  std::uint16_t listenerPort = 0;
  bool listening = false;
  for (int attempt = 0; attempt < 20 && !listening; ++attempt) {
    listenerPort = static_cast<std::uint16_t>(freePort());
    listening = encpStartNotificationListener(listenerPort) == 0;
  }
  ASSERT_TRUE(listening);
  int port = 0;
  auto peer = startPeer(port);
  ASSERT_NE(peer, nullptr);
  const auto p = static_cast<std::uint16_t>(port);
  Notes notes;
  ClientSession* session = nullptr;
  int resCode = kUntouched;
  ASSERT_EQ(encpOpenSession(&session, "127.0.0.1", p, "op", "", &resCode), 0);
  ASSERT_EQ(encpSetNotifyCallback(session, &Notes::callback, &notes), 0);
  ASSERT_EQ(encpSubscribe(session, "stored", &resCode), 0);
  // The subscription is on "stored" but the write goes to "announce"; its text is expected back as
  // a notification. Notes keeps only values, so the name it arrives under is not checked.
  ASSERT_EQ(encpClientSetAnonymous("127.0.0.1", p, "announce", "before", &resCode), 0);
  EXPECT_TRUE(notes.waitFor("before"));

  peer->kill();
  char buffer[32];
  EXPECT_EQ(encpClientGetAnonymous("127.0.0.1", p, "stored", buffer, sizeof(buffer), &resCode), -4);
  // Reuses the port instead of calling startPeer, which would pick another one. The new process is
  // started before the assignment destroys the old object, so the kill has to come first.
  peer = std::make_unique<Peer>(port);
  // Until the peer reports that it is listening, a call could still be refused.
  ASSERT_EQ(peer->readLine(), "ready");

  resCode = kUntouched;
  EXPECT_EQ(encpClientGetAnonymous("127.0.0.1", p, "stored", buffer, sizeof(buffer), &resCode), 0);
  EXPECT_STREQ(buffer, "peer");
  // The new process does not know the old session id and answers with resCode -9, so the call
  // returns -7.
  EXPECT_EQ(encpClientGet(session, "stored", buffer, sizeof(buffer), &resCode), -7);
  EXPECT_EQ(resCode, -9);
  EXPECT_EQ(encpClientSet(session, "stored", "x", &resCode), -7);
  EXPECT_EQ(resCode, -9);
  // The refused logout still clears the handle, which lets the same variable be used for the next
  // open.
  EXPECT_EQ(encpCloseSession(&session, &resCode), -7);
  EXPECT_EQ(session, nullptr);

  ASSERT_EQ(encpOpenSession(&session, "127.0.0.1", p, "op", "", &resCode), 0);
  // Callback and subscription belonged to the old session, so the new one needs its own.
  ASSERT_EQ(encpSetNotifyCallback(session, &Notes::callback, &notes), 0);
  ASSERT_EQ(encpSubscribe(session, "stored", &resCode), 0);
  ASSERT_EQ(encpClientSet(session, "announce", "after", &resCode), 0);
  EXPECT_TRUE(notes.waitFor("after"));
  EXPECT_EQ(encpCloseSession(&session, &resCode), 0);
  EXPECT_EQ(encpStopNotificationListener(), 0);
}

}  // namespace
