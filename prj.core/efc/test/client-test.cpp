// The client against independent peers: a python3 raw-socket stub that answers by operation,
// raw sockets that refuse, stay silent or never listen, and an unresolvable host.
#include "efc-test-support.h"

#include "efc/client.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

namespace {

using efc::client::ServerSocket;

// A raw-socket HTTP/1.0 peer in python3 that answers by the "op" parameter; "SetMode" picks the
// capabilities variant for later requests. It shares no code with the library.
const char* const kStubScript = R"PY(
import base64, socket, threading, time, urllib.parse

mode = {'capabilities': 'full'}
OK = b'<?xml version="1.0"?><Shutdown version="1"><Status code="0">OK</Status></Shutdown>'
SERVICE = b'<Capabilities version="1"><Service><Name>lc</Name><Description>lane controller</Description>' \
          b'<Version>4.2</Version><Build>20240101000000</Build></Service>'
LIST = b'<SupportedRequestList><Request>VehicleExit</Request><Request>GetStatus</Request>' \
       b'<Request>GetCapabilities</Request><Request>SensorInfo</Request></SupportedRequestList>'
REASONS = {200: 'OK', 404: 'Not Found', 500: 'Internal Server Error'}

def capabilities():
    if mode['capabilities'] == 'nolist':
        return SERVICE + b'</Capabilities>'
    if mode['capabilities'] == 'noservice':
        return b'<Capabilities version="1">' + LIST + b'</Capabilities>'
    if mode['capabilities'] == 'report':
        return b'<ServiceExceptionReport version="1"><ServiceException code="4">unknown operation: x</ServiceException></ServiceExceptionReport>'
    return SERVICE + LIST + b'</Capabilities>'

def answer(query, headers):
    params = urllib.parse.parse_qs(query, keep_blank_values=True)
    op = params.get('op', [''])[0]
    if op == 'Ok': return 200, [OK]
    if op == 'NotFound': return 404, [OK]
    if op == 'ServerError': return 500, [OK]
    if op == 'Empty': return 200, [b'']
    if op == 'NotXml': return 200, [b'hello, <not xml']
    if op == 'NulInside': return 200, [b'<A version="1"><Status code="0">OK</Status>\0</A>']
    if op == 'NulTrailing': return 200, [OK + b'\0']
    if op == 'NulThenLater': return 200, [OK + b'\0', b'<more/>']
    if op == 'Report':
        return 200, [b'<ServiceExceptionReport version="1"><ServiceException code="2">missing parameter: op</ServiceException></ServiceExceptionReport>']
    if op == 'ReportWithoutCode':
        return 200, [b'<ServiceExceptionReport version="1"><ServiceException>x</ServiceException></ServiceExceptionReport>']
    if op == 'ReportWithoutException': return 200, [b'<ServiceExceptionReport version="1"/>']
    if op == 'InternalError':
        return 200, [b'<VehicleEnter version="1"><Status code="100001">internal error: disk</Status></VehicleEnter>']
    if op == 'StatusWithoutCode': return 200, [b'<GetStatus version="1"><Status>odd</Status></GetStatus>']
    if op == 'NoStatus': return 200, [b'<Other><Thing/></Other>']
    if op == 'OverCap': return 200, [b'<A>' + b'x' * ((16 << 20) - 6) + b'</A>']
    # The reply cap is 16 MiB: exactly that much is read, one byte more is refused.
    if op == 'AtCap': return 200, [b'<A>' + b'x' * ((16 << 20) - 7) + b'</A>']
    if op == 'Auth':
        header = headers.get('authorization')
        text = 'none' if header is None else base64.b64decode(header.split(' ', 1)[1]).decode()
        return 200, [('<Auth version="1"><Status code="5">' + text + '</Status></Auth>').encode()]
    if op == 'Query':
        return 200, [('<Q version="1"><Status code="5">' + query.replace('&', '&amp;') + '</Status></Q>').encode()]
    if op == 'SetMode':
        mode['capabilities'] = params['mode'][0]
        return 200, [OK]
    if op == 'GetCapabilities': return 200, [capabilities()]
    return 200, [b'']

def serve(connection):
    with connection:
        data = b''
        while b'\r\n\r\n' not in data:
            chunk = connection.recv(65536)
            if not chunk:
                return
            data += chunk
        lines = data.split(b'\r\n\r\n', 1)[0].decode('latin-1').split('\r\n')
        target = lines[0].split(' ')[1]
        headers = {}
        for line in lines[1:]:
            name, _, value = line.partition(':')
            headers[name.strip().lower()] = value.strip()
        status, parts = answer(urllib.parse.urlsplit(target).query, headers)
        head = 'HTTP/1.0 %d %s\r\nContent-Type: application/xml\r\n\r\n' % (status, REASONS[status])
        connection.sendall(head.encode() + parts[0])
        for part in parts[1:]:
            time.sleep(0.1)
            connection.sendall(part)

listener = socket.socket()
listener.bind(('127.0.0.1', 0))
listener.listen(64)
print(listener.getsockname()[1], flush=True)
while True:
    connection, _ = listener.accept()
    threading.Thread(target=serve, args=(connection,), daemon=True).start()
)PY";

