// The dispatcher's request server: the lane controller and the operators ask for status, report
// the loop sensors, read core variables, reload the schedule, change the lane's direction, look at
// the schedule and stop the dispatcher. Service "TRO4", "Toll Roadside Observer".
//
// Shutdown, SetDirection, SensorToggled and ReloadSettings change the lane's state: the library
// carries them out only for this machine, the lane controller's address (the control peers of the
// server's options), a configured access list or login, and refuses them to anyone else with the
// operation's reply (status 100001) and a WARNING naming the address. SetDirection records the
// direction it changed to and refuses every request while a change it started is still running.
// GetCoreVar hands out the camera's pictures (frame1, frame2, frameShield, rawFrame) only to those
// same peers (100001 and a logged WARNING for anyone else); other variables to everyone.
// GetSchedule keeps the days it computed for as long as the switching strategy stays the same.
//
// Every handler runs one at a time behind the protocol library's server-wide lock; the lane model
// and its cores lock themselves against the supervision loop. The lane model and the root
// collector are the dispatcher's global objects, which outlive the running server. Failures are
// thrown as the library's service or operation exceptions, which it renders.
#pragma once

#include "efc/client.h"
#include "efc/server.h"
#include "lanehub/direction-changer.h"
#include "lanehub/lc-client.h"
#include "lanehub/settings-reloader.h"
#include "core_scheduler/schedule.h"
#include "subsystem-framework/subsystem-services.h"
#include "trostart/stop-watcher.h"
#include "utils/iddefs.h"

#include <atomic>
#include <condition_variable>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>

#include <boost/date_time/gregorian/gregorian_types.hpp>

class EfcServer : public efc::Server, public tro::StopTarget {
 public:
  EfcServer(std::string output_mode, std::string computer_uuid, int lane_width);
  ~EfcServer() override;

  void setLaneController(tro::dispatcher::ILaneControllerInterface* controller);
  int init(const tbf::PSubsystemServices& services, const efc::client::ServerSocket& lane_controller,
           const std::shared_ptr<tro::dispatcher::SettingsReloader>& reloader, const std::string& instance_id,
           const std::string& platform, const tro::utils::LaneDirectionType& direction,
           const std::shared_ptr<tro::dispatcher::DirectionChanger>& direction_changer);
  bool isInitialized() const { return initialized; }

  // True once a stop was asked for, by a Shutdown request or by requestTermination.
  bool terminated() const override { return terminated_.load(); }
  // Blocks until the termination event is raised (auto-reset: one wait per raise).
  void waitForTermination();
  // What a Shutdown request without "all" does, for the program's signal handling.
  void requestTermination() override;

  bool doProcessRequest(const std::string& op, const Request& request, std::string& reply) override;
  void extendRequestsList(std::list<std::string>& list) const override;

  void handle_GetStatus(const Request& request, std::string& reply);
  void handle_SensorToggled(const Request& request, std::string& reply);
  void handle_Shutdown(const Request& request, std::string& reply);
  void handle_GetCoreVar(const Request& request, std::string& reply);
  void handle_ReloadSettings(const Request& request, std::string& reply);
  void handle_SetDirection(const Request& request, std::string& reply);
  void handle_CoreStatusChanged(const Request& request, std::string& reply);
  void handle_GetSchedule(const Request& request, std::string& reply);

  // The lane direction of a lane that cannot change direction.
  static constexpr tro::utils::LaneDirectionType kNotReversible = static_cast<tro::utils::LaneDirectionType>(0);

 private:
  void raiseTermination();

  const std::string outputMode;
  const std::string computerUuid;
  const int laneWidth;
  bool initialized = false;
  tbf::PSubsystemServices services;
  efc::client::ServerSocket laneControllerSocket{"127.0.0.1", 5753, "", ""};
  tro::dispatcher::ILaneControllerInterface* laneController = nullptr;
  std::string instanceId;
  std::string platform;
  std::shared_ptr<tro::dispatcher::SettingsReloader> settingsReloader;
  std::shared_ptr<tro::dispatcher::DirectionChanger> directionChanger;
  tro::utils::LaneDirectionType laneDirection = kNotReversible;

  std::mutex terminationMutex;
  std::condition_variable terminationCondition;
  bool terminationSignalled = false;
  std::atomic<bool> terminated_{false};

  RequestDispatcher<EfcServer> dispatcher;

  // GetSchedule's days, for `scheduleStrategy`; days before today are dropped.
  tro::core_scheduler::PSwitchingStrategy scheduleStrategy;
  std::map<boost::gregorian::date, std::pair<tro::core_scheduler::Schedule, tro::core_scheduler::Schedule>>
      scheduleDays;
};
