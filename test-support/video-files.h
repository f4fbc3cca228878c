// What the video tests ask the real tools about a file: ffprobe's answers on its one video stream
// and format, its key-frame flags, and ffmpeg's decode of it into grey frames.
#pragma once

#include <cmath>
#include <cstdint>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "test-support/run-program.h"

namespace tro_test {

// "key=value" lines of ffprobe's default writer for the given -show_entries, as a map.
inline std::map<std::string, std::string> probe(const std::string& file, const std::string& entries,
                                                bool countFrames = false) {
  std::vector<std::string> argv = {"ffprobe", "-v", "error", "-select_streams", "v:0", "-show_entries", entries,
                                   "-of", "default=nw=1"};
  if (countFrames) argv.push_back("-count_frames");
  argv.push_back(file);
  std::map<std::string, std::string> out;
  std::istringstream lines(runProgram(argv).out);
  for (std::string line; std::getline(lines, line);) {
    const auto eq = line.find('=');
    if (eq != std::string::npos) out[line.substr(0, eq)] = line.substr(eq + 1);
  }
  return out;
}

// The key-frame flag of every decoded frame, in order.
inline std::vector<bool> keyFrames(const std::string& file) {
  const ProgramRun run = runProgram({"ffprobe", "-v", "error", "-select_streams", "v:0", "-show_entries",
                                     "frame=key_frame", "-of", "csv=p=0", file});
  std::vector<bool> keys;
  std::istringstream lines(run.out);
  for (std::string line; std::getline(lines, line);)
    if (!line.empty()) keys.push_back(line[0] == '1');
  return keys;
}

// The size in bytes of every packet of the video stream, in file order.
inline std::vector<int> packetSizes(const std::string& file) {
  const ProgramRun run = runProgram({"ffprobe", "-v", "error", "-select_streams", "v:0", "-show_entries",
                                     "packet=size", "-of", "csv=p=0", file});
  std::vector<int> sizes;
  std::istringstream lines(run.out);
  for (std::string line; std::getline(lines, line);)
    if (!line.empty()) sizes.push_back(std::stoi(line));
  return sizes;
}

// ffmpeg's decode of the file into grey frames of width x height, one byte vector each;
// `decodeErrors` collects what ffmpeg says at its error level.
inline std::vector<std::vector<uint8_t>> decodeGrey(const std::string& file, int width, int height,
                                                    std::string* decodeErrors = nullptr) {
  const ProgramRun run = runProgram({"ffmpeg", "-v", "error", "-threads", "1", "-i", file, "-f", "rawvideo",
                                     "-pix_fmt", "gray", "-"});
  std::vector<std::vector<uint8_t>> frames;
  const std::size_t size = static_cast<std::size_t>(width) * height;
  for (std::size_t at = 0; at + size <= run.out.size(); at += size)
    frames.emplace_back(run.out.begin() + static_cast<std::ptrdiff_t>(at),
                        run.out.begin() + static_cast<std::ptrdiff_t>(at + size));
  if (decodeErrors != nullptr) {
    *decodeErrors = runProgram({"ffmpeg", "-v", "error", "-i", file, "-f", "null", "-"}, true).out;
  }
  return frames;
}

// Peak signal-to-noise ratio of two equally long 8-bit sample vectors, in dB (99 when equal).
inline double psnr(const uint8_t* a, const uint8_t* b, std::size_t n) {
  double sum = 0;
  for (std::size_t i = 0; i < n; ++i) {
    const double d = double(a[i]) - double(b[i]);
    sum += d * d;
  }
  if (sum == 0) return 99;
  return 10 * std::log10(255.0 * 255.0 * double(n) / sum);
}

}  // namespace tro_test
