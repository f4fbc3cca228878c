/*
 * Sets up and starts the processes around a lane's cores, and tells each side where to find the
 * others. The constructor fixes the ports and writes the password files before any process exists;
 * the argument lists and the readiness query then draw on those same values, so both ends of a
 * connection agree. The lane controller is to be started before lanehub. On destruction lanehub
 * goes first, as its child is declared last.
 */
#include "lane-sim/lane-demo/lane-peers.h"

#include "variable-protocol/client.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <set>
#include <stdexcept>
#include <thread>

namespace lane_demo {

namespace fs = std::filesystem;

namespace {

// lc-sim started again may find its port still held for a moment by the connections of the one
// before: it tries this often, a quarter of a second apart.
constexpr int kLaneControllerAttempts = 20;

// The lane's password under `key` (lanehub's dispatcher.encp-account.password, the cores'
// core.encp.accounts.ruvo.password: each program names a key it does not know) in a settings file
// only the run's user reads.
void writeAccountFile(const fs::path& path, const std::string& key, const std::string& password) {
  // The values go into the XML unescaped, which holds for lanePassword's hexadecimal digits; a
  // password with a quote or an ampersand would break the file.
  const std::string text = "<settings>\n  <properties>\n    <p n=\"" + key + "\" v=\"" + password +
                           "\"/>\n  </properties>\n</settings>\n";
  ::unlink(path.c_str());
  // The mode applies only to a file that open creates. Removing the old one and insisting on
  // O_EXCL means the password never lands in an existing file with wider permissions.
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  const bool written = fd >= 0 && ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
  // Kept before close, which may change errno.
  const int error = errno;
  if (fd >= 0) ::close(fd);
  if (!written) throw std::runtime_error("cannot write " + path.string() + ": " + std::strerror(error));
}

}  // namespace

// Members are initialised in the order the header declares them, so `dir_` and `hubDir_` must stay
// ahead of the paths built from them.
LanePeers::LanePeers(fs::path dir, std::vector<CoreSeat> seats)
    : dir_(std::move(dir)),
      lcLog_(dir_ / "lc-sim.jsonl"),
      hubDir_(dir_ / "lanehub"),
      hubLog_(hubDir_ / "lanehub.out"),
      hubAccount_(dir_ / "lanehub-account.xml"),
      coreAccount_(dir_ / "core-account.xml"),
      seats_(std::move(seats)) {
  if (seats_.empty()) throw std::runtime_error("a lane needs at least one core");
  std::set<CoreSeat> taken;
  // The insert comes last in the condition, so it runs only for a valid axis and side, and fails
  // when the seat is already taken.
  for (const CoreSeat& seat : seats_)
    if ((seat.axis != "pre" && seat.axis != "post") || (seat.side != "left" && seat.side != "right") ||
        !taken.insert(seat).second)
      throw std::runtime_error("no core seat " + seat.name() + " in a lane, or two cores on it");
  // Creates `dir_` as well, as the parent, which the account files below need.
  fs::create_directories(hubDir_);
  const std::string password = lanePassword();
  writeAccountFile(hubAccount_, "dispatcher.encp-account.password", password);
  writeAccountFile(coreAccount_, "core.encp.accounts.ruvo.password", password);
  lcPort_ = freePort();
  encpPort_ = freePort();
  efcPort_ = freePort();
  for (const CoreSeat& seat : seats_) corePorts_[seat] = freePort();
}

void LanePeers::startLaneController() {
  for (int attempt = 1;; ++attempt) {
    lc_ = std::make_unique<Child>(
        std::vector<std::string>{LC_SIM_PATH, "--port", std::to_string(lcPort_), "--log", lcLog_.string()},
        (dir_ / "lc-sim.out").string(), true);
    // Any other first line, an early end of the pipe or a timeout counts as a failed attempt;
    // waitExit then gives the child up to a second to end before the next try.
    if (lc_->firstLine() == "ready") return;
    lc_->waitExit(1000);
    if (attempt == kLaneControllerAttempts)
      throw std::runtime_error("lc-sim did not start; see " + laneControllerErrors().string());
    std::this_thread::sleep_for(std::chrono::milliseconds(250));
  }
}

// The demo lane's settings name a left core on each axis and none on the right: each seat's port
// is set, and a right seat's host with it.
std::vector<std::string> LanePeers::lanehubArgv() const {
  // The shell takes the folder as $0 and the command as "$@", so spaces in paths need no quoting.
  // Through exec lanehub replaces the shell and keeps its process id, so signals and the exit
  // status are lanehub's own.
  std::vector<std::string> argv = {"/bin/sh", "-c", "cd \"$0\" && exec \"$@\"", hubDir_.string(), LANEHUB_PATH,
                                   DEMO_CONFIG, hubAccount_.string(), "-dispatcher/efc-port", std::to_string(efcPort_),
                                   "-dispatcher/encp-server-port", std::to_string(encpPort_),
                                   "-dispatcher/lane-controller/port", std::to_string(lcPort_)};
  for (const char* axis : {"pre", "post"}) {
    bool seated = false;
    for (const auto& [seat, port] : corePorts_) {
      if (seat.axis != axis) continue;
      seated = true;
      const std::string key = "-dispatcher/" + seat.axis + "/" + seat.side;
      argv.insert(argv.end(), {key + "/port", std::to_string(port)});
      if (seat.side == "right") argv.insert(argv.end(), {key + "/host", "127.0.0.1"});
    }
    // With a single seat post/left on port 5000, the pre axis gets "-dispatcher/pre/left/port"
    // 5000 too. The constructor's check for an empty list is what makes front() valid here.
    if (!seated)
      argv.insert(argv.end(),
                  {"-dispatcher/" + std::string(axis) + "/left/port", std::to_string(corePorts_.at(seats_.front()))});
  }
  argv.insert(argv.end(), {"-dispatcher/core-check-period", "1", "-dispatcher/direction-changer/command-prefix",
                           "true ", "-dispatcher/logger/console-log-enabled", "false"});
  return argv;
}

void LanePeers::startLanehub() {
  hub_ = std::make_unique<Child>(lanehubArgv(), hubLog_.string(), false);
  // The wait ends on an answer or on lanehub's exit, so a crash at start does not use up the 30 s.
  // The second waitExit tells the two apart; it can be asked again because Child remembers the
  // status.
  if (!waitFor([&] { return hub_->waitExit(0) || ask(efcPort_, "op=GetStatus")->rc == 0; }, 30000) || hub_->waitExit(0))
    throw std::runtime_error("lanehub did not come up (exit status " + statusText(hub_->waitExit(0)) + "); see " +
                             hubLog_.string());
}

// A seat that was not given to the constructor has no port, and at() throws std::out_of_range;
// coreReady does the same.
std::vector<std::string> LanePeers::coreOptions(const CoreSeat& seat) const {
  return {coreAccount_.string(), "-core/instance/axis", seat.axis, "-core/instance/side", seat.side,
          "-core/encp/port", std::to_string(corePorts_.at(seat)), "-core/encp/dispatcher-encp-port",
          std::to_string(encpPort_), "-core/encp/wait-turn-on", "true", "-lane/pass-signals-send-mode", "on",
          "-dispatcher/lane-controller/host", "127.0.0.1", "-dispatcher/lane-controller/port", std::to_string(lcPort_)};
}

// A failed request reads as not ready, so this can be polled while the core is still starting. The
// zeroed buffer compares as an empty string if nothing is written to it.
bool LanePeers::coreReady(const CoreSeat& seat) const {
  char value[16] = {};
  int resCode = 0;
  const int rc = encp::encpClientGetAnonymous("127.0.0.1", static_cast<std::uint16_t>(corePorts_.at(seat)), "coreReady",
                                              value, sizeof value, &resCode);
  return rc == 0 && std::string(value) == "true";
}

}  // namespace lane_demo
