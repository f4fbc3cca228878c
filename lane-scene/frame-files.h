// Numbered picture files and frame-number sequence files.
//
// FrameDirectoryWriter saves every frame it is given as the next numbered file of a directory:
// "<prefix><number>.<ext>" with the number zero-padded to six digits, counting from
// `firstNumber`; TIFF (".tif", uncompressed) or JPEG (".jpg", quality 95) through the image
// file layer. The directory is created when missing.
//
// A sequence file lists frame numbers, one per line, in the order given: the form that offline
// replays read to pick the frames they deliver. `sequenceFrames` turns a choice into numbers:
// "visible" (every frame that shows a vehicle), "every:N" (0, N, 2N, ...) or an explicit list
// "5,6,9".
#pragma once

#include <stdexcept>
#include <string>
#include <vector>

#include "image-files/image-file-props.h"
#include "lane-scene/lane-world.h"
#include "nyrimgapi/dizimg.h"

namespace lane_scene {

class FrameDirectoryWriter {
 public:
  // std::runtime_error when the directory cannot be created or the format is neither TIFF nor JPEG.
  FrameDirectoryWriter(const std::string& directory, ImageFileFormat format, int firstNumber = 0,
                       const std::string& prefix = "frame-");
  // The path of the file written; std::runtime_error naming it when saving fails.
  std::string write(const DizImg* frame);
  // The path that number `n` gets.
  std::string pathOf(int n) const;

 private:
  std::string directory_, prefix_;
  ImageFileFormat format_;
  int next_;
};

// std::runtime_error for a choice of another form or numbers outside the movie.
std::vector<int> sequenceFrames(const LaneWorld& world, const std::string& choice);
void writeSequenceFile(const std::string& path, const std::vector<int>& frames);

}  // namespace lane_scene
