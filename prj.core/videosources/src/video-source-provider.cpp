/*
 * Chooses and connects the video source that the "source" configuration asks for. A movie that is
 * not played in real time goes to the offline provider; cameras and real-time movies are opened as
 * a dd device that feeds wheelOnlineVS. videoSource points at the chosen one, and the stream dump
 * compares that pointer to tell whether there are device streams to print.
 */
#include "videosources/video-source-provider.h"

#include <string>

#include "mxlog/mxlog.h"
#include "videosources/video-source-status.h"

namespace {

constexpr const char* kLogger = "DDVideoSource";

// DD_MOVIE_FILE is reached only for a movie played in real time, as init has by then returned for
// the others. The DirectShow choice counts for cameras alone.
ddType deviceType(bool isDevice, bool useDirectShow) {
  if (!isDevice) return DD_MOVIE_FILE;
  return useDirectShow ? DD_DIRECTSHOW_CAMERA : DD_UEYE_CAMERA;
}

}  // namespace

VideoSourceProvider::~VideoSourceProvider() {
  // The offline path connects no device, so there may be no handle to disconnect.
  if (wheelDD != nullptr) ddDisconnect(&wheelDD);
}

int VideoSourceProvider::init(const tbf::PSubsystemServices& ss) {
  QEL_LOGGED_GUARDED_CALL_AS(kLogger, tbf::AbstractSubsystem::init(ss));
  const mxprops::PTree::ConstRef sourceProps = services().getMyConfig().getSubtree("source");
  const std::string wheelCameraName = sourceProps.get<std::string>("wheel-camera-name");
  const bool isDevice = sourceProps.get<bool>("is-device");
  const bool isRealtime = sourceProps.get<bool>("is-realtime");
  if (!isDevice && !isRealtime) {
    QEL_LOGGED_GUARDED_CALL_AS(kLogger, offlineVSP.init(services().getForSubId("offline-vsp", "source")));
    videoSource = offlineVSP.getVideoSource();
    initialized = true;
    return videosources::kOk;
  }
  const ddType type = deviceType(isDevice, sourceProps.get<bool>("use-dshow-camera", false));
  MXLOG(mxlog::INFO, kLogger, "Connecting to camera '%s' (type %s)", wheelCameraName.c_str(), ddTypeToString(type));
  QEL_LOGGED_GUARDED_CALL_AS(kLogger, ddConnect(&wheelDD, type, wheelCameraName.c_str()));
  // The text the log shows for this step is the step as the configuration tree names it.
  const int sourceStatus = wheelOnlineVS.init(wheelDD, services().getForSubId("wheel-camera-dd", "wheel-camera-dd"),
                                              sourceProps.getSubtree("wheel-camera-dd"));
  if (sourceStatus < 0) {
    MXLOG(mxlog::CRITICAL, kLogger, "QEL_LOGGED_GUARDED_CALL(%s) => %d",
          "wheelOnlineVS.init(wheelDD, services().getForSubId(\"wheel-camera-dd\", \"wheel-camera-dd\"), "
          "sourceProps.reIDfy(\"wheel-camera-dd\"))",
          sourceStatus);
    // The source's own code goes to the log only; the caller gets kInternalError. The device stays
    // connected until the destructor, and initialized is not set.
    return videosources::kInternalError;
  }
  videoSource = &wheelOnlineVS;
  initialized = true;
  return videosources::kOk;
}

void VideoSourceProvider::dumpStreamStates(FILE* file) {
  std::fputs("DD stream states dump BEGIN\n", file);
  if (videoSource == &wheelOnlineVS) {
    std::fputs("wheelVS\n", file);
    wheelOnlineVS.dumpStreamStates(file);
  } else {
    std::fputs("wheelVS is not DDVideoSource\n", file);
  }
  std::fputs("DD stream states dump END\n", file);
}
