// When each movie frame of a lane camera was captured, as rerazud (offline) or the camera
// stand-in (real time) logs it, read while the file grows.
#pragma once

#include "lane-report/host-lateness.h"
#include "lane-report/report-time.h"

#include <time.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace lane_demo {

// When each movie frame was captured, read as the file grows. Offline: the offline source's frame
// timing file, "<frame> <local time YYYYMMDDTHHMMSS[.ffffff]>" per delivered frame, which rerazud
// writes in the working directory it moves to, its run's folder below output_dir/ of its tree;
// times on the real-time clock. Real time: the camera stand-in's frame log, "<camera frame number>
// <movie frame, -1 while holding the empty road> <capture time, monotonic ns>"; a gap in the
// camera's numbers is frames rerazud's grab thread missed.
class FrameTiming {
 public:
  // No movie frame: the camera held the empty road, or the frame asked for was never taken.
  static constexpr int kNoMovieFrame = -1;

  FrameTiming(std::filesystem::path tree, std::filesystem::path cameraLog) : tree_(std::move(tree)), path_(std::move(cameraLog)) {
    camera_ = !path_.empty();
  }

  // Reads the lines added since the last call; the last frame delivered so far (-1: none).
  int update() {
    if (path_.empty()) {
      std::error_code error;
      for (std::filesystem::recursive_directory_iterator it(tree_ / "output_dir", error), end; !error && it != end; it.increment(error))
        if (it->path().filename() == "_frame-timing.txt") path_ = it->path();
      if (path_.empty()) return last_;
    }
    std::ifstream in(path_);
    if (!in) return last_;
    in.seekg(offset_);
    std::string line;
    while (std::getline(in, line)) {
      if (in.eof()) break;  // a line being written
      offset_ += static_cast<std::streamoff>(line.size() + 1);
      if (camera_) {
        long long number = 0, ns = 0;
        int movieFrame = 0;
        if (std::sscanf(line.c_str(), "%lld %d %lld", &number, &movieFrame, &ns) != 3) continue;
        if (lastNumber_ > 0 && number > lastNumber_ + 1) {
          dropped_ += number - lastNumber_ - 1;
          // The camera takes its frames on a fixed period: a missed one was due between its neighbours,
          // and showed the movie's frame after the one before it (past the movie's end the road is
          // held; the caller knows where that is).
          DropGap gap{lastNs_, ns, {}, {}};
          for (long long missed = lastNumber_ + 1; missed < number; ++missed) {
            gap.droppedDueNs.push_back(lastNs_ + (ns - lastNs_) * (missed - lastNumber_) / (number - lastNumber_));
            const long long shown = lastMovieFrame_ + (missed - lastNumber_);
            gap.droppedFrames.push_back(lastMovieFrame_ >= 0 && (movieFrame < 0 || shown < movieFrame) ? static_cast<int>(shown) : -1);
          }
          droppedGaps_.push_back(std::move(gap));
        }
        lastNumber_ = number;
        if (lastNs_ > 0 && ns - lastNs_ > gapNs_) {
          gapNs_ = ns - lastNs_;
          gapFrom_ = lastMovieFrame_;
          gapTo_ = movieFrame;
        }
        // A second without a frame is an unplugged camera: rerazud's stream starts again.
        if (lastNs_ > 0 && ns - lastNs_ > 1000000000) streamStarts_.push_back(taken_.size());
        lastNs_ = ns;
        lastMovieFrame_ = movieFrame;
        taken_.push_back(movieFrame);
        takenNs_.push_back(ns);
        if (movieFrame < 0) {
          holding_ = last_ >= 0;
          continue;
        }
        times_[movieFrame] = ns;
        last_ = std::max(last_, movieFrame);
        continue;
      }
      int frame = 0;
      char stamp[64] = {};
      if (std::sscanf(line.c_str(), "%d %63s", &frame, stamp) != 2) continue;
      const std::optional<std::int64_t> ns = localTimeNs(stamp);
      if (!ns) continue;
      times_[frame] = *ns;
      last_ = std::max(last_, frame);
    }
    return last_;
  }
  const std::map<int, std::int64_t>& times() const { return times_; }
  // Real time: the movie has been played and the camera holds the empty road.
  bool holding() const { return holding_; }
  long long dropped() const { return dropped_; }
  // The frames the grab thread missed, by the frames it took either side (monotonic ns).
  const std::vector<DropGap>& droppedGaps() const { return droppedGaps_; }
  // The longest stretch without a captured frame (an unplugged camera): its length and the movie
  // frames on either side of it (-1 while holding the road).
  std::int64_t longestGapNs() const { return gapNs_; }
  std::pair<int, int> longestGapFrames() const { return {gapFrom_, gapTo_}; }
  // Real time: the movie frame of rerazud's frame `number` of its `stream`-th stream (0: the first;
  // another begins when it reconnects). A stream numbers the frames its grab thread took (the
  // lines of the frame log) from 1, whether or not it then dropped them. kNoMovieFrame when the
  // stream has no such frame.
  int movieFrameOfTaken(int stream, long long number) const {
    const std::optional<std::size_t> line = lineOfTaken(stream, number);
    return line ? taken_[*line] : kNoMovieFrame;
  }
  // Its capture time (monotonic ns), when the camera took it.
  std::optional<std::int64_t> capturedNsOfTaken(int stream, long long number) const {
    const std::optional<std::size_t> line = lineOfTaken(stream, number);
    if (!line) return std::nullopt;
    return takenNs_[*line];
  }
  int streams() const { return static_cast<int>(streamStarts_.size()); }

