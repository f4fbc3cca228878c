// The server over HTTP: exact bytes on a raw socket, a table of requests through libcurl, the
// lifecycle codes, refused and malformed input, and the off-by-default options.
#include "efc-test-support.h"

#include "build-info/tro-meta.h"
#include "efc/client.h"
#include "test-support/log-capture.h"

#include <gtest/gtest.h>
#include <json/reader.h>

#include <mutex>
#include <sstream>

namespace {

using efc_test::kDecl;
using efc_test::serviceReport;
using efc_test::status;

using efc_test::RunningProbe;

// The reply head is compared byte for byte, so one more header from the server, or a different
// header order, fails the HttpBytes tests. It carries no Content-Length: the closing of the
// connection is what marks the end of the document, which is why those tests check the close as
// well.
const std::string kHead = "HTTP/1.1 200 OK\r\nContent-Type: application/xml\r\nConnection: close\r\n\r\n";
// Builds the Echo reply a test expects. The value travels as hex, so "ok" is expected as 6f6b, and
// blanks or markup characters in it need no XML escaping.
std::string echo(bool present, const std::string& bytes) {
  return kDecl + R"(<Echo version="1"><Status code="0">OK</Status><Value present=")" + (present ? "true" : "false") +
         "\">" + efc_test::hex(bytes) + "</Value></Echo>";
}

// Builds the full capabilities document. The names stand in alphabetical order, and the result is
// compared as a whole, so a request added to, dropped from or moved in the server's list must
// change here too.
std::string capabilities() {
  std::string list;
  for (const char* name : {"Describe", "Echo", "Empty", "FailLate", "Flag", "GetCapabilities", "Guarded", "Number", "Refuse",
                           "StopSelf", "Throw"}) {
    list += std::string("<Request>") + name + "</Request>";
  }
  // Version and build come from the build's own metadata, so the expected text follows each new
  // build without an edit here.
  return kDecl + R"(<Capabilities version="1"><Service><Name>probe</Name><Description>test server</Description>)" +
         "<Version>" + tro::meta::version_string() + "</Version><Build>" + tro::meta::revision_timestamp_str() +
         "</Build></Service><SupportedRequestList>" + list + "</SupportedRequestList></Capabilities>";
}

// A python3 raw-socket peer: sends the request, reads until the server closes (5 s at most) and
// prints the bytes in hex, then "closed" or "open".
std::pair<std::string, bool> pythonExchange(int port, const std::string& request) {
  // The request goes into the script as hex, so its CR, LF and quotes cannot break the Python
  // source. The state starts as "open" and turns to "closed" on an empty recv, which means an
  // orderly close by the server; the time-out is set for each recv and leaves the state "open".
  const std::string script =
      "import socket,sys\n"
      "s=socket.create_connection(('127.0.0.1'," + std::to_string(port) + "))\n"
      "s.sendall(bytes.fromhex('" + efc_test::hex(request) + "'))\n"
      "s.settimeout(5)\n"
      "data=b''\n"
      "state='open'\n"
      "try:\n"
      "    while True:\n"
      "        b=s.recv(65536)\n"
      "        if not b:\n"
      "            state='closed'\n"
      "            break\n"
      "        data+=b\n"
      "except socket.timeout:\n"
      "    pass\n"
      "print(data.hex())\n"
      "print(state)\n";
  efc_test::ChildProcess python({"/usr/bin/python3", "-c", script});
  // The two lines must be read in the order the script prints them: the hex bytes, then the state.
  const std::string hexBytes = python.readLine();
  const bool closed = python.readLine() == "closed";
  std::string bytes;
  // Two hex digits make one byte: "48" gives 'H'. The test on i + 1 skips a lone last digit, and
  // an empty line gives an empty string.
  for (std::size_t i = 0; i + 1 < hexBytes.size(); i += 2) bytes.push_back(static_cast<char>(std::stoi(hexBytes.substr(i, 2), nullptr, 16)));
  return {bytes, closed};
}

// Compares the entire reply, so anything before the head or after the document fails as well.
TEST(HttpBytes, ExactHeadThenDocumentThenClose) {
  RunningProbe probe;
  const auto [bytes, closed] = pythonExchange(probe.port, "GET /?version=1&op=Flag&flag=1 HTTP/1.1\r\nHost: x\r\n\r\n");
  EXPECT_EQ(bytes, kHead + status("Flag", 0, "OK: true"));
  EXPECT_TRUE(closed);
}

