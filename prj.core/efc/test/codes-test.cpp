// The texts of the three code families and the mapping of client results to operation status.
#include "efc/protocol.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

namespace {

// One row of the text table. The row carries the function under test, so a single test body serves
// all three families.
struct TextCase {
  // Only a label for PrintTo; the check itself goes through describe, so a wrong label would
  // mislead a failure message without failing the test.
  const char* family;
  std::function<std::string(int, const std::string&)> describe;
  int code;
  // An empty detail expects the bare text, with no colon after it.
  std::string detail;
  std::string expected;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// TextCase. Without it a failing row would be shown as raw bytes, since the struct has no stream
// operator.
void PrintTo(const TextCase& c, std::ostream* out) { *out << c.family << "(" << c.code << ", \"" << c.detail << "\")"; }

// The three wrappers give each family's function the one signature that TextCase::describe holds.
const auto kService = [](int code, const std::string& detail) {
  return efc::protocol::service_exception_description(code, detail);
};
const auto kOperation = [](int code, const std::string& detail) {
  return efc::protocol::operation_error_description(code, detail);
};
const auto kApi = [](int code, const std::string& detail) { return efc::api::error_message(code, detail); };

class CodeTexts : public testing::TestWithParam<TextCase> {};

// Compares the whole string, so wording, separator and detail must all match exactly.
TEST_P(CodeTexts, TextThenDetailAfterColonWhenGiven) {
  const TextCase& c = GetParam();
  EXPECT_EQ(c.describe(c.code, c.detail), c.expected);
}

// Rows get index-based names because no name generator is passed, so inserting one renumbers those
// after it. Unlisted codes differ by family: service -1 and operation 100003 give a fixed text,
// while api puts the number in it, and the detail still follows, as in -5 with "d" giving "unknown
// error -5: d". Detail is also appended to success: operation 0 with "version" gives "OK:
// version".
INSTANTIATE_TEST_SUITE_P(
    AllFamilies, CodeTexts,
    testing::Values(
        TextCase{"service", kService, 0, "", "OK"},
        TextCase{"service", kService, 1, "", "protocol version is not supported"},
        TextCase{"service", kService, 2, "op", "missing parameter: op"},
        TextCase{"service", kService, 3, "version", "invalid parameter: version"},
        TextCase{"service", kService, 4, "", "unknown operation"},
        TextCase{"service", kService, 5, "", "settings error"},
        TextCase{"service", kService, 7, "", "unknown exception"},
        TextCase{"service", kService, 7, "x", "unknown exception: x"},
        TextCase{"service", kService, -1, "", "unknown exception"},
        TextCase{"operation", kOperation, 0, "", "OK"},
        TextCase{"operation", kOperation, 0, "version", "OK: version"},
        TextCase{"operation", kOperation, 100000, "", "not implemented"},
        TextCase{"operation", kOperation, 100001, "boom", "internal error: boom"},
        TextCase{"operation", kOperation, 100002, "", "intermediate query error"},
        TextCase{"operation", kOperation, 100003, "", "unknown error"},
        TextCase{"operation", kOperation, 1, "d", "unknown error: d"},
        TextCase{"api", kApi, 0, "", "no errors"},
        TextCase{"api", kApi, 200000, "", "bad arguments"},
        TextCase{"api", kApi, 200001, "", "state error"},
        TextCase{"api", kApi, 200002, "", "internal error"},
        TextCase{"api", kApi, 200003, "", "handler already present"},
        TextCase{"api", kApi, 200004, "", "bad vehicle class"},
        TextCase{"api", kApi, 200005, "", "not implemented"},
        TextCase{"api", kApi, 200006, "", "network operation timed out"},
        TextCase{"api", kApi, 200006, "lane controller", "network operation timed out: lane controller"},
        TextCase{"api", kApi, 200007, "", "couldn't resolve hostname"},
        TextCase{"api", kApi, 200008, "", "couldn't connect"},
        TextCase{"api", kApi, 200009, "", "response parse error"},
        TextCase{"api", kApi, 200010, "", "network i/o error"},
        TextCase{"api", kApi, 200011, "", "service exception"},
        TextCase{"api", kApi, 200012, "", "response code indicates error"},
        TextCase{"api", kApi, 200013, "", "HTTP error"},
        TextCase{"api", kApi, 123, "", "unknown error 123"},
        TextCase{"api", kApi, 200014, "", "unknown error 200014"},
        TextCase{"api", kApi, -5, "", "unknown error -5"},
        TextCase{"api", kApi, -5, "d", "unknown error -5: d"}));

struct MappingCase {
  int apiCode;
  int expected;
};

// Prints the input code alone; the expected value already appears in the EXPECT_EQ message.
void PrintTo(const MappingCase& c, std::ostream* out) { *out << c.apiCode; }

class ApiToProtocol : public testing::TestWithParam<MappingCase> {};

// The mapping is many-to-one, so the client's specific reason cannot be recovered from the
// operation status.
TEST_P(ApiToProtocol, SuccessAndNotImplementedKeptEverythingElseInternal) {
  EXPECT_EQ(efc::api_to_protocol_error(GetParam().apiCode), GetParam().expected);
}

// 0 stays 0 and 200005 becomes 100000, the two "not implemented" codes. The other rows, including
// 123 and -1, which are no named client results, give 100001.
INSTANTIATE_TEST_SUITE_P(Table, ApiToProtocol,
                         testing::Values(MappingCase{0, 0}, MappingCase{200005, 100000}, MappingCase{200011, 100001},
                                         MappingCase{200012, 100001}, MappingCase{200000, 100001},
                                         MappingCase{200006, 100001}, MappingCase{200013, 100001},
                                         MappingCase{123, 100001}, MappingCase{-1, 100001}));

}  // namespace