  // A time rerazud writes in its vehicle log ("2026-12-17T12:42:57.637474", local time) on the
  // monotonic clock.
  static std::optional<std::int64_t> vehicleLogTimeMonotonicNs(const std::string& stamp) {
    return realtimeToMonotonic(localTimeNs(stamp, "%Y-%m-%dT%H:%M:%S"));
  }

 private:
  static std::optional<std::int64_t> localTimeNs(const std::string& stamp, const char* format = "%Y%m%dT%H%M%S") {
    std::tm tm{};
    const char* rest = ::strptime(stamp.c_str(), format, &tm);
    if (rest == nullptr) return std::nullopt;
    tm.tm_isdst = -1;
    const std::time_t seconds = std::mktime(&tm);
    double fraction = 0;
    if (*rest == '.') fraction = std::atof(rest);
    return static_cast<std::int64_t>(seconds) * 1000000000 + static_cast<std::int64_t>(std::llround(fraction * 1e9));
  }


 public:
  // The time at the start of a line of rerazud's log ("2026-12-15 19:05:06.764 ...", local time)
  // on the monotonic clock, read as the report reads those lines (lane-report/report-time.h).
  static std::optional<std::int64_t> logTimeMonotonicNs(const std::string& line) {
    const std::optional<WallTime> at = logLineTime(line);
    if (!at) return std::nullopt;
    return realtimeToMonotonic(std::chrono::duration_cast<std::chrono::nanoseconds>(at->time_since_epoch()).count());
  }

 private:
  static std::optional<std::int64_t> realtimeToMonotonic(const std::optional<std::int64_t>& ns) {
    if (!ns) return std::nullopt;
    timespec real{}, monotonic{};
    ::clock_gettime(CLOCK_REALTIME, &real);
    ::clock_gettime(CLOCK_MONOTONIC, &monotonic);
    return *ns - ((real.tv_sec - monotonic.tv_sec) * 1000000000LL + (real.tv_nsec - monotonic.tv_nsec));
  }

  std::optional<std::size_t> lineOfTaken(int stream, long long number) const {
    if (stream < 0 || static_cast<std::size_t>(stream) >= streamStarts_.size() || number < 1) return std::nullopt;
    const std::size_t line = streamStarts_[static_cast<std::size_t>(stream)] + static_cast<std::size_t>(number - 1);
    if (line >= taken_.size()) return std::nullopt;
    return line;
  }

  std::filesystem::path tree_, path_;
  bool camera_ = false, holding_ = false;
  long long lastNumber_ = 0, dropped_ = 0;
  std::int64_t lastNs_ = 0, gapNs_ = 0;
  int lastMovieFrame_ = -1, gapFrom_ = -1, gapTo_ = -1;
  std::vector<int> taken_;
  std::vector<std::int64_t> takenNs_;
  std::vector<DropGap> droppedGaps_;
  std::vector<std::size_t> streamStarts_ = {0};
  std::streamoff offset_ = 0;
  int last_ = -1;
  std::map<int, std::int64_t> times_;
};

}  // namespace lane_demo