// The client asks for keep-alive and still gets "Connection: close" and a closed socket. The
// operation "x" is unknown too, but the reply names the version: the version is judged before the
// operation.
TEST(HttpBytes, KeepAliveAskedStillCloses) {
  RunningProbe probe;
  const auto [bytes, closed] =
      pythonExchange(probe.port, "GET /?version=2&op=x HTTP/1.1\r\nHost: x\r\nConnection: keep-alive\r\n\r\n");
  EXPECT_EQ(bytes, kHead + serviceReport(1, "protocol version is not supported"));
  EXPECT_TRUE(closed);
}

// A refusal by the service is told in the document, not in the HTTP status, so the head is the
// same as for a success. The path plays no part, and an HTTP/1.0 request without a Host header
// gets the same HTTP/1.1 head.
TEST(HttpBytes, RefusalIsStatus200Document) {
  RunningProbe probe;
  const auto [bytes, closed] = pythonExchange(probe.port, "GET /any/path HTTP/1.0\r\n\r\n");
  EXPECT_EQ(bytes, kHead + serviceReport(2, "missing parameter: version"));
  EXPECT_TRUE(closed);
}

struct CurlCase {
  const char* label;
  std::string method;
  std::string query;  // appended to "/?"; "-" for a URL without "?"
  // The complete body, not a fragment of it.
  std::string expected;
};

// GoogleTest finds this overload through the type's namespace, so it must stay beside the struct;
// failures then show the label instead of a dump of the object.
void PrintTo(const CurlCase& c, std::ostream* out) { *out << c.label; }

// Joins copies of an escape for the length cases: "%41" 341 times is 1023 characters that decode
// to 341 letters 'A'.
std::string repeated(const std::string& piece, int times) {
  std::string out;
  for (int i = 0; i < times; ++i) out += piece;
  return out;
}

// One server is started for the whole table instead of one for each case. Cases must therefore not
// rely on a fresh server, for example on its count of served requests.
class AgainstCurl : public testing::TestWithParam<CurlCase> {
 protected:
  static void SetUpTestSuite() { probe_ = new RunningProbe(); }
  static void TearDownTestSuite() {
    delete probe_;
    // Cleared so that no stale pointer remains if the suite is set up again in the same process,
    // as with repeated runs.
    probe_ = nullptr;
  }
  static RunningProbe* probe_;
};
RunningProbe* AgainstCurl::probe_ = nullptr;

TEST_P(AgainstCurl, ReplyBody) {
  const CurlCase& c = GetParam();
  // The "-" case ends in "/" with no question mark, while an empty query still goes through url();
  // the two are separate rows because both must report the missing version.
  const std::string target = c.query == "-" ? "http://127.0.0.1:" + std::to_string(probe_->port) + "/"
                                            : efc_test::url(probe_->port, c.query);
  const efc_test::HttpResult result = efc_test::curlRequest(target, c.method, "version=2&op=Ignored");
  // Stops here on a failed transfer, since status and body would mean nothing.
  ASSERT_EQ(result.result, CURLE_OK) << curl_easy_strerror(result.result);
  EXPECT_EQ(result.status, 200);
  EXPECT_EQ(result.body, c.expected);
}

