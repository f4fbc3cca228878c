// The visualizer's video recorder over the system's video writer.
#include "rovadezazadavis/vis-video-recorder.h"

#include <utility>

#include <opencv2/imgproc.hpp>

#include "mxlog/mxlog.h"
#include "nyrimgapi/dizimg.h"
#include "rerazud-services/subsystem-status.h"
#include "rovadezazadavis/opencv-element-types.h"

namespace {

// Records rendered frames to a video file, opening it lazily. Setting up only stores the name and
// settings; the first frame that reaches the writer opens the stream and fixes the picture size.
// Later frames are cropped or resized to that size, then handed over as a header around the
// pixels. Writer and OpenCV failures while pushing are logged and returned as a failed status.
constexpr const char* kLogger = "AsyncOCVRovadezazadaVisualizer";

}  // namespace

VisVideoRecorder::VisVideoRecorder() = default;

VisVideoRecorder::~VisVideoRecorder() {
  // An exception leaving a destructor would terminate the process, so a failed close is only
  // logged.
  try {
    stream.close();
  } catch (const VStreamException& e) {
    MXLOG(mxlog::ERROR, kLogger, "VStreamException: %s @ %s:%d", e.message.c_str(), e.file.c_str(), e.line);
  }
}

int VisVideoRecorder::init(std::string fileName_, int fps, int bitrate) {
  fileName = std::move(fileName_);
  settings.fps = fps;
  settings.bitrate = bitrate;
  return 0;
}

int VisVideoRecorder::pushFrame(const cv::Mat& frame, int frameNo) {
  // Drawing the same frame again adds no second picture. The number is stored only after success,
  // so a failed frame may be pushed again.
  if (frameNo == lastFrameNo) return 0;
  const int elementType = tro::elementTypeOfDepth(frame.depth());
  if (elementType < 0) return tro::kStatusFailed;
  try {
    cv::cvtColor(frame, rgb, cv::COLOR_BGR2RGB);
    // The writer takes even sizes: an odd first frame gives up its last column or row.
    const cv::Size target = opened ? fileSize : cv::Size(rgb.cols & ~1, rgb.rows & ~1);
    cv::Mat picture = rgb;
    // A surplus of at most one pixel is cropped without copying: 641x481 becomes a 640x480 view
    // that keeps rgb's row step.
    if (rgb.cols - target.width == 0 || rgb.cols - target.width == 1) {
      if (rgb.rows - target.height == 0 || rgb.rows - target.height == 1)
        picture = rgb(cv::Rect(0, 0, target.width, target.height));
    }
    if (picture.size() != target) {
      const bool shrinking = rgb.cols >= target.width && rgb.rows >= target.height;
      cv::resize(rgb, resized, target, 0, 0, shrinking ? cv::INTER_AREA : cv::INTER_LINEAR);
      picture = resized;
    }
    const DizImg header{picture.cols, picture.rows, static_cast<int32_t>(picture.step[0]),
                        static_cast<int32_t>(picture.elemSize() / picture.elemSize1()), elementType, 0,
                        picture.data, nullptr};
    if (!opened) {
      stream.open(fileName.c_str(), &header, settings);
      // Set only after open returns, so a throwing open is tried again with the next frame.
      opened = true;
      fileSize = target;
    }
    stream.pushFrame(&header);
  } catch (const VStreamException& e) {
    MXLOG(mxlog::ERROR, kLogger, "VStreamException: %s @ %s:%d", e.message.c_str(), e.file.c_str(), e.line);
    return tro::kStatusFailed;
  } catch (const cv::Exception& e) {
    MXLOG(mxlog::ERROR, kLogger, "Frame %d not recorded: %s", frameNo, e.what());
    return tro::kStatusFailed;
  }
  lastFrameNo = frameNo;
  return 0;
}
