// VideoSourceProvider: the subsystem the core creates at every turn-on to get its video source.
// From its configuration (the core's), subtree "source":
//   "wheel-camera-name" (text, required), "is-device" (bool, required), "is-realtime" (bool,
//   required): either flag set selects the device path; "use-dshow-camera" (bool, false) picks the
//   device type there: the camera (DD_UEYE_CAMERA), DirectShow (DD_DIRECTSHOW_CAMERA) or, with
//   "is-device" false, a movie file (DD_MOVIE_FILE); the device layer connects only the camera.
// On the device path the camera is connected through ddConnect with the camera name and a
// DDVideoSource is initialised over it with the child services "wheel-camera-dd" (its own
// configuration core.wheel-camera-dd) and the properties core.source.wheel-camera-dd.
// A missing required key leaves init with mxprops::PropsError; any failed step is logged at
// CRITICAL under the logger "DDVideoSource" as a guarded call and init answers -4 (the core reports
// it as a camera connection error). The device stays connected until the provider is destroyed.
// On the recorded path (both flags false) the offline provider is initialised with the child
// services "offline-vsp" at configuration path "source" (its configuration is core.source) and its
// source is exposed.
#pragma once

#include <cstdio>

#include "dd/dd.h"
#include "subsystem-framework/abstract-subsystem.h"
#include "videosources/dd-video-source.h"
#include "videosources/offline-video-source-provider.h"
#include "videosources/video-source.h"

class VideoSourceProvider : public tbf::AbstractSubsystem {
 public:
  VideoSourceProvider() = default;
  // Disconnects and releases the device first, then the offline provider and the source go.
  ~VideoSourceProvider() override;

  int init(const tbf::PSubsystemServices& ss) override;
  // "DD stream states dump BEGIN", the camera source's streams, "DD stream states dump END".
  void dumpStreamStates(FILE* file);
  // The source to run, null until init succeeded.
  IVideoSource* getVideoSource() const { return videoSource; }

 private:
  ddHandle wheelDD = nullptr;
  DDVideoSource wheelOnlineVS;
  OfflineVideoSourceProvider offlineVSP;
  IVideoSource* videoSource = nullptr;
};
