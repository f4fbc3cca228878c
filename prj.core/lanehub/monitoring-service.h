// The dispatcher's own health and its process-wide objects.
//
// MonitoringService keeps three entities of the main monitor: "time_sync" (the lane controller's
// and the cores' clocks against ours), "versions" (the cores' versions against ours) and
// "sending_service" (undefined: the dispatcher has no sending service). The global objects are the
// lane model, the root collector of the status report ("monitor": the main monitor's entities, then
// the pre and post axes with their cores) and the monitoring service; they exist from before the
// first server starts until after the last has stopped, so the getters need no lock.
//
// The time and version checks run on the main thread. Clock differences are taken in 64 bits. A
// clock that cannot be read is no reading at all: it is reported out of sync with a comment that
// says so ("lane_controller (no clock)"), never compared as if it were 1970.
#pragma once

#include "lanehub/axis.h"
#include "lanehub/lane.h"
#include "monitoring/monitoring.h"
#include "monitoring/xml-data-collector.h"
#include "property-tree/mxprops.h"
#include "rerazud-services/sending-service-state-monitor.h"

#include <ctime>
#include <memory>
#include <optional>
#include <string>

class MonitoringService : public tro::sendobject::ISendingServiceStateMonitor {
 public:
  MonitoringService();
  ~MonitoringService() override = default;

  // True when this changed the state or the source (it was not already out of sync for `source`).
  bool report_time_out_of_sync(const char* source);
  void report_time_sync_normal();
  bool time_is_out_of_sync() const;
  // True when this changed the state or the text.
  bool report_versions_mismatch(const char* text);
  void report_versions_normal();

  void sendingServiceStateChanged(bool working) override;

 private:
  monitoring::IEntity* timeSyncEntity;
  monitoring::state_t outOfSyncState;
  monitoring::IEntity* versionsEntity;
  monitoring::state_t versionsMismatchState;
  monitoring::IEntity* sendingServiceEntity;
  monitoring::state_t failedState;
  // The comments while out of sync or mismatched; the main thread's.
  std::string outOfSyncSource;
  std::string mismatchText;
};

// Creates the global objects from the dispatcher settings. False when they exist already, or when
// the lane model cannot be built (InitializationException; nothing is left behind then). Other
// exceptions of the lane model pass with the objects in place, for global_destroy_objects.
bool global_init_objects(const mxprops::PTree::ConstRef& dispatcherSettings);
// Does nothing when the objects do not exist.
void global_destroy_objects();
bool global_objects_exist();

core_interface::Lane* global_get_lane();
std::shared_ptr<MonitoringService> global_get_monitoring_service();
monitoring::xml_data_collector::CompositeCollector* global_get_root_monitoring_collector();

// True when every up core of the axis is within `threshold` seconds of `now`; else reports the
// first core that is not (as "pre_left" and so on) and answers false.
bool check_time_sync_for_axis(const core_interface::Axis* axis, std::time_t now, int threshold);
// True when every up core of the axis reports exactly `version`; else reports the first that does
// not ("post_right version unknown" when its version cannot be read) and answers false.
bool check_version_for_axis(const std::string& version, const core_interface::Axis* axis);

// The periodic time-synchronisation and version check of the supervision loop. `laneControllerTime`
// is empty when the lane controller's clock could not be read. While the lane controller is out of
// sync the cores' clocks are not checked; the versions always are.
void check_time_sync_and_versions(std::time_t now, std::optional<std::time_t> laneControllerTime, int threshold);

// Whether the supervision loop runs that check now: once `periodS` has passed since the last one,
// and in every pass while "time_sync" is out of sync, so that it is normal again as soon as the
// lane controller (or the core) that was off is back, not a period later.
bool time_sync_check_due(std::time_t now, std::time_t lastCheck, int periodS);
