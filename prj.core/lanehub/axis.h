// One camera axis of the lane ("pre" or "post") as the dispatcher models it: one or two recognition
// cores that the supervision thread polls every cycle, then brings into the modes the axis wants.
// A lone core that is up is always made active. Two cores follow the lane's day schedule, with the
// core that is not planned active held passive (asleep or in standby); a switch is put off while a
// vehicle passes on either side. Log records use the logger name "core_interface".
//
// Threads: check() and its decisions run on the supervision thread only, and read the cores'
// cached states directly right after the poll (that thread is their only writer). The
// description, get_active_core and send_induction_loop_state may run on any thread and see the
// cores only through their locked copies. The axis lock guards the check time alone; the
// scheduler's lock is held only while the schedule is copied; neither is held across a request.
#pragma once

#include <boost/date_time/posix_time/ptime.hpp>
#include <mutex>
#include <optional>
#include <ostream>
#include <pugixml.hpp>
#include <vector>

#include "core_scheduler/schedule.h"
#include "lanehub/core-proxy.h"
#include "monitoring/xml-data-collector.h"

namespace tro::core_scheduler {
class Scheduler;
}

namespace core_interface {

class Axis : public monitoring::xml_data_collector::CompositeCollector {
 public:
  enum Role : int { PRE = 0, POST = 1 };
  // "pre", "post"; "unknown_axis_role" for any other value.
  static const char* role_to_str(Role role);

  Axis(const Axis&) = delete;
  Axis& operator=(const Axis&) = delete;
  ~Axis() override = default;

  Role get_role() const { return role; }
  // The cores in list order (left before right).
  const std::vector<Core*>& get_cores() const { return cores; }

  // Polls every core, decides and asks for mode changes, records the check time. True when the
  // active core may have changed in this cycle, so that the lights are refreshed. A two-core
  // axis throws std::runtime_error "Current date not set" while the scheduler holds no schedule.
  bool check();
  // Keeps the only core that is up active; true when it had to be asked.
  bool check_single_up_core(Core& core);
  // The first listed core whose cached state is up and active; null when there is none.
  Core* get_active_core() const;
  // Forwards the loop state to every core that is up; results are not looked at.
  void send_induction_loop_state(bool on) const;
  // Asks every core to terminate, whatever its state.
  void request_terminate() const;
  // Fills `node` as the element "axis" of the status XML; the derived classes add "type" first.
  virtual void thread_safe_get_xml_description(pugi::xml_node node) const;

 protected:
  Axis(tro::core_scheduler::Scheduler* scheduler, Role role);

  // Puts a core (a member of the derived class) in the list and under the monitoring element.
  void add_core(Core& core);
  virtual bool do_check() = 0;

  tro::core_scheduler::Scheduler* const scheduler;  // the lane's; not owned
  const Role role;

 private:
  std::vector<Core*> cores;
  mutable std::mutex check_time_lock;
  boost::posix_time::ptime check_time;  // not-a-date-time until the first check
};
std::ostream& operator<<(std::ostream& out, Axis::Role role);

class SingleCoreAxis final : public Axis {
 public:
  SingleCoreAxis(tro::core_scheduler::Scheduler* scheduler, Axis::Role role, Core::Role core_role,
                 const CoreAddress& address);

  void thread_safe_get_xml_description(pugi::xml_node node) const override;

 protected:
  bool do_check() override;

 private:
  Core core;
};

class DoubleCoreAxis final : public Axis {
 public:
  // `passive`: the mode (sleep or standby) of the core that is not planned to be active.
  DoubleCoreAxis(tro::core_scheduler::Scheduler* scheduler, Axis::Role role, const CoreAddress& left_address,
                 const CoreAddress& right_address, CoreState::Mode passive);

  void thread_safe_get_xml_description(pugi::xml_node node) const override;
  CoreState::Mode get_passive_mode() const { return passive_mode; }

  bool check_when_both_cores_up();
  bool check_when_both_cores_up_and_ready();
  // Brings `to_active` to active and `to_passive` to the passive mode unless a pass holds it up;
  // `scheduled` tells whether the schedule has just asked for this pair.
  void check_scheduled_cores(bool scheduled, Core& to_active, Core& to_passive);
  // In standby the passive core must stay enabled, so that it is ready when switched to.
  void ensure_cores_enabled();

 protected:
  bool do_check() override;

 private:
  // The cached state of a core of this axis, read on the supervision thread right after its poll.
  static CoreState polled(const Core& core);

  Core left;
  Core right;
  const CoreState::Mode passive_mode;
  std::optional<tro::core_scheduler::Schedule::CoreSide> planned_side;  // absent until scheduled once
};

}  // namespace core_interface
