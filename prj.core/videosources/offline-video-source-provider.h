// OfflineVideoSourceProvider: replays a recorded movie instead of the camera. Every decoded frame
// is reduced to one channel (ruvo::ImgRGB2Grey) and delivered as a frame part, on the thread that
// calls run(), to the consumers attached to the embedded source (getVideoSource()). A grey movie
// without the brightness correction is read through the reader's grey read, its levels taken as
// decoded without the turn through RGB (the same pixels); the parts' pixels come from a pool of
// reusable buffers, into which other frames are reduced directly.
//
// Settings, below the provider's configuration (core.source; the parent gives the services of
// sub-id "offline-vsp" at configuration path "source"):
//   "brightness-correction-enabled" bool, required  frames mapped onto 16 .. 235 while decoding
//   "wheel-camera-name"             text, required  the path of the movie
//   "startup-delay"                 int, 0          the first frame: the reader seeks to it
//   "break-at-frame"                int, -1         frames from this number on end the range (<= 0: none)
//   "skip-after-process-frame"      int, 0          frames read and dropped after every delivered one
//   "frameno-sequence-file"         text, empty     whitespace-separated frame numbers; only their
//                                                   differences matter (a jump of d skips d - 1 frames)
//   "loop"                          bool, false     the range is replayed under ever larger numbers
//   "write-frame-timing"            bool, false     "_frame-timing.txt" in the working directory gets
//                                                   "<frameNo> <local time YYYYMMDDTHHMMSS[.ffffff]>"
//                                                   per delivered frame
// init publishes the movie's frame count as "frame-count" in the provider's data subtree (-1 when
// the movie records none, as a raw stream).
//
// Statuses (video-source-status.h): init answers kInternalError when already initialised or
// without a reader, kFileError when the sequence file, the movie or the timing file cannot be
// opened, kContradictorySettings for a skip count together with a sequence file; a missing
// required key raises mxprops::PropsError. run answers kEndOfRange at the end of the range
// without "loop" (break frame, end of the movie, end of the sequence file, a startup delay that
// cannot be sought), the first negative answer of a consumer (the later consumers miss that
// frame), kInternalError when a frame cannot be reduced or copied, kFileError when a rewind
// cannot seek. With "loop", a pass that delivers nothing between two rewinds (an empty range, a
// delay past the end, an exhausted sequence file) would rewind forever: it ends the run with
// kEndOfRange and an ERROR instead.
//
// Threads: everything runs on the thread that calls run(); stop() may come from any thread (also
// from a consumer) and ends the run after the frame being delivered. A run after a stop starts
// where the last one ended: the frame number, the break frame and the sequence position are kept.
// Logger "VideoSources".
#pragma once

#include <atomic>
#include <cstdint>
#include <fstream>
#include <memory>
#include <string>

#include "ruvoimgprc/frame-filters.h"
#include "subsystem-framework/abstract-subsystem.h"
#include "videosources/base-video-source.h"
#include "videosources/video-reader.h"

class OfflineVideoSourceProvider : public tbf::AbstractSubsystem {
 public:
  // The name of the frame timing file, in the working directory.
  static constexpr const char* kFrameTimingFileName = "_frame-timing.txt";

  class OfflineVideoSource : public BaseVideoSource {
   public:
    explicit OfflineVideoSource(OfflineVideoSourceProvider* owner) : provider(owner) {}

    // The provider's run and stop.
    int run() override;
    int stop() override;

    // Reduces the frame to one channel (a frame of one channel is taken as it is) and delivers it
    // as frame `frameNo` to every consumer in attachment order, up to the first that fails: its
    // status, else kOk. An invalid frame: the validity check's status.
    int pushFrame(const DizImg* frame, int frameNo);
    void streamStarted();
    void streamStopped();

   private:
    OfflineVideoSourceProvider* provider;
    // Of the grey frames' prototype; made anew when the movie's size changes.
    std::shared_ptr<FramePixelPool> pool;
  };

  OfflineVideoSourceProvider();
  ~OfflineVideoSourceProvider() override;

  int init(const tbf::PSubsystemServices& ss) override;
  int run();
  int stop();
  // Reads the next wanted frame and delivers it: the source's answer, or kEndOfRange when the
  // movie or the sequence file has no further frame.
  int readNextFrame();

  IVideoSource* getVideoSource() { return &source; }

 private:
  // Reads and drops `count` frames, each counted; false when the movie ends first.
  bool skipFrames(std::int64_t count);
  void writeTimingLine(int frameNo);

  bool loop = false;
  int currentFrameNo = 0;
  int startupDelay = 0;
  int breakAtFrame = -1;
  int breakAtFrameSetting = -1;
  int skipAfterProcessFrame = 0;
  std::string wheelCameraName;
  VideoReader* reader = nullptr;
  OfflineVideoSource source{this};
  bool brightnessCorrection = false;
  std::int64_t lastSequenceNo = -1;
  bool useFrameNoSequence = false;
  std::ifstream frameNoSequenceFile;
  std::ofstream frameTimingFile;
  bool writeFrameTiming = false;
  std::atomic<bool> idle{true};
  // Frames handed to the source so far, by which a pass that delivers nothing is recognised.
  std::int64_t framesDelivered = 0;
};
