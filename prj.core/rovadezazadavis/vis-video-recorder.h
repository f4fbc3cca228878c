// VisVideoRecorder: the visualizer's rendered main view, frame by frame, into one video file
// (the system's video writer: AVI, MPEG-4 Part 2, RGB in), so that what it showed can be replayed.
//
// The first written frame opens the file and fixes its size, less an odd last column or row
// (the writer takes even sizes only); a later frame of another size is resized to it (area when
// shrinking, linear otherwise), so a remote scale change keeps the recording going. A frame
// with the number of the last written one is skipped (a paused view is recorded once).
// pushFrame answers 0 (written or skipped) or tro::kStatusFailed: a depth with no image element
// type, a frame OpenCV cannot turn from BGR into RGB, or a failure of the writer, each logged at ERROR; the last
// number and the open state then stay, so a failed open is tried again with the next frame.
// The destructor finishes the file and logs a failure instead of throwing. Only the render
// thread calls it; no lock. Logger "AsyncOCVRovadezazadaVisualizer".
#pragma once

#include <string>

#include <opencv2/core.hpp>

#include "vstream/ovstream.h"

class VisVideoRecorder {
 public:
  VisVideoRecorder();
  ~VisVideoRecorder();
  VisVideoRecorder(const VisVideoRecorder&) = delete;
  VisVideoRecorder& operator=(const VisVideoRecorder&) = delete;

  // Stores the file name, the frames per second and the bit rate; opens nothing. 0.
  int init(std::string fileName, int fps, int bitrate);
  int pushFrame(const cv::Mat& frame, int frameNo);

 private:
  bool opened = false;
  int lastFrameNo = -1;
  OVSettings settings{100000, 25};
  OVStream stream;
  std::string fileName;
  cv::Size fileSize;
  // Reused from frame to frame: the RGB conversion and the resized frame.
  cv::Mat rgb;
  cv::Mat resized;
};
