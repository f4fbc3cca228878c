// Reading one request's query parameters.
//
// The lookup works on the raw query: a pair matches when its raw name equals the asked name
// without regard to case; only the first match counts. An encoded value of 1024 characters or more
// is refused as too long (the limit is on what was sent, not on what it decodes to), and a value
// that decodes to a NUL byte is refused as invalid: cut at the NUL it would read as something the
// sender did not write ("Shutdown%00x" as "Shutdown").
#include "efc/protocol.h"
#include "efc/server.h"

#include <json/value.h>

#include <cerrno>
#include <cctype>
#include <climits>
#include <cstdlib>
#include <strings.h>

namespace efc {

namespace {

constexpr std::size_t kMaxEncodedValue = 1023;
// What hexValue answers for a character that is no hexadecimal digit.
constexpr int kNotHexDigit = -1;

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return kNotHexDigit;
}

// "%xx" becomes the byte, "+" a blank; a "%" without two hex digits stays as it is.
std::string decode(std::string_view encoded) {
  std::string out;
  out.reserve(encoded.size());
  for (std::size_t i = 0; i < encoded.size(); ++i) {
    char c = encoded[i];
    if (c == '%' && i + 2 < encoded.size() && hexValue(encoded[i + 1]) >= 0 && hexValue(encoded[i + 2]) >= 0) {
      c = static_cast<char>(hexValue(encoded[i + 1]) * 16 + hexValue(encoded[i + 2]));
      i += 2;
    } else if (c == '+') {
      c = ' ';
    }
    out.push_back(c);
  }
  return out;
}

}  // namespace

bool Server::Request::getParam(const std::string& name, std::string& value) const {
  if (info_ == nullptr || !info_->hasQueryString) return false;
  const std::string_view query = info_->queryString;
  std::size_t start = 0;
  while (start <= query.size()) {
    std::size_t end = query.find('&', start);
    if (end == std::string_view::npos) end = query.size();
    const std::string_view pair = query.substr(start, end - start);
    const std::size_t equals = pair.find('=');
    if (equals != std::string_view::npos && equals == name.size() &&
        strncasecmp(pair.data(), name.data(), name.size()) == 0) {
      const std::string_view encoded = pair.substr(equals + 1);
      if (encoded.size() > kMaxEncodedValue) {
        throw ServiceException(protocol::kInvalidParameter, name + " is too long (" + std::to_string(encoded.size()) +
                                                                " characters, at most " +
                                                                std::to_string(kMaxEncodedValue) + ")");
      }
      std::string decoded = decode(encoded);
      if (decoded.find('\0') != std::string::npos) throw ServiceException(protocol::kInvalidParameter, name);
      value = std::move(decoded);
      return true;
    }
    start = end + 1;
  }
  return false;
}

void Server::Request::parseParam(const std::string& name, const std::string& text, int& value) {
  const char* begin = text.c_str();
  char* end = nullptr;
  errno = 0;
  const long number = std::strtol(begin, &end, 10);
  // c_str stops at an embedded NUL; such a text is not a number either.
  const bool whole = end == begin + text.size();
  if (!whole || errno == ERANGE || number < INT_MIN || number > INT_MAX) {
    throw ServiceException(protocol::kInvalidParameter, name);
  }
  value = static_cast<int>(number);
}

void Server::Request::parseParam(const std::string& name, const std::string& text, bool& value) {
  int number = 0;
  parseParam(name, text, number);
  value = number != 0;
}

void Server::Request::parseParam(const std::string&, const std::string& text, std::string& value) { value = text; }

void Server::Request::saveToJson(Json::Value& out) const {
  if (info_ == nullptr) {
    out = Json::Value();
    return;
  }
  out = Json::Value(Json::objectValue);
  out["request_method"] = info_->requestMethod;
  out["uri"] = info_->uri;
  out["http_version"] = info_->httpVersion;
  out["query_string"] = info_->hasQueryString ? Json::Value(info_->queryString) : Json::Value();
  out["remote_user"] = info_->hasRemoteUser ? Json::Value(info_->remoteUser) : Json::Value();
  out["log_message"] = info_->logMessage;
  out["remote_ip"] = info_->remoteAddress;
  out["remote_port"] = info_->remotePort;
  out["status_code"] = info_->statusCode;
  out["is_ssl"] = info_->isSsl;
}

}  // namespace efc
