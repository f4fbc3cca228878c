// VideoReaderDir: the directory reader's place among the reader types (VideoReader::TYPE_DIR).
// It reads nothing: open answers false, close 0, the reads null, seek false, isOpened false, and
// the position, frame count and size kUnknown. Image directories are replayed by the directory device.
#pragma once

#include "videosources/video-reader.h"

class VideoReaderDir : public VideoReader {
 public:
  bool open(const char*) override { return false; }
  int close() override { return 0; }
  const DizImg* readNextFrame() override { return nullptr; }
  const DizImg* getCurrentFrame() override { return nullptr; }
  bool seek(int) override { return false; }
  int getPos() override { return kUnknown; }
  bool isOpened() override { return false; }
  int getTotalFrames() override { return kUnknown; }
  int getWidth() override { return kUnknown; }
  int getHeight() override { return kUnknown; }
};
