// Message texts, request words and code texts. See message.h for the byte form.
#include "variable-protocol/message.h"

#include <array>
#include <sstream>
#include <string_view>
#include <utility>

namespace encp {

namespace {

// Builds and reads the protocol's XML messages with pugixml and turns codes into texts. Message
// keeps a document and the name of its root element; the attribute and content methods find that
// element anew through root(), so create or a successful parse has to come first. parseRequest and
// parseNotification go from text to fields: parse, check the root name, then read attributes and
// content. createNotification goes the other way and ends in dumpToString. Failures come back as
// codes or false.
constexpr std::array<std::pair<int, const char*>, 16> kErrorTexts{{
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
    {-13, "session already opened"},
    {-14, "user already exists"},
    {-15, "bad hostname"},
    {-16, "attributes of a variable do not permit the operation"},
}};

// These numbers are independent of the ones above: -5 is "variable not registered" there and
// "forbidden" here, so a code has to go to the lookup of its own table.
constexpr std::array<std::pair<int, const char*>, 14> kResCodeTexts{{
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
}};

// The position is the value: stringToRequestType casts the index to RequestType and
// requestTypeToString indexes with it. "set" stands at 1, so a word added or moved here needs the
// same change in the enum.
constexpr std::array<const char*, 7> kRequestWords{"get", "set", "subscribe", "unsubscribe",
                                                   "unsubscribeAll", "login", "logout"};

template <std::size_t N>
const char* lookUp(const std::array<std::pair<int, const char*>, N>& table, int code) {
  for (const auto& [value, text] : table)
    if (value == code) return text;
  // Also reached by gaps in a table: -12 has a text in kResCodeTexts but none in kErrorTexts.
  return "unknown error";
}

// Plain range tests keep the locale out of it, and a byte above 127 is never a letter.
bool isAsciiLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// False for a null node too, which is what ends the loop in getContent after the last child.
bool isCharacterData(pugi::xml_node node) {
  return node.type() == pugi::node_pcdata || node.type() == pugi::node_cdata;
}

}  // namespace

const char* encpErrorMessage(int code) { return lookUp(kErrorTexts, code); }
const char* encpResCodeMessage(int code) { return lookUp(kResCodeTexts, code); }

RequestType stringToRequestType(const std::string& word) {
  // The match is exact, case included: "GET" is REQ_UNKNOWN.
  for (std::size_t i = 0; i < kRequestWords.size(); ++i)
    if (word == kRequestWords[i]) return static_cast<RequestType>(i);
  return REQ_UNKNOWN;
}

const char* requestTypeToString(int type) {
  // Both ends are checked before the cast to an index, so -1 and 7 give "unknown".
  if (type < 0 || type >= static_cast<int>(kRequestWords.size())) return "unknown";
  return kRequestWords[static_cast<std::size_t>(type)];
}

bool isGoodVarName(const char* name) {
  if (name == nullptr || name[0] == '\0') return false;
  // A digit may follow but not lead: "_x1" passes, "1x" does not.
  if (!isAsciiLetter(name[0]) && name[0] != '_') return false;
  for (const char* p = name + 1; *p != '\0'; ++p)
    if (!isAsciiLetter(*p) && !(*p >= '0' && *p <= '9') && *p != '_') return false;
  return true;
}

void Message::init() { rootName_.clear(); }

void Message::free() {
  document_.reset();
  rootName_.clear();
}

void Message::create(const std::string& name) {
  // Without this, a second create would append another top-level element beside the old one.
  free();
  rootName_ = name;
  document_.append_child(name.c_str());
}

bool Message::createFromBufferInPlace(std::string& text) {
  free();
  // pugixml parses inside the caller's buffer: it changes `text`, and the nodes point into it. The
  // string must outlive this document's use and stay unmodified meanwhile.
  const pugi::xml_parse_result result =
      document_.load_buffer_inplace(text.data(), text.size(), pugi::parse_default, pugi::encoding_auto);
  if (!result) {
    // A failed parse can leave part of a tree behind; dropping it makes later reads find nothing.
    free();
    return false;
  }
  // parse_default drops declarations, comments and processing instructions, so the first child is
  // the root element even after an XML header.
  rootName_ = document_.first_child().name();
  return true;
}

bool Message::createFromString(const std::string& text) {
  free();
  // load_buffer works on its own copy, so `text` stays as it was and may go away afterwards.
  const pugi::xml_parse_result result =
      document_.load_buffer(text.data(), text.size(), pugi::parse_default, pugi::encoding_auto);
  if (!result) {
    free();
    return false;
  }
  rootName_ = document_.first_child().name();
  return true;
}

pugi::xml_node Message::root() const {
  for (pugi::xml_node node = document_.first_child(); node; node = node.next_sibling())
    if (node.type() == pugi::node_element && rootName_ == node.name()) return node;
  // pugixml ignores writes to a null node and finds nothing in it, so without a root setAttr has
  // no effect and getAttr returns false.
  return {};
}

void Message::setAttr(const char* name, const std::string& value) {
  pugi::xml_node element = root();
  pugi::xml_attribute attribute = element.attribute(name);
  // Reusing an existing attribute makes a second call replace the value instead of writing the
  // name twice.
  if (!attribute) attribute = element.append_attribute(name);
  attribute.set_value(value.c_str());
}

bool Message::getAttr(const char* name, std::string& out) const {
  // An absent attribute and an empty one both leave `out` empty; only the return value tells them
  // apart.
  out.clear();
  const pugi::xml_attribute attribute = root().attribute(name);
  if (!attribute) return false;
  out = attribute.value();
  return true;
}

// Each call appends another section, and getContent would join them. On saving, pugixml splits
// "a]]>b" into sections holding "a]]" and ">b".
void Message::setContent(const std::string& value) { root().append_child(pugi::node_cdata).set_value(value.c_str()); }

bool Message::getContent(std::string& out) const {
  out.clear();
  pugi::xml_node child = root().first_child();
  if (!isCharacterData(child)) return false;
  // A value holding "]]>" travels as consecutive CDATA sections; they are one value.
  for (; isCharacterData(child); child = child.next_sibling()) out += child.value();
  return true;
}

namespace {

// Saves straight into the caller's string: a stream and its copy cost more than the save for a
// large value.
class StringWriter : public pugi::xml_writer {
 public:
  explicit StringWriter(std::string& out) : out_(out) {}
  // pugixml may deliver the output in several chunks, hence append.
  void write(const void* data, size_t size) override { out_.append(static_cast<const char*>(data), size); }

