// lc-sim: stands in for the toll lane's controller over loopback.
//
//   lc-sim --port P [--no-setlights] [--clock-offset-s N] [--log FILE]
//     Serves the request protocol on P and prints "ready" once listening. GetStatus answers with
//     this computer's clock moved by N seconds; VehicleEnter, VehicleExit, PassInfo, SetLights
//     (not offered with --no-setlights) and SensorInfo answer status 0. Every request is written
//     to FILE as one JSON line: {"in_ns":…,"out_ns":…,"op":"…","query":"…"}, the times from the
//     monotonic clock (comparable between processes of this computer), the query as received.
//     SimControl changes the answers at run time (parameters, each optional, each kept until
//     given again):
//       delayMs=N              wait N ms before answering
//       answer=ok|status|exception|malformed   answer with status 0, an operation status, a
//                              service exception or a text that is not a reply document
//       code=N, text=T         the status or exception code and its text (given with or after
//                              answer, which resets them to 100001 or 4 and "")
//       for=OP                 the operation that delay and answer apply to; empty (the start):
//                              every operation but GetCapabilities and SimControl
//
//   lc-sim send HOST:PORT QUERY
//     Sends one query as the lane controller sends its requests (5000 ms time-out) and prints the
//     client result on the first line, then the reply document. Exit status 0 when the result is 0.
#include "efc/client.h"
#include "efc/protocol.h"
#include "efc/server.h"
#include "mxlog/mxlog.h"

#include <pugixml.hpp>

#include <time.h>
#include <unistd.h>

#include <charconv>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <list>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>

namespace {

bool parseInt(const std::string& text, long long& value) {
  const char* end = text.data() + text.size();
  const auto [stop, error] = std::from_chars(text.data(), end, value);
  return error == std::errc() && stop == end && !text.empty();
}

std::int64_t monotonicNs() {
  timespec now{};
  ::clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<std::int64_t>(now.tv_sec) * 1000000000 + now.tv_nsec;
}

std::string jsonString(const std::string& text) {
  std::string out = "\"";
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (c == '"' || c == '\\') {
      out += '\\';
      out += c;
    } else if (byte < 0x20 || byte >= 0x7f) {
      char escaped[8];
      std::snprintf(escaped, sizeof(escaped), "\\u%04x", byte);
      out += escaped;
    } else {
      out += c;
    }
  }
  return out + "\"";
}

class LaneControllerSim : public efc::Server {
 public:
  LaneControllerSim(bool offerSetLights, long long clockOffsetS, std::FILE* log)
      : efc::Server("lc-sim", "lane controller simulator"), clockOffsetS_(clockOffsetS), log_(log) {
    dispatcher_.addHandler("GetStatus", &LaneControllerSim::handleGetStatus);
    dispatcher_.addHandler("VehicleEnter", &LaneControllerSim::handleEvent);
    dispatcher_.addHandler("VehicleExit", &LaneControllerSim::handleEvent);
    dispatcher_.addHandler("PassInfo", &LaneControllerSim::handleEvent);
    if (offerSetLights) dispatcher_.addHandler("SetLights", &LaneControllerSim::handleEvent);
    dispatcher_.addHandler("SensorInfo", &LaneControllerSim::handleEvent);
    dispatcher_.addHandler("SimControl", &LaneControllerSim::handleSimControl);
  }
  ~LaneControllerSim() override { stop(); }

  bool doProcessRequest(const std::string& operation, const Request& request, std::string& reply) override {
    const std::int64_t in = monotonicNs();
    struct Logged {
      LaneControllerSim& sim;
      std::int64_t in;
      const std::string& operation;
      const Request& request;
      ~Logged() { sim.logLine(in, operation, request); }
    } logged{*this, in, operation, request};

    if (controlApplies(operation)) {
      if (delayMs_ > 0) std::this_thread::sleep_for(std::chrono::milliseconds(delayMs_));
      if (answer_ == "status") throw OperationException(operation, code_, text_);
      if (answer_ == "exception") throw ServiceException(code_, text_);
      if (answer_ == "malformed") {
        reply = "this is not a reply document";
        return true;
      }
    }
    return efc::Server::doProcessRequest(operation, request, reply) ||
           dispatcher_.dispatch(*this, operation, request, reply);
  }

  void extendRequestsList(std::list<std::string>& list) const override {
    efc::Server::extendRequestsList(list);
    list.insert(list.end(), dispatcher_.requests.begin(), dispatcher_.requests.end());
    list.sort();
  }

 private:
  bool controlApplies(const std::string& operation) const {
    const std::string op = lowerCase(operation);
    if (controlFor_.empty()) return op != "getcapabilities" && op != "simcontrol";
    return op == lowerCase(controlFor_);
  }

  void logLine(std::int64_t in, const std::string& operation, const Request& request) {
    if (log_ == nullptr) return;
    const std::int64_t out = monotonicNs();
    const std::string query = request.info() != nullptr ? request.info()->queryString : std::string();
    std::lock_guard<std::mutex> lock(logMutex_);
    std::fprintf(log_, "{\"in_ns\":%lld,\"out_ns\":%lld,\"op\":%s,\"query\":%s}\n", static_cast<long long>(in),
                 static_cast<long long>(out), jsonString(operation).c_str(), jsonString(query).c_str());
    std::fflush(log_);
  }

