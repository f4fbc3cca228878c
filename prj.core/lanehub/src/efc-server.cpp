/*
 * Serves the dispatcher's requests about the lane: status, schedule, core variables, sensor
 * events, direction, reload and shutdown. The constructor binds operation names to handlers, and
 * doProcessRequest tries the base server before them. A handler checks its parameters, acts
 * through the global lane or the objects given to init, and fills reply; failures leave as
 * ServiceException or OperationException. Shutdown works through a flag and a condition variable
 * that release the thread in waitForTermination. Schedules already worked out are kept between
 * requests until the strategy changes or their day has passed.
 */
#include "lanehub/efc-server.h"

#include "build-info/tro-meta.h"
#include "core_scheduler/clock.h"
#include "core_scheduler/schedule.h"
#include "lanehub/lights.h"
#include "lanehub/monitoring-service.h"
#include "mxlog/mxlog.h"

#include <boost/date_time/gregorian/gregorian.hpp>

#include <charconv>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <ctime>
#include <thread>

namespace {

constexpr const char* kLogger = "EfcServer";

using ServiceException = efc::Server::ServiceException;
using OperationException = efc::Server::OperationException;

std::string utc_text(std::time_t now) {
  std::tm utc{};
  gmtime_r(&now, &utc);
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &utc);
  return text;
}

// 1 to 499 days, decimal, an optional "+" in front and nothing else.
int parse_days(const std::string& text) {
  const char* begin = text.data();
  const char* end = begin + text.size();
  // from_chars does not accept a leading "+", so it is skipped by hand: "+30" gives 30.
  if (begin != end && *begin == '+') ++begin;
  int days = 0;
  const auto [stop, error] = std::from_chars(begin, end, days);
  // The empty test comes first so that *begin is not read for "" or "+". Trailing text leaves stop
  // before end, so "30d" is refused, as are "0", "500" and a number too large for int.
  if (begin == end || *begin == '-' || error != std::errc() || stop != end || days < 1 || days > 499)
    throw ServiceException(3, "days");
  return days;
}

// The core variables that carry a picture of the camera.
bool is_camera_image(const std::string& variable) {
  const std::string name = efc::Server::lowerCase(variable);
  return name == "frame1" || name == "frame2" || name == "frameshield" || name == "rawframe";
}

// Any name but "pre" gives the post axis, so callers must check the name before they call.
core_interface::Axis* axis_named(const std::string& name) {
  core_interface::Lane* lane = global_get_lane();
  return name == "pre" ? lane->get_pre_axis() : lane->get_post_axis();
}

}  // namespace

EfcServer::EfcServer(std::string output_mode, std::string computer_uuid, int lane_width)
    : efc::Server("TRO4", "Toll Roadside Observer"),
      outputMode(std::move(output_mode)),
      computerUuid(std::move(computer_uuid)),
      laneWidth(lane_width) {
  dispatcher.addHandler("GetStatus", &EfcServer::handle_GetStatus);
  dispatcher.addHandler("SensorToggled", &EfcServer::handle_SensorToggled);
  dispatcher.addHandler("Shutdown", &EfcServer::handle_Shutdown);
  dispatcher.addHandler("GetCoreVar", &EfcServer::handle_GetCoreVar);
  dispatcher.addHandler("ReloadSettings", &EfcServer::handle_ReloadSettings);
  dispatcher.addHandler("SetDirection", &EfcServer::handle_SetDirection);
  dispatcher.addHandler("CoreStatusChanged", &EfcServer::handle_CoreStatusChanged);
  dispatcher.addHandler("GetSchedule", &EfcServer::handle_GetSchedule);
  // A new handler that changes something needs its name here as well as in the dispatcher.
  // GetCoreVar is left out because only its camera pictures are restricted, and it checks those
  // itself.
  for (const char* operation : {"Shutdown", "SetDirection", "SensorToggled", "ReloadSettings"})
    addStateChangingOperation(operation);
}

// No request may meet members that are already gone.
EfcServer::~EfcServer() { stop(); }

// The pointer is kept but not owned, so the controller must outlive its use by this server.
void EfcServer::setLaneController(tro::dispatcher::ILaneControllerInterface* controller) { laneController = controller; }

// Only stores what the handlers need and always returns 0. Without a reloader ReloadSettings
// answers with an error, and without a direction changer a real change of direction fails.
int EfcServer::init(const tbf::PSubsystemServices& services_, const efc::client::ServerSocket& lane_controller,
                    const std::shared_ptr<tro::dispatcher::SettingsReloader>& reloader, const std::string& instance_id,
                    const std::string& platform_, const tro::utils::LaneDirectionType& direction,
                    const std::shared_ptr<tro::dispatcher::DirectionChanger>& direction_changer) {
  services = services_;
  laneControllerSocket = lane_controller;
  settingsReloader = reloader;
  instanceId = instance_id;
  platform = platform_;
  laneDirection = direction;
  directionChanger = direction_changer;
  initialized = true;
  return 0;
}

