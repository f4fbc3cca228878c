/*
 * Decides which recognition core of an axis should be active, and reports the axis as XML. Each
 * check first refreshes the cores' cached states, then lets the concrete axis judge those copies
 * and request mode changes. An axis with one core just keeps it active. An axis with two follows
 * the scheduler's plan for the time of day, but falls back to the usable core when the other is
 * down or, with a standby passive mode, not ready.
 */
#include "lanehub/axis.h"

#include <boost/date_time/posix_time/posix_time.hpp>
#include <stdexcept>
#include <string>

#include "core_scheduler/clock.h"
#include "core_scheduler/scheduler.h"
#include "mxlog/mxlog.h"

namespace core_interface {
namespace {

constexpr const char* kLogger = "core_interface";

boost::posix_time::ptime local_clock_now() {
  const tro::core_scheduler::LocalTime now = tro::core_scheduler::local_now();
  return boost::posix_time::ptime(now.date, now.time_of_day);
}

// A time never set is not_a_date_time, which is special, so an axis not yet checked reads "never".
std::string updated_text(const boost::posix_time::ptime& time) {
  return time.is_special() ? std::string("never") : boost::posix_time::to_iso_string(time);
}

}  // namespace

const char* Axis::role_to_str(Role role) {
  switch (role) {
    case PRE:
      return "pre";
    case POST:
      return "post";
  }
  return "unknown_axis_role";
}

std::ostream& operator<<(std::ostream& out, Axis::Role role) { return out << Axis::role_to_str(role); }

Axis::Axis(tro::core_scheduler::Scheduler* lane_scheduler, Role axis_role)
    : CompositeCollector(role_to_str(axis_role), ""), scheduler(lane_scheduler), role(axis_role) {}

// Keeps the address, so the core must live as long as the axis uses it. The order of adding is the
// order in which get_active_core searches.
void Axis::add_core(Core& core) {
  cores.push_back(&core);
  add_collector(&core);
}

// States are refreshed first because do_check reads only cached ones. If do_check throws,
// check_time keeps the time of the last completed check.
bool Axis::check() {
  for (Core* core : cores) core->update_state();
  const bool changed = do_check();
  const boost::posix_time::ptime now = local_clock_now();
  std::lock_guard<std::mutex> guard(check_time_lock);
  check_time = now;
  return changed;
}

// Returns true when it asked for activation, false when the core is active already. The request is
// repeated at each check that still finds another mode.
bool Axis::check_single_up_core(Core& core) {
  CoreState state;
  core.thread_safe_get_cached_state(state);
  if (state.mode == CoreState::ACTIVE) return false;
  const std::string message = std::string("The only ") + role_to_str(role) + " core (" +
                              Core::role_to_str(core.get_role()) +
                              ") is not in active mode. Trying to activate it...";
  MXLOG(mxlog::WARNING, kLogger, "%s", message.c_str());
  core.request_new_mode_active();
  return true;
}

// The first core that is both up and active wins, so left comes before right on a double axis;
// null when there is none.
Core* Axis::get_active_core() const {
  for (Core* core : cores) {
    CoreState state;
    if (core->thread_safe_get_cached_state(state) && state.up && state.mode == CoreState::ACTIVE) return core;
  }
  return nullptr;
}

void Axis::send_induction_loop_state(bool on) const {
  for (Core* core : cores) {
    CoreState state;
    if (core->thread_safe_get_cached_state(state) && state.up) core->send_induction_loop_state(on);
  }
}

// Goes to all cores, including those that are down, unlike the induction loop state.
void Axis::request_terminate() const {
  for (Core* core : cores) core->request_terminate();
}

void Axis::thread_safe_get_xml_description(pugi::xml_node node) const {
  node.set_name("axis");
  node.append_attribute("role") = role_to_str(role);
  boost::posix_time::ptime checked;
  {
    // Held just for the copy, so a check is not blocked while the cores write their descriptions.
    std::lock_guard<std::mutex> guard(check_time_lock);
    checked = check_time;
  }
  node.append_attribute("updated") = updated_text(checked).c_str();
  for (const Core* core : cores) core->thread_safe_get_xml_description(node.append_child("core"));
}

SingleCoreAxis::SingleCoreAxis(tro::core_scheduler::Scheduler* lane_scheduler, Axis::Role axis_role,
                               Core::Role core_role, const CoreAddress& address)
    : Axis(lane_scheduler, axis_role), core(core_role, address) {
  // The base class is built before the core member, so the core can be added only here in the
  // body.
  add_core(core);
}

// False covers both a core that is down and one already active; only an activation request gives
// true.
bool SingleCoreAxis::do_check() {
  CoreState state;
  if (core.thread_safe_get_cached_state(state) && state.up) return check_single_up_core(core);
  const std::string message = std::string("The only ") + role_to_str(role) + " core (" +
                              Core::role_to_str(core.get_role()) + ") is down";
  MXLOG(mxlog::CRITICAL, kLogger, "%s", message.c_str());
  return false;
}

void SingleCoreAxis::thread_safe_get_xml_description(pugi::xml_node node) const {
  node.append_attribute("type") = "single_core";
  Axis::thread_safe_get_xml_description(node);
}

DoubleCoreAxis::DoubleCoreAxis(tro::core_scheduler::Scheduler* lane_scheduler, Axis::Role axis_role,
                               const CoreAddress& left_address, const CoreAddress& right_address,
                               CoreState::Mode passive)
    : Axis(lane_scheduler, axis_role),
      left(Core::LEFT, left_address),
      right(Core::RIGHT, right_address),
      passive_mode(passive) {
  add_core(left);
  add_core(right);
  MXLOG(mxlog::INFO, kLogger, "Passive %s core mode: %s", role_to_str(role), CoreState::mode_to_str(passive_mode));
}

CoreState DoubleCoreAxis::polled(const Core& core) {
  CoreState state;
  core.thread_safe_get_cached_state(state);
  return state;
}

// With one core down, the other is activated whatever the schedule says. planned_side is left
// alone, so the core's return does not by itself count as a scheduled change.
bool DoubleCoreAxis::do_check() {
  const bool left_up = polled(left).up;
  const bool right_up = polled(right).up;
  const std::string axis = role_to_str(role);
  if (left_up && right_up) return check_when_both_cores_up();
  if (left_up) {
    MXLOG(mxlog::CRITICAL, kLogger, "%s", (axis + " right core is down").c_str());
    return check_single_up_core(left);
  }
  if (right_up) {
    MXLOG(mxlog::CRITICAL, kLogger, "%s", (axis + " left core is down").c_str());
    return check_single_up_core(right);
  }
  MXLOG(mxlog::CRITICAL, kLogger, "%s", ("All " + axis + " cores are down").c_str());
  return false;
}

// Readiness matters only when the passive core is kept in standby; with another passive mode the
// schedule applies at once. If just one core is ready it becomes the active one against the plan,
// logged as unscheduled.
bool DoubleCoreAxis::check_when_both_cores_up() {
  if (passive_mode == CoreState::STANDBY) {
    ensure_cores_enabled();
    const bool left_ready = polled(left).ready;
    const bool right_ready = polled(right).ready;
    if (!left_ready && !right_ready) {
      MXLOG(mxlog::CRITICAL, kLogger, "No ready cores on axis %s", role_to_str(role));
      return false;
    }
    if (left_ready && !right_ready) {
      MXLOG(mxlog::WARNING, kLogger, "Only left core ready on axis %s", role_to_str(role));
      check_scheduled_cores(false, left, right);
      return false;
    }
    if (right_ready && !left_ready) {
      MXLOG(mxlog::WARNING, kLogger, "Only right core ready on axis %s", role_to_str(role));
      check_scheduled_cores(false, right, left);
      return false;
    }
  }
  return check_when_both_cores_up_and_ready();
}

// Returns whether the planned side differs from the last one seen, not whether a switch took
// place.
bool DoubleCoreAxis::check_when_both_cores_up_and_ready() {
  const boost::posix_time::time_duration now = tro::core_scheduler::local_now().time_of_day;
  // The schedule is planned in whole seconds of the local day.
  const boost::posix_time::time_duration time_of_day(now.hours(), now.minutes(), now.seconds());
  tro::core_scheduler::Schedule schedule;
  {
    std::lock_guard<std::recursive_mutex> guard(scheduler->mutex);
    // Thrown before planned_side is touched, so the next check with a date compares against the
    // old side.
    if (scheduler->schedule_date.is_special()) throw std::runtime_error("Current date not set");
    // Copied under the scheduler's mutex so that the lookup below needs no lock.
    schedule = role == PRE ? scheduler->pre_schedule : scheduler->post_schedule;
  }
  const tro::core_scheduler::Schedule::CoreSide side = schedule.side_at(time_of_day);
  // The first run counts as a change: no side then LEFT gives true, LEFT again false, RIGHT true.
  const bool changed = !planned_side || *planned_side != side;
  planned_side = side;
  if (side == tro::core_scheduler::Schedule::LEFT) {
    check_scheduled_cores(changed, left, right);
  } else {
    check_scheduled_cores(changed, right, left);
  }
  return changed;
}

// Does nothing when both cores have their modes, so it can run at each check. A postponed switch
// is tried again next time, then with scheduled false as the side no longer changes.
void DoubleCoreAxis::check_scheduled_cores(bool scheduled, Core& to_active, Core& to_passive) {
  const CoreState active_state = polled(to_active);
  const CoreState passive_state = polled(to_passive);
  if (active_state.mode == CoreState::ACTIVE && passive_state.mode == passive_mode) return;
  const std::string message = std::string(scheduled ? "Scheduled" : "Unscheduled") + " switching " +
                              role_to_str(role) + "classifier from " + Core::role_to_str(to_passive.get_role()) +
                              " to " + Core::role_to_str(to_active.get_role());
  MXLOG(scheduled ? mxlog::INFO : mxlog::WARNING, kLogger, "%s", message.c_str());
  if (active_state.pass_in_progress) {
    MXLOG(mxlog::WARNING, kLogger,
          "Switching postponed because pass is in progress on the side planned to be active");
    return;
  }
  // A passive-to-be core that is not ready does not hold up the switch, even if it shows a pass in
  // progress.
  if (passive_state.ready && passive_state.pass_in_progress) {
    MXLOG(mxlog::WARNING, kLogger,
          "Switching postponed because pass is in progress on the side planned to be passive");
    return;
  }
  // Each core is asked only if its mode differs, the new active one first.
  if (active_state.mode != CoreState::ACTIVE) to_active.request_new_mode_active();
  if (passive_state.mode != passive_mode) to_passive.request_new_mode(passive_mode);
}

// Both cores are tried even if the first fails; a failure is logged and the check goes on.
void DoubleCoreAxis::ensure_cores_enabled() {
  if (!left.ensure_enabled()) MXLOG(mxlog::ERROR, kLogger, "Unable to ensure left core is enabled");
  if (!right.ensure_enabled()) MXLOG(mxlog::ERROR, kLogger, "Unable to ensure right core is enabled");
}

// The type is added before the base call, so it precedes role and updated in the output.
void DoubleCoreAxis::thread_safe_get_xml_description(pugi::xml_node node) const {
  node.append_attribute("type") = "double_core";
  Axis::thread_safe_get_xml_description(node);
}

}  // namespace core_interface
