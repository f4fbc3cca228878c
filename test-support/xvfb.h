// An X server of the test's own (Xvfb) and a window on it used as a person would: found by its
// title with xdotool, focused before every key it is typed, and looked at through ImageMagick's
// screenshots. Qt keeps the display and the thread that first opened a window, so a process
// shows one program's windows: each window test has a process of its own.
#pragma once

#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "test-support/process.h"
#include "test-support/run-program.h"
#include "test-support/temp-dir.h"

namespace tro_test {

// Whether the X server, xdotool and ImageMagick's import are installed.
inline bool haveXvfbTools() {
  for (const char* tool : {"/usr/bin/Xvfb", "/usr/bin/xdotool", "/usr/bin/import"})
    if (::access(tool, X_OK) != 0) return false;
  return true;
}

// An X server on a free display, set in this process's environment (and so in that of the
// programs it starts) with a runtime directory of its own and no Qt scale; it is ended by its
// process id.
class XvfbDisplay {
 public:
  XvfbDisplay() : server_({"/usr/bin/Xvfb", "-displayfd", "1", "-screen", "0", "1920x1080x24", "-nolisten", "tcp"}) {
    display_ = ":" + server_.readLine(30000);
    ::setenv("DISPLAY", display_.c_str(), 1);
    ::setenv("XDG_RUNTIME_DIR", runtime_.path().c_str(), 1);
    ::unsetenv("QT_SCALE_FACTOR");
  }
  bool started() const { return display_.size() > 1; }
  const std::string& display() const { return display_; }

 private:
  ChildProcess server_;
  TempDir runtime_;
  std::string display_;
};

// A program run on the display, held to 30 s; its output without the last line feed.
inline std::string xrun(const std::vector<std::string>& argv, int* status = nullptr) {
  std::vector<std::string> full = {"/usr/bin/timeout", "30"};
  full.insert(full.end(), argv.begin(), argv.end());
  const ProgramRun run = runProgram(full);
  if (status) *status = run.exitStatus;
  std::string out = run.out;
  while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
  return out;
}

// A visible window whose title is exactly `title`, waited for generously and focused.
class XWindow {
 public:
  explicit XWindow(const std::string& title) {
    for (int attempt = 0; attempt < 3 && id_.empty(); ++attempt) {
      const std::string ids = xrun({"xdotool", "search", "--sync", "--onlyvisible", "--name", "^" + title + "$"});
      id_ = ids.substr(0, ids.find('\n'));
    }
    if (found()) focus();
  }
  bool found() const { return !id_.empty(); }

  void focus() const { xrun({"xdotool", "windowfocus", "--sync", id_}); }

  // Typed into the window, focused first (xdotool's key names: "n", "shift+q").
  void key(const std::string& name) const {
    focus();
    xrun({"xdotool", "key", "--clearmodifiers", name});
  }

  // `name` typed while `modifier` is held, as a person types it: the modifier goes down, and the
  // key follows once `modifierRead` tells that the program has read the modifier (within a
  // minute; only a hang takes longer). OpenCV's window reports Shift as a key of its own and keeps
  // only the last key of the events it handles at once, so a chord typed at once, or before a busy
  // program got to the modifier, may reach it as the letter alone.
  void keyWithModifier(const std::string& modifier, const std::string& name,
                       const std::function<bool()>& modifierRead) const {
    focus();
    xrun({"xdotool", "keydown", modifier});
    const auto end = std::chrono::steady_clock::now() + std::chrono::minutes(1);
    while (!modifierRead() && std::chrono::steady_clock::now() < end)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    xrun({"xdotool", "key", name, "keyup", modifier});
  }

  // Screenshots until `accept` takes the part of one where `view` fits best (the window paints
  // after the program drew); false when none did within a generous time. The least squared
  // difference finds the place, so a view that only approximates what is shown (a JPEG) finds it
  // too; `accept` judges the pixels found.
  bool shows(const cv::Mat& view, const std::function<bool(const cv::Mat& seen)>& accept) const {
    const std::string shot = shots_.file("shot.png");
    for (int attempt = 0; attempt < 40; ++attempt) {
      if (attempt > 0) std::this_thread::sleep_for(std::chrono::milliseconds(250));
      ::unlink(shot.c_str());
      int status = -1;
      xrun({"import", "-window", id_, "png:" + shot}, &status);
      if (status != 0) continue;
      const cv::Mat screen = cv::imread(shot, cv::IMREAD_COLOR);
      if (screen.empty() || screen.cols < view.cols || screen.rows < view.rows) continue;
      cv::Mat difference;
      cv::matchTemplate(screen, view, difference, cv::TM_SQDIFF);
      cv::Point at;
      cv::minMaxLoc(difference, nullptr, nullptr, &at);
      if (accept(screen(cv::Rect(at, view.size())))) return true;
    }
    return false;
  }

 private:
  std::string id_;
  TempDir shots_;
};

}  // namespace tro_test
