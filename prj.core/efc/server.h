// The server side of the lane's request protocol.
//
// A program's request server derives from efc::Server, registers its operations in a
// RequestDispatcher and overrides doProcessRequest and extendRequestsList. The server answers
// GetCapabilities itself, checks the version and the operation and hands every other request to
// the registered handler; handlers report failures by throwing ServiceException (answered with a
// service exception report) or OperationException (answered with the operation's reply and its
// status), and any other exception is answered as internal error 100001 of the operation. Every
// protocol-level refusal is a reply document with HTTP status 200.
//
// HTTP: only GET is served; any other method is answered 405 with "Allow: GET".
//
// Threads: the embedded web server serves several connections at once so that a silent peer
// cannot hold the lane, but the handlers run one at a time behind one server-wide lock, so they
// need no locking among themselves (only against their owner's threads). start, stop and the
// destructor belong to the owner's thread; stop from inside a handler returns 200001.
//
// Destruction: a derived server calls stop() first thing in its own destructor, so that no
// request meets a half-destroyed object; the base destructor stops as well for servers that
// hold nothing of their own.
#pragma once

#include "mxlog/repeat-limiter.h"

#include <pugixml.hpp>

#include <atomic>
#include <list>
#include <locale>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

namespace Json {
class Value;
}

namespace efc {

namespace detail {
class WebServer;
}

class Server {
 public:
  // What the server knows of one HTTP request; filled by the web server adapter, valid while the
  // request is served. Texts the request lacks are absent (has* false).
  struct RequestInfo {
    std::string requestMethod;
    std::string uri;  // decoded
    std::string httpVersion;
    bool hasQueryString = false;
    std::string queryString;  // raw, as sent after "?"
    bool hasRemoteUser = false;
    std::string remoteUser;
    std::string logMessage;
    std::string remoteAddress;  // the client's address as text
    int remotePort = 0;
    int statusCode = 0;
    bool isSsl = false;
  };

  class Request {
   public:
    explicit Request(const RequestInfo* info) : info_(info) {}

    const RequestInfo* info() const { return info_; }

    // The decoded value of the first parameter whose raw name equals `name` without regard to
    // case; false when the request has no query or no pair matches. "%xx" and "+" are decoded.
    // ServiceException 3 when the first match's encoded value is 1024 characters or longer (the
    // detail says it is too long) or decodes to a NUL byte.
    bool getParam(const std::string& name, std::string& value) const;

    // Decimal integer with optional leading white space and sign; "" reads as 0. Anything left
    // over, or a number beyond int: ServiceException 3 naming `name`.
    static void parseParam(const std::string& name, const std::string& text, int& value);
    // An integer as above, true when not 0.
    static void parseParam(const std::string& name, const std::string& text, bool& value);
    static void parseParam(const std::string& name, const std::string& text, std::string& value);

    // getParam, ServiceException 2 naming `name` when absent, then parseParam.
    template <class T>
    void getAndValidate(const std::string& name, T& value) const;

    // The request as a JSON object; absent texts are null. Null without request information.
    void saveToJson(Json::Value& out) const;

   private:
    const RequestInfo* info_;
  };

  // what() is the detail text.
  class GenericException : public std::runtime_error {
   public:
    GenericException(int code_, const std::string& detail_) : std::runtime_error(detail_), code(code_), detail(detail_) {}
    int code;
    std::string detail;
  };

  // Code: a service exception code.
  class ServiceException : public GenericException {
   public:
    using GenericException::GenericException;
  };

  // Code: an operation status code; the reply's root is named after `operation`.
  class OperationException : public GenericException {
   public:
    OperationException(std::string operation_, int code_, const std::string& detail_)
        : GenericException(code_, detail_), operation(std::move(operation_)) {}
    std::string operation;
  };

  // The handler table of a derived server T. A name registered twice is served by the later
  // handler and listed twice.
  template <class T>
  class RequestDispatcher {
   public:
    using Handler = void (T::*)(const Request&, std::string&);

    void addHandler(const std::string& name, Handler handler) {
      handlers[lowerCase(name)] = handler;
      requests.push_back(name);
    }

    // Calls the handler registered for `operation` (any case) on `server`; false when none is.
    bool dispatch(T& server, const std::string& operation, const Request& request, std::string& reply) const {
      const auto found = handlers.find(lowerCase(operation));
      if (found == handlers.end() || found->second == nullptr) return false;
      (server.*(found->second))(request, reply);
      return true;
    }

    std::list<std::string> requests;
    std::map<std::string, Handler> handlers;
  };

