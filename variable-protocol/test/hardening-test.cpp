// The server under what a stranger or a slow peer does: bursts that must be handled in the order
// they were sent, requests past the size limit, notifications to peers that take nothing, login
// guessing, forgotten sessions, and the end of a request that trickles in.
#include "variable-protocol/test/encp-test-support.h"

#include "variable-protocol/client.h"
#include "variable-protocol/kept-session.h"
#include "variable-protocol/src/request-end.h"

#include <atomic>
#include <mutex>
#include <thread>

namespace {

using namespace encp;
using namespace encp_test;

// A burst of requests while the handler is slow: handled in the order the connections were made
// (they used to finish in one poll round and be answered newest first).
TEST(EncpListenerOrder, ABurstIsHandledInSendOrder) {
  std::mutex mutex;
  std::vector<std::string> handled;
  ServerThreadParams params;
  params.port = static_cast<std::uint16_t>(freePort());
  params.bindAddress = "127.0.0.1";
  params.handler = [&](const ReceivedRequest& r) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    std::lock_guard<std::mutex> lock(mutex);
    handled.push_back(r.text);
    return std::string("ok");
  };
  Listener* listener = startServer(params);
  ASSERT_NE(listener, nullptr);
  std::vector<int> connections;
  std::vector<std::string> sent;
  for (int i = 0; i < 150; ++i) {
    const int fd = connectTo(params.port);
    ASSERT_GE(fd, 0);
    sent.push_back("request " + std::to_string(i));
    sendAll(fd, sent.back());
    ::shutdown(fd, SHUT_WR);
    connections.push_back(fd);
  }
  for (const int fd : connections) {
    EXPECT_EQ(readToEnd(fd, 10000), "ok");
    ::close(fd);
  }
  EXPECT_TRUE(stopServer(listener));
  EXPECT_EQ(handled, sent);
}