 private:
  std::string& out_;
};

}  // namespace

void Message::dumpToString(std::string& out) const {
  out.clear();
  StringWriter writer(out);
  document_.save(writer, "\t", pugi::format_indent, pugi::encoding_auto);
}

void createNotification(std::string& out, const std::string& varName, const std::string& value,
                        const std::string& sessionId) {
  Message message;
  message.create("notification");
  // The attribute is left out when there is no session; parseNotification then returns an empty
  // sessionId.
  if (!sessionId.empty()) message.setAttr("sessionId", sessionId);
  message.setAttr("varName", varName);
  message.setContent(value);
  message.dumpToString(out);
}

int parseNotification(const std::string& text, std::string& varName, std::string& value, std::string& sessionId) {
  varName.clear();
  value.clear();
  sessionId.clear();
  Message message;
  if (!message.createFromString(text)) return ENCP_PARSE_ERROR;
  if (message.rootName() != "notification") return ENCP_WRONG_ROOT;
  // When only the content is missing, varName is already filled in despite the error.
  if (!message.getAttr("varName", varName) || !message.getContent(value)) return ENCP_PARSE_ERROR;
  message.getAttr("sessionId", sessionId);
  return ENCP_OK;
}

int parseRequest(const std::string& text, RequestType& type, std::string& varName, std::string& value) {
  varName.clear();
  value.clear();
  Message message;
  std::string word;
  if (!message.createFromString(text)) return ENCP_PARSE_ERROR;
  if (message.rootName() != "request") return ENCP_WRONG_ROOT;
  if (!message.getAttr("type", word)) return ENCP_PARSE_ERROR;
  const RequestType parsed = stringToRequestType(word);
  switch (parsed) {
    case REQ_SET:
      // Set before the fields are checked, so a caller getting ENCP_PARSE_ERROR from here still
      // learns the kind of request. The earlier returns leave `type` untouched.
      type = parsed;
      if (!message.getAttr("varName", varName) || !message.getContent(value)) return ENCP_PARSE_ERROR;
      return ENCP_OK;
    case REQ_GET:
    case REQ_SUBSCRIBE:
    case REQ_UNSUBSCRIBE:
      type = parsed;
      return message.getAttr("varName", varName) ? ENCP_OK : ENCP_PARSE_ERROR;
    case REQ_UNSUBSCRIBE_ALL:
      type = parsed;
      return ENCP_OK;
    default:
      // "login" and "logout" are known words but end here too, along with unknown ones.
      return ENCP_REQUEST_NOT_ACCEPTED;
  }
}

}  // namespace encp
