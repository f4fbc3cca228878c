// The dispatcher's model of its lane, built once from the "dispatcher" settings: the pre and the
// post axis with their cores, and the scheduler that plans which core of a two-core axis is
// active. The supervision loop calls check() once per cycle: it brings the schedule to today,
// checks both axes and keeps the lane controller's lights in line with the active cores (at the
// first check, after a change an axis asked for, once the active core of an axis is another than
// the one its lights were last set for, and at least every "lights-check-interval-s").
// Log records use the logger name "core_interface".
//
// Threads: construction, check() and destruction run on the supervision thread; the description
// and request_terminate() on the request server's worker. The lane lock guards the check time
// and the lights step (lock order: lane lock, then a core's state lock); the description never
// holds two locks at once.
#pragma once

#include <boost/date_time/posix_time/ptime.hpp>
#include <memory>
#include <mutex>
#include <optional>
#include <pugixml.hpp>
#include <stdexcept>

#include "core_scheduler/clock.h"
#include "core_scheduler/scheduler.h"
#include "lanehub/axis.h"
#include "lanehub/lc-client.h"
#include "property-tree/mxprops.h"

namespace core_interface {

class InitializationException : public std::runtime_error {
 public:
  InitializationException() : std::runtime_error("core_interface::InitializationException") {}
};

class Lane {
 public:
  static constexpr int kDefaultLightsCheckIntervalS = 120;
  static constexpr const char* kDefaultHost = "127.0.0.1";
  // Pre left; plus 1 for the post axis, plus 2 for the right side.
  static constexpr int kBasePort = 7080;

  // `config`: the dispatcher's settings subtree; the cores' account is its "encp-account.user"
  // ("ruvo") and "encp-account.password" ("wexo"), the lane's one core password. Throws std::runtime_error "Unable to create
  // switching strategy" or "Unable to initialize switching strategy", mxprops::PropsError for a
  // missing method or a value that does not convert, and InitializationException (after its
  // ERROR) for an axis without a core or a port outside 1-65535. A strategy's exception while
  // the first schedules are computed goes on as it is.
  explicit Lane(const mxprops::PTree::ConstRef& config);
  Lane(const Lane&) = delete;
  Lane& operator=(const Lane&) = delete;
  ~Lane();

  // One supervision cycle; `laneController` may be null. A strategy's exception and the axes'
  // "Current date not set" leave it before the lights step, the lights not refreshed.
  void check(tro::dispatcher::ILaneControllerInterface* laneController);
  // Fills `node` as the element "cores" of the status XML.
  void thread_safe_get_xml_description(pugi::xml_node node) const;
  void request_terminate() const;

  Axis* get_pre_axis() const { return pre_axis.get(); }
  Axis* get_post_axis() const { return post_axis.get(); }
  tro::core_scheduler::Scheduler& get_scheduler() { return scheduler; }

 private:
  // `account`: the core account's user and password, for every core of the axis.
  static void init_axis(tro::core_scheduler::Scheduler* scheduler, Axis::Role role,
                        const mxprops::PTree::ConstRef& config, const CoreAddress& account,
                        std::unique_ptr<Axis>& axis);

  // Declared first so that the axes, which refer to it, go before it.
  mutable tro::core_scheduler::Scheduler scheduler;
  std::unique_ptr<Axis> pre_axis;
  std::unique_ptr<Axis> post_axis;
  boost::posix_time::time_duration lights_check_interval;

  mutable std::mutex lock;
  boost::posix_time::ptime check_time;  // not-a-date-time until the first check
  // Wall time of the last lights update, so that a daylight-saving change of local time neither
  // holds the lights up for an hour nor repeats them; none until the first.
  std::optional<tro::core_scheduler::WallTime> last_lights_check;
  // The core role each axis's lights were last set for (none when the axis had no active core).
  // A switch asked for in a check is seen in the next poll, so the lights are set again once the
  // active core they were set for is no longer the active one.
  std::optional<Core::Role> pre_lights_role;
  std::optional<Core::Role> post_lights_role;
};

}  // namespace core_interface