// The base server goes first, so an operation it handles itself does not reach a handler of the
// same name here.
bool EfcServer::doProcessRequest(const std::string& op, const Request& request, std::string& reply) {
  if (efc::Server::doProcessRequest(op, request, reply)) return true;
  return dispatcher.dispatch(*this, op, request, reply);
}

void EfcServer::extendRequestsList(std::list<std::string>& list) const {
  efc::Server::extendRequestsList(list);
  list.insert(list.end(), dispatcher.requests.begin(), dispatcher.requests.end());
  // Sorted after both sources are in, so the names of the base server and of this one appear as a
  // single ordered list.
  list.sort();
}

// The flag is set under the mutex, so a signal raised before the other thread starts waiting is
// not lost. Several signals before one wait count as one.
void EfcServer::raiseTermination() {
  {
    std::lock_guard<std::mutex> lock(terminationMutex);
    terminationSignalled = true;
  }
  terminationCondition.notify_one();
}

// raiseTermination on its own only wakes the waiting thread; terminated_ is set here alone, for a
// real request to end.
void EfcServer::requestTermination() {
  raiseTermination();
  terminated_ = true;
}

void EfcServer::waitForTermination() {
  {
    std::unique_lock<std::mutex> lock(terminationMutex);
    // The predicate covers spurious wake-ups and a signal that came before the wait.
    terminationCondition.wait(lock, [this] { return terminationSignalled; });
    // Reset under the lock, so the next call waits for a new signal.
    terminationSignalled = false;
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(3));
}

void EfcServer::handle_GetStatus(const Request&, std::string& reply) {
  pugi::xml_document doc;
  pugi::xml_node root = createStandardHeader(doc, "GetStatus", 0, "");
  // Taken once, so the number and the UTC text in Timestamp describe the same second.
  const std::time_t now = std::time(nullptr);
  pugi::xml_node timestamp = root.append_child("Timestamp");
  // Cut to 32 unsigned bits, which holds times up to the year 2106.
  timestamp.append_attribute("time_t") = static_cast<unsigned>(static_cast<std::uint32_t>(now));
  timestamp.text() = utc_text(now).c_str();
  root.append_child("instance_id").text() = instanceId.c_str();
  root.append_child("lane_width").text() = laneWidth;
  root.append_child("lane_direction").text() = tro::utils::laneDirectionToStr(laneDirection).c_str();
  root.append_child("lane_controller").append_attribute("address") =
      (laneControllerSocket.host + ":" + std::to_string(laneControllerSocket.port)).c_str();
  root.append_child("platform").text() = platform.c_str();
  root.append_child("tro_version").text() = tro::meta::version_string().c_str();
  pugi::xml_node revision = root.append_child("dispatcher_revision");
  revision.text() = tro::meta::revision();
  revision.append_attribute("modified") = tro::meta::working_copy_modified() ? "true" : "false";
  root.append_child("dispatcher_branch").text() = tro::meta::branch().c_str();
  root.append_child("lights_control").text() =
      tro::dispatcher::is_lights_control_supported(laneController) ? "on" : "off";
  root.append_child("tro_output_mode").text() = outputMode.c_str();
  root.append_child("computer_uuid").text() = computerUuid.c_str();
  global_get_lane()->thread_safe_get_xml_description(root.append_child("cores"));
  // The collectors add their elements straight to the reply's root, so this has to come before the
  // document is turned into text.
  global_get_root_monitoring_collector()->collect(root);
  xmlToString(doc, reply);
}

void EfcServer::handle_SensorToggled(const Request& request, std::string& reply) {
  std::string sensor;
  std::string on;
  request.getAndValidate("sensor", sensor);
  request.getAndValidate("on", on);
  // Both values are checked before anything is sent, because axis_named would take any wrong name
  // for the post axis. The comparison is exact: "entry" or "true" is refused.
  if (on != "0" && on != "1") throw ServiceException(3, "on");
  if (sensor != "ENTRY" && sensor != "EXIT") throw ServiceException(3, "sensor");
  axis_named(sensor == "ENTRY" ? "pre" : "post")->send_induction_loop_state(on == "1");
  createSimpleResponse(reply, "SensorToggled", "");
}

// Only all=1 ends the cores too; without the parameter, or with another value, just the dispatcher
// stops. The cores are told first, before the termination signal is raised.
void EfcServer::handle_Shutdown(const Request& request, std::string& reply) {
  std::string all;
  if (request.getParam("all", all) && all == "1") {
    MXLOG(mxlog::TRACE, kLogger, "Shutting down all TRO cores");
    global_get_lane()->request_terminate();
  }
  requestTermination();
  createSimpleResponse(reply, "Shutdown", "");
}

