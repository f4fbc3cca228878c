// tro::IVideoRecorder: the face of the wheel-camera recorders. A recorder receives every frame
// through the frame buffer (as a VideoConsumer) and the pass events as a pass listener; the core
// initialises it once with its services, the output director and its letter in video file names,
// and calls `ensureFileClosed` at every switch-off of recognition. The core publishes it as
// "video-recorder", where the network adapter asks it (as tro::IVideoRecorderState) whether it
// writes video.
#pragma once

#include <memory>

#include "rerazud-services/event-listeners.h"
#include "rerazud-services/subsystem-status.h"
#include "rerazud-services/video-recorder-state.h"
#include "subsystem-framework/subsystem-services.h"
#include "videosources/video-consumer.h"

namespace tro {

class OutputDirector;
// The concrete director: recorders also ask for new periods, re-checks and directories.
using POutputDirector = std::shared_ptr<OutputDirector>;

class IVideoRecorder : public VideoConsumer, public IPassEventListener, public IVideoRecorderState {
 public:
  // What getCurrentFrameNo answers while no frame is written (no file open, none received).
  static constexpr int kNoFrame = -1;

  ~IVideoRecorder() override;
  // 0; kStatusBadArgument without a director or for a letter that is neither a letter nor a
  // digit; kStatusAlreadyInitialised (-4) when already initialised.
  virtual int init(const tbf::PSubsystemServices& services, POutputDirector director, char letter) = 0;
  // Closes the open video file and ends the writers' period; 0.
  virtual int ensureFileClosed() = 0;
  // The number of the last frame written, or kNoFrame.
  virtual int getCurrentFrameNo() = 0;
};

}  // namespace tro