// Parameter names ignore case and the first occurrence wins: value=a&VALUE=b echoes "a". The
// version is read as an integer, so 01 passes, 2 is unsupported, and 2147483648, one past the
// largest 32-bit int, is invalid instead of unsupported. The limit of 1023 counts characters
// before decoding: 400 escapes are 1200 characters and refused although they decode to 400 bytes,
// while 341 escapes are exactly 1023 and pass. Exceptions from handlers still arrive as a
// document, with code 100001.
INSTANTIATE_TEST_SUITE_P(
    Requests, AgainstCurl,
    testing::Values(
        CurlCase{"capital_names_lower_op", "GET", "VERSION=1&OP=getcapabilities", capabilities()},
        CurlCase{"no_query", "GET", "-", serviceReport(2, "missing parameter: version")},
        CurlCase{"empty_query", "GET", "", serviceReport(2, "missing parameter: version")},
        CurlCase{"version_01", "GET", "version=01&op=Flag&flag=1", status("Flag", 0, "OK: true")},
        CurlCase{"version_1_0", "GET", "version=1.0&op=Flag", serviceReport(3, "invalid parameter: version")},
        CurlCase{"empty_version", "GET", "version=&op=Flag", serviceReport(3, "invalid parameter: version")},
        CurlCase{"version_2", "GET", "version=2&op=Flag", serviceReport(1, "protocol version is not supported")},
        CurlCase{"version_beyond_int", "GET", "version=2147483648&op=Flag", serviceReport(3, "invalid parameter: version")},
        CurlCase{"without_op", "GET", "version=1", serviceReport(2, "missing parameter: op")},
        CurlCase{"empty_op", "GET", "version=1&op=", serviceReport(4, "unknown operation")},
        CurlCase{"unknown_op", "GET", "version=1&op=Nope", serviceReport(4, "unknown operation: Nope")},
        CurlCase{"bool_1", "GET", "version=1&op=Flag&flag=1", status("Flag", 0, "OK: true")},
        CurlCase{"bool_7", "GET", "version=1&op=Flag&flag=7", status("Flag", 0, "OK: true")},
        CurlCase{"bool_0", "GET", "version=1&op=Flag&flag=0", status("Flag", 0, "OK: false")},
        CurlCase{"bool_true", "GET", "version=1&op=Flag&flag=true", serviceReport(3, "invalid parameter: flag")},
        CurlCase{"first_occurrence_wins", "GET", "version=1&op=Echo&value=a&VALUE=b", echo(true, "a")},
        CurlCase{"first_version_wins", "GET", "version=2&version=1&op=Echo", serviceReport(1, "protocol version is not supported")},
        CurlCase{"plus_and_percent", "GET", "version=1&op=Echo&value=a+b%26c%3D%25", echo(true, "a b&c=%")},
        CurlCase{"1023_encoded", "GET", "version=1&op=Echo&value=" + std::string(1023, 'z'), echo(true, std::string(1023, 'z'))},
        CurlCase{"1024_encoded", "GET", "version=1&op=Echo&value=" + std::string(1024, 'z'),
                 serviceReport(3, "invalid parameter: value is too long (1024 characters, at most 1023)")},
        CurlCase{"400_escapes", "GET", "version=1&op=Echo&value=" + repeated("%41", 400),
                 serviceReport(3, "invalid parameter: value is too long (1200 characters, at most 1023)")},
        CurlCase{"nul_in_value", "GET", "version=1&op=Echo&value=ab%00cd", serviceReport(3, "invalid parameter: value")},
        CurlCase{"341_escapes", "GET", "version=1&op=Echo&value=" + repeated("%41", 341), echo(true, std::string(341, 'A'))},
        CurlCase{"late_operation_failure", "GET", "version=1&op=FailLate", status("FailLate", 100001, "internal error: late")},
        CurlCase{"other_exception", "GET", "version=1&op=Throw", status("Throw", 100001, "internal error: boom")},
        CurlCase{"empty_reply", "GET", "version=1&op=Empty", ""}));

// Only GET is served: every other method is answered 405 naming GET, and no handler runs.
class OtherMethods : public testing::TestWithParam<std::string> {};

TEST_P(OtherMethods, AnsweredNotAllowed) {
  // Each method gets a server of its own, because the count of served requests must be zero at the
  // end.
  RunningProbe probe;
  // Content-Length: 0 makes the request complete for methods that may carry a body, so the server
  // has no reason to wait for more.
  const std::string reply = efc_test::rawExchange(
      probe.port, GetParam() + " /?version=1&op=Echo&value=1 HTTP/1.1\r\nHost: x\r\nContent-Length: 0\r\n\r\n");
  // rfind with position 0 can match only at the start, which makes it a "starts with" test.
  EXPECT_EQ(reply.rfind("HTTP/1.1 405 Method Not Allowed\r\n", 0), 0u) << reply;
  // The leading line break ties the match to a whole header line, so a longer header name ending
  // in "Allow" does not count.
  EXPECT_NE(reply.find("\r\nAllow: GET\r\n"), std::string::npos) << reply;
  EXPECT_EQ(reply.find("<Echo"), std::string::npos) << reply;
  EXPECT_EQ(probe.server.served, 0);
}

INSTANTIATE_TEST_SUITE_P(Methods, OtherMethods, testing::Values("POST", "PUT", "HEAD", "DELETE", "PATCH"));

