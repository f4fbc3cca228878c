// Notifications from the program's own sets to listening raw sockets, and their failures.
#include "variable-protocol/test/encp-test-support.h"

namespace {

using namespace encp;
using namespace encp_test;

// Builds the exact bytes a listener must receive, so the tests also pin spacing and attribute
// order. The sessionId attribute is written only for a non-empty session. The value goes in
// unescaped: a caller expecting "]]>" inside it has to pass the text already split.
std::string notification(const std::string& name, const std::string& value, const std::string& session = "") {
  std::string out = "<?xml version=\"1.0\"?>\n<notification ";
  if (!session.empty()) out += "sessionId=\"" + session + "\" ";
  return out + "varName=\"" + name + "\"><![CDATA[" + value + "]]></notification>\n";
}

// Meant for values of at most 63 characters, since the terminator takes the last byte. The result
// code is dropped, so a failed get shows only as a mismatch in the caller's comparison.
std::string valueOf(const char* name) {
  char buffer[64];
  encpServerGet(name, sizeof(buffer), buffer);
  return buffer;
}

TEST_F(ServerTest, ProgramGetAndSet) {
  ASSERT_EQ(encpRegisterVar("speed", "1234", 0, nullptr, nullptr), 0);
  char one[1];
  // "1234" needs five bytes with its terminator. One byte is too few, yet it still receives the
  // terminator, so the caller can read the buffer as an empty string.
  EXPECT_EQ(encpServerGet("speed", 1, one), ENCP_BUFFER_TOO_SMALL);
  EXPECT_STREQ(one, "");
  char five[5];
  EXPECT_EQ(encpServerGet("speed", 5, five), 0);
  EXPECT_STREQ(five, "1234");
  // A size of zero leaves no room even for a terminator and counts as a bad argument, not as a
  // buffer that is too small.
  EXPECT_EQ(encpServerGet("speed", 0, five), ENCP_INVALID_ARGUMENT);
  EXPECT_EQ(encpServerGet("nope", 5, five), ENCP_VAR_NOT_REGISTERED);
  // time_t exists and can be read remotely, but the program's own get and set refuse it with a
  // different code than the unknown name "nope".
  EXPECT_EQ(encpServerGet("time_t", 5, five), ENCP_INVALID_ARGUMENT);
  EXPECT_EQ(encpServerSet("time_t", "1"), ENCP_INVALID_ARGUMENT);
  EXPECT_EQ(encpServerSet("nope", "1"), ENCP_VAR_NOT_REGISTERED);
  EXPECT_EQ(encpServerSet("speed", nullptr), ENCP_INVALID_ARGUMENT);
  EXPECT_EQ(encpServerSubscribeAnonymous("__varlist"), ENCP_OPERATION_NOT_PERMITTED);
  EXPECT_EQ(encpServerSubscribeAnonymous("currentTime"), ENCP_INVALID_ARGUMENT);
  // A virtual variable with neither getter nor setter is refused; one of the two is enough
  // elsewhere.
  EXPECT_EQ(encpRegisterVirtualVar("v", 8, nullptr, nullptr, nullptr, nullptr), ENCP_INVALID_ARGUMENT);
  EXPECT_EQ(encpSetNotifyAddress("10.0.0.1", 9000), 0);
  EXPECT_EQ(valueOf("notifyAddress"), "10.0.0.1:9000");
}

TEST_F(ServerTest, AnonymousNotificationsAndChangesOnly) {
  NotificationSink sink;
  ASSERT_EQ(encpRegisterVar("plain", "a", 0, nullptr, nullptr), 0);
  ASSERT_EQ(encpRegisterVar("quiet", "a", VAR_NOTIFY_CHANGES_ONLY, nullptr, nullptr), 0);
  ASSERT_EQ(encpSetNotifyAddress("127.0.0.1", sink.port()), 0);
  ASSERT_EQ(encpServerSubscribeAnonymous("plain"), 0);
  ASSERT_EQ(encpServerSubscribeAnonymous("quiet"), 0);
  // The value stays "a", and "plain" still notifies: without the flag a set counts, not a change.
  // "quiet" stays silent for the same step below.
  EXPECT_EQ(encpServerSet("plain", "a"), 0);
  EXPECT_EQ(sink.next(), notification("plain", "a"));
  EXPECT_EQ(encpServerSet("quiet", "a"), 0);
  EXPECT_EQ(sink.next(200), "");
  EXPECT_EQ(encpServerSet("quiet", "b]]>c"), 0);
  // "]]>" would end the CDATA section early, so the section closes after "]]" and a new one opens
  // with ">". A parser joins the two back into "b]]>c".
  EXPECT_EQ(sink.next(), notification("quiet", "b]]]]><![CDATA[>c"));
}

TEST_F(ServerTest, AnonymousSubscriptionEndsAtTheThirtyFirstFailure) {
  ASSERT_EQ(encpRegisterVar("plain", "a", 0, nullptr, nullptr), 0);
  // Nothing listens on this port, so each delivery fails at once.
  ASSERT_EQ(encpSetNotifyAddress("127.0.0.1", static_cast<std::uint16_t>(freePort())), 0);
  ASSERT_EQ(encpServerSubscribeAnonymous("plain"), 0);
  for (int i = 1; i <= 31; ++i) {
    // The 31st failing set still reports the problem itself; only the set after it finds the
    // subscription gone.
    ASSERT_EQ(encpServerSet("plain", std::to_string(i).c_str()), ENCP_CONNECTION_PROBLEM) << i;
    ASSERT_EQ(valueOf("lastProtocolError"), "-7");
  }
  // The port is still closed, so success here means that no delivery was tried. The value is
  // stored all the same.
  EXPECT_EQ(encpServerSet("plain", "32"), 0);
  EXPECT_EQ(valueOf("plain"), "32");
}

TEST_F(ServerTest, NotifyHostNameMakesDeliveriesFail) {
  ASSERT_EQ(encpRegisterVar("plain", "a", 0, nullptr, nullptr), 0);
  NotificationSink sink;
  // The name is accepted as an address here. The sink does listen on that port, so the failure
  // below comes from the name.
  ASSERT_EQ(encpSetNotifyAddress("localhost", sink.port()), 0);
  ASSERT_EQ(encpServerSubscribeAnonymous("plain"), 0);
  EXPECT_EQ(encpServerSet("plain", "b"), ENCP_CONNECTION_PROBLEM);
}

TEST_F(ServerTest, SessionNotificationsAndRemoval) {
  NotificationSink sink;
  const auto closedPort = static_cast<std::uint16_t>(freePort());
  ASSERT_EQ(encpRegisterVar("plain", "a", 0, nullptr, nullptr), 0);
  ASSERT_EQ(encpServerAddUser("op", "", 3), 0);
  start();
  const std::string listening = login("op", " notifyPort=\"" + std::to_string(sink.port()) + "\"");
  const std::string gone = login("op", " notifyPort=\"" + std::to_string(closedPort) + "\"");
  const std::string silent = login("op");
  for (const std::string& id : {listening, gone, silent})
    ASSERT_EQ(resCodeOf(ask(request("type=\"subscribe\" sessionId=\"" + id + "\" varName=\"plain\""))), 0);
  for (int i = 1; i <= 31; ++i) {
    // One unreachable session is enough to make the whole set report a problem, though the value
    // still reaches the listening one.
    ASSERT_EQ(encpServerSet("plain", std::to_string(i).c_str()), ENCP_CONNECTION_PROBLEM) << i;
    ASSERT_EQ(sink.next(), notification("plain", std::to_string(i), listening));
  }
  // The 31st failure took the unreachable session off the variable; the others stay.
  EXPECT_EQ(encpServerSet("plain", "32"), 0);
  EXPECT_EQ(sink.next(), notification("plain", "32", listening));
  // -12 rather than -9: the session lost its subscription but is itself still valid.
  EXPECT_EQ(resCodeOf(ask(request("type=\"unsubscribe\" sessionId=\"" + gone + "\" varName=\"plain\""))), -12);
  // The session without a notifyPort was never counted as failing, so it is still subscribed.
  EXPECT_EQ(resCodeOf(ask(request("type=\"unsubscribe\" sessionId=\"" + silent + "\" varName=\"plain\""))), 0);
}

TEST_F(ServerTest, RemoteFailureNotifiesLastProtocolErrorSubscribers) {
  NotificationSink sink;
  ASSERT_EQ(encpSetNotifyAddress("127.0.0.1", sink.port()), 0);
  start();
  ASSERT_EQ(resCodeOf(ask(request("type=\"subscribe\" varName=\"lastProtocolError\""))), 0);
  EXPECT_EQ(resCodeOf(ask(get("nope"))), -3);
  EXPECT_EQ(sink.next(), notification("lastProtocolError", "-3"));
  // A successful request resets the variable from -3 to 0, and that reset is notified too.
  EXPECT_EQ(resCodeOf(ask(get("time_t"))), 0);
  EXPECT_EQ(sink.next(), notification("lastProtocolError", "0"));
}

TEST_F(ServerTest, RemoteSetNotifiesNobody) {
  NotificationSink sink;
  ASSERT_EQ(encpRegisterVar("plain", "a", 0, nullptr, nullptr), 0);
  ASSERT_EQ(encpSetNotifyAddress("127.0.0.1", sink.port()), 0);
  ASSERT_EQ(encpServerSubscribeAnonymous("plain"), 0);
  start();
  EXPECT_EQ(resCodeOf(ask(set("plain", "b"))), 0);
  // Subscription and listener are set up as for a program's set, so the silence is due to the set
  // coming over the wire.
  EXPECT_EQ(sink.next(200), "");
}

}  // namespace
