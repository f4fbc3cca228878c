// Message bytes, code texts, request words, names and the two parsers.
#include "variable-protocol/message.h"

#include <gtest/gtest.h>

#include <string>
#include <tuple>
#include <vector>

namespace {

using namespace encp;

const std::string kDeclaration = "<?xml version=\"1.0\"?>\n";

// Sets the attributes in the order given and returns the dumped text. A null `content` writes no
// content and the element closes itself, while a pointer to an empty string still writes an empty
// CDATA section.
std::string written(const std::string& root, const std::vector<std::pair<const char*, std::string>>& attributes,
                    const std::string* content) {
  Message message;
  message.create(root);
  for (const auto& [name, value] : attributes) message.setAttr(name, value);
  if (content != nullptr) message.setContent(*content);
  std::string out;
  message.dumpToString(out);
  return out;
}

// Compares whole texts, so the space before "/>", the line feed after the declaration and the one
// at the end are all part of what must stay the same.
TEST(EncpMessage, GoldenResponses) {
  const std::string value = "42";
  EXPECT_EQ(written("response", {{"resCode", "0"}}, &value),
            kDeclaration + "<response resCode=\"0\"><![CDATA[42]]></response>\n");
  EXPECT_EQ(written("response", {{"resCode", "-3"}}, nullptr), kDeclaration + "<response resCode=\"-3\" />\n");
  // Attributes come out in the order they were set: here the session id stands before the result
  // code.
  EXPECT_EQ(written("response", {{"sessionId", "ABCDEFGHIJKLMNOP"}, {"resCode", "0"}}, nullptr),
            kDeclaration + "<response sessionId=\"ABCDEFGHIJKLMNOP\" resCode=\"0\" />\n");
}

TEST(EncpMessage, LoginAttributesKeepTheirOrder) {
  EXPECT_EQ(written("request", {{"type", "login"}, {"user", "op"}, {"password", "pw"}, {"notifyPort", "9000"}}, nullptr),
            kDeclaration + "<request type=\"login\" user=\"op\" password=\"pw\" notifyPort=\"9000\" />\n");
  // An attribute set again keeps its first position.
  EXPECT_EQ(written("request", {{"type", "get"}, {"varName", "a"}, {"type", "set"}}, nullptr),
            kDeclaration + "<request type=\"set\" varName=\"a\" />\n");
}

TEST(EncpMessage, Notifications) {
  std::string text;
  createNotification(text, "speed", "12", "");
  EXPECT_EQ(text, kDeclaration + "<notification varName=\"speed\"><![CDATA[12]]></notification>\n");
  // An empty session id leaves the attribute out, a given one is written before the name. The same
  // string is used again, so this also shows that the old text is replaced and not appended to.
  createNotification(text, "speed", "12", "ABCDEFGHIJKLMNOP");
  EXPECT_EQ(text, kDeclaration +
                      "<notification sessionId=\"ABCDEFGHIJKLMNOP\" varName=\"speed\"><![CDATA[12]]></notification>\n");
}

// A CDATA section ends at the first "]]>", so a value holding one is split between "]]" and ">":
// "a]]>b" becomes the sections "a]]" and ">b". Two of them in a row make three sections: "x]]",
// ">]]" and ">y". Markup characters and UTF-8 bytes pass unchanged.
TEST(EncpMessage, ValuesThatNeedCareOnTheWire) {
  struct Case {
    std::string value;
    std::string bytes;
  };
  const std::vector<Case> cases = {
      {"a]]>b", "<![CDATA[a]]]]><![CDATA[>b]]>"},
      {"", "<![CDATA[]]>"},
      {"<&\"'>", "<![CDATA[<&\"'>]]>"},
      {"x]]>]]>y", "<![CDATA[x]]]]><![CDATA[>]]]]><![CDATA[>y]]>"},
      {"\xc3\xa4\xe2\x82\xac", "<![CDATA[\xc3\xa4\xe2\x82\xac]]>"},
  };
  for (const Case& c : cases) {
    const std::string text = written("response", {{"resCode", "0"}}, &c.value);
    EXPECT_EQ(text, kDeclaration + "<response resCode=\"0\">" + c.bytes + "</response>\n") << c.value;
    // Reading back must join the adjacent sections again, or a split value would come back cut
    // short.
    Message read;
    ASSERT_TRUE(read.createFromString(text));
    std::string back;
    EXPECT_TRUE(read.getContent(back));
    EXPECT_EQ(back, c.value);
  }
}

// The value is the text and CDATA before the first child element, joined: "a" and "b" are taken,
// the "c" after <x/> is not. With a child element first there is no value at all. An empty CDATA
// section is a value that is empty, while an element without content has none, and only the return
// value tells these two apart.
TEST(EncpMessage, ReadingValues) {
  struct Case {
    std::string text;
    bool hasValue;
    std::string value;
  };
  const std::vector<Case> cases = {
      {"<request type=\"set\">abc</request>", true, "abc"},
      {"<request type=\"set\"><![CDATA[]]></request>", true, ""},
      {"<request type=\"set\"/>", false, ""},
      {"<request type=\"set\"><x/>abc</request>", false, ""},
      {"<request type=\"set\">a&amp;b</request>", true, "a&b"},
      {"<request type=\"set\"><![CDATA[a]]>b<x/>c</request>", true, "ab"},
  };
  for (const Case& c : cases) {
    Message message;
    ASSERT_TRUE(message.createFromString(c.text)) << c.text;
    EXPECT_EQ(message.rootName(), "request");
    // Filled beforehand to show that the output is emptied when there is no value, so nothing from
    // an earlier read stays in it.
    std::string value = "stale";
    EXPECT_EQ(message.getContent(value), c.hasValue) << c.text;
    EXPECT_EQ(value, c.value) << c.text;
  }
}

// An attribute that is present but empty gives true, a missing one false, and the output is empty
// in both cases, so a caller who cares must look at the return value.
TEST(EncpMessage, AttributesAndParseFailures) {
  Message message;
  ASSERT_TRUE(message.createFromString("<request type=\"\"/>"));
  std::string out = "stale";
  EXPECT_TRUE(message.getAttr("type", out));
  EXPECT_EQ(out, "");
  out = "stale";
  EXPECT_FALSE(message.getAttr("varName", out));
  EXPECT_EQ(out, "");
  // The same object held a good message before. After the failed parse its root name is empty, not
  // the earlier "request".
  EXPECT_FALSE(message.createFromString("<request"));
  EXPECT_EQ(message.rootName(), "");
}

// The texts cover 0 down to -16, and the neighbours -17 and 1 fall to "unknown error". So does
// -1025, although the parsers return it for a wrong root element.
TEST(EncpCodes, LibraryCodeTexts) {
  const std::vector<std::pair<int, std::string>> table = {
      {0, "no errors"},
      {-1, "not implemented"},
      {-2, "invalid argument"},
      {-3, "message parse error"},
      {-4, "connection problem"},
      {-5, "variable not registered"},
      {-6, "variable already registered"},
      {-7, "resCode indicates an error"},
      {-8, "internal error"},
      {-9, "buffer too small, value truncated"},
      {-10, "not enough memory"},
      {-11, "session is closed"},
      {-12, "unknown error"},
      {-13, "session already opened"},
      {-14, "user already exists"},
      {-15, "bad hostname"},
      {-16, "attributes of a variable do not permit the operation"},
      {-17, "unknown error"},
      {1, "unknown error"},
      {-1025, "unknown error"},
      {-1027, "unknown error"},
  };
  for (const auto& [code, text] : table) EXPECT_EQ(encpErrorMessage(code), text) << code;
}

// These numbers are a separate set from the library codes and overlap with them: -3 is "unknown
// variable" here but "message parse error" there. A code given to the wrong function therefore
// yields a believable but wrong text.
TEST(EncpCodes, ResultCodeTexts) {
  const std::vector<std::pair<int, std::string>> table = {
      {0, "no errors"},
      {-1, "failed to parse message"},
      {-2, "unknown request"},
      {-3, "unknown variable"},
      {-4, "invalid value in set-request"},
      {-5, "forbidden"},
      {-6, "internal error"},
      {-7, "connection problem"},
      {-8, "protocol version mismatch"},
      {-9, "unknown session"},
      {-10, "sessions count limit reached"},
      {-11, "unknown user"},
      {-12, "not subscribed"},
      {-13, "already subscribed"},
      {-14, "unknown error"},
      {1, "unknown error"},
  };
  for (const auto& [code, text] : table) EXPECT_EQ(encpResCodeMessage(code), text) << code;
}

// Words match exactly, so another case or a trailing space makes them unknown, which is 7.
TEST(EncpCodes, RequestWords) {
  const std::vector<std::pair<std::string, int>> table = {
      {"get", 0}, {"set", 1}, {"subscribe", 2}, {"unsubscribe", 3}, {"unsubscribeAll", 4}, {"login", 5},
      {"logout", 6}, {"Get", 7}, {"GET", 7}, {"", 7}, {"get ", 7}, {"unsubscribeall", 7},
  };
  for (const auto& [word, type] : table) {
    EXPECT_EQ(stringToRequestType(word), type) << word;
    // Only 0 to 6 can be turned back into their word, since many different words end up as 7.
    if (type != 7) {
      EXPECT_EQ(requestTypeToString(type), word);
    }
  }
  EXPECT_STREQ(requestTypeToString(7), "unknown");
  EXPECT_STREQ(requestTypeToString(-1), "unknown");
}

// A name is made of ASCII letters, digits and underscores and does not begin with a digit. Null
// and empty names are refused, and so are the bytes of a non-ASCII letter.
TEST(EncpCodes, VariableNames) {
  const std::vector<std::pair<const char*, bool>> table = {
      {"_", true},        {"a1", true},       {"__varlist", true}, {"Zz_9", true}, {nullptr, false},
      {"", false},        {"1a", false},      {"a-b", false},      {"a b", false}, {"caf\xc3\xa9", false},
      {"\xc3\xa9", false}, {"a.b", false},
  };
  // A null name is replaced for the failure text, because streaming a null character pointer is
  // undefined.
  for (const auto& [name, good] : table) EXPECT_EQ(isGoodVarName(name), good) << (name ? name : "(null)");
}

// The result is -3 for text that does not parse or lacks a needed part, -1025 for a wrong root
// element and -1026 for a type this parser does not take. Login and logout are among the last,
// although stringToRequestType knows both words.
TEST(EncpParse, Requests) {
  struct Case {
    std::string text;
    int result;
    RequestType type;
    std::string varName;
    std::string value;
  };
  // The rows also fix how far a failed parse gets. A bad type leaves the name empty even when one
  // is given, a set without a name leaves its value "v" unreported, and a set without a value
  // still reports its name.
  const std::vector<Case> cases = {
      {"<request type=\"get\" varName=\"a\"/>", 0, REQ_GET, "a", ""},
      {"<request type=\"get\"/>", -3, REQ_UNKNOWN, "", ""},
      {"<request type=\"set\" varName=\"a\"><![CDATA[v]]></request>", 0, REQ_SET, "a", "v"},
      {"<request type=\"set\" varName=\"a\"/>", -3, REQ_SET, "a", ""},
      {"<request type=\"set\"><![CDATA[v]]></request>", -3, REQ_SET, "", ""},
      {"<request type=\"subscribe\" varName=\"a\"/>", 0, REQ_SUBSCRIBE, "a", ""},
      {"<request type=\"unsubscribe\" varName=\"a\"/>", 0, REQ_UNSUBSCRIBE, "a", ""},
      {"<request type=\"unsubscribe\"/>", -3, REQ_UNSUBSCRIBE, "", ""},
      {"<request type=\"unsubscribeAll\"/>", 0, REQ_UNSUBSCRIBE_ALL, "", ""},
      {"<request type=\"login\" user=\"u\"/>", -1026, REQ_UNKNOWN, "", ""},
      {"<request type=\"logout\"/>", -1026, REQ_UNKNOWN, "", ""},
      {"<request type=\"Get\" varName=\"a\"/>", -1026, REQ_UNKNOWN, "", ""},
      {"<request varName=\"a\"/>", -3, REQ_UNKNOWN, "", ""},
      {"<response type=\"get\" varName=\"a\"/>", -1025, REQ_UNKNOWN, "", ""},
      {"<request type=\"get\"", -3, REQ_UNKNOWN, "", ""},
      {"", -3, REQ_UNKNOWN, "", ""},
  };
  for (const Case& c : cases) {
    RequestType type = REQ_UNKNOWN;
    std::string varName = "stale";
    std::string value = "stale";
    EXPECT_EQ(parseRequest(c.text, type, varName, value), c.result) << c.text;
    // The type is compared only on success, so the types in the failing rows are not checked. The
    // name and value are compared in each case, which shows that "stale" is replaced on failure
    // too.
    if (c.result == 0) {
      EXPECT_EQ(type, c.type) << c.text;
    }
    EXPECT_EQ(varName, c.varName) << c.text;
    EXPECT_EQ(value, c.value) << c.text;
  }
}

// A notification needs both a name and a value, and an empty CDATA section counts as a value. The
// session id is optional and comes back empty when it is absent. A wrong root element gives -1025
// even when the name and value are there.
TEST(EncpParse, Notifications) {
  struct Case {
    std::string text;
    int result;
    std::string varName;
    std::string value;
    std::string sessionId;
  };
  const std::vector<Case> cases = {
      {"<notification varName=\"a\"><![CDATA[1]]></notification>", 0, "a", "1", ""},
      {"<notification sessionId=\"S\" varName=\"a\"><![CDATA[]]></notification>", 0, "a", "", "S"},
      {"<notification varName=\"a\"><![CDATA[x]]]]><![CDATA[>y]]></notification>", 0, "a", "x]]>y", ""},
      {"<notification varName=\"a\"/>", -3, "a", "", ""},
      {"<notification><![CDATA[1]]></notification>", -3, "", "", ""},
      {"<request varName=\"a\"><![CDATA[1]]></request>", -1025, "", "", ""},
      {"not xml <", -3, "", "", ""},
  };
  for (const Case& c : cases) {
    std::string varName = "stale", value = "stale", sessionId = "stale";
    EXPECT_EQ(parseNotification(c.text, varName, value, sessionId), c.result) << c.text;
    // Unlike for requests, the outputs are compared only on success, so this test promises nothing
    // about what they hold after a failure.
    if (c.result == 0) {
      EXPECT_EQ(varName, c.varName);
      EXPECT_EQ(value, c.value);
      EXPECT_EQ(sessionId, c.sessionId);
    }
  }
}

}  // namespace