// Checks run from cheap to costly: parameters, permission, configured core, last known state, and
// only then a request to the core. Code 3 marks a bad parameter, 100001 a refusal and 100002 a
// core that gives no value.
void EfcServer::handle_GetCoreVar(const Request& request, std::string& reply) {
  std::string var;
  std::string axis;
  std::string side;
  request.getAndValidate("var", var);
  request.getAndValidate("axis", axis);
  request.getAndValidate("side", side);
  if (side != "left" && side != "right") throw ServiceException(3, "side");
  if (axis != "pre" && axis != "post") throw ServiceException(3, "axis");
  // The live picture of the lane shows who drives through: only for those who may change the
  // lane's state (this machine, the lane controller, the access list or the login).
  if (is_camera_image(var) && !mayChangeState(request)) {
    // Request info may be absent, and the address in the log and the answer is then empty.
    const std::string address = request.info() != nullptr ? request.info()->remoteAddress : "";
    logRejection(request, mxlog::WARNING, "refused camera image",
                 "GetCoreVar " + var + " from " + address + " refused: the camera image is not served to this peer");
    throw OperationException("GetCoreVar", 100001, "GetCoreVar " + var + " is not allowed from " + address);
  }
  const core_interface::Core::Role role = side == "left" ? core_interface::Core::LEFT : core_interface::Core::RIGHT;
  const core_interface::Core* core = nullptr;
  // An axis may have a core on one side only, so a valid side can still find nothing; that is
  // answered as a parameter error.
  for (const core_interface::Core* candidate : axis_named(axis)->get_cores()) {
    if (candidate->get_role() == role) {
      core = candidate;
      break;
    }
  }
  if (core == nullptr) throw ServiceException(3, "requested core not configured");
  core_interface::CoreState state;
  // The polled state spares a request to a core already known to be down. The value itself is read
  // live below, so that read can still fail.
  if (!core->thread_safe_get_cached_state(state)) throw OperationException("GetCoreVar", 100002, "core state unknown");
  if (!state.up) throw OperationException("GetCoreVar", 100002, "core is down");
  std::string value;
  if (!core->get_encp_var(var, value)) throw OperationException("GetCoreVar", 100002, "request to core failed");
  pugi::xml_document doc;
  createStandardHeader(doc, "GetCoreVar", 0, "").append_child("value").text() = value.c_str();
  xmlToString(doc, reply);
}

// Works in two steps: the settings are read again, then the scheduler takes its parameters from
// them. The second step runs only if the first succeeds, and if it fails the first is not undone
// here.
void EfcServer::handle_ReloadSettings(const Request&, std::string& reply) {
  if (!settingsReloader) {
    MXLOG(mxlog::ERROR, kLogger, "Unable to reload settings: no reloader");
    throw ServiceException(100001, "Unable to reload settings: no reloader");
  }
  MXLOG(mxlog::INFO, kLogger, "Requested to reload settings");
  bool reloaded = false;
  try {
    if (settingsReloader->reload()) {
      MXLOG(mxlog::DEBUG, kLogger, "Successfully reloaded settings");
      if (global_get_lane()->get_scheduler().reload_params()) {
        MXLOG(mxlog::DEBUG, kLogger, "Successfully reloaded lane params");
        reloaded = true;
      }
    }
  } catch (const std::exception& e) {
    throw ServiceException(100001, std::string("Unable to reload settings: ") + e.what());
  }
  if (!reloaded) {
    MXLOG(mxlog::ERROR, kLogger, "Error reloading lane params");
    // Thrown outside the try block; inside it the handler above could catch it and replace code 5
    // with 100001.
    throw ServiceException(5, "Unable to reload settings");
  }
  createSimpleResponse(reply, "ReloadSettings", "success");
}