// Checks the same request as the first table row, but by its parts: the start of the document, one
// listed name, and no line break anywhere. It does not depend on the version and build text.
TEST(AgainstCurlCapabilities, LowerCaseOpAndCapitalNamesServedAsGetCapabilities) {
  RunningProbe probe;
  const efc_test::HttpResult result = efc_test::curlRequest(efc_test::url(probe.port, "VERSION=1&OP=getcapabilities"));
  ASSERT_EQ(result.result, CURLE_OK);
  const std::string prefix = kDecl + R"(<Capabilities version="1"><Service><Name>probe</Name>)";
  EXPECT_EQ(result.body.substr(0, prefix.size()), prefix);
  EXPECT_NE(result.body.find("<Request>GetCapabilities</Request>"), std::string::npos);
  EXPECT_EQ(result.body.find('\n'), std::string::npos);
}

// Walks one server through its states. The codes seen here are 200000 for a value out of range and
// 200001 for a call that does not fit the present state; the port range is 1 to 65535. The order
// of the calls matters, as each expectation rests on the state the previous one left.
TEST(Lifecycle, StartAndStopCodes) {
  efc_test::ProbeServer server;
  EXPECT_FALSE(server.isWorking());
  EXPECT_EQ(server.stop(), 200001);
  // Port 0, which sockets take as "choose one for me", is refused like the other values out of
  // range.
  EXPECT_EQ(server.start(0), 200000);
  EXPECT_EQ(server.start(65536), 200000);
  EXPECT_EQ(server.start(-1), 200000);
  EXPECT_FALSE(server.isWorking());
  const int port = efc_test::freePort();
  ASSERT_EQ(server.start(port), 0);
  EXPECT_TRUE(server.isWorking());
  // The port is in use by this very server, yet the answer is the state error and not 200002: the
  // state is checked before the port is tried.
  EXPECT_EQ(server.start(port), 200001);
  // Options are fixed while the server runs, even if the new ones are the defaults.
  EXPECT_EQ(server.setOptions({}), 200001);
  EXPECT_EQ(server.stop(), 0);
  EXPECT_FALSE(server.isWorking());
  EXPECT_EQ(server.stop(), 200001);
  // The same port again right after stop.
  ASSERT_EQ(server.start(port), 0);
  // A return of 0 from the second start is not enough; the restarted server must answer too.
  EXPECT_EQ(efc_test::curlRequest(efc_test::url(port, "version=1&op=Flag&flag=1")).body, status("Flag", 0, "OK: true"));
  EXPECT_EQ(server.stop(), 0);
}

TEST(Lifecycle, HighestPortAccepted) {
  efc_test::ProbeServer server;
  // The top of the range must pass the range check, so 200000 is the result this test rules out.
  const int rc = server.start(65535);
  // Someone else may hold the port; then the web server cannot start, which is not a range error.
  EXPECT_TRUE(rc == 0 || rc == 200002) << rc;
  if (rc == 0) {
    EXPECT_EQ(server.stop(), 0);
  }
}

// The listening socket keeps the port taken for the whole test, so the start fails with 200002 and
// must leave the server not working.
TEST(Lifecycle, PortHeldByAnotherSocket) {
  const int holder = efc_test::listeningSocket();
  efc_test::ProbeServer server;
  EXPECT_EQ(server.start(efc_test::portOf(holder)), 200002);
  EXPECT_FALSE(server.isWorking());
  ::close(holder);
}

// The handler's reply carries three codes, each the state error, so nothing it tried took effect.
// The second request then shows that the server went on serving.
TEST(Lifecycle, StopFromHandlerIsStateErrorAndServingGoesOn) {
  RunningProbe probe;
  EXPECT_EQ(efc_test::curlRequest(efc_test::url(probe.port, "version=1&op=StopSelf")).body,
            status("StopSelf", 0, "OK: 200001 200001 200001"));
  EXPECT_TRUE(probe.server.isWorking());
  EXPECT_EQ(efc_test::curlRequest(efc_test::url(probe.port, "version=1&op=Flag&flag=1")).body,
            status("Flag", 0, "OK: true"));
}

// One option is made invalid at a time; the thread count is set right again before the time-out is
// set to 0, so that each refusal has a single cause.
TEST(Options, InvalidValuesRefused) {
  efc_test::ProbeServer server;
  efc::Server::Options options;
  options.workerThreads = 0;
  EXPECT_EQ(server.setOptions(options), 200000);
  options.workerThreads = 2;
  options.requestTimeoutMs = 0;
  EXPECT_EQ(server.setOptions(options), 200000);
  options.requestTimeoutMs = 100;
  EXPECT_EQ(server.setOptions(options), 0);
  // Reads back an accepted value to show that the options were stored and not merely checked.
  EXPECT_EQ(server.options().workerThreads, 2);
}

