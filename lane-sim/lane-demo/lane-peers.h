// One lane's dispatcher side as lane-demo runs it: lc-sim as the lane controller and lanehub with
// the demo lane's settings (config/lanehub-demo.xml), its cores at the seats they are given, every
// port a free loopback port and a password of the run's own. The whole lane (lane-start.cpp) runs
// one with a core per axis; the capacity run (capacity.cpp) one per four cameras.
//
// Files, in the folder given: lc-sim.jsonl (every request the lane controller took), lc-sim.out
// and lc-sim.out.err, lanehub/ (lanehub's working folder, its output in lanehub.out and
// lanehub.out.err), and lanehub-account.xml and core-account.xml, the password as lanehub and the
// cores read it, for the run's user alone: on a command line any user of the machine could read
// it. lc-sim started again appends to its log, so what it received before stays.
#pragma once

#include "lane-sim/lane-demo/lane-processes.h"

#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

namespace lane_demo {

// A core's place in its lane: the axis ("pre" or "post") and the side ("left" or "right").
struct CoreSeat {
  std::string axis, side;
  bool operator<(const CoreSeat& other) const {
    return std::tie(axis, side) < std::tie(other.axis, other.side);
  }
  std::string name() const { return axis + "/" + side; }
};

class LanePeers {
 public:
  // lanehub supervises a core on each seat. An axis needs a core in lanehub's settings: one
  // without a seat of its own is given the lane's first core, so that a lane of one camera is not
  // reported as missing a core on every supervision cycle (that core reports on its own axis only).
  LanePeers(std::filesystem::path dir, std::vector<CoreSeat> seats);
  LanePeers(const LanePeers&) = delete;
  LanePeers& operator=(const LanePeers&) = delete;

  // lc-sim on the lane controller's port; tried again for a while when the port is still held by
  // the connections of the one before. std::runtime_error when it does not start.
  void startLaneController();
  // lanehub, once the lane controller runs; std::runtime_error naming its log when it does not
  // answer within 30 s.
  void startLanehub();

  // rerazud's arguments that make it the core at `seat`, after its settings files: the lane's
  // password (a settings file), its axis and side, its ENCP port, lanehub's, waiting for lanehub to
  // turn it on, and the lane controller for its sensor changes, which go from the core straight
  // there.
  std::vector<std::string> coreOptions(const CoreSeat& seat) const;

  // Whether the core at `seat` says it is ready (its camera set up), asked as lanehub asks it.
  bool coreReady(const CoreSeat& seat) const;

  // Started by the calls above; null before.
  Child* laneController() const { return lc_.get(); }
  Child* lanehub() const { return hub_.get(); }
  int efcPort() const { return efcPort_; }
  const std::filesystem::path& laneControllerLog() const { return lcLog_; }
  std::filesystem::path laneControllerErrors() const { return dir_ / "lc-sim.out.err"; }
  const std::filesystem::path& lanehubLog() const { return hubLog_; }

 private:
  std::vector<std::string> lanehubArgv() const;

  const std::filesystem::path dir_, lcLog_, hubDir_, hubLog_, hubAccount_, coreAccount_;
  const std::vector<CoreSeat> seats_;
  int lcPort_ = 0, encpPort_ = 0, efcPort_ = 0;
  std::map<CoreSeat, int> corePorts_;
  std::unique_ptr<Child> lc_, hub_;
};

}  // namespace lane_demo
