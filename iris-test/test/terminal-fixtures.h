// The real irisbench at a terminal: a detached tmux session of its own server (typed into with
// send-keys, read with capture-pane), and an X server of its own (Xvfb) for the live view.
#pragma once

#include <gtest/gtest.h>
#include <json/reader.h>
#include <json/value.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "test-support/process.h"
#include "test-support/run-program.h"

namespace iris_bench_test {

// Single quotes for the shell around a text without single quotes.
inline std::string shellQuoted(const std::string& text) { return "'" + text + "'"; }

class TmuxSession {
 public:
  // Runs `command` (a shell command line) in a 132x50 pane; when it ends the pane's shell prints
  // "EXIT:" and its status and stays.
  explicit TmuxSession(const std::string& command) {
    static std::atomic<int> sessions{0};
    socket_ = "irisbench-test-" + std::to_string(::getpid()) + "-" + std::to_string(sessions++);
    const auto started = tmux({"new-session", "-d", "-x", "132", "-y", "50", "-s", "bench",
                               command + "; echo \"EXIT:$?\"; exec sleep 3600"});
    EXPECT_EQ(started.exitStatus, 0) << started.out;
    tmux({"set-option", "-t", "bench", "history-limit", "50000"});
  }
  ~TmuxSession() { tmux({"kill-server"}); }
  TmuxSession(const TmuxSession&) = delete;
  TmuxSession& operator=(const TmuxSession&) = delete;

  // Types `text` literally, then Enter.
  void type(const std::string& text) {
    tmux({"send-keys", "-t", "bench", "-l", text});
    tmux({"send-keys", "-t", "bench", "Enter"});
  }
  // The whole pane with its history, wrapped lines joined.
  std::string pane() { return tmux({"capture-pane", "-p", "-J", "-S", "-", "-t", "bench"}).out; }
  // Polls the pane until it holds `text` at least `count` times; false at the deadline.
  bool waitFor(const std::string& text, std::chrono::seconds limit, int count = 1) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline) {
      if (occurrences(pane(), text) >= count) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return occurrences(pane(), text) >= count;
  }
  static int occurrences(const std::string& in, const std::string& text) {
    int found = 0;
    for (size_t at = in.find(text); at != std::string::npos; at = in.find(text, at + text.size())) ++found;
    return found;
  }

 private:
  tro_test::ProgramRun tmux(std::vector<std::string> arguments) {
    arguments.insert(arguments.begin(), {"tmux", "-L", socket_, "-f", "/dev/null"});
    return tro_test::runProgram(arguments, true);
  }
  std::string socket_;
};

// An X server on a free display, for the process's lifetime in the scope; its screen is wider than
// the live view's window with its tool bar, so the whole view is always on it.
class XvfbServer {
 public:
  XvfbServer()
      : server_({"/usr/bin/Xvfb", "-displayfd", "1", "-screen", "0", "2400x1200x24", "-nolisten", "tcp"}) {
    display_ = ":" + server_.readLine(20000);
  }
  const std::string& display() const { return display_; }

 private:
  tro_test::ChildProcess server_;
  std::string display_;
};

inline bool haveProgram(const char* path) { return ::access(path, X_OK) == 0; }

// The JSON a program prints (the Python model and checker); null when it fails.
inline Json::Value jsonOfProgram(const std::vector<std::string>& argv) {
  const auto run = tro_test::runProgram(argv, true);
  EXPECT_EQ(run.exitStatus, 0) << run.out;
  Json::Value root;
  std::istringstream in(run.out);
  std::string errors;
  EXPECT_TRUE(Json::parseFromStream(Json::CharReaderBuilder(), in, &root, &errors)) << errors << run.out;
  return root;
}

}  // namespace iris_bench_test
