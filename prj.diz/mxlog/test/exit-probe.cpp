// A program that logs into a file and then ends in one of the two ways a program stops the logger:
//   mxlog_exit_probe shutdown <log file> <count>   calls mxlog::shutdown and checks what follows it
//   mxlog_exit_probe exit <log file> <count>       returns from main and leaves it to the static
//                                                  initialiser's destructor
//   mxlog_exit_probe raw-throws <log file> <count> a raw output function throws on "line 1", which
//                                                  ends the writer; shutdown must still return
//   mxlog_exit_probe end-signal <log file> <count> blocks SIGTERM in main, sends it to itself while
//                                                  not waiting, then must take it with sigtimedwait
//   mxlog_exit_probe threads <log file> <count>    four threads log "thread T line N" as fast as
//                                                  they can, the last of them only while
//                                                  shutdown is on its way
// It writes "line 0" .. "line <count-1>" with logger "probe" and, after a shutdown, "after shutdown"
// (which must not reach the file). Exit status 0 when its own checks hold; the file is the caller's
// to check.
#include "mxlog/mxlog.h"

#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace {

class CountingListener : public mxlog::ILogListener {
 public:
  void processLogRecord(const mxlog::LogRecord& record) override {
    if (record.logger == "probe") ++count;
  }
  int count = 0;
};

void throwOnLineOne(const std::string& line, mxlog::Priority) {
  if (line.find("probe: line 1\n") != std::string::npos) throw std::runtime_error("raw output failed");
}

int fail(int status, const char* what) {
  std::fprintf(stderr, "probe check failed: %s\n", what);
  return status;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4)
    return fail(2, "usage: mxlog_exit_probe shutdown|exit|raw-throws|end-signal|threads <log file> <count>");
  const bool viaExit = std::strcmp(argv[1], "exit") == 0;
  if (std::strcmp(argv[1], "raw-throws") == 0) mxlog::setRawOutputFunction(&throwOnLineOne);
  const int count = std::atoi(argv[3]);

  mxlog::setConsoleLogEnabled(false);
  mxlog::setLogFile(argv[2]);
  auto before = std::make_shared<CountingListener>();
  mxlog::registerListener(before);
  for (int i = 0; i < count; ++i) MXLOG(mxlog::WARNING, "probe", "line %d", i);
  if (viaExit) return 0;
  if (std::strcmp(argv[1], "threads") == 0) {
    constexpr int kThreads = 4;
    std::atomic<int> started{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
      threads.emplace_back([t, count, &started] {
        started.fetch_add(1);
        for (int i = 0; i < count; ++i) MXLOG(mxlog::WARNING, "probe-threads", "thread %d line %d", t, i);
      });
    // The writer is still busy with the batches when shutdown begins.
    while (started.load() < kThreads) std::this_thread::yield();
    for (std::thread& thread : threads) thread.join();
    mxlog::shutdown();
    return 0;
  }
  if (std::strcmp(argv[1], "end-signal") == 0) {
    // The signal is pending for the process: only a thread that does not block it could take it.
    sigset_t end;
    sigemptyset(&end);
    sigaddset(&end, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &end, nullptr);
    kill(getpid(), SIGTERM);
    // Busy elsewhere for a while, as a program's main loop is between its waits: a thread that
    // takes the signal meanwhile ends the process.
    const timespec busy{0, 200 * 1000 * 1000};
    nanosleep(&busy, nullptr);
    const timespec wait{5, 0};
    if (sigtimedwait(&end, nullptr, &wait) != SIGTERM) return fail(6, "SIGTERM not taken by main");
    return 0;
  }

  mxlog::shutdown();
  if (before.use_count() != 1) return fail(3, "shutdown left a listener registered");
  if (before->count != count) return fail(4, "listener missed records");
  mxlog::shutdown();
  auto after = std::make_shared<CountingListener>();
  mxlog::registerListener(after);
  MXLOG(mxlog::WARNING, "probe", "after shutdown");
  mxlog::flush();  // returns at once: there is no writer any more
  if (after->count != 1) return fail(5, "a listener registered after shutdown missed a record");
  return 0;
}