// The receipt time is when the request arrived, not when a slow handler came to it: the third
// request, sent while the first was being handled, arrived before the second one's handling began.
TEST(EncpListenerOrder, ReceiptTimeIsTheArrival) {
  std::vector<std::chrono::steady_clock::time_point> receivedAt;
  std::vector<std::chrono::steady_clock::time_point> handledFrom;
  ServerThreadParams params;
  params.port = static_cast<std::uint16_t>(freePort());
  params.bindAddress = "127.0.0.1";
  params.handler = [&](const ReceivedRequest& r) {
    handledFrom.push_back(std::chrono::steady_clock::now());
    receivedAt.push_back(r.receivedAt);
    std::this_thread::sleep_for(std::chrono::milliseconds(600));
    return std::string("ok");
  };
  Listener* listener = startServer(params);
  ASSERT_NE(listener, nullptr);
  std::vector<std::thread> clients;
  for (int i = 0; i < 3; ++i) {
    clients.emplace_back([&] { EXPECT_EQ(roundTrip(params.port, "x"), "ok"); });
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  for (std::thread& t : clients) t.join();
  EXPECT_TRUE(stopServer(listener));
  ASSERT_EQ(receivedAt.size(), 3u);
  EXPECT_LT(receivedAt[2], handledFrom[1]);
  EXPECT_GT(handledFrom[2] - receivedAt[2], std::chrono::milliseconds(600));  // waited behind at least one
}

// Past the limit the sender may finish and reads the refusal; the bytes it sent are dropped.
TEST_F(ServerTest, OversizedRequestIsAnsweredAfterItsSenderIsDone) {
  ASSERT_EQ(encpRegisterVar("stored", "v", 0, nullptr, nullptr), 0);
  start();
  for (const std::size_t size : {std::size_t{64 * 1024 + 1}, std::size_t{1 << 20}, std::size_t{10 << 20}}) {
    // Made before connecting: the server gives a connection 1000 ms to deliver its request.
    const std::string text = set("stored", std::string(size, 'x'));
    const int fd = connectTo(port());
    ASSERT_GE(fd, 0);
    EXPECT_TRUE(sendAll(fd, text)) << size << ": cut off while sending";
    ::shutdown(fd, SHUT_WR);
    bool closed = false;
    EXPECT_EQ(readToEnd(fd, 5000, &closed), response(-1)) << size;
    EXPECT_TRUE(closed) << size;
    ::close(fd);
  }
  EXPECT_EQ(ask(get("stored")), valueResponse("v"));
}

// Sessions whose notify port never takes a connection, all subscribed to "lastProtocolError":
// failing requests are answered as fast as ever, and what could not be delivered is counted.
TEST_F(ServerTest, NotificationsToAPeerThatTakesNothingDoNotHoldRequests) {
  const tro_test::SilentListener silent;
  ASSERT_EQ(encpServerAddUser("op", "", 10), 0);
  start();
  for (int i = 0; i < 10; ++i) {
    const std::string id = login("op", " notifyPort=\"" + std::to_string(silent.port()) + "\"");
    ASSERT_EQ(resCodeOf(ask(request("type=\"subscribe\" sessionId=\"" + id + "\" varName=\"lastProtocolError\""))), 0);
  }
  const std::uint64_t before = encpServerUndeliveredNotifications();
  const auto start = std::chrono::steady_clock::now();
  for (int i = 0; i < 40; ++i) {
    EXPECT_EQ(resCodeOf(ask(get("nope"))), -3);
    EXPECT_EQ(resCodeOf(ask(get("time_t"))), 0);
  }
  // Synchronous deliveries would take a second per session and request, 400 s in all (100 s
  // even at their 250 ms bound); the limit is only for them, however loaded the machine.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(60));
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (encpServerUndeliveredNotifications() <= before + 100 && std::chrono::steady_clock::now() < until)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_GT(encpServerUndeliveredNotifications(), before + 100);
}

struct LoginFailureSeen {
  std::string peer;
  std::string user;
  long blockedForS;
};

void recordLoginFailure(const char* peer, const char* user, long blockedForS, void* context) {
  static_cast<std::vector<LoginFailureSeen>*>(context)->push_back({peer, user, blockedForS});
}

// Five wrong names or passwords from an address: each told to the program, the fifth with the
// time the address is refused for; until then even the right password gets -11.
TEST_F(ServerTest, LoginGuessesAreToldAndThrottled) {
  std::vector<LoginFailureSeen> seen;
  ASSERT_EQ(encpServerAddUser("guarded", "pw", 5), 0);
  ASSERT_EQ(encpServerSetLoginFailureCallback(recordLoginFailure, &seen), 0);
  start();
  const auto attempt = [&](const char* user, const char* password) {
    return resCodeOf(ask(request(std::string("type=\"login\" user=\"") + user + "\" password=\"" + password + "\"")));
  };
  EXPECT_EQ(attempt("guarded", "pw"), 0);
  for (const char* guess : {"a", "b", "c", "d"}) EXPECT_EQ(attempt("guarded", guess), -11);
  EXPECT_EQ(attempt("nobody", "pw"), -11);
  EXPECT_EQ(attempt("guarded", "pw"), -11);
  ASSERT_EQ(seen.size(), 5u);
  for (std::size_t i = 0; i < seen.size(); ++i) {
    EXPECT_EQ(seen[i].peer, "127.0.0.1");
    EXPECT_EQ(seen[i].blockedForS, i == 4 ? 30 : 0) << i;
  }
  EXPECT_EQ(seen[4].user, "nobody");
  EXPECT_EQ(encpServerSetLoginFailureCallback(nullptr, nullptr), ENCP_LISTENER_STATE);
}

// A session that names no request for longer than the idle time is closed as by its logout: its
// slot is free again and its id unknown.
TEST_F(ServerTest, IdleSessionsEnd) {
  ASSERT_EQ(encpServerAddUser("op", "", 1), 0);
  ASSERT_EQ(encpServerSetSessionIdleTimeout(-1), ENCP_INVALID_ARGUMENT);
  ASSERT_EQ(encpServerSetSessionIdleTimeout(1), 0);
  start();
  const std::string kept = login("op");
  ASSERT_EQ(kept.size(), 16u);
  EXPECT_EQ(resCodeOf(ask(request("type=\"login\" user=\"op\" password=\"\""))), -10);
  for (int i = 0; i < 3; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(700));
    EXPECT_EQ(resCodeOf(ask(get("time_t", kept))), 0) << "a session in use stays";
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(2100));
  EXPECT_EQ(resCodeOf(ask(get("time_t", kept))), -9);
  EXPECT_EQ(login("op").size(), 16u);
}