// Gives each suite built on it one stub process: googletest calls SetUpTestSuite once per suite,
// not per test, so a whole parameter table talks to the same python3 peer. State that a test sets
// in the stub, such as the capabilities mode, therefore outlives that test and has to be put back.
class ClientAgainstStub : public testing::Test {
 protected:
  static void SetUpTestSuite() { stub_ = new efc_test::PythonStub(kStubScript); }
  static void TearDownTestSuite() {
    delete stub_;
    stub_ = nullptr;
  }
  // Usable only between SetUpTestSuite and TearDownTestSuite, because stub_ is null outside them.
  // The empty login means that no Authorization header is sent; the tests that need one fill in
  // the login on their own copy.
  static ServerSocket socket() { return ServerSocket{"127.0.0.1", stub_->port(), "", ""}; }
  // The order matters: version goes in first and op second, and the Query test compares the whole
  // query string, in which later parameters follow these two.
  static efc::client::Request request(const std::string& op) {
    efc::client::Request r;
    r.addParam("version", 1);
    r.addParam("op", op);
    return r;
  }
  static efc_test::PythonStub* stub_;
};
efc_test::PythonStub* ClientAgainstStub::stub_ = nullptr;

// One row of the table: the operation the stub is asked for, and everything the caller can observe
// after the call.
struct ReplyCase {
  const char* op;
  int result;
  int code;  // after the call; -9 and "untouched" when the call must leave them alone
  std::string text;
  std::string root;  // the reply's root afterwards: "Previous" when left alone, "" when emptied
};

// googletest finds this by argument-dependent lookup, so it has to stay in the namespace of
// ReplyCase. Without it a failing case would be printed as raw bytes instead of the operation's
// name.
void PrintTo(const ReplyCase& c, std::ostream* out) { *out << c.op; }

class Replies : public ClientAgainstStub, public testing::WithParamInterface<ReplyCase> {};

// The document, the code and the text all start with values that no stub reply contains, so an
// output the call left alone can be told from one it reset to empty or zero.
TEST_P(Replies, ResultCodeAndText) {
  const ReplyCase& c = GetParam();
  pugi::xml_document reply;
  reply.append_child("Previous");
  int code = -9;
  std::string text = "untouched";
  EXPECT_EQ(efc::client::perform_query(socket(), request(c.op), reply, code, text), c.result);
  EXPECT_EQ(code, c.code);
  EXPECT_EQ(text, c.text);
  // A document without a root element gives a null node, whose name is "", which is how the rows
  // with an empty root recognise a document that was cleared. The std::string on the right makes
  // this a comparison of contents, not of pointers.
  EXPECT_EQ(reply.document_element().name(), c.root);
}

// The root column shows how far a reply got. NotFound carries a valid document, yet "Previous"
// stays, so the HTTP status decides before any parsing; an inner NUL and an oversized reply also
// leave the document alone, while NotXml reaches the parser and empties it. One NUL at the very
// end is tolerated, but in NulThenLater more bytes follow it after a pause, so it is no longer the
// end. The tags of the cap replies take 7 bytes: 16777216 - 6 + 7 is one byte over the cap,
// 16777216 - 7 + 7 is exactly on it.
INSTANTIATE_TEST_SUITE_P(
    Table, Replies,
    testing::Values(ReplyCase{"Ok", 0, 0, "OK", "Shutdown"},
                    ReplyCase{"NotFound", 200013, -9, "untouched", "Previous"},
                    ReplyCase{"ServerError", 200013, -9, "untouched", "Previous"},
                    ReplyCase{"Empty", 200009, -9, "untouched", ""},
                    ReplyCase{"NotXml", 200009, -9, "untouched", ""},
                    ReplyCase{"NulInside", 200009, -9, "untouched", "Previous"},
                    ReplyCase{"NulTrailing", 0, 0, "OK", "Shutdown"},
                    ReplyCase{"NulThenLater", 200009, -9, "untouched", "Previous"},
                    ReplyCase{"Report", 200011, 2, "missing parameter: op", "ServiceExceptionReport"},
                    ReplyCase{"ReportWithoutCode", 200009, 0, "", "ServiceExceptionReport"},
                    ReplyCase{"ReportWithoutException", 200009, 0, "", "ServiceExceptionReport"},
                    ReplyCase{"InternalError", 200012, 100001, "internal error: disk", "VehicleEnter"},
                    ReplyCase{"StatusWithoutCode", 0, 0, "", "GetStatus"},
                    ReplyCase{"NoStatus", 0, 0, "", "Other"},
                    ReplyCase{"OverCap", 200009, -9, "untouched", "Previous"},
                    ReplyCase{"AtCap", 0, 0, "", "A"}));

