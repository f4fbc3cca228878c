// Changing the lane's direction is left to a configured command: the prefix, the direction word
// ("forward" or "backward") and the suffix, joined as written, run by `sh -c`. Nothing of a request
// but the choice of word reaches the shell. The command gets the standard descriptors only (no
// socket of the dispatcher leaks into it) and default signal handling; its exit status decides
// the answer. Log records use the logger name "DirectionChanger".
#pragma once

#include <sys/types.h>

#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include "property-tree/mxprops.h"
#include "utils/iddefs.h"

namespace tro::dispatcher {

class DirectionChanger {
 public:
  static constexpr const char* kDefaultCommandPrefix = "/home/tro/change_direction.sh ";

  // Reads "command-prefix" and "command-suffix" (default empty) of the "direction-changer" subtree.
  explicit DirectionChanger(const mxprops::PTree::ConstRef& config);
  DirectionChanger(const DirectionChanger&) = delete;
  DirectionChanger& operator=(const DirectionChanger&) = delete;
  ~DirectionChanger();

  // How a launch ended: the command exited with status 0; it could not be started or ended
  // otherwise (logged at ERROR); or the dispatcher began to stop while it ran (or before it was
  // started), so it runs on without anyone waiting for it.
  enum class Launch { Finished, Failed, LeftRunning };

  // Runs the command and waits for it.
  Launch launch(tro::utils::LaneDirectionType direction);
  // launch() answered as the request server's contract has it: true only for Finished.
  bool launchDirectionChange(tro::utils::LaneDirectionType direction);

  // Whether a command left running by stop() has not ended yet.
  bool changeRunning();

  // The dispatcher is stopping: ends every wait for a command at once and lets later launches
  // start their command without waiting (a command that restarts the dispatcher must not hold
  // its shutdown up). The commands run on.
  void stop();

  // The command for a direction, as it is handed to the shell.
  std::string command_for(tro::utils::LaneDirectionType direction) const;

  const std::string commandPrefix;
  const std::string commandSuffix;

 private:
  // Collects the exit of commands left running by stop(), without waiting.
  void reap_left_commands();

  std::mutex mutex_;
  std::condition_variable stopped_;
  bool stopping_ = false;
  std::vector<pid_t> left_running_;
};

}  // namespace tro::dispatcher
