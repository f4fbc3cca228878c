/*
 * Runs the shell command that turns the lane to a given direction and reports how it ended. launch
 * spawns the command and then looks at it in short steps, so that stop, called from another
 * thread, can end the wait. A command still running at that moment goes into left_running_, which
 * changeRunning and later launches go through to collect those that have ended. mutex_ guards that
 * list and the stopping flag.
 */
#include "lanehub/direction-changer.h"

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>

#include "mxlog/mxlog.h"

extern char** environ;

namespace tro::dispatcher {
namespace {

constexpr const char* kLogger = "DirectionChanger";
// How often a running command is looked at while nothing else wakes the wait.
constexpr std::chrono::milliseconds kWaitStep(5);

// The attributes of a spawn, released on every path.
class SpawnSetup {
 public:
  SpawnSetup() {
    actionsReady_ = ::posix_spawn_file_actions_init(&actions_) == 0;
    attributesReady_ = ::posix_spawnattr_init(&attributes_) == 0;
  }
  ~SpawnSetup() {
    if (actionsReady_) ::posix_spawn_file_actions_destroy(&actions_);
    if (attributesReady_) ::posix_spawnattr_destroy(&attributes_);
  }
  SpawnSetup(const SpawnSetup&) = delete;
  SpawnSetup& operator=(const SpawnSetup&) = delete;

  // Only 0, 1 and 2 reach the command: the dispatcher's sockets and files stay its own. The
  // command starts with no signal blocked and the usual handling of the signals a dispatcher
  // blocks or ignores.
  int prepare() {
    // Returns 0 or an error number, as the posix_spawn calls do, so launch can pass either to
    // strerror. ENOMEM stands for a failed init in the constructor.
    if (!actionsReady_ || !attributesReady_) return ENOMEM;
    if (const int error = ::posix_spawn_file_actions_addclosefrom_np(&actions_, 3); error != 0) return error;
    sigset_t none;
    sigemptyset(&none);
    sigset_t reset;
    sigemptyset(&reset);
    for (const int signal : {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGPIPE, SIGCHLD}) sigaddset(&reset, signal);
    if (const int error = ::posix_spawnattr_setsigmask(&attributes_, &none); error != 0) return error;
    if (const int error = ::posix_spawnattr_setsigdefault(&attributes_, &reset); error != 0) return error;
    // Without these flags posix_spawn ignores the signal mask and the default set stored above.
    return ::posix_spawnattr_setflags(&attributes_, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  }

  const posix_spawn_file_actions_t* actions() const { return &actions_; }
  const posix_spawnattr_t* attributes() const { return &attributes_; }

 private:
  posix_spawn_file_actions_t actions_{};
  posix_spawnattr_t attributes_{};
  bool actionsReady_ = false;
  bool attributesReady_ = false;
};

}  // namespace

DirectionChanger::DirectionChanger(const mxprops::PTree::ConstRef& config)
    : commandPrefix(config.get<std::string>("command-prefix", kDefaultCommandPrefix)),
      commandSuffix(config.get<std::string>("command-suffix", "")) {}

// One pass without waiting: a command that still runs is not held up or ended by the destructor.
DirectionChanger::~DirectionChanger() { reap_left_commands(); }

// The parts are joined without a separator, so a needed space belongs in the prefix or suffix. The
// result goes to "sh -c", which means that both settings may use shell syntax.
std::string DirectionChanger::command_for(tro::utils::LaneDirectionType direction) const {
  return commandPrefix + tro::utils::laneDirectionToStr(direction) + commandSuffix;
}

bool DirectionChanger::launchDirectionChange(tro::utils::LaneDirectionType direction) {
  return launch(direction) == Launch::Finished;
}

// Counts only commands that launch left behind when stopping; one that launch is still waiting for
// is not in the list.
bool DirectionChanger::changeRunning() {
  reap_left_commands();
  std::lock_guard<std::mutex> guard(mutex_);
  return !left_running_.empty();
}

DirectionChanger::Launch DirectionChanger::launch(tro::utils::LaneDirectionType direction) {
  reap_left_commands();
  const std::string command = command_for(direction);
  MXLOG(mxlog::DEBUG, kLogger, "Executing command: %s", command.c_str());

  SpawnSetup setup;
  int error = setup.prepare();
  pid_t pid = -1;
  if (error == 0) {
    // posix_spawn takes char* const* for historical reasons but does not change the strings, so
    // the const_cast below is sound.
    const char* const argv[] = {"sh", "-c", command.c_str(), nullptr};
    error = ::posix_spawn(&pid, "/bin/sh", setup.actions(), setup.attributes(), const_cast<char* const*>(argv),
                          environ);
  }
  if (error != 0) {
    MXLOG(mxlog::ERROR, kLogger, "Unable to run command '%s': %s", command.c_str(), std::strerror(error));
    return Launch::Failed;
  }

  std::unique_lock<std::mutex> lock(mutex_);
  for (;;) {
    int status = 0;
    // WNOHANG returns 0 while the command runs, which passes both tests below and leads to the
    // next wait. A blocking waitpid would keep stop from being noticed.
    const pid_t done = ::waitpid(pid, &status, WNOHANG);
    if (done == pid) {
      if (WIFEXITED(status) && WEXITSTATUS(status) == 0) {
        MXLOG(mxlog::DEBUG, kLogger, "Command finished with exit status 0");
        return Launch::Finished;
      }
      if (WIFEXITED(status)) {
        MXLOG(mxlog::ERROR, kLogger, "Command '%s' failed with exit status %d", command.c_str(),
              WEXITSTATUS(status));
      } else {
        MXLOG(mxlog::ERROR, kLogger, "Command '%s' ended by signal %d", command.c_str(), WTERMSIG(status));
      }
      return Launch::Failed;
    }
    // An interrupted call is simply tried again on the next round. Other errors end the wait, for
    // example ECHILD when the child has already been collected elsewhere.
    if (done < 0 && errno != EINTR) {
      MXLOG(mxlog::ERROR, kLogger, "Unable to wait for command '%s': %s", command.c_str(), std::strerror(errno));
      return Launch::Failed;
    }
    // Looked at only after waitpid, so a command that has already ended reports its real result
    // even while stopping.
    if (stopping_) {
      left_running_.push_back(pid);
      MXLOG(mxlog::ERROR, kLogger, "Stopping: command '%s' left running (pid %d), its result is unknown",
            command.c_str(), static_cast<int>(pid));
      return Launch::LeftRunning;
    }
    // The wait releases mutex_, which lets stop and changeRunning in. An early wake-up does no
    // harm, as the loop checks everything again.
    stopped_.wait_for(lock, kWaitStep);
  }
}

void DirectionChanger::stop() {
  {
    std::lock_guard<std::mutex> guard(mutex_);
    stopping_ = true;
  }
  stopped_.notify_all();
}

void DirectionChanger::reap_left_commands() {
  std::lock_guard<std::mutex> guard(mutex_);
  std::erase_if(left_running_, [](pid_t pid) {
    int status = 0;
    // Non-zero drops the entry both for a collected child and for an error, since neither can be
    // waited for again; 0 means still running and stays. The exit status is not kept.
    return ::waitpid(pid, &status, WNOHANG) != 0;
  });
}

}  // namespace tro::dispatcher