  // Off by default: the lane controller is another computer.
  struct Options {
    std::string bindAddress;        // empty: all interfaces
    std::string accessControlList;  // the web server's access list ("-0.0.0.0/0,+127.0.0.1"); empty: all
    // Non-empty: HTTP Basic credentials are required. Wrong ones are logged (address and user
    // name, never the password); five in a row refuse the address (429) for 30 s.
    std::string login;
    std::string password;
    int workerThreads = 4;
    // The whole request head must have arrived within this time of the connection's turn (civetweb
    // counts from when a worker takes it), however slowly its bytes trickle in.
    int requestTimeoutMs = 5000;
    // Connections of one address being served at once; more are answered 503 and closed at once,
    // so that one peer cannot hold every worker. 0: no limit.
    int maxConnectionsPerAddress = 0;
    // Besides this machine (127.0.0.1, ::1): the addresses that may send the operations marked
    // as changing state. A request that passed a configured access list, or carried the
    // configured login, may as well.
    std::vector<std::string> controlPeers;
  };
  Server(std::string name, std::string description);
  virtual ~Server();
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  // 200001 while running, 200000 for fewer than one worker or a time-out below 1 ms.
  int setOptions(const Options& options);
  const Options& options() const { return options_; }

  // 200000 for a port outside 1..65535, 200001 when running, 200002 when the web server does not
  // start (the port is taken, a bad bind address or access list; startError() then says which),
  // else 0.
  int start(int port);
  // Why the last start failed, naming the port or the access list entry; empty after a success.
  std::string startError() const;
  // 200001 when not running or when called from a handler; else waits for the web server's
  // threads and returns 0. start and setOptions from a handler return 200001 as well.
  int stop();
  bool isWorking() const;

  // The reply document for one request; any thread, one request at a time. The request is logged
  // at TRACE ("HTTP GET: ..." with its address) once it was answered; a rejected one (a service
  // exception, a refused state change) is logged instead through logRejection.
  void processRequest(const Request& request, std::string& reply);

  // Marks an operation (any case) as one that changes the lane's state: it is carried out only
  // when mayChangeState holds; any other request for it is answered with the operation's reply
  // carrying status 100001 and the detail "<operation> is not allowed from <address>", and a
  // WARNING names the address.
  void addStateChangingOperation(const std::string& name);
  // From this machine, from a control peer, through a configured access list or with the
  // configured login.
  bool mayChangeState(const Request& request) const;

  // Logs a record about a request the server refused, through a limiter: one line per address
  // and kind a minute, the next one with the count of those held back.
  void logRejection(const Request& request, mxlog::Priority priority, const std::string& kind,
                    const std::string& message);

  // Looks the operation up (any case) in the server's own table; a derived server calls this
  // first and then its dispatcher.
  virtual bool doProcessRequest(const std::string& operation, const Request& request, std::string& reply);
  // Appends the server's own operations and sorts; a derived server calls this, appends its
  // dispatcher's list and sorts again.
  virtual void extendRequestsList(std::list<std::string>& list) const;

  void handle_GetCapabilities(const Request& request, std::string& reply);

  // Appends the root named `operation` with version 1 and its "Status"; returns the root.
  static pugi::xml_node createStandardHeader(pugi::xml_document& doc, const std::string& operation, int code,
                                             const std::string& detail);
  static void createSimpleResponse(std::string& reply, const std::string& operation, const std::string& text);
  // The document on one line, declaration first, an element without children as "<name />".
  // Texts and attribute values are written as well-formed XML whatever they hold: a byte that is
  // not part of valid UTF-8, or a character XML does not allow (control characters but tab, line
  // feed and carriage return), is written as the text \xNN.
  static void xmlToString(const pugi::xml_document& doc, std::string& reply);

  // Lower case by the global locale's ctype facet.
  static std::string lowerCase(const std::string& text);

 private:
  using OwnHandler = void (Server::*)(const Request&, std::string&);

  void serviceExceptionReply(const ServiceException& exception, std::string& reply) const;

  std::list<std::string> requests_;
  std::map<std::string, OwnHandler> handlers_;
  std::map<std::string, std::string> stateChanging_;  // lower case -> as registered
  std::unique_ptr<detail::WebServer> web_;
  std::string name_;
  std::string description_;
  Options options_;
  mutable std::mutex lifecycleMutex_;  // start, stop and setOptions against each other
  std::atomic<bool> working_{false};
  std::string startError_;  // lifecycleMutex_
  std::mutex handlerMutex_;  // one request at a time
  mxlog::RepeatLimiter rejections_;
};

template <class T>
void Server::Request::getAndValidate(const std::string& name, T& value) const {
  std::string text;
  if (!getParam(name, text)) throw ServiceException(2, name);
  parseParam(name, text, value);
}

}  // namespace efc
