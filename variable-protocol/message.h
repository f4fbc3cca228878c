// ENCP messages: one XML document per message ("request", "response" or "notification"), the
// request words, the variable-name rule and the two code spaces (library return codes and the
// result codes carried in a response).
//
// Writing: pugixml's save with one tab of indentation, the indentation option alone and automatic
// encoding, so names and values pass through byte for byte and a value is one CDATA section (a
// value holding "]]>" is split into two sections by the writer). Reading: pugixml's default
// options; the value is the run of character data (CDATA or plain text) that opens the root, so
// a split value arrives whole.
#pragma once

#include <pugixml.hpp>

#include <string>

namespace encp {

enum encpErrorCode {
  ENCP_OK = 0,
  ENCP_NOT_IMPLEMENTED = -1,
  ENCP_INVALID_ARGUMENT = -2,
  ENCP_PARSE_ERROR = -3,
  ENCP_CONNECTION_PROBLEM = -4,
  ENCP_VAR_NOT_REGISTERED = -5,
  ENCP_VAR_ALREADY_REGISTERED = -6,
  ENCP_RESCODE_ERROR = -7,
  ENCP_INTERNAL_ERROR = -8,
  ENCP_BUFFER_TOO_SMALL = -9,
  ENCP_NOT_ENOUGH_MEMORY = -10,
  ENCP_SESSION_CLOSED = -11,
  ENCP_UNKNOWN_ERROR = -12,
  ENCP_SESSION_ALREADY_OPENED = -13,
  ENCP_USER_EXISTS = -14,
  ENCP_BAD_HOSTNAME = -15,
  ENCP_OPERATION_NOT_PERMITTED = -16,
  // Internal codes, outside the table of texts.
  ENCP_WRONG_ROOT = -1025,
  ENCP_REQUEST_NOT_ACCEPTED = -1026,
  ENCP_LISTENER_STATE = -1027,
};

enum encpResCodes {
  RES_OK = 0,
  RES_PARSE_FAILED = -1,
  RES_UNKNOWN_REQUEST = -2,
  RES_UNKNOWN_VARIABLE = -3,
  RES_INVALID_VALUE = -4,
  RES_FORBIDDEN = -5,
  RES_INTERNAL_ERROR = -6,
  RES_CONNECTION_PROBLEM = -7,
  RES_VERSION_MISMATCH = -8,
  RES_UNKNOWN_SESSION = -9,
  RES_SESSION_LIMIT = -10,
  RES_UNKNOWN_USER = -11,
  RES_NOT_SUBSCRIBED = -12,
  RES_ALREADY_SUBSCRIBED = -13,
};

const char* encpErrorMessage(int code);
const char* encpResCodeMessage(int code);

enum RequestType {
  REQ_GET = 0,
  REQ_SET = 1,
  REQ_SUBSCRIBE = 2,
  REQ_UNSUBSCRIBE = 3,
  REQ_UNSUBSCRIBE_ALL = 4,
  REQ_LOGIN = 5,
  REQ_LOGOUT = 6,
  REQ_UNKNOWN = 7,
};

RequestType stringToRequestType(const std::string& word);
const char* requestTypeToString(int type);

bool isGoodVarName(const char* name);

class Message {
 public:
  Message() = default;
  Message(const Message&) = delete;
  Message& operator=(const Message&) = delete;

  void init();
  void free();
  void create(const std::string& name);
  bool createFromString(const std::string& text);
  // Parses the bytes where they are, without a copy: `text` is changed and must outlive every
  // read of this message.
  bool createFromBufferInPlace(std::string& text);
  const std::string& rootName() const { return rootName_; }

  void setAttr(const char* name, const std::string& value);
  bool getAttr(const char* name, std::string& out) const;
  void setContent(const std::string& value);
  bool getContent(std::string& out) const;
  void dumpToString(std::string& out) const;

 private:
  pugi::xml_node root() const;

  std::string rootName_;
  pugi::xml_document document_;
};

void createNotification(std::string& out, const std::string& varName, const std::string& value,
                        const std::string& sessionId);
int parseNotification(const std::string& text, std::string& varName, std::string& value, std::string& sessionId);
int parseRequest(const std::string& text, RequestType& type, std::string& varName, std::string& value);

}  // namespace encp
