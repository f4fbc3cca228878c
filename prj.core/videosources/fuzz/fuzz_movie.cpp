// libFuzzer target of the movie reader and the movie device: mutated movie bytes through open,
// reads, seeks and the brightness correction, then through the device's connect and frames. The
// first byte chooses how the bytes are presented (bit 0: a raw MPEG-4 stream ".m4v", else an AVI
// ".avi"; bit 1: the brightness correction); the rest is the file, which FFmpeg probes by its
// content. Every read and seek of a bounded script runs, then close; the device plays at most
// 400 frames into one stream, then disconnects.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "dd/dd.h"
#include "mxlog/mxlog.h"
#include "prj.diz/image-files/fuzz/scratch-dir.h"
#include "videosources/video-reader-ffmpeg.h"

// The reader's errors go to the logger; the fuzzer does not need them on its console.
extern "C" int LLVMFuzzerInitialize(int*, char***) {
  mxlog::setConsoleLogEnabled(false);
  return 0;
}

namespace {

// Every row of the frame must be readable: ASan checks the stream buffer behind it.
int TouchRows(const DizImg* frame, ddStreamHandle, void*) {
  if (frame->channels != 3 || frame->element_type != TYP_UINT8) std::abort();
  volatile uint8_t sink = 0;
  for (int y = 0; y < frame->height; ++y) sink = sink + frame->data[static_cast<ptrdiff_t>(y) * frame->stride + frame->width * 3 - 1];
  return 0;
}

void PlayOnTheDevice(const std::string& path) {
  ddHandle device = nullptr;
  if (ddConnect(&device, DD_MOVIE_FILE_TRO, path.c_str()) == DD_OK) {
    ddStreamHandle stream = nullptr;
    if (ddOpenStream(&stream, device) != DD_OK || ddSetStreamBuffers(stream, nullptr, nullptr) != DD_OK ||
        ddSetStreamCallback(stream, TouchRows, nullptr) != DD_OK || ddRun(device) != DD_OK)
      std::abort();
    int answer = DD_OK;
    for (int frames = 0; frames < 400 && answer == DD_OK; ++frames) answer = ddWaitForNextFrame(device);
    if (answer == DD_OK) ddPause(device);
  }
  ddDisconnect(&device);
}

}  // namespace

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
  PlayOnTheDevice(path);
  return 0;
}