// The table only sees an empty root name, which a document still holding a declaration or a
// comment would give as well. This checks that no node of any kind is left, neither the old
// "Previous" nor a partly parsed piece.
TEST_F(ClientAgainstStub, ParseFailureEmptiesTheDocument) {
  pugi::xml_document reply;
  reply.append_child("Previous");
  int code = 0;
  std::string text;
  ASSERT_EQ(efc::client::perform_query(socket(), request("NotXml"), reply, code, text), 200009);
  EXPECT_FALSE(reply.first_child());
}

// The overload without outputs still has to read and judge the document: Report arrives with HTTP
// status 200, and only its content makes the result 200011 instead of 0.
TEST_F(ClientAgainstStub, ShortFormReportsTheSameResult) {
  EXPECT_EQ(efc::client::perform_query(socket(), request("Ok")), 0);
  EXPECT_EQ(efc::client::perform_query(socket(), request("Report")), 200011);
  EXPECT_EQ(efc::client::perform_query(socket(), request("NotFound")), 200013);
}

// The member seen is what the stub decoded from the Authorization header, in the form
// "login:password", or "none" when the request had no such header.
struct AuthCase {
  std::string login;
  std::string password;
  std::string seen;
};

void PrintTo(const AuthCase& c, std::ostream* out) { *out << "login \"" << c.login << "\" password \"" << c.password << "\""; }

class Credentials : public ClientAgainstStub, public testing::WithParamInterface<AuthCase> {};

TEST_P(Credentials, AuthorizationHeaderOnlyWithLogin) {
  ServerSocket server = socket();
  server.login = GetParam().login;
  server.password = GetParam().password;
  int code = 0;
  std::string text;
  pugi::xml_document reply;
  // 200012 is the expected outcome here, not a failure of the test: the stub echoes the
  // credentials as the text of a Status with code 5, and a non-zero status code gives this result
  // while still handing over the text.
  EXPECT_EQ(efc::client::perform_query(server, request("Auth"), reply, code, text), 200012);
  EXPECT_EQ(text, GetParam().seen);
}

// One thread's requests one after the other: the credentials of one are never sent with the next,
// whatever came before (a failed request included).
TEST_F(ClientAgainstStub, CredentialsBelongToTheirRequestAlone) {
  // Each step with a login is followed by one without, so credentials kept from the earlier
  // request would show up where "none" is expected. A password without a login counts as no
  // credentials, while a login without a password is sent as "login:".
  const std::vector<AuthCase> sequence{{"user", "pw", "user:pw"}, {"", "", "none"},         {"login", "", "login:"},
                                       {"", "ignored", "none"},   {"other", "x", "other:x"}, {"", "", "none"}};
  for (const AuthCase& step : sequence) {
    ServerSocket server = socket();
    server.login = step.login;
    server.password = step.password;
    int code = 0;
    std::string text;
    pugi::xml_document reply;
    EXPECT_EQ(efc::client::perform_query(server, request("Auth"), reply, code, text), 200012);
    EXPECT_EQ(text, step.seen) << "login \"" << step.login << "\"";
    // A request that fails on the way leaves nothing for the next either.
    ServerSocket refused = server;
    // The copy keeps this step's credentials and changes only the port to one where nothing
    // listens. The failed request thus carries them too, and the next round of the loop shows
    // whether any were left behind.
    refused.port = efc_test::freePort();
    EXPECT_EQ(efc::client::perform_query(refused, request("Auth")), 200008);
  }
}

INSTANTIATE_TEST_SUITE_P(Logins, Credentials,
                         testing::Values(AuthCase{"", "", "none"}, AuthCase{"", "ignored", "none"},
                                         AuthCase{"login", "", "login:"}, AuthCase{"user", "pw", "user:pw"}));

