/*
 * Talks to one core at a host and port by reading and writing its named variables, and keeps the
 * last polled state for other threads. update_state polls the core and fills that state under
 * state_lock; the monitoring and XML methods work on a copy of it and send no request of their
 * own. A mode change is written as two flags, and the next poll turns the same two flags back into
 * a mode. Reads go out as one-off anonymous requests, while writes share the session made in the
 * constructor.
 */
#include "lanehub/core-proxy.h"

#include <boost/date_time/posix_time/posix_time.hpp>
#include <cstdlib>
#include <utility>
#include <vector>

#include "monitoring/serialized-collector.h"
#include "mxlog/mxlog.h"
#include "variable-protocol/client.h"
#include "variable-protocol/kept-session.h"
#include "variable-protocol/message.h"

namespace core_interface {

namespace {

constexpr const char* kLogger = "core_interface";
// As long as a session-less set waits for each part of the answer.
constexpr int kSetReplyWaitMs = 1000;

}  // namespace

const char* CoreState::mode_to_str(Mode mode) {
  switch (mode) {
    case SLEEP:
      return "sleep";
    case STANDBY:
      return "standby";
    case ACTIVE:
      return "active";
  }
  return "unknown_core_mode";
}

std::ostream& operator<<(std::ostream& out, CoreState::Mode mode) { return out << CoreState::mode_to_str(mode); }

const char* Core::role_to_str(Role role) {
  switch (role) {
    case LEFT:
      return "left";
    case RIGHT:
      return "right";
  }
  return "unknown_core_role";
}

std::ostream& operator<<(std::ostream& out, Core::Role role) { return out << Core::role_to_str(role); }

// The session is built from the member address because coreAddress has already been moved from.
// Members are initialised in the order of their declaration, so address has to stay declared
// before session.
Core::Core(Role coreRole, CoreAddress coreAddress)
    : BaseCollector(role_to_str(coreRole)),
      role(coreRole),
      address(std::move(coreAddress)),
      session(std::make_unique<encp::KeptSession>(address.host, address.port, address.user, address.password, kLogger,
                                                  std::string("the ") + role_to_str(coreRole) + " core")) {}

Core::~Core() = default;

// On failure value keeps its old content and the reason is logged; on success the text ends at the
// first NUL in the buffer.
bool Core::get_encp_var(const std::string& variable, std::string& value) const {
  std::vector<char> buffer(kValueBufferBytes, '\0');
  int resCode = 0;
  const int result = encp::encpClientGetAnonymous(address.host.c_str(), address.port, variable.c_str(), buffer.data(),
                                                  static_cast<std::uint32_t>(buffer.size()), &resCode);
  if (result == encp::ENCP_OK) {
    value.assign(buffer.data());
    return true;
  }
  // A bad rescode is reported through resCode, while for the other failures only the client's own
  // result says what went wrong, so each branch looks up its text in a different table.
  if (result == encp::ENCP_RESCODE_ERROR) {
    MXLOG(mxlog::ERROR, kLogger, "Failed to get encp var \"%s\" from %s:%d: bad rescode: %s (%d)", variable.c_str(),
          address.host.c_str(), address.port, encp::encpResCodeMessage(resCode), resCode);
  } else {
    MXLOG(mxlog::ERROR, kLogger, "Failed to get encp var \"%s\" from %s:%d: %s (%d)", variable.c_str(),
          address.host.c_str(), address.port, encp::encpErrorMessage(result), result);
  }
  return false;
}

bool Core::set_encp_var(const std::string& variable, const std::string& value) const {
  int resCode = 0;
  const int result = session->set(variable.c_str(), value.c_str(), kSetReplyWaitMs, &resCode);
  if (result == encp::ENCP_OK) return true;
  if (result == encp::ENCP_RESCODE_ERROR) {
    MXLOG(mxlog::ERROR, kLogger, "Failed to set encp var \"%s\" at %s:%d: bad rescode: %s (%d)", variable.c_str(),
          address.host.c_str(), address.port, encp::encpResCodeMessage(resCode), resCode);
  } else {
    MXLOG(mxlog::ERROR, kLogger, "Failed to set encp var \"%s\" at %s:%d: %s (%d)", variable.c_str(),
          address.host.c_str(), address.port, encp::encpErrorMessage(result), result);
  }
  return false;
}

// The two flags are separate requests, not one transaction. If the first fails, "enabled" is not
// touched; if the second fails, the new recognition flag stays in place. A poll that falls between
// them sees a mix: going from sleep to active it can find "enabled" false with recognition already
// true.
bool Core::write_mode(const char* recognition, const char* enabled) const {
  if (!set_encp_var("recognitionEnabled", recognition)) return false;
  return set_encp_var("enabled", enabled);
}

bool Core::request_new_mode(CoreState::Mode mode) const {
  switch (mode) {
    case CoreState::SLEEP:
      return request_new_mode_sleep();
    case CoreState::STANDBY:
      return request_new_mode_standby();
    case CoreState::ACTIVE:
      return request_new_mode_active();
  }
  MXLOG(mxlog::ERROR, kLogger, "Invalid core mode requested: %s", CoreState::mode_to_str(mode));
  return false;
}

bool Core::request_new_mode_sleep() const { return write_mode("false", "false"); }
bool Core::request_new_mode_standby() const { return write_mode("false", "true"); }
bool Core::request_new_mode_active() const { return write_mode("true", "true"); }

// Skips the request when the last known mode is already standby or active. Without any poll so
// far, or with sleep as the last mode, it writes the flag. The lock is dropped before the write,
// so readers of the state do not wait for the network here.
bool Core::ensure_enabled() const {
  {
    std::lock_guard<std::recursive_mutex> lock(state_lock);
    if (state && state->mode != CoreState::SLEEP) return true;
  }
  return set_encp_var("enabled", "true");
}

bool Core::request_terminate() const { return set_encp_var("terminate", "true"); }

bool Core::send_induction_loop_state(bool occupied) const {
  return set_encp_var("inductionLoop", occupied ? "1" : "0");
}

// Anything but the exact text "false" counts as a pass in progress, an empty answer included. When
// the read fails, in_progress is left as it was.
bool Core::request_current_pass_state(bool& in_progress) const {
  std::string text;
  if (!get_encp_var("passInProgress", text)) return false;
  in_progress = text != "false";
  return true;
}

// 0 means that the time is not known: it comes back both for a failed read and for a text that
// does not start with a number.
long Core::get_current_time() const {
  std::string text;
  if (!get_encp_var("time_t", text)) return 0;
  return std::strtol(text.c_str(), nullptr, 10);
}

// Holds state_lock through all the requests, so readers wait for the poll to end and do not see a
// half-filled state. poll_time is set first and under its own lock, so it tells when the last poll
// began, whether or not the core answered.
void Core::update_state() {
  {
    std::lock_guard<std::mutex> lock(poll_time_lock);
    poll_time = boost::posix_time::microsec_clock::local_time();
  }
  std::lock_guard<std::recursive_mutex> lock(state_lock);
  if (!state) state.emplace();
  CoreState& polled = *state;
  // Assume the core is down until the four required reads succeed. An early return then leaves up
  // false, while mode, ready and the serial number keep their values from the last good poll.
  polled.up = false;

  std::string enabled;
  std::string recognition;
  std::string ready;
  if (!get_encp_var("enabled", enabled) || !get_encp_var("recognitionEnabled", recognition) ||
      !get_encp_var("coreReady", ready) || !request_current_pass_state(polled.pass_in_progress))
    return;

  polled.up = true;
  // Cleared first because a failed read does not touch the string; otherwise an old monitor text
  // would pass for a new one. This read is optional and does not mark the core as down.
  polled.main_monitor.clear();
  get_encp_var("mainMonitor", polled.main_monitor);

  // "enabled" decides first: "true" with recognition "true" is active, "true" with "false" is
  // standby, and any other "enabled" text is sleep whatever recognition says.
  if (enabled != "true") {
    polled.mode = CoreState::SLEEP;
    if (recognition == "true")
      MXLOG(mxlog::WARNING, kLogger, "encp var \"enabled\" is \"false\" but \"recognitionEnabled\" is \"true\"");
  } else {
    polled.mode = recognition == "true" ? CoreState::ACTIVE : CoreState::STANDBY;
  }
  polled.ready = ready == "true";
  // Asked for only until a poll gets a non-empty answer; after that the number is kept for the
  // life of this object.
  if (polled.camera_serial_number.empty()) get_encp_var("cameraSerialNumber", polled.camera_serial_number);
}

// Hands out a copy, so the caller can go on without the lock. False means that no poll has started
// yet, and out is then unchanged.
bool Core::thread_safe_get_cached_state(CoreState& out) const {
  std::lock_guard<std::recursive_mutex> lock(state_lock);
  if (!state) return false;
  out = *state;
  return true;
}

// Before the first poll only the plain entity is added, with no state. A core that is up is shown
// through its own monitor text, and one that is down becomes a critical entry.
pugi::xml_node Core::collect(pugi::xml_node parent) const {
  CoreState cached;
  if (!thread_safe_get_cached_state(cached)) return append_my_entity(parent);
  if (cached.up) {
    const monitoring::xml_data_collector::SerializedCollector core(name, cached.main_monitor);
    return core.collect(parent);
  }
  pugi::xml_node element = append_my_entity(parent);
  element.append_attribute("state").set_value("down");
  set_importance(element, monitoring::IMPORTANCE_CRITICAL);
  return element;
}

void Core::thread_safe_get_xml_description(pugi::xml_node node) const {
  node.set_name("core");
  node.append_attribute("role").set_value(role_to_str(role));
  node.append_attribute("address").set_value((address.host + ":" + std::to_string(address.port)).c_str());
  CoreState cached;
  if (!thread_safe_get_cached_state(cached)) {
    node.append_attribute("status").set_value("unknown");
  } else if (cached.up) {
    node.append_attribute("status").set_value("up");
    node.append_attribute("mode").set_value(CoreState::mode_to_str(cached.mode));
    if (cached.pass_in_progress) node.append_attribute("pass_in_progress").set_value("true");
  } else {
    node.append_attribute("status").set_value("down");
  }
  if (!cached.camera_serial_number.empty())
    node.append_attribute("camera_serial_number").set_value(cached.camera_serial_number.c_str());
  std::lock_guard<std::mutex> lock(poll_time_lock);
  // A default ptime is special, which gives "never" before the first poll. The temporary string
  // lives until the end of this full expression; a pointer to it stored earlier would dangle.
  node.append_attribute("updated").set_value(
      poll_time.is_special() ? "never" : boost::posix_time::to_iso_string(poll_time).c_str());
}

}  // namespace core_interface
