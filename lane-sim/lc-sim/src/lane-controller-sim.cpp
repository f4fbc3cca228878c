// The simulated lane controller's handlers and its request log.
#include "lc-sim/lane-controller-sim.h"

#include "efc/protocol.h"

#include <pugixml.hpp>

#include <time.h>

#include <charconv>
#include <chrono>
#include <ctime>
#include <thread>

namespace lc_sim {

namespace {

// Accepts a whole decimal number only: from_chars takes no leading blank or plus sign, and `stop
// == end` refuses trailing text. For "5s" it stops at the s and the result is false, though
// `value` may already hold 5, so callers look at `value` only after true.
bool parseInt(const std::string& text, long long& value) {
  const char* end = text.data() + text.size();
  const auto [stop, error] = std::from_chars(text.data(), end, value);
  return error == std::errc() && stop == end && !text.empty();
}

std::string jsonString(const std::string& text) {
  std::string out = "\"";
  for (const char c : text) {
    // Where char is signed, a byte such as 0xc3 would otherwise reach %04x as a negative int and
    // print as ffffffc3.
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

}  // namespace

namespace {

std::int64_t clockNs(clockid_t clock) {
  timespec now{};
  ::clock_gettime(clock, &now);
  // The cast comes before the multiplication so that the product is computed in 64 bits whatever
  // the width of time_t.
  return static_cast<std::int64_t>(now.tv_sec) * 1000000000 + now.tv_nsec;
}

}  // namespace

std::int64_t monotonicNs() { return clockNs(CLOCK_MONOTONIC); }
std::int64_t realtimeNs() { return clockNs(CLOCK_REALTIME); }

LaneControllerSim::LaneControllerSim(bool offerSetLights, long long clockOffsetS, std::FILE* log)
    : efc::Server("lc-sim", "lane controller simulator"), clockOffsetS_(clockOffsetS), log_(log) {
  dispatcher_.addHandler("GetStatus", &LaneControllerSim::handleGetStatus);
  dispatcher_.addHandler("VehicleEnter", &LaneControllerSim::handleEvent);
  dispatcher_.addHandler("VehicleExit", &LaneControllerSim::handleEvent);
  dispatcher_.addHandler("PassInfo", &LaneControllerSim::handleEvent);
  // An operation left unregistered is missing from dispatching and from the capabilities alike,
  // since extendRequestsList copies the dispatcher's own list.
  if (offerSetLights) dispatcher_.addHandler("SetLights", &LaneControllerSim::handleEvent);
  dispatcher_.addHandler("SensorInfo", &LaneControllerSim::handleEvent);
  dispatcher_.addHandler("SimControl", &LaneControllerSim::handleSimControl);
}

// Stops the server while dispatcher_, logMutex_ and the control fields still exist; the base
// class's destructor runs only after they are gone.
LaneControllerSim::~LaneControllerSim() { stop(); }

bool LaneControllerSim::doProcessRequest(const std::string& operation, const Request& request, std::string& reply) {
  const std::int64_t in = monotonicNs();
  const std::int64_t inRealtime = realtimeNs();
  // Writes the log line from its destructor, so every way out is logged: a normal reply, a
  // malformed one, and the exceptions thrown below. Both arrival times are taken before any delay,
  // so out_ns minus in_ns includes it.
  struct Logged {
    LaneControllerSim& sim;
    std::int64_t in;
    std::int64_t inRealtime;
    const std::string& operation;
    const Request& request;
    ~Logged() { sim.logLine(in, inRealtime, operation, request); }
  } logged{*this, in, inRealtime, operation, request};

  if (controlApplies(operation)) {
    // The delay comes before the choice of answer, so failing and malformed answers are held too.
    if (delayMs_ > 0) std::this_thread::sleep_for(std::chrono::milliseconds(delayMs_));
    if (answer_ == "status") throw OperationException(operation, code_, text_);
    if (answer_ == "exception") throw ServiceException(code_, text_);
    if (answer_ == "malformed") {
      reply = "this is not a reply document";
      return true;
    }
  }
  // The base class is asked first; the handlers registered here run only for what it returns false
  // on.
  return efc::Server::doProcessRequest(operation, request, reply) ||
         dispatcher_.dispatch(*this, operation, request, reply);
}

void LaneControllerSim::extendRequestsList(std::list<std::string>& list) const {
  efc::Server::extendRequestsList(list);
  list.insert(list.end(), dispatcher_.requests.begin(), dispatcher_.requests.end());
  list.sort();
}

// Names are compared in lower case, so for=passinfo also matches PassInfo. Without a name,
// SimControl is exempt, which lets a later SimControl undo a failing answer.
bool LaneControllerSim::controlApplies(const std::string& operation) const {
  const std::string op = lowerCase(operation);
  if (controlFor_.empty()) return op != "getcapabilities" && op != "simcontrol";
  return op == lowerCase(controlFor_);
}

void LaneControllerSim::logLine(std::int64_t in, std::int64_t inRealtime, const std::string& operation,
                                const Request& request) {
  if (log_ == nullptr) return;
  // Taken before the lock and the formatting, so the cost of logging stays out of the measured
  // time.
  const std::int64_t out = monotonicNs();
  const std::string query = request.info() != nullptr ? request.info()->queryString : std::string();
  std::lock_guard<std::mutex> lock(logMutex_);
  std::fprintf(log_, "{\"in_ns\":%lld,\"in_realtime_ns\":%lld,\"out_ns\":%lld,\"op\":%s,\"query\":%s}\n",
               static_cast<long long>(in), static_cast<long long>(inRealtime), static_cast<long long>(out),
               jsonString(operation).c_str(), jsonString(query).c_str());
  std::fflush(log_);
}

void LaneControllerSim::handleGetStatus(const Request&, std::string& reply) {
  // The attribute and the text below both come from this one reading, so they agree. With an
  // offset of -3600, a clock at 1700000000 gives 1699996400 and 2023-11-14T21:13:20Z.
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

// Answers every event operation: the reply is named after the request's own `op`, and the other
// parameters are not examined, only logged.
void LaneControllerSim::handleEvent(const Request& request, std::string& reply) {
  std::string operation;
  request.getParam("op", operation);
  createSimpleResponse(reply, operation, "");
}

// Parameters take effect one by one in the order below, whatever their order in the query. A bad
// value throws at its own step, so those before it stay changed and those after it are not read.
void LaneControllerSim::handleSimControl(const Request& request, std::string& reply) {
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
    // This reset must come before `code` and `text` are read, or it would wipe values given in the
    // same request.
    code_ = answer_ == "exception" ? efc::protocol::kUnknownOperation : efc::protocol::kInternalError;
    text_.clear();
  }
  if (request.getParam("code", value)) {
    // The bounds keep the cast to int below free of loss.
    if (!parseInt(value, number) || number < -2147483647LL || number > 2147483647LL)
      throw ServiceException(3, "code");
    code_ = static_cast<int>(number);
  }
  if (request.getParam("text", value)) text_ = value;
  if (request.getParam("for", value)) controlFor_ = value;
  createSimpleResponse(reply, "SimControl", "");
}

}  // namespace lc_sim
