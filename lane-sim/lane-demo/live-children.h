// The children of lane-demo that still run, for its stop signals. Ctrl-C reaches the whole process
// group, but SIGTERM or SIGHUP sent to lane-demo alone would end it without its destructors and
// leave lc-sim, lanehub and the cameras running. The handler passes the signal on, gives the
// children the time a rerazud needs to deliver what it has queued, kills those still running and
// then ends lane-demo by the signal, as it would have ended without the handler. A small file
// system mounted for a run (a core's output folder made to fill up) is detached then as well, so
// that no mount outlives lane-demo.
#pragma once

#include <pthread.h>
#include <signal.h>
#include <spawn.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <time.h>

#include <array>
#include <atomic>
#include <cstring>
#include <stdexcept>
#include <string>

namespace lane_demo {

class LiveChildren {
 public:
  // SIGTERM and SIGHUP held (blocked) in this thread while the object lives; a thread started
  // meanwhile keeps them blocked for good, so that they go to the threads that start children.
  class StopSignalsHeld {
   public:
    StopSignalsHeld() {
      sigset_t stops;
      sigemptyset(&stops);
      for (const int signal : {SIGTERM, SIGHUP}) sigaddset(&stops, signal);
      ::pthread_sigmask(SIG_BLOCK, &stops, &previous_);
    }
    ~StopSignalsHeld() { ::pthread_sigmask(SIG_SETMASK, &previous_, nullptr); }
    StopSignalsHeld(const StopSignalsHeld&) = delete;
    StopSignalsHeld& operator=(const StopSignalsHeld&) = delete;
    const sigset_t& previous() const { return previous_; }

   private:
    sigset_t previous_;
  };

  // Starts a child (posix_spawn's arguments) and adds it before a stop signal is handled: one that
  // came between the start and the add would pass over the child and leave it running. The stop
  // signals wait, held, until the child is added; the child itself starts with the caller's signal
  // mask. posix_spawn's result.
  static int spawn(pid_t* pid, const char* path, const posix_spawn_file_actions_t* actions, char* const argv[],
                   char* const envp[]) {
    const StopSignalsHeld held;
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    posix_spawnattr_setsigmask(&attributes, &held.previous());
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK);
    const int rc = ::posix_spawn(pid, path, actions, &attributes, argv, envp);
    posix_spawnattr_destroy(&attributes);
    if (rc == 0) add(*pid);
    return rc;
  }

  // Called right after a child is started (by spawn).
  static void add(pid_t pid) {
    for (auto& slot : slots_) {
      pid_t free = 0;
      if (slot.compare_exchange_strong(free, pid)) return;
    }
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
    throw std::runtime_error("too many child processes at once");
  }

  // Called before the child is reaped: until then its id cannot name another process.
  static void remove(pid_t pid) {
    for (auto& slot : slots_) {
      pid_t expected = pid;
      if (slot.compare_exchange_strong(expected, 0)) return;
    }
  }

  // The mount point to detach when a stop signal ends lane-demo; empty: none. One at a time.
  static void setMount(const std::string& path) {
    mounted_.store(false);
    if (path.size() >= mountPath_.size()) throw std::runtime_error("mount point path too long: " + path);
    std::memcpy(mountPath_.data(), path.c_str(), path.size() + 1);
    mounted_.store(!path.empty());
  }

  // Whether the child has ended, leaving it to be reaped by the caller.
  static bool ended(pid_t pid) {
    siginfo_t info{};
    return ::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) != 0 || info.si_pid != 0;
  }

  static void installStopHandlers() {
    struct sigaction action {};
    action.sa_handler = &stop;
    sigemptyset(&action.sa_mask);
    // The second delivery, raised by the handler itself, takes the default action.
    action.sa_flags = SA_RESETHAND;
    for (const int signal : {SIGTERM, SIGHUP}) ::sigaction(signal, &action, nullptr);
  }

 private:
  // A rerazud's ENCP client gives a queued set up after one second; a few of them may be queued.
  static constexpr int kGraceMs = 10000;
  static constexpr int kPollMs = 20;

  // Only calls that are safe in a signal handler.
  static void stop(int signal) {
    for (auto& slot : slots_)
      if (const pid_t pid = slot.load(); pid > 0) ::kill(pid, signal);
    const timespec poll{0, kPollMs * 1000000L};
    for (int waited = 0; waited < kGraceMs && running(); waited += kPollMs) ::nanosleep(&poll, nullptr);
    for (auto& slot : slots_)
      if (const pid_t pid = slot.load(); pid > 0) ::kill(pid, SIGKILL);
    if (mounted_.load()) ::umount2(mountPath_.data(), MNT_DETACH);
    ::raise(signal);
  }

  static bool running() {
    for (auto& slot : slots_)
      if (const pid_t pid = slot.load(); pid > 0 && !ended(pid)) return true;
    return false;
  }

  static inline std::array<std::atomic<pid_t>, 256> slots_{};
  static inline std::array<char, 4096> mountPath_{};
  static inline std::atomic<bool> mounted_{false};
};

}  // namespace lane_demo
