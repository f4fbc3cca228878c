/*
 * Keeps the process-wide lane, monitoring service and root collector, and turns clock and version
 * checks into monitor states. A pass compares the lane controller's clock, then the cores that are
 * up on the pre and post axes, with the local time, and the core versions with this build's. The
 * first deviation found sets the entity's state and comment, and only a full pass sets it back to
 * normal. The objects must have been created by global_init_objects() before the checks or getters
 * are used.
 */
#include "lanehub/monitoring-service.h"

#include "build-info/tro-meta.h"
#include "mxlog/mxlog.h"

#include <charconv>
#include <cstdlib>
#include <cstring>

namespace {

constexpr const char* kLogger = "lanehub";

// The main monitor lives as long as the process, so a second service (a restarted dispatcher part,
// a test) finds the entities and states of the first instead of failing to create them.
monitoring::IEntity* entity_named(const char* name) {
  monitoring::IMonitor* monitor = monitoring::get_main_monitor();
  monitoring::IEntity* entity = monitor->create_entity(name);
  return entity != nullptr ? entity : monitor->find_entity(name);
}

// Looks before registering, so a second service reuses the state that the first one registered. An
// id of 0 is taken as "not found".
monitoring::state_t custom_state(monitoring::IEntity* entity, const char* name) {
  const monitoring::state_t found = entity->find_custom_state(name);
  return found != 0 ? found : entity->register_state(name, monitoring::IMPORTANCE_MALFUNCTION);
}

struct GlobalObjects {
  monitoring::xml_data_collector::CompositeCollector rootCollector{"root", "monitor"};
  std::unique_ptr<core_interface::Lane> lane;
  std::shared_ptr<MonitoringService> monitoringService;
};

// Null until global_init_objects() and again after a failed start or global_destroy_objects(). The
// getters dereference it unchecked, so callers must know that it exists, for example from
// global_objects_exist().
std::unique_ptr<GlobalObjects> globals;

// Absolute difference, so a clock ahead counts like one behind: 100 and 97 give 3 in either order.
std::int64_t distance_s(std::int64_t a, std::int64_t b) { return a > b ? a - b : b - a; }

std::string source_name(const core_interface::Axis* axis, const core_interface::Core* core) {
  return std::string(core_interface::Axis::role_to_str(axis->get_role())) + "_" +
         core_interface::Core::role_to_str(core->get_role());
}

// A core without a cached state counts as down. The checks skip such cores, so a stopped core
// raises no clock or version alarm.
bool is_up(const core_interface::Core* core) {
  core_interface::CoreState state;
  return core->thread_safe_get_cached_state(state) && state.up;
}

// Empty when the variable cannot be read or is not entirely a decimal number. The caller treats
// that as a fault of the core's clock, not as a reason to skip it.
std::optional<std::int64_t> core_clock(const core_interface::Core* core) {
  std::string text;
  if (!core->get_encp_var("time_t", text)) return std::nullopt;
  std::int64_t seconds = 0;
  const char* end = text.data() + text.size();
  const auto [stop, error] = std::from_chars(text.data(), end, seconds);
  if (error != std::errc() || stop != end || stop == text.data()) return std::nullopt;
  return seconds;
}

}  // namespace

// The sending service starts undefined because nothing is known until its first state change is
// reported. The entities are shared, so constructing another service also resets what an earlier
// one had set.
MonitoringService::MonitoringService() {
  timeSyncEntity = entity_named("time_sync");
  versionsEntity = entity_named("versions");
  sendingServiceEntity = entity_named("sending_service");
  outOfSyncState = custom_state(timeSyncEntity, "out_of_sync");
  timeSyncEntity->set_state_normal();
  versionsMismatchState = custom_state(versionsEntity, "versions_mismatch");
  versionsEntity->set_state_normal();
  failedState = custom_state(sendingServiceEntity, "failed");
  sendingServiceEntity->set_state_undefined();
}

bool MonitoringService::report_time_out_of_sync(const char* source) {
  // Must be worked out before set_state(), which would make the entity look already out of sync.
  // Sources A, A, B in a row return true, false, true, which lets the caller log changes only.
  const bool changed = !time_is_out_of_sync() || outOfSyncSource != source;
  timeSyncEntity->set_state(outOfSyncState);
  timeSyncEntity->set_comment(source);
  outOfSyncSource = source;
  return changed;
}

void MonitoringService::report_time_sync_normal() {
  timeSyncEntity->set_state_normal();
  timeSyncEntity->reset_comment();
  // The entity's return to normal already makes the next report count as changed, even for the
  // same source.
  outOfSyncSource.clear();
}

bool MonitoringService::time_is_out_of_sync() const { return timeSyncEntity->get_state() == outOfSyncState; }

bool MonitoringService::report_versions_mismatch(const char* text) {
  // Same rule as for the clock: compare with the old state and text first, then overwrite them.
  const bool changed = versionsEntity->get_state() != versionsMismatchState || mismatchText != text;
  versionsEntity->set_state(versionsMismatchState);
  versionsEntity->set_comment(text);
  mismatchText = text;
  return changed;
}