// The stub echoes the query as it came over the wire, without decoding it, so the comparison
// covers the exact encoding. It writes & as an entity in the XML, which the client's parser turns
// back. The echo has status code 5, hence the result 200012.
TEST_F(ClientAgainstStub, QueryKeepsSafeTextAndEncodesTheRest) {
  efc::client::Request r = request("Query");
  r.addParam("mergedClasses", "1,3");
  r.addParam("sensor", "left:1");
  r.addParam("lane", 7);
  // Covers the characters with a meaning in a query (& = + # %), a blank, a control byte and a
  // byte outside ASCII. The blank must become %20 rather than +, and the hex digits are upper
  // case, as in %3D and %FF. The comma and the colon in the parameters above stay as they are.
  r.addParam("text", "a&b=c+d#e%f g\x01\xff");
  int code = 0;
  std::string text;
  pugi::xml_document reply;
  ASSERT_EQ(efc::client::perform_query(socket(), r, reply, code, text), 200012);
  EXPECT_EQ(text, "version=1&op=Query&mergedClasses=1,3&sensor=left:1&lane=7&text=a%26b%3Dc%2Bd%23e%25f%20g%01%FF");
}

// The stub lists VehicleExit, GetStatus, GetCapabilities and SensorInfo in that order, so the
// sorted list expected below cannot come from copying the reply's order. The names keep their
// spelling in the list; only the lookup ignores case.
TEST_F(ClientAgainstStub, CapabilitiesSortedAndCaseBlind) {
  efc::client::ServerCapabilities capabilities;
  EXPECT_FALSE(capabilities.request_is_supported("GetStatus"));
  // Neither value is what a success leaves, so the checks after the call prove that code and text
  // were written, although the capabilities reply has no status of its own.
  int code = -1;
  std::string text = "x";
  ASSERT_EQ(efc::client::get_server_capabilities(socket(), capabilities, &code, &text), 0);
  EXPECT_EQ(code, 0);
  EXPECT_EQ(text, "");
  EXPECT_EQ(capabilities.name, "lc");
  EXPECT_EQ(capabilities.description, "lane controller");
  EXPECT_EQ(capabilities.version, "4.2");
  EXPECT_EQ(capabilities.build, "20240101000000");
  EXPECT_EQ(capabilities.requests,
            (std::list<std::string>{"GetCapabilities", "GetStatus", "SensorInfo", "VehicleExit"}));
  EXPECT_TRUE(capabilities.request_is_supported("getstatus"));
  EXPECT_TRUE(capabilities.request_is_supported("SENSORINFO"));
  EXPECT_FALSE(capabilities.request_is_supported("VehicleEnter"));
  // Both output pointers are optional, and a record that is already filled can be passed again.
  EXPECT_EQ(efc::client::get_server_capabilities(socket(), capabilities, nullptr, nullptr), 0);
}

// The mode is the capabilities variant the stub is switched to; the other members are what
// get_server_capabilities must then return and write.
struct CapabilitiesFailure {
  std::string mode;
  int result;
  int code;
  std::string text;
};

void PrintTo(const CapabilitiesFailure& c, std::ostream* out) { *out << c.mode; }

class CapabilitiesFailures : public ClientAgainstStub, public testing::WithParamInterface<CapabilitiesFailure> {
 protected:
  // The stub remembers its mode across tests, so the full variant is restored here. googletest
  // runs TearDown even after a failed ASSERT in the test body, which a reset at the end of the
  // test would not survive.
  void TearDown() override {
    efc::client::Request r = request("SetMode");
    r.addParam("mode", "full");
    efc::client::perform_query(socket(), r);
  }
};

// The record starts with contents the stub never sends, so any partial update shows. In the nolist
// mode the service part is present and valid, yet the name must stay "before": nothing may be
// stored until the whole reply has been accepted.
TEST_P(CapabilitiesFailures, RecordUnchanged) {
  efc::client::Request r = request("SetMode");
  r.addParam("mode", GetParam().mode);
  // Fatal on failure, since a stub still in its full mode would answer the next call successfully
  // and the checks below would say nothing about the mode under test.
  ASSERT_EQ(efc::client::perform_query(socket(), r), 0);
  efc::client::ServerCapabilities capabilities("before", "", "", "", {"Old"});
  int code = -1;
  std::string text = "x";
  EXPECT_EQ(efc::client::get_server_capabilities(socket(), capabilities, &code, &text), GetParam().result);
  EXPECT_EQ(code, GetParam().code);
  EXPECT_EQ(text, GetParam().text);
  EXPECT_EQ(capabilities.name, "before");
  EXPECT_EQ(capabilities.requests, std::list<std::string>{"Old"});
  EXPECT_TRUE(capabilities.request_is_supported("old"));
}