  void handleGetStatus(const Request&, std::string& reply) {
    const std::time_t now = std::time(nullptr) + static_cast<std::time_t>(clockOffsetS_);
    pugi::xml_document doc;
    pugi::xml_node root = createStandardHeader(doc, "GetStatus", efc::protocol::kOperationOk, "");
    pugi::xml_node stamp = root.append_child("Timestamp");
    stamp.append_attribute("time_t").set_value(std::to_string(static_cast<std::uint32_t>(now)).c_str());
    std::tm utc{};
    ::gmtime_r(&now, &utc);
    char text[32];
    std::strftime(text, sizeof(text), "%Y-%m-%dT%H:%M:%SZ", &utc);
    stamp.text().set(text);
    xmlToString(doc, reply);
  }

  void handleEvent(const Request& request, std::string& reply) {
    std::string operation;
    request.getParam("op", operation);
    createSimpleResponse(reply, operation, "");
  }

  void handleSimControl(const Request& request, std::string& reply) {
    std::string value;
    long long number = 0;
    if (request.getParam("delayMs", value)) {
      if (!parseInt(value, number) || number < 0 || number > 600000) throw ServiceException(3, "delayMs");
      delayMs_ = number;
    }
    if (request.getParam("answer", value)) {
      if (value != "ok" && value != "status" && value != "exception" && value != "malformed")
        throw ServiceException(3, "answer");
      answer_ = value;
      code_ = answer_ == "exception" ? efc::protocol::kUnknownOperation : efc::protocol::kInternalError;
      text_.clear();
    }
    if (request.getParam("code", value)) {
      if (!parseInt(value, number) || number < -2147483647LL || number > 2147483647LL)
        throw ServiceException(3, "code");
      code_ = static_cast<int>(number);
    }
    if (request.getParam("text", value)) text_ = value;
    if (request.getParam("for", value)) controlFor_ = value;
    createSimpleResponse(reply, "SimControl", "");
  }

  RequestDispatcher<LaneControllerSim> dispatcher_;
  const long long clockOffsetS_;
  std::FILE* const log_;
  std::mutex logMutex_;
  // Changed only by SimControl; handlers run one at a time.
  long long delayMs_ = 0;
  std::string answer_ = "ok";
  int code_ = 0;
  std::string text_;
  std::string controlFor_;
};

int usage() {
  std::fprintf(stderr,
               "usage: lc-sim --port P [--no-setlights] [--clock-offset-s N] [--log FILE]\n"
               "       lc-sim send HOST:PORT QUERY\n");
  return 2;
}

int send(const std::string& address, const std::string& query) {
  const std::size_t colon = address.rfind(':');
  long long port = 0;
  if (colon == std::string::npos || !parseInt(address.substr(colon + 1), port) || port < 1 || port > 65535)
    return usage();
  efc::client::ServerSocket server;
  server.host = address.substr(0, colon);
  server.port = static_cast<int>(port);
  efc::client::Request request;
  request.timeout = 5000;
  request.query << query;
  pugi::xml_document reply;
  int code = 0;
  std::string text;
  const int result = efc::client::perform_query(server, request, reply, code, text);
  std::string document;
  if (reply.document_element()) efc::Server::xmlToString(reply, document);
  std::printf("%d\n%s\n", result, document.c_str());
  return result == 0 ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  mxlog::setConsoleLogEnabled(false);
  if (argc == 4 && std::strcmp(argv[1], "send") == 0) return send(argv[2], argv[3]);

  long long port = 0;
  long long clockOffsetS = 0;
  bool offerSetLights = true;
  std::string logPath;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    const bool hasValue = i + 1 < argc;
    if (arg == "--port" && hasValue) {
      if (!parseInt(argv[++i], port) || port < 1 || port > 65535) return usage();
    } else if (arg == "--clock-offset-s" && hasValue) {
      if (!parseInt(argv[++i], clockOffsetS)) return usage();
    } else if (arg == "--log" && hasValue) {
      logPath = argv[++i];
    } else if (arg == "--no-setlights") {
      offerSetLights = false;
    } else {
      return usage();
    }
  }
  if (port == 0) return usage();

  std::FILE* log = nullptr;
  if (!logPath.empty()) {
    log = std::fopen(logPath.c_str(), "a");
    if (log == nullptr) {
      std::fprintf(stderr, "lc-sim: cannot open %s\n", logPath.c_str());
      return 1;
    }
  }
  LaneControllerSim server(offerSetLights, clockOffsetS, log);
  efc::Server::Options options = server.options();
  options.bindAddress = "127.0.0.1";
  server.setOptions(options);
  const int rc = server.start(static_cast<int>(port));
  if (rc != 0) {
    std::printf("failed %d\n", rc);
    std::fflush(stdout);
    return 1;
  }
  std::printf("ready\n");
  std::fflush(stdout);
  for (;;) ::pause();
}