void EfcServer::handle_SetDirection(const Request& request, std::string& reply) {
  if (laneDirection == kNotReversible) {
    logRejection(request, mxlog::ERROR, "SetDirection on a non-reversible lane",
                 "Attempted to SetDirection on a non-reversive lane");
    throw OperationException("SetDirection", 100000, "Lane is not reversive");
  }
  std::string value;
  request.getAndValidate("value", value);
  MXLOG(mxlog::TRACE, kLogger, "Attempting SetDirection: %s", value.c_str());
  // Has no initial value, which is fine because the catch block always throws: past it the
  // direction is set.
  tro::utils::LaneDirectionType direction;
  try {
    direction = tro::utils::setLaneDirectionFromStr(value);
  } catch (const std::exception& e) {
    logRejection(request, mxlog::ERROR, "bad lane direction", std::string("Failed to parse lane direction: ") + e.what());
    throw ServiceException(3, "value");
  }
  // A change whose command still runs (the dispatcher is stopping for it) is not started again,
  // nor undone: each request would run the command once more.
  if (directionChanger && directionChanger->changeRunning()) {
    logRejection(request, mxlog::WARNING, "SetDirection while a change runs",
                 "SetDirection " + value + " refused: a direction change is still running");
    throw OperationException("SetDirection", 100001, "a direction change is still running");
  }
  if (direction == laneDirection) {
    MXLOG(mxlog::TRACE, kLogger, "Direction unchanged, done nothing");
    createSimpleResponse(reply, "SetDirection", "success");
    return;
  }
  using Launch = tro::dispatcher::DirectionChanger::Launch;
  // Blocks until the command ends or the changer is stopped. A failure throws before laneDirection
  // is touched, so the same direction can be requested again.
  const Launch launched = directionChanger ? directionChanger->launch(direction) : Launch::Failed;
  if (launched == Launch::Failed) throw OperationException("SetDirection", 100001, "Direction change command failed");
  // Finished, or left running because the dispatcher is stopping (which is what a change that
  // restarts it does): either way the lane now goes the new way.
  laneDirection = direction;
  MXLOG(mxlog::INFO, kLogger, "Lane direction changed to %s", tro::utils::laneDirectionToStr(direction).c_str());
  createSimpleResponse(reply, "SetDirection", "will now restart");
}

void EfcServer::handle_CoreStatusChanged(const Request&, std::string& reply) {
  createSimpleResponse(reply, "CoreStatusChanged", "");
}

// Builds one element per day, starting today, with the schedules of both axes. With days=3 on 30
// May it gives 30 May, 31 May and 1 June. Days worked out by earlier requests come from
// scheduleDays.
void EfcServer::handle_GetSchedule(const Request& request, std::string& reply) {
  std::string daysText;
  request.getAndValidate("days", daysText);
  const int days = parse_days(daysText);
  try {
    pugi::xml_document doc;
    pugi::xml_node root = createStandardHeader(doc, "GetSchedule", 0, "");
    tro::core_scheduler::Scheduler& scheduler = global_get_lane()->get_scheduler();
    tro::core_scheduler::PSwitchingStrategy strategy;
    {
      // The description and the strategy are taken under one lock, so a reload cannot slip in
      // between and make them disagree. The days are computed after it is released.
      std::lock_guard<std::recursive_mutex> guard(scheduler.mutex);
      scheduler.get_xml_description(root);
      strategy = scheduler.strategy;
    }
    pugi::xml_node schedule = root.append_child("schedule");
    // Echoed as received, so a request for "+7" shows "+7".
    schedule.append_attribute("days") = daysText.c_str();
    const boost::gregorian::date today = tro::core_scheduler::local_now().date;
    // A day's schedules depend on the strategy and the date only; a reload installs a new strategy.
    if (strategy != scheduleStrategy) {
      scheduleDays.clear();
      scheduleStrategy = strategy;
    }
    // lower_bound gives the first day not before today, so past days go and today stays: with 3 to
    // 10 May kept and today the 5th, the 3rd and 4th are removed. Without this the map would grow
    // day by day.
    scheduleDays.erase(scheduleDays.begin(), scheduleDays.lower_bound(today));
    int computedDays = 0;
    for (int k = 0; k < days; ++k) {
      const boost::gregorian::date date = today + boost::gregorian::days(k);
      pugi::xml_node day = schedule.append_child("day");
      char text[32];
      std::snprintf(text, sizeof text, "%04d-%02d-%02d", static_cast<int>(date.year()), static_cast<int>(date.month()),
                    static_cast<int>(date.day()));
      day.append_attribute("date") = text;
      auto known = scheduleDays.find(date);
      if (known == scheduleDays.end()) {
        std::pair<tro::core_scheduler::Schedule, tro::core_scheduler::Schedule> computed;
        // first is the pre axis and second the post axis, as written out below. Without a strategy
        // both stay default-built and are kept like any other day.
        if (strategy) strategy->get_schedule(computed.first, computed.second, date);
        known = scheduleDays.emplace(date, std::move(computed)).first;
        ++computedDays;
      }
      known->second.first.get_xml_description(day.append_child("pre"));
      known->second.second.get_xml_description(day.append_child("post"));
    }
    MXLOG(mxlog::DEBUG, kLogger, "Schedule of %d days: %d computed, %d kept", days, computedDays, days - computedDays);
    xmlToString(doc, reply);
  } catch (const efc::Server::GenericException&) {
    // Errors that already carry a service code pass through unchanged; only other exceptions
    // become 100001 below.
    throw;
  } catch (const std::exception& e) {
    throw OperationException("GetSchedule", 100001, e.what());
  }
}