// A reply lacking either half is treated as malformed, with code 0 and an empty text. A service
// exception report instead passes its own code and text through, here 4 and "unknown operation:
// x".
INSTANTIATE_TEST_SUITE_P(Modes, CapabilitiesFailures,
                         testing::Values(CapabilitiesFailure{"nolist", 200009, 0, ""},
                                         CapabilitiesFailure{"noservice", 200009, 0, ""},
                                         CapabilitiesFailure{"report", 200011, 4, "unknown operation: x"}));

// Differs from perform_query, which leaves code and text untouched when the server answers with an
// HTTP error: here both are reset even though no reply ever arrived.
TEST(ClientTransport, CapabilitiesTransportFailureGivesZeroCodeAndEmptyText) {
  efc::client::ServerCapabilities capabilities;
  int code = -1;
  std::string text = "x";
  EXPECT_EQ(efc::client::get_server_capabilities(ServerSocket{"127.0.0.1", efc_test::freePort(), "", ""}, capabilities,
                                                 &code, &text),
            200008);
  EXPECT_EQ(code, 0);
  EXPECT_EQ(text, "");
}

// Sends one GetStatus request with the given time-out in milliseconds and measures the whole call,
// connecting included. The steady clock keeps the figure right if the system time is changed
// meanwhile. The elapsed time is written whatever the result, so elapsedMs must not be null.
int timedQuery(const ServerSocket& server, int timeoutMs, long* elapsedMs) {
  efc::client::Request r;
  r.timeout = timeoutMs;
  r.addParam("version", 1);
  r.addParam("op", "GetStatus");
  const auto start = std::chrono::steady_clock::now();
  const int result = efc::client::perform_query(server, r);
  *elapsedMs = static_cast<long>(
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count());
  return result;
}

// A refused connection fails at once, without waiting for the request's time-out: a minute, so
// that only a client that waited for it reaches the limit.
TEST(ClientTransport, RefusedPort) {
  long elapsed = 0;
  EXPECT_EQ(timedQuery(ServerSocket{"127.0.0.1", efc_test::freePort(), "", ""}, 60000, &elapsed), 200008);
  EXPECT_LT(elapsed, 10000);
}

// Nothing here calls accept, yet the client connects: the kernel completes the handshake for a
// listening socket by itself. The client can send its request and then waits for a reply that
// never comes, which gives 200006 and not the 200008 of a refused connection.
TEST(ClientTransport, AcceptedButNeverAnsweredTimesOut) {
  const int listener = efc_test::listeningSocket();
  long elapsed = 0;
  EXPECT_EQ(timedQuery(ServerSocket{"127.0.0.1", efc_test::portOf(listener), "", ""}, 300, &elapsed), 200006);
  // The lower bound shows that the client really waited, with 10 ms allowed for timer rounding;
  // the upper one leaves room for a slow machine.
  EXPECT_GE(elapsed, 290);
  EXPECT_LT(elapsed, 3000);
  ::close(listener);
}

TEST(ClientTransport, AnsweredThenClosedWithoutBytesIsNothingReceived) {
  const int listener = efc_test::listeningSocket();
  std::thread peer([listener] {
    const int fd = ::accept(listener, nullptr, nullptr);
    // The request is read before the close, because closing a TCP socket with unread data sends a
    // reset, and the client would then see a broken connection instead of an orderly end without
    // any bytes.
    efc_test::readToEnd(fd, 200);
    ::close(fd);
  });
  long elapsed = 0;
  EXPECT_EQ(timedQuery(ServerSocket{"127.0.0.1", efc_test::portOf(listener), "", ""}, 5000, &elapsed), 200009);
  // Has to be reached even when the result is wrong, which is why the check above is an EXPECT:
  // destroying a std::thread that was not joined ends the whole test program. The listener is
  // closed only after the thread has finished with it.
  peer.join();
  ::close(listener);
}

// The top-level domain .invalid is reserved and never resolves, so the call ends at the name
// lookup with its own result, 200007. The elapsed time is not checked, as it depends on the
// resolver.
TEST(ClientTransport, UnresolvableHost) {
  long elapsed = 0;
  EXPECT_EQ(timedQuery(ServerSocket{"lane-controller.invalid", 5753, "", ""}, 5000, &elapsed), 200007);
}

}  // namespace