TEST(Options, BindAddressAndAccessList) {
  efc::Server::Options options;
  options.bindAddress = "127.0.0.1";
  // Denies every address first and then admits loopback. The request below is served, so a later
  // entry overrides an earlier one and the order of the list matters.
  options.accessControlList = "-0.0.0.0/0,+127.0.0.1";
  RunningProbe allowed(&options);
  EXPECT_EQ(efc_test::curlRequest(efc_test::url(allowed.port, "version=1&op=Flag&flag=1")).body,
            status("Flag", 0, "OK: true"));

  options.accessControlList = "-0.0.0.0/0";
  RunningProbe refused(&options);
  const efc_test::HttpResult result = efc_test::curlRequest(efc_test::url(refused.port, "version=1&op=Echo"));
  EXPECT_NE(result.body.find("<Echo"), 0u);
  EXPECT_EQ(refused.server.served, 0);

  efc_test::ProbeServer badBind;
  options.bindAddress = "no.such.address";
  // The access list is emptied so that the bind address is the one thing left that can fail.
  options.accessControlList.clear();
  // An address that cannot be used passes setOptions; it comes to light at start, as 200002.
  ASSERT_EQ(badBind.setOptions(options), 0);
  EXPECT_EQ(badBind.start(efc_test::freePort()), 200002);
}

// At most four refusals come before the right login. LoginFailures shows that the fifth failure in
// a row blocks the address for 30 s, so another wrong attempt added here could make the last query
// fail.
TEST(Options, BasicCredentials) {
  efc::Server::Options options;
  options.login = "lane";
  // The colon is deliberate: Basic credentials are "login:password" split at the first colon, so a
  // later one must stay part of the password.
  options.password = "s3cret:x";
  RunningProbe probe(&options);

  bool closed = false;
  // Sent without an Authorization header, to see the challenge itself rather than the client's
  // code for it.
  const std::string refused = efc_test::rawExchange(probe.port, "GET /?version=1&op=Echo HTTP/1.1\r\n\r\n", &closed);
  EXPECT_EQ(refused.rfind("HTTP/1.1 401 Unauthorized\r\n", 0), 0u) << refused;
  EXPECT_NE(refused.find("WWW-Authenticate: Basic realm="), std::string::npos);
  EXPECT_TRUE(closed);

  efc::client::ServerSocket socket{"127.0.0.1", probe.port, "", ""};
  efc::client::Request request;
  request.addParam("version", 1);
  request.addParam("op", "Echo");
  // 200013 is what the client returns when the server refuses the login.
  EXPECT_EQ(efc::client::perform_query(socket, request), 200013);
  socket.login = "lane";
  // Differs from the right password in its last character alone.
  socket.password = "s3cret:y";
  EXPECT_EQ(efc::client::perform_query(socket, request), 200013);
  // The password is right now and the login differs only in case, so logins are case-sensitive.
  socket.login = "Lane";
  socket.password = "s3cret:x";
  EXPECT_EQ(efc::client::perform_query(socket, request), 200013);
  // Checked before the good query, since that one raises the count.
  EXPECT_EQ(probe.server.served, 0);
  socket.login = "lane";
  EXPECT_EQ(efc::client::perform_query(socket, request), 0);
  EXPECT_EQ(probe.server.served, 1);
}

// Parses from the first '{' to the end and ignores whatever stands before it. Without a brace the
// result is a null value; malformed JSON makes the stream operator throw.
Json::Value jsonAfterColon(const std::string& text) {
  Json::Value out;
  const std::size_t brace = text.find('{');
  if (brace == std::string::npos) return out;
  std::istringstream in(text.substr(brace));
  in >> out;
  return out;
}

// The request as the server's Describe handler saw it.
Json::Value describe(int port, const std::string& method, const std::string& path) {
  pugi::xml_document doc;
  doc.load_string(efc_test::curlRequest("http://127.0.0.1:" + std::to_string(port) + path, method).body.c_str());
  // pugixml gives empty text for a missing node, so a failed request or another kind of document
  // yields a null value, and the caller's expectations fail instead of crashing.
  return jsonAfterColon(doc.document_element().child("Status").text().get());
}