// What a callback learns of the request it runs for.
std::string seenPeer;
std::string seenUser;
std::string seenSession;
bool sawRequest = false;
int noteRequest(const char*, const char*, void*) {
  const EncpRequestContext* request = encpCurrentRequest();
  sawRequest = request != nullptr;
  seenPeer = request != nullptr ? request->peerAddress : "";
  seenUser = request != nullptr && request->user != nullptr ? request->user : "";
  seenSession = request != nullptr && request->session != nullptr ? request->session : "";
  return 0;
}

TEST_F(ServerTest, CallbacksKnowTheirRequest) {
  ASSERT_EQ(encpRegisterVar("noted", "", 0, noteRequest, nullptr), 0);
  ASSERT_EQ(encpServerAddUser("op", "", 1), 0);
  start();
  EXPECT_EQ(resCodeOf(ask(set("noted", "x"))), 0);
  EXPECT_TRUE(sawRequest);
  EXPECT_EQ(seenPeer, "127.0.0.1");
  EXPECT_EQ(seenUser, "");
  EXPECT_EQ(seenSession, "");
  const std::string id = login("op");
  EXPECT_EQ(resCodeOf(ask(set("noted", "y", id))), 0);
  EXPECT_EQ(seenUser, "op");
  // The session by the first characters of its id only: a log of it cannot take it over.
  EXPECT_EQ(seenSession, id.substr(0, 6));
  EXPECT_EQ(seenSession, sessionTag(id));
  EXPECT_EQ(encpCurrentRequest(), nullptr);
}

// A kept session logs in at its first set, keeps the session, and logs in again once when the
// server has forgotten it; a set that gets no answer leaves the caller's resCode as it was.
TEST_F(ServerTest, AKeptSessionLogsInAgainWhenTheServerForgetsIt) {
  ASSERT_EQ(encpRegisterVar("noted", "", 0, noteRequest, nullptr), 0);
  ASSERT_EQ(encpServerAddUser("op", "pw", 2), 0);
  start();
  KeptSession kept("127.0.0.1", static_cast<std::uint16_t>(port()), "op", "pw", "test", "the server");
  int resCode = 1;
  EXPECT_EQ(kept.set("noted", "a", 1000, &resCode), 0);
  EXPECT_EQ(resCode, 0);
  const std::string first = seenSession;
  EXPECT_EQ(kept.set("noted", "b", 1000, &resCode), 0);
  EXPECT_EQ(seenSession, first);
  encpStopServer();
  encpServerResetForTests();
  ASSERT_EQ(encpRegisterVar("noted", "", 0, noteRequest, nullptr), 0);
  ASSERT_EQ(encpServerAddUser("op", "pw", 2), 0);
  resCode = 12345;
  EXPECT_NE(kept.set("noted", "c", 1000, &resCode), 0);
  EXPECT_EQ(resCode, 12345);
  ASSERT_EQ(encpStartServer(static_cast<std::uint16_t>(port())), 0);
  EXPECT_EQ(kept.set("noted", "d", 1000, &resCode), 0);
  EXPECT_EQ(resCode, 0);
  EXPECT_NE(seenSession, first);
  char value[8] = {};
  ASSERT_EQ(encpServerGet("noted", sizeof(value), value), 0);
  EXPECT_STREQ(value, "d");
}

// A set answered only after 1.5 s: the plain client gives up at 1 s, a waiting one reads it.
int slowAccept(const char*, const char*, void*) {
  std::this_thread::sleep_for(std::chrono::milliseconds(1500));
  return 0;
}

