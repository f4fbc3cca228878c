// MovieWriter: encodes lane frames into a movie file through FFmpeg's libraries.
//
// The container follows the path's extension: ".avi", ".mkv" (Matroska) or ".m4v" (a raw MPEG-4
// Part 2 stream: no index, no frame count; MPEG-4 only). The codecs:
// - Mpeg4: MPEG-4 Part 2, yuv420p, a key frame every `gop` frames and only there (no scene-cut
//   key frames), no B-frames, fixed quantiser `quality` (the lane recorder's format in an AVI);
// - Ffv1Gray: FFV1, one grey channel (the frames reduced by ruvo::ImgRGB2Grey), lossless;
// - Mjpeg: motion JPEG, yuvj420p, quantiser `quality`.
// Every frame is one packet at `fps` frames per second (time base 1 / fps). The encoder runs on
// one thread with FFmpeg's bit-exact flags, so equal frames give equal bytes.
//
// `firstPacket` > 0 writes the stream from that packet on, renumbered from 0 (a recording that
// starts inside a group of pictures); MPEG-4 headers that came with the first key frame are put in
// front of the first written packet, so the stream still describes itself.
//
// Frames are 8-bit RGB of the movie's size. Failures raise MovieError naming the file; a writer
// that failed or was not finished leaves an incomplete file.
#pragma once

#include <memory>
#include <stdexcept>
#include <string>

#include "nyrimgapi/dizimg.h"

namespace lane_scene {

class MovieError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

enum class MovieCodec { Mpeg4, Ffv1Gray, Mjpeg };

struct MovieOptions {
  MovieCodec codec = MovieCodec::Mpeg4;
  int gop = 220;
  int firstPacket = 0;
  int quality = 3;  // quantiser of MPEG-4 and MJPEG, 1 (best) .. 31
};

class MovieWriter {
 public:
  MovieWriter(const std::string& path, int width, int height, int fps, const MovieOptions& options);
  ~MovieWriter();
  MovieWriter(const MovieWriter&) = delete;
  MovieWriter& operator=(const MovieWriter&) = delete;

  void write(const DizImg* rgb);
  // Drains the encoder and completes the file (index, frame counts).
  void finish();
  // Packets written to the file so far.
  int packetsWritten() const;

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace lane_scene
