// Query parameters, their conversions and processRequest, all without sockets.
#include "efc-test-support.h"

#include <json/value.h>
#include <gtest/gtest.h>

#include <optional>

namespace {

using efc_test::kDecl;
using efc_test::serviceReport;
using efc_test::status;

using efc::Server;

// Sets hasQueryString even for an empty query, so "" stands for a query string that is present but
// empty; a test that needs it absent clears the flag afterwards. Fields left alone here keep the
// record's defaults, which SaveToJson relies on for its null and zero expectations. Callers hold
// the result in a named local because Request is built from its address.
Server::RequestInfo withQuery(const std::string& query) {
  Server::RequestInfo info;
  info.requestMethod = "GET";
  info.uri = "/";
  info.httpVersion = "1.1";
  info.hasQueryString = true;
  info.queryString = query;
  info.remoteAddress = "127.0.0.1";
  info.remotePort = 40000;
  return info;
}

struct ParamCase {
  const char* label;
  std::string query;
  std::string name;
  std::optional<std::string> expected;  // nullopt: absent
};

// GoogleTest finds this overload by argument-dependent lookup, so it must stay in the namespace of
// ParamCase. It makes a failing case show its label instead of a dump of the struct's bytes.
void PrintTo(const ParamCase& c, std::ostream* out) { *out << c.label; }

class GetParamLookup : public testing::TestWithParam<ParamCase> {};

TEST_P(GetParamLookup, FindsDecodesOrReportsAbsent) {
  const ParamCase& c = GetParam();
  const Server::RequestInfo info = withQuery(c.query);
  // The marker shows whether getParam wrote to its output: an absent parameter must leave the
  // caller's value alone.
  std::string value = "unchanged";
  const bool found = Server::Request(&info).getParam(c.name, value);
  ASSERT_EQ(found, c.expected.has_value());
  // For an absent parameter the expected text falls back to the marker, so this one line checks
  // both the decoded value and the untouched output.
  EXPECT_EQ(value, c.expected.value_or("unchanged"));
}

// Names match whatever their case, but are compared undecoded: "%76" is an encoded "v" and still
// does not match. In "%4%zz%" no percent sign is followed by two hex digits, so the text comes
// through as it is. A bare "v" without an equals sign is passed over, and the search goes on to
// "v=2".
INSTANTIATE_TEST_SUITE_P(
    Lookup, GetParamLookup,
    testing::Values(
        ParamCase{"plain", "version=1&op=GetStatus", "op", "GetStatus"},
        ParamCase{"name_any_case", "VERSION=1&OP=x", "op", "x"},
        ParamCase{"asked_in_capitals", "op=x", "OP", "x"},
        ParamCase{"first_occurrence_wins", "op=a&op=b", "op", "a"},
        ParamCase{"first_occurrence_wins_across_case", "Op=a&oP=b", "op", "a"},
        ParamCase{"plus_is_blank", "v=a+b", "v", "a b"},
        ParamCase{"percent_decoded", "v=%41%2b%2B%26%3d", "v", "A++&="},
        ParamCase{"broken_percent_kept", "v=%4%zz%", "v", "%4%zz%"},
        ParamCase{"empty_value", "v=&w=1", "v", ""},
        ParamCase{"name_without_equals_is_no_match", "v&v=2", "v", "2"},
        ParamCase{"prefix_is_no_match", "vv=1&v=2", "v", "2"},
        ParamCase{"encoded_name_is_not_decoded", "%76=1", "v", std::nullopt},
        ParamCase{"missing", "a=1", "v", std::nullopt},
        ParamCase{"empty_query", "", "v", std::nullopt},
        ParamCase{"value_1023_encoded", "v=" + std::string(1023, 'x'), "v", std::string(1023, 'x')},
        ParamCase{"341_escapes_fit", "v=" + [] {
                    // The limit counts encoded characters: 341 escapes of three characters make
                    // 1023, the longest value accepted, and decode to 341 letters.
                    std::string s;
                    for (int i = 0; i < 341; ++i) s += "%41";
                    return s;
                  }(), "v", std::string(341, 'A')}));

// A value the protocol does not carry is refused as invalid, never read as absent or as a part of
// itself: too long (the encoded form counts) or holding a NUL ("Shutdown%00x" is not "Shutdown").
struct RefusedParamCase {
  // Also the test's name through the generator of the instantiation below, so labels must be
  // unique and hold only letters, digits and underscores.
  const char* label;
  std::string query;
  // The bare parameter name for a decoded NUL; for an overlong value, the name followed by the
  // measured length and the limit.
  std::string detail;
};

void PrintTo(const RefusedParamCase& c, std::ostream* out) { *out << c.label; }

class GetParamRefusal : public testing::TestWithParam<RefusedParamCase> {};

TEST_P(GetParamRefusal, InvalidParameterNamingIt) {
  const RefusedParamCase& c = GetParam();
  const Server::RequestInfo info = withQuery(c.query);
  std::string value = "unchanged";
  try {
    Server::Request(&info).getParam("v", value);
    FAIL() << "no exception";
  } catch (const Server::ServiceException& e) {
    EXPECT_EQ(e.code, 3);
    EXPECT_EQ(e.detail, c.detail);
  }
  // Refusal must come before the output is written, so a caller that catches the exception never
  // sees a shortened value.
  EXPECT_EQ(value, "unchanged");
}

// 1024 is one past the longest accepted value. An overlong first occurrence ends the search with
// an exception: the short "v=2" behind it is not used instead, in keeping with the first
// occurrence winning.
INSTANTIATE_TEST_SUITE_P(
    Refused, GetParamRefusal,
    testing::Values(
        RefusedParamCase{"decoded_nul", "v=ab%00cd", "v"},
        RefusedParamCase{"decoded_nul_at_the_end", "v=Shutdown%00", "v"},
        RefusedParamCase{"value_1024_encoded", "v=" + std::string(1024, 'x'),
                         "v is too long (1024 characters, at most 1023)"},
        RefusedParamCase{"long_first_hides_second", "v=" + std::string(1024, 'x') + "&v=2",
                         "v is too long (1024 characters, at most 1023)"},
        RefusedParamCase{"short_decoded_long_encoded", "v=" + [] {
                           std::string s;
                           // 400 escapes decode to only 400 characters but occupy 1200 in the
                           // query, so the check has to measure the encoded form.
                           for (int i = 0; i < 400; ++i) s += "%41";
                           return s;
                         }(), "v is too long (1200 characters, at most 1023)"}),
    [](const testing::TestParamInfo<RefusedParamCase>& p) { return std::string(p.param.label); });

// Parameterised cases are registered under "Lookup/GetParamLookup", so this plain test can reuse
// the suite name without a clash.
TEST(GetParamLookup, NoQueryStringOrNoRecordIsAbsent) {
  Server::RequestInfo info = withQuery("v=1");
  // The text "v=1" stays in the record, so the flag alone decides that there is no query string.
  info.hasQueryString = false;
  std::string value;
  EXPECT_FALSE(Server::Request(&info).getParam("v", value));
  EXPECT_FALSE(Server::Request(nullptr).getParam("v", value));
}

struct IntCase {
  std::string text;
  std::optional<int> expected;  // nullopt: service exception 3
};

void PrintTo(const IntCase& c, std::ostream* out) { *out << "\"" << c.text << "\""; }

class ParseInt : public testing::TestWithParam<IntCase> {};

TEST_P(ParseInt, DecimalOrInvalidParameter) {
  const IntCase& c = GetParam();
  // A start value that no case expects, so the check at the end can tell that a refused text left
  // the output alone.
  int value = -77;
  if (c.expected) {
    Server::Request::parseParam("n", c.text, value);
    EXPECT_EQ(value, *c.expected);
    return;
  }
  try {
    Server::Request::parseParam("n", c.text, value);
    FAIL() << "no exception for \"" << c.text << "\"";
  } catch (const Server::ServiceException& e) {
    EXPECT_EQ(e.code, 3);
    EXPECT_EQ(e.detail, "n");
    EXPECT_STREQ(e.what(), "n");
  }
  EXPECT_EQ(value, -77);
}

// Empty text reads as 0, and a leading blank or sign is accepted, but anything left after the
// digits is refused, a trailing blank included. 4294967297 is 2^32 + 1 and would become 1 if cut
// to 32 bits, so range must be checked before narrowing. The smallest int is written as
// -2147483647 - 1 because 2147483648 does not fit an int literal. The explicit length 2 keeps the
// NUL in the last text.
INSTANTIATE_TEST_SUITE_P(
    Texts, ParseInt,
    testing::Values(IntCase{"1", 1}, IntCase{"01", 1}, IntCase{"", 0}, IntCase{" 7", 7}, IntCase{"+5", 5},
                    IntCase{"-12", -12}, IntCase{"2147483647", 2147483647}, IntCase{"-2147483648", -2147483647 - 1},
                    IntCase{"2147483648", std::nullopt}, IntCase{"4294967297", std::nullopt},
                    IntCase{"99999999999999999999", std::nullopt}, IntCase{"1.0", std::nullopt},
                    IntCase{"abc", std::nullopt}, IntCase{"7 ", std::nullopt}, IntCase{" ", std::nullopt},
                    IntCase{"0x10", std::nullopt}, IntCase{"true", std::nullopt},
                    IntCase{std::string("1\0", 2), std::nullopt}));

struct BoolCase {
  std::string text;
  std::optional<bool> expected;
};

void PrintTo(const BoolCase& c, std::ostream* out) { *out << "\"" << c.text << "\""; }

class ParseBool : public testing::TestWithParam<BoolCase> {};

// A bool follows the integer rules: "7" and "-1" are true, empty text is false like "0", and the
// words "true" and "false" are refused because they are not numbers.
TEST_P(ParseBool, NonZeroIntegerIsTrue) {
  const BoolCase& c = GetParam();
  bool value = false;
  if (c.expected) {
    Server::Request::parseParam("b", c.text, value);
    EXPECT_EQ(value, *c.expected);
  } else {
    EXPECT_THROW(Server::Request::parseParam("b", c.text, value), Server::ServiceException);
  }
}

INSTANTIATE_TEST_SUITE_P(Texts, ParseBool,
                         testing::Values(BoolCase{"1", true}, BoolCase{"7", true}, BoolCase{"-1", true},
                                         BoolCase{"0", false}, BoolCase{"", false}, BoolCase{"true", std::nullopt},
                                         BoolCase{"false", std::nullopt}));

// Pins the difference between the two failures: code 2 when the name is not in the query, code 3
// when it is there but does not convert. Both carry the parameter name as detail.
TEST(GetAndValidate, AbsentIsMissingParameterPresentIsConverted) {
  const Server::RequestInfo info = withQuery("n=42&s=a+b&bad=x");
  const Server::Request request(&info);
  int n = 0;
  // Asked in capitals for a parameter sent as "n", so the lookup that ignores case holds on this
  // path too.
  request.getAndValidate("N", n);
  EXPECT_EQ(n, 42);
  std::string s;
  request.getAndValidate("s", s);
  EXPECT_EQ(s, "a b");
  try {
    request.getAndValidate("absent", s);
    FAIL();
  } catch (const Server::ServiceException& e) {
    EXPECT_EQ(e.code, 2);
    EXPECT_EQ(e.detail, "absent");
  }
  try {
    request.getAndValidate("bad", n);
    FAIL();
  } catch (const Server::ServiceException& e) {
    EXPECT_EQ(e.code, 3);
    EXPECT_EQ(e.detail, "bad");
  }
}

TEST(SaveToJson, DescribesTheRequestAbsentTextsAreNull) {
  Server::RequestInfo info = withQuery("version=1");
  info.isSsl = false;
  Json::Value out;
  Server::Request(&info).saveToJson(out);
  EXPECT_EQ(out["request_method"].asString(), "GET");
  EXPECT_EQ(out["uri"].asString(), "/");
  EXPECT_EQ(out["http_version"].asString(), "1.1");
  EXPECT_EQ(out["query_string"].asString(), "version=1");
  EXPECT_TRUE(out["remote_user"].isNull());
  EXPECT_EQ(out["log_message"].asString(), "");
  EXPECT_EQ(out["remote_ip"].asString(), "127.0.0.1");
  EXPECT_EQ(out["remote_port"].asInt(), 40000);
  EXPECT_EQ(out["status_code"].asInt(), 0);
  EXPECT_FALSE(out["is_ssl"].asBool());
  // operator[] on a non-const Json::Value adds a missing member as null, so a size of 10 says that
  // nothing exists beyond the ten names read above. A new member in saveToJson needs this count
  // raised.
  EXPECT_EQ(out.size(), 10u);

  // The same output value is used again, so the old "version=1" has to be overwritten with null
  // and not merely left out.
  info.hasQueryString = false;
  Server::Request(&info).saveToJson(out);
  EXPECT_TRUE(out["query_string"].isNull());

  // Without a record the whole value becomes null, which also drops the members of the two earlier
  // calls.
  Server::Request(nullptr).saveToJson(out);
  EXPECT_TRUE(out.isNull());
}

struct ProcessCase {
  const char* label;
  std::string query;
  std::string expected;
};

void PrintTo(const ProcessCase& c, std::ostream* out) { *out << c.label; }

class ProcessRequest : public testing::TestWithParam<ProcessCase> {};

TEST_P(ProcessRequest, ReplyDocument) {
  efc_test::ProbeServer server;
  const Server::RequestInfo info = withQuery(GetParam().query);
  // Old content must be replaced, not appended to; the "Empty" operation shows that this holds
  // even when the handler produces no text.
  std::string reply = "stale";
  server.processRequest(Server::Request(&info), reply);
  EXPECT_EQ(reply, GetParam().expected);
}

// The version is judged before the operation: an empty query reports only the version, and
// version=2 is refused with code 1 whatever op says. Malformed, negative or overflowing versions
// give code 3 instead. A service exception yields a service report even when a handler throws it,
// while another exception yields a status with 100001 that names the operation as the client
// spelled it, "throw". Text taken from the request is escaped: "Nope%3C" decodes to "Nope<" and is
// reported as "Nope&lt;".
INSTANTIATE_TEST_SUITE_P(
    Refusals, ProcessRequest,
    testing::Values(
        ProcessCase{"empty_query", "", serviceReport(2, "missing parameter: version")},
        ProcessCase{"without_op", "version=1", serviceReport(2, "missing parameter: op")},
        ProcessCase{"version_2", "version=2&op=Shutdown", serviceReport(1, "protocol version is not supported")},
        ProcessCase{"version_abc", "version=abc&op=x", serviceReport(3, "invalid parameter: version")},
        ProcessCase{"version_1_0", "version=1.0&op=x", serviceReport(3, "invalid parameter: version")},
        ProcessCase{"version_empty", "version=&op=x", serviceReport(3, "invalid parameter: version")},
        ProcessCase{"version_negative", "version=-1&op=x", serviceReport(3, "invalid parameter: version")},
        ProcessCase{"version_beyond_int", "version=4294967297&op=x", serviceReport(3, "invalid parameter: version")},
        ProcessCase{"version_01", "version=01&op=Flag&flag=1", status("Flag", 0, "OK: true")},
        ProcessCase{"empty_op", "version=1&op=", serviceReport(4, "unknown operation")},
        ProcessCase{"unknown_op", "version=1&op=Nope%3C", serviceReport(4, "unknown operation: Nope&lt;")},
        ProcessCase{"flag_1", "version=1&op=flag&flag=1", status("Flag", 0, "OK: true")},
        ProcessCase{"flag_7", "version=1&op=flag&flag=7", status("Flag", 0, "OK: true")},
        ProcessCase{"flag_0", "version=1&op=flag&flag=0", status("Flag", 0, "OK: false")},
        ProcessCase{"flag_true", "version=1&op=flag&flag=true", serviceReport(3, "invalid parameter: flag")},
        ProcessCase{"flag_missing", "version=1&op=flag", serviceReport(2, "missing parameter: flag")},
        ProcessCase{"late_operation_failure", "version=1&op=FailLate", status("FailLate", 100001, "internal error: late")},
        ProcessCase{"handler_service_exception", "version=1&op=Refuse", serviceReport(5, "settings error")},
        ProcessCase{"other_exception", "version=1&op=throw", status("throw", 100001, "internal error: boom")},
        ProcessCase{"empty_reply_stays_empty", "version=1&op=Empty", ""}));

TEST(ProcessRequest, CapabilitiesListSortedInRegisteredCase) {
  efc_test::ProbeServer server;
  const Server::RequestInfo info = withQuery("VERSION=1&OP=getcapabilities");
  std::string reply;
  server.processRequest(Server::Request(&info), reply);
  pugi::xml_document doc;
  ASSERT_TRUE(doc.load_string(reply.c_str()));
  // pugixml returns a null node for a missing child and an empty string for its value, so a wrong
  // document fails the comparisons below instead of crashing.
  const pugi::xml_node service = doc.child("Capabilities").child("Service");
  EXPECT_STREQ(service.child_value("Name"), "probe");
  EXPECT_STREQ(service.child_value("Description"), "test server");
  EXPECT_STREQ(doc.child("Capabilities").attribute("version").value(), "1");
  std::vector<std::string> names;
  // Collected in document order and compared as a vector, so the sorting is checked as well as the
  // names.
  for (const auto node : doc.child("Capabilities").child("SupportedRequestList").children("Request")) {
    names.emplace_back(node.text().get());
  }
  EXPECT_EQ(names, (std::vector<std::string>{"Describe", "Echo", "Empty", "FailLate", "Flag", "GetCapabilities",
                                             "Guarded", "Number", "Refuse", "StopSelf", "Throw"}));
}

class TwiceServer : public Server {
 public:
  // Two names that differ only in case, each with its own handler, to find out which one a request
  // reaches.
  TwiceServer() : Server("twice", "") {
    dispatcher_.addHandler("Op", &TwiceServer::first);
    dispatcher_.addHandler("OP", &TwiceServer::second);
  }
  // Stops the server while dispatcher_ still exists: members are destroyed after this body, and
  // the base destructor runs later still.
  ~TwiceServer() override { stop(); }
  bool doProcessRequest(const std::string& operation, const Request& request, std::string& reply) override {
    // The base goes first, so its own operations cannot be replaced by a handler of the same name;
    // the dispatcher is asked only when the base returns false.
    return Server::doProcessRequest(operation, request, reply) || dispatcher_.dispatch(*this, operation, request, reply);
  }
  void extendRequestsList(std::list<std::string>& list) const override {
    Server::extendRequestsList(list);
    list.insert(list.end(), dispatcher_.requests.begin(), dispatcher_.requests.end());
    // The comparison is by character code, so "OP" comes before "Op".
    list.sort();
  }

 private:
  // Both handlers answer under the name "Op", so only the text tells which one ran.
  void first(const Request&, std::string& reply) { createSimpleResponse(reply, "Op", "first"); }
  void second(const Request&, std::string& reply) { createSimpleResponse(reply, "Op", "second"); }
  RequestDispatcher<TwiceServer> dispatcher_;
};

TEST(RequestDispatcher, SecondRegistrationServesBothListed) {
  TwiceServer server;
  // "op" equals neither registered spelling, so the lookup must ignore case; the later
  // registration answers, yet both spellings stay in the list.
  Server::RequestInfo info = withQuery("version=1&op=op");
  std::string reply;
  server.processRequest(Server::Request(&info), reply);
  EXPECT_EQ(reply, status("Op", 0, "OK: second"));
  std::list<std::string> list;
  server.extendRequestsList(list);
  EXPECT_EQ(list, (std::list<std::string>{"GetCapabilities", "OP", "Op"}));
}

}  // namespace
