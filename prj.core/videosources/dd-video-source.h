// DDVideoSource: the video source over one device of the device-driver layer (dd/dd.h). One dd
// stream per attached consumer: with a camera each consumer receives its frames on the callback
// thread of its own stream, so a slow consumer holds up no other; with file devices the frames
// are delivered inside the wait, on the thread that runs the source.
//
// Settings (init): from `props` "startup-delay" (int, 0: frames numbered below it are not
// delivered), "break-at-frame" (int, -1: above 0, the first frame numbered at or above it stops
// the run with -65), and, only without a settings file, "auto-gain" (bool, true) and "fps" (int,
// 40) sent to the device as settings; from the source's own configuration "settings-file" (text,
// empty), loaded into the device. The device's identity becomes the source's uuid.
//
// Frames travel without a copy: every stream writes into two pixel buffers of the source's pool
// (the stream's buffers are the caller's), and a delivered buffer is swapped for a free one from
// inside its callback (ddReplaceStreamBuffer) and becomes the frame part's pixels. The buffer
// returns to the pool when the part's last holder lets go, however long consumers keep it. When
// the swap is refused the frame is copied into a pool buffer instead.
//
// Frames are numbered by the stream: the number at which the delivered frame was written
// (deliveredFrameNo), so numbers rise in every consumer and one image carries one number in all
// streams; frames a slow consumer missed show as gaps.
//
// run() drives the device on the calling thread until stop(), a consumer's failure (its code, or
// -65 at the break frame; the first negative code is kept) or a failed wait (its code). At the
// end the device is paused first, the callbacks still in progress are waited for, and only then
// are the consumers told that the stream stopped: no frame reaches a consumer after that.
// Statuses: 0, -1 (bad argument), -4 (a failed step, logged as a guarded call under the logger
// "DDVideoSource"), -21 (consumer not attached), a consumer's or the device's code.
//
// Threads: stop() and stop(code) from any thread; the consumers are attached and detached only
// while the source is not running. The device belongs to the caller (the provider) and must
// outlive the source's streams.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "dd/dd.h"
#include "property-tree/mxprops.h"
#include "subsystem-framework/abstract-subsystem.h"
#include "videosources/video-consumer.h"
#include "videosources/video-source-impl.h"

class DDVideoSource : public tbf::AbstractSubsystem, public VideoSourceImpl {
 public:
  struct ConsumerEntry {
    DDVideoSource* source;
    ddStreamHandle stream;
    VideoConsumer* consumer;
    // The pool buffers the stream writes into; only the stream's callback swaps them.
    DizImg buffers[2] = {};
  };

  DDVideoSource() = default;
  // The entries' streams belong to the device, which deletes them when it is disconnected; their
  // buffers go back to the pool here (the device must not deliver after the source is gone).
  ~DDVideoSource() override;

  // -4 once initialised (logged), -1 for an empty device (the services are kept, the source stays
  // uninitialised), else 0.
  int init(ddHandle device, const tbf::PSubsystemServices& ss, const mxprops::PTree::ConstRef& props);

  int addConsumer(VideoConsumer* consumer) override;
  int removeConsumer(VideoConsumer* consumer) override;
  int run() override;
  int stop() override;
  // False once a frame came on a stream's own thread (a camera), true while they come inside run's
  // wait (file devices).
  bool waitsForConsumers() const override { return !deliveredBesideRun; }
  // Keeps the first negative code under concurrent callers, then stop().
  int stop(int code);

  void emitStreamStarted();
  void emitStreamStopped();
  void dumpStreamStates(FILE* file);
  // The device the source runs (null before init).
  ddHandle getDevice() const { return dd; }

  // The deliveries of one stream; userData is its ConsumerEntry.
  friend int ddVideoSourceCallback(const DizImg* frame, ddStreamHandle hStream, void* userData);

 private:
  int deliver(ConsumerEntry& entry, const DizImg* frame, ddStreamHandle hStream);
  int openEntryStream(ConsumerEntry* entry);
  // The frame part of the delivered buffer `frame`, lent from the pool: swapped out of the stream
  // when the stream lets it go, else copied. Empty when no buffer can be had or built on.
  tbf::PFramePart lendFramePart(ConsumerEntry& entry, const DizImg* frame, ddStreamHandle hStream, int frameNo);
  void giveBackBuffers(ConsumerEntry& entry);
  void waitForCallbacks();

  std::vector<std::unique_ptr<ConsumerEntry>> consumerEntries;
  ddHandle dd = nullptr;
  // Of the device's frame prototype; replaced when a stream opens on another prototype.
  std::shared_ptr<FramePixelPool> pool;
  std::atomic<bool> stopRequested{false};
  std::thread::id runThread;
  std::atomic<bool> deliveredBesideRun{false};
  std::atomic<int> stopCode{0};
  int startupDelay = 0;
  int breakAtFrame = -1;

  // Callbacks between their first look at the stream's state and their return.
  std::mutex callbacksLock;
  std::condition_variable callbacksDone;
  int callbacksInProgress = 0;
};

int ddVideoSourceCallback(const DizImg* frame, ddStreamHandle hStream, void* userData);