TEST(RequestRecord, FilledFromTheWebServer) {
  RunningProbe probe;
  // The %41 is there to show that the record keeps the query undecoded, while the uri field holds
  // the path alone.
  const Json::Value seen = describe(probe.port, "GET", "/some/path?version=1&op=Describe&x=%41");
  EXPECT_EQ(seen["request_method"].asString(), "GET");
  EXPECT_EQ(seen["uri"].asString(), "/some/path");
  EXPECT_EQ(seen["http_version"].asString(), "1.1");
  EXPECT_EQ(seen["query_string"].asString(), "version=1&op=Describe&x=%41");
  // No login is configured, so the field is null rather than an empty string.
  EXPECT_TRUE(seen["remote_user"].isNull());
  EXPECT_EQ(seen["log_message"].asString(), "");
  EXPECT_EQ(seen["remote_ip"].asString(), "127.0.0.1");
  // The client's port is picked by the system, so no exact number can be expected.
  EXPECT_GT(seen["remote_port"].asInt(), 0);
  EXPECT_EQ(seen["status_code"].asInt(), 0);
  EXPECT_FALSE(seen["is_ssl"].asBool());
}

TEST(RequestRecord, AuthenticatedUserIsTheLogin) {
  efc::Server::Options options;
  options.login = "lane";
  options.password = "pw";
  RunningProbe probe(&options);
  efc::client::Request request;
  request.addParam("version", 1);
  request.addParam("op", "Describe");
  pugi::xml_document reply;
  int code = 0;
  std::string text;
  // This overload hands back the status text directly, and that text holds the record's JSON. A
  // failed query ends the test, as there would be nothing to parse.
  ASSERT_EQ(efc::client::perform_query({"127.0.0.1", probe.port, "lane", "pw"}, request, reply, code, text), 0);
  const Json::Value seen = jsonAfterColon(text);
  EXPECT_EQ(seen["remote_user"].asString(), "lane");
  EXPECT_EQ(seen["request_method"].asString(), "GET");
}

// Collects the records of one logger name.
class LogCollector : public mxlog::ILogListener {
 public:
  // May be called from the server's threads while the test thread runs, hence the lock. The logger
  // name is tested first, so foreign records never take it.
  void processLogRecord(const mxlog::LogRecord& record) override {
    if (record.logger != "EfcServer") return;
    std::lock_guard lock(mutex_);
    records_.push_back(record);
  }
  // Returns a copy made under the lock, so the caller can walk it while logging goes on.
  std::vector<mxlog::LogRecord> records() {
    std::lock_guard lock(mutex_);
    return records_;
  }

 private:
  // Guards records_.
  std::mutex mutex_;
  std::vector<mxlog::LogRecord> records_;
};

// Priority, console output and the listener are settings of the whole process, so they are put
// back before the checks; later tests would otherwise run with trace logging and a silent console.
TEST(ServerLog, RequestsAtTraceWebServerMessagesAtDebug) {
  auto collector = std::make_shared<LogCollector>();
  mxlog::registerListener(collector);
  mxlog::setLogPriority(mxlog::TRACE);
  mxlog::setConsoleLogEnabled(false);
  {
    // The inner block destroys the server before the listener is removed, so messages logged while
    // it stops are still collected.
    RunningProbe probe;
    efc_test::curlRequest(efc_test::url(probe.port, "version=1&op=Flag&flag=1"));
    efc_test::curlRequest("http://127.0.0.1:" + std::to_string(probe.port) + "/plain");
    // Starting on a taken port provokes a failure that the web server itself has something to say
    // about.
    const int holder = efc_test::listeningSocket();
    efc_test::ProbeServer refused;
    EXPECT_EQ(refused.start(efc_test::portOf(holder)), 200002);
    ::close(holder);
  }
  mxlog::unregisterListener(collector);
  mxlog::setLogPriority(mxlog::INFO);
  mxlog::setConsoleLogEnabled(true);
  bool withQuery = false;
  bool withoutQuery = false;
  bool webServerMessage = false;
  for (const auto& record : collector->records()) {
    // An accepted request is logged at TRACE with its query. A rejected one, below, is logged at
    // INFO with the reason, and a path without a query shows no "?".
    if (record.priority == mxlog::TRACE && record.message == "HTTP GET: /?version=1&op=Flag&flag=1 [127.0.0.1]") withQuery = true;
    if (record.priority == mxlog::INFO &&
        record.message == "HTTP GET: /plain [127.0.0.1] rejected: missing parameter: version")
      withoutQuery = true;
    // Any DEBUG record will do; the wording is not checked.
    if (record.priority == mxlog::DEBUG) webServerMessage = true;
  }
  EXPECT_TRUE(withQuery);
  EXPECT_TRUE(withoutQuery);
  EXPECT_TRUE(webServerMessage);
}

