// libFuzzer target of the movie reader: mutated movie bytes through open, reads, seeks and the
// brightness correction. The first byte chooses how the bytes are presented (bit 0: a raw MPEG-4
// stream ".m4v", else an AVI ".avi"; bit 1: the brightness correction); the rest is the file,
// which FFmpeg probes by its content. Every read and seek of a bounded script runs, then close.
#include <cstdint>
#include <string>

#include "mxlog/mxlog.h"
#include "prj.diz/image-files/fuzz/scratch-dir.h"
#include "videosources/video-reader-ffmpeg.h"

// The reader's errors go to the logger; the fuzzer does not need them on its console.
extern "C" int LLVMFuzzerInitialize(int*, char***) {
  mxlog::setConsoleLogEnabled(false);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  static const fuzz_support::ScratchDir dir;
  const std::string path = dir / (data[0] & 1 ? "movie.m4v" : "movie.avi");
  fuzz_support::WriteFile(path, data + 1, size - 1);
  VideoReaderFFMpeg reader((data[0] & 2) != 0);
  if (reader.open(path.c_str())) {
    const int width = reader.getWidth();
    const int height = reader.getHeight();
    int frames = 0;
    while (frames < 400) {
      const DizImg* frame = reader.readNextFrame();
      if (!frame) break;
      // Every row of the frame must be readable: ASan checks the buffer behind the view.
      if (frame->width != width || frame->height != height || frame->channels != 3) std::abort();
      volatile uint8_t sink = 0;
      for (int y = 0; y < frame->height; ++y) sink = sink + frame->data[static_cast<ptrdiff_t>(y) * frame->stride + frame->width * 3 - 1];
      ++frames;
    }
    // Seeks to the start, the middle, the end and beyond, each followed by a read.
    for (int target : {0, frames / 2, frames - 1, frames, frames + 5, 1}) {
      reader.seek(target);
      reader.readNextFrame();
      if (reader.getCurrentFrame() && !reader.isOpened()) std::abort();
    }
    reader.getTotalFrames();
    reader.getPos();
  }
  reader.close();
  if (reader.getCurrentFrame() != nullptr) std::abort();
  return 0;
}