void MonitoringService::report_versions_normal() {
  versionsEntity->set_state_normal();
  versionsEntity->reset_comment();
  mismatchText.clear();
}

void MonitoringService::sendingServiceStateChanged(bool working) {
  MXLOG(mxlog::TRACE, "MonitoringService", "sendingServiceStateChanged(working=%s)", working ? "true" : "false");
  if (working) sendingServiceEntity->set_state_normal();
  else sendingServiceEntity->set_state(failedState);
}

// Returns false both when the objects already exist, which are then left alone, and when the lane
// cannot be initialised.
bool global_init_objects(const mxprops::PTree::ConstRef& dispatcherSettings) {
  if (globals) return false;
  globals = std::make_unique<GlobalObjects>();
  globals->monitoringService = std::make_shared<MonitoringService>();
  try {
    globals->lane = std::make_unique<core_interface::Lane>(dispatcherSettings);
  } catch (const core_interface::InitializationException&) {
    // Drops the service made above too, so global_objects_exist() is false and a later call can
    // try again.
    globals.reset();
    return false;
  }
  // Added only now because the axes belong to the lane, which has to be built first.
  globals->rootCollector.add_collector(&monitoring::get_main_monitor()->get_xml_data_collector());
  globals->rootCollector.add_collector(globals->lane->get_pre_axis());
  globals->rootCollector.add_collector(globals->lane->get_post_axis());
  return true;
}

void global_destroy_objects() {
  if (!globals) return;
  // The lane goes first, while globals and the monitoring service can still be reached through the
  // getters.
  globals->lane.reset();
  globals->monitoringService.reset();
  globals.reset();
}

bool global_objects_exist() { return globals != nullptr; }

core_interface::Lane* global_get_lane() { return globals->lane.get(); }

// The caller gets a share of the ownership, so a service it holds outlives
// global_destroy_objects().
std::shared_ptr<MonitoringService> global_get_monitoring_service() { return globals->monitoringService; }

monitoring::xml_data_collector::CompositeCollector* global_get_root_monitoring_collector() {
  return &globals->rootCollector;
}

// Stops at the first core that is up and deviates; true also when no core is up. The limit is
// inclusive: with a threshold of 5, a clock 5 s off passes and one 6 s off is reported. Success is
// left to the caller to report, because one entity covers both axes and the lane controller.
bool check_time_sync_for_axis(const core_interface::Axis* axis, std::time_t now, int threshold) {
  for (const core_interface::Core* core : axis->get_cores()) {
    if (!is_up(core)) continue;
    const std::optional<std::int64_t> clock = core_clock(core);
    if (clock && distance_s(*clock, now) <= threshold) continue;
    std::string source = source_name(axis, core);
    if (!clock) source += " (no clock)";
    // While out of sync the check runs every pass: the record comes once per source, not per pass.
    if (global_get_monitoring_service()->report_time_out_of_sync(source.c_str()))
      MXLOG(mxlog::WARNING, kLogger, "Time out of sync: %s", source.c_str());
    return false;
  }
  return true;
}

bool check_version_for_axis(const std::string& version, const core_interface::Axis* axis) {
  for (const core_interface::Core* core : axis->get_cores()) {
    if (!is_up(core)) continue;
    std::string value;
    const bool read = core->get_encp_var("version", value);
    // The versions must match exactly as text. A version that cannot be read counts as a mismatch
    // and is shown as "unknown".
    if (read && value == version) continue;
    if (!read) value = "unknown";
    const std::string text = source_name(axis, core) + " version " + value;
    if (global_get_monitoring_service()->report_versions_mismatch(text.c_str()))
      MXLOG(mxlog::WARNING, kLogger, "Core version mismatch: %s", text.c_str());
    return false;
  }
  return true;
}

// The lane controller comes first, then the pre axis, then the post axis, and the first deviation
// ends the clock check, so the comment names one source. The version check runs whatever the clock
// result was.
void check_time_sync_and_versions(std::time_t now, std::optional<std::time_t> laneControllerTime, int threshold) {
  const std::shared_ptr<MonitoringService> service = global_get_monitoring_service();
  const core_interface::Lane* lane = global_get_lane();
  if (!laneControllerTime) {
    service->report_time_out_of_sync("lane_controller (no clock)");
  } else if (distance_s(*laneControllerTime, now) > threshold) {
    service->report_time_out_of_sync("lane_controller");
  } else if (check_time_sync_for_axis(lane->get_pre_axis(), now, threshold) &&
             check_time_sync_for_axis(lane->get_post_axis(), now, threshold) && service->time_is_out_of_sync()) {
    // Reached only when all clocks passed and the entity was out of sync until now.
    service->report_time_sync_normal();
  }
  const std::string& version = tro::meta::version_string();
  if (check_version_for_axis(version, lane->get_pre_axis()) && check_version_for_axis(version, lane->get_post_axis()))
    service->report_versions_normal();
}

// With a last check at 100 and a period of 60, 160 is not yet due and 161 is. While out of sync
// every call is due, so recovery is noticed without waiting for the period.
bool time_sync_check_due(std::time_t now, std::time_t lastCheck, int periodS) {
  return now - lastCheck > periodS || global_get_monitoring_service()->time_is_out_of_sync();
}