// "login:password" of every length modulo 3, so that each way the encoded text ends is compared.
struct CredentialCase {
  const char* label;
  std::string login;
  std::string password;
};

void PrintTo(const CredentialCase& c, std::ostream* out) { *out << c.label; }

class CredentialLengths : public testing::TestWithParam<CredentialCase> {};

// The wrong passwords are one character longer and one character shorter than the right one, so a
// comparison that stops at the shorter length would be caught. Two failures stay below the five
// that block an address.
TEST_P(CredentialLengths, RightCredentialsServedWrongOnesRefused) {
  efc::Server::Options options;
  options.login = GetParam().login;
  options.password = GetParam().password;
  RunningProbe probe(&options);
  efc::client::Request request;
  request.addParam("version", 1);
  request.addParam("op", "Echo");
  EXPECT_EQ(efc::client::perform_query({"127.0.0.1", probe.port, options.login, options.password}, request), 0);
  EXPECT_EQ(efc::client::perform_query({"127.0.0.1", probe.port, options.login, options.password + "x"}, request),
            200013);
  // Drops the first character, so a case needs a password of at least one byte, or substr throws.
  // For "c" this leaves an empty password.
  EXPECT_EQ(efc::client::perform_query({"127.0.0.1", probe.port, options.login, options.password.substr(1)}, request),
            200013);
  EXPECT_EQ(probe.server.served, 1);
}

// "ab:cde" is 6 bytes and encodes without padding, "ab:cd" is 5 and ends in one "=", "ab:c" is 4
// and ends in two. The last case adds bytes above 0x7f and a blank.
INSTANTIATE_TEST_SUITE_P(Lengths, CredentialLengths,
                         testing::Values(CredentialCase{"six_bytes", "ab", "cde"}, CredentialCase{"five_bytes", "ab", "cd"},
                                         CredentialCase{"four_bytes", "ab", "c"},
                                         CredentialCase{"utf8_and_blank", "l\xc3\xa4ne", "p\xc3\xa4ss w\xc3\xb6rd"}));

// Wrong credentials are logged with the address and the user name they gave, the name made safe
// for a log line and the password nowhere; the fifth failure in a row refuses the address for a
// while (429), even with the right credentials, while another address is still served.
TEST(LoginFailures, LoggedAndRepeatedOnesRefuseTheAddress) {
  // Declared before the server, so it is in place when the server starts and goes away after it.
  const tro_test::ScopedLogCapture log("EfcServer");
  efc::Server::Options options;
  options.login = "lane";
  options.password = "pw";
  RunningProbe probe(&options);
  const auto ask = [&](const char* from, const std::string& credentials) {
    return tro_test::exchangeFrom(from, probe.port,
                                  "GET /?version=1&op=Echo HTTP/1.1\r\nHost: x\r\nAuthorization: Basic " +
                                      credentials + "\r\n\r\n");
  };
  const std::string guess = "Z3Sap0PwizmrVJKcHHVtO0Ksm3C=";      // guesser:secret-guess
  // A raw line break in the name would split the log line, and a quote would end the quoted name
  // early.
  const std::string oddName = "YmXuPj7mpTMtiGpaJQEuBIVwC3Vow4Z=";  // bad\nname'x:secret-guess
  const std::string right = "bGFuZTpwdw==";                         // lane:pw
  for (int i = 0; i < 4; ++i) EXPECT_EQ(ask("127.0.0.1", guess).rfind("HTTP/1.1 401 ", 0), 0u) << i;
  // The fifth failure itself still gets 401; the block shows from the next request on.
  EXPECT_EQ(ask("127.0.0.1", oddName).rfind("HTTP/1.1 401 ", 0), 0u);
  const std::string blocked = ask("127.0.0.1", right);
  EXPECT_EQ(blocked.rfind("HTTP/1.1 429 ", 0), 0u) << blocked;
  EXPECT_NE(blocked.find("\r\nRetry-After: 30\r\n"), std::string::npos) << blocked;
  // The same credentials pass from here, so failures are counted for each address and not for each
  // user.
  EXPECT_EQ(ask("127.0.0.2", right).rfind("HTTP/1.1 200 ", 0), 0u) << "another address is served";
  EXPECT_EQ(probe.server.served, 1);

  const std::vector<std::string> warnings = log.messages(mxlog::WARNING);
  // The order counts as well: five refusals, then one notice of the block. The request answered
  // 429 adds no warning of its own. The doubled backslashes expect the escapes as visible text,
  // \x0a and \x27.
  const std::vector<std::string> expected = {
      "EFC login refused for user 'guesser' from 127.0.0.1", "EFC login refused for user 'guesser' from 127.0.0.1",
      "EFC login refused for user 'guesser' from 127.0.0.1", "EFC login refused for user 'guesser' from 127.0.0.1",
      "EFC login refused for user 'bad\\x0aname\\x27x' from 127.0.0.1",
      "EFC requests from 127.0.0.1 refused for 30 s after repeated login failures"};
  EXPECT_EQ(warnings, expected);
  // Goes through the captured records of whatever priority, not just the warnings.
  for (const mxlog::LogRecord& record : log.records())
    EXPECT_EQ(record.message.find("secret-guess"), std::string::npos) << record.message;
}