TEST_F(ServerTest, AWaitingSetReadsALateAnswer) {
  ASSERT_EQ(encpRegisterVar("slow", "", 0, slowAccept, nullptr), 0);
  start();
  int resCode = 1;
  EXPECT_EQ(encpClientSetAnonymous("127.0.0.1", static_cast<std::uint16_t>(port()), "slow", "a", &resCode),
            ENCP_CONNECTION_PROBLEM);
  EXPECT_EQ(encpClientSetAnonymousWaiting("127.0.0.1", static_cast<std::uint16_t>(port()), "slow", "b",
                                          kEventReplyWaitMs, &resCode),
            0);
  EXPECT_EQ(resCode, 0);
  static_assert(kEventReplyWaitMs > kEventAnswerBoundMs, "a core must wait longer than the dispatcher answers");
}

// The end of a message, byte by byte: each byte is looked at once, and the end is found where the
// root element closes (not inside a CDATA section, a comment or a quoted attribute value).
struct EndCase {
  const char* name;
  std::string text;
  std::size_t endsAfter;  // bytes up to the end, or npos when it never ends
};

class RequestEnd : public ::testing::TestWithParam<EndCase> {};

TEST_P(RequestEnd, FoundOnceEachByteIsSeenOnce) {
  const EndCase& c = GetParam();
  detail::RequestEndScanner byByte;
  std::size_t endedAt = std::string::npos;
  for (std::size_t i = 0; i < c.text.size(); ++i) {
    if (byByte.feed(&c.text[i], 1) && endedAt == std::string::npos) endedAt = i + 1;
  }
  EXPECT_EQ(endedAt, c.endsAfter);
  // Nothing after the end (or after a NUL) is looked at.
  EXPECT_LE(byByte.scanned(), std::min(c.text.size(), c.endsAfter));
  detail::RequestEndScanner whole;
  EXPECT_EQ(whole.feed(c.text.data(), c.text.size()), c.endsAfter != std::string::npos);
}

const std::string kDeclaration = "<?xml version=\"1.0\"?>\n";
const std::string kSet = kDeclaration + "<request type=\"set\" varName=\"v\"><![CDATA[a</request>]]]>b]]></request>\n";
const std::string kGet = kDeclaration + "<request type=\"get\" varName=\"v\" />\n";
const std::string kNested = "<!-- <x> --><r><a><b/></a>--></r>trailing";

// The length of `text` up to and with the last `marker`.
std::size_t through(const std::string& text, const std::string& marker) { return text.rfind(marker) + marker.size(); }

INSTANTIATE_TEST_SUITE_P(
    Cases, RequestEnd,
    testing::Values(
        EndCase{"EmptyElement", kGet, through(kGet, "/>")},
        EndCase{"CdataHidesTheEndTag", kSet, through(kSet, "</request>")},
        EndCase{"QuotedGreaterThan", "<request a=\"/>\" b='>'/>", 23},
        EndCase{"CommentAndNesting", kNested, through(kNested, "</r>")},
        EndCase{"Unfinished", kDeclaration + "<request type=\"set\" varName=\"v\"><![CDATA[x]]>", std::string::npos},
        EndCase{"NulEndsTheText", std::string("<request\0/>", 11), std::string::npos},
        EndCase{"NotXml", "GET / HTTP/1.0\r\n\r\n", std::string::npos}),
    [](const testing::TestParamInfo<EndCase>& p) { return std::string(p.param.name); });

// A long request trickling in is scanned once over, however many pieces it comes in.
TEST(RequestEndScanner, ScansEachByteOnceOverManyPieces) {
  const std::string text = set("v", std::string(60000, '>'));
  detail::RequestEndScanner scanner;
  bool ended = false;
  for (std::size_t at = 0; at < text.size(); at += 7) ended = scanner.feed(text.data() + at, std::min<std::size_t>(7, text.size() - at));
  EXPECT_TRUE(ended);
  EXPECT_EQ(scanner.scanned(), text.size() - 1);  // the final line feed comes after the end
}

}  // namespace
