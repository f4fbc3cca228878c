/*
 * Saves frames as numbered image files in one directory and turns a textual choice of frames into
 * a list of frame indices, which can be stored one per line in a text file. The writer's only
 * changing state is the next number, so file names follow the order of the write calls. Bad
 * choices and failed saves are thrown as std::runtime_error.
 */
#include "lane-scene/frame-files.h"

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "image-files/image-files.h"

namespace lane_scene {

FrameDirectoryWriter::FrameDirectoryWriter(const std::string& directory, ImageFileFormat format, int firstNumber,
                                           const std::string& prefix)
    : directory_(directory), prefix_(prefix), format_(format), next_(firstNumber) {
  if (format != FMT_TIFF && format != FMT_JPEG) throw std::runtime_error("frames are saved as TIFF or JPEG only");
  // The error code keeps this call from throwing; whether the directory exists afterwards is what
  // decides, so one that is already there is accepted.
  std::error_code error;
  std::filesystem::create_directories(directory, error);
  if (!std::filesystem::is_directory(directory)) throw std::runtime_error("cannot create the directory " + directory);
}

std::string FrameDirectoryWriter::pathOf(int n) const {
  char number[32];
  // Padding to six digits (42 gives 000042) makes the names sort in frame order up to 999999.
  std::snprintf(number, sizeof number, "%06d", n);
  return (std::filesystem::path(directory_) / (prefix_ + number + (format_ == FMT_TIFF ? ".tif" : ".jpg"))).string();
}

std::string FrameDirectoryWriter::write(const DizImg* frame) {
  const std::string path = pathOf(next_);
  ExtImgProps props{};
  props.format = format_;
  props.compression = COMP_NONE;
  props.quality = 95;
  if (SaveDizImageEx(path.c_str(), frame, &props, 0) != 0) throw std::runtime_error("cannot save " + path);
  // Reached only after a successful save, so a failed write leaves the number to be used again.
  ++next_;
  return path;
}

std::vector<int> sequenceFrames(const LaneWorld& world, const std::string& choice) {
  std::vector<int> frames;
  const int count = world.frameCount();
  if (choice == "visible") {
    for (int k = 0; k < count; ++k)
      if (!world.frame(k).vehicles.empty()) frames.push_back(k);
    return frames;
  }
  if (choice.rfind("every:", 0) == 0) {
    // Stays 0 if stoi throws; comparing it with the text's length also refuses trailing
    // characters, as in "every:5x".
    std::size_t used = 0;
    int step = 0;
    try {
      step = std::stoi(choice.substr(6), &used);
    } catch (const std::exception&) {
    }
    if (step < 1 || used != choice.size() - 6) throw std::runtime_error("every:N needs a whole N of 1 or more");
    for (int k = 0; k < count; k += step) frames.push_back(k);
    return frames;
  }
  std::stringstream list(choice);
  std::string item;
  while (std::getline(list, item, ',')) {
    std::size_t used = 0;
    // Order and repeats are kept as given; an empty item, as in "5,,6", is refused.
    int k = -1;
    try {
      k = std::stoi(item, &used);
    } catch (const std::exception&) {
    }
    if (used != item.size() || item.empty() || k < 0 || k >= count)
      throw std::runtime_error("\"" + item + "\" is no frame of the movie (visible, every:N or a list like 5,6,9)");
    frames.push_back(k);
  }
  return frames;
}

void writeSequenceFile(const std::string& path, const std::vector<int>& frames) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  for (int k : frames) out << k << '\n';
  // Closing flushes the buffer, so a late write error shows in the check below.
  out.close();
  if (!out) throw std::runtime_error("cannot write " + path);
}

}  // namespace lane_scene