struct BadInputCase {
  const char* label;
  std::string bytes;
};

void PrintTo(const BadInputCase& c, std::ostream* out) { *out << c.label; }

class BadInput : public testing::TestWithParam<BadInputCase> {};

TEST_P(BadInput, NoHandlerCalledAndServingGoesOn) {
  efc::Server::Options options;
  // The unfinished head is never completed, so the server can end that case only by its time-out;
  // half a second keeps it short.
  options.requestTimeoutMs = 500;
  RunningProbe probe(&options);
  const std::string reply = efc_test::rawExchange(probe.port, GetParam().bytes);
  EXPECT_EQ(reply.find("<Echo"), std::string::npos) << reply.substr(0, 200);
  EXPECT_EQ(reply.find("HTTP/1.1 200 OK"), std::string::npos) << reply.substr(0, 200);
  // Must come before the good request below, which raises the count.
  EXPECT_EQ(probe.server.served, 0);
  EXPECT_EQ(efc_test::curlRequest(efc_test::url(probe.port, "version=1&op=Echo&value=ok")).body, echo(true, "ok"));
}

// The garbage case gives its length, 15, because the bytes contain zeros at which a plain C string
// would end. The unfinished head lacks the blank line that closes a request head.
INSTANTIATE_TEST_SUITE_P(
    Malformed, BadInput,
    testing::Values(BadInputCase{"no_version", "GET /?version=1&op=Echo\r\n\r\n"},
                    BadInputCase{"bad_version", "GET /?version=1&op=Echo HTTP/9.9\r\n\r\n"},
                    BadInputCase{"garbage", std::string("\x16\x03\x01\x02\x00\x01\x00\x01\xfc\x03\x03\r\n\r\n", 15)},
                    BadInputCase{"oversized_head",
                                 "GET /?version=1&op=Echo HTTP/1.1\r\nX-Big: " + std::string(70000, 'a') + "\r\n\r\n"},
                    BadInputCase{"unfinished_head", "GET /?version=1&op=Echo HTTP/1.1\r\nHost: x\r\n"}));

// A derived server stops in its own destructor, so requests in flight finish against a whole
// object; run under AddressSanitizer this shows any request meeting a destroyed one.
TEST(Lifecycle, DerivedServerDestroyedWhileRequestsFlow) {
  for (int round = 0; round < 5; ++round) {
    auto probe = std::make_unique<RunningProbe>();
    // Holds each request in its handler for 2 ms, so that the destruction is likely to meet some
    // of them.
    probe->server.guardedDelayUs = 2000;
    // Copied out because the clients go on using the port after the probe is gone.
    const int port = probe->port;
    std::atomic<bool> go{true};
    std::vector<std::thread> clients;
    for (int i = 0; i < 4; ++i) {
      // Results are ignored: once the server is gone, failed requests are expected.
      clients.emplace_back([&] {
        while (go) efc_test::curlRequest(efc_test::url(port, "version=1&op=Guarded"), "GET", "", 1000);
      });
    }
    // Waits for more than two served requests, so that traffic is really flowing when the server
    // is destroyed.
    ASSERT_TRUE(efc_test::waitFor([&] { return probe->server.served.load() > 2; }));
    // The server must go before the flag is cleared; the other way round the clients would stop
    // first and nothing would be in flight.
    probe.reset();
    go = false;
    // The threads hold references to go and port, so they must end before this round's variables
    // do.
    for (auto& t : clients) t.join();
  }
}

}  // namespace
