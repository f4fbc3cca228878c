// VideoReader: the small interface through which offline runs read a recorded movie frame by
// frame, and createVideoReader, the one way to make a reader.
//
// A reader belongs to one thread at a time. Frames come as 8-bit headers owned by the reader,
// valid until the next read, seek or close. Positions are frame numbers counted from 0: getPos is
// the number of the next frame to be read.
#pragma once

#include "nyrimgapi/dizimg.h"
#include "ruvoimgprc/scoped-dizimg.h"

class VideoReader {
 public:
  enum Type {
    TYPE_FFMPEG = 1,  // VideoReaderFFMpeg: movie files through FFmpeg
    TYPE_DIR = 3      // VideoReaderDir: reads nothing (the directory device replays directories)
  };
  // A position, frame count, key frame or size that a reader does not know (closed, unrecorded).
  static constexpr int kUnknown = -1;

  VideoReader() = default;
  VideoReader(const VideoReader&) = delete;
  VideoReader& operator=(const VideoReader&) = delete;
  virtual ~VideoReader() = default;

  virtual bool open(const char* path) = 0;
  virtual int close() = 0;
  // The next frame, or null at the end or after a failure.
  virtual const DizImg* readNextFrame() = 0;
  // The next frame with one channel, the mean of each pixel's channels (as ruvo::ImgRGB2Grey
  // gives it), owned like readNextFrame's and valid as long; null as readNextFrame. A reader that
  // holds the grey levels as they are decoded gives them without going through RGB.
  virtual const DizImg* readNextGreyFrame();
  // Whether readNextGreyFrame gives the grey levels as decoded (no turn through RGB); when not,
  // a caller that reduces to grey itself saves the reader's copy by reading RGB.
  virtual bool readsGreyAsDecoded() { return false; }
  // The frame last read, or null when there is none.
  virtual const DizImg* getCurrentFrame() = 0;
  virtual bool seek(int frameNo) = 0;
  virtual int getPos() = 0;
  virtual bool isOpened() = 0;
  // The frame count the movie records, kUnknown when it records none.
  virtual int getTotalFrames() = 0;
  virtual int getWidth() = 0;
  virtual int getHeight() = 0;

 private:
  Scoped_DizImg grey;
};

// A new reader of the type (with the brightness correction for the FFmpeg reader), or null for
// any other type. Release it with deleteVideoReader.
VideoReader* createVideoReader(VideoReader::Type type, bool brightnessCorrection);
// Null is allowed.
void deleteVideoReader(VideoReader* reader);
