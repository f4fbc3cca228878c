// The client side of the lane's request protocol: one HTTP GET per request through libcurl, the
// reply document interpreted into one client result code (efc/protocol.h).
//
// The functions keep no state between calls and may run on any thread at once. They never throw
// and never log; every failure comes back as its code, never as 0. Only plain HTTP is spoken, the
// reply is capped at 16 MiB, and each request uses a connection of its own.
#pragma once

#include <pugixml.hpp>

#include <list>
#include <set>
#include <sstream>
#include <string>

namespace efc::client {

struct ServerSocket {
  std::string host;  // a name or an IPv4 address
  int port = 0;
  std::string login;  // empty: no credentials are sent
  std::string password;
};

namespace detail {
// Percent-encodes every byte except letters, digits and -._~:@/?!$'()*,; so that the queries the
// lane has always sent stay byte-identical while '&', '=', '+', '#', '%', blanks, control and
// non-ASCII bytes travel unharmed.
void appendEncoded(std::ostringstream& out, const std::string& text);
}  // namespace detail

struct Request {
  int timeout = 10000;  // milliseconds for the whole exchange
  std::ostringstream query;

  // Appends "&" unless first, then the name, "=" and the value as the stream writes it, both
  // percent-encoded. Callers add "version" = 1 first, then "op", then the operation's parameters.
  template <class V>
  void addParam(const std::string& name, const V& value) {
    std::ostringstream text;
    text << value;
    if (query.tellp() > 0) query << '&';
    detail::appendEncoded(query, name);
    query << '=';
    detail::appendEncoded(query, text.str());
  }
};

// A peer's answer to GetCapabilities. The operation names are kept sorted ascending; `supported`
// holds them lower-cased so that request_is_supported ignores case.
struct ServerCapabilities {
  ServerCapabilities() = default;
  ServerCapabilities(std::string name, std::string description, std::string version, std::string build,
                     const std::list<std::string>& requests);

  bool request_is_supported(const std::string& operation) const;

  std::string name;
  std::string description;
  std::string version;
  std::string build;
  std::list<std::string> requests;
  std::set<std::string> supported;
};

// Performs the request and interprets the reply: 0, 200011 (service exception report; code and
// text are the peer's), 200012 (non-zero "Status"; code and text are the peer's), 200009 (nothing
// usable received) or a transport code. On a transport failure reply, code and text are left
// alone; on a parse failure reply is empty and code and text are left alone.
int perform_query(const ServerSocket& server, const Request& request, pugi::xml_document& reply, int& code,
                  std::string& text);
int perform_query(const ServerSocket& server, const Request& request);

// GetCapabilities with a 10 s time-out. *code and *text (when not null) receive the reply's code
// and text, 0 and "" when there was none. `capabilities` changes only on success.
int get_server_capabilities(const ServerSocket& server, ServerCapabilities& capabilities, int* code,
                            std::string* text);

}  // namespace efc::client
