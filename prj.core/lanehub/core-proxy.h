// The dispatcher's ENCP client of one recognition core: it polls the core's switches and
// readiness into a cache that other threads copy under a lock, changes the core's mode, asks it to
// terminate, forwards the induction-loop state, reads any single variable, and describes the core
// in the status XML and the monitoring XML. Reads are session-less ENCP requests, each on its own
// connection. Sets are made in a session of the lane's core account (a core takes its switches,
// loop and termination only from one), opened at the first set and again when the core no longer
// knows it (it restarted); no other retry is made here. Failures are logged once at ERROR under
// the logger name "core_interface" and reported as false; nothing throws on a failed exchange.
//
// Threads: the supervision thread polls and switches; the request server's worker describes,
// collects, forwards the loop state and terminates. The state lock is held for a whole poll, so a
// reader never sees a half-updated state; the poll time has its own lock, never held with it.
#pragma once

#include <boost/date_time/posix_time/ptime.hpp>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <ostream>
#include <pugixml.hpp>
#include <string>

#include "monitoring/xml-data-collector.h"

namespace encp {
class KeptSession;
}

namespace core_interface {

struct CoreAddress {
  std::string host;
  std::uint16_t port = 0;
  // The core account the sets are made in: the lane's one core password, as the cores have it.
  std::string user = "ruvo";
  std::string password = "wexo";
};

// The polled state of one core. While `up` is false the other fields keep the values of the
// last successful poll: readers look at `up` first.
struct CoreState {
  enum Mode : int { SLEEP = 1, STANDBY = 2, ACTIVE = 3 };
  // "sleep", "standby", "active"; "unknown_core_mode" for any other value.
  static const char* mode_to_str(Mode mode);

  bool up = false;
  Mode mode = SLEEP;
  bool pass_in_progress = false;  // "passInProgress" is not exactly "false"
  bool ready = false;             // "coreReady" is exactly "true"
  std::string main_monitor;
  std::string camera_serial_number;  // read until a non-empty value is held, then kept
};
std::ostream& operator<<(std::ostream& out, CoreState::Mode mode);

class Core : public monitoring::xml_data_collector::BaseCollector {
 public:
  enum Role : int { LEFT = 1, RIGHT = 2 };
  // "left", "right"; "unknown_core_role" for any other value.
  static const char* role_to_str(Role role);

  // A whole core monitor report fits in one read; a longer value fails the read.
  static constexpr std::size_t kValueBufferBytes = 220000;

  Core(Role role, CoreAddress address);
  ~Core() override;
  Core(const Core&) = delete;
  Core& operator=(const Core&) = delete;

  Role get_role() const { return role; }
  const CoreAddress& get_address() const { return address; }

  // One poll: "enabled", "recognitionEnabled", "coreReady" and "passInProgress" must all be read
  // for the core to count as up; then its monitor and, until held, its camera serial number.
  void update_state();
  // False, with `state` untouched, before the first poll has started.
  bool thread_safe_get_cached_state(CoreState& state) const;

  // `value` is changed only on success.
  bool get_encp_var(const std::string& name, std::string& value) const;
  bool set_encp_var(const std::string& name, const std::string& value) const;

  // Each writes "recognitionEnabled" first and "enabled" only when that succeeded; the result is
  // that of the last write made.
  bool request_new_mode(CoreState::Mode mode) const;
  bool request_new_mode_sleep() const;
  bool request_new_mode_standby() const;
  bool request_new_mode_active() const;
  // Sets "enabled" to "true" unless the cached state says the core is in standby or active
  // (down or not), in which case nothing is sent.
  bool ensure_enabled() const;
  bool request_terminate() const;
  bool send_induction_loop_state(bool occupied) const;
  // `in_progress` is true unless the text is exactly "false"; changed only on success.
  bool request_current_pass_state(bool& in_progress) const;
  // The core's "time_t" as a decimal number (strtol); 0 when the read fails.
  long get_current_time() const;

  // The core's own monitor tree renamed to the role while it is up; a critical "down" entity
  // while it is not; a plain entity before the first poll.
  pugi::xml_node collect(pugi::xml_node parent) const override;
  // Fills `node` as the element "core" of the status XML.
  void thread_safe_get_xml_description(pugi::xml_node node) const;

 private:
  bool write_mode(const char* recognition, const char* enabled) const;

  const Role role;
  const CoreAddress address;
  const std::unique_ptr<encp::KeptSession> session;

  mutable std::recursive_mutex state_lock;
  std::optional<CoreState> state;

  mutable std::mutex poll_time_lock;
  boost::posix_time::ptime poll_time;  // not-a-date-time until the first poll
};
std::ostream& operator<<(std::ostream& out, Core::Role role);

}  // namespace core_interface
