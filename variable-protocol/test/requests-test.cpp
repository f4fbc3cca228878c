// Every kind of request over loopback with a raw client, byte for byte, from a fresh server.
#include "variable-protocol/test/encp-test-support.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <thread>
#include <cstring>
#include <string>
#include <vector>

namespace {

using namespace encp;
using namespace encp_test;

// Serves both "virt" with 32 bytes and "sizeZero" with none: snprintf writes nothing when the size
// is zero, so the buffer is left alone there.
void echoGet(const char*, std::size_t size, char* buffer, void*) { std::snprintf(buffer, size, "virtual-value"); }
// Writes its value once, then nothing: the next client must not receive the first one's value.
bool writeOnce = true;
// On the second call the buffer is left untouched, so whatever the server put there beforehand is
// what the client gets. An empty answer therefore proves that no old bytes are passed on.
void onceGet(const char*, std::size_t size, char* buffer, void*) {
  if (writeOnce) std::snprintf(buffer, size, "first-client-only");
  writeOnce = false;
}
// Zero accepts the value and nonzero refuses it. The 1 returned here reaches the remote client as
// -4.
int refuseBad(const char*, const char* value, void*) { return std::strcmp(value, "bad") == 0 ? 1 : 0; }
// Answers with the resCode that the value names, as a callback that refuses for its own reason.
int refuseAs(const char*, const char* value, void*) { return std::atoi(value); }

// Adds a common set of variables and accounts to the server fixture. Registration is a separate
// call and not part of the set-up, so tests that need an exact variable list or other account
// limits can register their own.
class Requests : public ServerTest {
 protected:
  // Must run before start() and once per test, since a name can't be registered twice. A failing
  // ASSERT leaves only this method, not the test that called it.
  void registerAll() {
    ASSERT_EQ(encpRegisterVar("stored", "v", 0, nullptr, nullptr), 0);
    ASSERT_EQ(encpRegisterVar("ro", "r", VAR_READONLY, nullptr, nullptr), 0);
    ASSERT_EQ(encpRegisterVar("nosub", "n", VAR_NO_SUBSCRIBE, nullptr, nullptr), 0);
    ASSERT_EQ(encpRegisterVar("checked", "c", 0, refuseBad, nullptr), 0);
    ASSERT_EQ(encpRegisterVar("sessionOnly", "s", VAR_SESSION_SET, nullptr, nullptr), 0);
    ASSERT_EQ(encpRegisterVar("sessionRead", "secret", VAR_SESSION_GET, nullptr, nullptr), 0);
    ASSERT_EQ(encpRegisterVar("answers", "0", 0, refuseAs, nullptr), 0);
    ASSERT_EQ(encpRegisterVirtualVar("virt", 32, echoGet, nullptr, refuseBad, nullptr), 0);
    // Has a setter but no getter, so a remote get is answered with -5.
    ASSERT_EQ(encpRegisterVirtualVar("sink", 0, nullptr, nullptr, refuseBad, nullptr), 0);
    // The flag is global and outlives a single test. Without this reset, a row running after
    // another that used "once" in the same process would get an empty first answer.
    writeOnce = true;
    ASSERT_EQ(encpRegisterVirtualVar("once", 32, onceGet, nullptr, nullptr, nullptr), 0);
    ASSERT_EQ(encpRegisterVirtualVar("sizeZero", 0, echoGet, nullptr, nullptr, nullptr), 0);
    // Each row opens one session for "$S" as this user, which leaves one more free. "nobody" has a
    // maximum of zero, so even its first login is refused with -10.
    ASSERT_EQ(encpServerAddUser("op", "", 2), 0);
    ASSERT_EQ(encpServerAddUser("nobody", "", 0), 0);
    ASSERT_EQ(encpServerAddUser("guarded", "pw", 1), 0);
  }
};

// One request and what must come back. The steps of a row run in order against the same server, so
// a later step can check the effect of an earlier one.
struct Step {
  std::string request;  // "$S" stands for the id of a session opened before the row
  int resCode;
  std::string exact;  // the whole response when not empty
};
// The name becomes part of the test's name, so it must be unique and hold only letters, digits and
// underscores.
struct Row {
  const char* name;
  std::vector<Step> steps;
};

std::string attrs(const std::string& text) { return request(text); }
// The content is passed as it stands in the XML, which lets a row send plain text or CDATA
// sections that it has split by hand.
std::string setText(const std::string& head, const std::string& content) { return request(head, content, true); }

// The codes as the rows use them: -1 a malformed or incomplete request, -2 an unknown type, -3 an
// unknown variable, -4 a refused value, -5 not permitted, -9 an unknown session, -10 the user's
// maximum reached, -11 a wrong user or password, -12 not subscribed, -13 already subscribed. In
// "nul_inside" the length 39 is needed: 19 characters, the NUL and 19 more. Without it the string
// would end at the NUL and the row would test a merely truncated request.
const std::vector<Row> kRows = {
    {"get_without_name", {{attrs("type=\"get\""), -1, ""}}},
    {"get_unknown", {{get("nope"), -3, response(-3)}}},
    {"get_virtual_without_getter", {{get("sink"), -5, ""}}},
    {"get_virtual", {{get("virt"), 0, valueResponse("virtual-value")}}},
    {"get_virtual_that_writes_nothing", {{get("once"), 0, valueResponse("first-client-only")}, {get("once"), 0, valueResponse("")}}},
    {"get_virtual_of_size_zero", {{get("sizeZero"), 0, valueResponse("")}}},
    {"get_stored", {{get("stored"), 0, valueResponse("v")}}},
    {"get_in_session", {{get("stored", "$S"), 0, valueResponse("v")}}},
    {"set_without_name", {{setText("type=\"set\"", "x"), -1, ""}}},
    {"set_unknown", {{set("nope", "x"), -3, ""}}},
    {"set_virtual_without_setter", {{set("time_t", "1"), -5, ""}}},
    {"set_virtual_without_value", {{attrs("type=\"set\" varName=\"virt\""), -1, ""}}},
    {"set_virtual_refused", {{set("virt", "bad"), -4, ""}}},
    {"set_virtual", {{set("virt", "good"), 0, response(0)}}},
    {"set_read_only", {{set("ro", "x"), -5, ""}, {get("ro"), 0, valueResponse("r")}}},
    {"set_reserved_read_only", {{set("lastProtocolError", "1"), -5, ""}, {set("__varlist", "x"), -5, ""}}},
    {"set_without_value", {{attrs("type=\"set\" varName=\"stored\""), -1, ""}}},
    {"set_refused_by_callback", {{set("checked", "bad"), -4, ""}, {get("checked"), 0, valueResponse("c")}}},
    {"set_accepted_by_callback", {{set("checked", "ok"), 0, ""}, {get("checked"), 0, valueResponse("ok")}}},
    {"set_stored", {{set("stored", "new"), 0, response(0)}, {get("stored"), 0, valueResponse("new")}}},
    {"set_empty_value", {{set("stored", ""), 0, ""}, {get("stored"), 0, valueResponse("")}}},
    {"set_plain_text", {{setText("type=\"set\" varName=\"stored\"", "abc"), 0, ""}, {get("stored"), 0, valueResponse("abc")}}},
    {"set_value_with_cdata_end",
     {{setText("type=\"set\" varName=\"stored\"", "<![CDATA[a]]]]><![CDATA[>b]]>"), 0, ""},
      {get("stored"), 0, valueResponse("a]]]]><![CDATA[>b")}}},
    {"set_session_only_anonymous", {{set("sessionOnly", "x"), -5, ""}, {get("sessionOnly"), 0, valueResponse("s")}}},
    {"set_session_only_in_session", {{set("sessionOnly", "x", "$S"), 0, ""}}},
    {"get_session_only", {{get("sessionRead"), -5, response(-5)}, {get("sessionRead", "$S"), 0, valueResponse("secret")}}},
    // A callback's own refusal: forbidden and internal error pass through, all else is -4.
    {"set_refused_by_callback_as",
     {{set("answers", "-5"), -5, ""}, {set("answers", "-6"), -6, ""}, {set("answers", "-3"), -4, ""},
      {set("answers", "7"), -4, ""}, {get("answers"), 0, valueResponse("0")}}},
    // Only a session points notifications, and only at its own address.
    {"set_notify_address_anonymous", {{set("notifyAddress", "127.0.0.1:9000"), -5, ""}, {get("notifyAddress"), 0, valueResponse("127.0.0.1:8081")}}},
    {"set_notify_address_elsewhere", {{set("notifyAddress", "10.1.2.3:9000", "$S"), -5, ""}, {set("notifyAddress", "127.0.0.10:9000", "$S"), -5, ""}}},
    {"set_notify_address_name", {{set("notifyAddress", "localhost:9000", "$S"), -5, ""}}},
    {"set_notify_address_port", {{set("notifyAddress", "127.0.0.1:70000", "$S"), -4, ""}, {set("notifyAddress", "127.0.0.1", "$S"), -5, ""}}},
    {"set_notify_address", {{set("notifyAddress", "127.0.0.1:9000", "$S"), 0, ""}, {get("notifyAddress"), 0, valueResponse("127.0.0.1:9000")}}},
    {"subscribe_without_name", {{attrs("type=\"subscribe\""), -1, ""}}},
    {"subscribe_unknown", {{attrs("type=\"subscribe\" varName=\"nope\""), -3, ""}}},
    {"subscribe_virtual", {{attrs("type=\"subscribe\" varName=\"virt\""), -5, ""}}},
    {"subscribe_refused", {{attrs("type=\"subscribe\" varName=\"nosub\""), -5, ""}, {attrs("type=\"subscribe\" varName=\"__varlist\""), -5, ""}}},
    {"subscribe_last_error", {{attrs("type=\"subscribe\" varName=\"lastProtocolError\""), 0, ""}}},
    {"subscribe_twice_in_session",
     {{attrs("type=\"subscribe\" sessionId=\"$S\" varName=\"stored\""), 0, ""},
      {attrs("type=\"subscribe\" sessionId=\"$S\" varName=\"stored\""), -13, ""}}},
    {"subscribe_twice_anonymous",
     {{attrs("type=\"subscribe\" varName=\"stored\""), 0, ""}, {attrs("type=\"subscribe\" varName=\"stored\""), -13, ""}}},
    {"unsubscribe_without_name", {{attrs("type=\"unsubscribe\""), -1, ""}}},
    {"unsubscribe_unknown", {{attrs("type=\"unsubscribe\" varName=\"nope\""), -3, ""}}},
    {"unsubscribe_virtual", {{attrs("type=\"unsubscribe\" varName=\"virt\""), -12, ""}}},
    {"unsubscribe_not_subscribed_session", {{attrs("type=\"unsubscribe\" sessionId=\"$S\" varName=\"stored\""), -12, ""}}},
    {"unsubscribe_not_subscribed_anonymous", {{attrs("type=\"unsubscribe\" varName=\"stored\""), -12, ""}}},
    {"unsubscribe_session",
     {{attrs("type=\"subscribe\" sessionId=\"$S\" varName=\"stored\""), 0, ""},
      {attrs("type=\"unsubscribe\" sessionId=\"$S\" varName=\"stored\""), 0, ""},
      {attrs("type=\"unsubscribe\" sessionId=\"$S\" varName=\"stored\""), -12, ""}}},
    {"unsubscribe_anonymous",
     {{attrs("type=\"subscribe\" varName=\"stored\""), 0, ""},
      {attrs("type=\"unsubscribe\" varName=\"stored\""), 0, ""},
      {attrs("type=\"unsubscribe\" varName=\"stored\""), -12, ""}}},
    {"unsubscribe_all_session",
     {{attrs("type=\"subscribe\" sessionId=\"$S\" varName=\"stored\""), 0, ""},
      {attrs("type=\"unsubscribeAll\" sessionId=\"$S\""), 0, ""},
      {attrs("type=\"unsubscribe\" sessionId=\"$S\" varName=\"stored\""), -12, ""}}},
    {"unsubscribe_all_anonymous",
     {{attrs("type=\"subscribe\" varName=\"stored\""), 0, ""},
      {attrs("type=\"unsubscribeAll\""), 0, ""},
      {attrs("type=\"subscribe\" varName=\"stored\""), 0, ""}}},
    {"login_without_user", {{attrs("type=\"login\" password=\"\""), -1, ""}}},
    {"login_unknown_user", {{attrs("type=\"login\" user=\"who\" password=\"\""), -11, ""}}},
    {"login_maximum_zero", {{attrs("type=\"login\" user=\"nobody\" password=\"\""), -10, ""}}},
    {"login_bad_notify_port",
     {{attrs("type=\"login\" user=\"op\" password=\"\" notifyPort=\"12a\""), -1, ""},
      {attrs("type=\"login\" user=\"op\" password=\"\" notifyPort=\"-1\""), -1, ""},
      {attrs("type=\"login\" user=\"op\" password=\"\" notifyPort=\"70000\""), -1, ""},
      {attrs("type=\"login\" user=\"op\" password=\"\" notifyPort=\"\""), -1, ""}}},
    {"login_wrong_password",
     {{attrs("type=\"login\" user=\"guarded\" password=\"pW\""), -11, ""},
      {attrs("type=\"login\" user=\"guarded\" password=\"pw \""), -11, ""},
      {attrs("type=\"login\" user=\"guarded\""), -11, ""}}},
    {"login_right_password", {{attrs("type=\"login\" user=\"guarded\" password=\"pw\""), 0, ""}}},
    {"login_with_unknown_session", {{attrs("type=\"login\" sessionId=\"AAAAAAAAAAAAAAAA\" user=\"op\""), -9, ""}}},
    {"logout_anonymous", {{attrs("type=\"logout\""), -1, ""}}},
    {"logout", {{attrs("type=\"logout\" sessionId=\"$S\""), 0, response(0)}, {get("stored", "$S"), -9, response(-9)}}},
    {"unknown_session", {{get("stored", "AAAAAAAAAAAAAAAA"), -9, ""}}},
    {"unknown_word", {{attrs("type=\"Get\" varName=\"stored\""), -2, response(-2)}}},
    {"missing_type", {{attrs("varName=\"stored\""), -1, ""}}},
    {"wrong_root", {{"<response type=\"get\" varName=\"stored\"/>", -1, ""}}},
    {"garbage", {{"\x01\x02 not xml at all", -1, response(-1)}}},
    {"nul_inside", {{std::string("<request type=\"get\"\0 varName=\"stored\"/>", 39), -1, ""}}},
    {"invalid_utf8_name", {{get("st\xff\xfe"), -3, ""}}},
};

// Joins the shared registrations with the table, so each row becomes a test with its own fixture
// object and no row depends on another.
class RequestTable : public Requests, public ::testing::WithParamInterface<Row> {};

// Registers everything, logs in once and then plays the row's steps. The code is checked for each
// step, the full bytes only where the row gives them.
TEST_P(RequestTable, AnswersAndEffects) {
  registerAll();
  start();
  // The login happens even for rows that never use "$S". It comes after start() because it goes
  // through the listening server.
  const std::string session = login("op");
  // Stops here if the login failed; otherwise the steps would run with a useless id and fail for
  // misleading reasons.
  ASSERT_EQ(session.size(), 16u);
  for (const Step& step : GetParam().steps) {
    std::string text = step.request;
    // Replaces every "$S" and searches from the start each time. This ends because an id holds
    // only letters and digits and so can't bring in a new "$S".
    for (std::size_t at; (at = text.find("$S")) != std::string::npos;) text.replace(at, 2, session);
    const std::string answer = ask(text);
    // Checked with EXPECT, so the remaining steps still run after a mismatch and show how far the
    // effect goes.
    EXPECT_EQ(resCodeOf(answer), step.resCode) << text << "\n" << answer;
    if (!step.exact.empty()) {
      EXPECT_EQ(answer, step.exact) << text;
    }
  }
}

// The row's name is used in place of a running number, so a failure names its case and a filter
// can pick it.
INSTANTIATE_TEST_SUITE_P(EncpServer, RequestTable, ::testing::ValuesIn(kRows),
                         [](const ::testing::TestParamInfo<Row>& row) { return std::string(row.param.name); });

// Pins the order of the list: "heartbeat" is registered first and "enabled" second, yet "enabled"
// comes first, so the newest registration leads. The reserved names follow in fixed order.
TEST_F(Requests, VarListShowsRegistrationsInFrontOfTheReservedNames) {
  ASSERT_EQ(encpRegisterVar("heartbeat", "0", 0, nullptr, nullptr), 0);
  ASSERT_EQ(encpRegisterVar("enabled", "1", 0, nullptr, nullptr), 0);
  // The three refused registrations cover a reserved name, a name that starts with a digit and a
  // null value. None of them may leave an entry in the list checked below.
  EXPECT_EQ(encpRegisterVar("currentTime", "x", 0, nullptr, nullptr), ENCP_VAR_ALREADY_REGISTERED);
  EXPECT_EQ(encpRegisterVar("1abc", "x", 0, nullptr, nullptr), ENCP_INVALID_ARGUMENT);
  EXPECT_EQ(encpRegisterVar("a", nullptr, 0, nullptr, nullptr), ENCP_INVALID_ARGUMENT);
  start();
  EXPECT_EQ(ask(get("__varlist")),
            valueResponse("enabled, heartbeat, notifyAddress, currentTime, time_t, lastProtocolError"));
}

TEST_F(Requests, ReservedTimeVariables) {
  start();
  // The server's clock can tick between request and check, so the value is bracketed by a reading
  // before and one after instead of being compared with a single one.
  const long before = static_cast<long>(std::time(nullptr));
  Message message;
  std::string value;
  ASSERT_TRUE(message.createFromString(ask(get("time_t"))));
  ASSERT_TRUE(message.getContent(value));
  const long after = static_cast<long>(std::time(nullptr));
  EXPECT_GE(std::stol(value), before);
  EXPECT_LE(std::stol(value), after);
  ASSERT_TRUE(message.createFromString(ask(get("currentTime"))));
  ASSERT_TRUE(message.getContent(value));
  // Nineteen characters with the T at index 10 fit a ten-character date, the T and an
  // eight-character time. The value itself isn't compared.
  EXPECT_EQ(value.size(), 19u) << value;
  EXPECT_EQ(value[10], 'T');
}

TEST_F(Requests, SessionsLine) {
  ASSERT_EQ(encpServerAddUser("op", "", 2), 0);
  ASSERT_EQ(encpRegisterVar("stored", "v", 0, nullptr, nullptr), 0);
  start();
  const std::string session = login("op");
  // Who is logged in from where is only for those who are logged in.
  EXPECT_EQ(ask(get("__sessions")), response(-5));
  // Gives the session one subscription, so the count at the end of the line has something to show.
  ASSERT_EQ(resCodeOf(ask(request("type=\"subscribe\" sessionId=\"" + session + "\" varName=\"stored\""))), 0);
  Message message;
  std::string line;
  // The same get that was refused without a session now succeeds with one.
  ASSERT_TRUE(message.createFromString(ask(get("__sessions", session))));
  ASSERT_TRUE(message.getContent(line));
  const std::string head = "op, logged in @";
  ASSERT_EQ(line.compare(0, head.size(), head), 0) << line;
  const std::string tail = " from 127.0.0.1, idle 0s, subscriptions: 1\n";
  // Has to come before the substr below: with a shorter line the unsigned subtraction would wrap
  // round and substr would throw.
  ASSERT_GE(line.size(), tail.size());
  EXPECT_EQ(line.substr(line.size() - tail.size()), tail) << line;
  // The login time varies, so only its length is checked: five characters, a space and eight more
  // make 14. With head and tail fixed, nothing else can be in the line.
  EXPECT_EQ(line.size(), head.size() + 14 + tail.size()) << line;  // "HH:MM dd.mm.yy"
}

TEST_F(Requests, LastProtocolErrorShowsTheFailureUntilTheNextSuccess) {
  ASSERT_EQ(encpRegisterVar("stored", "v", 0, nullptr, nullptr), 0);
  start();
  EXPECT_EQ(lastError(), valueResponse("0"));
  EXPECT_EQ(resCodeOf(ask(get("nope"))), -3);
  // The get of lastProtocolError itself succeeds, so it shows -3 and then clears it.
  EXPECT_EQ(lastError(), valueResponse("-3"));
  // The second read shows 0 because the first one was itself a successful request.
  EXPECT_EQ(lastError(), valueResponse("0"));
  // The variable and value are fine here; the unknown session alone makes the request fail.
  EXPECT_EQ(resCodeOf(ask(set("stored", "x", "AAAAAAAAAAAAAAAA"))), -9);
  char buffer[16];
  // Reads through the program's own get, which shows that both ways see the same error state.
  EXPECT_EQ(encpServerGet("lastProtocolError", sizeof(buffer), buffer), 0);
  EXPECT_STREQ(buffer, "-9");
}

// A maximum of one makes the slot visible: the second login can succeed only if the logout really
// gave the place back.
TEST_F(Requests, LogoutFreesTheSlotAndEndsTheSession) {
  ASSERT_EQ(encpServerAddUser("op", "", 1), 0);
  // Adding the same user again is refused even with identical settings.
  ASSERT_EQ(encpServerAddUser("op", "", 1), ENCP_USER_EXISTS);
  ASSERT_EQ(encpRegisterVar("stored", "v", 0, nullptr, nullptr), 0);
  start();
  const std::string first = login("op");
  ASSERT_EQ(first.size(), 16u);
  // The user is known and has no password, so the refusal is about the number of sessions: -10 and
  // not -11.
  EXPECT_EQ(resCodeOf(ask(request("type=\"login\" user=\"op\""))), -10);
  EXPECT_EQ(resCodeOf(ask(request("type=\"logout\" sessionId=\"" + first + "\""))), 0);
  // Logging out twice is an error, since the id is already unknown.
  EXPECT_EQ(resCodeOf(ask(request("type=\"logout\" sessionId=\"" + first + "\""))), -9);
  const std::string second = login("op");
  ASSERT_EQ(second.size(), 16u);
  EXPECT_NE(second, first);
  // The new login must not revive the old id, although user and address are the same.
  EXPECT_EQ(resCodeOf(ask(get("stored", first))), -9);
  EXPECT_EQ(resCodeOf(ask(get("stored", second))), 0);
}

// No listener is started: the requests are handed straight to the handler, which keeps 200 logins
// quick. The sessions are never closed, so the maximum has to be at least 200.
TEST_F(Requests, SessionIdsUseTheWholeAlphabet) {
  ASSERT_EQ(encpServerAddUser("op", "", 1000), 0);
  std::string seen;
  for (int i = 0; i < 200; ++i) {
    const std::string reply = encpServeRequest(request("type=\"login\" user=\"op\""), "127.0.0.1");
    const std::string id = sessionIdOf(reply);
    ASSERT_EQ(id.size(), 16u) << reply;
    for (const char c : id) {
      // The cast is needed because isalnum is undefined for negative values, which a plain char
      // can hold.
      ASSERT_TRUE(std::isalnum(static_cast<unsigned char>(c))) << id;
      if (seen.find(c) == std::string::npos) seen += c;
    }
  }
  // 26 capitals, 26 small letters and 10 digits make 62. The 200 ids give 3200 characters, about
  // 51 for each symbol, so with an even choice a missing one is practically impossible.
  EXPECT_EQ(seen.size(), 62u);
}

TEST_F(Requests, SetArrivingInPiecesAndWithoutHalfClose) {
  ASSERT_EQ(encpRegisterVar("stored", "v", 0, nullptr, nullptr), 0);
  start();
  // A large value in two segments with a pause between them.
  const std::string value(20000, 'x');
  const std::string text = set("stored", value);
  const int fd = connectTo(port());
  // The first 5000 bytes end inside the value. A server that handled what it had after one read
  // would find an incomplete document and answer with an error.
  sendAll(fd, text.substr(0, 5000));
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  sendAll(fd, text.substr(5000));
  ::shutdown(fd, SHUT_WR);
  // The pause is far shorter than the silence timeout, so the request has to be accepted as one.
  EXPECT_EQ(readToEnd(fd), response(0));
  ::close(fd);
  // Reads the value back to show that all 20000 characters arrived, not just the first piece.
  EXPECT_EQ(ask(get("stored")), valueResponse(value));
  // A client that keeps its side open is answered as soon as the document is whole: waiting for
  // its side to close would have ended in the silence timeout's -7 instead of the value.
  EXPECT_EQ(roundTrip(port(), get("stored"), false), valueResponse(value));
}

// The limit is set before start(). A value of 2000 is over 1000 by itself, while 800 leaves room
// for the markup around it.
TEST_F(Requests, OversizedRequestsAndTheLimit) {
  ASSERT_EQ(encpRegisterVar("stored", "v", 0, nullptr, nullptr), 0);
  ASSERT_EQ(encpServerSetMaxRequestSize(1000), 0);
  start();
  EXPECT_EQ(ask(set("stored", std::string(2000, 'y'))), response(-1));
  EXPECT_EQ(ask(set("stored", std::string(800, 'y'))), response(0));
  // Confirms that the smaller value was stored in full and that the oversized request didn't stop
  // the server from answering later ones.
  EXPECT_EQ(ask(get("stored")), valueResponse(std::string(800, 'y')));
  // The successes in between have cleared the error left by the oversized request.
  EXPECT_EQ(lastError(), valueResponse("0"));
}

TEST_F(Requests, SilentClientGetsConnectionProblem) {
  start();
  // Connects and sends nothing, so the server's own timeout has to end the exchange.
  const int fd = connectTo(port());
  const auto began = std::chrono::steady_clock::now();
  // Ten times the silence timeout of a second: only a server that never answers the silence
  // reaches it, and then the answer is missing.
  EXPECT_EQ(readToEnd(fd, 10000), response(-7));
  const auto waited = std::chrono::steady_clock::now() - began;
  // The lower bound shows that the server waited before it gave up. It is under a full second
  // because the server may start counting before this clock is read.
  EXPECT_GT(waited, std::chrono::milliseconds(900));
  ::close(fd);
  // The silence counts as a protocol failure and is recorded, unlike the refusal of a peer that
  // isn't on the allow list.
  EXPECT_EQ(lastError(), valueResponse("-7"));
}

TEST_F(Requests, AllowListRefusesOthersWithoutEffect) {
  ASSERT_EQ(encpRegisterVar("stored", "v", 0, nullptr, nullptr), 0);
  ASSERT_EQ(encpServerSetAllowedPeers({"10.1.2.3"}), 0);
  // A host name isn't accepted, and the failed call leaves the earlier list in force: the requests
  // below are still refused.
  EXPECT_EQ(encpServerSetAllowedPeers({"host"}), ENCP_INVALID_ARGUMENT);
  std::vector<std::string> refused;
  // A lambda without captures converts to a plain function pointer, so the vector has to travel
  // through the context argument.
  const auto tell = [](const char* peer, void* context) { static_cast<std::vector<std::string>*>(context)->push_back(peer); };
  ASSERT_EQ(encpServerSetRefusedPeerCallback(tell, &refused), 0);
  start();
  // The callback can't be changed while the server listens, not even to clear it.
  EXPECT_EQ(encpServerSetRefusedPeerCallback(nullptr, nullptr), ENCP_LISTENER_STATE);
  EXPECT_EQ(ask(set("stored", "x")), response(-5));
  EXPECT_EQ(ask(get("stored")), response(-5));
  // Each refused connection is reported once, so two requests give two entries, with the address
  // but no port.
  EXPECT_EQ(refused, (std::vector<std::string>{"127.0.0.1", "127.0.0.1"}));
  char buffer[8];
  // The program reads the value itself, since a remote get from this address would be refused too.
  ASSERT_EQ(encpServerGet("stored", sizeof(buffer), buffer), 0);
  EXPECT_STREQ(buffer, "v");
  ASSERT_EQ(encpServerGet("lastProtocolError", sizeof(buffer), buffer), 0);
  // A refused peer leaves the last error at 0, so strangers can't change what permitted clients
  // see there.
  EXPECT_STREQ(buffer, "0");
  encpStopServer();
  ASSERT_EQ(encpServerSetAllowedPeers({"127.0.0.1"}), 0);
  start();
  EXPECT_EQ(ask(set("stored", "x")), response(0));
}

// Uses a client that shares no code with the test helpers, so an error common to the helpers and
// the server would still show.
TEST_F(Requests, SameBytesFromPython) {
  ASSERT_EQ(encpRegisterVar("stored", "42", 0, nullptr, nullptr), 0);
  start();
  const std::string script =
      "import socket,sys\n"
      "s=socket.create_connection(('127.0.0.1'," + std::to_string(port()) + "))\n"
      "s.sendall(b'<?xml version=\"1.0\"?>\\n<request type=\"get\" varName=\"stored\" />\\n')\n"
      "s.shutdown(socket.SHUT_WR)\n"
      "d=b''\n"
      "while True:\n"
      "  c=s.recv(4096)\n"
      "  if not c: break\n"
      "  d+=c\n"
      "sys.stdout.write(d.hex())\n";
  // mkstemp writes the final name over the six X characters, so this has to be a writable array
  // and not a pointer to a literal.
  char path[] = "/tmp/encp-python-XXXXXX";
  const int scriptFd = ::mkstemp(path);
  ASSERT_GE(scriptFd, 0);
  ASSERT_EQ(::write(scriptFd, script.data(), script.size()), static_cast<ssize_t>(script.size()));
  ::close(scriptFd);
  FILE* pipe = ::popen((std::string("/usr/bin/python3 ") + path).c_str(), "r");
  ASSERT_NE(pipe, nullptr);
  std::string hex;
  char chunk[256];
  while (std::fgets(chunk, sizeof(chunk), pipe) != nullptr) hex += chunk;
  const int status = ::pclose(pipe);
  ::unlink(path);
  // Checked only after the script has been unlinked, so a failed run leaves no file behind. A
  // nonzero status also covers a missing interpreter.
  ASSERT_EQ(status, 0);
  std::string expected;
  // The response is compared as hex, which keeps line ends and other bytes intact through the
  // pipe. Taking each byte as unsigned stops %02x from printing a sign-extended value; "<" becomes
  // "3c", which with its terminator fills the three bytes.
  for (const unsigned char c : valueResponse("42")) {
    char two[3];
    std::snprintf(two, sizeof(two), "%02x", c);
    expected += two;
  }
  EXPECT_EQ(hex, expected);
}

// Runs without start() to show that the handler needs no listener and gives the same answers as
// over a socket.
TEST_F(Requests, DirectHandlingMatchesTheWire) {
  ASSERT_EQ(encpRegisterVar("stored", "42", 0, nullptr, nullptr), 0);
  EXPECT_EQ(encpServeRequest(get("stored"), "127.0.0.1"), valueResponse("42"));
  // An empty text stands for a client that sent nothing, so it gets the same -7 as a silent
  // connection.
  EXPECT_EQ(encpServeRequest("", "127.0.0.1"), response(-7));
  EXPECT_EQ(encpServeRequest(std::string(70000, '<'), "127.0.0.1"), response(-1));
}

}  // namespace
